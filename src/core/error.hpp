#pragma once
// Error values. An Error carries a text and, when it wraps another error, that
// cause (like "%w"): the text is the prefix plus the cause's text, and find<T>()
// searches the whole chain for an error of a given kind.
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace qorvan::core {

class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  // prefix + cause's text, keeping the cause attached.
  Error(std::string_view prefix, const Error& cause)
      : text_(std::string(prefix) + cause.text()), cause_(cause.clone()) {}
  ~Error() override = default;

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  const std::shared_ptr<const Error>& cause() const noexcept { return cause_; }

  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

  // The first error in the chain (this one included) of type T, or nullptr.
  template <typename T>
  const T* find() const {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (auto* t = dynamic_cast<const T*>(e)) return t;
    }
    return nullptr;
  }

  // True when some error of the chain has exactly this text.
  bool is(std::string_view text) const {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (e->text_ == text) return true;
      // A wrapped error's own text is its prefix plus the cause; the
      // innermost error carries the bare code.
    }
    return false;
  }

 protected:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// Derived error kinds declare their clone with this.
#define QORVAN_ERROR_CLONE(T) \
  std::shared_ptr<const ::qorvan::core::Error> clone() const override { return std::make_shared<T>(*this); }

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps cause: text is fmt(prefix...) + cause.text().
template <typename... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), cause);
}

}  // namespace qorvan::core

#pragma once
// Error values. An Error carries a text and, when it wraps another error, that
// cause (like "%w"): the text is the prefix plus the cause's text, and find<T>()
// searches the whole chain for an error of a given kind.
//
// A coded error also carries its message code (and an HTTP status where one
// belongs to it) as data: the reply is chosen from the code, never from the
// text. A plain error (a database or system failure) has no code.
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/code.hpp"

namespace qorvan::core {

class Error : public std::exception {
 public:
  // A plain error: no code, no status.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // prefix + cause's text, keeping the cause attached (with its code).
  Error(std::string_view prefix, const Error& cause)
      : text_(std::string(prefix) + cause.text()), cause_(cause.clone()) {}
  ~Error() override = default;

  // An error whose text is its message code ("codeExists", "invalidBranch").
  static Error coded(std::string code) {
    Error e(code);
    e.code_ = std::move(code);
    return e;
  }
  // A declared code: answered at its declared status (StatusOf).
  static Error coded(const Code& c) {
    Error e = coded(std::string(c.name));
    e.declare(c);
    return e;
  }
  // A declared code whose text tells the log what happened.
  static Error coded(const Code& c, std::string text) {
    Error e(std::move(text));
    e.code_ = std::string(c.name);
    e.declare(c);
    return e;
  }
  // A refusal: the reply is exactly {"status":"error","message":message}
  // with this status, whatever the message looks like.
  static Error refusal(int status, std::string message) {
    Error e = coded(std::move(message));
    e.status_ = status;
    e.brief_ = true;
    return e;
  }
  // A refusal that also answers "detail": the whole text of the failure
  // behind it ({"status":"error","message":message,"detail":detail}).
  static Error refusal(int status, std::string message, std::string detail) {
    Error e = refusal(status, std::move(message));
    e.detail_ = std::move(detail);
    return e;
  }
  static Error refusal(const Code& c) {
    Error e = refusal(c.status, std::string(c.name));
    e.declared_ = &c;
    return e;
  }
  static Error refusal(const Code& c, std::string detail) {
    Error e = refusal(c.status, std::string(c.name), std::move(detail));
    e.declared_ = &c;
    return e;
  }
  // The same error answered without technical detail: the message is its
  // code, or the client message of its text when it has none.
  static Error brief(const Error& cause) {
    Error e("", cause);
    e.brief_ = true;
    return e;
  }

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  const std::shared_ptr<const Error>& cause() const noexcept { return cause_; }
  // The reply's "detail" of a refusal made with one, else "".
  const std::string& detail() const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (!e->detail_.empty()) return e->detail_;
    }
    return detail_;
  }

  // The first code along the chain; "" when no error of it has one.
  const std::string& code() const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (!e->code_.empty()) return e->code_;
    }
    static const std::string none;
    return none;
  }
  // The first declaration along the chain, or nullptr.
  const Code* declared() const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (e->declared_) return e->declared_;
    }
    return nullptr;
  }
  // The first status along the chain, if any.
  std::optional<int> status() const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (e->status_) return e->status_;
    }
    return std::nullopt;
  }
  // Answered without technical detail (see brief and refusal).
  bool is_brief() const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (e->brief_) return true;
    }
    return false;
  }

  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

  // The first error in the chain (this one included) of type T, or nullptr.
  template <typename T>
  const T* find() const {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (auto* t = dynamic_cast<const T*>(e)) return t;
    }
    return nullptr;
  }

  // True when some error of the chain carries this code.
  bool is(std::string_view code) const noexcept {
    for (const Error* e = this; e; e = e->cause_.get()) {
      if (!e->code_.empty() && e->code_ == code) return true;
    }
    return false;
  }

 protected:
  // For kinds that carry a status of their own (HttpError).
  Error(std::string text, int status) : text_(std::move(text)), status_(status) {}

  // The status stays the declaration's (apierr::StatusOf reads it there):
  // a coded error carries no status of its own, as before it was declared.
  void declare(const Code& c) noexcept { declared_ = &c; }

  std::string text_;
  std::string code_;
  const Code* declared_ = nullptr;
  std::optional<int> status_;
  bool brief_ = false;
  std::string detail_;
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

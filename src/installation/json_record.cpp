#include "installation/json_record.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/error.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup::jsonrec {
namespace {

const char* kind_name(Field::Kind k) {
  switch (k) {
    case Field::Kind::Int:
      return "integer";
    case Field::Kind::Text:
      return "string";
    case Field::Kind::Bool:
      return "bool";
  }
  return "value";
}

// Walks the document once; only members of the top-level object are looked
// at, anything deeper is skipped unless it sits under a known key.
class Sax {
 public:
  explicit Sax(std::span<const Field> fields) : fields_(fields) {}

  const std::string& error() const { return error_; }

  bool null() {
    if (depth_ == 0) return true;  // a null document fills nothing
    return scalar_done();
  }
  bool boolean(bool v) {
    if (!top_ok("bool")) return false;
    if (const Field* f = at_field()) {
      if (f->kind != Field::Kind::Bool) return mismatch("bool", *f);
      *static_cast<bool*>(f->target) = v;
    }
    return scalar_done();
  }
  bool number_integer(int64_t v) {
    if (!top_ok("number")) return false;
    if (const Field* f = at_field()) {
      if (f->kind != Field::Kind::Int) return mismatch("number", *f);
      *static_cast<int64_t*>(f->target) = v;
    }
    return scalar_done();
  }
  bool number_unsigned(uint64_t v) {
    if (!top_ok("number")) return false;
    if (const Field* f = at_field()) {
      if (f->kind != Field::Kind::Int || v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return mismatch("number", *f);
      }
      *static_cast<int64_t*>(f->target) = static_cast<int64_t>(v);
    }
    return scalar_done();
  }
  bool number_float(double, const std::string& text) {
    if (!top_ok("number")) return false;
    // An integer field takes only an integer literal; 1.0 and 1e2 are refused.
    if (const Field* f = at_field()) return mismatch(("number " + text).c_str(), *f);
    return scalar_done();
  }
  bool string(std::string& v) {
    if (!top_ok("string")) return false;
    if (const Field* f = at_field()) {
      if (f->kind != Field::Kind::Text) return mismatch("string", *f);
      *static_cast<std::string*>(f->target) = std::move(v);
    }
    return scalar_done();
  }
  bool binary(nlohmann::json::binary_t&) { return scalar_done(); }

  bool start_object(std::size_t) { return open("object"); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return fail("cannot decode an array into a record");
    return open("array");
  }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (depth_ != 1) return true;
    current_ = nullptr;
    for (const Field& f : fields_) {
      if (paths::equal_fold(f.key, k)) {
        current_ = &f;
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) { return fail(ex.what()); }

 private:
  bool top_ok(const char* what) {
    if (depth_ == 0) return fail(std::string("cannot decode a ") + what + " into a record");
    return true;
  }
  // The field a value at this point belongs to, if any.
  const Field* at_field() const { return depth_ == 1 ? current_ : nullptr; }
  bool scalar_done() { return true; }
  bool open(const char* what) {
    if (depth_ == 1 && current_) return mismatch(what, *current_);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool mismatch(const char* got, const Field& f) {
    return fail(fmt::format("cannot decode {} into field {} of type {}", got, f.key, kind_name(f.kind)));
  }
  bool fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }

  std::span<const Field> fields_;
  int depth_ = 0;
  const Field* current_ = nullptr;
  std::string error_;
};

}  // namespace

void decode(std::string_view text, std::span<const Field> fields) {
  Sax sax(fields);
  bool ok = nlohmann::json::sax_parse(text, &sax);
  if (!ok) throw core::Error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
}

}  // namespace qorvan::setup::jsonrec

#pragma once
// Statement parameters. A Value is bound by its own type and Firebird converts
// it to the parameter's declared type; a text bound to a BLOB parameter is
// written as a text BLOB.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_time.hpp"
#include "core/decimal.hpp"

namespace qorvan::db {

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Int32, Int64, Decimal, Double, Text, Date, Timestamp };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.i = b ? 1 : 0; }
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T v) {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      kind_ = Kind::Int32;
      u_.i = v;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4) {
      kind_ = Kind::Int32;
      u_.i = v;
    } else {
      if constexpr (std::is_unsigned_v<T> && sizeof(T) >= 8) {
        if (v > static_cast<T>(std::numeric_limits<int64_t>::max())) throw_out_of_range();
      }
      kind_ = Kind::Int64;
      u_.i = static_cast<int64_t>(v);
    }
  }
  Value(core::Decimal d) noexcept : kind_(Kind::Decimal) { u_.i = d.micros(); }
  Value(double d) noexcept : kind_(Kind::Double) { u_.d = d; }
  Value(std::string s) noexcept : kind_(Kind::Text), s_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::Text), s_(s) {}
  Value(const char* s) : kind_(Kind::Text), s_(s) {}
  // A TIMESTAMP; Value::date for a DATE.
  Value(const core::CivilTime& t) noexcept : kind_(Kind::Timestamp) { u_.t = t; }
  template <typename T>
  Value(const std::optional<T>& o) : Value() {
    if (o) *this = Value(*o);
  }

  static Value date(const core::CivilTime& t) noexcept {
    Value v(t);
    v.kind_ = Kind::Date;
    return v;
  }
  static Value timestamp(const core::CivilTime& t) noexcept { return Value(t); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool as_bool() const noexcept { return u_.i != 0; }
  // Int32, Int64 and Bool as an integer; Decimal as micros.
  int64_t as_int64() const noexcept { return u_.i; }
  core::Decimal as_decimal() const noexcept { return core::Decimal::from_micros(u_.i); }
  double as_double() const noexcept { return u_.d; }
  const std::string& text() const noexcept { return s_; }
  const core::CivilTime& time() const noexcept { return u_.t; }

 private:
  [[noreturn]] static void throw_out_of_range();

  Kind kind_ = Kind::Null;
  union U {
    int64_t i;
    double d;
    core::CivilTime t;
    U() noexcept : i(0) {}
  } u_;
  std::string s_;
};

// A view of the parameters of one call: a braced list, a vector or a span.
// It refers to the caller's values, which live until the call returns.
class Params {
 public:
  Params() noexcept = default;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
  // The list's values live to the end of the full expression of the call.
  Params(std::initializer_list<Value> l) noexcept : p_(l.begin()), n_(l.size()) {}
#pragma GCC diagnostic pop
  Params(const std::vector<Value>& v) noexcept : p_(v.data()), n_(v.size()) {}
  Params(std::span<const Value> s) noexcept : p_(s.data()), n_(s.size()) {}

  const Value* begin() const noexcept { return p_; }
  const Value* end() const noexcept { return p_ + n_; }
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  const Value& operator[](std::size_t i) const noexcept { return p_[i]; }

 private:
  const Value* p_ = nullptr;
  std::size_t n_ = 0;
};

// An id to store: NULL unless above 0 (0 and below stand for none).
inline Value nullableId(int64_t id) { return id > 0 ? Value(id) : Value(); }
inline Value nullableId(const std::optional<int64_t>& id) { return id && *id > 0 ? Value(*id) : Value(); }

}  // namespace qorvan::db

/*
 * Reads typed values out of a decoded result that rows share through a counted pointer. Each
 * getter resolves the column and the current row, finds the cell in the flat cell array and
 * converts it by its kind, throwing when the kind does not fit. A row has to be current, which the
 * cursor's next() arranges, before a cell can be read.
 */
#include "db/rows.hpp"

#include <cmath>

#include "core/error.hpp"
#include "db/fb_internal.hpp"
#include "db/result_data.hpp"

namespace qorvan::db {
namespace {

using detail::Cell;
using detail::CellKind;

// The cursor position before the first next(). As the greatest size_t it also fails the row bound
// check.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

const char* kind_name(CellKind k) {
  switch (k) {
    case CellKind::Null:
      return "NULL";
    case CellKind::Int:
      return "a number";
    case CellKind::Double:
      return "a floating-point number";
    case CellKind::Text:
      return "a text";
    case CellKind::Bool:
      return "a boolean";
    case CellKind::Date:
      return "a date";
    case CellKind::Time:
      return "a time";
    case CellKind::Timestamp:
      return "a timestamp";
  }
  return "a value";
}

// Holds up to k = 18, the greatest power of ten an int64_t can take; a k of 0 or less gives 1.
int64_t pow10(int k) {
  int64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

[[noreturn]] void type_error(const std::string& name, const Cell& c, const char* as) {
  throw core::errorf("column \"{}\": cannot read {} as {}", name, kind_name(c.kind), as);
}

// Integer division rounding half away from zero.
int64_t div_round(int64_t v, int64_t p) {
  int64_t q = v / p, r = v % p;
  // For -25 / 10, q is -2 and r is -5; twice 5 reaches 10, so q moves away from zero to -3. For 24
  // / 10, twice 4 does not, and q stays 2.
  if (2 * (r < 0 ? -r : r) >= p) q += v < 0 ? -1 : 1;
  return q;
}

// The time counts ten-thousandths of a second since midnight: 452965000 gives 12:34:56 and
// 500000000 nanoseconds.
core::CivilTime civil(int32_t date, uint32_t time) {
  core::CivilTime t;
  decode_date(date, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(time / (3600u * 10000u));
  t.minute = static_cast<int>(time / (60u * 10000u) % 60u);
  t.second = static_cast<int>(time / 10000u % 60u);
  t.nanos = static_cast<int32_t>(time % 10000u) * 100000;
  return t;
}

}  // namespace

std::size_t Row::column_count() const noexcept { return d_ ? d_->cols : 0; }

const std::string& Row::column_name(std::size_t i) const {
  if (!d_ || i >= d_->cols) throw core::errorf("column {} is out of range", i);
  return (*d_->names)[i];
}

// The match is exact, case included, and the first of several columns with the same name wins.
int Row::find_column(std::string_view name) const noexcept {
  if (!d_) return -1;
  const auto& names = *d_->names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

std::size_t Row::resolve(const Col& c) const {
  std::size_t i;
  if (c.by_name()) {
    int k = find_column(c.name());
    if (k < 0) throw core::errorf("column \"{}\" is not in the result", c.name());
    i = static_cast<std::size_t>(k);
  } else {
    if (c.index() < 0 || static_cast<std::size_t>(c.index()) >= column_count())
      throw core::errorf("column {} is out of range", c.index());
    i = static_cast<std::size_t>(c.index());
  }
  // Refuses reads both before the first row and past the last one. The column is checked first, so
  // a wrong name is reported even when no row is current.
  if (!d_ || row_ >= d_->rows) throw core::Error("no current row");
  return i;
}

const void* Row::cell(const Col& c, std::size_t* index) const {
  std::size_t i = resolve(c);
  if (index) *index = i;
  // Cells lie row by row: with 3 columns, row 2 and column 1 make cell 7.
  return &d_->cells[row_ * d_->cols + i];
}

bool Row::is_null(Col c) const { return static_cast<const Cell*>(cell(c, nullptr))->kind == CellKind::Null; }

// Declares the cell and its column name as locals, so it can stand once per scope. The references
// point into the shared result and must not outlive it.
#define QORVAN_CELL(c)                                        \
  std::size_t ix_;                                            \
  const Cell& cl_ = *static_cast<const Cell*>(cell(c, &ix_)); \
  const std::string& name_ = (*d_->names)[ix_];               \
  (void)name_

// Only NULL becomes an empty optional; an unknown column or a kind that does not fit still throws.
#define QORVAN_OPT(type, getter)                       \
  std::optional<type> Row::opt_##getter(Col c) const { \
    if (is_null(c)) return std::nullopt;               \
    return get_##getter(c);                            \
  }

int64_t Row::get_int64(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Int: {
      if (cl_.scale == 0) return cl_.i;
      if (cl_.scale > 0) return cl_.i * pow10(cl_.scale);
      int64_t p = pow10(-cl_.scale);
      // A scaled number is read as an integer only when nothing is lost: at scale -6, 2000000
      // gives 2 and 1500000 throws.
      if (cl_.i % p != 0) throw core::errorf("column \"{}\": the number has a fraction", name_);
      return cl_.i / p;
    }
    default:
      type_error(name_, cl_, "an integer");
  }
}

int32_t Row::get_int32(Col c) const {
  int64_t v = get_int64(c);
  if (v < INT32_MIN || v > INT32_MAX)
    throw core::errorf("column \"{}\": {} does not fit 32 bits", column_name(resolve(c)), v);
  return static_cast<int32_t>(v);
}

bool Row::get_bool(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Bool:
    case CellKind::Int:
      // The scale can be ignored, since scaling never turns a nonzero number into zero.
      return cl_.i != 0;
    default:
      type_error(name_, cl_, "a boolean");
  }
}

double Row::get_double(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Double:
      return cl_.d;
    case CellKind::Int:
      if (cl_.scale >= 0) return static_cast<double>(cl_.i) * static_cast<double>(pow10(cl_.scale));
      return static_cast<double>(cl_.i) / static_cast<double>(pow10(-cl_.scale));
    default:
      type_error(name_, cl_, "a number");
  }
}

core::Decimal Row::get_decimal(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Int: {
      // A Decimal is built from millionths. 12.34 stored as 1234 at scale -2 gives k = 4 and
      // 12340000; at scale -8, k = -2 and the two surplus digits are rounded off.
      int k = 6 + cl_.scale;  // decimal places to add
      if (k == 0) return core::Decimal::from_micros(cl_.i);
      if (k < 0) return core::Decimal::from_micros(div_round(cl_.i, pow10(-k)));
      int64_t m;
      // The bound on k comes first, because pow10 itself would overflow above 18.
      if (k > 18 || __builtin_mul_overflow(cl_.i, pow10(k), &m))
        throw core::errorf("column \"{}\": the number is too large for a decimal", name_);
      return core::Decimal::from_micros(m);
    }
    case CellKind::Double: {
      double m = cl_.d * 1e6;
      // 9.2e18 lies just under the int64_t limit, so llround stays in range; NaN and infinities
      // are refused as well.
      if (!std::isfinite(m) || std::fabs(m) >= 9.2e18)
        throw core::errorf("column \"{}\": the number is too large for a decimal", name_);
      return core::Decimal::from_micros(std::llround(m));
    }
    default:
      type_error(name_, cl_, "a decimal");
  }
}

std::string Row::get_string(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Text:
      return d_->arena.substr(cl_.off, cl_.len);
    default:
      type_error(name_, cl_, "a text");
  }
}

std::string Row::take_string(Col c) && {
  std::string out;
  {
    QORVAN_CELL(c);
    // The offset must be 0 because the string is made by cutting the arena off after len bytes.
    // Any other case, NULL and other kinds included, goes through get_string, which copies or
    // throws.
    if (cl_.kind == CellKind::Text && cl_.off == 0 && d_.use_count() == 1) {
      // Nothing else holds the result (made non-const by the statement), so
      // its text bytes can be handed over; the column's bytes open them.
      auto& d = const_cast<detail::ResultData&>(*d_);
      const std::size_t len = cl_.len;
      out = std::move(d.arena);
      out.resize(len);
    } else {
      out = get_string(c);
    }
  }
  // The result may have lost its arena by now, so the row lets go of it and later reads throw. The
  // block above ends first because its references point into that result.
  d_.reset();
  return out;
}

core::CivilTime Row::get_time(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      throw core::errorf("column \"{}\" is NULL", name_);
    case CellKind::Timestamp:
      // The date sits in the upper 32 bits and keeps its sign; the lower 32 are the unsigned time
      // of day.
      return civil(static_cast<int32_t>(cl_.i >> 32), static_cast<uint32_t>(cl_.i & 0xffffffff));
    case CellKind::Date:
      return civil(static_cast<int32_t>(cl_.i), 0);
    case CellKind::Time: {
      core::CivilTime t = civil(0, static_cast<uint32_t>(cl_.i));
      // A time without a date is given year 1, month 1, day 1 in place of what day 0 decodes to.
      t.year = t.month = t.day = 1;
      return t;
    }
    default:
      type_error(name_, cl_, "a time");
  }
}

QORVAN_OPT(int64_t, int64)
QORVAN_OPT(int32_t, int32)
QORVAN_OPT(bool, bool)
QORVAN_OPT(double, double)
QORVAN_OPT(core::Decimal, decimal)
QORVAN_OPT(std::string, string)
QORVAN_OPT(core::CivilTime, time)

Value Row::get(Col c) const {
  QORVAN_CELL(c);
  switch (cl_.kind) {
    case CellKind::Null:
      return Value();
    case CellKind::Int:
      // A number with a scale becomes a Decimal, so digits past the sixth place are rounded.
      return cl_.scale == 0 ? Value(cl_.i) : Value(get_decimal(c));
    case CellKind::Double:
      return Value(cl_.d);
    case CellKind::Text:
      return Value(d_->arena.substr(cl_.off, cl_.len));
    case CellKind::Bool:
      return Value(cl_.i != 0);
    case CellKind::Date:
      return Value::date(get_time(c));
    case CellKind::Time:
    // A bare time is passed on as a full civil time dated 1-1-1, in the same form as a timestamp.
    case CellKind::Timestamp:
      return Value(get_time(c));
  }
  return Value();
}

bool Rows::next() noexcept {
  if (!d_) return false;
  // The first call lands on row 0. Once past the end the position stays at the row count, so
  // further calls keep returning false; an empty result does so from the first call.
  if (row_ == kNoRow) row_ = 0;
  else if (row_ < d_->rows) ++row_;
  return row_ < d_->rows;
}

std::size_t Rows::size() const noexcept { return d_ ? d_->rows : 0; }

}  // namespace qorvan::db

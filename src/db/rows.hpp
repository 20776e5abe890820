#pragma once
// Query results. A query reads its whole result before it returns (BLOBs
// included), so rows outlive the transaction and the statement that made them.
//
// Columns are named as the query returns them (the alias, else the field
// name; case-sensitive, exact), with long names under their full form.
//
// NULL: is_null(col) tells; the opt_* getters give std::nullopt for NULL; the
// get_* getters throw core::Error for NULL. A getter also throws when the
// column's type cannot be read as asked (a text as a number, say).
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_time.hpp"
#include "core/decimal.hpp"
#include "db/value.hpp"

namespace qorvan::db {

namespace detail {
struct ResultData;
}

// A column by position (from 0) or by name.
class Col {
 public:
  template <std::integral T>
  Col(T i) noexcept : index_(static_cast<std::ptrdiff_t>(i)) {}
  Col(std::string_view name) noexcept : name_(name) {}
  Col(const char* name) noexcept : name_(name) {}
  Col(const std::string& name) noexcept : name_(name) {}

  bool by_name() const noexcept { return index_ < 0; }
  std::ptrdiff_t index() const noexcept { return index_; }
  std::string_view name() const noexcept { return name_; }

 private:
  std::ptrdiff_t index_ = -1;
  std::string_view name_;
};

// One row of a result. Copies share the result.
class Row {
 public:
  Row() = default;

  std::size_t column_count() const noexcept;
  const std::string& column_name(std::size_t i) const;
  // The position of the column with exactly this name, or -1.
  int find_column(std::string_view name) const noexcept;

  bool is_null(Col c) const;

  // Integers of any width; a scaled number only when it has no fraction.
  int64_t get_int64(Col c) const;
  int32_t get_int32(Col c) const;
  // BOOLEAN, or an integer (not 0 is true).
  bool get_bool(Col c) const;
  // Any number.
  double get_double(Col c) const;
  // Exact for integers and for scales down to 6 places; finer scales and
  // DOUBLE PRECISION round half away from zero to 6 places.
  core::Decimal get_decimal(Col c) const;
  // CHAR, VARCHAR and BLOB (text or binary). CHAR keeps its padding to its
  // declared length in characters.
  std::string get_string(Col c) const;
  // get_string without a copy where it can: when this row is the only holder
  // of its result and the column is the result's first text (a BLOB selected
  // first), its bytes are moved out. The row is empty afterwards.
  std::string take_string(Col c) &&;
  // TIMESTAMP; a DATE at midnight; a TIME on 0001-01-01.
  core::CivilTime get_time(Col c) const;

  std::optional<int64_t> opt_int64(Col c) const;
  std::optional<int32_t> opt_int32(Col c) const;
  std::optional<bool> opt_bool(Col c) const;
  std::optional<double> opt_double(Col c) const;
  std::optional<core::Decimal> opt_decimal(Col c) const;
  std::optional<std::string> opt_string(Col c) const;
  std::optional<core::CivilTime> opt_time(Col c) const;

  // The value in its own kind: integers as Int64 (scale 0) or Decimal
  // (scaled), texts and BLOBs as Text, DATE as Date, TIMESTAMP and TIME as
  // Timestamp, NULL as Null.
  Value get(Col c) const;

 protected:
  friend class Tx;
  friend class Rows;
  friend struct RowsAccess;
  Row(std::shared_ptr<const detail::ResultData> d, std::size_t row) : d_(std::move(d)), row_(row) {}
  std::size_t resolve(const Col& c) const;
  const void* cell(const Col& c, std::size_t* index) const;

  std::shared_ptr<const detail::ResultData> d_;
  std::size_t row_ = 0;
};

// All rows of a result, read with next():
//   while (rows.next()) use(rows.get_int64("id"));
class Rows : public Row {
 public:
  Rows() : Row(nullptr, static_cast<std::size_t>(-1)) {}
  // Moves to the next row; false after the last one.
  bool next() noexcept;
  // The number of rows in the result.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // The current row as a Row of its own.
  Row row() const { return Row(d_, row_); }

 private:
  friend class Tx;
  friend struct RowsAccess;
  // Before the first next() there is no current row.
  explicit Rows(std::shared_ptr<const detail::ResultData> d) : Row(std::move(d), static_cast<std::size_t>(-1)) {}
};

}  // namespace qorvan::db

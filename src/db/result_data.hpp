#pragma once
// Private: the decoded result behind Row and Rows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorvan::db::detail {

enum class CellKind : uint8_t { Null, Int, Double, Text, Bool, Date, Time, Timestamp };

struct Cell {
  CellKind kind = CellKind::Null;
  int8_t scale = 0;  // Int: the decimal scale (-6 for DECIMAL(18,6))
  uint32_t len = 0;  // Text: byte length in the arena
  union {
    int64_t i = 0;  // Int, Bool, Date (ISC_DATE), Time (ISC_TIME), Timestamp (date << 32 | time)
    double d;
    uint64_t off;  // Text: offset in the arena
  };
};

struct ResultData {
  std::shared_ptr<const std::vector<std::string>> names;
  std::size_t cols = 0;
  std::size_t rows = 0;
  std::vector<Cell> cells;  // rows * cols, row by row
  std::string arena;        // text bytes
};

}  // namespace qorvan::db::detail

#pragma once
// A clock reading without a zone, as Firebird stores DATE and TIMESTAMP.
#include <cstdint>

namespace qorvan::core {

struct CivilTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;  // Firebird keeps 100 µs steps

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

}  // namespace qorvan::core

#pragma once
// Database times and text input. Firebird stores timestamps without a zone
// and hands them over as the server's local clock reading (CivilTime); the
// API shows instants in UTC. Time is an instant with the zone offset in which
// its clock reading is given.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/civil_time.hpp"
#include "core/codes.hpp"

namespace qorvan::core {

class Time {
 public:
  // The zero value, 0001-01-01T00:00:00Z, means "no time".
  constexpr Time() = default;

  static Time from_unix(int64_t sec, int64_t nsec = 0, int32_t offset_seconds = 0);
  static Time from_unix_nano(int64_t ns, int32_t offset_seconds = 0);
  // The instant whose clock reading in a zone offset_seconds east of UTC is c.
  static Time from_civil(const CivilTime& c, int32_t offset_seconds = 0);

  constexpr bool is_zero() const { return sec_ == 0 && nsec_ == 0; }
  // Seconds since 1970-01-01T00:00:00Z (floor) and the nanoseconds past them.
  int64_t unix_seconds() const;
  constexpr int32_t nanosecond() const { return nsec_; }
  constexpr int32_t offset_seconds() const { return off_; }

  // The clock reading in the value's own zone.
  CivilTime civil() const;
  // The same instant read in another zone.
  Time with_offset(int32_t offset_seconds) const;
  Time utc() const { return with_offset(0); }
  Time add_nanos(int64_t ns) const;

  // Same instant and same zone.
  friend constexpr bool operator==(const Time&, const Time&) = default;
  // Order of instants; the zone plays no part.
  std::strong_ordering compare(const Time& o) const;
  bool same_instant(const Time& o) const { return compare(o) == 0; }

 private:
  int64_t sec_ = 0;   // seconds since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;  // 0 .. 999'999'999
  int32_t off_ = 0;   // zone offset, seconds east of UTC
};

// A Firebird clock reading taken as local time of the server process.
Time TimeFromLocal(const CivilTime& c);
// The instant as a local clock reading, for binding to a TIMESTAMP.
CivilTime LocalCivil(const Time& t);

// Nanoseconds since 1970-01-01T00:00:00Z; 0 for no time. Instants outside
// the int64 range (before 1677-09-21, after 2262-04-11) saturate at its ends
// rather than wrap.
int64_t dbTimeUnixNano(const Time& t);
// YYYY-MM-DDTHH:MM:SSZ in UTC, fraction dropped; "" for no time (also for
// the instant 1970-01-01T00:00:00Z).
std::string formatDBTimeRFC3339(const Time& t);
// The instant as local time, whole seconds, with the zone offset ("Z" at
// offset zero): 2024-05-01T14:03:09+03:00.
std::string formatLocalRFC3339(std::chrono::system_clock::time_point t);
// A stored clock reading of this server's zone as RFC 3339 with that zone's
// offset ("Z" at zero), the fraction only when it is not zero.
std::string formatLocalReadingRFC3339(const CivilTime& stored);
// The instant in UTC through a strftime pattern ("%Y/%m/%d %H:%M"); "" for
// no time.
std::string formatDBTimeLayout(const Time& t, std::string_view pattern);
// The same instant in UTC; the zero value for no time.
Time normalizeDBTime(const Time& t);
// Midnight UTC at the start of the instant's UTC day.
Time dbTimeStartOfUTC(const Time& t);
// The first 10 bytes of the trimmed text as YYYY-MM-DD at local midnight (with
// endOfDay: plus 24 h less 1 ns), in UTC; nothing when empty or unreadable.
std::optional<Time> parseReportDateQuery(std::string_view text, bool endOfDay);
// RFC 3339, YYYY-MM-DDTHH:MM:SS, YYYY-MM-DD HH:MM:SS, YYYY-MM-DD or
// YYYY/MM/DD (zone-less forms in UTC); nothing for a blank text. Throws
// core::Error::coded(codes::kInvalidDateAt500) when no form reads.
std::optional<Time> parseOptionalTimestamp(std::string_view text);
// The dates of master records and attachments. Input: the trimmed text;
// blank gives nothing; RFC 3339 with seconds and a zone (a fraction
// allowed), else YYYY-MM-DD as midnight UTC. Throws the coded "invalidDate"
// for anything else.
std::optional<Time> parseAccountDate(std::string_view text);
// Output: "" for nothing; YYYY-MM-DD when the instant is midnight UTC,
// otherwise RFC 3339 in UTC (formatDBTimeRFC3339).
std::string formatAccountDate(const std::optional<Time>& t);
}  // namespace qorvan::core

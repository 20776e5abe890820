/*
 * Converts between instants, clock readings and date text using integer day arithmetic plus the C
 * library's zone rules. Time keeps seconds from year 1 and nanoseconds; the factories funnel into
 * Time::from_unix, which normalizes the fraction, and civil() undoes that in the value's own
 * offset. Local readings go through mktime and localtime_r, so their results depend on the
 * process's time zone. Text is read by the strict Reader, either through read_form or directly for
 * report dates. Several of the database helpers share one test for "no time", built on
 * dbTimeUnixNano.
 */
#include "core/dbtime.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/codes.hpp"

namespace qorvan::core {
namespace {

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kDay = 86'400;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixToInternal = 62'135'596'800;

// Rounds toward negative infinity, where C++ division truncates toward zero. Instants before 1970
// need this: second -1 falls on day -1 (with 86,399 seconds into it), not on day 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day comes last, where it shifts no other month.
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  // Day within the March-based year, from 0: 1 March gives 0, 1 April gives (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, with the same 400-year eras and March-based years.
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term covers the era's final day, a 29
  // February: 146096 - 100 + 4 - 1 = 145999, giving year 399 instead of 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March = 0, so 10 and 11 are January and February, which the next line
  // moves into the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table unchecked; Reader::date tests the month first.
int days_in(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Seconds since 1970 of a UTC clock reading.
int64_t unix_of(const CivilTime& c) {
  int64_t y = c.year, m = c.month - 1;
  // Carries a month outside 1..12 into the year: month 13 becomes January of the next year, month
  // 0 December of the one before. The day is added as a plain count, so it may also run past the
  // month's end.
  y += floor_div(m, 12);
  m = m - floor_div(m, 12) * 12 + 1;
  return days_from_civil(y, m, 1) * kDay + (c.day - 1) * kDay + int64_t(c.hour) * 3600 + int64_t(c.minute) * 60 +
         c.second;
}

// The clock reading's fields; the week and year days are left 0.
std::tm tm_of(const CivilTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  return tm;
}

std::tm utc_tm(const Time& t) {
  CivilTime c = t.utc().civil();
  std::tm tm = tm_of(c);
  // strftime takes weekday and day of year from these fields and does not derive them from the
  // date, so patterns such as %a or %j depend on them.
  int64_t days = floor_div(t.unix_seconds(), kDay);
  tm.tm_wday = static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - days_from_civil(c.year, 1, 1));
  return tm;
}

// The instant 1970-01-01T00:00:00Z also counts as no time, because its nanosecond count is 0 just
// like that of the zero value.
bool is_no_time(const Time& t) { return dbTimeUnixNano(t) == 0; }

// A small reader over the text for the fixed date forms.
struct Reader {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i == s.size(); }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool digit(size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
  // Reads exactly n digits. On failure the position may already have moved, so a Reader that
  // failed is dropped, not rewound.
  bool fixed(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (!digit(i)) return false;
      out = out * 10 + (s[i++] - '0');
    }
    return true;
  }
  // One or two digits.
  bool loose2(int& out) {
    if (!digit(i)) return false;
    out = s[i++] - '0';
    if (digit(i)) out = out * 10 + (s[i++] - '0');
    return true;
  }
  // YYYY<sep>MM<sep>DD with a day that exists.
  bool date(char sep, CivilTime& c) {
    if (!fixed(4, c.year) || !lit(sep) || !fixed(2, c.month) || !lit(sep) || !fixed(2, c.day)) return false;
    // The month range is tested before days_in uses it as an index; 2023-02-29 fails here,
    // 2024-02-29 passes.
    return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= days_in(c.month, c.year);
  }
  // H[H]:MM:SS with an optional fraction ('.' or ',' and digits).
  bool clock(CivilTime& c) {
    if (!loose2(c.hour) || !lit(':') || !fixed(2, c.minute) || !lit(':') || !fixed(2, c.second)) return false;
    if (c.hour > 23 || c.minute > 59 || c.second > 59) return false;
    // A separator without a digit after it is left unread, so "12:00:00." fails later when the
    // caller finds text remaining.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && digit(i + 1)) {
      ++i;
      int32_t ns = 0;
      int n = 0;
      for (; digit(i); ++i, ++n) {
        // Digits past the ninth are consumed but dropped without rounding, which also keeps ns
        // within int32.
        if (n < 9) ns = ns * 10 + (s[i] - '0');
      }
      // Scales a short fraction to nanoseconds: ".5" gives ns 5 with n 1, then eight more factors
      // of ten make 500,000,000.
      for (; n < 9; ++n) ns *= 10;
      c.nanos = ns;
    }
    return true;
  }
  // "Z" or +HH:MM / -HH:MM.
  bool zone(int32_t& off) {
    if (lit('Z')) {
      off = 0;
      return true;
    }
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
    bool neg = s[i++] == '-';
    int h = 0, m = 0;
    if (!fixed(2, h) || !lit(':') || !fixed(2, m)) return false;
    if (h > 24 || m > 60) return false;
    // The sign applies to hours and minutes together: "-03:30" is -(10800 + 1800) = -12600.
    off = (h * 3600 + m * 60) * (neg ? -1 : 1);
    return true;
  }
};

std::optional<Time> read_form(std::string_view s, int form) {
  Reader r{s};
  CivilTime c;
  int32_t off = 0;
  bool ok = false;
  switch (form) {
    case 0:
      ok = r.date('-', c) && r.lit('T') && r.clock(c) && r.zone(off);
      break;
    case 1:
      ok = r.date('-', c) && r.lit('T') && r.clock(c);
      break;
    case 2:
      ok = r.date('-', c) && r.lit(' ') && r.clock(c);
      break;
    case 3:
      ok = r.date('-', c);
      break;
    case 4:
      ok = r.date('/', c);
      break;
  }
  // The form must use up the whole text, so a date-only form cannot accept the start of a longer
  // timestamp.
  if (!ok || !r.done()) return std::nullopt;
  return Time::from_civil(c, off);
}

}  // namespace

Time Time::from_unix(int64_t sec, int64_t nsec, int32_t offset_seconds) {
  // Brings nsec into 0..999,999,999, which compare() relies on: (10, -1) becomes second 9 with
  // 999,999,999 ns.
  sec += floor_div(nsec, kNanos);
  nsec -= floor_div(nsec, kNanos) * kNanos;
  Time t;
  t.sec_ = sec + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.off_ = offset_seconds;
  return t;
}

Time Time::from_unix_nano(int64_t ns, int32_t offset_seconds) {
  return from_unix(floor_div(ns, kNanos), ns - floor_div(ns, kNanos) * kNanos, offset_seconds);
}

Time Time::from_civil(const CivilTime& c, int32_t offset_seconds) {
  // The offset is east of UTC, hence subtracted: 14:03:09 at +10800 is 11:03:09 UTC.
  return from_unix(unix_of(c) - offset_seconds, c.nanos, offset_seconds);
}

int64_t Time::unix_seconds() const { return sec_ - kUnixToInternal; }

CivilTime Time::civil() const {
  int64_t local = sec_ - kUnixToInternal + off_;
  int64_t days = floor_div(local, kDay);
  int64_t rem = local - days * kDay;
  CivilTime c;
  int64_t y = 0;
  civil_from_days(days, y, c.month, c.day);
  c.year = static_cast<int>(y);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanos = nsec_;
  return c;
}

Time Time::with_offset(int32_t offset_seconds) const {
  Time t = *this;
  t.off_ = offset_seconds;
  return t;
}

Time Time::add_nanos(int64_t ns) const {
  Time t = *this;
  // Only the remainder of ns is added to nsec_, so an ns near the int64 limits cannot overflow the
  // sum. The remainder may be negative; floor_div then borrows a second.
  int64_t total = int64_t(nsec_) + ns % kNanos;
  t.sec_ += ns / kNanos + floor_div(total, kNanos);
  t.nsec_ = static_cast<int32_t>(total - floor_div(total, kNanos) * kNanos);
  return t;
}

std::strong_ordering Time::compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ <=> o.sec_;
  return nsec_ <=> o.nsec_;
}

Time TimeFromLocal(const CivilTime& c) {
  std::tm tm = tm_of(c);
  tm.tm_isdst = -1;  // let the zone rules decide
  std::time_t t = std::mktime(&tm);
  std::tm back{};
  if (!localtime_r(&t, &back)) return Time::from_civil(c, 0);
  // mktime gives the instant and localtime_r the offset in force at it, so summer and winter
  // readings carry different offsets. tm holds whole seconds, so the nanoseconds are passed on
  // separately.
  return Time::from_unix(static_cast<int64_t>(t), c.nanos, static_cast<int32_t>(back.tm_gmtoff));
}

std::string formatLocalRFC3339(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

std::string formatLocalReadingRFC3339(const CivilTime& stored) {
  const Time t = TimeFromLocal(stored);
  // Prints the reading recomputed from the instant, so clock time and offset agree even when
  // mktime moved a reading that a clock change skipped.
  const CivilTime c = t.civil();
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5,000,000 ns is "005000000", trimmed to ".005".
    std::string frac = fmt::format("{:09}", c.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const int off = t.offset_seconds();
  if (off == 0) return out + "Z";
  const int a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

CivilTime LocalCivil(const Time& t) {
  // Works from the instant alone; the offset stored in t plays no part unless localtime_r fails
  // and the UTC reading is returned.
  std::time_t s = static_cast<std::time_t>(t.unix_seconds());
  std::tm tm{};
  if (!localtime_r(&s, &tm)) return t.utc().civil();
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanos = t.nanosecond();
  return c;
}

int64_t dbTimeUnixNano(const Time& t) {
  // Without this test the zero value, far before 1677, would saturate to kMin instead of giving 0.
  if (t.is_zero()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t s = t.unix_seconds();
  if (s > kMax / kNanos - 1) return kMax;
  if (s < kMin / kNanos + 1) return kMin;
  __int128 n = static_cast<__int128>(s) * kNanos + t.nanosecond();
  if (n > kMax) return kMax;
  if (n < kMin) return kMin;
  return static_cast<int64_t>(n);
}

std::string formatDBTimeRFC3339(const Time& t) {
  if (is_no_time(t)) return {};
  CivilTime c = t.utc().civil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string formatDBTimeLayout(const Time& t, std::string_view pattern) {
  if (is_no_time(t) || pattern.empty()) return {};
  std::tm tm = utc_tm(t);
  std::string pat(pattern);
  // strftime returns 0 both for a buffer too small and for empty output, so growth needs a bound.
  // A 14-byte pattern tries 120, 480 and 1920 bytes, then gives up with "".
  for (size_t size = 64 + pat.size() * 4; size <= 4096 + pat.size() * 64; size *= 4) {
    std::vector<char> buf(size);
    size_t n = std::strftime(buf.data(), buf.size(), pat.c_str(), &tm);
    if (n > 0) return std::string(buf.data(), n);
  }
  return {};
}

Time normalizeDBTime(const Time& t) {
  if (is_no_time(t)) return Time();
  return t.utc();
}

Time dbTimeStartOfUTC(const Time& t) {
  // Converting to UTC first picks the right day: 2024-05-01T01:00+03:00 belongs to 2024-04-30.
  CivilTime c = normalizeDBTime(t).civil();
  return Time::from_civil(CivilTime{c.year, c.month, c.day, 0, 0, 0, 0}, 0);
}

std::optional<Time> parseReportDateQuery(std::string_view text, bool endOfDay) {
  std::string_view t = text::trim_space(text);
  if (t.empty()) return std::nullopt;
  // Anything after the tenth byte is ignored, so a full timestamp is accepted for its date part; a
  // shorter text fails in date().
  Reader r{t.substr(0, 10)};
  CivilTime c;
  if (!r.date('-', c) || !r.done()) return std::nullopt;
  Time v = TimeFromLocal(c);
  if (endOfDay) v = v.add_nanos(86'399'999'999'999);
  return v.utc();
}

std::optional<Time> parseOptionalTimestamp(std::string_view text) {
  std::string_view t = text::trim_space(text);
  if (t.empty()) return std::nullopt;
  for (int form = 0; form < 5; ++form) {
    // Each attempt starts a new Reader at the beginning of the text, so a failed form leaves
    // nothing behind.
    if (auto v = read_form(t, form)) return v;
  }
  throw Error("invalidDate");
}

std::optional<Time> parseAccountDate(std::string_view text) {
  std::string_view t = text::trim_space(text);
  if (t.empty()) return std::nullopt;
  // Only the zoned timestamp and the dashed date are tried, so "2024-05-01 10:00:00" and
  // "2024/05/01" are refused here though parseOptionalTimestamp reads them.
  for (int form : {0, 3}) {
    if (auto v = read_form(t, form)) return v;
  }
  throw Error::coded(codes::kInvalidDate);
}

std::string formatAccountDate(const std::optional<Time>& t) {
  if (!t) return {};
  const CivilTime c = t->utc().civil();
  // A date entered without a time comes back in the same form. This branch does not test for no
  // time, so midnight of 1970-01-01 prints as a date.
  if (c.hour == 0 && c.minute == 0 && c.second == 0 && c.nanos == 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
  }
  return formatDBTimeRFC3339(*t);
}

}  // namespace qorvan::core

/*
 * Checks conversion between database times, UTC instants and text, with the process pinned to a
 * zone three hours ahead of UTC so that mistaking local time for UTC visibly shifts a result.
 * Formatting gives UTC, while a report's day is taken in local time and a timestamp without an
 * offset is taken as UTC. Two values stand for no time: the zero value and the Unix epoch. Account
 * dates and the cutting of text to 222 code points are covered too.
 */
#include "core/dbtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/error.hpp"
#include "core/text.hpp"

using qorvan::core::CivilTime;
using qorvan::core::Error;
using qorvan::core::Time;
namespace core = qorvan::core;

namespace {

// The C library reads TZ itself. The whole test program runs in a fixed zone
// of UTC+03:00 without daylight saving; TZ is set here, during static
// initialisation, before main and before any thread exists.
const bool kFixedZone = [] {
  ::setenv("TZ", "<+03>-3", 1);
  ::tzset();
  // POSIX gives the offset as the hours to add to local time to reach UTC, so -3 means ahead of
  // UTC. The value is returned so that the lambda can run as an initialiser.
  return true;
}();

constexpr int32_t kPlus3 = 3 * 3600;

// Builds expected values from a clock reading at offset zero, so they do not depend on the fixed
// zone.
Time utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int32_t ns = 0) {
  return Time::from_civil(CivilTime{y, mo, d, h, mi, s, ns}, 0);
}

}  // namespace

TEST(DBTime, LocalZoneIsFixed) {
  ASSERT_TRUE(kFixedZone);
  Time t = core::TimeFromLocal(CivilTime{2024, 5, 1, 12, 30, 45, 700'000'000});
  EXPECT_EQ(t.offset_seconds(), kPlus3);
  // 12:30 local is 09:30 UTC, and the text drops the 700 ms that civil still holds.
  EXPECT_EQ(core::formatDBTimeRFC3339(t), "2024-05-01T09:30:45Z");
  EXPECT_EQ(t.civil(), (CivilTime{2024, 5, 1, 12, 30, 45, 700'000'000}));
  EXPECT_EQ(core::LocalCivil(t.utc()), (CivilTime{2024, 5, 1, 12, 30, 45, 700'000'000}));
  EXPECT_EQ(core::formatDBTimeLayout(t, "%Y/%m/%d %H:%M"), "2024/05/01 09:30");
}

TEST(DBTime, NoTime) {
  Time zero;
  // The epoch is a real instant, yet it is treated like the zero value: count 0, empty text, and
  // normalizing turns it into the zero value. A stored 1970-01-01T00:00:00Z therefore reads as no
  // time.
  Time epoch = Time::from_unix(0);
  for (const Time& t : {zero, epoch}) {
    EXPECT_EQ(core::dbTimeUnixNano(t), 0);
    EXPECT_EQ(core::formatDBTimeRFC3339(t), "");
    EXPECT_EQ(core::formatDBTimeLayout(t, "%Y"), "");
    EXPECT_TRUE(core::normalizeDBTime(t).is_zero());
  }
  EXPECT_TRUE(core::dbTimeStartOfUTC(zero).is_zero());
  EXPECT_EQ(core::dbTimeStartOfUTC(zero), Time());
  // The zero value is 0001-01-01T00:00:00Z.
  EXPECT_EQ(zero, utc(1, 1, 1));
}

TEST(DBTime, FormatAndNormalize) {
  Time t = utc(2024, 5, 1, 9, 30, 45, 999'000'000);
  EXPECT_EQ(core::formatDBTimeRFC3339(t), "2024-05-01T09:30:45Z");  // fraction dropped

  Time at3 = Time::from_civil(CivilTime{2024, 5, 1, 1, 30, 0, 5}, kPlus3);
  // 01:30 at +03:00 is 22:30 UTC on the day before, so the start of the UTC day falls on April 30,
  // not May 1. Normalizing changes the offset and the clock reading but keeps the instant, down to
  // the 5 ns.
  Time n = core::normalizeDBTime(at3);
  EXPECT_EQ(n.offset_seconds(), 0);
  EXPECT_EQ(n.civil(), (CivilTime{2024, 4, 30, 22, 30, 0, 5}));
  EXPECT_TRUE(n.same_instant(at3));
  EXPECT_EQ(core::dbTimeUnixNano(n), core::dbTimeUnixNano(at3));
  EXPECT_EQ(core::dbTimeStartOfUTC(at3), utc(2024, 4, 30));
  EXPECT_EQ(core::formatDBTimeRFC3339(core::dbTimeStartOfUTC(at3)), "2024-04-30T00:00:00Z");

  EXPECT_EQ(core::dbTimeUnixNano(utc(2024, 5, 1, 0, 0, 0, 1)), 1'714'521'600'000'000'001);
  // One nanosecond before the epoch counts as -1, although its fraction field is positive.
  EXPECT_EQ(core::dbTimeUnixNano(utc(1969, 12, 31, 23, 59, 59, 999'999'999)), -1);
}

TEST(DBTime, OutsideTheNanosecondRange) {
  // The count saturates instead of wrapping; formatting keeps the real date.
  Time early = utc(1600, 1, 1, 12);
  Time late = utc(2300, 1, 1);
  // A signed 64-bit count of nanoseconds reaches from about 1677 to 2262, so these two dates lie
  // beyond its ends.
  EXPECT_EQ(core::dbTimeUnixNano(early), INT64_MIN);
  EXPECT_EQ(core::dbTimeUnixNano(late), INT64_MAX);
  EXPECT_EQ(core::formatDBTimeRFC3339(early), "1600-01-01T12:00:00Z");
  EXPECT_EQ(core::formatDBTimeRFC3339(late), "2300-01-01T00:00:00Z");
  EXPECT_EQ(core::dbTimeStartOfUTC(early), utc(1600, 1, 1));
}

TEST(DBTime, ParseReportDateQuery) {
  auto from = core::parseReportDateQuery(" 2024-05-01 ", false);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->offset_seconds(), 0);
  // Midnight of May 1 at +03:00 is 21:00 UTC on April 30.
  EXPECT_EQ(*from, utc(2024, 4, 30, 21));
  auto to = core::parseReportDateQuery("2024-05-01", true);
  ASSERT_TRUE(to);
  // With true the result is the last nanosecond of the local day, so a range between both values
  // includes the whole day.
  EXPECT_EQ(*to, utc(2024, 5, 1, 20, 59, 59, 999'999'999));
  EXPECT_EQ(core::parseReportDateQuery("2024-05-01T10:00", false), from);  // first 10 bytes
  // No-break and ideographic spaces are cut like ASCII blanks; otherwise the first 10 bytes would
  // not be the date.
  EXPECT_EQ(core::parseReportDateQuery("\u00A02024-02-29\u3000", false), utc(2024, 2, 28, 21));

  for (const char* bad : {"", "   ", "2024-5-1", "2024-02-30", "2023-02-29", "01/05/2024", "2024-13-01", "2024/05/01"}) {
    EXPECT_FALSE(core::parseReportDateQuery(bad, false)) << bad;
  }
}

TEST(DBTime, ParseOptionalTimestamp) {
  struct Case {
    const char* in;
    // The instant and the offset are expected separately because same_instant ignores the offset:
    // 10:00 at -02:30 is 12:30 UTC.
    Time instant;
    int32_t offset;
  } cases[] = {
      {"2024-05-01T10:00:00+03:00", utc(2024, 5, 1, 7), kPlus3},
      {"2024-05-01T10:00:00-02:30", utc(2024, 5, 1, 12, 30), -(2 * 3600 + 30 * 60)},
      {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10), 0},
      {"2024-05-01T9:05:00Z", utc(2024, 5, 1, 9, 5), 0},
      {"2024-05-01T10:00:00.123456789Z", utc(2024, 5, 1, 10, 0, 0, 123'456'789), 0},
      {"2024-05-01T10:00:00.1234567891Z", utc(2024, 5, 1, 10, 0, 0, 123'456'789), 0},
      {"2024-05-01T10:00:00", utc(2024, 5, 1, 10), 0},
      {" 2024-05-01 10:00:00 ", utc(2024, 5, 1, 10), 0},
      {"2024-05-01 10:00:00,5", utc(2024, 5, 1, 10, 0, 0, 500'000'000), 0},
      {"2024-05-01", utc(2024, 5, 1), 0},
      {"2024/05/01", utc(2024, 5, 1), 0},
  };
  for (const auto& c : cases) {
    // A text without an offset is read as UTC, not as local time. A single-digit hour, a comma
    // before the fraction and a tenth fraction digit are accepted, and that extra digit does not
    // change the value.
    auto t = core::parseOptionalTimestamp(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_TRUE(t->same_instant(c.instant)) << c.in << " gave " << core::formatDBTimeRFC3339(*t);
    EXPECT_EQ(t->nanosecond(), c.instant.nanosecond()) << c.in;
    EXPECT_EQ(t->offset_seconds(), c.offset) << c.in;
  }
  // The value's clock reading is the one written.
  EXPECT_EQ(core::parseOptionalTimestamp("2024-05-01T10:00:00+03:00")->civil().hour, 10);

  // Blank input gives nothing, while text that is not a timestamp throws invalidDate.
  EXPECT_FALSE(core::parseOptionalTimestamp(""));
  EXPECT_FALSE(core::parseOptionalTimestamp(" \t "));
  for (const char* bad : {"01-05-2024", "2024-02-30", "2024-05-01T24:00:00Z", "2024-05-01T10:00Z",
                          "2024-05-01T10:00:00+0300", "2024-05-01x", "2024-5-01", "2024-05-01T10:00:00 Z",
                          "2024-05-01 10:00", "2024/05/01 10:00:00", "2024-05-01T10:60:00"}) {
    try {
      core::parseOptionalTimestamp(bad);
      ADD_FAILURE() << "parsed " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "invalidDate") << bad;
    }
  }
}

// Outer blanks are cut first, then the text is limited to 222 code points, not bytes: 222 beh take
// 444 bytes. The cut can leave a blank at the end, as after 221 a's, and it is not trimmed again.
// An invalid byte becomes U+FFFD only when the text is shortened.
TEST(Trim222, CutsByCodePoints) {
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string beh = "\xD8\xA8";  // Arabic letter beh, 2 bytes
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {rep("a", 300), rep("a", 222)},
      {" \t" + rep("a", 222) + " \n", rep("a", 222)},
      {rep("a", 221) + " " + rep("b", 10), rep("a", 221) + " "},
      {rep(beh, 300), rep(beh, 222)},
      {"\u3000" + rep(beh, 5) + "\u00A0", rep(beh, 5)},
      // Invalid bytes count one each and are kept while nothing is cut.
      {"\xFF" + rep("a", 221), "\xFF" + rep("a", 221)},
      {"\xFF" + rep("a", 222), fffd + rep("a", 221)},
      {rep("\xC3", 300), rep(fffd, 222)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::text::trimToVarchar222(c.in), c.want) << c.in.size() << " bytes in";
}

namespace {

TEST(AccountDates, ParseAndFormat) {
  struct Case {
    std::string in;
    std::optional<Time> want;  // nothing: NULL
    std::string shown;
  } cases[] = {
      {"2024-03-05", utc(2024, 3, 5), "2024-03-05"},
      {" 2024-03-05T10:30:00+02:00 ", utc(2024, 3, 5, 8, 30), "2024-03-05T08:30:00Z"},
      {"2024-03-05T00:00:00Z", utc(2024, 3, 5), "2024-03-05"},
      {"2024-03-05T10:30:00.25Z", utc(2024, 3, 5, 10, 30, 0, 250'000'000), "2024-03-05T10:30:00Z"},
      {"   ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = core::parseAccountDate(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
    if (got) {
      EXPECT_TRUE(got->same_instant(*c.want)) << c.in;
    }
    // Midnight in UTC shows as the date alone. Another time shows as full UTC text without the
    // fraction, so 10:30 at +02:00 becomes 08:30Z.
    EXPECT_EQ(core::formatAccountDate(got), c.shown) << c.in;
  }
  // Only those two forms, and days that exist.
  for (const char* bad : {"05/03/2024", "2024-3-5", "2024-02-30", "2024-03-05 10:30:00", "2024-03-05T10:30:00"}) {
    // Stricter than parseOptionalTimestamp, which reads 2024-03-05T10:30:00 as UTC; here a time
    // needs its offset or Z.
    try {
      core::parseAccountDate(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), "invalidDate") << bad;
    }
  }
  // A stored local midnight that is not midnight in UTC shows its time.
  EXPECT_EQ(core::formatAccountDate(Time::from_civil(CivilTime{2024, 3, 5, 0, 0, 0, 0}, kPlus3)),
            "2024-03-04T21:00:00Z");
}

}  // namespace

/*
 * Holds the rules a reception booking must pass before it is stored or changed: status words,
 * appointment and audit stamp texts, stay checkout, doctor slots and queue numbers. The text rules
 * need no database; a text becomes a core::Time through readForm, and receptionDBText turns a time
 * into the text the queries cast back to a timestamp. The slot and queue rules run on the caller's
 * querier and keep no state between calls. A broken rule throws a coded core::Error. Line numbers
 * build on nextReceptionQueueNo, so the booking and its lines must be stored before
 * assignReceptionLineQueueNos runs.
 */
#include "reception/server/booking_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "reception/server/hooks.hpp"
#include "sales/till/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {
namespace {

// Pairs an accepted word with the status it stands for; several words may share one status.
struct Synonym {
  std::string_view word;
  std::string_view status;
};

// The words must be in lower case, because the lookup lowers its input and then compares byte for
// byte. The empty word makes a blank status Booked. The array size has to follow the list: a
// smaller one does not compile, a larger one adds entries with an empty status.
constexpr std::array<Synonym, 26> kSynonyms = {{
    {"", "Booked"},
    {"booked", "Booked"},
    {"outside", "Booked"},
    {"محجوز", "Booked"},
    {"بالخارج", "Booked"},
    {"waiting", "Waiting"},
    {"انتظار", "Waiting"},
    {"exam", "InExam"},
    {"inexam", "InExam"},
    {"in_exam", "InExam"},
    {"فحص", "InExam"},
    {"paused", "ExamPaused"},
    {"exampaused", "ExamPaused"},
    {"exam_paused", "ExamPaused"},
    {"معلق", "ExamPaused"},
    {"معلّق", "ExamPaused"},
    {"done", "Done"},
    {"finished", "Done"},
    {"منتهي", "Done"},
    {"noshow", "NoShow"},
    {"no-show", "NoShow"},
    {"no_show", "NoShow"},
    {"canceled", "Cancelled"},
    {"cancelled", "Cancelled"},
    {"ملغى", "Cancelled"},
    {"ملغي", "Cancelled"},
}};

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects a text that digits() has accepted and that is short enough for an int; it checks
// neither.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The month is checked before it indexes kDays. February gains a day in leap years: 2024 and 2000
// give 29, 1900 gives 28, being divisible by 100 but not by 400.
bool validDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// YYYY-MM-DD{T| }HH:MM[:SS[.fraction]][zone]; withZone asks for the RFC 3339
// form (seconds and an offset).
std::optional<core::Time> readForm(std::string_view s, char sep, bool withSeconds, bool withZone) {
  // Sixteen characters is the length up to the minutes, so the size test must come first for the
  // fixed positions that follow to exist.
  if (s.size() < 16 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':') return std::nullopt;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2)) || !digits(s.substr(11, 2)) ||
      !digits(s.substr(14, 2)))
    return std::nullopt;
  core::CivilTime c{
      num(s.substr(0, 4)), num(s.substr(5, 2)), num(s.substr(8, 2)), num(s.substr(11, 2)), num(s.substr(14, 2)), 0, 0};
  std::string_view rest = s.substr(16);
  if (withSeconds) {
    if (rest.size() < 3 || rest[0] != ':' || !digits(rest.substr(1, 2))) return std::nullopt;
    c.second = num(rest.substr(1, 2));
    rest = rest.substr(3);
    if (!rest.empty() && rest[0] == '.') {
      // The fraction is checked but dropped, as nanos stays 0; a dot with no digit after it is
      // refused.
      size_t n = 1;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
      if (n == 1) return std::nullopt;
      rest = rest.substr(n);
    }
  }
  // Second 60 is refused, so a leap second does not parse.
  if (!validDate(c.year, c.month, c.day) || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  // Without a zone the text must end here and is read as local time; a trailing offset fails this
  // form instead of being ignored.
  if (!withZone) {
    if (!rest.empty()) return std::nullopt;
    return core::TimeFromLocal(c);
  }
  int offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
             digits(rest.substr(4, 2))) {
    // The sign covers hours and minutes together: "-02:30" gives -(7200 + 1800) = -9000 seconds.
    offset = (num(rest.substr(1, 2)) * 3600 + num(rest.substr(4, 2)) * 60) * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return core::Time::from_civil(c, offset);
}

}  // namespace

// Midnight of the day as the time's own offset shows it; the offset is kept, not changed to the
// local one.
core::Time receptionStartOfDay(const core::Time& t) {
  core::CivilTime c = t.civil();
  c.hour = c.minute = c.second = 0;
  c.nanos = 0;
  return core::Time::from_civil(c, t.offset_seconds());
}

// Goes from the clock's UTC instant through the local civil time, so that civil() on the result
// shows the local day, which receptionAppointmentIsPast relies on.
core::Time receptionNow() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
  const core::Time utc = core::Time::from_unix_nano(ns);
  return core::TimeFromLocal(core::LocalCivil(utc));
}

// Trims and lowers the input, then takes the first matching word: " In_Exam " gives "InExam". An
// unknown word throws instead of falling back to a default.
std::string normalizeReceptionStatus(std::string_view status) {
  const std::string key = core::text::to_lower(core::text::trim_space(status));
  for (const auto& s : kSynonyms)
    if (s.word == key) return std::string(s.status);
  throw core::Error::coded(codes::kInvalidStatus);
}

// Blank counts as booked, in line with the empty word of kSynonyms.
bool receptionStatusIsBookedLike(std::string_view status) {
  const std::string_view s = core::text::trim_space(status);
  return s.empty() || core::text::equal_fold(s, "Outside") || core::text::equal_fold(s, "Booked");
}

// A paused exam still counts as in exam. The comparison is exact in case, so it expects the
// normalized spelling.
bool receptionStatusIsInExam(std::string_view status) {
  const std::string_view s = core::text::trim_space(status);
  return s == states::booking::kInExam || s == states::booking::kExamPaused;
}

bool receptionStatusIsTerminal(std::string_view status) {
  const std::string_view s = core::text::trim_space(status);
  return core::text::equal_fold(s, "Done") || core::text::equal_fold(s, "Cancelled") ||
         core::text::equal_fold(s, "NoShow");
}

// Brings stamps of different spelling to one "YYYY-MM-DD HH:MM:SS" text so they compare as
// strings. "2024-03-05T10:20:30.5+02:00" becomes "2024-03-05 10:20:30": fraction and offset go,
// the wall clock stays.
std::string normalizeBookingAuditStamp(std::string_view stamp) {
  const std::string_view s = core::text::trim_space(stamp);
  if (s.empty()) return {};
  struct Form {
    char sep;
    bool zone;
  };
  static constexpr Form kForms[] = {{'T', true}, {'T', false}, {' ', false}};
  for (const Form& f : kForms) {
    if (auto t = readForm(s, f.sep, true, f.zone)) {
      const core::CivilTime c = t->civil();
      return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                         c.second);
    }
  }
  // A text that fits no form is cut to 19 bytes, the length of a stamp to the second, and still
  // takes part in the comparison.
  return std::string(s.substr(0, std::min<size_t>(s.size(), 19)));
}

// The caller must send the stamp it read: a blank expected one is a conflict, even for a booking
// without a stamp. A blank stored one accepts whatever was expected.
void assertReceptionBookingConcurrency(std::string_view stored, std::string_view expected) {
  const std::string want = normalizeBookingAuditStamp(expected);
  if (want.empty()) throw core::Error::coded(codes::kBookingConcurrencyConflict);
  const std::string have = normalizeBookingAuditStamp(stored);
  if (!have.empty() && have != want) throw core::Error::coded(codes::kBookingConcurrencyConflict);
}

// Cuts the result to the whole minute and keeps the offset given in the text. Blank and unreadable
// texts throw different codes.
core::Time parseReceptionAppointment(std::string_view text) {
  const std::string_view s = core::text::trim_space(text);
  if (s.empty()) throw core::Error::coded(codes::kAppointmentRequired);
  struct Form {
    char sep;
    bool seconds;
    bool zone;
  };
  // A text fits at most one of these forms, since each must use it up to the end. An offset is
  // accepted only with 'T' and seconds.
  static constexpr Form kForms[] = {
      {'T', true, true}, {'T', true, false}, {' ', true, false}, {'T', false, false}, {' ', false, false}};
  for (const Form& f : kForms) {
    if (auto t = readForm(s, f.sep, f.seconds, f.zone)) {
      core::CivilTime c = t->civil();
      c.second = 0;
      c.nanos = 0;
      return core::Time::from_civil(c, t->offset_seconds());
    }
  }
  throw core::Error::coded(codes::kInvalidAppointment);
}

// Compares days, not hours, so an appointment earlier today is not past.
bool receptionAppointmentIsPast(const core::Time& t) {
  return receptionStartOfDay(t).compare(receptionStartOfDay(receptionNow())) < 0;
}

// Only an enabled stay in "Open" mode needs a checkout; a checkout of blanks counts as missing.
void assertReceptionDoneStayCheckout(bool stayEnabled, std::string_view occupancyMode, std::string_view checkOut) {
  if (stayEnabled && core::text::equal_fold(core::text::trim_space(occupancyMode), "Open") &&
      core::text::trim_space(checkOut).empty())
    throw core::Error::coded(codes::kStayCheckoutRequired);
}

// Converts to local time first, so a time with another offset is written as the local clock shows
// it. The 19 characters fill the VARCHAR(19) of the casts exactly.
std::string receptionDBText(const core::Time& t) {
  const core::CivilTime c = core::LocalCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Counts the doctor's other bookings around the appointment and throws once they reach the
// capacity. skipID leaves out the booking being saved, which would otherwise block itself.
void assertDoctorSlotFree(const core::Context& ctx, const db::Querier& q, int64_t doctorID,
                          const core::Time& appointment, int64_t skipID) {
  const core::CivilTime c = appointment.civil();
  // An appointment at 00:00 takes no slot and passes unchecked.
  if (c.hour == 0 && c.minute == 0) return;
  SlotCapacity cap;
  try {
    cap = receptionHooksOf(ctx).slotCapacity(ctx, q, doctorID);
  } catch (const std::exception& e) {
    core::log_warn("doctor {}: slot capacity unreadable, the default holds: {}", doctorID, e.what());
    cap = SlotCapacity{};
  }
  // Applies to the hook's values and the defaults alike: a capacity of 0 becomes 1, a slot of 4
  // minutes becomes 15, one of 5 stays.
  if (cap.maxPerSlot < 1) cap.maxPerSlot = 1;
  if (cap.slotMinutes < 5) cap.slotMinutes = 15;
  const int64_t span = int64_t{cap.slotMinutes} * 60 * 1'000'000'000;
  // Both bounds are exclusive, so neighbouring slots do not collide: with 15 minutes, 10:00 counts
  // bookings after 09:45 and before 10:15, not those at either time. Cancelled and no-show
  // bookings free their place.
  auto row = q.query_row(ctx,
                         "SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingDoctorAccountId\" = ? "
                         "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
                         "AND \"receptionBookingAppointmentAt\" > CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                         "AND \"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                         "AND \"receptionBookingId\" <> ? "
                         "AND COALESCE(\"receptionBookingStatus\", '') NOT IN ('Cancelled', 'NoShow')",
                         {doctorID, receptionDBText(appointment.add_nanos(-span)),
                          receptionDBText(appointment.add_nanos(span)), skipID});
  if (row && row->get_int64(0) >= cap.maxPerSlot) throw core::Error::coded(codes::kDoctorSlotTaken);
}

int64_t nextReceptionQueueNo(const core::Context& ctx, const db::Querier& q, const core::Time& appointment,
                             int64_t departmentID) {
  if (departmentID <= 0) return 1;
  const core::Time from = receptionStartOfDay(appointment);
  const std::string lo = receptionDBText(from);
  const std::string hi = receptionDBText(from.add_nanos(int64_t{24} * 3600 * 1'000'000'000));
  auto head = q.query_row(ctx,
                          "SELECT MAX(\"receptionBookingQueueNo\") FROM \"receptionBooking\" "
                          "WHERE \"receptionBookingDepartmentId\" = ? AND \"receptionBookingQueueNo\" > 0 "
                          "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"receptionBookingAppointmentAt\" >= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                          "AND \"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP)",
                          {departmentID, lo, hi});
  // MAX over no rows is NULL, which counts as 0.
  int64_t top = head ? head->opt_int64(0).value_or(0) : 0;
  try {
    auto line =
        q.query_row(ctx,
                    "SELECT MAX(l.\"receptionBookingLineQueueNo\") FROM \"receptionBookingLine\" l "
                    "JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = l.\"receptionBookingLineBookingId\" "
                    "AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND b.\"receptionBookingAppointmentAt\" >= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                    "AND b.\"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                    "WHERE l.\"receptionBookingLineDepartmentId\" = ? AND l.\"receptionBookingLineQueueNo\" > 0 "
                    "AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
                    {lo, hi, departmentID});
    if (line) top = std::max(top, line->opt_int64(0).value_or(0));
  } catch (const core::Error& e) {
    // An error of the context itself is passed on; only a failure of this query alone falls back
    // to the header numbers.
    if (!ctx.err().empty()) throw;
    core::log_warn("department {}: line queue numbers unreadable, the header numbers decide: {}", departmentID,
                   e.what());
  }
  return top > 0 ? top + 1 : 1;
}

// Numbers only the lines that have none and writes each number at once. For a header with number 7
// in department 3 and two unnumbered lines there, the first takes 7 and the second at least 8.
void assignReceptionLineQueueNos(const core::Context& ctx, const db::Querier& q, int64_t bookingID,
                                 const core::Time& appointment) {
  struct Line {
    int64_t id, department, number;
  };
  std::vector<Line> lines;
  // The order decides which line comes first and may take the header's number.
  for (auto r = q.query(ctx,
                        "SELECT \"receptionBookingLineId\", \"receptionBookingLineDepartmentId\", "
                        "COALESCE(\"receptionBookingLineQueueNo\", 0) FROM \"receptionBookingLine\" "
                        "WHERE \"receptionBookingLineBookingId\" = ? "
                        "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
                        "ORDER BY COALESCE(\"receptionBookingLineSortOrder\", 0), \"receptionBookingLineId\"",
                        {bookingID});
       r.next();)
    lines.push_back({r.get_int64(0), r.opt_int64(1).value_or(0), r.get_int64(2)});
  if (lines.empty()) return;
  int64_t headNo = 0, headDept = 0;
  try {
    if (auto h = q.query_row(ctx,
                             "SELECT COALESCE(\"receptionBookingQueueNo\", 0), "
                             "COALESCE(\"receptionBookingDepartmentId\", 0) FROM \"receptionBooking\" "
                             "WHERE \"receptionBookingId\" = ?",
                             {bookingID})) {
      headNo = h->get_int64(0);
      headDept = h->get_int64(1);
    }
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: header number unreadable, its lines take their own: {}", bookingID, e.what());
  }
  // Highest number seen per department within this booking, starting from the header's own.
  std::map<int64_t, int64_t> highest;
  if (headDept > 0 && headNo > 0) highest[headDept] = headNo;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.number > 0) {
      highest[l.department] = std::max(highest[l.department], l.number);
      continue;
    }
    int64_t n;
    if (i == 0 && headNo > 0 && l.department == headDept) {
      n = headNo;
    } else if (auto it = highest.find(l.department); it != highest.end()) {
      // The day's next number may be lower than one this booking already holds, so the larger of
      // the two wins. Lines without a department get 1, 2 and so on this way, as
      // nextReceptionQueueNo answers 1 for them each time.
      n = std::max(it->second + 1, nextReceptionQueueNo(ctx, q, appointment, l.department));
    } else {
      n = nextReceptionQueueNo(ctx, q, appointment, l.department);
    }
    q.exec(ctx,
           "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineQueueNo\" = ?, "
           "\"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingLineId\" = ?",
           {n, l.id});
    highest[l.department] = std::max(highest[l.department], n);
  }
}

}  // namespace qorvan::reception

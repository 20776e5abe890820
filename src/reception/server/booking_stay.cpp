// Room stays: the fields' rules, the counting of nights and hours, the
// room's price, and the room's status word following its active stays.
#include "reception/server/booking_stay.hpp"

#include <algorithm>
#include <set>

#include "core/civil_time.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_row.hpp"
#include "reception/server/booking_rules.hpp"

namespace qorvan::reception {
namespace {

// Nanoseconds in a second: spans and add_nanos are both counted in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;
// The room table holds its status as Arabic words: this one means occupied, the next one empty.
constexpr const char* kOccupied = "مشغولة";
constexpr const char* kEmpty = "فارغة";

[[noreturn]] void fail(const char* code) { throw core::Error::coded(code); }

bool isHourly(std::string_view mode) { return core::text::equal_fold(core::text::trim_space(mode), "Hourly"); }
bool isOpen(std::string_view mode) { return core::text::equal_fold(core::text::trim_space(mode), "Open"); }

// Turns the parser's refusal into an empty result, so that callers can try another form or throw a
// code of their own. A bare date is not read here; that is left to bareDateAt.
std::optional<core::Time> appointmentForm(std::string_view text) {
  try {
    return parseReceptionAppointment(text);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}
// A bare date's day as a local clock reading at the given hour.
std::optional<core::Time> bareDateAt(std::string_view text, int hour) {
  try {
    const auto d = core::parseAccountDate(text);
    if (!d) return std::nullopt;
    // The day is read in UTC and its fields are then taken as local clock fields without
    // conversion, so the server's offset cannot move it to a neighbouring day. With hour 12,
    // "2024-05-10" becomes local noon of 10 May. A text that carries a time of day is rejected on
    // the next line.
    core::CivilTime c = d->utc().civil();
    if (c.hour != 0 || c.minute != 0 || c.second != 0) return std::nullopt;
    c.hour = hour;
    return core::TimeFromLocal(c);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}
// The full stamp is tried first because it keeps the time of day; only a text it cannot read is
// taken as a bare date, at local midnight.
std::optional<core::Time> stayTime(std::string_view text) {
  if (auto t = appointmentForm(text)) return t;
  return bareDateAt(text, 0);
}
std::string nowText() { return receptionDBText(receptionNow()); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. An era is 400 years or 146097 days, and 719468 moves the origin to 1970. For
  // 1970-01-01 the year is 1969, era 4, year of era 369 and day of year 306, giving 584388 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
// The inverse of daysFromCivil: 0 gives era 4, day of era 135080, year of era 369 and day of year
// 306, which is 1970-01-01. Only the year, month and day are set, so a caller that needs a clock
// time must keep its own.
core::CivilTime civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  core::CivilTime c;
  c.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  return c;
}

bool later(const core::Time& a, const core::Time& b) { return a.compare(b) > 0; }
// The nanosecond difference may be negative and then corrects the whole seconds: from 10.9 s to
// 12.1 s is 2 s less 0.8 s, or 1.2 s.
int64_t spanNanos(const core::Time& from, const core::Time& to) {
  return (to.unix_seconds() - from.unix_seconds()) * kSecond + (to.nanosecond() - from.nanosecond());
}

void clearStay(BookingWriteRequest& r) {
  r.stayRoomID = r.stayTaxID = r.stayNights = r.stayHours = 0;
  r.stayCheckIn.clear();
  r.stayBillingMode.clear();
  r.stayOccupancyMode.clear();
  r.stayCheckOut.clear();
  r.stayCheckoutDueAt.clear();
  r.stayUnitPrice = r.stayDiscountAmount = r.stayAmount = core::Decimal();
}

// Gives the canonical spelling, with blank meaning "Prepaid"; any other word is refused. Callers
// can therefore compare the result with == and need no case folding.
std::string checkedOccupancy(std::string_view mode) {
  const std::string_view m = core::text::trim_space(mode);
  if (m.empty() || core::text::equal_fold(m, "Prepaid")) return "Prepaid";
  if (core::text::equal_fold(m, "Open")) return "Open";
  fail("invalidStayOccupancyMode");
}

// Callers take this lock before counting the room's stays, so that two transactions booking the
// same room do not both find it free. The row read is ignored; a room that does not exist is
// refused later, when its price is read.
void lockRoom(const core::Context& ctx, db::Tx& tx, int64_t roomID) {
  tx.query_row(ctx, "SELECT \"roomId\" FROM \"room\" WHERE \"roomId\" = ? WITH LOCK", {roomID});
}

// A stay holds its room while the booking is not deleted, has its stay enabled, has no check-out
// and has not ended by status. A NULL deleted flag counts as not deleted, and a NULL status as
// still active. The skipped ID keeps a booking from being counted against itself.
int64_t activeStays(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t skipBookingID) {
  auto r =
      q.query_row(ctx,
                  "SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingStayRoomId\" = ? "
                  "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND \"receptionBookingStayEnabled\" IS TRUE "
                  "AND \"receptionBookingStayCheckOut\" IS NULL "
                  "AND COALESCE(\"receptionBookingStatus\", '') NOT IN ('Cancelled', 'NoShow', 'Done') "
                  "AND \"receptionBookingId\" <> ?",
                  {roomID, skipBookingID});
  return r ? r->get_int64(0) : 0;
}

void setRoomStatus(const core::Context& ctx, const db::Querier& q, int64_t roomID, const char* status) {
  q.exec(ctx,
         "UPDATE \"room\" SET \"roomStatus\" = ?, \"roomDateTime\" = CURRENT_TIMESTAMP WHERE \"roomId\" = ? "
         "AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
         {std::string(status), roomID});
}

core::Decimal atLeastZero(core::Decimal v) { return v < core::Decimal() ? core::Decimal() : v; }

}  // namespace

// The gross is rounded before the discount comes off. Three nights at 100.00 less 20.00 make
// 280.00; a discount of 350.00 gives 0 rather than a negative amount, and a negative discount
// counts as 0.
core::Decimal computeStayNetAmount(core::Decimal unitPrice, int64_t quantity, core::Decimal discount) {
  const core::Decimal gross = roundCents(unitPrice * core::Decimal::from_int(quantity));
  return atLeastZero(roundCents(gross - atLeastZero(discount)));
}

core::Time computeStayCheckoutDueAt(const core::Time& checkIn, std::string_view billingMode, int64_t nights,
                                    int64_t hours) {
  // Hours are added as elapsed time, so a clock change in between shifts the reading, whereas
  // nights below keep the reading: 30 January 14:00 plus 3 nights is 2 February 14:00. Either
  // quantity counts as at least 1.
  if (isHourly(billingMode)) return checkIn.add_nanos(std::max<int64_t>(hours, 1) * 3600 * kSecond);
  // Calendar days at the same clock reading.
  core::CivilTime c = core::LocalCivil(checkIn);
  const core::CivilTime day =
      civilFromDays(daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) +
                    std::max<int64_t>(nights, 1));
  c.year = day.year;
  c.month = day.month;
  c.day = day.day;
  return core::TimeFromLocal(c);
}

StayQuantity computeOpenStayQtyAndAmount(const core::Time& checkIn, const core::Time& checkOut,
                                         std::string_view billingMode, core::Decimal unitPrice) {
  // A check-out that is not after the check-in is billed as a stay of one hour, which keeps the
  // span positive.
  const core::Time end = later(checkOut, checkIn) ? checkOut : checkIn.add_nanos(3600 * kSecond);
  const int64_t span = spanNanos(checkIn, end);
  constexpr int64_t hour = 3600 * kSecond, day = 24 * hour;
  StayQuantity q;
  if (isHourly(billingMode)) {
    // A unit that has begun is charged whole: 90 minutes are 2 hours here, and 25 hours are 2
    // nights in the daily branch. Only one of the two counts is set, so their sum below is the
    // billed quantity.
    q.hours = std::max<int64_t>(span / hour + (span % hour > 0 ? 1 : 0), 1);
  } else {
    q.nights = std::max<int64_t>(span / day + (span % day > 0 ? 1 : 0), 1);
  }
  q.gross = roundCents(unitPrice * core::Decimal::from_int(q.hours + q.nights));
  return q;
}

// Cleans the stay fields without touching the database, along one of four paths: no stay, a stay
// without a room, an open stay, or a prepaid one. The billing mode keeps the client's letter case,
// so later tests of it must fold case.
void normalizeReceptionStay(BookingWriteRequest& r) {
  if (!r.stayEnabled) {
    clearStay(r);
    return;
  }
  std::string mode(core::text::trim_space(r.stayBillingMode));
  if (mode.empty()) mode = "Daily";
  if (!core::text::equal_fold(mode, "Daily") && !core::text::equal_fold(mode, "Hourly")) fail("invalidStayBillingMode");
  r.stayBillingMode = mode;
  r.stayOccupancyMode = std::string(core::text::trim_space(r.stayOccupancyMode));
  // The call refuses unknown words, but the field itself keeps the client's spelling;
  // applyStayExtOnNormalize writes the canonical one.
  const bool open = checkedOccupancy(r.stayOccupancyMode) == "Open";
  if (r.stayOccupancyMode.empty()) r.stayOccupancyMode = "Prepaid";
  const bool hourly = isHourly(mode);
  r.stayCheckIn = std::string(core::text::trim_space(r.stayCheckIn));
  // Without a room there is nothing to price, so price, discount, tax and amount are zeroed, while
  // a prepaid stay still keeps a length of at least 1. A given check-in is not read on this path;
  // for a prepaid stay applyStayExtOnNormalize does that.
  if (r.stayRoomID <= 0) {
    r.stayRoomID = r.stayTaxID = 0;
    r.stayUnitPrice = r.stayDiscountAmount = r.stayAmount = core::Decimal();
    r.stayCheckOut.clear();
    if (open) {
      r.stayNights = r.stayHours = 0;
      r.stayCheckoutDueAt.clear();
    } else if (hourly) {
      r.stayHours = std::max<int64_t>(r.stayHours, 1);
      r.stayNights = 0;
    } else {
      r.stayNights = std::max<int64_t>(r.stayNights, 1);
      r.stayHours = 0;
    }
    if (r.stayCheckIn.empty()) r.stayCheckIn = nowText();
    return;
  }
  if (open) {
    if (r.stayCheckIn.empty()) {
      r.stayCheckIn = nowText();
    } else if (auto t = appointmentForm(r.stayCheckIn)) {
      r.stayCheckIn = receptionDBText(*t);
    } else if (auto d = bareDateAt(r.stayCheckIn, 12)) {
      // Today's date is the arrival now; another day's is its noon.
      r.stayCheckIn =
          receptionStartOfDay(*d).same_instant(receptionStartOfDay(receptionNow())) ? nowText() : receptionDBText(*d);
    } else {
      fail("invalidStayCheckIn");
    }
    // An open stay has no agreed length, so its quantities, amount and due time are emptied. The
    // client's unit price is kept and only refused when negative.
    r.stayNights = r.stayHours = 0;
    r.stayAmount = core::Decimal();
    r.stayCheckoutDueAt.clear();
    if (r.stayUnitPrice < core::Decimal()) fail("invalidStayUnitPrice");
    return;
  }
  if (hourly) {
    r.stayHours = std::max<int64_t>(r.stayHours, 1);
    // The limit is tested after the floor of 1: 0 becomes 1, 8760 passes and 8761 is refused.
    if (r.stayHours > 8760) fail("invalidStayHours");
    r.stayNights = 0;
  } else {
    r.stayNights = std::max<int64_t>(r.stayNights, 1);
    if (r.stayNights > 3650) fail("invalidStayNights");
    r.stayHours = 0;
  }
  core::Time checkIn = receptionNow();
  if (!r.stayCheckIn.empty()) {
    auto t = stayTime(r.stayCheckIn);
    if (!t) fail("invalidStayCheckIn");
    checkIn = *t;
  }
  r.stayCheckIn = receptionDBText(checkIn);
  // For hourly billing a readable due time overrides the hours sent: 10:00 to 12:30 makes 3. The
  // unit price of 1 is only a filler, as just the hours are used. An unreadable due time changes
  // nothing here and is replaced in applyStayExtOnNormalize.
  if (hourly && !core::text::trim_space(r.stayCheckoutDueAt).empty()) {
    if (auto due = stayTime(core::text::trim_space(r.stayCheckoutDueAt))) {
      r.stayHours = computeOpenStayQtyAndAmount(checkIn, *due, "Hourly", core::Decimal::from_int(1)).hours;
      r.stayCheckoutDueAt = receptionDBText(*due);
    }
  }
  if (r.stayUnitPrice < core::Decimal()) fail("invalidStayUnitPrice");
  if (r.stayDiscountAmount < core::Decimal()) fail("invalidStayDiscount");
  // This amount rests on the client's price. The enrich functions compute it again once the room's
  // price may have filled in a missing one.
  r.stayAmount = computeStayNetAmount(r.stayUnitPrice, hourly ? r.stayHours : r.stayNights, r.stayDiscountAmount);
}

// Runs after normalizeReceptionStay, because the due time is worked out from the billing mode and
// quantity settled there. It leaves a prepaid stay with a readable check-in and a due time that
// lies after it.
void applyStayExtOnNormalize(BookingWriteRequest& r) {
  if (!r.stayEnabled) {
    r.stayOccupancyMode.clear();
    r.stayCheckOut.clear();
    r.stayCheckoutDueAt.clear();
    return;
  }
  r.stayOccupancyMode = checkedOccupancy(r.stayOccupancyMode);
  if (r.stayOccupancyMode == "Open") {
    if (core::text::trim_space(r.stayCheckIn).empty()) r.stayCheckIn = nowText();
    r.stayCheckoutDueAt.clear();
    r.stayNights = r.stayHours = 0;
    r.stayAmount = core::Decimal();
    return;
  }
  const auto checkIn = stayTime(core::text::trim_space(r.stayCheckIn));
  if (!checkIn) fail("invalidStayCheckIn");
  r.stayCheckIn = receptionDBText(*checkIn);
  const std::string_view dueText = core::text::trim_space(r.stayCheckoutDueAt);
  const auto due = dueText.empty() ? std::nullopt : stayTime(dueText);
  // A due time is kept only when it is later than the check-in. An hourly stay from 10:00 with a
  // due time of 09:00 was counted as 1 hour by normalizeReceptionStay, so its due time is
  // recomputed below as 11:00.
  if (due && later(*due, *checkIn)) {
    r.stayCheckoutDueAt = receptionDBText(*due);
    if (isHourly(r.stayBillingMode))
      r.stayHours = computeOpenStayQtyAndAmount(*checkIn, *due, "Hourly", core::Decimal::from_int(1)).hours;
    return;
  }
  r.stayCheckoutDueAt =
      receptionDBText(computeStayCheckoutDueAt(*checkIn, r.stayBillingMode, r.stayNights, r.stayHours));
}

RoomStayPrice resolveRoomStayPricingMode(const core::Context& ctx, const db::Querier& q, int64_t roomID,
                                         std::string_view billingMode) {
  // The left join keeps a room that has no type or a deleted one; the type's price and tax then
  // read as 0 and are passed over.
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(r.\"roomNumber\", ''), COALESCE(r.\"roomDailyPrice\", 0), "
                       "COALESCE(r.\"roomHourlyPrice\", 0), COALESCE(r.\"roomTaxId\", 0), "
                       "COALESCE(t.\"roomTypeDailyCost\", 0), COALESCE(t.\"roomTypeTaxId\", 0) FROM \"room\" r "
                       "LEFT JOIN \"roomType\" t ON t.\"roomTypeId\" = r.\"roomTypeId\" "
                       "AND t.\"roomTypeIsDeleted\" IS DISTINCT FROM TRUE "
                       "WHERE r.\"roomId\" = ? AND r.\"roomIsDeleted\" IS DISTINCT FROM TRUE",
                       {roomID});
  if (!r) fail("invalidRoom");
  const core::Decimal zero, daily = r->get_decimal(1), hourly = r->get_decimal(2), typeDaily = r->get_decimal(4);
  const core::Decimal day = core::Decimal::from_int(24);
  RoomStayPrice p;
  p.roomNumber = r->get_string(0);
  if (isHourly(billingMode)) {
    // The room's own hourly price wins, then its daily price divided by 24, then the type's daily
    // cost divided by 24, the last two rounded to cents. A room with only a daily price of 240.00
    // costs 10.00 an hour. A result of 0 means that no price is set.
    p.unitPrice = hourly > zero      ? hourly
                  : daily > zero     ? roundCents(daily / day)
                  : typeDaily > zero ? roundCents(typeDaily / day)
                                     : zero;
  } else {
    p.unitPrice = daily > zero ? daily : typeDaily > zero ? typeDaily : zero;
  }
  // The room's own tax goes before its type's, and 0 stands for none.
  p.taxID = r->get_int64(3) > 0 ? r->get_int64(3) : std::max<int64_t>(r->get_int64(5), 0);
  return p;
}

void assertReceptionStayRoomFree(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t skipBookingID) {
  if (roomID <= 0) return;
  // Occupancy is decided by counting bookings and not by the room's status word, which is written
  // separately. The word is read only for maintenance, which is what the Arabic text below means.
  if (activeStays(ctx, q, roomID, skipBookingID) > 0) fail("roomOccupied");
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"roomStatus\", '') FROM \"room\" WHERE \"roomId\" = ? "
                       "AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
                       {roomID});
  if (!r) fail("invalidRoom");
  if (core::text::trim_space(r->get_string(0)) == "صيانة") fail("roomUnderMaintenance");
}

// The order matters: the fields are normalized first, then the room is locked, priced and checked,
// all in the caller's transaction. Checking before the lock would let another booking take the
// room in between.
void enrichReceptionStayRequest(const core::Context& ctx, db::Tx& tx, BookingWriteRequest& req) {
  normalizeReceptionStay(req);
  applyStayExtOnNormalize(req);
  if (!req.stayEnabled) return;
  if (req.stayRoomID <= 0) fail("stayRoomRequired");
  lockRoom(ctx, tx, req.stayRoomID);
  const RoomStayPrice p = resolveRoomStayPricingMode(ctx, tx, req.stayRoomID, req.stayBillingMode);
  // What the client gave is kept.
  if (req.stayUnitPrice <= core::Decimal() && p.unitPrice > core::Decimal()) req.stayUnitPrice = p.unitPrice;
  if (req.stayTaxID <= 0) req.stayTaxID = p.taxID;
  req.stayAmount =
      isOpen(req.stayOccupancyMode)
          ? core::Decimal()
          : computeStayNetAmount(req.stayUnitPrice, isHourly(req.stayBillingMode) ? req.stayHours : req.stayNights,
                                 req.stayDiscountAmount);
  // The 0 leaves no booking out, so any active stay in the room refuses the request.
  assertReceptionStayRoomFree(ctx, tx, req.stayRoomID, 0);
}

// Overwrites the request's stay fields, including the check-out, so that nothing the client sent
// about the stay survives. An absent room or tax becomes 0, the request's own mark for none.
void takeStoredStay(BookingWriteRequest& req, const ReceptionBookingRow& stored) {
  req.stayEnabled = stored.stayEnabled;
  req.stayRoomID = stored.stayRoomID.value_or(0);
  req.stayCheckIn = stored.stayCheckIn;
  req.stayNights = stored.stayNights;
  req.stayHours = stored.stayHours;
  req.stayBillingMode = stored.stayBillingMode;
  req.stayUnitPrice = stored.stayUnitPrice;
  req.stayDiscountAmount = stored.stayDiscountAmount;
  req.stayAmount = stored.stayAmount;
  req.stayTaxID = stored.stayTaxID.value_or(0);
  req.stayOccupancyMode = stored.stayOccupancyMode;
  req.stayCheckOut = stored.stayCheckOut;
  req.stayCheckoutDueAt = stored.stayCheckoutDueAt;
}

void enrichReceptionStayRequestForUpdateOpt(const core::Context& ctx, db::Tx& tx, BookingWriteRequest& req,
                                            int64_t bookingID, bool roomOptional, const ReceptionBookingRow& stored) {
  // An invoiced booking or a checked-out stay keeps the stay as stored.
  if (stored.salesInvoiceID > 0 || (stored.stayEnabled && !core::text::trim_space(stored.stayCheckOut).empty())) {
    takeStoredStay(req, stored);
    return;
  }
  normalizeReceptionStay(req);
  applyStayExtOnNormalize(req);
  if (!req.stayEnabled) return;
  if (req.stayRoomID <= 0) {
    // Whether a stay may be saved before it has a room is the caller's choice; when it may, price,
    // tax and amount are cleared along with the room.
    if (!roomOptional) fail("stayRoomRequired");
    req.stayRoomID = req.stayTaxID = 0;
    req.stayUnitPrice = req.stayDiscountAmount = req.stayAmount = core::Decimal();
    return;
  }
  lockRoom(ctx, tx, req.stayRoomID);
  const RoomStayPrice p = resolveRoomStayPricingMode(ctx, tx, req.stayRoomID, req.stayBillingMode);
  if (stored.stayRoomID.value_or(0) == req.stayRoomID) {
    if (req.stayUnitPrice <= core::Decimal() && p.unitPrice > core::Decimal()) req.stayUnitPrice = p.unitPrice;
    if (req.stayTaxID <= 0) req.stayTaxID = p.taxID;
  } else {
    // A move takes the new room's price and tax.
    if (p.unitPrice > core::Decimal()) req.stayUnitPrice = p.unitPrice;
    req.stayTaxID = p.taxID;
  }
  // For an open stay normalizeReceptionStay returns before it tests the discount, so the test is
  // needed here too.
  if (req.stayDiscountAmount < core::Decimal()) fail("invalidStayDiscount");
  if (isOpen(req.stayOccupancyMode)) {
    // Normalizing has just zeroed the amount and quantities of an open stay. When the stored open
    // stay already has an amount, the three are put back, or the update would wipe them.
    if (stored.stayAmount > core::Decimal() && isOpen(stored.stayOccupancyMode)) {
      req.stayAmount = stored.stayAmount;
      req.stayNights = stored.stayNights;
      req.stayHours = stored.stayHours;
    } else {
      req.stayAmount = core::Decimal();
    }
  } else {
    req.stayAmount =
        computeStayNetAmount(req.stayUnitPrice, isHourly(req.stayBillingMode) ? req.stayHours : req.stayNights,
                             req.stayDiscountAmount);
  }
  // The booking's own ID is skipped, since its stored stay would otherwise make its own room look
  // occupied.
  assertReceptionStayRoomFree(ctx, tx, req.stayRoomID, bookingID);
}

db::Value stayCheckInSQLValue(const BookingWriteRequest& req) {
  const std::string_view t = core::text::trim_space(req.stayCheckIn);
  if (!req.stayEnabled || t.empty()) return db::Value();
  if (auto at = appointmentForm(t)) return db::Value(receptionDBText(*at));
  // A text of more than 10 characters that the parser cannot read goes on unchanged; a shorter one
  // is taken as a date, so "2024-05-10" becomes "2024-05-10 00:00:00".
  if (t.size() > 10) return db::Value(std::string(t));
  return db::Value(std::string(t) + " 00:00:00");
}

db::Value stayCheckoutDueSQLValue(const BookingWriteRequest& req) {
  const std::string_view t = core::text::trim_space(req.stayCheckoutDueAt);
  if (!req.stayEnabled || t.empty()) return db::Value();
  if (auto at = appointmentForm(t)) return db::Value(receptionDBText(*at));
  return db::Value(std::string(t));
}

// Puts twelve stay values between head and tail. Their order must match the placeholders of the
// statement they are bound to, so a value added or moved here needs the same change there. A room
// or tax ID of 0 or less is bound as NULL, and the check-out is not among the values.
std::vector<db::Value> withStayValues(std::vector<db::Value> head, const BookingWriteRequest& req,
                                      std::initializer_list<db::Value> tail) {
  const auto id = [](int64_t v) { return v > 0 ? db::Value(v) : db::Value(); };
  std::string occupancy = core::text::trimToVarchar222(req.stayOccupancyMode);
  if (occupancy.empty() && req.stayEnabled) occupancy = "Prepaid";
  for (db::Value v :
       {db::Value(req.stayEnabled), id(req.stayRoomID), stayCheckInSQLValue(req), db::Value(req.stayNights),
        db::Value(req.stayHours), db::Value(core::text::trimToVarchar222(req.stayBillingMode)),
        db::Value(req.stayUnitPrice), db::Value(req.stayDiscountAmount), db::Value(req.stayAmount), id(req.stayTaxID),
        db::Value(occupancy), stayCheckoutDueSQLValue(req)})
    head.push_back(std::move(v));
  for (const db::Value& v : tail) head.push_back(v);
  return head;
}

// The room is marked empty only when no other active stay holds it; the skipped booking is the one
// whose change is being applied.
void releaseRoomIfNoActiveStay(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t skipBookingID) {
  if (roomID <= 0) return;
  if (activeStays(ctx, q, roomID, skipBookingID) == 0) setRoomStatus(ctx, q, roomID, kEmpty);
}

void syncReceptionStayRoomOccupancy(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t previousRoomID, const ReceptionBookingRow& row) {
  const int64_t current = row.stayEnabled ? std::max<int64_t>(row.stayRoomID.value_or(0), 0) : 0;
  if (previousRoomID <= 0 && current <= 0) return;
  try {
    runLockedRerun(ctx, db, [&](db::Tx& tx) {
      tx.query_row(ctx,
                   "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? WITH LOCK",
                   {row.id});
      // The set drops a repeated room and yields the IDs in ascending order. A move from 9 to 4
      // and one from 4 to 9 both lock 4 first, so they cannot each hold the room the other waits
      // for.
      std::set<int64_t> rooms;
      if (previousRoomID > 0) rooms.insert(previousRoomID);
      if (current > 0) rooms.insert(current);
      for (int64_t r : rooms) lockRoom(ctx, tx, r);
      // After a move the old room is released on its own; when the room is unchanged, the lines
      // below decide its status alone.
      if (previousRoomID > 0 && previousRoomID != current) releaseRoomIfNoActiveStay(ctx, tx, previousRoomID, row.id);
      if (current <= 0) return;
      const std::string_view status = core::text::trim_space(row.status);
      // A checked-out, cancelled, no-show or done booking no longer holds its room, and the room
      // is then released unless another stay is active in it.
      const bool holds = core::text::trim_space(row.stayCheckOut).empty() &&
                         !core::text::equal_fold(status, "Cancelled") && !core::text::equal_fold(status, "NoShow");
      if (holds && !core::text::equal_fold(status, "Done")) {
        setRoomStatus(ctx, tx, current, kOccupied);
      } else {
        releaseRoomIfNoActiveStay(ctx, tx, current, row.id);
      }
    });
  } catch (const std::exception& e) {
    // The failure is passed on only when the context itself carries an error. Otherwise it is
    // logged and the caller goes on with an outdated status word, which does not affect the count
    // of active stays.
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: its room's status was not set: {}", row.id, e.what());
  }
}

}  // namespace qorvan::reception

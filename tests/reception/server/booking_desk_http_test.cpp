// The desk's writes on one booking beside its update: the stay's patch,
// check-in and check-out with the list of stays due out, the move of an
// appointment and the deletion of an unbilled booking.
#include <gtest/gtest.h>

#include "money_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class BookingDesk : public MoneyHttp {
 protected:
  int64_t room(const std::string& number, double daily = 100) {
    return id(
        "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomHourlyPrice\", "
        "\"roomStatus\") VALUES (?, ?, ?, 10, 'فارغة') RETURNING \"roomId\"",
        {number, "Room " + number, daily});
  }
  std::string roomStatus(int64_t r) { return text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {r}); }
  // A booking with a stay in the room, checked in at checkIn.
  int64_t stayed(int64_t roomID, const std::string& mode, const std::string& checkIn, double price = 100,
                 double discount = 0, int dayOffset = 0) {
    const int64_t b = priced(100, dayOffset);
    exec(
        "UPDATE \"receptionBooking\" SET \"receptionBookingStayEnabled\" = TRUE, \"receptionBookingStayRoomId\" = ?, "
        "\"receptionBookingStayOccupancyMode\" = ?, \"receptionBookingStayCheckIn\" = CAST(? AS TIMESTAMP), "
        "\"receptionBookingStayBillingMode\" = 'Daily', \"receptionBookingStayUnitPrice\" = ?, "
        "\"receptionBookingStayDiscountAmount\" = ?, \"receptionBookingStayNights\" = 1, "
        "\"receptionBookingStayAmount\" = ?, \"receptionBookingStayCheckoutDueAt\" = DATEADD(DAY, 1, CAST(? AS "
        "TIMESTAMP)) WHERE \"receptionBookingId\" = ?",
        {roomID, mode, checkIn, price, discount, price - discount, checkIn, b});
    return b;
  }
  std::string stamp(int64_t b) { return one(b).value("dateTime", ""); }
  std::string path(int64_t b, const std::string& tail = "") {
    return "/reception-bookings/" + std::to_string(b) + tail;
  }
  // "nights hours amount" of the stored stay.
  std::string stay(int64_t b) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT COALESCE(\"receptionBookingStayNights\", 0), "
                                  "COALESCE(\"receptionBookingStayHours\", 0), "
                                  "COALESCE(\"receptionBookingStayAmount\", 0), "
                                  "COALESCE(\"receptionBookingStayOccupancyMode\", ''), "
                                  "COALESCE(CAST(\"receptionBookingStayCheckoutDueAt\" AS VARCHAR(30)), 'NULL') "
                                  "FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?",
                                  {b});
    return fmt::format("{} {} {} {} {}", r->get_int64(0), r->get_int64(1), r->get_decimal(2).to_string(),
                       r->get_string(3), r->get_string(4));
  }
};

TEST_F(BookingDesk, StayPatchCheckInAndCheckOut) {
  const int64_t r1 = room("101"), r2 = room("102");
  // The stamp guards every patch; the paid lock only stay keys.
  const int64_t paid = stayed(r1, "Prepaid", dayFromToday(0) + " 08:00:00");
  ASSERT_EQ(pay(paid, {{"mode", "full"}}).status, 200);
  EXPECT_EQ(refusal(as(desk, "PATCH", path(paid, "/stay"), {{"stayNights", 2}})), "409 bookingConcurrencyConflict");
  const std::string before = stay(paid);
  auto r = as(desk, "PATCH", path(paid, "/stay"), {{"expectedDateTime", stamp(paid)}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(stay(paid), before);
  const int64_t part = priced(100);
  ASSERT_EQ(pay(part, {{"mode", "partial"}, {"paidAmount", 10}}).status, 200);
  EXPECT_EQ(refusal(as(desk, "PATCH", path(part, "/stay"), {{"stayNights", 2}, {"expectedDateTime", stamp(part)}})),
            "400 lineLockedPaid");

  // Check-in of a Prepaid stay: Open, no due time, nothing counted, the room held.
  const int64_t prepaid = stayed(r2, "Prepaid", dayFromToday(0) + " 08:00:00");
  r = as(desk, "POST", path(prepaid, "/stay-check-in"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(stay(prepaid), "0 0 0 Open NULL");
  EXPECT_EQ(roomStatus(r2), "مشغولة");
  const int64_t other = stayed(r2, "Prepaid", dayFromToday(0) + " 09:00:00");
  EXPECT_EQ(refusal(as(desk, "POST", path(other, "/stay-check-in"))), "400 roomOccupied");

  // Check-out: only an Open stay, once; 25 hours of a daily stay is 2 nights.
  const int64_t r3 = room("103");
  const int64_t pre = stayed(r3, "Prepaid", dayFromToday(-1) + " 08:00:00");
  EXPECT_EQ(refusal(as(desk, "POST", path(pre, "/stay-check-out"))), "400 invalidStayOccupancyMode");
  const int64_t r4 = room("104");
  const int64_t open = stayed(r4, "Open", dayFromToday(-1) + " 08:00:00", 100, 20);
  r = as(desk, "POST", path(open, "/stay-check-out"), {{"checkOutAt", dayFromToday(0) + "T09:00:00"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(stay(open).substr(0, 9), "2 0 180 O");
  EXPECT_EQ(roomStatus(r4), "فارغة");
  EXPECT_EQ(refusal(as(desk, "POST", path(open, "/stay-check-out"))), "400 stayAlreadyCheckedOut");
  EXPECT_EQ(refusal(as(desk, "POST", path(open, "/stay-check-in"))), "400 stayAlreadyCheckedOut");
  EXPECT_EQ(refusal(as(desk, "POST", "/reception-bookings/x/stay-check-in")), "400 invalidId");
  EXPECT_EQ(refusal(as(desk, "POST", "/reception-bookings/999999/stay-check-out")), "404 notFound");
}

TEST_F(BookingDesk, CheckoutDueListHoldsFifty) {
  for (int i = 0; i < 51; ++i) stayed(room("D" + std::to_string(i)), "Prepaid", dayFromToday(-2) + " 08:00:00");
  stayed(room("LATE"), "Prepaid", dayFromToday(1) + " 08:00:00");
  auto r = as(desk, "GET", "/reception-bookings/stay-checkout-due");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["dueCount"], 50);
  EXPECT_EQ(r.json()["items"].size(), 50u);
  EXPECT_EQ(r.json()["items"][0].value("occupancyMode", ""), "Prepaid");
}

TEST_F(BookingDesk, AppointmentMoves) {
  const std::string today = dayFromToday(0), tomorrow = dayFromToday(1);
  // Tomorrow's department queue already holds number 3.
  Booking k;
  k.at = tomorrow + " 09:00:00";
  k.status = "Waiting";
  k.queueNo = 3;
  booking(k);
  k.at = today + " 11:00:00";
  k.queueNo = 7;
  const int64_t waiting = booking(k);
  line({.booking = waiting, .primary = true, .queueNo = 7, .amount = 100});
  auto r = as(desk, "PATCH", path(waiting, "/appointment"),
              {{"appointmentAt", tomorrow + "T12:00"}, {"expectedDateTime", stamp(waiting)}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["queueNo"], 4);
  EXPECT_EQ(count("SELECT \"receptionBookingLineQueueNo\" FROM \"receptionBookingLine\" WHERE "
                  "\"receptionBookingLineBookingId\" = ?",
                  {waiting}),
            4);
  r = as(desk, "PATCH", path(waiting, "/appointment"),
         {{"appointmentAt", tomorrow + "T15:00"}, {"expectedDateTime", stamp(waiting)}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["queueNo"], 4);

  k.status = "Done";
  k.queueNo = 0;
  const int64_t done = booking(k);
  const int64_t booked = priced(100, 1);
  const BookingCase refusals[] = {
      {"no stamp", booked, {{"appointmentAt", tomorrow + "T12:00"}}, "409 bookingConcurrencyConflict"},
      {"yesterday", booked, {{"appointmentAt", dayFromToday(-1) + "T12:00"}}, "400 appointmentMustBeTodayOrFuture"},
      {"finished", done, {{"appointmentAt", tomorrow + "T12:00"}}, "400 bookingTerminalReadOnly"},
      {"unreadable", booked, {{"appointmentAt", "later"}}, "400 invalidAppointment"},
  };
  for (const auto& c : refusals) {
    json body = c.body;
    if (std::string(c.name) != "no stamp") body["expectedDateTime"] = stamp(c.booking);
    EXPECT_EQ(refusal(as(desk, "PATCH", path(c.booking, "/appointment"), body)), c.want) << c.name;
  }
  // Booked-like bookings keep no number.
  r = as(desk, "PATCH", path(booked, "/appointment"),
         {{"appointmentAt", today + "T08:00"}, {"expectedDateTime", stamp(booked)}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["queueNo"], 0);
}

TEST_F(BookingDesk, DeletionOfUnbilledBookings) {
  const int64_t r1 = room("201");
  const int64_t tomorrow = stayed(r1, "Prepaid", dayFromToday(1) + " 08:00:00", 100, 0, 1);
  line({.booking = tomorrow, .primary = true, .amount = 100});
  line({.booking = tomorrow, .sortOrder = 2, .amount = 50});
  exec("UPDATE \"room\" SET \"roomStatus\" = 'مشغولة' WHERE \"roomId\" = ?", {r1});
  auto r = as(desk, "DELETE", path(tomorrow));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ? AND "
                  "\"receptionBookingLineIsDeleted\" IS TRUE",
                  {tomorrow}),
            2);
  EXPECT_EQ(roomStatus(r1), "فارغة");
  const int64_t billed = priced(100);
  ASSERT_EQ(pay(billed, {{"mode", "partial"}, {"paidAmount", 10}}).status, 200);
  const int64_t flagged = priced(100);
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = TRUE WHERE \"receptionBookingId\" = ?", {flagged});
  const struct {
    const char* name;
    std::string target;
    const std::string* as;
    std::string want;
  } refusals[] = {
      {"twice", path(tomorrow), &desk, "404 notFound"},
      {"yesterday", path(priced(100, -1)), &desk, "400 pastDateReadOnly"},
      {"billed", path(billed), &desk, "400 invoiceLinked"},
      {"paid flag", path(flagged), &desk, "400 invoiceLinked"},
      {"no right", path(priced(100, 1)), &clerk, "403 forbiddenOperation"},
      {"letters", "/reception-bookings/x", &desk, "400 invalidId"},
  };
  for (const auto& c : refusals) EXPECT_EQ(refusal(as(*c.as, "DELETE", c.target)), c.want) << c.name;
  EXPECT_EQ(as(desk, "DELETE", path(priced(100))).status, 200) << "today is not past";
}

}  // namespace
}  // namespace qorvan::testsupport

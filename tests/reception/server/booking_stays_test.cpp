// Room stays: the field rules and their counting (no database), then the
// room's price, the room checks and the room's status through the create
// and the status change, and two creates racing for one room.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"
#include "core/error.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_stay.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A baseline request that the cases vary. The unit price is 100, so an expected amount is 100
// times the nights or hours. The room id is never looked up, as these tests have no database.
reception::BookingWriteRequest stay(const std::string& mode, const std::string& checkIn, int64_t nights, int64_t hours,
                                    const std::string& due = "") {
  reception::BookingWriteRequest r;
  r.stayEnabled = true;
  r.stayRoomID = 7;
  r.stayBillingMode = mode;
  r.stayCheckIn = checkIn;
  r.stayNights = nights;
  r.stayHours = hours;
  r.stayCheckoutDueAt = due;
  r.stayUnitPrice = core::Decimal::from_int(100);
  return r;
}

// Runs the two normalising steps in order on its own copy, so the case table stays untouched, and
// flattens the result into one line of text. A refusal gives the error's code, or its text when it
// has no code, so good and bad input can share one table.
std::string outcome(reception::BookingWriteRequest r) {
  try {
    reception::normalizeReceptionStay(r);
    reception::applyStayExtOnNormalize(r);
  } catch (const core::Error& e) {
    return std::string(e.code().empty() ? e.text() : e.code());
  }
  // std::to_string prints a double with six decimals, which is why the expected amounts end in
  // .000000.
  return r.stayCheckIn + " n" + std::to_string(r.stayNights) + " h" + std::to_string(r.stayHours) + " due " +
         r.stayCheckoutDueAt + " " + r.stayOccupancyMode + " " + std::to_string(r.stayAmount.to_double());
}

TEST(StayFields, QuantitiesDueTimesAndLimits) {
  auto discounted = stay("Daily", "2025-03-01 10:00", 2, 0);
  discounted.stayDiscountAmount = core::Decimal::from_int(-1);
  auto tooMuch = stay("Daily", "2025-03-01 10:00", 2, 0);
  // Two nights come to 200, so a discount of 500 would go below zero. The amount stops at 0
  // instead of being refused.
  tooMuch.stayDiscountAmount = core::Decimal::from_int(500);
  // With the stay switched off, the nights, hours, check-in, due time and mode that were sent are
  // all cleared, whatever they held.
  auto off = stay("Hourly", "2025-03-01 10:00", 3, 4);
  off.stayEnabled = false;
  struct Case {
    const char* name;
    reception::BookingWriteRequest req;
    std::string want;
  };
  // Quantities and due times are worked out from each other. An hourly stay with a due time takes
  // its hours from it: 10:00 to 12:30 is two and a half hours, billed as 3. A due time before the
  // check-in falls back to one hour, even though 5 were sent. A daily stay fills in a missing due
  // time but keeps one it was given. The 3650 nights end on 27 February 2035, two days short of
  // ten years, because of the leap days in 2028 and 2032.
  const std::vector<Case> cases = {
      {"daily with no nights", stay("Daily", "2025-03-01 10:00", 0, 0),
       "2025-03-01 10:00:00 n1 h0 due 2025-03-02 10:00:00 Prepaid 100.000000"},
      {"daily over a month end", stay(" daily ", "2025-02-27 09:30", 3, 5),
       "2025-02-27 09:30:00 n3 h0 due 2025-03-02 09:30:00 Prepaid 300.000000"},
      {"hourly to a due time", stay("Hourly", "2025-03-01 10:00", 0, 0, "2025-03-01 12:30"),
       "2025-03-01 10:00:00 n0 h3 due 2025-03-01 12:30:00 Prepaid 300.000000"},
      {"hourly due before the check-in", stay("Hourly", "2025-03-01 10:00", 0, 5, "2025-03-01 09:00"),
       "2025-03-01 10:00:00 n0 h1 due 2025-03-01 11:00:00 Prepaid 100.000000"},
      {"a daily due time is kept with the nights", stay("Daily", "2025-03-01 10:00", 2, 0, "2025-03-09 08:00"),
       "2025-03-01 10:00:00 n2 h0 due 2025-03-09 08:00:00 Prepaid 200.000000"},
      {"a bare date checks in at midnight", stay("Daily", "2025-03-01", 1, 0),
       "2025-03-01 00:00:00 n1 h0 due 2025-03-02 00:00:00 Prepaid 100.000000"},
      {"3650 nights", stay("Daily", "2025-03-01 10:00", 3650, 0),
       "2025-03-01 10:00:00 n3650 h0 due 2035-02-27 10:00:00 Prepaid 365000.000000"},
      {"a discount above the gross", tooMuch, "2025-03-01 10:00:00 n2 h0 due 2025-03-03 10:00:00 Prepaid 0.000000"},
      {"stay off", off, " n0 h0 due   0.000000"},
      {"3651 nights", stay("Daily", "2025-03-01 10:00", 3651, 0), "invalidStayNights"},
      {"8761 hours", stay("Hourly", "2025-03-01 10:00", 0, 8761), "invalidStayHours"},
      {"a negative discount", discounted, "invalidStayDiscount"},
      {"a weekly mode", stay("Weekly", "2025-03-01 10:00", 1, 0), "invalidStayBillingMode"},
      {"an unreadable check-in", stay("Daily", "soon", 1, 0), "invalidStayCheckIn"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.req), c.want) << c.name;

  // An open stay has no agreed end, so the five nights and the due time sent here are dropped and
  // the amount is 0.
  auto open = stay("Daily", "2025-03-04", 5, 0, "2025-03-09 10:00");
  open.stayOccupancyMode = "open";
  EXPECT_EQ(outcome(open), "2025-03-04 12:00:00 n0 h0 due  Open 0.000000") << "another day's date checks in at noon";
  // A copy that differs in the mode alone, so nothing else can cause the refusal.
  auto bad = open;
  bad.stayOccupancyMode = "later";
  EXPECT_EQ(outcome(bad), "invalidStayOccupancyMode");
}

// Covers billing when the guest leaves: a started day or hour counts in full, and there is at
// least one, even when the check-out lies before the check-in.
TEST(StayFields, EveryStartedDayOrHourCounts) {
  const core::Time in = core::Time::from_unix(1'740'823'200);  // a fixed instant
  // Seconds may be negative, which gives a check-out before the check-in.
  const auto after = [&](int64_t seconds) { return in.add_nanos(seconds * 1'000'000'000); };
  struct Case {
    const char* name;
    core::Time out;
    const char* mode;
    int64_t nights, hours;
  };
  // One second past 24 hours makes a second night, and one second past 2 hours makes a third hour.
  // The mode is matched in any letter case.
  const std::vector<Case> cases = {
      {"24 h and 1 s", after(86401), "Daily", 2, 0}, {"exactly 24 h", after(86400), "Daily", 1, 0},
      {"out before in", after(-600), "Daily", 1, 0}, {"out before in, hourly", after(-600), "Hourly", 0, 1},
      {"2 h and 1 s", after(7201), "hourly", 0, 3},  {"exactly 2 h", after(7200), "HOURLY", 0, 2},
  };
  for (const auto& c : cases) {
    // The third decimal makes the order of rounding visible. Two nights at 12.345 are 24.69 when
    // the product is rounded, but 24.70 if the price were first rounded up to 12.35.
    const auto q = reception::computeOpenStayQtyAndAmount(in, c.out, c.mode, core::Decimal::parse("12.345"));
    EXPECT_EQ(q.nights, c.nights) << c.name;
    EXPECT_EQ(q.hours, c.hours) << c.name;
    // One of nights and hours is 0 in each case, so their sum is the billed quantity.
    EXPECT_EQ(q.gross,
              reception::roundCents(core::Decimal::parse("12.345") * core::Decimal::from_int(c.nights + c.hours)))
        << c.name;
  }
}

class BookingStays : public testsupport::BookingsHttp {
 protected:
  void SetUp() override {
    // Has to run first, because the statements below use the doctor and the tables it prepares.
    BookingsHttp::SetUp();
    // Bookings here are created through the route and not by SQL, so the departments and the
    // doctor are marked as shown for booking.
    exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE");
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
    // Tomorrow by the database's clock, so the appointments and check-ins lie ahead of the current
    // day.
    day = text("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE");
    // The type's daily cost is the fallback for rooms without a price: 240 a day, or 10 an hour.
    cheapType =
        id("INSERT INTO \"roomType\" (\"roomTypeTxt\", \"roomTypeDailyCost\") VALUES ('Ward', 240) "
           "RETURNING \"roomTypeId\"");
  }
  // A price of 0 stands for a room without its own price. The default status is the Arabic word
  // for vacant, and each room belongs to the type above.
  int64_t room(const std::string& number, double daily, double hourly, const std::string& status = "فارغة") {
    return id(
        "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomHourlyPrice\", "
        "\"roomStatus\", \"roomTypeId\") VALUES (?, ?, ?, ?, ?, ?) RETURNING \"roomId\"",
        {number, "Room " + number, daily, hourly, status, cheapType});
  }
  // A valid create request apart from the room, which the caller has to add. Keys in more replace
  // the defaults, as update overwrites at the top level.
  json body(const json& more) {
    json b = {{"patientId", patient},         {"departmentId", dept[0]},         {"doctorId", doctor},
              {"serviceId", service},         {"appointmentAt", day + " 00:00"}, {"stayEnabled", true},
              {"stayCheckIn", day + " 10:00"}};
    b.update(more);
    return b;
  }
  testsupport::Reply create(const json& b) { return send("POST", "/api/v1/reception-bookings", b); }
  std::string roomStatus(int64_t r) { return text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {r}); }
  std::string day;
  int64_t cheapType = 0;
};

TEST_F(BookingStays, TheRoomsPriceAndTheClientsPrice) {
  struct Case {
    const char* name;
    double daily, hourly;
    json more;
    double unitPrice, amount;
  };
  // An hourly price missing on the room is the daily one divided by 24 and rounded before it is
  // multiplied: 100 / 24 gives 4.17, and two hours cost 8.34, not 8.33. With no price on the room,
  // the type's 240 is used the same way. An open stay records its unit price but an amount of 0.
  const std::vector<Case> cases = {
      {"hourly from the daily price", 100, 0, {{"stayBillingMode", "Hourly"}, {"stayHours", 2}}, 4.17, 8.34},
      {"daily from the room type", 0, 0, {{"stayNights", 2}}, 240, 480},
      {"hourly from the room type", 0, 0, {{"stayBillingMode", "hourly"}, {"stayHours", 1}}, 10, 10},
      {"the client's price over the room's", 80, 0, {{"stayUnitPrice", 50}, {"stayNights", 1}}, 50, 50},
      {"an open stay is billed later", 80, 0, {{"stayOccupancyMode", "Open"}, {"stayNights", 3}}, 80, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    json b = body(c.more);
    // Each case needs a fresh room, because a successful create leaves its room occupied.
    b["stayRoomId"] = room("R" + std::to_string(++n), c.daily, c.hourly);
    auto r = create(b);
    // Fatal, since the lines below read an item that a refusal wouldn't carry.
    ASSERT_EQ(r.status, 200) << c.name << r.res.body;
    const json item = r.json()["item"];
    EXPECT_DOUBLE_EQ(item["stayUnitPrice"].get<double>(), c.unitPrice) << c.name;
    EXPECT_DOUBLE_EQ(item["stayAmount"].get<double>(), c.amount) << c.name;
    EXPECT_EQ(roomStatus(b["stayRoomId"]), "مشغولة") << c.name;
  }
}

TEST_F(BookingStays, RoomChecksAndTheRoomFollowingTheStatus) {
  // The last room is marked occupied although no booking holds it, as opposed to the first, which
  // the create below takes.
  const int64_t held = room("H1", 80, 0), repair = room("M1", 80, 0, "صيانة"), admitted = room("A1", 80, 0, "مشغولة");
  auto first = create(body({{"stayRoomId", held}}));
  ASSERT_EQ(first.status, 200) << first.res.body;
  const int64_t booking = first.json()["item"]["id"];
  EXPECT_EQ(first.json()["item"]["stayOccupancyMode"], "Prepaid");
  // No nights or mode were sent, so the stay defaults to one prepaid night.
  EXPECT_EQ(first.json()["item"]["stayNights"], 1);
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // Each body is valid except for the one thing its case names. The last one is refused for its
  // status, so its room must still be free of stays afterwards.
  const std::vector<Case> cases = {
      {"a held room", body({{"stayRoomId", held}}), "409 roomOccupied"},
      {"a room under maintenance", body({{"stayRoomId", repair}}), "400 roomUnderMaintenance"},
      {"no room", body(json::object()), "400 stayRoomRequired"},
      {"a missing room", body({{"stayRoomId", 999999}}), "400 invalidRoom"},
      {"Done with an open stay", body({{"stayRoomId", admitted}, {"status", "Done"}, {"stayOccupancyMode", "Open"}}),
       "400 stayCheckoutRequired"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(create(c.body)), c.want) << c.name;
  // A room an admission marks occupied holds no stay.
  EXPECT_EQ(create(body({{"stayRoomId", admitted}})).status, 200);

  // A no-show gives the room up: its status goes back to vacant and another stay can be booked
  // into it.
  auto cancelled =
      send("POST", "/api/v1/reception-bookings/" + std::to_string(booking) + "/status", {{"status", "NoShow"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.res.body;
  EXPECT_EQ(roomStatus(held), "فارغة");
  EXPECT_EQ(create(body({{"stayRoomId", held}})).status, 200) << "the freed room takes a new stay";
  EXPECT_EQ(roomStatus(held), "مشغولة");
}

// Both creates may find the room vacant before either has stored its booking. Exactly one must
// win, and twenty rounds with a new room each give the race repeated chances to show.
TEST_F(BookingStays, TwoCreatesForOneRoom) {
  for (int round = 0; round < 20; ++round) {
    const int64_t r = room("C" + std::to_string(round), 80, 0);
    std::vector<std::string> got(2);
    std::vector<std::thread> threads;
    // The index is copied for each thread. The room id and the results can be shared by reference
    // because the threads are joined before the round ends.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { got[i] = refusal(create(body({{"stayRoomId", r}}))); });
    for (auto& t : threads) t.join();
    // Either thread may win, so the results are sorted first. A success has no message and reads
    // as "200 " with the blank, which sorts ahead of the 409.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], "200 ") << round;
    EXPECT_EQ(got[1], "409 roomOccupied") << round;
    // The replies alone don't prove what was stored, so the rows holding the room are counted too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingStayRoomId\" = ?", {r}), 1);
  }
}

}  // namespace

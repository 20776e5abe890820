// The rules that read the bookings: the doctor's slot, the department's
// queue number and the lines' numbers, the service price for a patient,
// the discount cap, and the phase rows of a booked line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"
#include "core/error.hpp"
#include "handler/app.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_pricing.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/hooks.hpp"

using namespace qorvan;
using namespace qorvan::reception;
using core::Decimal;

namespace {

// Runs the booking rules against rows in a database: a test inserts bookings and lines, changes
// them with plain SQL and asks the rule again after the change. The fixture's helpers reduce a
// rule call to one comparable value, a code for the slot and a number for the queue. Steps within
// a test build on the rows left by earlier steps, so their order matters.
class BookingRulesDB : public testsupport::BookingsHttp {
 protected:
  const core::Context& ctx() { return inst.ctx(); }
  db::Querier q() { return db::Querier(inst.db()); }
  // Turns the outcome into text: no exception gives "free", a core::Error gives its code, so one
  // comparison covers both. An exception of another type is not caught and fails the test. skip is
  // the id of a booking to leave out of the check, and a null c means the fixture's own context.
  std::string slot(const std::string& at, int64_t skip = 0, const core::Context* c = nullptr) {
    try {
      assertDoctorSlotFree(c ? *c : ctx(), q(), doctor, parseReceptionAppointment(at), skip);
      return "free";
    } catch (const core::Error& e) {
      return e.code();
    }
  }
  int64_t next(const std::string& at, int64_t department) {
    return nextReceptionQueueNo(ctx(), q(), parseReceptionAppointment(at), department);
  }
};

TEST_F(BookingRulesDB, TheDoctorsSlot) {
  // Under the fixture's own hooks the window reaches 15 minutes to either side, its edge excluded:
  // 10:14 and 09:46 are 14 minutes from 10:00 and clash, while 10:15 and 09:45 are exactly 15
  // minutes away and do not.
  const int64_t at10 = booking({.at = "2025-03-01 10:00:00", .status = "Waiting"});
  struct Case {
    const char *at, *want;
  };
  for (const Case& c : std::vector<Case>{{"2025-03-01 10:14", "doctorSlotTaken"},
                                         {"2025-03-01 09:46", "doctorSlotTaken"},
                                         {"2025-03-01 10:15", "free"},
                                         {"2025-03-01 09:45", "free"},
                                         {"2025-03-01 00:00", "free"}})
    EXPECT_EQ(slot(c.at), c.want) << c.at;
  EXPECT_EQ(slot("2025-03-01 10:05", at10), "free");  // the booking itself is left out
  // A day-only booking is never checked, even beside another at 00:00.
  booking({.at = "2025-03-02 00:00:00"});
  EXPECT_EQ(slot("2025-03-02 00:00"), "free");
  // Cancelled and NoShow do not count; Done does; another doctor's do not.
  for (const char* status : {"Cancelled", "NoShow"}) {
    // The one booking at 10:00 is switched from state to state in place, so a changed answer for
    // 10:05 can come only from the column just written.
    exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = ? WHERE \"receptionBookingId\" = ?",
         {status, at10});
    EXPECT_EQ(slot("2025-03-01 10:05"), "free") << status;
  }
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = 'Done' WHERE \"receptionBookingId\" = ?", {at10});
  EXPECT_EQ(slot("2025-03-01 10:05"), "doctorSlotTaken");
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?", {at10});
  EXPECT_EQ(slot("2025-03-01 10:05"), "free");

  // A plugged capacity of 2 per 30 minutes takes two.
  ReceptionHooks h;
  // Bookings less than 30 minutes away are counted, and the second one fills the slot. 10:29 sees
  // only 10:00; once 10:20 is booked, 10:25 sees both; 10:50 sees neither, being 50 minutes from
  // one and exactly 30 from the other.
  h.slotCapacity = [](const core::Context&, const db::Querier&, int64_t) { return SlotCapacity{2, 30}; };
  // The replaced set is kept so that it can be put back before the last check.
  const ReceptionHooks old = replaceReceptionHooks(app, h);
  const core::Context plugged = handler::withApp(ctx(), app);
  booking({.at = "2025-03-03 10:00:00"});
  EXPECT_EQ(slot("2025-03-03 10:29", 0, &plugged), "free");
  booking({.at = "2025-03-03 10:20:00"});
  EXPECT_EQ(slot("2025-03-03 10:25", 0, &plugged), "doctorSlotTaken");
  EXPECT_EQ(slot("2025-03-03 10:50", 0, &plugged), "free");
  replaceReceptionHooks(app, old);
  // The context is the same object as before, yet the answer follows the restored hooks, so they
  // are looked up through the app when the rule runs. 10:29 is 9 minutes from 10:20, inside the
  // 15-minute window.
  EXPECT_EQ(slot("2025-03-03 10:29", 0, &plugged), "doctorSlotTaken");
}

TEST_F(BookingRulesDB, QueueNumbersOfADay) {
  EXPECT_EQ(next("2025-03-01 10:00", dept[0]), 1);
  EXPECT_EQ(next("2025-03-01 10:00", 0), 1);
  // The next number is the day's highest plus one and not a count: a single booking numbered 4
  // leads to 5.
  const int64_t cancelled = booking({.at = "2025-03-01 09:00:00", .status = "Cancelled", .queueNo = 4});
  EXPECT_EQ(next("2025-03-01 23:59", dept[0]), 5);  // a cancelled booking keeps its number
  EXPECT_EQ(next("2025-03-02 00:00", dept[0]), 1);  // the next day starts again
  EXPECT_EQ(next("2025-03-01 10:00", dept[1]), 1);
  // A line of that day in the second department counts there.
  line({.booking = cancelled, .department = dept[1], .queueNo = 6});
  // Headers and lines feed the same maximum. The second department has no header on that day, only
  // the line's 6, and 6 + 1 is 7.
  EXPECT_EQ(next("2025-03-01 10:00", dept[1]), 7);
  // Deleting the header also takes its line's number out of the second department's count,
  // although the line row itself is not touched.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?",
       {cancelled});
  EXPECT_EQ(next("2025-03-01 10:00", dept[0]), 1);
  EXPECT_EQ(next("2025-03-01 10:00", dept[1]), 1);

  // The lines of a Waiting booking: the first line of the header's
  // department takes the header's number, the others their departments'.
  booking({.at = "2025-03-05 08:00:00", .status = "Waiting", .queueNo = 3});
  const int64_t other = booking({.department = dept[1], .at = "2025-03-05 08:30:00", .status = "Waiting", .queueNo = 2});
  const int64_t b = booking({.at = "2025-03-05 09:00:00", .status = "Waiting", .queueNo = 4});
  const int64_t l1 = line({.booking = b, .primary = true, .sortOrder = 1});
  const int64_t l2 = line({.booking = b, .department = dept[1], .sortOrder = 2});
  const int64_t l3 = line({.booking = b, .sortOrder = 3});
  const int64_t l4 = line({.booking = b, .department = dept[2], .sortOrder = 4, .queueNo = 9});
  // The first department already holds 3 and 4 on that day, the 4 being this booking's own. l1
  // takes over that 4, and l3, a second line there, gets 4 + 1 = 5.
  assignReceptionLineQueueNos(ctx(), q(), b, parseReceptionAppointment("2025-03-05 09:00"));
  // A line without a number reads as 0, so a missed assignment shows up as an ordinary failed
  // comparison.
  const auto number = [&](int64_t lineID) {
    return count(
        "SELECT COALESCE(\"receptionBookingLineQueueNo\", 0) FROM \"receptionBookingLine\" "
        "WHERE \"receptionBookingLineId\" = ?",
        {lineID});
  };
  EXPECT_EQ(number(l1), 4);
  EXPECT_EQ(number(l2), 3);  // after the other booking's 2
  EXPECT_EQ(number(l3), 5);
  EXPECT_EQ(number(l4), 9);  // kept
  (void)other;
}

TEST_F(BookingRulesDB, PricesAndTheDiscountCap) {
  const int64_t phased = phasedService("PH", {40, 60});
  // The direct price differs from the phases' sum, 40 + 60 = 100, so the result tells which one
  // was used: the sum while the phases exist, 150 once they are marked deleted.
  exec("UPDATE \"service\" SET \"serviceDirectSalePrice\" = 150 WHERE \"serviceId\" = ?", {phased});
  EXPECT_EQ(loadServiceSalePrice(ctx(), q(), phased).price, Decimal::from_int(100));
  exec("UPDATE \"servicePhase\" SET \"servicePhaseIsDeleted\" = TRUE WHERE \"serviceId\" = ?", {phased});
  EXPECT_EQ(loadServiceSalePrice(ctx(), q(), phased).price, Decimal::from_int(150));
  exec("UPDATE \"service\" SET \"serviceIsDeleted\" = TRUE WHERE \"serviceId\" = ?", {phased});
  // EXPECT_THROW checks only the type, so the inner catch compares the code and throws again for
  // the outer check.
  EXPECT_THROW(
      {
        try {
          loadServiceSalePrice(ctx(), q(), phased);
        } catch (const core::Error& e) {
          EXPECT_EQ(e.code(), "invalidService");
          throw;
        }
      },
      core::Error);

  // The patient's contract: its price, also 0; without a row the catalogue's.
  const int64_t insured = party("Insured", 6);
  exec("UPDATE \"account\" SET \"accountContractId\" = ? WHERE \"accountId\" = ?", {contractParty, insured});
  EXPECT_EQ(resolveServiceBookingAmount(ctx(), q(), service, insured).price, Decimal::from_int(100));
  id("INSERT INTO \"serviceContractPrice\" (\"serviceId\", \"serviceContractPriceContractAccountId\", "
     "\"serviceContractPricePrice\") VALUES (?, ?, 0) RETURNING \"serviceContractPriceId\"",
     {service, contractParty});
  // A rule that took 0 for a missing price would fall back to 100 here.
  const ServicePrice p = resolveServiceBookingAmount(ctx(), q(), service, insured);
  EXPECT_EQ(p.price, Decimal());
  EXPECT_EQ(p.txt, "Consultation");
  EXPECT_EQ(resolveServiceBookingAmount(ctx(), q(), service, patient).price, Decimal::from_int(100));

  // The cap: base 200 less 20 granted, limits 50 and 10 %: 0 left.
  const auto cap = [&](std::vector<DiscountLine> lines) {
    return maxReceptionDiscountForBooking(ctx(), q(), lines, service, Decimal::from_int(100));
  };
  const auto d = [](double v) { return Decimal::from_double(v); };
  exec(
      "UPDATE \"service\" SET \"serviceIsAcceptDiscount\" = TRUE, \"serviceMaxDiscountValue\" = 50, "
      "\"serviceMaxDiscountPercent\" = 10 WHERE \"serviceId\" = ?",
      {service});
  // The smaller limit counts: 10 % of the base 200 is 20, below 50, and the 20 already granted
  // uses it up. anyAccepts stays true, which tells a used-up cap from services that take no
  // discount.
  DiscountCap c = cap({{service, d(180), d(200), d(20)}});
  EXPECT_TRUE(c.anyAccepts);
  EXPECT_EQ(c.allowed, Decimal());
  EXPECT_EQ(cap({{service, d(200), d(200), d(0)}}).allowed, d(20));
  EXPECT_EQ(cap({}).allowed, d(10));  // the header's service and amount
  exec(
      "UPDATE \"service\" SET \"serviceMaxDiscountValue\" = 0, \"serviceMaxDiscountPercent\" = 0 "
      "WHERE \"serviceId\" = ?",
      {service});
  c = cap({{service, d(200), d(200), d(0)}});
  EXPECT_TRUE(c.anyAccepts);
  EXPECT_EQ(c.allowed, Decimal());  // no limit set allows nothing
  exec("UPDATE \"service\" SET \"serviceMaxDiscountValue\" = 0.004 WHERE \"serviceId\" = ?", {service});
  // Each line is rounded by itself: 0.004 becomes 0 twice. Rounding only the sum, 0.008, would
  // give 0.01.
  EXPECT_EQ(cap({{service, d(1), d(1), d(0)}, {service, d(1), d(1), d(0)}}).allowed, Decimal());
  exec("UPDATE \"service\" SET \"serviceIsAcceptDiscount\" = FALSE WHERE \"serviceId\" = ?", {service});
  EXPECT_FALSE(cap({{service, d(1), d(1), d(0)}}).anyAccepts);
}

TEST_F(BookingRulesDB, PhaseRowsAreSeededOnceAlsoUnderConcurrentListings) {
  const int64_t phased = phasedService("TR", {10, 20, 30});
  const int64_t b = booking({.status = "Waiting"});
  const int64_t plain = line({.booking = b, .primary = true});
  const int64_t three = line({.booking = b, .service = phased, .sortOrder = 2});
  const auto rows = [&](int64_t lineID) {
    return count(
        "SELECT COUNT(*) FROM \"bookingServicePhaseProgress\" WHERE "
        "\"bookingServicePhaseProgressBookingLineId\" = ?",
        {lineID});
  };
  const auto flag = [&](int64_t lineID) {
    return text(
        "SELECT CAST(\"receptionBookingLinePhasesComplete\" AS VARCHAR(5)) FROM \"receptionBookingLine\" "
        "WHERE \"receptionBookingLineId\" = ?",
        {lineID});
  };
  // Listing a line whose service has no phases writes no progress rows and leaves the flag TRUE,
  // as nothing remains to be done.
  EXPECT_TRUE(loadBookingLinePhaseProgress(ctx(), inst.db(), plain, service, 1).empty());
  EXPECT_EQ(flag(plain), "TRUE");
  EXPECT_EQ(rows(plain), 0);

  // Shared by all the threads, hence atomic; it is compared only after they have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // An exception that left a thread's function would end the whole process, so it is counted
      // as a failure instead.
      try {
        if (loadBookingLinePhaseProgress(ctx(), inst.db(), three, phased, 1).size() != 3) ++failures;
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // One row for each phase in total; if every thread seeded its own there would be 24.
  EXPECT_EQ(rows(three), 3);
  EXPECT_EQ(flag(three), "FALSE");
  const auto phases = loadBookingLinePhaseProgress(ctx(), inst.db(), three, phased, 1);
  // ASSERT stops the test on a wrong size, before phases[0] could read past the end of an empty
  // list.
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(phases[0].txt, "Phase 1");
  EXPECT_FALSE(phases[0].isCompleted);
  EXPECT_EQ(rows(three), 3);

  // Plain SQL completes the rows without touching the line's flag; the recompute below counts 3 of
  // 3 and stores TRUE.
  exec(
      "UPDATE \"bookingServicePhaseProgress\" SET \"bookingServicePhaseProgressIsCompleted\" = TRUE "
      "WHERE \"bookingServicePhaseProgressBookingLineId\" = ?",
      {three});
  const PhasesComplete done = recomputeLinePhasesComplete(ctx(), q(), three, 1);
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.completed, 3);
  EXPECT_EQ(done.total, 3);
  EXPECT_EQ(flag(three), "TRUE");
  // For a new line the flag follows from the service having phases: it returns to FALSE although
  // all three progress rows are complete.
  setNewLinePhasesCompleteFlag(ctx(), q(), three, phased, 1);
  EXPECT_EQ(flag(three), "FALSE");
}

}  // namespace

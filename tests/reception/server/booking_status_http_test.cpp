// The status change through the router: synonyms, queue numbers taken once
// and numbered lines, the second note, the cancel right, invoiced bookings,
// an open stay at Done, and two concurrent moves to Done.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/permission_store.hpp"
#include "bookings_fixture.hpp"
#include "db/querier.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Moves go through the signed-in HTTP route, while line numbers and the date are read back by SQL,
// because the reply's item is used here for the booking's own fields.
class BookingStatus : public testsupport::BookingsHttp {
 protected:
  // Returns the raw reply, so the same call serves accepted moves, refusals and the threads that
  // just want a status code.
  testsupport::Reply move(int64_t bid, const json& body) {
    return send("POST", "/api/v1/reception-bookings/" + std::to_string(bid) + "/status", body);
  }
  // For moves that must succeed. A refusal is recorded with the response body and the test carries
  // on, since a fatal assertion can't be used in a function that returns a value.
  json moved(int64_t bid, const json& body) {
    auto r = move(bid, body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  // NULL and a stored 0 both read as 0, so a line without a number looks the same either way.
  int64_t lineNo(int64_t lineID) {
    return count(
        "SELECT COALESCE(\"receptionBookingLineQueueNo\", 0) FROM \"receptionBookingLine\" "
        "WHERE \"receptionBookingLineId\" = ?",
        {lineID});
  }
  // The day comes from the database's own clock, as YYYY-MM-DD, so the bookings written below fall
  // on the day the database calls today.
  std::string today() { return text("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE"); }
};

TEST_F(BookingStatus, WaitingTakesANumberOnceAndNumbersTheLines) {
  const std::string day = today();
  // This booking already holds number 3 in the default department for the day, so the next number
  // there is 4.
  booking({.at = day + " 08:00:00", .status = "Waiting", .queueNo = 3});
  const int64_t b = booking({.at = day + " 10:00:00", .note2 = "keep"});
  const int64_t l1 = line({.booking = b, .primary = true});
  // This line sits in another department, which has its own numbering and no numbers yet, so it
  // gets 1 while the primary line shares the booking's 4.
  const int64_t l2 = line({.booking = b, .department = dept[1], .sortOrder = 2});
  // The Arabic word for waiting is accepted as a synonym, and the stored status is the English
  // one.
  json item = moved(b, {{"status", "انتظار"}});
  EXPECT_EQ(item["status"], "Waiting");
  EXPECT_EQ(item["queueNo"], 4);
  // The display is the department's letter and the number padded to two digits. The fixture stores
  // the letter as a small 'a' and it is shown as a capital.
  EXPECT_EQ(item["queueDisplay"], "A04");
  EXPECT_EQ(item["note2"], "keep");  // no note2 key: kept
  EXPECT_EQ(lineNo(l1), 4);
  EXPECT_EQ(lineNo(l2), 1);
  // A number already held is kept; a booked-like status stores 0.
  EXPECT_EQ(moved(b, {{"status", " WAITING "}, {"note2", ""}})["queueNo"], 4);
  // The note is empty because the move before this one sent an empty note2. A key that is present
  // overwrites the note, even with nothing, and this move has no key.
  EXPECT_EQ(moved(b, {{"status", "InExam"}})["note2"], "");
  // An empty status counts as Booked, and going back to it gives the number up.
  item = moved(b, {{"status", ""}});
  EXPECT_EQ(item["status"], "Booked");
  EXPECT_EQ(item["queueNo"], 0);
  // Any status may follow any other.
  EXPECT_EQ(moved(b, {{"status", "done"}})["status"], "Done");
  // The booking dropped its number above, so it takes a new one. Number 4 isn't handed out a
  // second time, and the result is 5.
  EXPECT_EQ(moved(b, {{"status", "waiting"}})["queueNo"], 5);
}

TEST_F(BookingStatus, Refusals) {
  const int64_t b = booking({.status = "Waiting", .queueNo = 2});
  const int64_t invoiced = booking({.at = "2025-03-01 11:00:00"});
  // The link is written straight into the booking and no invoice is created by the test, so the
  // refusals below rest on the link column.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingSalesInvoiceId\" = 77 WHERE \"receptionBookingId\" = ?",
       {invoiced});
  const int64_t stay = booking({.at = "2025-03-01 12:00:00"});
  // The mode is stored in small letters with blanks around it, and must still be recognised as an
  // open stay when the booking moves to Done.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingStayEnabled\" = TRUE, "
      "\"receptionBookingStayOccupancyMode\" = ' open ' WHERE \"receptionBookingId\" = ?",
      {stay});
  const auto path = [](int64_t bid) { return "/api/v1/reception-bookings/" + std::to_string(bid) + "/status"; };
  expectRefusals({
      {"a text id", "POST", "/api/v1/reception-bookings/x/status", R"({"status":"Done"})", "400 invalidId"},
      {"not an object", "POST", path(b), "[]", "400 invalidBody"},
      {"a status with a blank inside", "POST", path(b), R"({"status":"in exam"})", "400 invalidStatus"},
      {"a missing booking", "POST", path(999999), R"({"status":"Done"})", "404 notFound"},
      {"an invoiced booking not shown", "POST", path(invoiced), R"({"status":"no-show"})", "400 invoiceLinked"},
      {"an open stay not checked out", "POST", path(stay), R"({"status":"Done"})", "400 stayCheckoutRequired"},
  });
  // The invoice link blocks a no-show, and further down a cancellation, but not a move to Done.
  EXPECT_EQ(moved(invoiced, {{"status", "Done"}})["status"], "Done");

  // Without "reception.cancel" (this desk, and the fixture's user) cancelling
  // is refused before the booking is read; other moves pass.
  const int64_t role = testsupport::addMenuRole(inst, "Desk", {"reception"});
  inst.addUser({.username = "desk", .password = "pass-word-1", .roleID = role});
  // Replacing the token member makes the requests from here on go out as the desk user.
  token = testsupport::signInThrough(*router, inst, "desk", "pass-word-1");
  expectRefusals({
      {"cancel without the right", "POST", path(b), R"({"status":"ملغى"})", "403 forbidden"},
      {"cancel of a missing booking", "POST", path(999999), R"({"status":"Cancelled"})", "403 forbidden"},
  });
  EXPECT_EQ(moved(b, {{"status", "NoShow"}})["status"], "NoShow");
  // The right is granted to the role, and the desk signs in again before using it.
  auth::syncRoleTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), role, {"reception.cancel"}, std::nullopt);
  token = testsupport::signInThrough(*router, inst, "desk", "pass-word-1");
  // With the right in place the same kind of request gets past the 403 and is stopped by the
  // invoice link instead.
  EXPECT_EQ(refusal(move(invoiced, {{"status", "Cancelled"}})), "400 invoiceLinked");
  EXPECT_EQ(moved(b, {{"status", "Cancelled"}})["status"], "Cancelled");
}

// Four bookings of one department and day are moved to Waiting at the same moment, over five
// rounds. Numbers carry on from round to round, so a number read by two moves before either is
// stored would show up as a duplicate.
TEST_F(BookingStatus, ConcurrentWaitingMovesTakeDistinctNumbers) {
  const std::string day = today();
  for (int round = 0; round < 5; ++round) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(booking({.department = dept[2], .at = day + " 09:00:00"}));
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<int> statuses(ids.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    for (size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] { statuses[i] = move(ids[i], {{"status", "Waiting"}}).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, (std::vector<int>(ids.size(), 200))) << round;
  }
  // Five rounds of four make 20 bookings, so 20 distinct values mean no two share a number.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"receptionBookingQueueNo\") FROM \"receptionBooking\" "
                  "WHERE \"receptionBookingDepartmentId\" = ?",
                  {dept[2]}),
            20);
  // A highest number of 20 over 20 distinct ones shows that the moves also left no gaps, counting
  // from 1.
  EXPECT_EQ(
      count("SELECT MAX(\"receptionBookingQueueNo\") FROM \"receptionBooking\" WHERE \"receptionBookingDepartmentId\" = ?",
            {dept[2]}),
      20);
}

}  // namespace

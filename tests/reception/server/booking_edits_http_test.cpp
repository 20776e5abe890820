// Editing stored bookings through the router: the update with its numbers,
// lines, notes, locks and stay, the line append, patch and delete, and two
// saves of one stale copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Each helper sends a request through the router and hands back the reply or the item in it. An
// item carries the dateTime stamp that the next write must send, so a test goes on with the item
// returned last, not with an older copy.
class BookingEdits : public testsupport::BookingsHttp {
 protected:
  void SetUp() override {
    BookingsHttp::SetUp();
    exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE");
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
    exec("UPDATE \"service\" SET \"serviceShowInExam\" = TRUE WHERE \"serviceId\" = ?", {service});
    // Unlike the fixture's service, this one is not flagged for the exam. The serviceNotInExam
    // refusals in the line tests depend on that difference.
    xray =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") "
           "VALUES ('XR', 'X-ray', 80) RETURNING \"serviceId\"");
    // Tomorrow comes from the database's clock, not the test process's, so it agrees with the
    // CURRENT_DATE used in the tests' own SQL.
    day = text("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE");
  }
  json body(const json& more = json::object()) {
    json b = {{"patientId", patient},
              {"departmentId", dept[0]},
              {"doctorId", doctor},
              {"serviceId", service},
              {"appointmentAt", day + " 10:00"}};
    // update() overwrites keys that are already there, so a test can replace a default such as
    // appointmentAt as well as add new keys.
    b.update(more);
    return b;
  }
  json created(const json& b) {
    auto r = send("POST", "/api/v1/reception-bookings", b);
    // This is EXPECT and not ASSERT because an ASSERT returns without a value and cannot be used
    // in a function that returns one. A failed create prints its body and the test goes on.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  std::string path(const json& item, const std::string& tail = "") {
    return "/api/v1/reception-bookings/" + std::to_string(item["id"].get<int64_t>()) + tail;
  }
  // A PUT with the item's own stamp.
  testsupport::Reply put(const json& item, json b, const std::string& query = "") {
    // A stamp given by the caller wins, which lets the refusal cases send an empty or old one
    // through the same helper.
    if (!b.contains("expectedDateTime")) b["expectedDateTime"] = item["dateTime"];
    return send("PUT", path(item) + query, b);
  }
  json updated(const json& item, const json& b, const std::string& query = "") {
    auto r = put(item, b, query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  std::string roomStatus(int64_t r) { return text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {r}); }
  int64_t xray = 0;
  std::string day;
};

TEST_F(BookingEdits, UpdateNumbersLinesAndNotes) {
  // This row goes straight into the table with number 5 in dept[1], so a booking that later moves
  // into that department on the same day must get 6.
  booking({.department = dept[1], .at = day + " 08:00:00", .status = "Waiting", .queueNo = 5});
  json item = created(body({{"status", "Waiting"}, {"note1", "first"}}));
  ASSERT_EQ(item["queueNo"], 1);
  const int64_t lineID = item["lines"][0]["id"];
  // Same day and department: the number stays; no lines key: the lines stay.
  item = updated(item, body({{"status", "Waiting"}, {"serviceId", xray}, {"note1", "first"}}));
  EXPECT_EQ(item["queueNo"], 1);
  ASSERT_EQ(item["lines"].size(), 1u);
  EXPECT_EQ(item["lines"][0]["id"], lineID);
  // The request named xray in the header, but without a lines key the stored line keeps its own
  // service.
  EXPECT_EQ(item["lines"][0]["serviceId"], service);
  // Another department takes its next number.
  item = updated(item, body({{"status", "Waiting"}, {"departmentId", dept[1]}, {"note1", "first"}}));
  EXPECT_EQ(item["queueNo"], 6);
  // Another day does too.
  const std::string later = text("SELECT CAST(CURRENT_DATE + 2 AS VARCHAR(10)) FROM RDB$DATABASE");
  // Nobody else is queued in dept[1] on the later day, so numbering starts at 1 again. The body
  // leaves out note1, which the update takes as empty.
  item = updated(item, body({{"status", "Waiting"}, {"departmentId", dept[1]}, {"appointmentAt", later + " 10:00"}}));
  EXPECT_EQ(item["queueNo"], 1);
  EXPECT_EQ(item["note1"], "") << "an empty note1 clears";
  // No status: Booked, number 0; lines [] gives one line from the header.
  item = updated(item, body({{"serviceId", xray}, {"serviceAmount", 45}, {"lines", json::array()}, {"note1", "n"}}));
  EXPECT_EQ(item["status"], "Booked");
  EXPECT_EQ(item["queueNo"], 0);
  ASSERT_EQ(item["lines"].size(), 1u);
  // An empty array replaces the lines rather than keeping them, so the line built from the header
  // has a new id.
  EXPECT_NE(item["lines"][0]["id"], lineID);
  EXPECT_EQ(item["lines"][0]["serviceId"], xray);
  EXPECT_EQ(item["lines"][0]["amount"], 45);
  // With keepNotes=1 a blank note leaves the stored "n" in place, where the same body without the
  // query would clear it.
  EXPECT_EQ(updated(item, body({{"note1", ""}}), "?keepNotes=1")["note1"], "n");
}

TEST_F(BookingEdits, UpdateRefusalsAndTheExamNotes) {
  json item = created(body());
  json paid = created(body({{"appointmentAt", day + " 11:00"}}));
  // The amount is far below a cent, so the case shows that the lock looks at the stored value and
  // not at one rounded to two places.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingPaidAmount\" = 0.000001 WHERE \"receptionBookingId\" = ?",
       {paid["id"].get<int64_t>()});
  struct Case {
    const char* name;
    testsupport::Reply reply;
    std::string want;
  };
  // The requests are sent in order while the list is being built, before any result is checked.
  // Each one is refused and leaves its booking unchanged, so the same item and stamp can serve
  // several cases.
  const std::vector<Case> cases = {
      {"no stamp", put(item, body({{"expectedDateTime", ""}})), "409 bookingConcurrencyConflict"},
      {"a stale stamp", put(item, body({{"expectedDateTime", "2020-01-01 10:00:00"}})),
       "409 bookingConcurrencyConflict"},
      {"a paid amount", put(paid, body()), "400 lineLockedPaid"},
      {"a missing booking", send("PUT", "/api/v1/reception-bookings/999999", body()), "404 notFound"},
      {"a text id", send("PUT", "/api/v1/reception-bookings/x", body()), "400 invalidId"},
      {"a bad status", put(item, body({{"status", "soon"}})), "400 invalidStatus"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.reply), c.want) << c.name;

  // The item is read before the SQL below changes its status. That SQL leaves the stamp alone, so
  // the two updates that follow pass the stamp check and meet the exam rule itself.
  json inExam = json::parse(get(path(created(body({{"appointmentAt", day + " 14:00"}})))).res.body)["item"];
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = 'InExam', \"receptionBookingNote1\" = 'kept' "
      "WHERE \"receptionBookingId\" = ?",
      {inExam["id"].get<int64_t>()});
  EXPECT_EQ(refusal(put(inExam, body({{"lines", json::array()}}))), "409 linesLockedByExam");
  // The request also asks for Done and another service, and both are ignored without a refusal.
  // The blank note1 does not clear "kept", while note2 is stored.
  json notes = updated(inExam, body({{"note1", ""}, {"note2", "seen"}, {"status", "Done"}, {"serviceId", xray}}));
  EXPECT_EQ(notes["status"], "InExam") << "only the notes change in exam";
  EXPECT_EQ(notes["serviceId"], service);
  EXPECT_EQ(notes["note1"], "kept");
  EXPECT_EQ(notes["note2"], "seen");
}

TEST_F(BookingEdits, UpdateMovesAndDropsTheStay) {
  const int64_t type = id("INSERT INTO \"roomType\" (\"roomTypeTxt\") VALUES ('Single') RETURNING \"roomTypeId\"");
  // Rooms start with the Arabic status for empty and a daily price of 80, which differs from the
  // 50 sent with the stay, so the checks can tell which price was used.
  const auto room = [&](const std::string& n) {
    return id(
        "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomStatus\", \"roomTypeId\") "
        "VALUES (?, ?, 80, 'فارغة', ?) RETURNING \"roomId\"",
        {n, "Room " + n, type});
  };
  const int64_t first = room("1"), second = room("2");
  const json stay = {{"stayEnabled", true},
                     {"stayRoomId", first},
                     {"stayUnitPrice", 50},
                     {"stayNights", 2},
                     {"stayCheckIn", day + " 09:00"}};
  json item = created(body(stay));
  EXPECT_EQ(item["stayUnitPrice"], 50);
  // Two nights at the sent price: 2 x 50 = 100.
  EXPECT_EQ(item["stayAmount"], 100);
  item = updated(item, body(stay));
  EXPECT_EQ(item["stayUnitPrice"], 50) << "the same room keeps the sent price";
  json moved = stay;
  // The body still sends 50, but the room differs from the stored one, so its price of 80 applies
  // and 2 x 80 = 160.
  moved["stayRoomId"] = second;
  item = updated(item, body(moved));
  EXPECT_EQ(item["stayUnitPrice"], 80) << "a move takes the new room's price";
  EXPECT_EQ(item["stayAmount"], 160);
  // One update must change both rooms: the one left goes back to empty and the one taken becomes
  // occupied.
  EXPECT_EQ(roomStatus(first), "فارغة");
  EXPECT_EQ(roomStatus(second), "مشغولة");
  // A checked-out stay is stored as it was.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStayCheckOut\" = CURRENT_TIMESTAMP WHERE \"receptionBookingId\" = ?",
       {item["id"].get<int64_t>()});
  // The check-out was written by SQL, so the item is read again before it is used for the next
  // save.
  item = json::parse(get(path(item)).res.body)["item"];
  // Turning the stay off has no effect once it is checked out: room, amount and flag come back as
  // stored, though the request itself succeeds.
  json frozen = updated(item, body({{"stayEnabled", false}}));
  EXPECT_TRUE(frozen["stayEnabled"]);
  EXPECT_EQ(frozen["stayRoomId"], second);
  EXPECT_EQ(frozen["stayAmount"], 160);
  // Stay off frees the room.
  json other = created(body({{"appointmentAt", day + " 15:00"}, {"stayEnabled", true}, {"stayRoomId", first}}));
  EXPECT_EQ(roomStatus(first), "مشغولة");
  // The room id is sent along with the stay turned off, to show that the flag decides and the id
  // is dropped.
  other = updated(other, body({{"appointmentAt", day + " 15:00"}, {"stayEnabled", false}, {"stayRoomId", first}}));
  EXPECT_FALSE(other["stayEnabled"]);
  EXPECT_TRUE(other["stayRoomId"].is_null());
  EXPECT_EQ(roomStatus(first), "فارغة");
}

TEST_F(BookingEdits, TwoSavesOfOneCopy) {
  // One round could happen to run the two saves one after the other, so the race is repeated, each
  // time on a new booking with a fresh stamp.
  for (int round = 0; round < 20; ++round) {
    const json item = created(body({{"appointmentAt", day + " 00:00"}}));
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed; the results are read after both joins.
    std::vector<int> got(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        got[i] = put(item, body({{"appointmentAt", day + " 00:00"}, {"note2", "tab " + std::to_string(i)}})).status;
      });
    for (auto& t : threads) t.join();
    // Either save may win, so the statuses are sorted: exactly one 200 and one 409, whichever
    // thread got which.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{200, 409})) << round;
  }
}

class BookingLineEdits : public BookingEdits {
 protected:
  // The item's stamp overwrites whatever the body holds, unlike in put(), so a test with a stale
  // stamp has to call send() itself.
  testsupport::Reply append(const json& item, json b) {
    b["expectedDateTime"] = item["dateTime"];
    return send("POST", path(item, "/lines"), b);
  }
  testsupport::Reply patch(const json& item, int64_t line, json b) {
    b["expectedDateTime"] = item["dateTime"];
    return send("PATCH", path(item, "/lines/" + std::to_string(line)), b);
  }
  testsupport::Reply remove(const json& item, int64_t line) {
    // The DELETE carries its stamp in a JSON body, as the other writes do.
    return send("DELETE", path(item, "/lines/" + std::to_string(line)), {{"expectedDateTime", item["dateTime"]}});
  }
  // Within this class the name hides the booking({...}) helper that inserts rows directly; here it
  // unwraps the booking from a line route's reply.
  json booking(const testsupport::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["booking"];
  }
};

TEST_F(BookingLineEdits, AppendReopensAPaidBookingForWhatItAdds) {
  json item = created(body({{"serviceAmount", 100}}));
  const int64_t bid = item["id"];
  // The paid amount has a third decimal, so the remaining amounts below show rounding: 130.5 -
  // 100.004 = 30.496, reported as 30.5.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = TRUE, \"receptionBookingPaidAmount\" = 100.004 "
      "WHERE \"receptionBookingId\" = ?",
      {bid});
  item = json::parse(get(path(item)).res.body)["item"];
  auto r = append(item, {{"serviceId", xray}, {"amount", 30.5}, {"source", "reception"}});
  item = booking(r);
  EXPECT_EQ(r.json()["line"]["serviceId"], xray);
  EXPECT_FALSE(r.json()["line"]["isPrimary"]);
  EXPECT_EQ(r.json()["line"]["sortOrder"], 2);
  EXPECT_EQ(item["serviceAmount"], 130.5) << "the header is the sum of the lines";
  EXPECT_FALSE(item["isPaid"]);
  EXPECT_DOUBLE_EQ(item["remainingAmount"].get<double>(), 30.5);  // 130.5 - 100.004, to 2 places
  item = booking(append(item, {{"serviceId", xray}, {"amount", 80}, {"source", "reception"}}));
  EXPECT_FALSE(item["isPaid"]);
  // The lines now sum to 210.5, and 210.5 - 100.004 = 110.496, rounded to 110.5.
  EXPECT_DOUBLE_EQ(item["remainingAmount"].get<double>(), 110.5);
  // Not above the paid amount: paid again, unless an installment is open.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingPaidAmount\" = 500 WHERE \"receptionBookingId\" = ?", {bid});
  item = json::parse(get(path(item)).res.body)["item"];
  item = booking(append(item, {{"serviceId", xray}, {"amount", 1}, {"source", "reception"}}));
  EXPECT_TRUE(item["isPaid"]);
  // The lines come to 211.5 against 500 paid; the remaining amount stops at 0 instead of going
  // negative.
  EXPECT_EQ(item["remainingAmount"], 0);
  // The payment still covers the whole sum after the next line is added, so only this open
  // installment can keep the booking from being marked paid.
  exec(
      "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", \"receptionInstallmentDueDate\", "
      "\"receptionInstallmentAmount\", \"receptionInstallmentStatus\") VALUES (?, CURRENT_DATE, 10, 'Open')",
      {bid});
  item = json::parse(get(path(item)).res.body)["item"];
  EXPECT_FALSE(booking(append(item, {{"serviceId", xray}, {"amount", 1}, {"source", "reception"}}))["isPaid"]);
}

TEST_F(BookingLineEdits, TheExamTestTheLocksAndTheLastLine) {
  json item = created(body());
  const int64_t bid = item["id"];
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // A blank source is judged like the exam, and the source is matched without regard to case or
  // outer spaces. All four are refused, so the item's stamp still holds for the requests after
  // them.
  const std::vector<Case> appends = {
      {"blank source", {{"serviceId", xray}}, "400 serviceNotInExam"},
      {"exam in any case", {{"serviceId", xray}, {"source", " EXAM "}}, "400 serviceNotInExam"},
      {"no service", {{"source", "reception"}}, "400 serviceRequired"},
      {"a negative amount", {{"serviceId", xray}, {"source", "reception"}, {"amount", -1}}, "400 invalidAmount"},
  };
  for (const auto& c : appends) EXPECT_EQ(refusal(append(item, c.body)), c.want) << c.name;
  // This goes through send() because append() would replace the old stamp with the current one.
  EXPECT_EQ(refusal(send("POST", path(item, "/lines"),
                         {{"serviceId", xray}, {"source", "reception"}, {"expectedDateTime", "2020-01-01 10:00:00"}})),
            "409 bookingConcurrencyConflict");
  const int64_t primary = item["lines"][0]["id"];
  EXPECT_EQ(refusal(remove(item, primary)), "400 lastLineRequired");
  item =
      booking(append(item, {{"serviceId", xray}, {"departmentId", dept[1]}, {"amount", 20}, {"source", "reception"}}));
  const int64_t added = item["lines"][1]["id"];
  // Deleting the primary promotes the other and the header follows it.
  item = booking(remove(item, primary));
  ASSERT_EQ(item["lines"].size(), 1u);
  EXPECT_TRUE(item["lines"][0]["isPrimary"]);
  // Department, service and amount of the header now all come from the one line left.
  EXPECT_EQ(item["departmentId"], dept[1]);
  EXPECT_EQ(item["serviceId"], xray);
  EXPECT_EQ(item["serviceAmount"], 20);
  // A patch reprices the line and the header.
  auto patched = patch(item, added, {{"baseAmount", 50}, {"discountAmount", 5}, {"notes", " left eye "}});
  item = booking(patched);
  // The amount is derived from the two sent values: 50 - 5 = 45.
  EXPECT_EQ(patched.json()["line"]["amount"], 45);
  EXPECT_EQ(patched.json()["line"]["notes"], "left eye");
  EXPECT_EQ(item["serviceAmount"], 45);
  // The patch names no source, so it is held to the exam rule, even though xray is already this
  // line's service.
  EXPECT_EQ(refusal(patch(item, added, {{"serviceId", xray}})), "400 serviceNotInExam");
  EXPECT_EQ(refusal(patch(item, 999999, {{"notes", "x"}})), "400 lineNotFound");
  // Any paid amount locks the lines, here 1 against 45, and the lock covers a change of notes
  // alone as well as a deletion.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingPaidAmount\" = 1 WHERE \"receptionBookingId\" = ?", {bid});
  item = json::parse(get(path(item)).res.body)["item"];
  EXPECT_EQ(refusal(patch(item, added, {{"notes", "x"}})), "400 lineLockedPaid");
  EXPECT_EQ(refusal(remove(item, added)), "400 lineLockedPaid");
  // The paid amount goes back to 0 first, so the refusals below come from the status and not from
  // the payment lock.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingPaidAmount\" = 0, \"receptionBookingStatus\" = 'ExamPaused' "
      "WHERE \"receptionBookingId\" = ?",
      {bid});
  item = json::parse(get(path(item)).res.body)["item"];
  EXPECT_EQ(refusal(patch(item, added, {{"notes", "x"}})), "400 invalidStatus");
  EXPECT_EQ(refusal(append(item, {{"serviceId", xray}, {"source", "reception"}})), "400 invalidStatus");
}

}  // namespace

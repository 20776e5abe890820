// The day list narrowed to a department reads the lines kept by day: after
// concurrent bookings, lines, department changes, deletions and moves to
// another day, each department's day lists exactly the live bookings of
// the day whose header or a live line names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <random>
#include <thread>
#include <vector>

#include "bookings_fixture.hpp"
#include "reception/server/booking_row.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The day route is checked against the tables: listed() asks the route, full() works out the same
// answer with plain SQL, and randomWrite() changes the data in between. The comparison only holds
// once the writers have stopped, since the two sides are read at different moments.
class BookingLineDays : public testsupport::BookingsHttp {
 protected:
  std::vector<int64_t> listed(const std::string& date, int64_t department) {
    std::vector<int64_t> out;
    const json list = day("?date=" + date + "&departmentId=" + std::to_string(department));
    for (const auto& it : list["items"]) out.push_back(it["id"].get<int64_t>());
    // Sorted by id to match the ORDER BY in full(), so the test compares which bookings are listed
    // and not their order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every booking of the day tested against the department, written out.
  std::vector<int64_t> full(const std::string& date, int64_t department) {
    // IS DISTINCT FROM TRUE also counts a row whose deleted flag is null as live. EXISTS yields a
    // booking once however many of its lines name the department, and the department is bound
    // twice, for the header and for the lines.
    std::vector<int64_t> out;
    for (auto r = inst.db()->query(
             inst.ctx(),
             "SELECT b.\"receptionBookingId\" FROM \"receptionBooking\" b WHERE b.\"receptionBookingIsDeleted\" IS "
             "DISTINCT FROM TRUE AND CAST(b.\"receptionBookingAppointmentAt\" AS DATE) = CAST(? AS DATE) AND "
             "(b.\"receptionBookingDepartmentId\" = ? OR EXISTS (SELECT 1 FROM \"receptionBookingLine\" l WHERE "
             "l.\"receptionBookingLineBookingId\" = b.\"receptionBookingId\" AND l.\"receptionBookingLineIsDeleted\" "
             "IS DISTINCT FROM TRUE AND l.\"receptionBookingLineDepartmentId\" = ?)) ORDER BY 1",
             {date, department, department});
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }

  // One random write in its own transaction, the booking's row locked
  // first as the booking routes do.
  void randomWrite(std::mt19937& rng) {
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    const int64_t d = dept[rng() % dept.size()];
    // The date falls on the first or second of March 2025, at a full hour from 08 to 17, so moves
    // go between the two days and also within one.
    const std::string at = fmt::format("2025-03-0{} {:02}:00:00", 1 + rng() % 2, 8 + rng() % 10);
    // Gives a random id from 1 up to the highest in the table, or 0 when the table is empty. The
    // id may belong to a row that has been removed, in which case the statements below match
    // nothing.
    const auto pick = [&](const char* table, const char* column) {
      auto row = db->query_row(ctx, fmt::format("SELECT MAX(\"{}\") FROM \"{}\"", column, table));
      const int64_t top = row ? row->opt_int64(0).value_or(0) : 0;
      return top > 0 ? 1 + int64_t(rng() % top) : int64_t{0};
    };
    // Of the eight values, 0 adds a booking, 1 adds a line, 2 to 4 change a line, 5 and 6 both
    // move a booking, and 7 flips its deleted flag. Moves are therefore twice as likely as any
    // other write.
    const int op = rng() % 8;
    if (op == 0) {
      // A new booking has no row to lock yet, so it skips the transaction below.
      booking({.department = d, .at = at});
      return;
    }
    int64_t b = pick("receptionBooking", "receptionBookingId"), l = 0;
    // A write to a line must lock the booking that owns it, so the owner is looked up first.
    // Reading it before the lock is enough because none of these writes gives a line to another
    // booking.
    if (op >= 2 && op <= 4) {
      l = pick("receptionBookingLine", "receptionBookingLineId");
      auto owner = db->query_row(ctx,
                                 "SELECT \"receptionBookingLineBookingId\" FROM \"receptionBookingLine\" WHERE "
                                 "\"receptionBookingLineId\" = ?",
                                 {l});
      if (!owner) return;
      b = owner->get_int64(0);
    }
    db::Tx tx = db->begin(ctx);
    // The lock lasts until the transaction ends, so writers on the same booking, whether they
    // touch its header or its lines, take turns or fail rather than interleave.
    tx.query_row(ctx, "SELECT 1 FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? WITH LOCK", {b});
    switch (op) {
      // The booking id comes from a SELECT on the booking table, so an id without a row inserts
      // nothing instead of a line without a booking.
      case 1:
        tx.exec(ctx,
                "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", "
                "\"receptionBookingLineServiceId\", \"receptionBookingLineDepartmentId\", "
                "\"receptionBookingLineDoctorAccountId\", \"receptionBookingLineIsDeleted\") SELECT "
                "\"receptionBookingId\", ?, ?, ?, FALSE FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?",
                {service, d, doctor, b});
        break;
      case 2:
        tx.exec(ctx,
                "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineDepartmentId\" = ? WHERE "
                "\"receptionBookingLineId\" = ?",
                {d, l});
        break;
      // The flag is flipped, with null read as live, so a deleted line can also come back and must
      // then reappear in its department's day.
      case 3:
        tx.exec(ctx,
                "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = NOT COALESCE("
                "\"receptionBookingLineIsDeleted\", FALSE) WHERE \"receptionBookingLineId\" = ?",
                {l});
        break;
      case 4:
        tx.exec(ctx, "DELETE FROM \"receptionBookingLine\" WHERE \"receptionBookingLineId\" = ?", {l});
        break;
      case 5:
      case 6:
        tx.exec(ctx,
                "UPDATE \"receptionBooking\" SET \"receptionBookingAppointmentAt\" = CAST(? AS TIMESTAMP) WHERE "
                "\"receptionBookingId\" = ?",
                {at, b});
        break;
      // Value 7 flips the booking itself, which takes it out of the lists or brings it back
      // together with its lines.
      default:
        tx.exec(ctx,
                "UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = NOT COALESCE("
                "\"receptionBookingIsDeleted\", FALSE) WHERE \"receptionBookingId\" = ?",
                {b});
    }
    tx.commit();
  }
};

TEST_F(BookingLineDays, EachDepartmentsDayEqualsTheBookingsTestedOneByOneAfterConcurrentWrites) {
  // Odd numbers go to the first of March and even ones to the second, so both days hold bookings
  // before the writers start.
  for (int i = 0; i < 20; ++i)
    booking({.department = dept[i % dept.size()], .at = i % 2 ? "2025-03-01 09:00:00" : "2025-03-02 09:00:00"});
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // The fixed seeds 3 to 6 give each writer the same sequence of random numbers in every run;
      // how the threads interleave still varies.
      std::mt19937 rng(t + 3);
      for (int i = 0; i < 150; ++i) {
        try {
          randomWrite(rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one row: the later one is refused
        }
      }
    });
  for (auto& w : writers) w.join();
  // Four writers make 600 attempts, and more than 400 must finish without an exception. Otherwise
  // the lists would be compared after too little change. An attempt that found no line counts as
  // finished too.
  EXPECT_GT(written.load(), 400);
  size_t seen = 0;
  // None of the writes uses the third of March, so that day must be empty for each department.
  for (const char* date : {"2025-03-01", "2025-03-02", "2025-03-03"})
    for (int64_t d : dept) {
      const std::vector<int64_t> expected = full(date, d);
      seen += expected.size();
      EXPECT_EQ(listed(date, d), expected) << date << ", department " << d;
    }
  // Two empty lists are equal as well, so this makes sure that real bookings were compared.
  EXPECT_GT(seen, 20u);
}

}  // namespace

namespace {

// The day list reads each link of its rows apart; the single booking's
// query joins them. After concurrent renames, deletions and restorations of
// the links and moves of the bookings, every listed row equals the joined
// row of its booking.
class BookingDayRows : public BookingLineDays {
 protected:
  // The patients alternate: odd ones get a contract party and allergies, even ones get 0 and an
  // empty text, so rows with and without those links are both present. The balances are 0, 10.5,
  // 21 and 31.5.
  void SetUp() override {
    BookingLineDays::SetUp();
    for (int i = 0; i < 4; ++i) {
      patients.push_back(party("Patient " + std::to_string(i), 6));
      exec(
          "UPDATE \"account\" SET \"accountCode\" = ?, \"accountBalance\" = ?, \"accountContractId\" = ?, "
          "\"accountAllergies\" = ? WHERE \"accountId\" = ?",
          {"P" + std::to_string(i), 10.5 * i, i % 2 ? contractParty : int64_t{0}, i % 2 ? "dust" : "", patients.back()});
    }
    methods.push_back(
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\") VALUES ('Cash', 'Cash') "
           "RETURNING \"payMethodId\""));
    const int64_t building = id("INSERT INTO \"building\" (\"buildingTxt\") VALUES ('North') RETURNING \"buildingId\"");
    const int64_t type = id("INSERT INTO \"roomType\" (\"roomTypeTxt\") VALUES ('Single') RETURNING \"roomTypeId\"");
    // Both rooms share one building and one type and differ in number, name and floor.
    for (int i = 0; i < 2; ++i)
      rooms.push_back(
          id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomBuildingId\", \"roomFloorNumber\", "
             "\"roomStatus\", \"roomTypeId\") VALUES (?, ?, ?, ?, 'Free', ?) RETURNING \"roomId\"",
             {std::to_string(100 + i), "Room " + std::to_string(i), building, i, type}));
  }

  // The booking's row as the single read's query joins it, with the two
  // counts of the listed row (they are not read apart).
  json joined(const json& listed) {
    const int64_t bid = listed["id"].get<int64_t>();
    auto r = inst.db()->query_row(inst.ctx(),
                                  std::string(reception::kReceptionBookingRowSelect) +
                                      reception::kReceptionBookingRowFrom + "WHERE b.\"receptionBookingId\" = ?",
                                  {bid});
    // A booking that the query does not return becomes a JSON null, which fullRow() checks before
    // it adds counts.
    if (!r) return nullptr;
    reception::ReceptionBookingRow row;
    reception::scanReceptionBookingRow(*r, row);
    // The counts are copied from the row under test, so comparing with this result says nothing
    // about them. Where they matter, fullRow() overwrites them with the values from counted().
    row.serviceLineCount = listed["serviceLineCount"].get<int64_t>();
    row.openInstallmentCount = listed["openInstallmentCount"].get<int64_t>();
    std::string text;
    row.appendJSONText(text);
    // The row is written by its own serializer and parsed back, so both sides are compared as JSON
    // values and the order of keys plays no part.
    return json::parse(text);
  }

  // One change of a link, or of a booking's links, in its own transaction.
  void randomLinkWrite(std::mt19937& rng) {
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    const auto of = [&](const std::vector<int64_t>& v) { return v[rng() % v.size()]; };
    const std::string n = std::to_string(rng() % 1000);
    // Values 0 to 6 each change one linked table; 7 and 8 both fall to the default and change the
    // booking's own links.
    const int op = rng() % 9;
    switch (op) {
      case 0:
        // The balance is a multiple of a quarter, from 0 to 124.75, which a double holds exactly,
        // so equality checks are not disturbed by rounding.
        db->exec(ctx, "UPDATE \"account\" SET \"accountTxt\" = ?, \"accountBalance\" = ? WHERE \"accountId\" = ?",
                 {"Patient " + n, double(rng() % 500) / 4, of(patients)});
        break;
      case 1:
        // One time in four the flag flipped is the doctor's instead of a patient's.
        db->exec(ctx,
                 "UPDATE \"account\" SET \"accountIsDeleted\" = NOT COALESCE(\"accountIsDeleted\", FALSE) WHERE "
                 "\"accountId\" = ?",
                 {rng() % 4 ? of(patients) : doctor});
        break;
      case 2:
        db->exec(ctx,
                 "UPDATE \"department\" SET \"departmentTxt\" = ?, \"departmentQueueLetter\" = ?, "
                 "\"departmentExamShowDental\" = ? WHERE \"departmentId\" = ?",
                 {"Dept " + n, rng() % 2 ? "q" : "", rng() % 2 == 0, of(dept)});
        break;
      case 3:
        db->exec(ctx,
                 "UPDATE \"department\" SET \"departmentIsDeleted\" = NOT COALESCE(\"departmentIsDeleted\", FALSE) "
                 "WHERE \"departmentId\" = ?",
                 {of(dept)});
        break;
      case 4:
        // The service is marked deleted about one time in three and live otherwise, so it comes
        // and goes during the run.
        db->exec(ctx, "UPDATE \"service\" SET \"serviceTxt\" = ?, \"serviceIsDeleted\" = ? WHERE \"serviceId\" = ?",
                 {"Service " + n, rng() % 3 == 0, service});
        break;
      case 5:
        db->exec(ctx, "UPDATE \"room\" SET \"roomTxt\" = ?, \"roomIsDeleted\" = ? WHERE \"roomId\" = ?",
                 {"Room " + n, rng() % 3 == 0, of(rooms)});
        break;
      case 6:
        db->exec(ctx,
                 "UPDATE \"paymentMethod\" SET \"payMethodTxt\" = ?, \"payMethodIsDeleted\" = ? WHERE "
                 "\"payMethodId\" = ?",
                 {"Method " + n, rng() % 3 == 0, of(methods)});
        break;
      default: {
        // The tests add bookings before they start the writers, so there is a highest id to draw
        // from.
        auto top = db->query_row(ctx, "SELECT MAX(\"receptionBookingId\") FROM \"receptionBooking\"");
        const int64_t b = 1 + int64_t(rng() % top->get_int64(0));
        // The stay flag and the room are drawn separately, so a room may be set while the stay is
        // off. The room is null one time in three, the payment method half the time, and the queue
        // number runs from 0 to 4.
        db->exec(ctx,
                 "UPDATE \"receptionBooking\" SET \"receptionBookingPatientAccountId\" = ?, "
                 "\"receptionBookingStayEnabled\" = ?, \"receptionBookingStayRoomId\" = ?, "
                 "\"receptionBookingPaymentMethodId\" = ?, \"receptionBookingQueueNo\" = ? WHERE "
                 "\"receptionBookingId\" = ?",
                 {of(patients), rng() % 2 == 0, rng() % 3 ? db::Value(of(rooms)) : db::Value(),
                  rng() % 2 ? db::Value(of(methods)) : db::Value(), int64_t(rng() % 5), b});
      }
    }
  }

  // The two counts of a booking as the list's statement counts them.
  std::pair<int64_t, int64_t> counted(int64_t bid) {
    // Installments count only when the booking has a sales invoice or an amount still owed, and
    // then only live ones that are open or overdue, with a null status read as open. The third
    // column is the header's service, needed for the line count below.
    auto r = inst.db()->query_row(
        inst.ctx(),
        "SELECT (SELECT COUNT(*) FROM \"receptionBookingLine\" l WHERE l.\"receptionBookingLineBookingId\" = "
        "b.\"receptionBookingId\" AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE), "
        "IIF(COALESCE(b.\"receptionBookingSalesInvoiceId\", 0) > 0 OR COALESCE(b.\"receptionBookingRemainingAmount\", "
        "0) > 0, (SELECT COUNT(*) FROM \"receptionInstallment\" i WHERE i.\"receptionInstallmentBookingId\" = "
        "b.\"receptionBookingId\" AND i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND "
        "COALESCE(i.\"receptionInstallmentStatus\", 'Open') IN ('Open', 'Overdue')), 0), "
        "COALESCE(b.\"receptionBookingServiceId\", 0) FROM \"receptionBooking\" b WHERE b.\"receptionBookingId\" = ?",
        {bid});
    const int64_t lines = r->get_int64(0);
    // A booking without live lines still counts as one line when its header names a service;
    // without a service it counts 0.
    return {lines < 1 && r->get_int64(2) > 0 ? 1 : lines, r->get_int64(1)};
  }
  // The whole row of a booking computed from the tables: the joined row
  // with its counts.
  json fullRow(int64_t bid) {
    // joined() needs an object with an id and the two counts, so it gets zeros that are replaced
    // below.
    json row = joined(json{{"id", bid}, {"serviceLineCount", 0}, {"openInstallmentCount", 0}});
    if (row.is_null()) return row;
    const auto [lines, installments] = counted(bid);
    row["serviceLineCount"] = lines;
    row["openInstallmentCount"] = installments;
    return row;
  }
  // The live bookings of the day in the list's order.
  std::vector<int64_t> dayIds(const std::string& date) {
    std::vector<int64_t> out;
    for (auto r = inst.db()->query(inst.ctx(),
                                   "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE "
                                   "\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND "
                                   "CAST(\"receptionBookingAppointmentAt\" AS DATE) = CAST(? AS DATE) ORDER BY 1",
                                   {date});
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  // Every list of both days (the whole day and each department's) against
  // the tables: the same bookings, each row equal to its full row.
  void expectListsEqualTheTables(const std::string& after) {
    for (const char* date : {"2025-03-01", "2025-03-02"}) {
      // The first query is the whole day with dayIds() as its expected answer; the loop below adds
      // one query per department, answered by full().
      std::vector<std::pair<std::string, std::vector<int64_t>>> queries = {{std::string("?date=") + date, dayIds(date)}};
      for (int64_t d : dept)
        queries.push_back({std::string("?date=") + date + "&departmentId=" + std::to_string(d), full(date, d)});
      for (const auto& [q, expected] : queries) {
        const json list = day(q);
        std::vector<int64_t> ids;
        for (const auto& item : list["items"]) {
          ids.push_back(item["id"].get<int64_t>());
          // Each row is recomputed from the tables as it is met, so nothing may write while this
          // runs or the two sides would be read from different states.
          EXPECT_EQ(item, fullRow(ids.back())) << after << ": " << q;
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, expected) << after << ": " << q;
      }
    }
  }

  // SetUp() fills these ids before any thread starts and the writers only read them, so the
  // threads can share them without a lock.
  std::vector<int64_t> patients, methods, rooms;
};

TEST_F(BookingDayRows, EveryListedRowEqualsTheJoinedRowAfterConcurrentChangesOfItsLinks) {
  for (int i = 0; i < 24; ++i)
    booking({.department = dept[i % dept.size()],
             .patient = patients[i % patients.size()],
             .at = i % 2 ? "2025-03-01 09:00:00" : "2025-03-02 10:30:00",
             .serviceAmount = 50.25});
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      std::mt19937 rng(t + 11);
      // Four writers make 480 attempts, a third of them on bookings and lines and the rest on
      // linked rows; more than 300 must finish for the check below.
      for (int i = 0; i < 120; ++i) {
        try {
          if (i % 3 == 0) randomWrite(rng);
          else randomLinkWrite(rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one row: the later one is refused
        }
      }
    });
  // Lists read while the writers run must answer.
  for (int i = 0; i < 20; ++i) day("?date=2025-03-01");
  // The lists are compared only after all writers have ended; the ones read above just have to
  // answer.
  for (auto& w : writers) w.join();
  EXPECT_GT(written.load(), 300);
  // Each kind of link both live and gone at the end.
  exec("UPDATE \"department\" SET \"departmentIsDeleted\" = (\"departmentId\" = ?)", {dept[0]});
  // The flag is set from the comparison itself, so one statement deletes patients[0] and restores
  // patients[1], whatever the writers left behind.
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = (\"accountId\" = ?) WHERE \"accountId\" IN (?, ?)",
       {patients[0], patients[0], patients[1]});
  // The same form covers both rooms: rooms[0] ends up deleted and rooms[1] live.
  exec("UPDATE \"room\" SET \"roomIsDeleted\" = (\"roomId\" = ?)", {rooms[0]});
  size_t seen = 0;
  for (const char* date : {"2025-03-01", "2025-03-02"}) {
    // The search matches the names given to the patients, so a filtered list is compared with the
    // joined rows as well.
    std::vector<std::string> queries = {std::string("?date=") + date, std::string("?date=") + date + "&search=Patient"};
    for (int64_t d : dept) queries.push_back(std::string("?date=") + date + "&departmentId=" + std::to_string(d));
    for (const std::string& q : queries) {
      const json list = day(q);
      for (const auto& item : list["items"]) {
        ++seen;
        // This covers the links and the row's own values; joined() takes the two counts from the
        // item, so they are not tested here.
        EXPECT_EQ(item, joined(item)) << q;
      }
    }
  }
  EXPECT_GT(seen, 40u);
}

}  // namespace

namespace {

// The day lists keep their rows' own values and counts and their patients'
// between requests. After each change of what they keep, alone, every list
// of both days equals the rows computed from the tables; then again after
// concurrent changes with lists read while they run.
TEST_F(BookingDayRows, KeptListsEqualTheTablesAfterEachChangeOfWhatTheyKeep) {
  std::vector<int64_t> b;
  // Booking i has patient i % 4, and odd ones lie on the first of March. The changes below pick
  // their bookings by these indexes.
  for (int i = 0; i < 12; ++i)
    b.push_back(booking({.department = dept[i % dept.size()],
                         .patient = patients[i % patients.size()],
                         .at = i % 2 ? "2025-03-01 09:00:00" : "2025-03-02 10:30:00",
                         .serviceAmount = 50.25}));
  // The first six bookings get a line in the department after their header's, so each belongs to
  // the lists of two departments.
  for (int i = 0; i < 6; ++i) line({.booking = b[i], .department = dept[(i + 1) % dept.size()]});
  expectListsEqualTheTables("first reads");
  // Nothing has changed since the previous call, so this pass checks the answers given from what
  // the first one left kept.
  expectListsEqualTheTables("kept reads");
  // Per counted(), this open installment does not count while the booking owes nothing. The steps
  // below on b[3] then take its count to 1 when 30.5 is owed, to 0 when the installment is paid,
  // and to 1 again with an overdue one.
  const int64_t installment =
      id("INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", \"receptionInstallmentDueDate\", "
         "\"receptionInstallmentAmount\", \"receptionInstallmentStatus\") VALUES (?, CAST('2025-03-05 00:00:00' AS "
         "TIMESTAMP), 20, 'Open') RETURNING \"receptionInstallmentId\"",
         {b[3]});
  expectListsEqualTheTables("an installment of a booking with nothing owed");
  // The order matters, since later entries build on earlier ones. The room renamed near the end,
  // for instance, shows in a list because b[6] was given it before, and the installment steps on
  // b[3] follow one another.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a booking's note and status",
       [&] {
         exec(
             "UPDATE \"receptionBooking\" SET \"receptionBookingNote1\" = 'moved up', \"receptionBookingStatus\" = "
             "'Waiting', \"receptionBookingQueueNo\" = 4 WHERE \"receptionBookingId\" = ?",
             {b[1]});
       }},
      {"a booking's amounts owed",
       [&] {
         // Only the booking changes here, yet its installment count must change too, so a kept
         // count cannot depend on the installment table alone.
         exec(
             "UPDATE \"receptionBooking\" SET \"receptionBookingRemainingAmount\" = 30.5 WHERE "
             "\"receptionBookingId\" = ?",
             {b[3]});
       }},
      {"an installment paid",
       [&] {
         exec(
             "UPDATE \"receptionInstallment\" SET \"receptionInstallmentStatus\" = 'Paid' WHERE "
             "\"receptionInstallmentId\" = ?",
             {installment});
       }},
      {"an installment added",
       [&] {
         id("INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", "
            "\"receptionInstallmentDueDate\", \"receptionInstallmentAmount\", \"receptionInstallmentStatus\") "
            "VALUES (?, CAST('2025-03-06 00:00:00' AS TIMESTAMP), 10, 'Overdue') RETURNING \"receptionInstallmentId\"",
            {b[3]});
       }},
      {"a line added", [&] { line({.booking = b[7], .department = dept[0]}); }},
      {"a line moved to another department",
       [&] {
         // This moves all lines of b[0], so it must leave the list of its old line's department
         // unless the header names that one, and join the list of dept[2].
         exec(
             "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineDepartmentId\" = ? WHERE "
             "\"receptionBookingLineBookingId\" = ?",
             {dept[2], b[0]});
       }},
      {"a line deleted",
       [&] {
         // With its lines gone b[2] is listed only under its header's department, and its line
         // count follows the rule for bookings without lines.
         exec(
             "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = TRUE WHERE "
             "\"receptionBookingLineBookingId\" = ?",
             {b[2]});
       }},
      {"a booking moved to the other day",
       [&] {
         // b[4] starts on the second of March, so one list must lose it and the other gain it.
         exec(
             "UPDATE \"receptionBooking\" SET \"receptionBookingAppointmentAt\" = CAST('2025-03-01 11:00:00' AS "
             "TIMESTAMP) WHERE \"receptionBookingId\" = ?",
             {b[4]});
       }},
      {"a booking deleted",
       [&] {
         exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?",
              {b[5]});
       }},
      {"a booking given another patient and a room",
       [&] {
         // The patient changes from patients[2], who has no contract party, to patients[1], who
         // has one, so the fields that come from the patient must change along with the link.
         exec(
             "UPDATE \"receptionBooking\" SET \"receptionBookingPatientAccountId\" = ?, "
             "\"receptionBookingStayEnabled\" = TRUE, \"receptionBookingStayRoomId\" = ? WHERE "
             "\"receptionBookingId\" = ?",
             {patients[1], rooms[0], b[6]});
       }},
      {"a patient's balance",
       [&] { exec("UPDATE \"account\" SET \"accountBalance\" = 77.25 WHERE \"accountId\" = ?", {patients[0]}); }},
      {"a patient's name and allergies",
       [&] {
         // After b[6] was moved away, b[2] and b[10] still belong to this patient, so a single
         // rename must show in more than one row.
         exec(
             "UPDATE \"account\" SET \"accountTxt\" = 'Renamed', \"accountAllergies\" = 'pollen' WHERE "
             "\"accountId\" = ?",
             {patients[2]});
       }},
      {"a contract party's name",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Insurer Two' WHERE \"accountId\" = ?", {contractParty}); }},
      {"a patient deleted",
       [&] { exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {patients[3]}); }},
      {"a department renamed",
       [&] {
         exec(
             "UPDATE \"department\" SET \"departmentTxt\" = 'Eyes', \"departmentQueueLetter\" = 'e' WHERE "
             "\"departmentId\" = ?",
             {dept[1]});
       }},
      {"the doctor renamed",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Dr Mona' WHERE \"accountId\" = ?", {doctor}); }},
      {"a room renamed", [&] { exec("UPDATE \"room\" SET \"roomTxt\" = 'Suite' WHERE \"roomId\" = ?", {rooms[0]}); }},
      {"a booking removed for good",
       [&] {
         // Here the rows really disappear instead of being flagged, first the lines and then the
         // booking, so a kept row must go without any update to it.
         exec("DELETE FROM \"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ?", {b[8]});
         exec("DELETE FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?", {b[8]});
       }},
  };
  // Each check also reads every list again, so the next change always meets lists that are already
  // kept. If several changes were made before one check, a change that went unnoticed could be
  // hidden by another.
  for (const auto& [what, change] : changes) {
    change();
    expectListsEqualTheTables(what);
  }
  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      // The seeds 23 to 25 differ from those of the other tests, so the writers follow other
      // sequences. Their turns alternate between booking or line writes and link writes.
      std::mt19937 rng(t + 23);
      for (int i = 0; i < 100; ++i) {
        try {
          if (i % 2 == 0) randomWrite(rng);
          else randomLinkWrite(rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one row: the later one is refused
        }
      }
    });
  // Lists read between the writes keep what they read then.
  std::thread reader([&] {
    // The reader keeps asking for both days and for each department of the first, so lists are
    // built and kept in the middle of the writes.
    while (!stop) {
      for (const char* q : {"?date=2025-03-01", "?date=2025-03-02"}) day(q);
      for (int64_t d : dept) day("?date=2025-03-01&departmentId=" + std::to_string(d));
    }
  });
  for (auto& w : writers) w.join();
  // Set only after the writers are done, so the reader runs alongside all of them, and before its
  // join, which would otherwise wait forever.
  stop = true;
  reader.join();
  EXPECT_GT(written.load(), 200);
  // The writes are over, so a list kept from a read in the middle of them must now show the final
  // state of the tables.
  expectListsEqualTheTables("concurrent writes");
}

}  // namespace

// The day list, the turns board and the single read through the router:
// filters, order, counts, the board's groups, refusals and the doctor lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "auth/permission_store.hpp"
#include "bookings_fixture.hpp"
#include "db/querier.hpp"
#include "reception/server/booking_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Writes bookings, lines, phases and installments straight into the tables and checks what the
// read endpoints make of them. Most tests change a row and read again, which shows which values
// are worked out at read time and which come from a stored flag. The day list also serves as the
// yardstick for the turns board, whose rows are rebuilt from it and compared whole. One read does
// write: the first look at a line's phases creates its progress rows. The last test swaps the
// fixture's token for a doctor's, so its requests from there on run under his scope.
class BookingReads : public testsupport::BookingsHttp {
 protected:
  // Keeps the order of the reply, so comparing the result checks sorting as well as membership. An
  // item without an id becomes 0 and shows up as a mismatch.
  std::vector<int64_t> ids(const json& items) {
    std::vector<int64_t> out;
    for (const auto& it : items) out.push_back(it.value("id", int64_t{0}));
    return out;
  }
};

TEST_F(BookingReads, AnEmptyDayAndRefusals) {
  // A day without bookings answers with empty arrays and zero counts, not with null or 404.
  const json d = day("?date=2025-03-01");
  EXPECT_EQ(d["items"], json::array());
  EXPECT_EQ(d["stats"], (json{{"total", 0}, {"outside", 0}, {"waiting", 0}, {"done", 0}}));
  EXPECT_EQ(d["date"], "2025-03-01");
  auto t = get("/api/v1/reception-bookings/turns?date=2025-03-01");
  ASSERT_EQ(t.status, 200) << t.res.body;
  EXPECT_EQ(t.json()["items"], json::array());
  EXPECT_EQ(t.json()["groups"], json::array());

  const int64_t gone = booking({});
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?", {gone});
  // An id of 0 is malformed and gets 400. 9999999999 is a well-formed number above the INTEGER
  // limit of 2147483647, so it reads as a row that does not exist: 404, not a database error.
  expectRefusals({
      {"an impossible day", "GET", "/api/v1/reception-bookings?date=2025-02-30", "", "400 invalidDate"},
      {"a day of another form", "GET", "/api/v1/reception-bookings/turns?date=01-03-2025", "", "400 invalidDate"},
      {"a text id", "GET", "/api/v1/reception-bookings/abc", "", "400 invalidId"},
      {"id 0", "GET", "/api/v1/reception-bookings/0", "", "400 invalidId"},
      {"beyond INTEGER", "GET", "/api/v1/reception-bookings/9999999999", "", "404 notFound"},
      {"deleted", "GET", "/api/v1/reception-bookings/" + std::to_string(gone), "", "404 notFound"},
  });
  // The deleted booking lies on this day, yet the list stays as empty as before.
  EXPECT_EQ(day("?date=2025-03-01")["items"], json::array());
}

TEST_F(BookingReads, TheDayListFiltersOrdersAndCounts) {
  const int64_t other = party("Mona Adel", 6);
  // Gives the second patient a phone that the search for 2299 further down can find in its middle.
  exec("UPDATE \"account\" SET \"accountPhone1\" = '0122999' WHERE \"accountId\" = ?", {other});
  struct Row {
    std::string at, status;
    int64_t patient;
  };
  // Times are out of order on purpose, and two rows share 09:00 to force the tie on id. The last
  // two sit just outside the day: midnight of the next day and the last minute of the day before.
  const std::vector<Row> rows = {
      {"2025-03-01 11:00:00", "Waiting", patient},    {"2025-03-01 09:00:00", "InExam", other},
      {"2025-03-01 09:00:00", "ExamPaused", patient}, {"2025-03-01 12:00:00", "Done", patient},
      {"2025-03-01 13:00:00", "NoShow", patient},     {"2025-03-01 14:00:00", "Cancelled", patient},
      {"2025-03-01 15:00:00", "Booked", patient},     {"2025-03-01 16:00:00", "Odd", patient},
      {"2025-03-02 00:00:00", "Waiting", patient},    {"2025-02-28 23:59:00", "Waiting", patient}};
  std::vector<int64_t> made;
  for (const auto& r : rows) made.push_back(booking({.patient = r.patient, .at = r.at, .status = r.status}));
  // Row 6 loses its status altogether; it must still be listed and read as Outside.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = NULL WHERE \"receptionBookingId\" = ?", {made[6]});

  const json d = day("?date=2025-03-01");
  // Appointment, then id; the neighbouring days stay out.
  EXPECT_EQ(ids(d["items"]),
            (std::vector<int64_t>{made[1], made[2], made[0], made[3], made[4], made[5], made[6], made[7]}));
  // 2 + 3 + 1 = 6 of 8: two rows count in the total and in no other figure, so the parts need not
  // add up to it.
  EXPECT_EQ(d["stats"], (json{{"total", 8}, {"outside", 2}, {"waiting", 3}, {"done", 1}}));
  const json first = d["items"][0];
  // The list leaves the lines out: an empty array here does not mean that the booking has none. A
  // null carryForwardLines likewise differs from the single read's empty array, which says that
  // nothing is carried.
  EXPECT_EQ(first["lines"], json::array());
  EXPECT_TRUE(first["carryForwardLines"].is_null());
  EXPECT_EQ(first["serviceLineCount"], 1);  // the header's service
  EXPECT_EQ(d["items"][6]["status"], "Outside");

  // The counts of a row: its live lines; its open installments only once it
  // owes something or has an invoice.
  line({.booking = made[0], .primary = true});
  line({.booking = made[0], .sortOrder = 2});
  const int64_t gone = line({.booking = made[0], .sortOrder = 3});
  exec(
      "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = TRUE "
      "WHERE \"receptionBookingLineId\" = ?",
      {gone});
  // Three installments, of which Open and Overdue count as open and Paid does not: 2 once they are
  // shown.
  for (const char* status : {"Open", "Overdue", "Paid"})
    exec(
        "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", \"receptionInstallmentDueDate\", "
        "\"receptionInstallmentAmount\", \"receptionInstallmentStatus\") VALUES (?, '2025-03-01', 10, ?)",
        {made[0], status});
  // Sends a new request at each call, so it sees the updates in between. Index 2 is where the
  // 11:00 booking sorts, after the two at 09:00; the id check below guards that.
  const auto row0 = [&] { return day("?date=2025-03-01")["items"][2]; };
  EXPECT_EQ(row0()["id"], made[0]);
  EXPECT_EQ(row0()["serviceLineCount"], 2);
  // The installments exist already, but the booking owes nothing yet, so the count stays 0.
  EXPECT_EQ(row0()["openInstallmentCount"], 0);
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingRemainingAmount\" = 20 WHERE \"receptionBookingId\" = ?",
       {made[0]});
  EXPECT_EQ(row0()["openInstallmentCount"], 2);
  // The single read must apply the same rule as the list.
  EXPECT_EQ(one(made[0])["openInstallmentCount"], 2);

  // The search: part of a phone, a name or a code.
  EXPECT_EQ(ids(day("?date=2025-03-01&search=2299")["items"]), std::vector<int64_t>{made[1]});
  // Lower case finds "Mona": the search ignores case.
  EXPECT_EQ(ids(day("?date=2025-03-01&search=mona")["items"]), std::vector<int64_t>{made[1]});
  // The code belongs to the first patient, who has seven of the day's eight bookings.
  EXPECT_EQ(day("?date=2025-03-01&search=P-1")["items"].size(), 7u);
}

TEST_F(BookingReads, ALineInAnotherDepartmentListsTheBookingThereAndTheBoardGroupsByHeader) {
  // The header stays in the first department; the second line below is what ties this booking to
  // the other one.
  const int64_t b1 = booking({.status = "Waiting", .queueNo = 2});
  line({.booking = b1, .department = dept[0], .primary = true, .queueNo = 2});
  line({.booking = b1, .department = dept[1], .sortOrder = 2, .queueNo = 1});
  // Stored with spaces and in lower case, and without a queue number: it must still count as
  // waiting, and it sorts ahead of the numbered ones.
  const int64_t unnumbered = booking({.at = "2025-03-01 11:00:00", .status = " waiting "});
  const int64_t b3 = booking({.at = "2025-03-01 08:00:00", .status = "Waiting", .queueNo = 5});
  const int64_t dept2 = booking({.department = dept[1], .status = "Waiting", .queueNo = 3});
  // Holds the lowest number of the day but is Done, so it must neither appear on the board nor
  // become the next number.
  booking({.status = "Done", .queueNo = 1});

  // The first booking is found through its line and the second through its header.
  EXPECT_EQ(ids(day("?date=2025-03-01&departmentId=" + std::to_string(dept[1]))["items"]),
            (std::vector<int64_t>{b1, dept2}));
  // A department id beyond INTEGER matches nothing and gives an empty list, not a refusal.
  EXPECT_EQ(day("?date=2025-03-01&departmentId=9999999999")["items"], json::array());

  auto t = get("/api/v1/reception-bookings/turns?date=2025-03-01");
  ASSERT_EQ(t.status, 200) << t.res.body;
  const json board = t.json();
  // Order is department, queue number, id. The appointment does not matter: the 08:00 booking has
  // number 5 and comes after number 2.
  EXPECT_EQ(ids(board["items"]), (std::vector<int64_t>{unnumbered, b1, b3, dept2}));
  ASSERT_EQ(board["groups"].size(), 2u);
  const json g = board["groups"][0];
  EXPECT_EQ(g["departmentId"], dept[0]);
  EXPECT_EQ(g["queueLetter"], "A");
  // The next number is the lowest one waiting, 2. The unnumbered booking stands first in the group
  // but is passed over.
  EXPECT_EQ(g["nextQueueDisplay"], "A02");
  EXPECT_EQ(ids(g["items"]), (std::vector<int64_t>{unnumbered, b1, b3}));
  const json item = g["items"][1];
  EXPECT_EQ(item["queueDisplay"], "A02");
  // The board shortens names: the full one is "Ali Hassan Omar", as the single read shows.
  EXPECT_EQ(item["patientDisplayName"], "Ali Hassan");
  EXPECT_EQ(item["patientCode"], "P-1");
  EXPECT_EQ(item["doctorTxt"], "Dr Salma");
  EXPECT_EQ(item["patientAllergies"], "penicillin");
  EXPECT_EQ(item["stayOccupancyMode"], "Prepaid");
  EXPECT_TRUE(item["stayFloorNumber"].is_null());
  EXPECT_EQ(g["items"][0]["queueDisplay"], "");
  // The second department has no letter and its code gives none: "03".
  EXPECT_EQ(board["groups"][1]["nextQueueDisplay"], "03");

  // Filtered by the line's department, the board keeps the header's group.
  auto f = get("/api/v1/reception-bookings/turns?date=2025-03-01&departmentId=" + std::to_string(dept[1]));
  const json fg = f.json()["groups"];
  // The filter selects bookings and does not regroup them: the first booking matches by its line
  // and stays under its header's department, so a filter on one department yields two groups.
  ASSERT_EQ(fg.size(), 2u);
  EXPECT_EQ(fg[0]["departmentId"], dept[0]);
  EXPECT_EQ(ids(fg[0]["items"]), std::vector<int64_t>{b1});
}

// The board reads its rows and their links apart from the day list's full
// rows: over a day with ties in its order and links missing, deleted or
// filled, it lists exactly the day list's waiting rows with their values.
TEST_F(BookingReads, TheBoardListsTheDayListsWaitingRowsWithTheirValues) {
  const int64_t building =
      id("INSERT INTO \"building\" (\"buildingTxt\") VALUES ('North wing') RETURNING \"buildingId\"");
  const int64_t type = id("INSERT INTO \"roomType\" (\"roomTypeTxt\") VALUES ('Single') RETURNING \"roomTypeId\"");
  const int64_t room =
      id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomBuildingId\", \"roomFloorNumber\", "
         "\"roomTypeId\") VALUES ('12', 'Room 12', ?, 3, ?) RETURNING \"roomId\"",
         {building, type});
  // The account is deleted below while a booking still points at it; the booking must stay on the
  // board with the patient's fields empty.
  const int64_t gonePatient = party("Gone Patient Name", 6);
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {gonePatient});
  const int64_t other = party("Mona Adel Fahmy Said", 6);
  exec("UPDATE \"account\" SET \"accountCode\" = 'P-2', \"accountAllergies\" = 'latex' WHERE \"accountId\" = ?",
       {other});
  exec("UPDATE \"department\" SET \"departmentIsDeleted\" = TRUE WHERE \"departmentId\" = ?", {dept[2]});
  std::vector<int64_t> made;
  // Ties: two of queue 4 in the first department, two unnumbered in the
  // second; one in a department that is not there, one in a deleted department.
  for (const Booking& b : std::vector<Booking>{
           {.status = "Waiting", .queueNo = 4},
           {.department = dept[1], .status = "Waiting"},
           {.at = "2025-03-01 08:00:00", .status = "Waiting", .queueNo = 4},
           {.department = dept[1], .patient = other, .at = "2025-03-01 23:59:00", .status = " waiting "},
           {.department = dept[2], .patient = gonePatient, .status = "WAITING", .queueNo = 1},
           {.status = "Waiting", .queueNo = 2},
           {.status = "Waiting", .queueNo = 1},
           {.status = "Done", .queueNo = 3},
           {.at = "2025-03-02 00:00:00", .status = "Waiting", .queueNo = 5},
           {.status = "Waiting", .queueNo = 6},
       })
    made.push_back(booking(b));
  // Changed after the insert to an id with no department row, so the link leads nowhere.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingDepartmentId\" = 999999 WHERE \"receptionBookingId\" = ?",
       {made[5]});
  // Fills the stay of one booking; without it the room, building and floor would be compared only
  // in their empty form.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingStayEnabled\" = TRUE, \"receptionBookingStayRoomId\" = ?, "
      "\"receptionBookingStayOccupancyMode\" = 'Postpaid' WHERE \"receptionBookingId\" = ?",
      {room, made[1]});
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?",
       {made[9]});

  // What the board showed when it read the full rows: the day list's
  // waiting rows by department, queue number and id.
  std::vector<json> want;
  const json full = day("?date=2025-03-01");
  for (const json& r : full["items"]) {
    // Reads the status the way the board does, trimmed and in any case, so " waiting " and
    // "WAITING" both pass. An empty status survives both erases and is then skipped.
    std::string status = r["status"].get<std::string>();
    status.erase(0, status.find_first_not_of(' '));
    status.erase(status.find_last_not_of(' ') + 1);
    // The cast to unsigned char is needed: toupper is undefined for a negative char.
    for (char& ch : status) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (status != "WAITING") continue;
    // Compared as whole objects further down, so a key added to or dropped from the board's rows
    // has to be changed here too.
    want.push_back({{"id", r["id"]},
                    {"departmentId", r["departmentId"]},
                    {"departmentTxt", r["departmentTxt"]},
                    {"queueNo", r["queueNo"]},
                    {"queueLetter", r["queueLetter"]},
                    {"queueDisplay", r["queueDisplay"]},
                    {"patientCode", r["patientCode"]},
                    {"patientDisplayName", reception::shortPatientDisplayName(r["patientTxt"].get<std::string>())},
                    {"doctorTxt", r["doctorTxt"]},
                    {"stayEnabled", r["stayEnabled"]},
                    {"stayRoomNumber", r["stayRoomNumber"]},
                    {"stayRoomTxt", r["stayRoomTxt"]},
                    {"stayBuildingTxt", r["stayBuildingTxt"]},
                    {"stayFloorNumber", r["stayFloorNumber"]},
                    {"stayRoomTypeTxt", r["stayRoomTypeTxt"]},
                    {"stayOccupancyMode", r["stayOccupancyMode"]},
                    {"patientAllergies", r["patientAllergies"]}});
  }
  // The id as last key leaves no ties. Reading queueNo as an integer throws on null, so unnumbered
  // rows have to arrive as a number.
  std::stable_sort(want.begin(), want.end(), [](const json& a, const json& b) {
    return std::tuple(a["departmentId"].get<int64_t>(), a["queueNo"].get<int64_t>(), a["id"].get<int64_t>()) <
           std::tuple(b["departmentId"].get<int64_t>(), b["queueNo"].get<int64_t>(), b["id"].get<int64_t>());
  });
  // Ten made, less the Done one, the one on the next day and the deleted one. Being fatal, it
  // keeps two empty lists from passing as equal.
  ASSERT_EQ(want.size(), 7u);

  auto t = get("/api/v1/reception-bookings/turns?date=2025-03-01");
  ASSERT_EQ(t.status, 200) << t.res.body;
  const json board = t.json();
  EXPECT_EQ(board["items"], json(want));
  // Spelled out by hand as well, since the list above comes from the same server. First
  // department: number 1, then the two 4s by id; second: two unnumbered by id; then the deleted
  // department and the missing one.
  EXPECT_EQ(ids(board["items"]), (std::vector<int64_t>{made[6], made[0], made[2], made[1], made[3], made[4], made[5]}));
  // The stay's room, building, floor and type, and a deleted patient's
  // empty names, came through.
  EXPECT_EQ(board["items"][3]["stayBuildingTxt"], "North wing");
  EXPECT_EQ(board["items"][3]["stayFloorNumber"], 3);
  EXPECT_EQ(board["items"][3]["stayOccupancyMode"], "Postpaid");
  EXPECT_EQ(board["items"][4]["patientCode"], "P-2");
  EXPECT_EQ(board["items"][5]["patientCode"], "");
  ASSERT_EQ(board["groups"].size(), 4u);
  std::vector<int64_t> grouped;
  for (const json& g : board["groups"])
    for (const json& it : g["items"]) grouped.push_back(it["id"].get<int64_t>());
  // The groups, read one after another, must give the flat list again: nothing lost, doubled or
  // moved.
  EXPECT_EQ(grouped, ids(board["items"]));
  EXPECT_EQ(board["groups"][0]["nextQueueDisplay"], "A01");
  // Both bookings of this group are unnumbered, so there is no next number to show.
  EXPECT_EQ(board["groups"][1]["nextQueueDisplay"], "");
  // A deleted department loses its name but keeps its group, as does the missing one below with
  // its bare id.
  EXPECT_EQ(board["groups"][2]["departmentTxt"], "");
  EXPECT_EQ(board["groups"][3]["departmentId"], 999999);
}

TEST_F(BookingReads, TheSingleReadCarriesLinesNamesAndCarryForward) {
  const int64_t phased = phasedService("LAS", {40, 60, 20});
  // An earlier booking of the same patient with a phased line; whatever is unfinished on it should
  // appear on the later one.
  const int64_t earlier = booking({.at = "2025-02-01 10:00:00", .status = "Done"});
  const int64_t earlierLine = line({.booking = earlier, .service = phased, .primary = true});
  const int64_t b = booking({.at = "2025-03-01 10:00:00", .status = "Waiting", .queueNo = 7, .serviceAmount = 100});
  // The discount exceeds the service amount on purpose: 100 - 150 stops at 0 and the stay's 50 is
  // added after, giving the total of 50 below. A plain sum would give 0.
  exec(
      "UPDATE \"receptionBooking\" SET \"receptionBookingDiscountAmount\" = 150, \"receptionBookingStayAmount\" = 50 "
      "WHERE \"receptionBookingId\" = ?",
      {b});
  // Inserted against their sortOrder, so the check on the first line shows that lines are ordered
  // by it and not by id.
  line({.booking = b, .sortOrder = 2, .amount = 30});
  line({.booking = b, .service = phased, .department = dept[1], .sortOrder = 1, .amount = 70});
  // Two of three phases of the earlier line done.
  const auto tick = [&](int64_t lineID, int done) {
    exec("DELETE FROM \"bookingServicePhaseProgress\" WHERE \"bookingServicePhaseProgressBookingLineId\" = ?", {lineID});
    int n = 0;
    for (auto r = inst.db()->query(inst.ctx(),
                                   "SELECT \"servicePhaseId\" FROM \"servicePhase\" WHERE \"serviceId\" = ? "
                                   "ORDER BY \"servicePhaseId\"",
                                   {phased});
         r.next();)
      exec(
          "INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
          "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\") VALUES (?, ?, ?)",
          {lineID, r.get_int64(0), n++ < done});
  };
  tick(earlierLine, 2);

  json item = one(b);
  // The number is padded to two digits: 7 with letter A gives A07.
  EXPECT_EQ(item["queueDisplay"], "A07");
  EXPECT_EQ(item["grandTotal"], 50);
  EXPECT_EQ(item["patientTxt"], "Ali Hassan Omar");
  EXPECT_EQ(item["serviceTxt"], "Consultation");
  EXPECT_EQ(item["serviceLineCount"], 2);
  ASSERT_EQ(item["lines"].size(), 2u);
  const json l0 = item["lines"][0];
  EXPECT_EQ(l0["serviceId"], phased);
  EXPECT_TRUE(l0["isPrimary"]);  // none stored: the first shows as primary
  EXPECT_EQ(l0["baseAmount"], 70);
  EXPECT_EQ(l0["phasesTotalCount"], 3);
  EXPECT_FALSE(l0["phasesComplete"]);
  // The booking's own lines leave this key out; it belongs to carried lines and names the booking
  // they come from.
  EXPECT_FALSE(l0.contains("sourceBookingId"));
  EXPECT_TRUE(item["lines"][1]["phasesComplete"]);  // no phases
  EXPECT_EQ(item["lines"][1]["phasesTotalCount"], 0);
  ASSERT_EQ(item["carryForwardLines"].size(), 1u);
  const json cf = item["carryForwardLines"][0];
  EXPECT_TRUE(cf["isCarryForward"]);
  EXPECT_EQ(cf["sourceBookingId"], earlier);
  EXPECT_EQ(cf["phasesCompletedCount"], 2);

  // The third phase done: no longer carried; nor from a cancelled booking
  // or with the stored flag TRUE.
  tick(earlierLine, 3);
  EXPECT_EQ(one(b)["carryForwardLines"], json::array());
  // Back to one of three, and the line is carried again: the answer follows the progress rows at
  // each read. It also gives the flag test below a line that would otherwise show.
  tick(earlierLine, 1);
  EXPECT_EQ(one(b)["carryForwardLines"].size(), 1u);
  // The stored flag wins over the rows, which still say one of three.
  exec(
      "UPDATE \"receptionBookingLine\" SET \"receptionBookingLinePhasesComplete\" = TRUE "
      "WHERE \"receptionBookingLineId\" = ?",
      {earlierLine});
  EXPECT_EQ(one(b)["carryForwardLines"], json::array());
  // The flag is cleared again so that the cancelled status alone explains the next empty answer.
  exec(
      "UPDATE \"receptionBookingLine\" SET \"receptionBookingLinePhasesComplete\" = NULL "
      "WHERE \"receptionBookingLineId\" = ?",
      {earlierLine});
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = 'Cancelled' WHERE \"receptionBookingId\" = ?",
       {earlier});
  EXPECT_EQ(one(b)["carryForwardLines"], json::array());

  // A deleted patient and doctor read with empty names.
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" IN (?, ?)", {patient, doctor});
  item = one(b);
  EXPECT_EQ(item["patientTxt"], "");
  EXPECT_EQ(item["doctorTxt"], "");
  EXPECT_EQ(item["patientAllergies"], "");
}

TEST_F(BookingReads, ALinesPhasesAreSeededByTheirFirstRead) {
  const int64_t phased = phasedService("TH", {10, 20, 30});
  const int64_t b = booking({.status = "Waiting"});
  const int64_t three = line({.booking = b, .service = phased, .primary = true});
  const int64_t plain = line({.booking = b, .sortOrder = 2});
  // Counts the stored rows for this line, whatever the endpoint says about them.
  const auto rows = [&] {
    return count(
        "SELECT COUNT(*) FROM \"bookingServicePhaseProgress\" "
        "WHERE \"bookingServicePhaseProgressBookingLineId\" = ?",
        {three});
  };
  const std::string path = "/api/v1/reception-booking-lines/" + std::to_string(three) + "/phase-progress";
  // Two identical reads: the first creates three rows, the second must find them and answer the
  // same.
  for (int round = 0; round < 2; ++round) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json item = r.json()["item"];
    EXPECT_EQ(item["bookingId"], b);
    EXPECT_EQ(item["serviceId"], phased);
    EXPECT_FALSE(item["phasesComplete"]);
    EXPECT_EQ(item["phasesTotalCount"], 3);
    ASSERT_EQ(item["phases"].size(), 3u);
    EXPECT_EQ(item["phases"][2]["txt"], "Phase 3");
    EXPECT_EQ(item["phases"][2]["phasePrice"], 30);
    EXPECT_FALSE(item["phases"][0]["isCompleted"]);
    EXPECT_FALSE(item["phases"][0].contains("completedAt"));
    EXPECT_EQ(rows(), 3);  // the second read makes none
  }
  auto p = get("/api/v1/reception-booking-lines/" + std::to_string(plain) + "/phase-progress");
  ASSERT_EQ(p.status, 200) << p.res.body;
  // A line whose service has no phases counts as complete, with nothing to tick.
  EXPECT_TRUE(p.json()["item"]["phasesComplete"]);
  EXPECT_EQ(p.json()["item"]["phases"], json::array());
  // Deletes the booking and leaves the line row alone: the line becomes unreadable through its
  // booking.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE WHERE \"receptionBookingId\" = ?", {b});
  expectRefusals({
      {"a text id", "GET", "/api/v1/reception-booking-lines/x/phase-progress", "", "400 invalidId"},
      {"a line of a deleted booking", "GET", path, "", "404 notFound"},
      {"beyond INTEGER", "GET", "/api/v1/reception-booking-lines/9999999999/phase-progress", "", "404 notFound"},
  });
}

TEST_F(BookingReads, ALockedDoctorSeesHisBookingsAndOpensOnlyHisOwn) {
  const int64_t other = party("Dr Karim", 0);
  const int64_t mine = booking({.at = "2025-03-01 09:00:00"});
  // The header belongs to the other doctor, while one of its two lines is served by the fixture's
  // doctor. This is the case where listing and opening differ.
  const int64_t lineOnly = booking({.doctor = other, .at = "2025-03-01 10:00:00"});
  const int64_t otherLine = line({.booking = lineOnly, .doctor = other, .primary = true});
  const int64_t myLine = line({.booking = lineOnly, .doctor = doctor, .sortOrder = 2});
  const int64_t theirs = booking({.doctor = other, .at = "2025-03-01 11:00:00"});

  const int64_t role = testsupport::addMenuRole(inst, "Clinic doctors", {"reception", "reception-turns"});
  auth::syncRoleTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), role, {"clinic.doctor"}, std::nullopt);
  // The employee id ties the sign-in to the doctor's account; his bookings are matched through it.
  inst.addUser({.username = "salma", .password = "pass-word-1", .roleID = role, .employeeID = doctor});
  // Replaces the fixture's token, so the rows above are made first and the requests below are sent
  // as this user.
  token = testsupport::signInThrough(*router, inst, "salma", "pass-word-1");
  ASSERT_FALSE(token.empty());

  // The doctorId query is ignored under the lock.
  EXPECT_EQ(ids(day("?date=2025-03-01&doctorId=" + std::to_string(other))["items"]),
            (std::vector<int64_t>{mine, lineOnly}));
  EXPECT_EQ(one(mine)["id"], mine);
  // The first case was in the list just above and still may not be opened: listing goes by header
  // or line, opening a booking by the header alone.
  expectRefusals({
      {"served on a line only", "GET", "/api/v1/reception-bookings/" + std::to_string(lineOnly), "",
       "403 forbiddenDoctorScope"},
      {"another doctor's", "GET", "/api/v1/reception-bookings/" + std::to_string(theirs), "", "403 forbiddenDoctorScope"},
      {"another doctor's line", "GET",
       "/api/v1/reception-booking-lines/" + std::to_string(otherLine) + "/phase-progress", "",
       "403 forbiddenDoctorScope"},
  });
  // Same booking, but his own line: phase progress is judged by the line's doctor, not by the
  // header's.
  EXPECT_EQ(get("/api/v1/reception-booking-lines/" + std::to_string(myLine) + "/phase-progress").status, 200);
}

}  // namespace

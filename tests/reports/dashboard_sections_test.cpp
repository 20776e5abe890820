// The vertical sections of the dashboard: their gates, the doctor scope of
// the clinics figures and the occupancy rules.
#include "buildings/building_schema.hpp"
#include "reception/server/booking_schema.hpp"
#include "reports/dashboard.hpp"
#include "reports/dashboard_fixture.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"

namespace qorvan::reports::testing {
namespace {

// Builds small sets of rows and checks the figures that the dashboard's restaurant, clinics,
// hospital, supermarket and pharmacy sections draw from them. The doctor scope is tested by a
// direct call; the other tests insert rows through the fixture's helpers, ask for a summary as a
// user with chosen tokens, branch and employee, and compare values and availability flags. The
// rows are laid around 2025-03-10 at noon as the present moment, so a date or hour shifted here
// changes what is expected. Columns a helper does not name stay at their defaults.
TEST(DashboardDoctorScope, WhoTheClinicsFiguresAreNarrowedTo) {
  auto userOf = [](std::vector<std::string> tokens, std::optional<int64_t> employee) {
    session::UserInfo u;
    u.ID = 5;
    u.Tokens = std::move(tokens);
    u.EmployeeID = employee;
    return u;
  };
  struct Case {
    const char* name;
    session::UserInfo user;
    // The doctor as raw request text, so that blanks and text that is no number can be tried too.
    const char* doctorId;
    int64_t doctor;
    bool blocked;
  };
  // Only the bypass token lets a request choose the doctor: " 9 " is trimmed to 9, and "x" falls
  // back to the user's own party 7. Without the bypass the named "9" is ignored. Having no party
  // blocks a confined user but leaves a plain user unnarrowed, with doctor 0.
  const std::vector<Case> cases = {
      {"confined, own party, another named", userOf({"clinic.doctor"}, 7), "9", 7, false},
      {"confined without party", userOf({"clinic.doctor"}, std::nullopt), "", 0, true},
      {"confined without party names another", userOf({"clinic.doctor"}, std::nullopt), "9", 0, true},
      {"bypass names a doctor", userOf({"clinic.doctor", "clinic.doctor.bypass"}, 7), " 9 ", 9, false},
      {"bypass names no number", userOf({"clinic.doctor", "clinic.doctor.bypass"}, 7), "x", 7, false},
      {"plain user with a party", userOf({}, 4), "", 4, false},
      {"plain user without party", userOf({}, std::nullopt), "", 0, false},
  };
  for (const Case& c : cases) {
    const DashboardDoctorScope s = dashboardDoctorScope(&c.user, c.doctorId);
    EXPECT_EQ(s.doctorID, c.doctor) << c.name;
    EXPECT_EQ(s.blocked, c.blocked) << c.name;
  }
  // With no user at all the named doctor is not taken over either.
  EXPECT_EQ(dashboardDoctorScope(nullptr, "9").doctorID, 0);
}

class DashboardSections : public DashboardHttp {
 protected:
  // The base sets up first, because the schema calls need its database.
  void SetUp() override {
    DashboardHttp::SetUp();
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    reception::ensureReceptionBookingSchema(inst.ctx(), inst.db());
    buildings::ensureRoomSchema(inst.ctx(), inst.db());
  }
  // Taking a db::Value lets a test store NULL, which differs from false here: a NULL table counts
  // as active.
  int64_t table(int64_t branch, db::Value active = true) {
    return id(
        "INSERT INTO \"diningTable\" (\"diningTableBranchId\", \"diningTableIsActive\") VALUES (?, ?) "
        "RETURNING \"diningTableId\"",
        {branch, std::move(active)});
  }
  void visit(int64_t table, db::Value status) {
    exec(
        "INSERT INTO \"diningTableVisit\" (\"diningTableVisitDiningTableId\", \"diningTableVisitStatus\") VALUES "
        "(?, ?)",
        {table, std::move(status)});
  }
  // The time is spliced into the SQL as a TIMESTAMP literal and must be written in that form; the
  // status is bound, so blanks in it reach the column unchanged.
  void reservation(int64_t branch, const std::string& at, const std::string& status) {
    exec(
        "INSERT INTO \"diningTableReservation\" (\"diningTableReservationBranchId\", "
        "\"diningTableReservationStartAt\", \"diningTableReservationStatus\") VALUES (?, TIMESTAMP '" +
            at + "', ?)",
        {branch, status});
  }
  // The default time falls on the dashboard's today, so a booking counts for today unless the test
  // says otherwise. No line is written with it; the booking has only its header's doctor until
  // line() adds one.
  int64_t booking(int64_t doctor, const std::string& status, const std::string& at = "2025-03-10 10:00:00") {
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", "
        "\"receptionBookingDepartmentId\", \"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", "
        "\"receptionBookingAppointmentAt\", \"receptionBookingStatus\") VALUES (1, 1, ?, 1, TIMESTAMP '" +
            at + "', ?) RETURNING \"receptionBookingId\"",
        {doctor, status});
  }
  // The doctor may differ from the one in the booking's header, which brings one booking into the
  // scope of two doctors.
  void line(int64_t booking, int64_t doctor) {
    exec(
        "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", \"receptionBookingLineServiceId\", "
        "\"receptionBookingLineDepartmentId\", \"receptionBookingLineDoctorAccountId\") VALUES (?, 1, 1, ?)",
        {booking, doctor});
  }
  void installment(int64_t booking, const std::string& due, double amount, double paid) {
    exec(
        "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", \"receptionInstallmentDueDate\", "
        "\"receptionInstallmentAmount\", \"receptionInstallmentPaidAmount\") VALUES (?, TIMESTAMP '" +
            due + "', ?, ?)",
        {booking, amount, paid});
  }
  // The values come back in the order of the keys, so an expected list must follow the same order.
  // Each key must exist, since the section is const and a lookup cannot add it.
  static std::vector<json> values(const json& section, std::initializer_list<const char*> keys) {
    std::vector<json> out;
    for (const char* k : keys) out.push_back(section[k]["value"]);
    return out;
  }
};

TEST_F(DashboardSections, RestaurantFloorNeedsTheTokenAndABranch) {
  const int64_t b = branch("Cafe");
  const int64_t other = branch("Other");
  const int64_t busy = table(b);
  // Two open visits on one table: the figure counts tables, so this one adds 1 and not 2.
  visit(busy, "Open");
  visit(busy, db::Value());                    // NULL status is open
  const int64_t idle = table(b, db::Value());  // NULL active counts
  visit(idle, "Closed");
  const int64_t off = table(b, false);
  visit(off, "Open");  // occupied although inactive
  // An active table of another branch, which would make tablesActive 3 if the branch were not
  // applied.
  table(other);
  // Cancelled and both spellings of no-show drop out, whatever their case and outer blanks, which
  // leaves Pending and Seated.
  for (const char* status : {"Pending", "Cancelled", " noshow ", "NoShow", "Seated"})
    reservation(b, "2025-03-10 20:00:00", status);
  reservation(b, "2025-03-11 20:00:00", "Pending");
  invoice({.net = 8, .session = cashSession("RestaurantCafe")});

  // The token without a branch closes the three floor figures but not the sales, which keep their
  // 8.
  const json floorless = summaryAs(user("nobranch", {"restaurant.floor"}, std::nullopt))["restaurant"];
  EXPECT_EQ(metric(floorless["salesToday"]), std::make_pair(json(8.0), true));
  for (const char* key : {"tablesActive", "tablesOccupied", "reservationsToday"})
    EXPECT_EQ(metric(floorless[key]), std::make_pair(json(0), false)) << key;
  const json untokened = summaryAs(user("notoken", {}, b))["restaurant"];
  EXPECT_FALSE(untokened["tablesActive"]["available"].get<bool>());

  const json r = summaryAs(user("floor", {"restaurant.floor"}, b))["restaurant"];
  // Active are busy and idle; occupied are busy and off; of the reservations of the 10th, Pending
  // and Seated count, while the one of the 11th does not.
  EXPECT_EQ(values(r, {"tablesActive", "tablesOccupied", "reservationsToday"}), (std::vector<json>{2, 2, 2}));
  EXPECT_TRUE(r["tablesOccupied"]["available"].get<bool>());
}

TEST_F(DashboardSections, ClinicsFollowTheDoctorScope) {
  const int64_t mine = booking(7, "Waiting");
  booking(7, "Done");
  const int64_t theirs = booking(9, "NoShow");
  line(theirs, 7);  // a line names doctor 7
  booking(9, "InExam");
  booking(9, "Done", "2025-03-09 10:00:00");  // yesterday
  line(mine, 7);
  line(mine, 9);
  installment(theirs, "2025-03-01 00:00:00", 100, 40);  // overdue, part paid
  installment(theirs, "2025-03-12 00:00:00", 100, 0);   // not yet due
  installment(mine, "2025-03-10 00:00:00", 50, 50);     // paid up

  // Each want list below gives its numbers in this order.
  const std::initializer_list<const char*> keys = {"bookingsTotal",  "bookingsWaiting", "bookingsDone",
                                                   "bookingsNoShow", "servicesToday",   "installmentsDueCount"};
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::optional<int64_t> employee;
    const char* query;
    std::vector<json> want;
  };
  // With no doctor all four bookings of today count, and waiting is 2 because InExam counts beside
  // Waiting. Doctor 7 has two bookings by header and one by line, so 3, but only the two lines
  // naming him are services. Doctor 9 has two by header and one by line, with a single line of his
  // own. The one overdue installment belongs to a booking both doctors share.
  const std::vector<Case> cases = {
      {"every doctor", {}, std::nullopt, "", {4, 2, 1, 1, 3, 1}},
      {"confined to doctor 7, another named", {"clinic.doctor"}, 7, "?doctorId=9", {3, 1, 1, 1, 2, 1}},
      {"bypass names doctor 9", {"clinic.doctor", "clinic.doctor.bypass"}, 7, "?doctorId=9", {3, 2, 0, 1, 1, 1}},
      {"bypass names no number", {"clinic.doctor", "clinic.doctor.bypass"}, 7, "?doctorId=x", {3, 1, 1, 1, 2, 1}},
  };
  // Gives each case its own user name, doc1 to doc4.
  int n = 0;
  for (const Case& c : cases) {
    const json cl = summaryAs(user("doc" + std::to_string(++n), c.tokens, std::nullopt, c.employee), c.query)["clinics"];
    EXPECT_EQ(values(cl, keys), c.want) << c.name;
    EXPECT_TRUE(cl["bookingsTotal"]["available"].get<bool>()) << c.name;
  }
  // A confined doctor without a party: seven zeros, each available.
  const json blocked = summaryAs(user("lost", {"clinic.doctor"}, std::nullopt), "?doctorId=9")["clinics"];
  // Unlike the restaurant's closed floor figures, these zeros are marked available. The section is
  // held in a named variable because items() refers to it while the loop runs.
  for (const auto& [key, m] : blocked.items()) EXPECT_EQ(metric(m), std::make_pair(json(0), true)) << key;
}

TEST_F(DashboardSections, HospitalOccupancyAndOpenOrders) {
  // The inpatient tables as small as these figures read them.
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TABLE \"admission\" (\"admissionId\" INTEGER GENERATED BY DEFAULT AS "
                      "IDENTITY PRIMARY KEY, \"admissionRoomId\" INTEGER, \"admissionStatus\" VARCHAR(222), "
                      "\"admissionIsDeleted\" BOOLEAN)");
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TABLE \"labOrder\" (\"labOrderId\" INTEGER GENERATED BY DEFAULT AS "
                      "IDENTITY PRIMARY KEY, \"labOrderKind\" VARCHAR(222), \"labOrderStatus\" "
                      "VARCHAR(222), \"labOrderIsDeleted\" BOOLEAN)");
  auto room = [&](db::Value active) {
    return id("INSERT INTO \"room\" (\"roomIsActive\") VALUES (?) RETURNING \"roomId\"", {std::move(active)});
  };
  // Makes an ordinary booking first and then turns it into a room stay, as booking() knows no stay
  // columns. A null due leaves the checkout time NULL.
  auto stay = [&](int64_t room, const std::string& status, const char* due) {
    const int64_t b = booking(1, status);
    exec(std::string("UPDATE \"receptionBooking\" SET \"receptionBookingStayEnabled\" = TRUE, "
                     "\"receptionBookingStayRoomId\" = ?, \"receptionBookingStayCheckoutDueAt\" = ") +
             (due ? std::string("TIMESTAMP '") + due + "'" : "NULL") + " WHERE \"receptionBookingId\" = ?",
         {room, b});
  };
  // The room named both has an admission and a stay, yet must count as occupied once.
  const int64_t both = room(true);
  const int64_t done = room(db::Value());
  const int64_t admitted = room(true);
  room(false);
  exec("INSERT INTO \"admission\" (\"admissionRoomId\", \"admissionStatus\") VALUES (?, 'Admitted')", {both});
  exec("INSERT INTO \"admission\" (\"admissionRoomId\", \"admissionStatus\") VALUES (?, 'Admitted')", {admitted});
  exec("INSERT INTO \"admission\" (\"admissionRoomId\", \"admissionStatus\") VALUES (?, 'Discharged')", {done});
  stay(both, "CheckedIn", "2025-03-10 11:00:00");  // due an hour ago
  stay(done, "Done", "2025-03-09 11:00:00");
  stay(admitted, "CheckedIn", "2025-03-10 13:00:00");  // due later today
  // A null kind must become a database NULL rather than text, so it is tested before a db::Value
  // is built from it.
  for (const std::pair<const char*, const char*>& o :
       std::vector<std::pair<const char*, const char*>>{{nullptr, "Pending"},
                                                        {"Lab", "Cancelled"},
                                                        {"lab", "Approved"},
                                                        {" radiology ", "Pending"},
                                                        {"Radiology", " approved "}})
    exec("INSERT INTO \"labOrder\" (\"labOrderKind\", \"labOrderStatus\") VALUES (?, ?)",
         {o.first ? db::Value(o.first) : db::Value(), o.second});

  const json h = summary()["hospital"];
  // Rooms occupied are both and admitted; the total leaves out the inactive room but keeps the
  // NULL one. Only the 11:00 checkout is due, since the stay in done is over. Open lab orders are
  // the NULL kind and the approved "lab"; for radiology an approved order is no longer open, which
  // leaves 1.
  EXPECT_EQ(values(h, {"roomsOccupied", "roomsTotal", "admittedCount", "stayCheckoutDueCount", "labOrdersOpenCount",
                       "radiologyOrdersOpenCount"}),
            (std::vector<json>{2, 3, 2, 1, 2, 1}));
  EXPECT_EQ(metric(h["marDueDosesCount"]), std::make_pair(json(0), false));
}

TEST_F(DashboardSections, SupermarketReorderAlertsAndPharmacyGate) {
  const int64_t low = item("L", "Low");
  const int64_t wh = warehouse("Shop");
  exec("UPDATE \"warehouse\" SET \"warehouseisActiveReorderPoint\" = TRUE WHERE \"warehouseId\" = ?", {wh});
  exec("UPDATE \"item\" SET \"itemDemandValue\" = 5 WHERE \"itemId\" = ?", {low});
  // The quantity on hand equals the demand value, 5 against 5, and one alert is expected: reaching
  // the level is enough.
  onHand(low, wh, 5);
  invoice({.net = 3, .session = cashSession("Pharmacy")});
  const json s = summary();
  EXPECT_EQ(metric(s["supermarket"]["reorderAlertCount"]), std::make_pair(json(1), true));
  EXPECT_EQ(metric(s["pharmacy"]["salesToday"]), std::make_pair(json(3.0), true));
  // The missing figure of open orders does not close the section: its sales stay available.
  EXPECT_EQ(metric(s["pharmacy"]["openOrdersCount"]), std::make_pair(json(0), false));
}

}  // namespace
}  // namespace qorvan::reports::testing

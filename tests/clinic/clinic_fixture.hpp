/*
 * Brings up an installation with an owner's session, sets its activity to hospital and gives tests
 * short ways to write rows by SQL and read them back. Tests act through HTTP requests sent under
 * the session in token, then check the outcome in the database with helpers such as roomStatus()
 * and lines(). SetUp() has to run first, because the department and patients it stores are used by
 * the later inserts. The hooks and billing() are opt-in: a test calls them before the requests
 * that depend on them.
 */
#pragma once
// The clinic's routes on a signed-in hospital installation: an owner's
// session, rooms, beds and patients written by SQL after a first board
// request has made their tables.
#include <nlohmann/json.hpp>

#include <string>

#include "auth/permission_store.hpp"
#include "db/querier.hpp"
#include "reception/server/hooks.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "support/detail_cards.hpp"
#include "vouchers/voucher_records.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class ClinicHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = prepareOwnersRole(inst)});
    // The session is stored before the first request, since the calls below are made as the owner.
    token = signInThrough(*router, inst, "owner", "owner-pw-1");
    auto a = call("PUT", "/api/v1/install/system-activity", R"({"systemActivity":"hospital"})");
    ASSERT_EQ(a.status, 200) << a.res.body;
    // A class that clears makeTables must do so before this SetUp() runs. The department and both
    // patients then stay 0, so helpers that rely on them have no row to point at.
    if (makeTables) {
      // Both requests come before the inserts, which need the tables. The second one names episode
      // 1 although none has been written yet, and still has to answer 200.
      for (const char* target : {"/api/v1/room-occupancy", "/api/v1/visit-episodes/1/charge-lines"}) {
        auto r = get(target);
        ASSERT_EQ(r.status, 200) << r.res.body;
      }
      department = id("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Ward') RETURNING \"departmentId\"");
      patient = party("Ali Hassan", 6);
      patient2 = party("Mona Said", 6);
    }
  }

  // The statement must hand back the new key, which is why callers end it with RETURNING.
  int64_t id(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  void exec(const std::string& sql, db::Params params = {}) {
    // Commits before returning, so a request sent afterwards sees the change. Meant for statements
    // whose result nobody needs.
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(params));
    tx.commit();
  }
  // Reads the first column of the first row as an integer, so it serves for ids as well as counts.
  // The query must yield a row: COUNT does so even on an empty table, a lookup by key only if the
  // key exists.
  int64_t count(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, std::move(params))->get_int64(0);
  }
  double money(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, std::move(params))->get_decimal(0).to_double();
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  int64_t party(const std::string& name, int type) {
    return id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
              {name, type});
  }
  // Made for designated initializers: {.number = "C1", .daily = 90} leaves the hourly price 0, no
  // building, the status empty and the room active.
  struct Room {
    std::string number;
    double daily = 0, hourly = 0;
    int64_t building = 0;
    std::string status = "فارغة";
    // A db::Value instead of a bool, so a test can also store an empty value here.
    db::Value active = true;
  };
  int64_t room(const Room& r) {
    return id(
        "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomHourlyPrice\", "
        "\"roomBuildingId\", \"roomStatus\", \"roomIsActive\") VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING \"roomId\"",
        {r.number, "Room " + r.number, r.daily, r.hourly, r.building > 0 ? db::Value(r.building) : db::Value(),
         r.status, r.active});
  }
  std::string roomStatus(int64_t roomID) {
    return text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {roomID});
  }
  // Writes the bed alone; the status of its room is left as it was.
  int64_t bed(int64_t roomID, const std::string& status = "فارغة") {
    return id(
        "INSERT INTO \"bed\" (\"bedRoomId\", \"bedStatus\", \"bedIsDeleted\") VALUES (?, ?, FALSE) "
        "RETURNING \"bedId\"",
        {roomID, status});
  }
  std::string bedStatus(int64_t bedID) {
    return text("SELECT \"bedStatus\" FROM \"bed\" WHERE \"bedId\" = ?", {bedID});
  }
  // A live booking of the patient whose open stay holds the room.
  int64_t openStay(int64_t roomID, int64_t patientID) {
    // The patient fills the doctor column too, and the service is 0. The department comes from
    // SetUp(), so this needs makeTables left on.
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingDepartmentId\", \"receptionBookingServiceId\", "
        "\"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", "
        "\"receptionBookingIsDeleted\", \"receptionBookingStayEnabled\", \"receptionBookingStayRoomId\", "
        "\"receptionBookingDateTime\") VALUES (?, ?, ?, 0, CURRENT_TIMESTAMP, 'Booked', FALSE, TRUE, ?, "
        "CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
        {patientID, patientID, department, roomID});
  }
  // Admits; the reply.
  nlohmann::json admit(const nlohmann::json& body) {
    auto r = send("POST", "/api/v1/admissions", body);
    // EXPECT and not ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. After a refusal the test goes on with the refusal's body.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  int64_t admitID(int64_t patientID, int64_t roomID, nlohmann::json more = nlohmann::json::object()) {
    // Extra fields come in through more, and the two ids are set over them: {{"bedId", 7}} becomes
    // a body with bedId 7, patientId and roomId. The result is 0 if the reply carries no id.
    more["patientId"] = patientID;
    more["roomId"] = roomID;
    return admit(more).value("id", int64_t{0});
  }
  static std::string path(const char* base, int64_t id, const char* tail = "") {
    // path("admissions", 12, "/discharge") gives "/api/v1/admissions/12/discharge".
    return std::string("/api/v1/") + base + "/" + std::to_string(id) + tail;
  }
  // The live charge lines of an episode as "sourceKind lineKind amount notes".
  std::vector<std::string> lines(int64_t episodeID) {
    std::vector<std::string> out;
    // A deleted flag that is null counts as live, which a plain "= FALSE" would miss. The quantity
    // is put before the notes with an "x", and lines without notes end in a space. Ordering by id
    // gives the order of writing.
    auto rows =
        inst.db()->query(inst.ctx(),
                         "SELECT \"visitChargeLineSourceKind\", \"visitChargeLineLineKind\", "
                         "\"visitChargeLineAmount\", COALESCE(\"visitChargeLineNotes\", ''), "
                         "\"visitChargeLineQty\" FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? "
                         "AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"visitChargeLineId\"",
                         {episodeID});
    while (rows.next())
      out.push_back(rows.get_string(0) + " " + rows.get_string(1) + " " + rows.get_decimal(2).to_string() + " x" +
                    rows.get_decimal(4).to_string() + " " + rows.get_string(3));
    return out;
  }
  // A live open episode of the patient (the first patient by default).
  int64_t openEpisode(int64_t patientID = 0) {
    return id(
        "INSERT INTO \"visitEpisode\" (\"visitEpisodePatientAccountId\", \"visitEpisodeStatus\", "
        "\"visitEpisodeIsDeleted\") VALUES (?, 'Open', FALSE) RETURNING \"visitEpisodeId\"",
        {patientID > 0 ? patientID : patient});
  }
  int64_t episodeOf(int64_t admissionID) {
    return count("SELECT \"admissionVisitEpisodeId\" FROM \"admission\" WHERE \"admissionId\" = ?", {admissionID});
  }

  // Signs in a user with a profile of the tokens; the session token.
  std::string user(const std::string& name, const std::vector<std::string>& tokens, int64_t branchID = 0) {
    // The profile row comes first because both the tokens and the user refer to its id.
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) "
           "RETURNING \"userPermissionId\"",
           {name});
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    NewUser u{.username = name,
              .password = name + "-pw-1",
              .roleID = addEveryMenuRole(inst, name + " desk"),
              .permissionID = profile};
    // Without a branch the field keeps the default of NewUser.
    if (branchID > 0) u.branchID = branchID;
    inst.addUser(u);
    // The session is returned and token is left alone, so the caller decides when to act as this
    // user.
    return signInThrough(*router, inst, name, name + "-pw-1");
  }

  // Tests of rooms and beds: the episode invoice issues nothing.
  void noInvoices() {
    // A discharge still goes through with this answer, an id of 0 and a reason. The lambda
    // captures nothing, so it may outlive the test body.
    reception::replaceReceptionHooks(app, {.issueVisitInvoice = [](const core::Context&,
                                                                   const std::shared_ptr<db::Database>&, int64_t,
                                                                   std::string_view, int64_t, int64_t) {
                                       return reception::VisitInvoice{0, "noApprovedCharges"};
                                     }});
  }
  // What an episode invoice posts with: a branch and currency, the cards
  // its entry posts to, the credit method and the patients' customer card;
  // the session is a ward user of the branch.
  void billing() {
    const auto& c = inst.ctx();
    // The schemas come before the inserts and the update that rely on them.
    sales::ensureSalesInvoicePostSchemas(c, inst.db());
    vouchers::ensurePaymentVoucherSchema(c, inst.db());
    detailCards(c, inst.db(), {700, 900});
    for (const char* code : {"41", "114"})
      exec(
          "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
          "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES (?, ?, 'detail', TRUE, FALSE)",
          {code, std::string("card ") + code});
    // Ties both patients to 900, one of the two cards passed to detailCards() above.
    exec("UPDATE \"account\" SET \"accountAccountCardId\" = 900 WHERE \"accountId\" IN (?, ?)", {patient, patient2});
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\") "
       "VALUES ('On account', 'آجل (Credit)', TRUE) RETURNING \"payMethodId\"");
    // Comes last because the user belongs to the branch made above. From here on requests no
    // longer run as the owner but with these three permissions.
    token = user("ward", {"hospital.admit", "hospital.discharge", "hospital.or"}, branch);
  }

  // Set false by a test that wants a fresh database.
  bool makeTables = true;
  // In this class branch is set by billing() alone and is 0 until then.
  int64_t patient = 0, patient2 = 0, department = 0, branch = 0;
};

}  // namespace qorvan::testsupport

// Documents of one branch through the real route table and handlers: a
// user bound to another branch, with the screens and tokens of the work,
// meets none of them and writes nothing; lists show his branch's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/permission_store.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "db/querier.hpp"
#include "sales/till/cash_sessions.hpp"
#include "reception/server/booking_schema.hpp"
#include "installation/install_settings.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/schema.hpp"

using namespace qorvan;
namespace ts = qorvan::testsupport;

namespace {

// Seeds documents of branch 1 and branch 2 by direct SQL, then sends requests through the router
// as users bound to one branch and compares status, message and row counts. SetUp builds the
// router, the tables and two users of branch 2; the tests add further tables, users and rows
// before the requests that need them. GoogleTest makes a new fixture object for each test, and the
// table-wide counts rely on starting from its own installation. Refusals are paired with accepted
// requests or lists of the own branch in the hospital tests, so that a refusal can be traced to
// the branch.
class BranchDocuments : public ::testing::Test {
 protected:
  // The order matters: the router has to exist before users are signed in through it, and the
  // tables before the tests insert into them with raw SQL. The permission profile and the role
  // come before the users because their ids are part of each sign-in.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    clinic::ensureAdmissionORSchema(ctx, db);
    clinic::ensureVisitEpisodeSchema(ctx, db);
    pos::ensurePosCashModuleSchema(ctx, db);
    reception::ensureReceptionBookingSchema(ctx, db);
    workshop::ensureMaintenanceWave11Schema(ctx, db);
    workshop::ensureMaintenanceMaterialRequestSchemas(ctx, db);
    const int64_t profile = inst.insertID(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Ward') RETURNING \"userPermissionId\"");
    // These tokens and the screens of the role below give north the rights for the work under
    // test. What is left to refuse him is the branch of the document.
    auth::syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), profile,
                                            {"hospital.admit", "hospital.discharge", "reception.pay",
                                             "maintenance.request.print", "maintenance.request.create",
                                             "maintenance.materialRequest.create"},
                                            std::nullopt);
    const int64_t role = ts::addMenuRole(inst, "Branch desk",
                                         {"admissions", "reception", "sales-pos", "maintenance-request-list",
                                          "maintenance-material-request-list"});
    // Both users are bound to branch 2, so a row of branch 1 is foreign to each. north gets his
    // rights from the role and the profile; the owner gets them from a full access role and has no
    // profile set here.
    north = ts::addSignedInUser(*router, inst, "north", {.roleID = role, .permissionID = profile, .branchID = 2});
    // Full access is about rights, not branches.
    owner = ts::addSignedInUser(*router, inst, "owner", {.roleID = ts::addRole(inst, "Owners", true), .branchID = 2});
  }

  // The statement has to end in RETURNING with the id column, since that value is the result.
  int64_t insert(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, std::move(p)); }
  // Reads the first column of the first row as an integer, so it serves for any single number and
  // not only for COUNT; episodeOf reads an id with it. The result is dereferenced directly, so the
  // query must yield a row: COUNT(*) does even on an empty table.
  int64_t count(const std::string& sql, db::Params p = {}) {
    return db::Querier(inst.db()).query_row(inst.ctx(), sql, std::move(p))->get_int64(0);
  }
  // Tests call this first, when SetUp has already signed the users in. The epoch is bumped after
  // the setting is stored, so that permissions worked out under the new epoch find the new
  // activity.
  void activity(const char* a) {
    setup::installsettings::SetSystemActivity(inst.ctx(), inst.db(), a);
    auth::permissionepoch::Bump();
  }
  ts::Reply call(const std::string& method, const std::string& path, const std::string& body = "{}") {
    return callAs(north, method, path, body);
  }
  // The path is given without the /api/v1 prefix and may carry a query string. A body is attached
  // only when the method is not GET, so the default "{}" and the empty bodies in the GET cases are
  // never sent.
  ts::Reply callAs(const std::string& token, const std::string& method, const std::string& path,
                   const std::string& body = "{}") {
    ts::Call c{.method = method, .target = "/api/v1" + path};
    c.headers.push_back({"Authorization", "Bearer " + token});
    if (method != "GET") {
      c.body = body;
      c.headers.push_back({"Content-Type", "application/json"});
    }
    return ts::serve(*router, c);
  }
  // The branch is written on the visit episode alone; the admission reaches it through its episode
  // id. Each call makes a new pair for patient 1, so admissionOf(1) called twice gives two
  // separate stays of the same patient in branch 1.
  int64_t admissionOf(int64_t branch) {
    const int64_t episode = insert(
        "INSERT INTO \"visitEpisode\" (\"visitEpisodePatientAccountId\", \"visitEpisodeBranchId\", "
        "\"visitEpisodeStatus\") VALUES (1, ?, 'Open') RETURNING \"visitEpisodeId\"",
        {branch});
    return insert(
        "INSERT INTO \"admission\" (\"admissionVisitEpisodeId\", \"admissionPatientAccountId\", \"admissionStatus\") "
        "VALUES (?, 1, 'Admitted') RETURNING \"admissionId\"",
        {episode});
  }
  // For statements that return no id. It commits its own transaction before returning, so that the
  // next request sees the change.
  void exec(const std::string& sql, db::Params p = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(p));
    tx.commit();
  }
  // Keeps the order of the reply, so a comparison with a vector checks both the ids and that
  // nothing else is listed. A reply other than 200 becomes one negative number, for instance
  // {-403}, which matches no list of row ids and shows the status in the failure text.
  static std::vector<int64_t> listedIDs(const ts::Reply& r) {
    std::vector<int64_t> ids;
    if (r.status != 200) return {-r.status};
    // The parsed reply is held in a variable for as long as the loop runs: looping straight over
    // the "items" of a temporary would leave a reference to a destroyed object. The reply must
    // contain "items", because [] on a const json does not add a missing key.
    const auto listed = r.json();
    for (const auto& it : listed["items"]) ids.push_back(it["id"].get<int64_t>());
    return ids;
  }
  // The admission must exist, since count needs a row to read.
  int64_t episodeOf(int64_t admission) {
    return count("SELECT \"admissionVisitEpisodeId\" FROM \"admission\" WHERE \"admissionId\" = ?", {admission});
  }

  // A ward nurse and theatre clerk of branch: the MAR, the admissions desk,
  // the registers and the theatre.
  std::string wardUser(const std::string& name, int64_t branch) {
    // Zero means that the role and profile are not made yet. The first call creates them and later
    // calls reuse them, so two ward users of one test have equal rights and differ in name and
    // branch alone.
    if (wardRole == 0) {
      wardProfile = insert(
          "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Ward desk') RETURNING \"userPermissionId\"");
      auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), wardProfile,
                                              {"hospital.admit", "hospital.or"}, std::nullopt);
      wardRole = ts::addMenuRole(inst, "Ward desk", {"mar", "admissions", "hospital-advanced", "surgical-cases"});
    }
    return ts::addSignedInUser(*router, inst, name,
                               {.roleID = wardRole, .permissionID = wardProfile, .branchID = branch});
  }

  api::App app;
  // Built from app, so app has to stay declared before it. Members are destroyed in reverse order,
  // which takes the router down before the installation and the app.
  ts::SignInInstall inst{app};
  int64_t wardRole = 0, wardProfile = 0;
  std::unique_ptr<http::Router> router;
  std::string north, owner;
};

// Nine requests on documents of branch 1 are sent by each of two users of branch 2, eighteen in
// all, and each must get the same refusal. The counts afterwards show that a refused request left
// no trace, and the list shows that the own branch stays reachable.
TEST_F(BranchDocuments, AnotherBranchsWardDeskAndRegisterAreRefused) {
  activity("hospital");
  const int64_t south = admissionOf(1), own = admissionOf(2);
  // The session starts open and with no lock user, so a lock user found later could only come from
  // the refused "enter" request.
  const int64_t session = insert(
      "INSERT INTO \"posCashSession\" (\"posCashSessionBankAccountId\", \"posCashSessionBranchId\", "
      "\"posCashSessionStatus\", \"posCashSessionIsDeleted\") VALUES (1, 1, 'Open', FALSE) RETURNING \"posCashSessionId\"");
  // The first note is left unset here, which lets the check below recognise the refused PUT by any
  // value in that column.
  const int64_t booking = insert(
      "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
      "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
      "\"receptionBookingStatus\", \"receptionBookingBranchId\") VALUES (1, 1, 1, 1, CURRENT_TIMESTAMP, 'Waiting', 1) "
      "RETURNING \"receptionBookingId\"");
  // Some routes take the admission and others its episode. Both prefixes lead to the same foreign
  // stay, so the branch has to be found from either id.
  const std::string a = "/admissions/" + std::to_string(south),
                    e = "/visit-episodes/" + std::to_string(episodeOf(south));
  struct Case {
    const char* method;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", a + "/discharge", "{}"},
      {"POST", a + "/transfer-room", R"({"roomId":1})"},
      {"POST", a + "/accrue-night", "{}"},
      {"POST", e + "/charge-lines", R"({"lineKind":"Service","refId":1,"qty":1,"unitPrice":5})"},
      {"GET", e, ""},
      {"GET", "/pos/cash-sessions/" + std::to_string(session), ""},
      {"POST", "/pos/cash-sessions/" + std::to_string(session) + "/enter", R"({"deviceKey":"d1"})"},
      {"GET", "/reception-bookings/" + std::to_string(booking), ""},
      {"PUT", "/reception-bookings/" + std::to_string(booking), R"({"note1":"moved"})"},
  };
  // Status and message are compared as one string. A 403 for another reason, such as "403
  // forbiddenOperation", would therefore fail the test instead of passing for a branch refusal.
  for (const std::string& who : {north, owner}) {
    for (const auto& c : cases) {
      EXPECT_EQ(ts::statusAndMessage(callAs(who, c.method, c.path, c.body)), "403 branchScopeMismatch")
          << (who == owner ? "full access: " : "") << c.method << " " << c.path;
    }
  }
  // Nothing was written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"admission\" WHERE \"admissionId\" = ? AND \"admissionStatus\" = 'Admitted' "
                  "AND \"admissionDischargeAt\" IS NULL",
                  {south}),
            1);
  // Covers both the refused night accrual and the refused charge line. The seeding adds no charge
  // lines, so the whole table must be empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashSession\" WHERE \"posCashSessionLockUserId\" IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingNote1\" IS NOT NULL"), 0);

  // The list shows the own branch's admissions only.
  const auto list = call("GET", "/admissions");
  ASSERT_EQ(list.status, 200) << list.res.body;
  std::vector<int64_t> ids;
  // Parsed only after the status was asserted, and kept in a variable while its items are looped
  // over.
  const auto listed = list.json();
  for (const auto& it : listed["items"]) ids.push_back(it["id"].get<int64_t>());
  EXPECT_EQ(ids, std::vector<int64_t>{own});
  // Full access does not widen the list: the owner, also of branch 2, gets the same single
  // admission.
  EXPECT_EQ(listedIDs(callAs(owner, "GET", "/admissions")), std::vector<int64_t>{own});
}

// Orders whose branch is two tables away (a diet order's admission, a
// sterilisation order's case, each of an episode), the ward's registers and
// the clinical orders: another branch's are neither changed nor listed, and
// the night batch of a bound user accrues his branch's admissions.
TEST_F(BranchDocuments, WardOrdersAndRegistersOfAnotherBranch) {
  activity("hospital");
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  // These tables are not among those SetUp creates, and side() below inserts into them directly,
  // so they have to be made first.
  hospital::ensureHospitalWaveHSchema(ctx, db);
  hospital::ensureHospitalExtSchema(ctx, db);
  clinic::ensurePharmacyLabOrderSchema(ctx, db);
  const int64_t profile = insert(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Ward orders') RETURNING \"userPermissionId\"");
  // A profile of its own, because this user also needs the pharmacy and laboratory tokens that
  // north's profile does not include.
  auth::syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), profile,
                                          {"hospital.admit", "hospital.or", "pharmacy.clinical", "hospital.lab.approve"},
                                          std::nullopt);
  const int64_t role =
      ts::addMenuRole(inst, "Ward",
                      {"admissions", "hospital-advanced", "surgical-cases", "pharmacy-orders", "lab-orders"});
  const std::string ward =
      ts::addSignedInUser(*router, inst, "ward", {.roleID = role, .permissionID = profile, .branchID = 2});

  // Row ids of one branch's set of documents, one of each kind, so that the same checks can be
  // aimed at either branch.
  struct Side {
    int64_t admission, episode, surgery, diet, cssd, consent, transfusion, pharmacy, lab;
  };
  // Builds the set from the admission outwards, as each insert needs the id of its parent. The
  // diet order hangs on the admission, the sterilisation order on the surgical case, and the case,
  // consent, transfusion, pharmacy and lab orders on the episode. None of these inserts names a
  // branch; the episode is the one row that holds it.
  const auto side = [&](int64_t branch) {
    Side s{};
    s.admission = admissionOf(branch);
    s.episode = episodeOf(s.admission);
    // Both stays get the same daily rate, so a night missing from the foreign episode after the
    // batch is explained by its branch and not by a missing price.
    exec("UPDATE \"admission\" SET \"admissionDailyRate\" = 100 WHERE \"admissionId\" = ?", {s.admission});
    s.diet = insert(
        "INSERT INTO \"patientDietOrder\" (\"patientDietOrderAdmissionId\", \"patientDietOrderDietTxt\", "
        "\"patientDietOrderStatus\") VALUES (?, 'Soft', 'Active') RETURNING \"patientDietOrderId\"",
        {s.admission});
    s.surgery = insert(
        "INSERT INTO \"surgicalCase\" (\"surgicalCaseEpisodeId\", \"surgicalCaseStatus\") VALUES (?, 'Scheduled') "
        "RETURNING \"surgicalCaseId\"",
        {s.episode});
    s.cssd = insert(
        "INSERT INTO \"cssdOrder\" (\"cssdOrderItemTxt\", \"cssdOrderStatus\", \"cssdOrderSurgicalCaseId\") "
        "VALUES ('Tray', 'Requested', ?) RETURNING \"cssdOrderId\"",
        {s.surgery});
    s.consent = insert(
        "INSERT INTO \"patientConsent\" (\"patientConsentPatientAccountId\", \"patientConsentEpisodeId\", "
        "\"patientConsentKindTxt\") VALUES (1, ?, 'Surgery') RETURNING \"patientConsentId\"",
        {s.episode});
    s.transfusion = insert(
        "INSERT INTO \"bloodTransfusion\" (\"bloodTransfusionEpisodeId\", \"bloodTransfusionPatientAccountId\", "
        "\"bloodTransfusionStatus\") VALUES (?, 1, 'Given') RETURNING \"bloodTransfusionId\"",
        {s.episode});
    s.pharmacy = insert(
        "INSERT INTO \"pharmacyOrder\" (\"pharmacyOrderEpisodeId\", \"pharmacyOrderPatientAccountId\", "
        "\"pharmacyOrderStatus\") VALUES (?, 1, 'Submitted') RETURNING \"pharmacyOrderId\"",
        {s.episode});
    s.lab = insert(
        "INSERT INTO \"labOrder\" (\"labOrderEpisodeId\", \"labOrderPatientAccountId\", \"labOrderStatus\") "
        "VALUES (?, 1, 'Requested') RETURNING \"labOrderId\"",
        {s.episode});
    return s;
  };
  // The same documents exist on both sides, so each later difference between south and mine comes
  // from the branch.
  const Side south = side(1), mine = side(2);

  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/diet-orders/" + std::to_string(south.diet) + "/status", R"({"status":"Served"})"},
           {"/cssd-orders/" + std::to_string(south.cssd) + "/status", R"({"status":"Sterilized"})"}}) {
    EXPECT_EQ(ts::statusAndMessage(callAs(ward, "POST", path, body)), "403 branchScopeMismatch") << path;
  }
  // Nor do they take new orders and records of this user.
  const std::string ep = std::to_string(south.episode);
  // Each body names its foreign parent in a different way: the diet order by admission, the
  // sterilisation order by surgical case, the consent and the transfusion by episode. The check
  // has to follow each of these links back to a branch.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/diet-orders", R"({"dietTxt":"Soft","admissionId":)" + std::to_string(south.admission) + "}"},
           {"/cssd-orders", R"({"itemTxt":"Tray","surgicalCaseId":)" + std::to_string(south.surgery) + "}"},
           {"/patient-consents", R"({"patientId":1,"kindTxt":"Surgery","episodeId":)" + ep + "}"},
           {"/blood-transfusions", R"({"patientId":1,"unitId":1,"episodeId":)" + ep + "}"}}) {
    EXPECT_EQ(ts::statusAndMessage(callAs(ward, "POST", path, body)), "403 branchScopeMismatch") << path;
  }
  // side() ran twice and added one row to each table per run, so the count is 2. A refused create
  // that still wrote its row would make it 3.
  for (const char* table : {"patientDietOrder", "cssdOrder", "patientConsent", "bloodTransfusion"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"" + std::string(table) + "\""), 2) << table;
  }
  // This and the next count must run before the accepted status changes below, which move the own
  // branch's orders out of their first status.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"patientDietOrder\" WHERE \"patientDietOrderStatus\" <> 'Active'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"cssdOrder\" WHERE \"cssdOrderStatus\" <> 'Requested'"), 0);
  // The same user and the same bodies as in the refused calls, with the own branch's ids. Success
  // here shows that his rights are sufficient and that the branch decided the refusals.
  EXPECT_EQ(callAs(ward, "POST", "/diet-orders/" + std::to_string(mine.diet) + "/status", R"({"status":"Served"})").status,
            200);
  EXPECT_EQ(
      callAs(ward, "POST", "/cssd-orders/" + std::to_string(mine.cssd) + "/status", R"({"status":"Sterilized"})").status,
      200);

  // Each of these tables holds two rows, one per branch, so a list with exactly one id proves that
  // the other row was filtered out. The pharmacy and lab orders are checked through their lists
  // alone.
  const std::vector<std::pair<std::string, int64_t>> lists = {{"/diet-orders", mine.diet},
                                                              {"/cssd-orders", mine.cssd},
                                                              {"/patient-consents", mine.consent},
                                                              {"/blood-transfusions", mine.transfusion},
                                                              {"/pharmacy-orders", mine.pharmacy},
                                                              {"/lab-orders", mine.lab}};
  for (const auto& [path, id] : lists) {
    EXPECT_EQ(listedIDs(callAs(ward, "GET", path)), std::vector<int64_t>{id}) << path;
  }

  // The batch of a bound user accrues the night of his branch's admission only.
  const auto batch = callAs(ward, "POST", "/admissions/accrue-nights-batch");
  ASSERT_EQ(batch.status, 200) << batch.res.body;
  // Two admitted stays have a rate, one in each branch, yet one night is posted. The counts by
  // episode below tell which of them it was.
  EXPECT_EQ(batch.json()["posted"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ?", {south.episode}),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ?", {mine.episode}), 1);
}

// Creates whose body names another branch's admission, episode or booking
// (the MAR's doses and plans, a care package applied, a case, an admission
// from a booking) write nothing; the same bodies of the own branch pass. The
// due doses of another branch's admission are not in the list.
TEST_F(BranchDocuments, CreatesNamingAnotherBranchsAdmissionWriteNothing) {
  activity("hospital");
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  hospital::ensureHospitalWaveGSchema(ctx, db);
  hospital::ensureHospitalWaveHSchema(ctx, db);
  hospital::ensureMARMedicationPlanSchema(ctx, db);
  // Bound to branch 2 like the owner, but with limited rights, so the refusals are tried both with
  // and without full access.
  const std::string ward = wardUser("ward", 2);
  const int64_t south = admissionOf(1), mine = admissionOf(2);
  const int64_t booking = insert(
      "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
      "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
      "\"receptionBookingStatus\", \"receptionBookingBranchId\") VALUES (1, 1, 1, 1, CURRENT_TIMESTAMP, 'Waiting', 1) "
      "RETURNING \"receptionBookingId\"");
  // The package row is inserted without a branch. A refusal to apply it must therefore come from
  // the admission or episode named in the body.
  const int64_t package = insert(
      "INSERT INTO \"carePackage\" (\"carePackageTxt\", \"carePackageAmount\", \"carePackageIsDeleted\") VALUES "
      "('Delivery', 50, FALSE) RETURNING \"carePackageId\"");
  const std::string apply = "/care-packages/" + std::to_string(package) + "/apply";
  // The extra text is placed before the closing brace and has to begin with its own comma. For
  // admission 7 and the item below the body is {"admissionId":7,"itemTxt":"Paracetamol"}; with no
  // extra text it is {"admissionId":7}.
  const auto admissionBody = [](int64_t a, const std::string& more = "") {
    return R"({"admissionId":)" + std::to_string(a) + more + "}";
  };
  const auto episodeBody = [](int64_t e, const std::string& more = "") {
    return R"({"episodeId":)" + std::to_string(e) + more + "}";
  };
  const std::string item = R"(,"itemTxt":"Paracetamol")";
  struct Case {
    const char* path;
    std::string body;
  };
  // An empty path stands for the apply route, whose text is built at run time and replaced in the
  // loop. The fourth case names the own admission together with the foreign episode and is refused
  // as well: one valid id in a body does not cover for another that belongs elsewhere.
  const std::vector<Case> refused = {
      {"/mar-administrations", admissionBody(south, item)},
      {"/mar-administrations", episodeBody(episodeOf(south), item)},
      {"/mar-medication-plans", admissionBody(south, item)},
      {"/mar-medication-plans", admissionBody(mine, item + R"(,"episodeId":)" + std::to_string(episodeOf(south)))},
      {"", admissionBody(south)},
      {"", episodeBody(episodeOf(south))},
      {"/surgical-cases", episodeBody(episodeOf(south), R"(,"medicalOperationId":1)")},
      {"/admissions", R"({"patientId":1,"roomId":1,"receptionBookingId":)" + std::to_string(booking) + "}"},
  };
  for (const std::string& who : {ward, owner}) {
    for (const auto& c : refused) {
      const std::string path = *c.path ? c.path : apply;
      EXPECT_EQ(ts::statusAndMessage(callAs(who, "POST", path, c.body)), "403 branchScopeMismatch")
          << (who == owner ? "full access: " : "") << path << " " << c.body;
    }
  }
  // The own branch's admission takes them.
  for (const auto& [path, body] :
       std::vector<std::pair<std::string, std::string>>{{"/mar-administrations", admissionBody(mine, item)},
                                                        {"/mar-medication-plans", admissionBody(mine, item)},
                                                        {apply, admissionBody(mine)}}) {
    // The same routes and body shapes as above, now with the own admission. These calls also
    // create the rows that the following counts expect.
    const auto r = callAs(ward, "POST", path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.res.body;
  }
  // The count for the own admission and the count of the whole table are both 1, which leaves no
  // room for a dose written to the foreign stay. The charge lines below are compared in the same
  // way.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"marAdministration\" WHERE \"marAdministrationAdmissionId\" = ?", {mine}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"marAdministration\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"marMedicationPlan\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ?", {episodeOf(mine)}),
            1);
  // The one line comes from the package applied to the own admission; the refused applications
  // added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"surgicalCase\""), 0);
  // Just the two seeded admissions, so the refused request with the booking admitted nobody.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"admission\""), 2);

  // A plan of each admission is due; the list of the other one's is empty.
  exec(
      "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanAdmissionId\", \"marMedicationPlanEpisodeId\", "
      "\"marMedicationPlanItemTxt\", \"marMedicationPlanStatus\", \"marMedicationPlanIsDeleted\") VALUES (?, ?, "
      "'Paracetamol', 'Active', FALSE)",
      {south, episodeOf(south)});
  // Returns the number of due doses. A failed request gives 999, which equals neither of the
  // expected values 0 and 1, so it cannot be mistaken for an empty list.
  const auto due = [&](const std::string& who, int64_t admission) {
    const auto r = callAs(who, "GET", "/mar-due-doses?admissionId=" + std::to_string(admission));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.status == 200 ? r.json()["items"].size() : size_t{999};
  };
  // A foreign admission is not refused here: the reply is 200 with an empty list, unlike the 403
  // of the creates. The own admission's plan is the one posted through the route earlier; the
  // foreign one was inserted by SQL because the route refuses it to these users.
  for (const std::string& who : {ward, owner}) {
    EXPECT_EQ(due(who, south), 0u) << (who == owner ? "full access" : "ward");
    EXPECT_EQ(due(who, mine), 1u) << (who == owner ? "full access" : "ward");
  }
  // A user of branch 1 does see the foreign plan's dose. Without this, the zeros above could also
  // mean that the plan was simply not due.
  EXPECT_EQ(due(wardUser("south-ward", 1), south), 1u);
}

// A confirmed branch transfer moves the patient's current admission, and
// with it its documents, to the new branch for every check and list; his
// discharged stay stays where it was.
TEST_F(BranchDocuments, ATransferredAdmissionBelongsToItsNewBranch) {
  activity("hospital");
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  hospital::ensureHospitalWaveGSchema(ctx, db);
  hospital::ensureHospitalWaveHSchema(ctx, db);
  const std::string ward = wardUser("ward", 2), southWard = wardUser("south-ward", 1);
  // Two stays of the same patient in the same branch. They differ only in the status set next, so
  // the transfer has to pick the current one by status and leave the other.
  const int64_t moving = admissionOf(1), past = admissionOf(1);
  exec("UPDATE \"admission\" SET \"admissionStatus\" = 'Discharged' WHERE \"admissionId\" = ?", {past});
  exec("UPDATE \"visitEpisode\" SET \"visitEpisodeStatus\" = 'Closed' WHERE \"visitEpisodeId\" = ?", {episodeOf(past)});
  // Created before the transfer and attached to the admission, with no branch of its own. It
  // should change sides because its admission does, without an update to this row.
  const int64_t diet = insert(
      "INSERT INTO \"patientDietOrder\" (\"patientDietOrderAdmissionId\", \"patientDietOrderDietTxt\", "
      "\"patientDietOrderStatus\") VALUES (?, 'Soft', 'Active') RETURNING \"patientDietOrderId\"",
      {moving});
  // One body used by both wards, before and after the transfer, so that the change of answer is
  // due to the transfer and not to the request.
  const std::string mar = R"({"itemTxt":"Paracetamol","admissionId":)" + std::to_string(moving) + "}";
  // The starting point: while the stay is in branch 1, the ward of branch 2 may not record a dose
  // on it.
  EXPECT_EQ(ts::statusAndMessage(callAs(ward, "POST", "/mar-administrations", mar)), "403 branchScopeMismatch");

  // The transfer takes two requests, a create and a confirm. The status is asserted first because
  // the confirm path is built from the id in this reply.
  const auto made = callAs(owner, "POST", "/branch-transfers", R"({"patientId":1,"fromBranchId":1,"toBranchId":2})");
  ASSERT_EQ(made.status, 200) << made.res.body;
  const auto confirmed =
      callAs(owner, "POST", "/branch-transfers/" + std::to_string(made.json()["id"].get<int64_t>()) + "/confirm");
  ASSERT_EQ(confirmed.status, 200) << confirmed.res.body;

  // Exactly one id: the current stay has arrived, and the discharged stay of the same patient has
  // not come along.
  EXPECT_EQ(listedIDs(callAs(ward, "GET", "/admissions")), std::vector<int64_t>{moving});
  EXPECT_EQ(listedIDs(callAs(ward, "GET", "/diet-orders")), std::vector<int64_t>{diet});
  EXPECT_EQ(callAs(ward, "POST", "/mar-administrations", mar).status, 200);
  EXPECT_EQ(callAs(ward, "POST", "/diet-orders/" + std::to_string(diet) + "/status", R"({"status":"Served"})").status,
            200);
  // The old branch no longer reaches it; the discharged stay is still its.
  EXPECT_EQ(ts::statusAndMessage(callAs(southWard, "POST", "/mar-administrations", mar)), "403 branchScopeMismatch");
  EXPECT_EQ(ts::statusAndMessage(
                callAs(southWard, "POST", "/diet-orders/" + std::to_string(diet) + "/status", R"({"status":"Held"})")),
            "403 branchScopeMismatch");
  // The old branch keeps the discharged stay and loses the moved one, so each stay is listed by
  // one of the two wards.
  EXPECT_EQ(listedIDs(callAs(southWard, "GET", "/admissions")), std::vector<int64_t>{past});
  // The dose was posted three times with the same body, and only the ward's request after the
  // transfer was accepted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"marAdministration\""), 1);
}

// Runs under another system activity and with north, whose role and profile from SetUp include the
// maintenance screens and tokens.
TEST_F(BranchDocuments, AnotherBranchsRepairRequestIsNeitherPrintedNorItsMaterialsRead) {
  activity("salesMaintenance");
  const int64_t request = insert(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestBranchId\", \"maintenanceRequestStatus\") VALUES (1, "
      "'Received') RETURNING \"maintenanceRequestId\"");
  // The material request is inserted without a branch; it leads to branch 1 through the repair
  // request it names.
  const int64_t material = insert(
      "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "\"maintenanceMaterialRequestStatus\") VALUES (?, 'Pending') RETURNING \"maintenanceMaterialRequestId\"",
      {request});
  // Reads only: the request itself, its printed receipt and the material request. The first two
  // name the foreign request directly, while the third has to be followed to it.
  for (const std::string& path : {"/maintenance-requests/" + std::to_string(request),
                                  "/maintenance-requests/" + std::to_string(request) + "/receipt-print",
                                  "/maintenance-material-requests/" + std::to_string(material)}) {
    // The workshop answers another branch's request as it always has.
    EXPECT_EQ(ts::statusAndMessage(call("GET", path)), "403 forbiddenOperation") << path;
  }
}

}  // namespace

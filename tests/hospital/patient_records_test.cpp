// A duplicate patient merged into the party that stays, and patients moved
// between branches, through the real router: what the preview counts, what
// the merge moves in one transaction and refuses, and what a confirmation
// writes.
#include "registers_fixture.hpp"

#include "clinic/clinic_schema.hpp"
#include "db/schema.hpp"
#include "hospital/patient_merge.hpp"
#include "org/branches.hpp"
#include "reception/server/booking_schema.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Fixture for merges and branch transfers. It makes the tables of several modules up front,
// because the tests insert into them directly and the preview counts only tables that exist.
class PatientRecords : public RegistersHttp {
 protected:
  void SetUp() override {
    RegistersHttp::SetUp();
    ensureHospitalWaveGSchema(ctx(), db());
    reception::ensureReceptionBookingSchema(ctx(), db());
    clinic::ensureAdmissionORSchema(ctx(), db());
    clinic::ensureVisitEpisodeSchema(ctx(), db());
    sales::ensureSalesInvoiceSchema(ctx(), db());
  }
  // The department, doctor and service are mere fillers. What matters is the patient and the
  // deleted flag, which decides whether a merge touches the row.
  int64_t booking(int64_t patient, bool deleted) {
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", \"receptionBookingIsDeleted\", \"receptionBookingDateTime\") "
        "VALUES (?, 1, 1, 1, CURRENT_TIMESTAMP, 'Booked', ?, CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
        {patient, deleted});
  }
  // Relies on the naming rule that a table's key is its own name followed by "Id". The names are
  // formatted into the statement, so pass only fixed ones; the row id is bound as a parameter.
  int64_t ownerOf(const std::string& table, const std::string& column, int64_t rowID) {
    return count(fmt::format("SELECT \"{}\" FROM \"{}\" WHERE \"{}Id\" = ?", column, table, table), {rowID});
  }
  // False for a party that was deleted and also for one that does not exist, as both give a count
  // of 0.
  bool live(int64_t party) {
    return count("SELECT COUNT(*) FROM \"account\" WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                 {party}) == 1;
  }
  json preview(int64_t source, int64_t target) {
    // Checked with EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and
    // cannot be used in a function that returns one.
    auto r = as("GET", fmt::format("/patient-merges/preview?sourceId={}&targetId={}", source, target));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
};

TEST_F(PatientRecords, ThePreviewCountsLiveRowsOfTheTablesThatExist) {
  const int64_t source = party("Ahmed Ali"), target = party("Ahmed M. Ali");
  // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0, so it has to be
  // refused by range before it reaches an INTEGER column.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"equal ids", fmt::format("sourceId={}&targetId={}", source, source)},
      {"letters", fmt::format("sourceId=x&targetId={}", target)},
      {"no target", fmt::format("sourceId={}", source)},
      {"beyond INTEGER", fmt::format("sourceId=4294967296&targetId={}", target)},
  };
  for (const auto& [name, query] : refused)
    EXPECT_EQ(refusal(as("GET", "/patient-merges/preview?" + query)), "400 invalidBody") << name;

  // Two live bookings and a deleted one: the preview must say 2, not 3.
  booking(source, false);
  booking(source, false);
  booking(source, true);
  // The deposit is live, yet the total below stays at 2: deposits are not part of the preview's
  // count, although a merge does move them.
  id("INSERT INTO \"admissionDeposit\" (\"admissionDepositPatientAccountId\", \"admissionDepositIsDeleted\") "
     "VALUES (?, FALSE) RETURNING \"admissionDepositId\"",
     {source});
  json p = preview(source, target);
  EXPECT_EQ(p["counts"]["receptionBookings"], 2);
  EXPECT_EQ(p["total"], 2);
  // A table that exists but holds nothing for the patient is still listed.
  EXPECT_TRUE(p["counts"].contains("ambulanceTrips"));

  // Once the table is gone its key disappears from the counts instead of showing 0, and the
  // preview still answers without an error.
  db::dropTable(ctx(), db(), "ambulanceTrip");
  p = preview(source, target);
  EXPECT_FALSE(p["counts"].contains("ambulanceTrips"));
  EXPECT_EQ(p["total"], 2);
}

TEST_F(PatientRecords, AMergeMovesEveryLiveRecordAndRetiresTheSource) {
  const int64_t source = party("Sara Fathy"), target = party("Sarah Fathy");
  // The third booking is deleted before the merge and has to stay with the source, so that only
  // live records change hands.
  const int64_t b1 = booking(source, false), b2 = booking(source, false), gone = booking(source, true);
  const int64_t deposit =
      id("INSERT INTO \"admissionDeposit\" (\"admissionDepositPatientAccountId\", "
         "\"admissionDepositIsDeleted\") VALUES (?, FALSE) RETURNING \"admissionDepositId\"",
         {source});
  const int64_t invoice =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceCustomerId\", \"salesInvoiceIsDeleted\") "
         "VALUES (?, FALSE) RETURNING \"salesInvoiceId\"",
         {source});
  const int64_t consent = idOf(post("/patient-consents", {{"patientId", source}, {"kindTxt", "Surgery"}}));

  // A failing admission step leaves every table, the party and the log as they were.
  setMergeStepFault([](std::string_view table) {
    if (table == "admission") throw core::Error("injected admission failure");
  });
  EXPECT_EQ(as("POST", "/patient-merges", {{"sourceId", source}, {"targetId", target}}).status, 500);
  // Cleared here because the same merge is repeated below and must now go through.
  setMergeStepFault(nullptr);
  // The booking still belongs to the source, the source is still live and no merge is logged: all
  // of the work shares one transaction.
  EXPECT_EQ(ownerOf("receptionBooking", "receptionBookingPatientAccountId", b1), source);
  EXPECT_TRUE(live(source));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"patientMerge\""), 0);

  const json r = as("POST", "/patient-merges", {{"sourceId", source}, {"targetId", target}, {"notes", " dup "}}).json();
  ASSERT_EQ(r.value("status", ""), "ok") << r.dump();
  // The deposit moves as well but is left out of the number, just as in the preview.
  EXPECT_EQ(r["affectedCount"], 4);  // two bookings, the invoice and the consent
  struct Moved {
    const char* table;
    const char* column;
    int64_t row, owner;
  };
  // Each row names the owner expected after the merge. Only the deleted booking, gone, keeps the
  // source.
  for (const Moved& m : std::vector<Moved>{{"receptionBooking", "receptionBookingPatientAccountId", b1, target},
                                           {"receptionBooking", "receptionBookingPatientAccountId", b2, target},
                                           {"receptionBooking", "receptionBookingPatientAccountId", gone, source},
                                           {"admissionDeposit", "admissionDepositPatientAccountId", deposit, target},
                                           {"salesInvoice", "salesInvoiceCustomerId", invoice, target},
                                           {"patientConsent", "patientConsentPatientAccountId", consent, target}})
    EXPECT_EQ(ownerOf(m.table, m.column, m.row), m.owner) << m.table << " " << m.row;
  EXPECT_FALSE(live(source));
  // The logged count matches the one in the answer, and the notes " dup " were stored trimmed.
  EXPECT_EQ(text("SELECT CAST(\"patientMergeAffectedCount\" AS VARCHAR(10)) || ' ' || \"patientMergeNotes\" FROM "
                 "\"patientMerge\""),
            "4 dup");

  // A fresh live source for the refused merges, with a booking of its own to show that none of
  // them moved anything.
  const int64_t other = party("Nour Hany"), deleted = party("Old Card");
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {deleted});
  const int64_t kept = booking(other, false);
  struct Case {
    const char* name;
    json body;
  };
  // Both sides must be live parties. The source merged above is retired by now, so it cannot be
  // merged a second time, and the oversized target is refused like the oversized source in the
  // preview.
  for (const Case& c : std::vector<Case>{{"a missing target", {{"sourceId", other}, {"targetId", 999999}}},
                                         {"a deleted target", {{"sourceId", other}, {"targetId", deleted}}},
                                         {"a merged source again", {{"sourceId", source}, {"targetId", other}}},
                                         {"a target beyond INTEGER", {{"sourceId", other}, {"targetId", 4294967296}}},
                                         {"equal ids", {{"sourceId", other}, {"targetId", other}}}}) {
    EXPECT_EQ(refusal(as("POST", "/patient-merges", c.body)), "400 invalidBody") << c.name;
  }
  // All five refusals came before any write: the booking and the party are as they were.
  EXPECT_EQ(ownerOf("receptionBooking", "receptionBookingPatientAccountId", kept), other);
  EXPECT_TRUE(live(other));

  // A party may take in more than one duplicate; the target already received the first source.
  ASSERT_EQ(as("POST", "/patient-merges", {{"sourceId", other}, {"targetId", target}}).status, 200);
  const json list = items("/patient-merges");
  ASSERT_EQ(list.size(), 2u);
  // The newest merge comes first. The retired sources still show their names, so the log stays
  // readable after the account is marked deleted.
  EXPECT_EQ(list[0]["sourceTxt"], "Nour Hany");
  EXPECT_EQ(list[0]["targetTxt"], "Sarah Fathy");
  EXPECT_EQ(list[1]["sourceTxt"], "Sara Fathy");
  EXPECT_EQ(list[1]["status"], "Completed");
  EXPECT_EQ(list[1]["notes"], "dup");
}

TEST_F(PatientRecords, AConfirmedTransferMovesThePartyAndItsCurrentAdmission) {
  org::ensureBranchSchema(ctx(), db());
  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  const int64_t south = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('South') RETURNING \"branchId\"");
  // The nurse is tied to North, which gives her session a branch. The fixture's usual session has
  // none, and the two transfers below differ in just that.
  inst.addUser(
      {.username = "nurse", .password = "nurse-pw-1", .roleID = testsupport::prepareOwnersRole(inst), .branchID = north});
  const std::string nurse = testsupport::signInThrough(*router, inst, "nurse", "nurse-pw-1");
  const int64_t patient = party("Karim Adel");

  // Built by hand so that the request carries the nurse's token and with it her branch.
  testsupport::Call c{.method = "POST", .target = "/api/v1/branch-transfers"};
  c.body = json{{"patientId", patient}, {"toBranchId", south}}.dump();
  c.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + nurse}};
  const int64_t fromSession = testsupport::serve(*router, c).json().value("id", int64_t{0});
  // Without a valid id every later check on this transfer would be meaningless, so the test stops
  // here.
  ASSERT_GT(fromSession, 0);
  const int64_t noBranch =
      idOf(post("/branch-transfers", {{"patientId", patient}, {"toBranchId", south}, {"notes", " n "}}));
  // A branch of 0 counts as missing, and so does an absent patient.
  EXPECT_EQ(post("/branch-transfers", {{"patientId", patient}, {"toBranchId", 0}}), "400 invalidBody");
  EXPECT_EQ(post("/branch-transfers", {{"toBranchId", south}}), "400 invalidBody");

  json item = listed("/branch-transfers", fromSession);
  // The request never named a source branch: North was taken from the nurse's session, not from
  // the patient.
  EXPECT_EQ(item["fromBranchId"], north);
  EXPECT_EQ(item["fromBranchTxt"], "North");
  EXPECT_EQ(item["toBranchTxt"], "South");
  EXPECT_EQ(item["status"], "Requested");
  item = listed("/branch-transfers", noBranch);
  // A session without a branch gives 0 and an empty name, and the transfer is accepted all the
  // same.
  EXPECT_EQ(item["fromBranchId"], 0);
  EXPECT_EQ(item["fromBranchTxt"], "");
  EXPECT_EQ(item["notes"], "n");

  // The branch is left unset, so a value found there later can only come from a confirmation.
  const auto admission = [&](const char* status) {
    return id(
        "INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionStatus\", \"admissionIsDeleted\") "
        "VALUES (?, ?, FALSE) RETURNING \"admissionId\"",
        {patient, status});
  };
  // One current and one past stay of the same patient, to show that a confirmation moves only the
  // current one.
  const int64_t admitted = admission("Admitted"), discharged = admission("Discharged");
  // DDL is counted from here, so that only the statements issued by the confirmation are measured.
  const uint64_t ddl = db::schemaDDLCount();
  EXPECT_EQ(post(fmt::format("/branch-transfers/{}/confirm", fromSession), json::object()), "ok");
  const uint64_t firstDDL = db::schemaDDLCount() - ddl;
  EXPECT_LE(firstDDL, 1u);  // the admission's branch column, once
  EXPECT_EQ(count("SELECT COALESCE(\"accountBranchId\", 0) FROM \"account\" WHERE \"accountId\" = ?", {patient}), south);
  EXPECT_EQ(count("SELECT COALESCE(\"admissionBranchId\", 0) FROM \"admission\" WHERE \"admissionId\" = ?", {admitted}),
            south);
  // The discharged stay keeps its NULL branch, which COALESCE turns into 0: past stays remain with
  // the branch where they took place.
  EXPECT_EQ(count("SELECT COALESCE(\"admissionBranchId\", 0) FROM \"admission\" WHERE \"admissionId\" = ?",
                  {discharged}),
            0);
  EXPECT_EQ(listed("/branch-transfers", fromSession)["status"], "Confirmed");

  // A status confirmed in lower case answers "ok" and writes nothing.
  exec("UPDATE \"account\" SET \"accountBranchId\" = ? WHERE \"accountId\" = ?", {north, patient});
  exec(
      "UPDATE \"hospitalBranchTransfer\" SET \"hospitalBranchTransferStatus\" = 'confirmed' WHERE "
      "\"hospitalBranchTransferId\" = ?",
      {noBranch});
  const uint64_t steady = db::schemaDDLCount();
  EXPECT_EQ(post(fmt::format("/branch-transfers/{}/confirm", noBranch), json::object()), "ok");
  EXPECT_EQ(db::schemaDDLCount(), steady);
  EXPECT_EQ(count("SELECT \"accountBranchId\" FROM \"account\" WHERE \"accountId\" = ?", {patient}), north);
  // The status keeps its lower case, which shows that the row itself was not rewritten either.
  EXPECT_EQ(listed("/branch-transfers", noBranch)["status"], "confirmed");

  // This transfer was confirmed before. Being deleted takes precedence, so confirming it again
  // gives 404 and not the "ok" of a repeated confirmation.
  exec(
      "UPDATE \"hospitalBranchTransfer\" SET \"hospitalBranchTransferIsDeleted\" = TRUE WHERE "
      "\"hospitalBranchTransferId\" = ?",
      {fromSession});
  EXPECT_EQ(post("/branch-transfers/abc/confirm", json::object()), "400 invalidId");
  EXPECT_EQ(post(fmt::format("/branch-transfers/{}/confirm", fromSession), json::object()), "404 notFound");
}

}  // namespace
}  // namespace qorvan::hospital::testing

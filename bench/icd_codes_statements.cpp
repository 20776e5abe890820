// The ICD catalogue list and a patient merge through the real route table,
// in process, on a fresh embedded installation: GET /api/v1/icd-codes over
// 70,000 codes (time, reply bytes, statements and DDL per request), then a
// merge of a patient with 1,000 live rows in each counted table that this
// build makes (time and statements of the request).
//
//   icd_codes_statements [codes] [rows per table]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "banking/party_bank_details.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/exam_schema.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/booking_schema.hpp"
#include "sales/invoice_schema.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
namespace chr = std::chrono;

namespace {

// Converts through a floating-point duration, so fractions survive: 1,500 microseconds come back
// as 1.5, not 1.
double millis(chr::steady_clock::duration d) { return chr::duration<double, std::milli>(d).count(); }

}  // namespace

// The list, the searches and the merge run in that order on one installation, so each phase sees
// what the earlier ones left. Statement and DDL figures are differences between two readings of
// running counters; anything run between the readings, background work included, would be counted
// too.
int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, and the fill loop below then inserts no codes at
  // all.
  const int codes = argc > 1 ? std::atoi(argv[1]) : 70000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000;
  api::App app;
  testsupport::SignInInstall inst(app);
  auto router = api::NewRouter(app, false, api::serverModules());
  inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = testsupport::prepareOwnersRole(inst)});
  const std::string token = testsupport::signInThrough(*router, inst, "owner", "owner-pw-1");
  if (token.empty()) return 1;
  // Serves a request straight through the router with the owner's bearer token. The Content-Type
  // header goes along only when there is a body, so the GET calls carry just the token.
  const auto call = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    testsupport::Call c{.method = method, .target = target, .body = body};
    c.headers.push_back({"Authorization", "Bearer " + token});
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    return testsupport::serve(*router, c);
  };
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  hospital::ensureHospitalWaveHSchema(ctx, db);
  // One statement inserts codes A0 to A69999 for the default of 70,000. The searches below lean on
  // this pattern: "Diagnosis" occurs in every text, "nothing" in none, and "A1234" in 11 codes,
  // A1234 itself and A12340 to A12349. A smaller count changes that last number; below 1,235 codes
  // there is no match for it.
  db->exec(ctx, fmt::format("EXECUTE BLOCK AS DECLARE n INTEGER = 0; BEGIN WHILE (n < {}) DO BEGIN "
                            "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsActive\", "
                            "\"icdCodeIsDeleted\", \"icdCodeUserId\", \"icdCodeDateTime\") VALUES ('A' || :n, "
                            "'Diagnosis number ' || :n, TRUE, FALSE, 1, CURRENT_TIMESTAMP); n = n + 1; END END",
                            codes));
  // The first list and a search over codes the text index does not hold
  // yet (its first filling runs in the background meanwhile), then the wait
  // for that filling.
  for (const char* first : {"/api/v1/icd-codes", "/api/v1/icd-codes?pageSize=20&search=A1234"}) {
    const auto f0 = chr::steady_clock::now();
    const auto r = call("GET", first);
    // The offset of 7 drops the "/api/v1" prefix from the printed path. The body is parsed only
    // for a 200, so an error reply shows as 0 items beside its status.
    std::printf("first GET %s: %d in %.1f ms, %zu items\n", first + 7, r.status, millis(chr::steady_clock::now() - f0),
                r.status == 200 ? r.json()["items"].size() : size_t{0});
  }
  const auto fill0 = chr::steady_clock::now();
  // The measured runs must start after this wait: a filling still in progress would compete with
  // them for time and add its own statements to the counters.
  app.background.drain();
  std::printf("the text index's filling ended %.1f ms after those\n", millis(chr::steady_clock::now() - fill0));
  // Two unmeasured lists take the first-time work that follows the filling, so the ten runs below
  // show the steady cost.
  for (int i = 0; i < 2; ++i) call("GET", "/api/v1/icd-codes");
  const int runs = 10;
  const uint64_t s0 = db::statementsRun(), d0 = db::schemaDDLCount();
  size_t bytes = 0, items = 0;
  const auto t0 = chr::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    auto r = call("GET", "/api/v1/icd-codes");
    // The comma expression prints the message and then makes main return 1; averages over failed
    // replies would mean nothing.
    if (r.status != 200) return std::fprintf(stderr, "list answered %d\n", r.status), 1;
    bytes = r.res.body.size();
    // Parsing happens inside the timed span, so only the first of the ten replies is parsed, which
    // is enough for the item count.
    if (i == 0) items = r.json()["items"].size();
  }
  // Time and statements are divided by the number of runs, while DDL is the total over all ten.
  std::printf(
      "GET /icd-codes over %d codes: %.1f ms per request, %zu bytes, %zu items, %.1f statements per request, "
      "DDL %llu\n",
      codes, millis(chr::steady_clock::now() - t0) / runs, bytes, items,
      static_cast<double>(db::statementsRun() - s0) / runs, static_cast<unsigned long long>(db::schemaDDLCount() - d0));

  // The exam's picker: a page of 20 of a search, one that many codes match,
  // one that few match and one that none does.
  for (const char* search : {"Diagnosis", "A1234", "nothing"}) {
    const std::string target = std::string("/api/v1/icd-codes?pageSize=20&search=") + search;
    // Each search term gets one unmeasured request first, so whatever its first use costs stays
    // out of the average.
    call("GET", target);
    const uint64_t ps0 = db::statementsRun();
    const auto pt0 = chr::steady_clock::now();
    size_t found = 0;
    for (int i = 0; i < runs; ++i) {
      auto r = call("GET", target);
      if (r.status != 200) return std::fprintf(stderr, "search answered %d\n", r.status), 1;
      found = r.json()["items"].size();
    }
    std::printf("GET /icd-codes?pageSize=20&search=%s: %.1f ms per request, %zu items, %.1f statements per request\n",
                search, millis(chr::steady_clock::now() - pt0) / runs, found,
                static_cast<double>(db::statementsRun() - ps0) / runs);
  }

  // The counted tables this build makes, each with rows live rows of the source.
  hospital::ensureHospitalWaveGSchema(ctx, db);
  hospital::ensureHospitalExtSchema(ctx, db);
  reception::ensureReceptionBookingSchema(ctx, db);
  clinic::ensureAdmissionORSchema(ctx, db);
  clinic::ensureVisitEpisodeSchema(ctx, db);
  clinic::ensureClinicalExamSchema(ctx, db);
  sales::ensureSalesInvoiceSchema(ctx, db);
  banking::ensureAccountBankDetailsSchema(ctx, db);
  // All seeded rows will belong to Source. Target starts with none and receives them in the
  // measured merge.
  const int64_t source = inst.insertID(
      "INSERT INTO \"account\" (\"accountTxt\", \"accountIsDeleted\") VALUES ('Source', FALSE) RETURNING \"accountId\"");
  const int64_t target = inst.insertID(
      "INSERT INTO \"account\" (\"accountTxt\", \"accountIsDeleted\") VALUES ('Target', FALSE) RETURNING \"accountId\"");
  // Columns a row of the table must carry besides the patient.
  const std::map<std::string, std::pair<std::string, std::string>> required = {
      {"receptionBooking",
       {", \"receptionBookingDepartmentId\", \"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", "
        "\"receptionBookingAppointmentAt\"",
        ", 1, 1, 1, CURRENT_TIMESTAMP"}},
      {"clinicalExam", {", \"clinicalExamReceptionBookingId\"", ", 1"}},
  };
  // Each pair is a table and the column that points at the patient. The fill also derives the
  // deleted flag's name from the table, as in "admissionIsDeleted", so a table added here must
  // follow that naming, and needs an entry in the map above if it has further mandatory columns.
  const std::pair<const char*, const char*> tables[] = {
      {"receptionBooking", "receptionBookingPatientAccountId"},
      {"admission", "admissionPatientAccountId"},
      {"visitEpisode", "visitEpisodePatientAccountId"},
      {"pharmacyOrder", "pharmacyOrderPatientAccountId"},
      {"labOrder", "labOrderPatientAccountId"},
      {"clinicalExam", "clinicalExamPatientAccountId"},
      {"erVisit", "erVisitPatientAccountId"},
      {"ambulanceTrip", "ambulanceTripPatientAccountId"},
      {"patientConsent", "patientConsentPatientAccountId"},
      {"salesInvoice", "salesInvoiceCustomerId"},
      {"accountBankDetails", "accountBankDetailsAccountId"},
      {"patientDietOrder", "patientDietOrderPatientAccountId"},
      {"bloodTransfusion", "bloodTransfusionPatientAccountId"},
      {"admissionDeposit", "admissionDepositPatientAccountId"},
  };
  int filled = 0;
  std::string skipped;
  for (const auto& [table, column] : tables) {
    try {
      // Thrown only to reach the catch below, which treats a missing table and a failed insert
      // alike: the name joins the skipped list and the loop goes on.
      if (!db::tableExists(ctx, db, table)) throw std::runtime_error("no table");
      const auto more = required.find(table);
      // Both extra strings begin with a comma, so they can be appended to the column and value
      // lists as they are; an empty string leaves the statement with its two basic columns.
      const std::string cols = more == required.end() ? "" : more->second.first;
      const std::string vals = more == required.end() ? "" : more->second.second;
      // For "admission" and a source id of 7, each pass inserts (7, FALSE) into
      // "admissionPatientAccountId" and "admissionIsDeleted". The block is a single statement, so
      // one failing row undoes the whole table's fill, and a table counted in filled holds the
      // full number of rows.
      db->exec(ctx,
               fmt::format("EXECUTE BLOCK AS DECLARE n INTEGER = 0; BEGIN WHILE (n < {}) DO BEGIN "
                           "INSERT INTO \"{}\" (\"{}\", \"{}IsDeleted\"{}) VALUES ({}, FALSE{}); n = n + 1; END END",
                           rows, table, column, table, cols, source, vals));
      ++filled;
    } catch (const std::exception&) {
      skipped += std::string(skipped.empty() ? "" : ", ") + table;
    }
  }
  // A first merge of two other parties runs the schema steps the seeding
  // left to do; the measured merge is a steady one.
  const int64_t spare = inst.insertID(
      "INSERT INTO \"account\" (\"accountTxt\", \"accountIsDeleted\") VALUES ('Spare', FALSE) RETURNING \"accountId\"");
  // Spare owns none of the seeded rows, so this merge leaves Source's rows untouched for the
  // measured one.
  call("POST", "/api/v1/patient-merges", nlohmann::json{{"sourceId", spare}, {"targetId", target}}.dump());
  const uint64_t m0 = db::statementsRun(), md0 = db::schemaDDLCount();
  const auto mt = chr::steady_clock::now();
  auto r = call("POST", "/api/v1/patient-merges",
                nlohmann::json{{"sourceId", source}, {"targetId", target}, {"notes", "bench"}}.dump());
  // The clock is read before the status check and the printing, so neither counts towards the
  // merge.
  const double took = millis(chr::steady_clock::now() - mt);
  if (r.status != 200) return std::fprintf(stderr, "merge answered %d: %s\n", r.status, r.res.body.c_str()), 1;
  std::printf(
      "merge of a patient with %d live rows in each of %d tables (not made here: %s): %.0f ms, %llu statements, "
      "affectedCount %lld, DDL %llu\n",
      rows, filled, skipped.empty() ? "none" : skipped.c_str(), took,
      static_cast<unsigned long long>(db::statementsRun() - m0),
      static_cast<long long>(r.json().value("affectedCount", int64_t{0})),
      static_cast<unsigned long long>(db::schemaDDLCount() - md0));
  return 0;
}

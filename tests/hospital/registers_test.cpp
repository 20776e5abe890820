// The inpatient registers through the real router: diet orders and
// ambulance trips with their status sets, blood units under their live code
// rule and transfusions that mark the unit in one transaction, consents,
// and the ICD catalogue.
#include "registers_fixture.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "db/schema.hpp"
#include "hospital/blood_bank.hpp"
#include "hospital/exam_icd.hpp"
#include "hospital/icd_codes.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Gives the suite its own name over RegistersHttp, whose SetUp makes the hospital tables before
// each test. The tests rely on starting with empty tables: the first blood unit must get BB-001,
// and a refused consent must leave a count of 0.
class Registers : public RegistersHttp {};

// Two tables drive this test. The creates come first, and the ids they return are kept by case
// name; the status changes then run against one diet order and one trip out of those rows.
TEST_F(Registers, DietOrdersAndTripsTakeTheirFieldsAndAnyStatusOfTheirSet) {
  const int64_t patient = party("Mona Adel");
  struct Case {
    const char* name;
    std::string target;
    json body;
    std::string want;  // "ok" for a new row
  };
  // An id of 0 or below counts as not given, so 0 and -2 together end in patientRequired, while
  // admission 5 alone is enough for a diet order. 4294967296 is 2 to the power 32: cut to 32 bits
  // it would become 0, so it has to be refused as a bad body rather than wrapped.
  const std::vector<Case> creates = {
      {"diet, admission only", "/diet-orders", {{"admissionId", 5}, {"dietTxt", " Soft "}}, "ok"},
      {"diet, blank text", "/diet-orders", {{"patientId", patient}, {"dietTxt", "   "}}, "400 invalidBody"},
      {"diet, no ids",
       "/diet-orders",
       {{"dietTxt", "Soft"}, {"admissionId", 0}, {"patientId", -2}},
       "400 patientRequired"},
      {"diet, id beyond INTEGER", "/diet-orders", {{"dietTxt", "Soft"}, {"patientId", 4294967296}}, "400 invalidBody"},
      {"diet, text key a number", "/diet-orders", {{"dietTxt", 5}, {"patientId", patient}}, "400 invalidBody"},
      {"trip, no start", "/ambulance-trips", {{"patientId", patient}, {"toTxt", " Ward 3 "}}, "ok"},
      {"trip, no destination", "/ambulance-trips", {{"patientId", patient}, {"fromTxt", "Home"}}, "400 invalidBody"},
      {"trip, no patient", "/ambulance-trips", {{"toTxt", "Ward 3"}}, "400 invalidBody"},
  };
  // Keyed by case name, so the lookups below must spell the names exactly as the table does. A
  // misspelt name would yield id 0 through operator[], and listed would then find no row.
  std::map<std::string, int64_t> made;
  for (const auto& c : creates) {
    const std::string got = post(c.target, c.body);
    if (c.want == "ok") {
      // rfind with position 0 tests only the start of the string, because the new id after "ok "
      // is not known beforehand.
      EXPECT_EQ(got.rfind("ok ", 0), 0u) << c.name << ": " << got;
      made[c.name] = idOf(got);
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // raw sends the text as it stands. post takes a json value and could only send a well-formed
  // body.
  EXPECT_EQ(raw("POST", "/diet-orders", "{not json"), "400 invalidBody");

  // This row was created without a patient, so it must read back with patientId 0 and an empty
  // name and still be listed. The text " Soft " comes back trimmed.
  const json diet = listed("/diet-orders", made["diet, admission only"]);
  ASSERT_FALSE(diet.is_null());
  // Comparing the whole object also fails on an added or missing key, so a change to the reply's
  // fields has to be made here too.
  EXPECT_EQ(diet, (json{{"id", made["diet, admission only"]},
                        {"admissionId", 5},
                        {"patientId", 0},
                        {"patientTxt", ""},
                        {"dietTxt", "Soft"},
                        {"status", "Active"}}));
  const json trip = listed("/ambulance-trips", made["trip, no start"]);
  // A trip sent without start, status or notes reads back with empty texts and the status
  // Scheduled; the patient's name comes from the account row.
  EXPECT_EQ(trip, (json{{"id", made["trip, no start"]},
                        {"patientId", patient},
                        {"patientTxt", "Mona Adel"},
                        {"fromTxt", ""},
                        {"toTxt", "Ward 3"},
                        {"status", "Scheduled"},
                        {"notes", ""}}));

  const int64_t dietID = made["diet, admission only"], tripID = made["trip, no start"];
  // The deleted row is written by SQL and starts as Active, so that the last check of this test
  // can tell whether the refused change to Held touched it.
  exec(
      "INSERT INTO \"patientDietOrder\" (\"patientDietOrderDietTxt\", \"patientDietOrderStatus\", "
      "\"patientDietOrderIsDeleted\") VALUES ('Old', 'Active', TRUE)");
  // The row just inserted has the highest id, which is how its id is found without a RETURNING
  // clause.
  const int64_t deletedDiet = count("SELECT MAX(\"patientDietOrderId\") FROM \"patientDietOrder\"");
  struct Status {
    const char* name;
    std::string target, status, want, stored;
  };
  const std::string d = "/diet-orders/" + std::to_string(dietID) + "/status";
  const std::string t = "/ambulance-trips/" + std::to_string(tripID) + "/status";
  // The order matters, as each row starts from the status the one before it left. After " Served "
  // is stored as Served, the refused "served" must still show Served. Moves backwards are allowed,
  // such as Cancelled to Active and Done to Dispatched. Served belongs to the diet set only, so a
  // trip refuses it and stays Dispatched.
  const std::vector<Status> statuses = {
      {"trimmed", d, " Served ", "ok", "Served"},
      {"case matters", d, "served", "400 invalidStatus", "Served"},
      {"cancelled", d, "Cancelled", "ok", "Cancelled"},
      {"back to active", d, "Active", "ok", "Active"},
      {"trip done", t, "Done", "ok", "Done"},
      {"done back to dispatched", t, "Dispatched", "ok", "Dispatched"},
      {"a diet status on a trip", t, "Served", "400 invalidStatus", "Dispatched"},
      {"id 0", "/diet-orders/0/status", "Active", "400 invalidId", ""},
      {"id letters", "/ambulance-trips/abc/status", "Done", "400 invalidId", ""},
      {"a deleted row", "/diet-orders/" + std::to_string(deletedDiet) + "/status", "Held", "404 notFound", ""},
      {"a missing row", "/ambulance-trips/999999/status", "Done", "404 notFound", ""},
  };
  for (const auto& s : statuses) {
    EXPECT_EQ(post(s.target, {{"status", s.status}}), s.want) << s.name;
    // An empty stored value marks the cases that have no listed row to read back: bad ids, the
    // deleted row and the missing one.
    if (s.stored.empty()) continue;
    // The target alone tells which list and which id to read, since the remaining cases use either
    // d or t.
    const bool isDiet = s.target == d;
    const json row = listed(isDiet ? "/diet-orders" : "/ambulance-trips", isDiet ? dietID : tripID);
    EXPECT_EQ(row["status"], s.stored) << s.name;
  }
  // A 404 must also mean that nothing was written: the deleted row keeps Active and has not become
  // Held.
  EXPECT_EQ(text("SELECT \"patientDietOrderStatus\" FROM \"patientDietOrder\" WHERE \"patientDietOrderId\" = ?",
                 {deletedDiet}),
            "Active");
}

// Follows the code from suggestion to reuse: a unit sent without a code gets the next BB number, a
// typed code must be free among live units, and deleting a unit frees its code.
TEST_F(Registers, BloodUnitCodesAreSuggestedOrTypedOnceAmongLiveUnits) {
  const auto unit = [&](const json& body) { return post("/blood-bank-units", body); };
  const auto codeOf = [&](int64_t unitID) { return listed("/blood-bank-units", unitID).value("code", "<none>"); };
  const int64_t first = idOf(unit({{"bloodType", "O+"}}));
  EXPECT_EQ(codeOf(first), "BB-001");
  const json item = listed("/blood-bank-units", first);
  EXPECT_EQ(item,
            (json{{"id", first}, {"code", "BB-001"}, {"bloodType", "O+"}, {"status", "Available"}, {"expiresAt", ""}}));

  // The count is read after the first unit was created, by which time the code index exists. A
  // second create must therefore leave the count unchanged.
  const uint64_t ddl = db::schemaDDLCount();
  idOf(unit({{"code", "BB-007"}, {"bloodType", "A-"}}));
  EXPECT_EQ(db::schemaDDLCount(), ddl) << "the code index is made once per database";
  // Typed codes move the suggestion on, whatever their case. With BB-001, BB-007 and bb-010
  // present the highest number is 10, so the next blank code gets BB-011; the gaps below it are
  // not filled. XX-900 has another prefix and does not count.
  idOf(unit({{"code", "bb-010"}, {"bloodType", "A-"}}));
  idOf(unit({{"code", "XX-900"}, {"bloodType", "A-"}}));
  EXPECT_EQ(codeOf(idOf(unit({{"bloodType", "B+"}}))), "BB-011");

  const int64_t gone = idOf(unit({{"code", "BB-020"}, {"bloodType", "AB+"}}));
  // The unit is marked deleted by SQL and its row stays in the table, so BB-020 is still stored
  // when the second case below asks for it.
  exec("UPDATE \"bloodBankUnit\" SET \"bloodBankUnitIsDeleted\" = TRUE WHERE \"bloodBankUnitId\" = ?", {gone});
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // " bb-001 " equals BB-001 once trimmed and compared without case, so it is refused. BB-020 is
  // held only by the deleted unit and can be given again.
  const std::vector<Case> cases = {
      {"a live code in other case and blanks", {{"code", " bb-001 "}, {"bloodType", "O+"}}, "400 codeExists"},
      {"a deleted unit's code", {{"code", "BB-020"}, {"bloodType", "O+"}}, "ok"},
      {"a blank blood type", {{"code", "BB-030"}, {"bloodType", "  "}}, "400 invalidBody"},
  };
  for (const auto& c : cases) {
    const std::string got = unit(c.body);
    // Only the first characters are compared, as many as want has: "ok 12" passes for "ok", while
    // a refusal has to match in full up to that length.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
  }
  // One live unit holds the code.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bloodBankUnit\" WHERE LOWER(TRIM(\"bloodBankUnitCode\")) = 'bb-001'"), 1);
}

// Two requests without a code race for the same next number in each round. Both must succeed with
// different codes, so the loser of the race may not be answered with codeExists.
TEST_F(Registers, ConcurrentBlankCodesGetDistinctCodes) {
  for (int round = 0; round < 20; ++round) {
    std::string a, b;
    // Each thread writes only its own string, and both strings are read after the joins, so they
    // need no lock.
    std::thread t1([&] { a = post("/blood-bank-units", {{"bloodType", "O-"}}); });
    std::thread t2([&] { b = post("/blood-bank-units", {{"bloodType", "O-"}}); });
    t1.join();
    t2.join();
    ASSERT_EQ(a.rfind("ok ", 0), 0u) << "round " << round << ": " << a;
    ASSERT_EQ(b.rfind("ok ", 0), 0u) << "round " << round << ": " << b;
  }
  // 20 rounds of two units make 40 codes. A code given out twice would bring the distinct count
  // below 40.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"bloodBankUnitCode\") FROM \"bloodBankUnit\""), 40);
}

// The first half shows what a transfusion stores and how it marks its unit. The second half makes
// the marking fail and checks that the transfusion row goes away with it.
TEST_F(Registers, ATransfusionMarksItsUnitInTheSameTransaction) {
  const int64_t patient = party("Hoda Samir");
  const int64_t u = idOf(post("/blood-bank-units", {{"bloodType", "O+"}}));
  const auto unitStatus = [&] { return listed("/blood-bank-units", u).value("status", ""); };
  struct Case {
    const char* name;
    json body;
    std::string want, unitCode;
    int64_t episode;
  };
  // The cases share one unit and run in order. The first turns it to Used, and a second
  // transfusion of the same unit is still accepted. Unit 9999 does not exist, yet the transfusion
  // is stored with an empty unit code; leaving unitId out altogether is refused.
  const std::vector<Case> cases = {
      {"an available unit", {{"patientId", patient}, {"unitId", u}, {"episodeId", 0}}, "ok", "BB-001", 0},
      {"the same unit again", {{"patientId", patient}, {"unitId", u}, {"episodeId", 12}}, "ok", "BB-001", 12},
      {"a missing unit", {{"patientId", patient}, {"unitId", 9999}}, "ok", "", 0},
      {"no unit", {{"patientId", patient}}, "400 invalidBody", "", 0},
      {"no patient", {{"unitId", u}}, "400 invalidBody", "", 0},
  };
  for (const auto& c : cases) {
    const std::string got = post("/blood-transfusions", c.body);
    if (c.want != "ok") {
      EXPECT_EQ(got, c.want) << c.name;
      continue;
    }
    const json item = listed("/blood-transfusions", idOf(got));
    EXPECT_EQ(item.value("unitCode", "<none>"), c.unitCode) << c.name;
    EXPECT_EQ(item.value("episodeId", -1), c.episode) << c.name;
    EXPECT_EQ(item.value("status", ""), "Given") << c.name;
    EXPECT_EQ(item.value("patientTxt", ""), "Hoda Samir") << c.name;
    // This holds after the missing unit's case as well, because the first case already marked u as
    // Used.
    EXPECT_EQ(unitStatus(), "Used") << c.name;
  }

  // A new unit is needed here: u is already Used, so a mark that was not undone could not be seen
  // on it.
  const int64_t fresh = idOf(post("/blood-bank-units", {{"bloodType", "B-"}}));
  const int64_t before = count("SELECT COUNT(*) FROM \"bloodTransfusion\"");
  // The hook throws at the point where the unit is marked. The request must answer 500, with the
  // transfusion count as before and the unit still Available, which holds only if insert and mark
  // share one transaction.
  hospital::testing::setUnitMarkFault([] { throw core::Error("injected unit mark failure"); });
  const auto r = as("POST", "/blood-transfusions", {{"patientId", patient}, {"unitId", fresh}});
  // Cleared before the checks, so that the fault cannot reach later requests whatever the checks
  // find.
  hospital::testing::setUnitMarkFault(nullptr);
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bloodTransfusion\""), before);
  EXPECT_EQ(listed("/blood-bank-units", fresh).value("status", ""), "Available");
}

// Walks one consent through its life: refused bodies, creation stamped from the clock, an edit
// that keeps the signing time, and a withdrawal after which edits change nothing.
TEST_F(Registers, ConsentsAreSignedOnCreationEditedAndWithdrawn) {
  const int64_t patient = party("Laila Nabil");
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  const std::vector<Case> refused = {
      {"patient 0", {{"patientId", 0}, {"kindTxt", "Surgery"}}, "400 invalidBody"},
      {"a blank kind", {{"patientId", patient}, {"kindTxt", "  "}}, "400 invalidBody"},
  };
  for (const auto& c : refused) EXPECT_EQ(post("/patient-consents", c.body), c.want) << c.name;
  // Counted in the table itself, so a refused consent that was stored but not listed would show
  // too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"patientConsent\""), 0);

  // The clock is set to a known time so the signing stamp can be compared exactly. The signedAt
  // sent in the body, in 1999, must be ignored.
  clock.set({2024, 5, 1, 14, 30, 0});
  const int64_t cid = idOf(post("/patient-consents", {{"patientId", patient},
                                                      {"episodeId", 4},
                                                      {"kindTxt", " Anaesthesia "},
                                                      {"notes", "  keep blanks  "},
                                                      {"signedAt", "1999-01-01 00:00:00"}}));
  ASSERT_GT(cid, 0);
  json item = listed("/patient-consents", cid);
  // The kind is trimmed and the notes keep their blanks.
  EXPECT_EQ(item, (json{{"id", cid},
                        {"patientId", patient},
                        {"patientTxt", "Laila Nabil"},
                        {"episodeId", 4},
                        {"kindTxt", "Anaesthesia"},
                        {"signedAt", "2024-05-01 14:30:00.0000"},
                        {"notes", "  keep blanks  "}}));

  // Moving the clock to the next day makes an unwanted new stamp visible: signedAt must still read
  // 2024-05-01 14:30 after the edit.
  clock.set({2024, 5, 2, 8, 0, 0});
  // An edit may empty the kind, although creation refuses a blank one. Patient and episode are not
  // sent and must keep their values.
  EXPECT_EQ(as("PUT", "/patient-consents/" + std::to_string(cid), {{"kindTxt", ""}, {"notes", " n "}}).status, 200);
  item = listed("/patient-consents", cid);
  EXPECT_EQ(item["kindTxt"], "");
  EXPECT_EQ(item["notes"], " n ");
  EXPECT_EQ(item["patientId"], patient);
  EXPECT_EQ(item["episodeId"], 4);
  EXPECT_EQ(item["signedAt"], "2024-05-01 14:30:00.0000");

  const std::string path = "/patient-consents/" + std::to_string(cid);
  // Withdrawing twice answers ok both times, so a repeated request does no harm.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome(as("DELETE", path)), "ok") << "withdrawal " << i;
  EXPECT_TRUE(listed("/patient-consents", cid).is_null());
  // An edit of a withdrawn consent answers ok but must not write. The stored kind is read by SQL,
  // since the list no longer shows the row, and is still the empty text of the earlier edit.
  EXPECT_EQ(outcome(as("PUT", path, {{"kindTxt", "Back"}})), "ok");
  EXPECT_EQ(text("SELECT \"patientConsentKindTxt\" FROM \"patientConsent\" WHERE \"patientConsentId\" = ?", {cid}), "");
  EXPECT_EQ(outcome(as("DELETE", "/patient-consents/0")), "400 invalidId");
  EXPECT_EQ(outcome(as("PUT", "/patient-consents/x", {{"kindTxt", "a"}})), "400 invalidId");
}

// Covers what is kept of a new code and how the list orders it: a code may occur twice, texts are
// cut to 222 characters, and the newest row comes first.
TEST_F(Registers, IcdCodesAreListedNewestFirstAndCut) {
  const std::string longTxt(300, 'd');
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a code", {{"code", " J45 "}, {"txt", "Asthma"}}, "ok"},
      {"the same code again", {{"code", "J45"}, {"txt", "Asthma"}}, "ok"},
      {"a long text", {{"code", "Z00"}, {"txt", longTxt}}, "ok"},
      {"a blank text", {{"code", "A00"}, {"txt", " "}}, "400 invalidBody"},
      {"a blank code", {{"code", ""}, {"txt", "x"}}, "400 invalidBody"},
  };
  // Filled in order of creation, so ids[0] is the oldest row and stands last in the list.
  std::vector<int64_t> ids;
  for (const auto& c : cases) {
    const std::string got = post("/icd-codes", c.body);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
    if (c.want == "ok") ids.push_back(idOf(got));
  }
  const json list = items("/icd-codes");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], ids[2]);
  // 300 characters were sent and accepted; 222 come back. A long text is shortened, not refused.
  EXPECT_EQ(list[0]["txt"], std::string(222, 'd'));
  EXPECT_EQ(list[2], (json{{"id", ids[0]}, {"code", "J45"}, {"txt", "Asthma"}, {"isActive", true}}));
  // A row whose active flag is NULL must read as active. ids[1] is the middle one of three rows,
  // hence index 1 in the list.
  exec("UPDATE \"icdCode\" SET \"icdCodeIsActive\" = NULL WHERE \"icdCodeId\" = ?", {ids[1]});
  EXPECT_EQ(items("/icd-codes")[1]["isActive"], true);
}

// The catalogue answers a page at a time, newest first, and searches code
// and text in any case; "all" is bounded like every list.
TEST_F(Registers, IcdCodesComeAPageAtATimeAndAreSearched) {
  // Writes C1 to C120 in one statement. The numbers divisible by 40, which are 40, 80 and 120, get
  // a Fever text and the rest a Pain text; C80 is deleted, which leaves 119 live codes.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 120) DO BEGIN "
      "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsDeleted\") VALUES "
      "('C' || :i, IIF(MOD(:i, 40) = 0, 'Fever of ' || :i, 'Pain ' || :i), IIF(:i = 80, TRUE, FALSE)); "
      "i = i + 1; END END");
  const auto codes = [&](const std::string& q) {
    auto r = as("GET", "/icd-codes" + q);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
    // return one.
    EXPECT_EQ(r.status, 200) << q << ": " << r.res.body;
    const json body = r.json();
    std::vector<std::string> out;
    for (const auto& it : body["items"]) out.push_back(it["code"]);
    return std::pair{out, body};
  };
  struct Case {
    std::string query;
    size_t size;
    std::string first, last;
    bool more;
  };
  // Page one spans C120 to C70, which is 51 numbers less the deleted C80, so 50 rows. Page three
  // holds the last 19. A page size of 119 fits the catalogue exactly and must not claim more.
  // "c11" matches C11 and C110 to C119, so five rows leave others behind. A page past the end is
  // empty, not an error.
  const std::vector<Case> cases = {
      {"", 50, "C120", "C70", true},
      {"?page=2", 50, "C69", "C20", true},
      {"?page=3", 19, "C19", "C1", false},  // C80 is deleted
      {"?pageSize=119", 119, "C120", "C1", false},
      {"?page=9", 0, "", "", false},
      {"?search=fEVER", 2, "C120", "C40", false},
      {"?search=c11&pageSize=5", 5, "C119", "C115", true},
  };
  for (const auto& k : cases) {
    const auto [got, reply] = codes(k.query);
    // Stops the test on a wrong size, so that front and back are never called on an empty list.
    ASSERT_EQ(got.size(), k.size) << k.query;
    if (k.size > 0) {
      EXPECT_EQ(got.front(), k.first) << k.query;
      EXPECT_EQ(got.back(), k.last) << k.query;
    }
    EXPECT_EQ(reply["hasMore"], k.more) << k.query;
  }
  EXPECT_EQ(codes("?all=1").first.size(), 119u);
  // The 10000 new rows bring the live codes to 10119. The flag is not set on them, and a row
  // without it counts as live. The same query that answered 119 codes must now be refused as a
  // whole, not cut short.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
      "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\") VALUES ('Z', 'bulk'); i = i + 1; END END");
  auto r = as("GET", "/icd-codes?all=1");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().value("message", ""), "allTooLarge");
}

// A search that few codes match reads them through the text index, one
// that many match reads down the newest-first index: either way the page is
// the codes whose code or text contains the search, newest first, as a read
// of every code finds them, for codes written before the index and after it.
TEST_F(Registers, IcdSearchesListWhatAReadOfEveryCodeFinds) {
  const auto add = [&](const std::string& code, const std::string& txt) {
    return id(
        "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsDeleted\") VALUES (?, ?, FALSE) "
        "RETURNING \"icdCodeId\"",
        {code, txt});
  };
  // These rows exist before the first request, so they reach the text index through its filling.
  // The ones written after that request reach it as single changes, and both routes must give the
  // same answers.
  add("J45", "Asthma");
  add("J45", "Asthma, allergic");  // the same code twice
  // Deleted before the index is made: "asthma" occurs in its text, yet no search may return it.
  const int64_t gone = add("J46", "Status asthmaticus");
  exec("UPDATE \"icdCode\" SET \"icdCodeIsDeleted\" = TRUE WHERE \"icdCodeId\" = ?", {gone});
  add("E11",
      "\u0627\u0644\u0633\u0643\u0631\u064a \u0645\u0646 \u0627\u0644\u0646\u0648\u0639 \u0627\u0644\u062b\u0627\u0646\u064a");
  // 2100 rows share the same words, so "common PAIN" matches very many codes while "gastritis"
  // matches one. That brings both ways of reading into the test.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 2100) DO BEGIN "
      "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsDeleted\") VALUES "
      "('R' || :i, 'Common pain number ' || :i, FALSE); i = i + 1; END END");
  ASSERT_EQ(as("GET", "/icd-codes").status, 200);  // the text index is made, the codes there indexed
  // Written after: a new code, a changed text and a deleted one.
  add("J45.9", "Asthma, unspecified long description of the code");
  const int64_t changed = add("K29", "Gastritis");
  // The row now matches "asthma" as well as "gastritis", which fails if the index still holds only
  // the old text.
  exec("UPDATE \"icdCode\" SET \"icdCodeTxt\" = 'Asthma-like gastritis' WHERE \"icdCodeId\" = ?", {changed});
  // Only the code that is exactly R7 is deleted. A search for R7 still finds R70 to R79 and R700
  // to R799.
  exec("UPDATE \"icdCode\" SET \"icdCodeIsDeleted\" = TRUE WHERE \"icdCodeCode\" = 'R7'");

  // The reference answer comes straight from the table, where CONTAINING ignores case. It asks for
  // one row more than the page holds: for size 20 and page 2 that is FIRST 21 SKIP 20, and a 21st
  // row means there is a further page.
  const auto expected = [&](const std::string& search, int64_t page, int64_t size) {
    std::vector<int64_t> out;
    db::Rows r = db()->query(ctx(),
                             fmt::format("SELECT FIRST {} SKIP {} \"icdCodeId\" FROM \"icdCode\" WHERE "
                                         "\"icdCodeIsDeleted\" IS DISTINCT FROM TRUE AND (\"icdCodeCode\" CONTAINING ? "
                                         "OR \"icdCodeTxt\" CONTAINING ?) ORDER BY \"icdCodeId\" DESC",
                                         size + 1, (page - 1) * size),
                             {search, search});
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  };
  // Encodes byte by byte, so a space becomes %20 and the Arabic letter U+0627 becomes %D8%A7. The
  // loop variable is unsigned because isalnum must not be given a negative value.
  const auto encoded = [](const std::string& v) {
    std::string out;
    for (const unsigned char ch : v)
      out += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fmt::format("%{:02X}", ch);
    return out;
  };
  // The searches mix rare and common words, other case, punctuation, Arabic, a code prefix, a
  // single letter and a text that matches nothing. Page 2 also covers searches whose matches all
  // fit on page 1, where the answer must be empty.
  for (const std::string search :
       {"asthma", "J45", "j45.9", "Asthma, unspecified long description", "gastritis", "\u0627\u0644\u0646\u0648\u0639",
        "R7", "common PAIN", "pain number 20", "nothing like it", "R"}) {
    for (const int64_t page : {1, 2}) {
      const std::string target = fmt::format("/icd-codes?pageSize=20&page={}&search={}", page, encoded(search));
      auto r = as("GET", target);
      ASSERT_EQ(r.status, 200) << target << ": " << r.res.body;
      std::vector<int64_t> want = expected(search, page, 20);
      const bool more = want.size() > 20;
      // The extra row only served to set more; it is not part of the page.
      if (more) want.pop_back();
      const json body = r.json();
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"].get<int64_t>());
      EXPECT_EQ(got, want) << target;
      EXPECT_EQ(body["hasMore"], more) << target;
    }
  }
}

// The first filling of the text index over a large catalogue takes longer
// than a request may wait. Lists and searches that arrive while it runs
// answer at once with what a read of every code finds; once it has ended
// they answer the same through the index.
TEST_F(Registers, IcdListsAnswerWhileTheTextIndexFills) {
  // 20000 rows keep the filling busy long enough for requests to arrive meanwhile. Every seventh
  // row is deleted, so the lists must leave out rows in the middle of a run.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 20000) DO BEGIN "
      "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsDeleted\") VALUES "
      "('D' || :i, 'Disease of a long description number ' || :i, MOD(:i, 7) = 0); i = i + 1; END END");
  const auto expected = [&](const std::string& search) {
    std::vector<int64_t> out;
    db::Rows r = db()->query(ctx(),
                             "SELECT FIRST 21 \"icdCodeId\" FROM \"icdCode\" WHERE \"icdCodeIsDeleted\" IS DISTINCT "
                             "FROM TRUE AND (\"icdCodeCode\" CONTAINING ? OR \"icdCodeTxt\" CONTAINING ?) "
                             "ORDER BY \"icdCodeId\" DESC",
                             {search, search});
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  };
  // Runs the same searches in both phases; when names the phase in a failure. The empty search is
  // the plain list, and "D1234" matches D1234 and D12340 to D12349, of which D12341 and D12348 are
  // deleted.
  const auto check = [&](const std::string& when) {
    for (const std::string search : {"", "D1234", "number 1999", "NUMBER 20000", "nothing"}) {
      // Replacing spaces is enough here, as the searches hold only letters, digits and spaces.
      const std::string target = "/icd-codes?pageSize=20&search=" + std::regex_replace(search, std::regex(" "), "%20");
      const auto started = std::chrono::steady_clock::now();
      auto r = as("GET", target);
      // Taken before the reference query runs, so the limit of 2000 ms applies to the request
      // alone.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      ASSERT_EQ(r.status, 200) << when << " " << target << ": " << r.res.body;
      EXPECT_LT(ms, 2000) << when << " " << target;
      std::vector<int64_t> want = expected(search), got;
      const bool more = want.size() > 20;
      if (more) want.pop_back();
      const json body = r.json();
      for (const auto& it : body["items"]) got.push_back(it["id"].get<int64_t>());
      EXPECT_EQ(got, want) << when << " " << target;
      EXPECT_EQ(body["hasMore"], more) << when << " " << target;
    }
  };
  // A filling started apart, as the warm-up starts it; the lists come once
  // its triggers stand.
  std::atomic<bool> done{false};
  // The filling gets a background context of its own, and done is set only after it has returned.
  // The flag is atomic because the test thread reads it while this one runs.
  std::thread filling([&] {
    ensureIcdCodeIndexes(core::Context::background(), db());
    done = true;
  });
  // Waits up to 400 times 25 ms, ten seconds in all, and leaves early once the trigger is in the
  // system table or the filling has ended.
  for (int i = 0; i < 400 && !done; ++i) {
    if (db()->query_row(ctx(), "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'icdCodeSearchText_0'")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Read before the lists are asked for, so it tells whether the filling was still running when
  // they began.
  const bool during = !done;
  check("while filling");
  // A failed ASSERT inside check leaves only that lambda, so this join is still reached. A thread
  // destroyed without being joined would end the whole program.
  filling.join();
  app.background.drain();
  // Without this the test could pass on a quick machine without one list having met the filling.
  EXPECT_TRUE(during) << "the filling ended before the lists: they did not meet it";
  // The lists after: the first one sees the filling done and reads the index.
  as("GET", "/icd-codes");
  app.background.drain();
  check("after");
}

// Saves and loads the codes of exam 41 directly, without the router, to show that each save
// replaces the whole set and takes effect only when the caller commits.
TEST_F(Registers, AnExamsCodesAreReplacedWholeInTheCallersTransaction) {
  const int64_t asthma = idOf(post("/icd-codes", {{"code", "J45"}, {"txt", "Asthma"}}));
  const int64_t flu = idOf(post("/icd-codes", {{"code", "J11"}, {"txt", "Influenza"}}));
  // With commit false the transaction goes out of scope uncommitted, which stands for a caller
  // that fails after the codes were written.
  const auto save = [&](std::vector<int64_t> ids, bool commit = true) {
    db::Tx tx = db()->begin(ctx());
    replaceClinicalExamIcdExec(ctx(), db::Querier(tx), 41, 3, {2024, 5, 1, 10, 0, 0}, ids);
    if (commit) tx.commit();
  };
  // Reads through the database, not through the save's transaction, so it sees only what was
  // committed.
  const auto codes = [&] {
    std::vector<std::string> out;
    for (const auto& c : loadClinicalExamIcd(ctx(), db(), 41))
      out.push_back(fmt::format("{}:{}:{}", c.id, c.code, c.txt));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> ids;
    bool commit;
    std::vector<std::string> want;
  };
  const std::string a = fmt::format("{}:J45:Asthma", asthma), f = fmt::format("{}:J11:Influenza", flu);
  // The cases build on each other. The rolled-back save of flu alone must leave the pair from the
  // first case. Repeats keep their first place, so asthma, asthma, 0, -1, flu gives asthma then
  // flu, and the reversed choice comes back reversed, not sorted by id. An id without a catalogue
  // row is kept and reads as "999999::".
  const std::vector<Case> cases = {
      {"repeats, zero and negative skipped", {asthma, asthma, 0, -1, flu}, true, {a, f}},
      {"a rolled-back save changes nothing", {flu}, false, {a, f}},
      {"the order chosen", {flu, asthma}, true, {f, a}},
      {"an unknown code reads empty texts", {999999}, true, {"999999::"}},
      {"an empty list removes all", {}, true, {}},
  };
  for (const auto& c : cases) {
    save(c.ids, c.commit);
    EXPECT_EQ(codes(), c.want) << c.name;
  }
  // An empty load could also come from a filter in the reading, so the live rows are counted in
  // the table. A NULL flag counts as live here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"clinicalExamIcd\" WHERE \"clinicalExamIcdExamId\" = 41 AND "
                  "\"clinicalExamIcdIsDeleted\" IS DISTINCT FROM TRUE"),
            0);
}

}  // namespace
}  // namespace qorvan::hospital::testing

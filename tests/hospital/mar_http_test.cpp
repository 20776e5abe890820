// Medication plans, doses given and the doses due now through the router,
// on the hospital's clock; the due rule on its own; the dashboard's count
// over every admitted patient.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinic/clinical_order_schema.hpp"
#include "hospital/mar_due.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "reports/module.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Checks the due rule as a pure function, then the same rule through the router with plans,
// pharmacy lines and recorded doses. Plans and doses are created by requests, while pharmacy
// orders are inserted with SQL so that a test can choose the dispensed quantity. The list of due
// doses combines the dispensed lines of the admission's episode with the admission's active plans
// and measures each against its latest dose on the test clock. Moving the clock between requests
// is what makes a dose fall due. The dashboard shows the same kind of count summed over the
// admitted patients.
TEST(MarDoseDueNow, FollowsTheIntervalFromTheLatestDose) {
  const core::CivilTime at8{2024, 5, 1, 8, 0, 0};
  // A dose is due once latest plus freq hours is reached, that second included: 08:00 plus 6 hours
  // is due at 14:00:00 and not at 13:59:59. With nothing given it is due at once, and an interval
  // of 0 keeps it due. When doses were given but no time is known, it stays not due however late
  // it is.
  struct Case {
    const char* name;
    int64_t given, freq;
    std::optional<core::CivilTime> latest;
    core::CivilTime now;
    bool due;
  } cases[] = {
      {"never given", 0, 6, std::nullopt, {2024, 5, 1, 8}, true},
      {"never given, no interval", 0, 0, std::nullopt, {2024, 5, 1, 8}, true},
      {"interval 0 right after a dose", 1, 0, at8, at8, true},
      {"a second before", 1, 6, at8, {2024, 5, 1, 13, 59, 59}, false},
      {"the very second", 1, 6, at8, {2024, 5, 1, 14, 0, 0}, true},
      {"next day", 2, 24, at8, {2024, 5, 2, 8, 0, 0}, true},
      {"given without a time", 1, 6, std::nullopt, {2024, 5, 9}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(marDoseDueNow(c.given, c.freq, c.latest, c.now), c.due) << c.name;
}

class MedicationRecord : public WardHttp {
 protected:
  void SetUp() override {
    WardHttp::SetUp();
    // The schemas are set up here because the tests write to the pharmacy and medication tables
    // with SQL, possibly before any request has touched them.
    clinic::ensurePharmacyLabOrderSchema(inst.ctx(), inst.db());
    ensureMARMedicationPlanSchema(inst.ctx(), inst.db());
    ensureHospitalWaveGSchema(inst.ctx(), inst.db());
    // The admissions of a test share this one room.
    room_ = room({.number = "M1"});
  }
  int64_t admitted(int64_t patientID) { return admitID(patientID, room_); }
  // A refused request is recorded as a failure but does not stop the test, and the id falls back
  // to 0 when the reply has none.
  int64_t plan(const json& body) {
    auto r = post("/mar-medication-plans", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  int64_t give(const json& body) {
    auto r = post("/mar-administrations", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  // A pharmacy order of the episode with one line; the line's id.
  int64_t dispensedLine(int64_t episodeID, double dispensed, int freq = 6, int64_t item = 0,
                        const std::string& txt = "Paracetamol") {
    // Each call makes an order of its own, so a test can delete one order without touching the
    // lines of another.
    const int64_t order =
        id("INSERT INTO \"pharmacyOrder\" (\"pharmacyOrderEpisodeId\", \"pharmacyOrderStatus\", "
           "\"pharmacyOrderIsDeleted\") VALUES (?, 'Dispensed', FALSE) RETURNING \"pharmacyOrderId\"",
           {episodeID});
    // An item of 0 is stored as NULL. A dispensed quantity of 0 stands for a line that was ordered
    // but not handed out yet, which is not due.
    return id(
        "INSERT INTO \"pharmacyOrderLine\" (\"pharmacyOrderLineOrderId\", \"pharmacyOrderLineItemId\", "
        "\"pharmacyOrderLineItemTxt\", \"pharmacyOrderLineDoseTxt\", \"pharmacyOrderLineFreqHours\", "
        "\"pharmacyOrderLineDispensedQty\", \"pharmacyOrderLineIsDeleted\") VALUES (?, ?, ?, '1 tab', ?, ?, FALSE) "
        "RETURNING \"pharmacyOrderLineId\"",
        {order, item > 0 ? db::Value(item) : db::Value(), txt, freq, dispensed});
  }
  // Looks through one page of at most 500 plans. A plan that is not on it comes back as a null
  // value, so the caller's comparison fails instead of the lookup.
  json planRow(int64_t planID) {
    auto r = read("/mar-medication-plans?pageSize=500");
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json items = r.json()["items"];
    for (const json& p : items)
      if (p["id"] == planID) return p;
    return json();
  }
  // The due items as "kind:drug:givenCount".
  std::vector<std::string> due(int64_t admissionID) {
    auto r = read("/mar-due-doses?admissionId=" + std::to_string(admissionID));
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<std::string> out;
    const json items = r.json()["items"];
    for (const json& d : items)
      out.push_back(d["sourceKind"].get<std::string>() + ":" + d["itemTxt"].get<std::string>() + ":" +
                    std::to_string(d["givenCount"].get<int64_t>()));
    return out;
  }
  int64_t room_ = 0;
};

TEST_F(MedicationRecord, PlansKeepWhatTheirWritesSay) {
  const int64_t aid = admitted(patient);
  // Only the admission and the drug are given. Status, start time and episode must be filled in
  // from the defaults, the clock and the admission.
  const int64_t bare = plan({{"admissionId", aid}, {"itemTxt", "Ceftriaxone"}});
  json p = planRow(bare);
  EXPECT_EQ(p["status"], "Active");
  EXPECT_EQ(p["startAt"], "2024-05-01 09:00:00.0000");
  EXPECT_EQ(p["endAt"], "");
  EXPECT_EQ(p["freqHours"], 0);
  EXPECT_EQ(p["episodeId"], episodeOf(aid));

  // Seconds are cut off, so 08:30:45 becomes 08:30:00. A start that cannot be read is replaced by
  // the clock's time and not refused.
  struct Start {
    const char* text;
    std::string stored;
  } starts[] = {{"2024-05-01 08:30:45", "2024-05-01 08:30:00.0000"}, {"soon", "2024-05-01 09:00:00.0000"}};
  for (const Start& s : starts)
    EXPECT_EQ(planRow(plan({{"admissionId", aid}, {"itemTxt", "X"}, {"startAt", s.text}}))["startAt"], s.stored)
        << s.text;

  const int64_t full = plan({{"admissionId", aid},
                             {"itemTxt", "Heparin"},
                             {"status", "Held"},
                             {"freqHours", 12},
                             {"startAt", "2024-05-01 07:00"},
                             {"endAt", "2024-05-03 07:00"},
                             {"pharmacyOrderLineId", 77}});
  // An update writes the whole plan: status, end and pharmacy line are missing from this body and
  // are cleared. Start and admission are the exceptions and keep their values. The status becomes
  // empty here, whereas creating a plan without one gives Active.
  ASSERT_EQ(put("/mar-medication-plans/" + std::to_string(full), {{"itemTxt", "Heparin"}, {"freqHours", 8}}).status,
            200);
  p = planRow(full);
  EXPECT_EQ(p["status"], "");
  EXPECT_EQ(p["endAt"], "");
  EXPECT_EQ(p["startAt"], "2024-05-01 07:00:00.0000");
  EXPECT_EQ(p["pharmacyOrderLineId"], 0);
  EXPECT_EQ(p["freqHours"], 8);
  EXPECT_EQ(p["admissionId"], aid);

  const std::string del = "/api/v1/mar-medication-plans/" + std::to_string(full);
  // Has to come before the table below, whose requests are sent one after another as it is built
  // and expect the plan to be gone already.
  EXPECT_EQ(outcome(call("DELETE", del)), "200");
  // A deleted plan answers 404 even to an empty update body. A drug of only spaces counts as
  // missing, just like no drug at all.
  struct Case {
    const char* name;
    testsupport::Reply reply;
    std::string want;
  } cases[] = {
      {"delete twice", call("DELETE", del), "404 notFound"},
      {"update a deleted plan", put("/mar-medication-plans/" + std::to_string(full), json::object()), "404 notFound"},
      {"plan without admission", post("/mar-medication-plans", {{"itemTxt", "X"}}), "400 invalidBody"},
      {"plan without drug", post("/mar-medication-plans", {{"admissionId", aid}, {"itemTxt", " "}}), "400 invalidBody"},
      {"update bad id", put("/mar-medication-plans/x", json::object()), "400 invalidId"},
      {"dose of nothing", post("/mar-administrations", {{"admissionId", aid}}), "400 invalidBody"},
      {"due without admission", read("/mar-due-doses"), "400 invalidId"},
      {"due of letters", read("/mar-due-doses?admissionId=abc"), "400 invalidId"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.reply), c.want) << c.name;
}

TEST_F(MedicationRecord, DosesFillTheirGapsFromLineThenPlan) {
  const int64_t aid = admitted(patient);
  const int64_t p = plan({{"admissionId", aid}, {"itemId", 41}, {"itemTxt", "Amoxicillin"}, {"doseTxt", "500 mg"}});
  // Item, name and dose text all differ from the plan's, so each field shows which of the two it
  // was filled from.
  const int64_t line = dispensedLine(episodeOf(aid), 10, 8, 42, "Ibuprofen");
  give({{"admissionId", aid}, {"marMedicationPlanId", p}});
  // With both sources named the pharmacy line wins, so this dose is Ibuprofen, 1 tab, and not the
  // plan's Amoxicillin.
  give({{"admissionId", aid}, {"marMedicationPlanId", p}, {"pharmacyOrderLineId", line}});
  auto r = read("/mar-administrations?admissionId=" + std::to_string(aid));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json items = r.json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["itemTxt"], "Amoxicillin");  // newest first
  EXPECT_EQ(items[1]["doseTxt"], "500 mg");
  EXPECT_EQ(items[1]["status"], "Given");
  EXPECT_EQ(items[1]["givenAt"], "2024-05-01 09:00:00.0000");
  EXPECT_EQ(items[0]["itemTxt"], "Ibuprofen");
  EXPECT_EQ(items[0]["doseTxt"], "1 tab");
  // The query selects the item id itself, so the value compared with 42 is the line's item and not
  // a number of rows.
  EXPECT_EQ(count("SELECT \"marAdministrationItemId\" FROM \"marAdministration\" WHERE \"marAdministrationId\" = ?",
                  {items[0]["id"].get<int64_t>()}),
            42);
}

TEST_F(MedicationRecord, AllIsBoundedByTheListMaximum) {
  const int64_t aid = admitted(patient);
  // Fills the table to exactly the maximum in one statement, since 10000 separate requests would
  // be far slower.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
      "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanAdmissionId\", \"marMedicationPlanItemTxt\", "
      "\"marMedicationPlanIsDeleted\") VALUES (" +
      std::to_string(aid) + ", 'bulk', FALSE); i = i + 1; END END");
  auto all = read("/mar-medication-plans?all=true");
  ASSERT_EQ(all.status, 200) << all.res.body;
  EXPECT_EQ(all.json()["items"].size(), 10000u);
  EXPECT_EQ(all.json()["page"], 1);
  // The 10001st plan tips the list over the limit. It is then refused as a whole, not cut short.
  plan({{"admissionId", aid}, {"itemTxt", "one more"}});
  EXPECT_EQ(outcome(read("/mar-medication-plans?all=true")), "400 allTooLarge");
  // A paged and filtered read still works on the same table; the search matches only the plan just
  // added.
  EXPECT_EQ(read("/mar-medication-plans?admissionId=" + std::to_string(aid) + "&search=more").json()["totalCount"], 1);
}

TEST_F(MedicationRecord, DueDosesFollowTheClock) {
  const int64_t aid = admitted(patient);
  const int64_t episode = episodeOf(aid);
  // Set before the plans and doses are made, so the doses below are recorded at 08:00 and a six
  // hour interval ends at 14:00.
  clock.set({2024, 5, 1, 8, 0, 0});
  const int64_t every6 = plan({{"admissionId", aid}, {"itemId", 7}, {"itemTxt", "Cefazolin"}, {"freqHours", 6}});
  const int64_t anytime = plan({{"admissionId", aid}, {"itemId", 8}, {"itemTxt", "Saline"}, {"freqHours", 0}});
  plan({{"admissionId", aid}, {"itemTxt", "Stopped one"}, {"status", "Stopped"}});
  // The status is compared without regard to case, so this plan is due like the others.
  plan({{"admissionId", aid}, {"itemTxt", "lower case"}, {"status", "active"}});
  const int64_t blank = plan({{"admissionId", aid}, {"itemId", 9}, {"itemTxt", "Blank status"}});
  // Creating a plan without a status would store Active, so the blank one is made by an update
  // that leaves it out. A blank status counts as active.
  ASSERT_EQ(put("/mar-medication-plans/" + std::to_string(blank), {{"itemId", 9}, {"itemTxt", "Blank status"}}).status,
            200);
  const int64_t line = dispensedLine(episode, 2, 6, 11, "Metronidazole");
  dispensedLine(episode, 0, 6, 12, "Not yet dispensed");
  const int64_t gone = dispensedLine(episode, 3, 6, 13, "Deleted order");
  // Only the order is marked deleted, not its line, which shows that the line's own flag is not
  // enough to make it due.
  exec(
      "UPDATE \"pharmacyOrder\" SET \"pharmacyOrderIsDeleted\" = TRUE WHERE \"pharmacyOrderId\" = "
      "(SELECT \"pharmacyOrderLineOrderId\" FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ?)",
      {gone});
  // Never given: everything active is due.
  EXPECT_EQ(due(aid), (std::vector<std::string>{"pharmacy:Metronidazole:0", "plan:Cefazolin:0", "plan:Saline:0",
                                                "plan:lower case:0", "plan:Blank status:0"}));

  // All three are given at 08:00, which starts the interval for the plan and the line. The plan
  // with interval 0 stays due regardless.
  give({{"admissionId", aid}, {"marMedicationPlanId", every6}});
  give({{"admissionId", aid}, {"marMedicationPlanId", anytime}});
  give({{"admissionId", aid}, {"pharmacyOrderLineId", line}});
  // A dose of another admission, or a deleted one, never counts.
  const int64_t other = admitted(patient2);
  // Names the same item as the blank status plan, so a match on the item alone would raise that
  // plan's count from 0 to 1.
  give({{"admissionId", other}, {"itemId", 9}, {"itemTxt", "Blank status"}});
  exec(
      "UPDATE \"marAdministration\" SET \"marAdministrationIsDeleted\" = TRUE WHERE \"marAdministrationAdmissionId\" "
      "= ?",
      {other});
  // One second short of six hours, so Cefazolin and Metronidazole drop out while Saline stays with
  // one dose given.
  clock.set({2024, 5, 1, 13, 59, 59});
  EXPECT_EQ(due(aid), (std::vector<std::string>{"plan:Saline:1", "plan:lower case:0", "plan:Blank status:0"}));
  clock.set({2024, 5, 1, 14, 0, 0});
  EXPECT_EQ(due(aid), (std::vector<std::string>{"pharmacy:Metronidazole:1", "plan:Cefazolin:1", "plan:Saline:1",
                                                "plan:lower case:0", "plan:Blank status:0"}));
  // A dose of the plan's item that does not name the plan resets it, and
  // is not its own.
  give({{"admissionId", aid}, {"itemId", 7}, {"itemTxt", "Cefazolin"}});
  EXPECT_EQ(due(aid), (std::vector<std::string>{"pharmacy:Metronidazole:1", "plan:Saline:1", "plan:lower case:0",
                                                "plan:Blank status:0"}));

  // Once linked to a dispensed line, a plan is followed through the line.
  const int64_t linkedLine = dispensedLine(episode, 0, 6, 14, "Vancomycin");
  // Nothing has been dispensed on the line, so neither the line nor its plan is due and the list
  // still has four items.
  plan({{"admissionId", aid}, {"itemId", 14}, {"itemTxt", "Vancomycin plan"}, {"pharmacyOrderLineId", linkedLine}});
  EXPECT_EQ(due(aid).size(), 4u);
  exec("UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineDispensedQty\" = 1 WHERE \"pharmacyOrderLineId\" = ?",
       {linkedLine});
  // The entry now appears once, under the line's name Vancomycin. Were the plan listed as well,
  // the patient would seem to need two doses.
  EXPECT_EQ(due(aid), (std::vector<std::string>{"pharmacy:Metronidazole:1", "pharmacy:Vancomycin:0", "plan:Saline:1",
                                                "plan:lower case:0", "plan:Blank status:0"}));

  // Without an episode nothing is due, plans or not.
  exec("UPDATE \"admission\" SET \"admissionVisitEpisodeId\" = NULL WHERE \"admissionId\" = ?", {aid});
  EXPECT_EQ(due(aid), std::vector<std::string>{});
}

TEST_F(MedicationRecord, TheDashboardCountsEveryAdmittedPatientsDueDoses) {
  const int64_t a = admitted(patient), b = admitted(patient2);
  // With no dose given yet each plan is due at once: two for each patient, plus the dispensed
  // line, make 5.
  for (const char* drug : {"A1", "A2"}) plan({{"admissionId", a}, {"itemTxt", drug}});
  for (const char* drug : {"B1", "B2"}) plan({{"admissionId", b}, {"itemTxt", drug}});
  dispensedLine(episodeOf(b), 1);
  // A discharged patient's doses are not counted.
  const int64_t out = admitted(patient);
  plan({{"admissionId", out}, {"itemTxt", "gone home"}});
  // The status is changed with SQL and the plan stays active, so only the admission's status can
  // keep it out of the count.
  exec("UPDATE \"admission\" SET \"admissionStatus\" = 'Discharged' WHERE \"admissionId\" = ?", {out});
  // The time is passed in directly here, while the dashboard request below takes no time from the
  // caller.
  const auto [n, ok] = countMARDueDosesAdmitted(inst.ctx(), inst.db(), {2024, 5, 1, 9});
  EXPECT_TRUE(ok);
  EXPECT_EQ(n, 5);

  // Sends the token it is given, so the same request can be made as two different users.
  auto summary = [&](const std::string& session) {
    testsupport::Call c{.method = "GET", .target = "/api/v1/reports/dashboard-summary"};
    c.headers.push_back({"Authorization", "Bearer " + session});
    auto r = testsupport::serve(*router, c);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["summary"]["hospital"]["marDueDosesCount"];
  };
  EXPECT_EQ(summary(token), (json{{"value", 5}, {"available", true}}));
  // A user without access to the figure still gets the summary with a 200. The count is shown as 0
  // and marked unavailable, so it cannot be mistaken for a real zero.
  EXPECT_EQ(summary(user("clerk", {"reception.pay"})), (json{{"value", 0}, {"available", false}}));
}

}  // namespace
}  // namespace qorvan::hospital::testing

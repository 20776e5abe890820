// One surgical case read and edited through the router, and the phase
// materials its completion takes from stock and charges, once per case.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hospital/surgical_case_details.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

class SurgicalCaseDetails : public WardHttp {};

TEST_F(SurgicalCaseDetails, ReadShowsTheCaseWithItsLiveTeam) {
  const int64_t episode = openEpisode(), op = operation("Appendectomy");
  const int64_t surgeon = party("Dr Adel", 5), nurse = party("Nurse Huda", 5);
  const int64_t r = room({.number = "OR-1"});
  const int64_t full = surgicalCase(episode, op,
                                    {{"orRoomId", r},
                                     {"primarySurgeonId", surgeon},
                                     {"amount", 750.5},
                                     {"scheduledAt", "2024-05-01 10:30"},
                                     {"team", {{{"employeeId", nurse}, {"roleTxt", "Scrub"}, {"shareAmount", 40}}}}});
  auto got = read("/surgical-cases/" + std::to_string(full));
  ASSERT_EQ(got.status, 200) << got.res.body;
  const json item = got.json()["item"];
  EXPECT_EQ(item["medicalOperationTxt"], "Appendectomy");
  EXPECT_EQ(item["orRoomNumber"], "OR-1");
  EXPECT_EQ(item["primarySurgeonTxt"], "Dr Adel");
  EXPECT_EQ(item["status"], "Scheduled");
  EXPECT_EQ(item["amount"], 750.5);
  EXPECT_EQ(item["notes"], "");
  EXPECT_NE(item["scheduledAt"], "");
  ASSERT_EQ(item["team"].size(), 1u);
  EXPECT_EQ(item["team"][0]["employeeTxt"], "Nurse Huda");
  EXPECT_EQ(item["team"][0]["roleTxt"], "Scrub");
  EXPECT_EQ(item["team"][0]["shareAmount"], 40);

  // Written without a schedule or a team, as older rows are.
  const int64_t bare =
      id("INSERT INTO \"surgicalCase\" (\"surgicalCaseEpisodeId\", \"surgicalCaseMedicalOperationId\", "
         "\"surgicalCaseStatus\", \"surgicalCaseIsDeleted\") VALUES (?, ?, 'Scheduled', FALSE) "
         "RETURNING \"surgicalCaseId\"",
         {episode, op});
  const json b = read("/surgical-cases/" + std::to_string(bare)).json()["item"];
  // The NULL columns of a bare row read as an empty string and 0, and a case without members as an
  // empty list, so none of these reads as null.
  EXPECT_EQ(b["scheduledAt"], "");
  EXPECT_EQ(b["team"], json::array());
  EXPECT_EQ(b["orRoomId"], 0);

  exec("UPDATE \"surgicalCase\" SET \"surgicalCaseIsDeleted\" = TRUE WHERE \"surgicalCaseId\" = ?", {bare});
  // want is in the form of outcome(), status and message. 99999999999 is a well-formed id above
  // the INTEGER limit of 2147483647, so it must answer 404 like a missing case, neither a 400 nor
  // a database error.
  struct Case {
    const char* name;
    std::string target;
    std::string want;
  } cases[] = {
      {"letters", "/surgical-cases/abc", "400 invalidId"},
      {"zero", "/surgical-cases/0", "400 invalidId"},
      {"deleted", "/surgical-cases/" + std::to_string(bare), "404 notFound"},
      {"beyond INTEGER", "/surgical-cases/99999999999", "404 notFound"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read(c.target)), c.want) << c.name;
}

// PUT sends the whole case, not a patch: a body without a team empties it, as the second save
// shows. The completed status is then set in the table to show that it locks the case.
TEST_F(SurgicalCaseDetails, EditReplacesFieldsAndTeamUntilCompleted) {
  const int64_t episode = openEpisode(), op = operation(), op2 = operation("Hernia");
  const int64_t a = party("A", 5), b = party("B", 5);
  const int64_t r = room({.number = "OR-2"});
  const int64_t sc = surgicalCase(episode, op, {{"orRoomId", r}, {"team", {{{"employeeId", a}, {"shareAmount", 10}}}}});
  const std::string path = "/surgical-cases/" + std::to_string(sc);
  // orRoomId 0 clears the room, the member with employeeId 0 is dropped, and notes and roles are
  // stored trimmed.
  auto done = put(path, {{"medicalOperationId", op2},
                         {"orRoomId", 0},
                         {"scheduledAt", "2024-05-01T10:30:45+03:00"},
                         {"amount", 99.5},
                         {"notes", "  left side  "},
                         {"team",
                          {{{"employeeId", b}, {"roleTxt", " Assistant "}, {"shareAmount", 25}},
                           {{"employeeId", 0}, {"roleTxt", "nobody"}}}}});
  ASSERT_EQ(done.status, 200) << done.res.body;
  // The sent time is 10:30:45+03:00 and 10:30:00 is stored: the seconds are cut and the offset is
  // dropped without converting the hour.
  EXPECT_EQ(text("SELECT CAST(\"surgicalCaseScheduledAt\" AS VARCHAR(30)) FROM \"surgicalCase\" WHERE "
                 "\"surgicalCaseId\" = ?",
                 {sc}),
            "2024-05-01 10:30:00.0000");
  const json item = read(path).json()["item"];
  EXPECT_EQ(item["medicalOperationId"], op2);
  EXPECT_EQ(item["orRoomId"], 0);
  EXPECT_EQ(item["notes"], "left side");
  EXPECT_EQ(item["amount"], 99.5);
  ASSERT_EQ(item["team"].size(), 1u);
  EXPECT_EQ(item["team"][0]["employeeId"], b);
  EXPECT_EQ(item["team"][0]["roleTxt"], "Assistant");
  // The old member stays as deleted history.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"surgicalCaseTeam\" WHERE \"surgicalCaseTeamCaseId\" = ? AND "
                  "\"surgicalCaseTeamIsDeleted\" IS TRUE",
                  {sc}),
            1);

  // A blank schedule is the clock's now.
  ASSERT_EQ(put(path, {{"medicalOperationId", op2}, {"scheduledAt", " "}}).status, 200);
  // The fixture's clock stands at 2024-05-01 09:00:00, which is why now is an exact value here.
  EXPECT_EQ(text("SELECT CAST(\"surgicalCaseScheduledAt\" AS VARCHAR(30)) FROM \"surgicalCase\" WHERE "
                 "\"surgicalCaseId\" = ?",
                 {sc}),
            "2024-05-01 09:00:00.0000");
  EXPECT_EQ(read(path).json()["item"]["team"], json::array());

  // Set in lower case: the completed check must recognise this spelling too.
  exec("UPDATE \"surgicalCase\" SET \"surgicalCaseStatus\" = 'completed' WHERE \"surgicalCaseId\" = ?", {sc});
  // Those aimed at path run on the now completed case. The bad bodies still answer invalidBody, so
  // the body is checked before the status.
  struct Case {
    const char* name;
    std::string target;
    json body;
    std::string want;
  } cases[] = {
      {"no operation", path, {{"medicalOperationId", 0}}, "400 invalidBody"},
      {"not an object", path, json::array(), "400 invalidBody"},
      {"team not a list", path, {{"medicalOperationId", op}, {"team", "x"}}, "400 invalidBody"},
      {"completed in lower case", path, {{"medicalOperationId", op}}, "400 alreadyCompleted"},
      {"unknown", "/surgical-cases/77777", {{"medicalOperationId", op}}, "404 notFound"},
      {"bad id", "/surgical-cases/x", {{"medicalOperationId", op}}, "400 invalidId"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(put(c.target, c.body)), c.want) << c.name;
  EXPECT_EQ(count("SELECT \"surgicalCaseMedicalOperationId\" FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ?", {sc}),
            op2);
}

class PhaseMaterials : public WardHttp {
 protected:
  void SetUp() override {
    WardHttp::SetUp();
    noInvoices();
  }
  std::string complete(int64_t caseID) { return outcome(call("POST", path("surgical-cases", caseID, "/complete"))); }
  // Renders each line as source kind, line kind, status, quantity x price = amount, notes, in the
  // order of the line ids. Just the two source kinds that phase materials and employee costs use
  // are read, so other charges on the episode do not disturb the comparison.
  std::vector<std::string> materialLines(int64_t episodeID) {
    std::vector<std::string> out;
    auto rows = inst.db()->query(inst.ctx(),
                                 "SELECT \"visitChargeLineSourceKind\", \"visitChargeLineLineKind\", "
                                 "\"visitChargeLineStatus\", \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", "
                                 "\"visitChargeLineAmount\", \"visitChargeLineNotes\" FROM \"visitChargeLine\" "
                                 "WHERE \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" IN "
                                 "('SurgicalCaseMaterial', 'EmployeeCost') ORDER BY \"visitChargeLineId\"",
                                 {episodeID});
    while (rows.next())
      out.push_back(rows.get_string(0) + " " + rows.get_string(1) + " " + rows.get_string(2) + " " +
                    rows.get_decimal(3).to_string() + "x" + rows.get_decimal(4).to_string() + "=" +
                    rows.get_decimal(5).to_string() + " " + rows.get_string(6));
    return out;
  }
};

// Each case gets its own episode, operation and item with 10 on hand, so lines and stock are
// counted from a known start.
TEST_F(PhaseMaterials, CompletionTakesStockAndChargesAsTheCatalogueSays) {
  // Has to run before item() and the requests: it creates the warehouse that holds the stock and
  // the user whose branch has it as default.
  stockroom();
  // qty is the material for one run of the phase and serviceQty how often the operation has the
  // service. For example 1.5 x 2 takes 3 from 10 and leaves 7, charged at 2 for 6. Three at 0.125
  // make 0.375, charged as 0.38. Without a price the stock still goes, 10 - 2 = 8, but no line is
  // written; an employee cost makes a line of its own outside the patient's bill.
  struct Case {
    const char* name;
    double cost, qty, price;
    int serviceQty;
    std::vector<std::string> lines;
    double stockLeft;
  } cases[] = {
      {"costs without materials",
       120,
       0,
       0,
       1,
       {"EmployeeCost ManualCharge Internal 1x120=120 Employee cost (not patient bill)"},
       10},
      {"a material without a price", 0, 2, 0, 1, {}, 8},
      {"three at 0.125", 0, 3, 0.125, 1, {"SurgicalCaseMaterial Item Approved 3x0.125=0.38 OR material"}, 7},
      {"the service twice over", 0, 1.5, 2, 2, {"SurgicalCaseMaterial Item Approved 3x2=6 OR material"}, 7},
  };
  for (const Case& c : cases) {
    const int64_t episode = openEpisode(), op = operation(c.name);
    const int64_t ph = phase(op, c.cost, c.serviceQty);
    const int64_t it = item(10, c.price);
    if (c.qty > 0) material(ph, it, c.qty);
    const int64_t sc = surgicalCase(episode, op);
    EXPECT_EQ(complete(sc), "200") << c.name;
    EXPECT_EQ(materialLines(episode), c.lines) << c.name;
    EXPECT_DOUBLE_EQ(onHand(it), c.stockLeft) << c.name;
    EXPECT_EQ(movements(sc), c.qty > 0 ? 1 : 0) << c.name;
    // A second run for the case, as a completion that failed after it would
    // make, takes nothing.
    hospital::consumeSurgicalCasePhaseMaterials(
        inst.ctx(), inst.db(),
        {.caseID = sc, .operationID = op, .episodeID = episode, .userID = 1, .branchID = branch, .at = {2024, 5, 1, 9}});
    EXPECT_EQ(materialLines(episode), c.lines) << c.name;
    EXPECT_DOUBLE_EQ(onHand(it), c.stockLeft) << c.name;
  }
}

// Completion is all or nothing: after a refusal the charge lines, the stock and the status must
// stand as before.
TEST_F(PhaseMaterials, RefusalsWriteNothing) {
  {
    // The branch gets no default warehouse, but the warehouse itself exists and item() still fills
    // it, so onHand() can show that nothing was taken.
    stockroom(false);
    const int64_t episode = openEpisode(), op = operation();
    const int64_t it = item(10, 5);
    // The phase also costs 30, which would give an EmployeeCost line; the empty list below covers
    // that one too.
    material(phase(op, 30), it, 1);
    const int64_t sc = surgicalCase(episode, op);
    EXPECT_EQ(complete(sc), "400 warehouseRequired");
    EXPECT_EQ(materialLines(episode), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(onHand(it), 10);
    EXPECT_EQ(text("SELECT \"surgicalCaseStatus\" FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ?", {sc}),
              "Scheduled");
  }
  {
    // Short stock on the second material undoes the first.
    exec("UPDATE \"branch\" SET \"branchDefaultWarehouseId\" = ? WHERE \"branchId\" = ?", {warehouse, branch});
    const int64_t episode = openEpisode(), op = operation("Two materials");
    const int64_t ph = phase(op, 30);
    // item() forbids negative selling. plenty covers its 2 out of 10, while scarce has 1 of the 3
    // needed and is refused.
    const int64_t plenty = item(10, 5), scarce = item(1, 5);
    material(ph, plenty, 2);
    material(ph, scarce, 3);
    const int64_t sc = surgicalCase(episode, op);
    EXPECT_NE(complete(sc), "200");
    EXPECT_EQ(materialLines(episode), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(onHand(plenty), 10);
    EXPECT_DOUBLE_EQ(onHand(scarce), 1);
    EXPECT_EQ(movements(sc), 0);
  }
}

// Four threads complete two cases of one episode, each case twice. One request of each pair must
// win and the other must find the case completed; twenty rounds give the race room to show.
TEST_F(PhaseMaterials, TwoCompletionsAtOnceTakeStockAndChargeOnce) {
  stockroom();
  const int64_t op = operation();
  const int64_t it = item(1000, 0);  // no price: only the movement records the run
  material(phase(op, 0), it, 2);
  const int64_t priced = item(1000, 3);
  const int64_t op2 = operation("Priced");
  material(phase(op2, 15), priced, 1);
  for (int i = 0; i < 20; ++i) {
    const int64_t episode = openEpisode();
    const int64_t a = surgicalCase(episode, op), b = surgicalCase(episode, op2);
    std::string ra, rb, ra2, rb2;
    std::thread t1([&] { ra = complete(a); });
    std::thread t2([&] { ra2 = complete(a); });
    std::thread t3([&] { rb = complete(b); });
    std::thread t4([&] { rb2 = complete(b); });
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    // Compared as multisets because either thread of a pair may win.
    EXPECT_EQ((std::multiset<std::string>{ra, ra2}), (std::multiset<std::string>{"200", "400 alreadyCompleted"})) << i;
    EXPECT_EQ((std::multiset<std::string>{rb, rb2}), (std::multiset<std::string>{"200", "400 alreadyCompleted"})) << i;
    EXPECT_EQ(movements(a), 1) << i;
    EXPECT_EQ(movements(b), 1) << i;
    // Both lines come from case b, the cost of 15 and the material at 3; case a has neither cost
    // nor price and adds none.
    EXPECT_EQ(materialLines(episode).size(), 2u) << i;
  }
  // Twenty rounds take 2 each from the first item and 1 each from the second, although completion
  // was asked for twice per case.
  EXPECT_DOUBLE_EQ(onHand(it), 1000 - 40);
  EXPECT_DOUBLE_EQ(onHand(priced), 1000 - 20);
}

}  // namespace
}  // namespace qorvan::hospital::testing

// The workshop's service levels: the branch's targets, and the overdue list
// through the real router, hours counted by the database.
#include <algorithm>

#include "sales/till/branch_settings.hpp"
#include "workshop/server/sla.hpp"
#include "workshop_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Both targets are read from text settings. A value that is missing or is no positive whole number
// gives the default of 24 hours for dispatch and 72 for repair, while blanks around the number and
// a leading plus are accepted.
TEST(WorkshopSlaTargets, UnusableSettingsFallBack) {
  // The first member is the stored text, or none for a missing key. The second is the dispatch
  // target expected from it.
  const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
      {std::nullopt, 24}, {"0", 24}, {"-3", 24}, {"abc", 24}, {"12.5", 24}, {"", 24}, {" 36 ", 36}, {"+36", 36},
  };
  for (const auto& [stored, want] : cases) {
    // A fresh set for each case, so that the case without a value really has neither key and sees
    // nothing of the case before.
    ledger::BranchSettings s;
    if (stored) {
      s["maintenance.sla.dispatchTargetHours"] = *stored;
      s["maintenance.sla.repairTargetHours"] = *stored;
    }
    const workshop::SlaTargets t = workshop::maintenanceSlaTargetHours(s);
    EXPECT_EQ(t.dispatchHours, want) << stored.value_or("<none>");
    // An expected 24 stands for the fallback, whose repair value is 72. This works as long as no
    // case stores a usable 24, so use another number for a new valid one.
    EXPECT_EQ(t.repairHours, want == 24 ? 72 : want) << stored.value_or("<none>");
  }
  // The branch defaults must lead to the same targets as no settings at all.
  EXPECT_EQ(workshop::maintenanceSlaTargetHours(pos::posBranchSettingDefaults()).dispatchHours, 24);
  EXPECT_EQ(workshop::maintenanceSlaTargetHours(pos::posBranchSettingDefaults()).repairHours, 72);
}

// Sort keys from the query are turned into column names by a fixed list. Blanks and case are
// ignored, some columns have a short alias such as "name", and a key not on the list, SQL text
// included, gives hours_overdue, so the caller's text is not handed back.
TEST(WorkshopSlaTargets, SortWhitelist) {
  const std::pair<const char*, const char*> cases[] = {
      {"id", "request_id"},
      {" RequestId ", "request_id"},
      {"receipt", "receipt_no"},
      {"name", "customer_txt"},
      {"status", "status_txt"},
      {"slaKind", "sla_kind"},
      {"hoursElapsed", "hours_elapsed"},
      {"anchorAt", "anchor_at"},
      {"", "hours_overdue"},
      {"hours_elapsed; DROP", "hours_overdue"},
  };
  for (const auto& [in, col] : cases) EXPECT_EQ(workshop::maintenanceSlaOverdueSortColumn(in), col) << in;
}

// Sets up one reader and one device, and makes requests of a chosen age for the tests of the
// overdue list.
class WorkshopSla : public WorkshopHttp {
 protected:
  void SetUp() override {
    // The base has to run first: the branch, the user helper and the device helper used below come
    // from it.
    WorkshopHttp::SetUp();
    coordinator = user("coordinator", branch, {"maintenance.reports.read"});
    dev = create(device("SLA-1"));
  }
  // A request in the status whose received (and in-repair) time lies the
  // hours before the database's now; a negative hour leaves the column NULL.
  int64_t aged(const std::string& status, int receivedHours, int inRepairHours = -1, const std::string& receipt = "",
               bool deleted = false) {
    const int64_t r = request(dev, status, ++seq);
    // Gives the SQL for a time: 25 becomes DATEADD(-25 HOUR TO CURRENT_TIMESTAMP). The database's
    // clock sets the time, so a test machine in another time zone does not change the hours. 0
    // means now.
    auto at = [](int h) {
      return h < 0 ? std::string("NULL") : "DATEADD(-" + std::to_string(h) + " HOUR TO CURRENT_TIMESTAMP)";
    };
    // Without a receipt of its own the request gets one from its number, such as R-101, which none
    // of the searches for "ab" can match.
    exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceivedAt\" = " + at(receivedHours) +
             ", \"maintenanceRequestInRepairAt\" = " + at(inRepairHours) +
             ", \"maintenanceRequestReceiptNo\" = ?, \"maintenanceRequestIsDeleted\" = ? WHERE "
             "\"maintenanceRequestId\" = ?",
         {receipt.empty() ? "R-" + std::to_string(seq) : receipt, deleted, r});
    return r;
  }
  // A status other than 200 is reported with the query and the body, and the body is not parsed in
  // that case.
  nlohmann::json list(const std::string& query = "") {
    auto r = as(coordinator, "GET", "/maintenance/reports/sla-overdue" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.res.body;
    return r.status == 200 ? r.json() : nlohmann::json::object();
  }
  // The ids in the order of the reply, so that comparisons cover the sort as well.
  static std::vector<int64_t> ids(const nlohmann::json& body) {
    std::vector<int64_t> out;
    for (const auto& row : body["items"]) out.push_back(row["requestId"]);
    return out;
  }
  std::string coordinator;
  int64_t dev = 0, seq = 100;
};

// Default targets apply: 24 hours until dispatch, 72 in repair. The requests lie just inside and
// just outside these limits.
TEST_F(WorkshopSla, OverdueRequestsOfBothLevels) {
  // Exactly at the target is still on time; overdue starts at 25 whole hours.
  aged("Received", 24);                                   // on time
  const int64_t late = aged("Received", 25, -1, "AB-7");  // one hour over
  const int64_t dispatched = aged("Dispatched", 30);
  // It has no in-repair time, so its 80 hours count from receipt.
  const int64_t repairFromReceipt = aged("InRepair", 80);
  // Received 200 hours ago but in repair for 73, which makes it one hour late and not 128.
  const int64_t repairOwn = aged("InRepair", 200, 73);
  aged("InRepair", 200, 10);  // repair started late enough
  // A Submitted request belongs to neither level, however old it is.
  aged("Submitted", 500);
  aged("Received", 500, -1, "", true);  // deleted
  // No received time: the audit time, rewritten now, anchors it.
  const int64_t noAnchor = aged("InRepair", -1);

  const nlohmann::json body = list();
  ASSERT_EQ(body["items"].size(), 4u) << body.dump();
  // Ascending by hours overdue: 1, 1, 6, 8. The first two are equal and follow their ids.
  EXPECT_EQ(ids(body), (std::vector<int64_t>{late, repairOwn, dispatched, repairFromReceipt}));
  EXPECT_EQ(body["totalCount"], 4);
  const nlohmann::json& first = body["items"][0];
  EXPECT_EQ(first["hoursElapsed"], 25);
  EXPECT_EQ(first["hoursOverdue"], 1);
  EXPECT_EQ(first["slaKind"], "dispatch");
  EXPECT_EQ(first["receiptNo"], "AB-7");
  EXPECT_EQ(first["customerTxt"], "Hala");
  EXPECT_EQ(first["status"], "Received");
  EXPECT_EQ(body["items"][3]["slaKind"], "repair");
  EXPECT_EQ(body["items"][3]["hoursElapsed"], 80);
  EXPECT_EQ(body["items"][1]["hoursElapsed"], 73);
  const std::vector<int64_t> listed = ids(body);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), noAnchor), 0);

  struct Case {
    const char* query;
    std::vector<int64_t> want;
  };
  // The kind is matched without regard to case and outer blanks. %25 is an encoded percent sign,
  // and searching for it keeps all four rows. An unknown sort key means hours overdue; in
  // descending order (8, 6, 1, 1) the two equal rows still go by ascending id, so late stays ahead
  // of repairOwn.
  const std::vector<Case> cases = {
      {"?slaKind=Dispatch", {late, dispatched}},
      {"?slaKind=%20repair%20", {repairOwn, repairFromReceipt}},
      {"?search=ab", {late}},
      {"?search=%25", {late, repairOwn, dispatched, repairFromReceipt}},
      {"?sortBy=hoursElapsed&sortDir=desc", {repairFromReceipt, repairOwn, dispatched, late}},
      {"?sortBy=nonsense&sortDir=desc", {repairFromReceipt, dispatched, late, repairOwn}},
      {"?pageSize=2&page=2", {dispatched, repairFromReceipt}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(list(c.query)), c.want) << c.query;
  const nlohmann::json all = list("?all=true");
  EXPECT_EQ(all["page"], 1);
  // With all set, the page size is the number of rows returned.
  EXPECT_EQ(all["pageSize"], 4);

  auto bad = as(coordinator, "GET", "/maintenance/reports/sla-overdue?slaKind=both");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), (nlohmann::json{{"status", "error"}, {"message", "invalidSlaKind"}}));
  // The clerk lacks the permission to read reports.
  EXPECT_EQ(as(clerk, "GET", "/maintenance/reports/sla-overdue").status, 403);
}

// The same request, 30 hours old, is judged against two stored targets, after the reply for a
// branch without requests has been checked.
TEST_F(WorkshopSla, TheBranchTargetsAndAnEmptyList) {
  const nlohmann::json none = list("?all=1");
  EXPECT_EQ(none["items"], nlohmann::json::array());
  EXPECT_EQ(none["totalCount"], 0);
  // An empty list still reports a page size of 1, not 0.
  EXPECT_EQ(none["pageSize"], 1);
  const int64_t r = aged("Received", 30);
  // The test writes to the settings table directly, so the table must exist before the insert.
  pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
  exec(
      "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
      "\"posBranchSettingValue\") VALUES (?, 'maintenance.sla.dispatchTargetHours', ' 36 ')",
      {branch});
  // With a target of 36 hours the request is on time; under the default of 24 it would have been
  // listed.
  EXPECT_EQ(ids(list()), std::vector<int64_t>{});
  // The changed value must count on the very next call, so the target may not be remembered from
  // the previous report.
  exec("UPDATE \"posBranchSetting\" SET \"posBranchSettingValue\" = '+20'");
  const nlohmann::json body = list();
  EXPECT_EQ(ids(body), std::vector<int64_t>{r});
  // 30 − 20 = 10.
  EXPECT_EQ(body["items"][0]["hoursOverdue"], 10);
}

}  // namespace
}  // namespace qorvan::testsupport

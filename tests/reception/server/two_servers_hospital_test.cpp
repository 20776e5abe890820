// The hospital's writes that span several transactions, from two server
// processes on one database at once (the main and sub machines of one
// installation): an admission discharged, an episode invoiced, a surgical
// case completed, a night accrued and the operational seed applied from
// both leave one document each.
#include <gtest/gtest.h>

#include "hospital/billing_fixture.hpp"
#include "support/two_servers.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

constexpr int kRounds = 3;

class TwoServersHospital : public HospitalBilling {
 protected:
  void TearDown() override {
    pair.stop();
    HospitalBilling::TearDown();
  }
  int64_t approvedLine(int64_t ep, double amount) {
    return id(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineLineKind\", \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", "
        "\"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
        "\"visitChargeLineIsDeleted\") VALUES (?, 'ManualSupply', 'ManualCharge', 1, ?, ?, 'Approved', 'Gauze', "
        "FALSE) RETURNING \"visitChargeLineId\"",
        {ep, amount, amount});
  }
  int64_t episodeInvoices(int64_t ep) {
    return pair.count(
        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ? AND "
        "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
        {"Visit episode #" + std::to_string(ep)});
  }
  int64_t liveAccruals(int64_t admissionID) {
    return pair.count(
        "SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualIsDeleted\" IS DISTINCT FROM TRUE AND "
        "\"nightAccrualAdmissionId\" = ?",
        {admissionID});
  }
  // The admission's own daily line when it was admitted on the day it stands for.
  int64_t admissionDayLines(int64_t admissionID) {
    return pair.count(
        "SELECT COUNT(*) FROM \"visitChargeLine\" l JOIN \"admission\" a ON a.\"admissionId\" = "
        "l.\"visitChargeLineSourceId\" WHERE l.\"visitChargeLineSourceKind\" = 'Admission' AND "
        "l.\"visitChargeLineLineKind\" = 'RoomCharge' AND l.\"visitChargeLineIsDeleted\" IS DISTINCT "
        "FROM TRUE AND a.\"admissionId\" = ? AND CAST(a.\"admissionAdmitAt\" AS DATE) = CURRENT_DATE",
        {admissionID});
  }
  // Keys that more than one live row of the table holds, as its live-unique
  // rule compares them; rows with no key hold none.
  int64_t sharedKeys(const std::string& table, const std::string& key) {
    const std::string k = "LOWER(TRIM(\"" + key + "\"))";
    return pair.count("SELECT COUNT(*) FROM (SELECT " + k + " AS k FROM \"" + table + "\" WHERE \"" + key +
                      "\" IS NOT NULL AND \"" + table + "IsDeleted\" IS DISTINCT FROM TRUE GROUP BY " + k +
                      " HAVING COUNT(*) > 1)");
  }

  // "<key> ×<rows>, …" of every row of the table, for a failure's message.
  std::string keysShown(const std::string& table, const std::string& key) {
    std::string out;
    db::Rows r =
        pair.served()->query(inst.ctx(), "SELECT COALESCE(\"" + key + "\", '<null>') || ' ' || COALESCE(\"" + table +
                                             "IsDeleted\", FALSE), COUNT(*) FROM \"" + table + "\" GROUP BY 1");
    while (r.next()) out += r.get_string(0) + " x" + std::to_string(r.get_int64(1)) + ", ";
    return out;
  }

  TwoServerPair pair{inst};
};

TEST_F(TwoServersHospital, EachWriteFromBothLeavesOneDocument) {
  // A user of the branch who may do all of it.
  inst.addUser({.username = "chief",
                .password = "chief-pw-1",
                .roleID = count("SELECT \"userRoleId\" FROM \"userRole\" WHERE \"userRoleTxt\" = 'Owners'"),
                .branchID = branch});
  const int64_t theatre = room({.number = "OR-1"});
  const int64_t operation =
      id("INSERT INTO \"medicalOperation\" (\"medicalOperationCode\", \"medicalOperationTxt\") "
         "VALUES ('MO-001', 'Appendectomy') RETURNING \"medicalOperationId\"");
  // One of each in process first, so every table and index they use is made
  // before the servers start.
  {
    const int64_t warm = admitID(patient, room({.number = "W0", .daily = 80}));
    ASSERT_EQ(call("POST", path("admissions", warm, "/accrue-night")).status, 200);
    ASSERT_EQ(call("POST", path("admissions", warm, "/discharge")).status, 200);
    const int64_t ep = openEpisode();
    approvedLine(ep, 10);
    ASSERT_EQ(call("POST", path("visit-episodes", ep, "/issue-invoice")).status, 200);
    auto s =
        send("POST", "/api/v1/surgical-cases",
             {{"episodeId", openEpisode()}, {"medicalOperationId", operation}, {"orRoomId", theatre}, {"amount", 50}});
    ASSERT_EQ(s.status, 200) << s.res.body;
    ASSERT_EQ(call("POST", path("surgical-cases", s.json().value("id", int64_t{0}), "/complete")).status, 200);
  }
  std::vector<int64_t> admitted, admittedEpisodes, accrued, episodes, cases, caseEpisodes;
  for (int i = 0; i < kRounds; ++i) {
    admitted.push_back(admitID(patient, room({.number = "A" + std::to_string(i), .daily = 120})));
    admittedEpisodes.push_back(episodeOf(admitted.back()));
    accrued.push_back(admitID(patient2, room({.number = "N" + std::to_string(i), .daily = 90})));
    episodes.push_back(openEpisode());
    approvedLine(episodes.back(), 10);
    approvedLine(episodes.back(), 5);
    caseEpisodes.push_back(openEpisode());
    auto s = send(
        "POST", "/api/v1/surgical-cases",
        {{"episodeId", caseEpisodes.back()}, {"medicalOperationId", operation}, {"orRoomId", theatre}, {"amount", 500}});
    ASSERT_EQ(s.status, 200) << s.res.body;
    cases.push_back(s.json().value("id", int64_t{0}));
  }
  if (!pair.start("chief", "chief-pw-1")) {
    if (!pair.skipWhy().empty()) GTEST_SKIP() << "no Firebird server for two processes: " << pair.skipWhy();
    return;
  }

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t a = admitted[round];
    const auto discharged = pair.raceOnBoth(path("admissions", a, "/discharge"));
    EXPECT_EQ(TwoServerPair::successes(discharged), 1) << TwoServerPair::shown(discharged);
    EXPECT_EQ(episodeInvoices(admittedEpisodes[round]), 1);

    const auto issued = pair.raceOnBoth(path("visit-episodes", episodes[round], "/issue-invoice"));
    EXPECT_EQ(TwoServerPair::successes(issued), 1) << TwoServerPair::shown(issued);
    EXPECT_EQ(episodeInvoices(episodes[round]), 1);

    const auto completed = pair.raceOnBoth(path("surgical-cases", cases[round], "/complete"));
    EXPECT_EQ(TwoServerPair::successes(completed), 1) << TwoServerPair::shown(completed);
    EXPECT_EQ(pair.count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceKind\" = 'SurgicalCase' "
                         "AND \"visitChargeLineSourceId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                         {cases[round]}),
              1);
    EXPECT_EQ(episodeInvoices(caseEpisodes[round]), 1);

    // The servers' own night tickers may have taken the night already: the
    // night is charged once whoever took it, by the admission's own daily
    // line when it was admitted that day, else by one live accrual.
    const auto nights = pair.raceOnBoth(path("admissions", accrued[round], "/accrue-night"));
    for (const auto& r : nights) EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(liveAccruals(accrued[round]) + admissionDayLines(accrued[round]), 1);
  }

  // Two on each server: the seed route lets five through in its window.
  const auto seeded = pair.race(std::vector<TwoServerPair::Request>(
      4, TwoServerPair::Request{"POST", "/api/v1/setup/operational-seed", {{"systemActivity", "sales"}}}));
  EXPECT_EQ(TwoServerPair::successes(seeded), 4) << TwoServerPair::shown(seeded);
  for (const auto& [table, key] : std::vector<std::pair<std::string, std::string>>{
           {"warehouse", "warehouseCode"}, {"costCenter", "costCenterTxt"}, {"bank", "bankCode"}, {"tax", "taxTxt"}}) {
    EXPECT_GT(pair.count("SELECT COUNT(*) FROM \"" + table + "\""), 0) << table;
    EXPECT_EQ(sharedKeys(table, key), 0) << table << ": " << keysShown(table, key);
  }
}

}  // namespace
}  // namespace qorvan::testsupport

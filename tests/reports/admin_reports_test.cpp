// The status board and the feed of recently written documents, through the
// real router.
#include <fmt/format.h>

#include <map>

#include "auth/user_identity.hpp"
#include "db/schema.hpp"
#include "ledger/journal_schema.hpp"
#include "reports/dashboard_fixture.hpp"
#include "reports/project_status.hpp"
#include "sales/commercial_docs.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::reports::testing {
namespace {

TEST(ProjectStatus, ThresholdsOfCurrencyAndCountRows) {
  // Each row is currency flag, value, threshold and expected status. Reaching the threshold warns,
  // and that is decided first, so 0 of 0 is warn and not ok. Below it, a positive value is info
  // and zero or less is ok. The flag matters near zero: a count of 0.5 is still ok, while a
  // currency value of 0.0000001 is already info and 1e-10 passes as nothing.
  const std::tuple<bool, double, double, const char*> cases[] = {
      {false, 2, 5, "info"},           {false, 5, 5, "warn"},      {false, 0, 5, "ok"},
      {true, 999.5, 1000, "info"},     {true, 1000, 1000, "warn"}, {true, 0, 1000, "ok"},
      {false, 3, 3, "warn"},           {false, 0, 0, "warn"},      {true, 0, 0, "warn"},
      {true, 0.0000001, 1000, "info"}, {true, 1e-10, 1000, "ok"},  {false, 0.5, 5, "ok"},
      {true, -5, 1000, "ok"},
  };
  for (const auto& [currency, value, threshold, want] : cases)
    EXPECT_STREQ(projectStatusOf(currency, value, threshold), want) << value << " of " << threshold;
}

// Adds the journal and commercial document tables to the dashboard fixture, so tests can insert
// drafts and orders before the first request for the board.
class ProjectStatusHttp : public DashboardHttp {
 protected:
  void SetUp() override {
    DashboardHttp::SetUp();
    ledger::ensureJournalSchema(inst.ctx(), inst.db());
    sales::ensureSalesCommercialSchemas(inst.ctx(), inst.db());
  }
  // The fault is set through a free function and not on the fixture, so it would outlive the test
  // and fail the board in the next one if it were not cleared.
  void TearDown() override { setProjectCountFault(nullptr); }
  // The board's items as metric key to value and status. Looking up a key the board did not send
  // gives 0 and an empty status, so a missing metric fails the comparison and does not throw.
  std::map<std::string, std::pair<double, std::string>> rows() {
    const json body = ok("/api/v1/reports/project-status");
    std::map<std::string, std::pair<double, std::string>> out;
    for (const auto& r : body["items"]) out[r["metricKey"]] = {r["value"].get<double>(), r["status"]};
    return out;
  }
};

TEST_F(ProjectStatusHttp, FreshDatabaseBoard) {
  const json body = ok("/api/v1/reports/project-status");
  std::vector<int64_t> order;
  for (const auto& r : body["items"]) order.push_back(r["sortOrder"]);
  // The thirteen orders fall into six groups of ten (10 to 14, 20 and 21, 30, 40, 50 and 51, 60
  // and 61), in step with the area and metric counts below. The checks by position depend on this
  // order: index 11 is order 60 and index 3 is order 13.
  EXPECT_EQ(order, (std::vector<int64_t>{10, 11, 12, 13, 14, 20, 21, 30, 40, 50, 51, 60, 61}));
  const json& s = body["summary"];
  // The signed-in user and nothing else.
  EXPECT_EQ(body["items"][11]["value"], 1.0);
  // Warnings are expected without any business data, since a value of 0 against a threshold of 0
  // is warn.
  EXPECT_EQ(s["warnCount"], 8);
  EXPECT_EQ(s["areaCount"], 6);
  EXPECT_EQ(s["metricCount"], 13);
  EXPECT_EQ(s["note"], "operationalSnapshot");
  EXPECT_EQ(body["items"][3]["valueKind"], "currency");
  EXPECT_EQ(body["items"][3]["status"], "ok");
}

// Checks the figures twice, first with drafts and receivables just under their thresholds and then
// exactly on them. Drafts go from 2 to 5 and receivables from 999.5 to 1000, which turns both from
// info to warn. The amounts are exact in binary, so comparing doubles for equality is sound.
TEST_F(ProjectStatusHttp, FiguresAndTheirStatus) {
  for (int i = 0; i < 2; ++i) invoice({.net = 1, .status = "Draft"});
  // The open receivable comes from the credit total of this posted invoice; the two drafts have a
  // net of 1 and no credit, and add nothing to it.
  invoice({.net = 999.5, .credit = 999.5});
  for (int i = 0; i < 3; ++i) journal("2025-03-10 10:00:00", {}, "Manual", "Draft");
  exec("INSERT INTO \"salesOrder\" (\"salesOrderStatus\") VALUES ('Confirmed')");
  exec("INSERT INTO \"salesOrder\" (\"salesOrderStatus\") VALUES ('CONFIRMED')");
  // The padded status is not counted: the expected 2 orders are the first two, so case is ignored
  // but spaces are not.
  exec("INSERT INTO \"salesOrder\" (\"salesOrderStatus\") VALUES (' confirmed ')");
  branch("Main");
  // A branch whose active flag is null still counts as active.
  exec("UPDATE \"branch\" SET \"branchIsActive\" = NULL");
  auto r = rows();
  EXPECT_EQ(r["draftSalesInvoices"], std::make_pair(2.0, std::string("info")));
  EXPECT_EQ(r["openReceivables"], std::make_pair(999.5, std::string("info")));
  EXPECT_EQ(r["draftJournals"], std::make_pair(3.0, std::string("warn")));
  EXPECT_EQ(r["confirmedOrders"], std::make_pair(2.0, std::string("warn")));
  EXPECT_EQ(r["activeBranches"].first, 1.0);

  for (int i = 0; i < 3; ++i) invoice({.net = 1, .status = "Draft"});
  invoice({.net = 0.5, .credit = 0.5});
  r = rows();
  EXPECT_EQ(r["draftSalesInvoices"], std::make_pair(5.0, std::string("warn")));
  EXPECT_EQ(r["openReceivables"], std::make_pair(1000.0, std::string("warn")));
}

TEST_F(ProjectStatusHttp, AFailingOwnCountFailsTheBoard) {
  // The hook is given the table name and throws for one table, so the other counts succeed and the
  // test shows that a single failure gives a 500 with no partial items.
  setProjectCountFault([](std::string_view table) {
    if (table == "user") throw std::runtime_error("count refused");
  });
  auto r = get("/api/v1/reports/project-status");
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_FALSE(r.json().contains("items"));
}

// Prepares the journal tables but not the voucher ones; the last test needs receiptVoucher to be
// absent until the feed is first asked for.
class RecentActivityHttp : public DashboardHttp {
 protected:
  void SetUp() override {
    DashboardHttp::SetUp();
    ledger::ensureJournalSchema(inst.ctx(), inst.db());
  }
  // A document of the kind written at the time by the user (0: none).
  int64_t written(const std::string& kind, const std::string& at, int64_t user, const std::string& no = "D") {
    // The kind is both table name and column prefix, so salesInvoice fills salesInvoiceDocumentNo
    // and so on. The time is pasted into a timestamp literal and must be valid as one, while the
    // number and user are bound.
    return id("INSERT INTO \"" + kind + "\" (\"" + kind + "DocumentNo\", \"" + kind + "Status\", \"" + kind +
                  "DateTime\", \"" + kind + "UserId\") VALUES (?, 'Posted', TIMESTAMP '" + at + "', ?) RETURNING \"" +
                  kind + "Id\"",
              {no, user > 0 ? db::Value(user) : db::Value()});
  }
  json feed(const std::string& query = "") { return ok("/api/v1/reports/recent-activity" + query); }
  static std::vector<std::string> docs(const json& body) {
    std::vector<std::string> out;
    for (const auto& r : body["items"]) out.push_back(r["documentNo"]);
    return out;
  }
  int64_t amiraID() {
    // The lowest user id is taken to be the fixture's own user; the edit test confirms it by
    // expecting the name amira.
    auto row = inst.db()->query_row(inst.ctx(), "SELECT MIN(\"userId\") FROM \"user\"");
    return row->get_int64(0);
  }
};

TEST_F(RecentActivityHttp, LimitsAndOrder) {
  // 15 of each of two kinds, one a minute.
  for (int i = 0; i < 15; ++i) {
    const std::string at = fmt::format("2025-03-10 10:{:02}:00", i);
    written("salesInvoice", at, 0, fmt::format("S{:02}", i));
    // The half second puts each journal just after the invoice of its minute, so the newest-first
    // order alternates J14, S14, J13 with no ties.
    written("journalEntry", at + ".5", 0, fmt::format("J{:02}", i));
  }
  // A missing, empty, non-numeric, zero or negative limit falls back to 20. A limit of 500 gives
  // 24 although 30 documents exist, so large limits are cut.
  const std::pair<const char*, size_t> limits[] = {
      {"", 20}, {"?limit=", 20}, {"?limit=abc", 20}, {"?limit=0", 20}, {"?limit=-3", 20}, {"?limit=500", 24},
  };
  for (const auto& [query, size] : limits) EXPECT_EQ(feed(query)["items"].size(), size) << query;
  EXPECT_EQ(docs(feed("?limit=5")), (std::vector<std::string>{"J14", "S14", "J13", "S13", "J12"}));
  // The row count is that of the rows returned, not of the 30 stored.
  EXPECT_EQ(feed("?limit=5")["summary"]["rowCount"], 5);
  EXPECT_TRUE(feed("?limit=500")["summary"]["generatedAt"].get<std::string>().ends_with("Z"));
}

TEST_F(RecentActivityHttp, SameInstantLargerIdFirstAndEditsMoveAhead) {
  const int64_t me = amiraID();
  const int64_t old = written("salesInvoice", "2025-03-10 09:00:00", me, "OLD");
  // The padding journals push the journal ids ahead of the invoice ids, so the two documents
  // written at the same instant below get different ids and the tie has a definite winner.
  for (int i = 0; i < 3; ++i) written("journalEntry", "2025-03-10 09:00:00", 0, "pad" + std::to_string(i));
  const int64_t j = written("journalEntry", "2025-03-10 10:00:00", me, "J");
  const int64_t s = written("salesInvoice", "2025-03-10 10:00:00", me, "S");
  const json first = feed();
  const bool journalFirst = j > s;
  EXPECT_EQ(first["items"][0]["documentNo"], journalFirst ? "J" : "S");
  // The expected instant is built from local civil time, so the check holds in whatever zone the
  // test runs.
  EXPECT_EQ(first["items"][0]["at"], core::formatDBTimeRFC3339(core::TimeFromLocal(
                                         core::CivilTime{.year = 2025, .month = 3, .day = 10, .hour = 10})));
  // Edited later by someone else: first, with its editor.
  const int64_t editor = inst.addUser({.username = "editor", .password = "pass-word-1"});
  // An edit is simulated by moving the write time from 09:00 to 11:00 and changing the user, which
  // lifts the document above the two at 10:00.
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDateTime\" = TIMESTAMP '2025-03-10 11:00:00', "
      "\"salesInvoiceUserId\" = ? WHERE \"salesInvoiceId\" = ?",
      {editor, old});
  const json after = feed();
  EXPECT_EQ(after["items"][0]["documentNo"], "OLD");
  EXPECT_EQ(after["items"][0]["userId"], editor);
  EXPECT_EQ(after["items"][0]["userName"], "editor");
  // Both 10:00 documents have the same writer, so this holds whichever of them comes second.
  EXPECT_EQ(after["items"][1]["userName"], "amira");
  EXPECT_EQ(after["items"][0]["entityType"], "salesInvoice");
  EXPECT_EQ(after["items"][0]["status"], "Posted");
}

TEST_F(RecentActivityHttp, WriterNamesAndHiddenRows) {
  // Covers three writers whose name can't be looked up normally: a stored name that is shown as it
  // stands, an id with no user row that is shown as the number, and no user at all, which gives id
  // 0 and an empty name.
  const int64_t sealed =
      id("INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\") VALUES "
         "('v1:not-a-cipher', 'lookup-x', 'x') RETURNING \"userId\"");
  written("salesInvoice", "2025-03-10 10:00:00", sealed, "BAD");
  written("salesInvoice", "2025-03-10 09:00:00", 987654, "GONE");
  written("salesInvoice", "2025-03-10 08:00:00", 0, "NONE");
  // This is the newest document, so it would head the feed if deleted rows were not left out.
  const int64_t deleted = written("salesInvoice", "2025-03-10 12:00:00", 0, "DELETED");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {deleted});
  const json items = feed()["items"];
  // The size must be fatal, because the loop below indexes the items by position.
  ASSERT_EQ(items.size(), 3u);
  const std::vector<std::tuple<const char*, int64_t, const char*>> want = {{"BAD", sealed, "v1:not-a-cipher"},
                                                                           {"GONE", 987654, "987654"},
                                                                           {"NONE", 0, ""}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i]["documentNo"], std::get<0>(want[i]));
    EXPECT_EQ(items[i]["userId"], std::get<1>(want[i]));
    EXPECT_EQ(items[i]["userName"], std::get<2>(want[i]));
  }
}

TEST_F(RecentActivityHttp, ANullWriteTimeFailsTheFeed) {
  written("salesInvoice", "2025-03-10 10:00:00", 0, "S");
  // One document without a write time gives a 500 for the whole feed; it is not skipped or sorted
  // last.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceDateTime\" = NULL");
  auto r = get("/api/v1/reports/recent-activity");
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_FALSE(r.json().contains("items"));
}

TEST_F(RecentActivityHttp, WithoutVoucherTablesTheOtherKindsShowAndTheTablesAreMade) {
  written("purchaseInvoice", "2025-03-10 10:00:00", 0, "P");
  // This must come before the feed is read, since that request creates the voucher tables.
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "receiptVoucher"));
  EXPECT_EQ(docs(feed()), (std::vector<std::string>{"P"}));
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "receiptVoucher"));
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "paymentVoucher"));
}

}  // namespace
}  // namespace qorvan::reports::testing

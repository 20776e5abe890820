// The ledger reports through the real route table and middleware, signed in
// on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "handler/app.hpp"
#include "handler/doc_numbers.hpp"
#include "ledger/aging.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_writer.hpp"
#include "support/record_reads.hpp"
#include "support/http_call.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class LedgerReportHttp : public ts::SignedInHttp {
 protected:
  // A chart of n numbered cards ("N-i", "Card i"), each the debit of an
  // entry of 2025 whose credit is the next card; the cards' ids. After a
  // first request has made the chart and the journal.
  std::vector<int64_t> numberedCards(int n = 300) {
    const core::Context& ctx = inst.ctx();
    std::vector<int64_t> cards;
    for (int i = 0; i < n; ++i)
      cards.push_back(
          inst.insertID("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                        "\"accountCardType\", \"accountCardIsActive\", \"accountCardIsDeleted\") VALUES "
                        "(?, ?, 'detail', TRUE, FALSE) RETURNING \"accountCardId\"",
                        {"N-" + std::to_string(i), "Card " + std::to_string(i)}));
    db::Tx tx = inst.db()->begin(ctx);
    for (int i = 0; i < n; ++i) {
      JournalEntryWrite e;
      e.DocumentNo = "JE-" + std::to_string(i);
      e.Date = {2025, 1 + i % 12, 1 + i % 28, 9};
      e.SourceType = "Manual";
      e.SourceID = i + 1;
      const core::Decimal amount = core::Decimal::from_int(1 + i % 7);
      e.Lines = {{.AccountCardID = cards[size_t(i)], .Debit = amount},
                 {.AccountCardID = cards[size_t((i + 1) % n)], .Credit = amount}};
      writeJournalEntryTx(ctx, tx, e);
    }
    tx.commit();
    return cards;
  }
};

TEST_F(LedgerReportHttp, StatementRefusesItsCardAndAnswersThePagedReply) {
  for (const char* q : {"", "?accountCardId=x", "?accountCardId=0"}) {
    auto r = get(std::string("/api/v1/reports/account-statement") + q);
    EXPECT_EQ(refusal(r), "400 accountCardRequired") << q;
  }
  EXPECT_EQ(refusal(get("/api/v1/reports/account-statement?accountCardId=999999")), "400 accountCardNotFound");

  auto ok = get("/api/v1/reports/account-statement?accountCardId=11&from=2024-01-01&sortBy=x");
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  const json body = ok.json();
  EXPECT_EQ(body["items"], json::array());
  EXPECT_EQ(body["totalCount"], 0);
  EXPECT_EQ(body["sortBy"], "x");
  EXPECT_EQ(body["summary"]["from"], "2024-01-01");
  EXPECT_EQ(body["summary"]["closingBalance"], 0.0);
}

// A search of the trial balance over a chart of numbered cards, through
// the route: the first reads the cards, whose labels are then kept; the
// search in each order, a later page and the whole then read no card and
// answer what they answered. A card renamed into the search and one deleted
// through another connection are in the next answer, which has the labels
// read again in the background, and again without a card read once they
// are kept anew.
TEST_F(LedgerReportHttp, TrialBalanceSearchAnswersFromTheKeptLabels) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart, the journal and the kept sums
  const core::Context& ctx = inst.ctx();
  const std::vector<int64_t> cards = numberedCards();
  ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, inst.db(), std::chrono::seconds(10)));
  const std::vector<std::string> queries = {"search=10", "search=10&sortBy=name&sortDir=desc",
                                            "search=10&sortBy=closing&sortDir=desc&pageSize=5&page=2",
                                            "search=card%202&from=2025-03-01&to=2025-08-31&all=1"};
  // The card records the signed-in road reads on its own.
  const int64_t road = [&] {
    const int64_t before = ts::recordReads(inst.db(), "accountCard");
    EXPECT_EQ(get("/api/v1/auth/me").status, 200);
    return ts::recordReads(inst.db(), "accountCard") - before;
  }();
  const int64_t roads = road * int64_t(queries.size());
  // The answers (items, count, summary) and the card records they read.
  const auto answers = [&](int64_t* reads) {
    std::vector<json> out;
    const int64_t before = ts::recordReads(inst.db(), "accountCard");
    for (const std::string& q : queries) {
      auto r = get("/api/v1/reports/trial-balance?" + q);
      EXPECT_EQ(r.status, 200) << q << " " << r.res.body;
      const json body = r.json();
      out.push_back({{"items", body["items"]}, {"totalCount", body["totalCount"]}, {"summary", body["summary"]}});
    }
    *reads = ts::recordReads(inst.db(), "accountCard") - before;
    return out;
  };
  const auto idsOf = [](const json& answer) {
    std::vector<int64_t> ids;
    for (const json& row : answer["items"]) ids.push_back(row["accountCardId"].get<int64_t>());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  int64_t reads = 0;
  const std::vector<json> first = answers(&reads);
  EXPECT_GT(reads, roads) << "the labels are not kept yet";
  ASSERT_EQ(first[0]["totalCount"], 13) << first[0];  // 10, 100 to 110 and 210
  app.background.drain();
  EXPECT_EQ(answers(&reads), first);
  EXPECT_EQ(reads, roads) << "card records read once the labels are kept";

  const std::shared_ptr<db::Database> other = inst.install().open_main();
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Renamed 10' WHERE \"accountCardId\" = ?",
              {cards[5]});
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = ?",
              {cards[10]});
  const std::vector<json> changed = answers(&reads);
  std::vector<int64_t> expected = idsOf(first[0]);
  std::erase(expected, cards[10]);
  expected.push_back(cards[5]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(idsOf(changed[0]), expected);
  app.background.drain();
  EXPECT_EQ(answers(&reads), changed);
  EXPECT_EQ(reads, roads) << "card records read once the labels are kept anew";
}

// Journal lines no fold has summed yet (a database no report was read on,
// or lines written while no server ran): a start's read-ahead sums them
// for its pages and then folds them, as the report's route does, so that
// the next start reads the kept sums instead of every line again. The
// report answers the same before and after.
TEST_F(LedgerReportHttp, AStartFoldsTheLinesItHadToSumForTheNextStart) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart and the journal
  const core::Context& ctx = inst.ctx();
  numberedCards();
  inst.db()->exec(ctx, "DELETE FROM \"accountCardPeriodFold\"");
  const auto answer = [&] {
    auto r = get("/api/v1/reports/trial-balance?all=1");
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    return json{{"items", body["items"]}, {"summary", body["summary"]}};
  };
  app.background.drain();
  inst.db()->exec(ctx, "DELETE FROM \"accountCardPeriodFold\"");
  const json before = answer();
  app.background.drain();
  inst.db()->exec(ctx, "DELETE FROM \"accountCardPeriodFold\"");
  const std::shared_ptr<db::Database> other = inst.install().open_main();
  const auto start = [&] {
    db::forgetEnsures();
    const int64_t read = ts::recordReads(inst.db(), "journalEntryLine");
    for (const auto& step : api::readAheadSteps(modules())) step.run(handler::withApp(ctx, app), other);
    app.background.drain();
    return ts::recordReads(inst.db(), "journalEntryLine") - read;
  };
  EXPECT_GE(start(), 600) << "the first start sums every line";
  const auto fold = inst.db()->query_row(ctx, "SELECT \"accountCardPeriodFoldLineId\" FROM \"accountCardPeriodFold\"");
  ASSERT_TRUE(fold) << "no fold after the start";
  EXPECT_EQ(fold->get_int64(0),
            inst.db()->query_row(ctx, "SELECT MAX(\"journalEntryLineId\") FROM \"journalEntryLine\"")->get_int64(0));
  EXPECT_EQ(start(), 0) << "the next start reads the kept sums";
  EXPECT_EQ(answer(), before);
}

TEST_F(LedgerReportHttp, BalancesAndAgingOfAnEmptyLedger) {
  auto tb = get("/api/v1/reports/trial-balance");
  ASSERT_EQ(tb.status, 200) << tb.res.body;
  EXPECT_EQ(tb.json()["sortBy"], "code");
  EXPECT_EQ(tb.json()["summary"]["accountCount"], 0);

  auto fb = get("/api/v1/reports/foreign-currency-balances?currencyId=word&branchId=0");
  ASSERT_EQ(fb.status, 200) << fb.res.body;
  EXPECT_EQ(fb.json()["summary"]["rowCount"], 0);

  for (const char* path : {"/api/v1/reports/ap-aging", "/api/v1/reports/ar-aging"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path << " " << r.res.body;
    const json body = r.json();
    EXPECT_EQ(body["items"], json::array()) << path;
    EXPECT_EQ(body["totalCount"], 0);
    const std::string asOf = body["asOf"];
    EXPECT_EQ(asOf.size(), 20u) << asOf;
    EXPECT_EQ(asOf.back(), 'Z');
    EXPECT_EQ(body["sortBy"], std::string(path).ends_with("ap-aging") ? "vendorTxt" : "customerTxt");
  }
}

// The payable aging is kept while nothing it reads changes, from any
// connection: a kept answer reads no invoice, and after every write (and
// after writers at once) its rows and totals are those the documents give.
class PayableAgingHttp : public LedgerReportHttp {
 protected:
  int64_t vendor(const std::string& name) {
    return inst.insertID(
        "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\") VALUES (?, ?, 1) "
        "RETURNING \"accountId\"",
        {"V-" + name, name});
  }
  int64_t invoice(int64_t vendorId, const char* total, int dueDaysAgo, const char* status = "Posted") {
    return inst.insertID(
        "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceVendorId\", \"purchaseInvoiceDate\", "
        "\"purchaseInvoiceDueDate\", \"purchaseInvoiceTotal\", \"purchaseInvoiceStatus\") VALUES (?, "
        "DATEADD(-100 DAY TO CURRENT_TIMESTAMP), DATEADD(CAST(? AS INTEGER) DAY TO CURRENT_TIMESTAMP), "
        "CAST(? AS DECIMAL(18,6)), ?) RETURNING \"purchaseInvoiceId\"",
        {vendorId, -dueDaysAgo, std::string(total), std::string(status)});
  }
  static std::string returnSql() {
    return "INSERT INTO \"purchaseReturn\" (\"purchaseReturnPurchaseInvoiceId\", \"purchaseReturnTotal\", "
           "\"purchaseReturnStatus\") VALUES (?, CAST(? AS DECIMAL(18,6)), ?)";
  }
  int64_t payment(int64_t invoiceId, const char* amount, const char* status) {
    const int64_t v = inst.insertID(
        "INSERT INTO \"paymentVoucher\" (\"paymentVoucherStatus\") VALUES (?) RETURNING \"paymentVoucherId\"",
        {std::string(status)});
    inst.db()->exec(inst.ctx(),
                    "INSERT INTO \"paymentVoucherAllocLine\" (\"paymentVoucherId\", "
                    "\"paymentVoucherAllocLinePurchaseInvoiceId\", \"paymentVoucherAllocLineAmount\") VALUES (?, ?, "
                    "CAST(? AS DECIMAL(18,6)))",
                    {v, invoiceId, std::string(amount)});
    return v;
  }
  // The rows and totals the documents give now, built without anything kept.
  json built(const std::string& sortBy = "vendorTxt", const std::string& search = "") {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    const AgingReport r =
        listAging(inst.ctx(), tx, AgingSide::Payable, handler::wallNowTime().utc(), search, sortBy, "asc");
    tx.commit();
    return {{"items", r.Rows}, {"summary", r.Summary}};
  }
  json answered(const std::string& query, int64_t* invoicesRead) {
    const int64_t before = ts::recordReads(inst.db(), "purchaseInvoice");
    auto r = get("/api/v1/reports/ap-aging" + query);
    *invoicesRead = ts::recordReads(inst.db(), "purchaseInvoice") - before;
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    return {{"items", body["items"]}, {"summary", body["summary"]}};
  }
};

TEST_F(PayableAgingHttp, KeptOnlyWhileWhatItReadsStands) {
  ASSERT_EQ(get("/api/v1/reports/ap-aging").status, 200);  // the documents' tables and the counts
  const int64_t acme = vendor("Acme"), baker = vendor("Baker");
  const int64_t a1 = invoice(acme, "1000.5", 10), a2 = invoice(acme, "250.123456", 45);
  const int64_t b1 = invoice(baker, "500", -3), draft = invoice(baker, "77", 5, "Draft");
  inst.db()->exec(inst.ctx(), returnSql(), {a1, std::string("100.25"), std::string("Posted")});
  const int64_t voucher = payment(a2, "50.000001", "Posted");
  const struct {
    std::string query, sortBy, search;
  } queries[] = {{"", "vendorTxt", ""}, {"?sortBy=totalOpen&search=bak", "totalOpen", "bak"}};
  // rebuilt: the first answer is built anew (true), kept (false) or
  // either (nullopt); the next one is kept.
  auto check = [&](const std::string& after, std::optional<bool> rebuilt) {
    SCOPED_TRACE(after);
    for (const auto& q : queries) {
      int64_t read = 0;
      EXPECT_EQ(answered(q.query, &read), built(q.sortBy, q.search)) << q.query;
      if (rebuilt != false) {
        if (rebuilt) {
          EXPECT_GT(read, 0) << q.query << ": built anew";
        }
        EXPECT_EQ(answered(q.query, &read), built(q.sortBy, q.search)) << q.query;
      }
      EXPECT_EQ(read, 0) << q.query << ": the kept answer reads no invoice";
    }
  };
  check("the first reads", true);
  ASSERT_EQ(built()["items"].size(), 2u);

  const struct {
    std::string what, sql;
    std::vector<db::Value> args;
    bool rebuilt, shows;
  } writes[] = {
      {"an invoice's notes",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceNotes\" = 'n' WHERE \"purchaseInvoiceId\" = ?",
       {a1},
       false,
       false},
      {"a draft's total",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceTotal\" = 99 WHERE \"purchaseInvoiceId\" = ?",
       {draft},
       false,
       false},
      {"a return's notes", "UPDATE \"purchaseReturn\" SET \"purchaseReturnNotes\" = 'n'", {}, false, false},
      {"a draft return", returnSql(), {b1, std::string("40"), std::string("Draft")}, true, false},
      {"the return posted", "UPDATE \"purchaseReturn\" SET \"purchaseReturnStatus\" = 'Posted'", {}, true, true},
      {"a payment's amount",
       "UPDATE \"paymentVoucherAllocLine\" SET \"paymentVoucherAllocLineAmount\" = 60 WHERE \"paymentVoucherId\" = ?",
       {voucher},
       true,
       true},
      {"the payment unposted",
       "UPDATE \"paymentVoucher\" SET \"paymentVoucherStatus\" = 'Draft' WHERE "
       "\"paymentVoucherId\" = ?",
       {voucher},
       true,
       true},
      {"an invoice's total",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceTotal\" = 900 WHERE \"purchaseInvoiceId\" = ?",
       {a1},
       true,
       true},
      {"an invoice's due date",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceDueDate\" = DATEADD(-75 DAY TO CURRENT_TIMESTAMP) WHERE "
       "\"purchaseInvoiceId\" = ?",
       {a1},
       true,
       true},
      {"the draft posted",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'Posted' WHERE "
       "\"purchaseInvoiceId\" = ?",
       {draft},
       true,
       true},
      {"a vendor renamed", "UPDATE \"account\" SET \"accountTxt\" = 'Zeta' WHERE \"accountId\" = ?", {acme}, true, true},
      {"an invoice deleted",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceIsDeleted\" = TRUE WHERE "
       "\"purchaseInvoiceId\" = ?",
       {a2},
       true,
       true},
      {"a vendor made a customer",
       "UPDATE \"account\" SET \"accountType\" = 2 WHERE \"accountId\" = ?",
       {baker},
       true,
       true},
  };
  for (const auto& wr : writes) {
    const json old = built();
    inst.db()->exec(inst.ctx(), wr.sql, wr.args);
    check(wr.what, wr.rebuilt);
    EXPECT_EQ(built() != old, wr.shows) << wr.what;
  }

  // Writers on their own connections while the report is read: a return,
  // a payment and a new invoice.
  const int64_t cole = vendor("Cole");
  const int64_t c1 = invoice(cole, "300", 20);
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    inst.db()->exec(inst.ctx(), returnSql(), {c1, std::string("30"), std::string("Posted")});
  });
  writers.emplace_back([&] { payment(c1, "70", "Posted"); });
  writers.emplace_back([&] { invoice(cole, "12.5", 95); });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get("/api/v1/reports/ap-aging").status, 200);
  for (auto& t : writers) t.join();
  // The reads while they wrote may have kept the last state already.
  check("writers at once", std::nullopt);
  EXPECT_EQ(built()["summary"]["totalOpen"], 900 - 100.25 + 200 + 12.5);
}

// A start reads the plain report ahead, with what its route ensures: the
// first report of a process that kept nothing and remembers no ensure then
// reads no invoice and answers the reply it would have built. Posted and
// unposted on another connection after that, it answers the documents again.
TEST_F(PayableAgingHttp, AStartReadsThePlainReportAheadForTheFirstRequest) {
  ASSERT_EQ(get("/api/v1/reports/ap-aging").status, 200);  // the documents' tables and the counts
  const int64_t acme = vendor("Acme"), baker = vendor("Baker");
  constexpr int kInvoices = 40;
  for (int i = 0; i < kInvoices; ++i) invoice(i % 2 ? acme : baker, "100.5", i * 4 - 20);
  const int64_t draft = invoice(baker, "77.75", 5, "Draft"), posted = invoice(acme, "12.25", 50);
  const std::string database = db::handleIdentity(inst.ctx(), inst.db());
  // Another attachment, as the start's and other writers' own.
  const std::shared_ptr<db::Database> other = inst.install().open_main();
  const auto withoutInstant = [](const ts::Reply& r) {
    json body = r.json();
    body.erase("asOf");
    return body;
  };
  std::optional<json> builtFirst;
  const struct {
    const char* name;
    bool readAhead;
  } starts[] = {{"a start that reads nothing ahead", false}, {"a start that reads ahead", true}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    app.replies.forget(database);
    db::forgetEnsures();
    if (start.readAhead)
      for (const auto& step : api::readAheadSteps(modules())) step.run(handler::withApp(inst.ctx(), app), other);
    const int64_t before = ts::recordReads(inst.db(), "purchaseInvoice");
    auto first = get("/api/v1/reports/ap-aging");
    const int64_t read = ts::recordReads(inst.db(), "purchaseInvoice") - before;
    ASSERT_EQ(first.status, 200) << first.res.body;
    if (start.readAhead) {
      EXPECT_EQ(read, 0) << "the first request builds what the start built";
      ASSERT_TRUE(builtFirst);
      EXPECT_EQ(withoutInstant(first), *builtFirst);
    } else {
      EXPECT_GE(read, kInvoices);
      builtFirst = withoutInstant(first);
    }
    EXPECT_EQ((json{{"items", first.json()["items"]}, {"summary", first.json()["summary"]}}), built());
  }
  const struct {
    const char* what;
    int64_t invoiceId;
    const char* status;
  } writes[] = {{"a draft posted", draft, "Posted"}, {"an invoice unposted", posted, "Draft"}};
  for (const auto& wr : writes) {
    SCOPED_TRACE(wr.what);
    const json old = built();
    other->exec(inst.ctx(),
                "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = ? WHERE \"purchaseInvoiceId\" = ?",
                {std::string(wr.status), wr.invoiceId});
    ASSERT_NE(built(), old);
    int64_t read = 0;
    EXPECT_EQ(answered("", &read), built());
    EXPECT_GT(read, 0) << "built anew";
    EXPECT_EQ(answered("", &read), built());
    EXPECT_EQ(read, 0) << "then kept";
  }
}

// A search or another sort of the payable aging, answered in a snapshot of
// the mark the plain report was built under, takes its invoices' returned
// and paid parts from that build: it reads no return nor allocation. After a return, a
// payment and an invoice written on another connection, each answer is
// still the documents' own.
TEST_F(PayableAgingHttp, ASearchAfterThePlainReportSumsNoPartAgain) {
  ASSERT_EQ(get("/api/v1/reports/ap-aging").status, 200);  // the documents' tables and the counts
  const int64_t acme = vendor("Acme"), baker = vendor("Baker");
  std::vector<int64_t> bakers;
  for (int i = 0; i < 12; ++i) {
    const int64_t a = invoice(acme, "80.5", i * 9 - 10);
    const int64_t b = invoice(baker, "120.000001", i * 11 - 5);
    bakers.push_back(b);
    inst.db()->exec(inst.ctx(), returnSql(), {i % 3 ? a : b, std::string("10.25"), std::string("Posted")});
    if (i % 2) payment(b, "30.5", i % 4 == 1 ? "Posted" : "Draft");
  }
  const int64_t draft = invoice(baker, "64", 33, "Draft");
  const std::shared_ptr<db::Database> other = inst.install().open_main();
  const auto partsRead = [&] {
    return ts::recordReads(inst.db(), "purchaseReturn") + ts::recordReads(inst.db(), "paymentVoucherAllocLine");
  };
  const struct {
    std::string query, sortBy, search;
  } queries[] = {
      {"?search=bak", "vendorTxt", "bak"},
      {"?search=V-A&sortBy=totalOpen&sortDir=asc", "totalOpen", "V-A"},
      {"?sortBy=daysOver90&sortDir=asc", "daysOver90", ""},
      {"?search=nobody", "vendorTxt", "nobody"},
  };
  auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    int64_t read = 0;
    EXPECT_EQ(answered("", &read), built());
    EXPECT_GT(read, 0) << "the plain report built anew";
    for (const auto& q : queries) {
      const int64_t before = partsRead();
      const json reply = answered(q.query, &read);
      EXPECT_EQ(partsRead() - before, 0) << q.query << ": the parts of the plain report's build";
      EXPECT_EQ(reply, built(q.sortBy, q.search)) << q.query;
    }
  };
  check("the first reads");
  ASSERT_EQ(built()["items"].size(), 2u);
  const struct {
    const char* what;
    std::string sql;
    std::vector<db::Value> args;
  } writes[] = {
      {"a return posted", returnSql(), {bakers[4], std::string("7.5"), std::string("Posted")}},
      {"a payment unposted",
       "UPDATE \"paymentVoucher\" SET \"paymentVoucherStatus\" = 'Draft' WHERE \"paymentVoucherStatus\" = 'Posted' "
       "AND \"paymentVoucherId\" = (SELECT MIN(\"paymentVoucherId\") FROM \"paymentVoucher\" WHERE "
       "\"paymentVoucherStatus\" = 'Posted')",
       {}},
      {"a draft invoice posted",
       "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'Posted' WHERE \"purchaseInvoiceId\" = ?",
       {draft}},
      {"an allocation moved to another invoice",
       "UPDATE \"paymentVoucherAllocLine\" SET \"paymentVoucherAllocLinePurchaseInvoiceId\" = ? WHERE "
       "\"paymentVoucherAllocLinePurchaseInvoiceId\" = ?",
       {bakers[0], bakers[5]}},
  };
  for (const auto& wr : writes) {
    const json old = built("vendorTxt", "bak");
    other->exec(inst.ctx(), wr.sql, wr.args);
    ASSERT_NE(built("vendorTxt", "bak"), old) << wr.what;
    // Before the plain report: the search sums its own parts in the new mark.
    int64_t read = 0;
    const int64_t before = partsRead();
    const json reply = answered("?search=bak", &read);
    EXPECT_GT(partsRead() - before, 0) << wr.what << ": no parts kept in this mark yet";
    EXPECT_EQ(reply, built("vendorTxt", "bak")) << wr.what;
    check(wr.what);
  }
}

// Pages of the trial balance over the kept sums, through the route, in each
// order and range: each is the slice of the whole report at its place, with
// its count and summary, up to a last page that is short and one past it.
TEST_F(LedgerReportHttp, TrialBalancePagesAreSlicesOfTheWholeReport) {
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);  // the chart, the journal and the kept sums
  numberedCards();
  ASSERT_TRUE(foldAccountCardPeriodTallies(inst.ctx(), inst.db(), std::chrono::seconds(10)));
  for (const std::string order : {"sortBy=code", "sortBy=name&sortDir=desc", "sortBy=closing&sortDir=desc",
                                  "sortBy=name&from=2025-03-01&to=2025-08-31", "search=1&sortBy=code&sortDir=desc"}) {
    const json whole = get("/api/v1/reports/trial-balance?all=1&" + order).json();
    const size_t n = whole["items"].size();
    ASSERT_GT(n, 40u) << order;
    ASSERT_EQ(whole["totalCount"], n) << order;
    for (const size_t page : {size_t(1), size_t(3), (n + 19) / 20, (n + 19) / 20 + 1}) {
      const std::string q = order + "&pageSize=20&page=" + std::to_string(page);
      auto r = get("/api/v1/reports/trial-balance?" + q);
      ASSERT_EQ(r.status, 200) << q << " " << r.res.body;
      const json body = r.json();
      json want = json::array();
      for (size_t i = (page - 1) * 20; i < std::min(n, page * 20); ++i) want.push_back(whole["items"][i]);
      EXPECT_EQ(body["items"], want) << q;
      EXPECT_EQ(body["totalCount"], n) << q;
      EXPECT_EQ(body["summary"], whole["summary"]) << q;
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

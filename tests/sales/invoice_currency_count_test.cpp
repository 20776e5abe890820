#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "invoice_writes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The list filtered by a currency, alone or in a branch, answers its total
// from the count kept per currency and branch: a page reads the invoices of
// its page, not every invoice of the currency, and the total follows other
// transactions' writes.
class SalesInvoiceCurrencyCount : public testsupport::SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    dollar =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('USD', 1) RETURNING "
           "\"currencyId\"");
    // Most invoices in the local currency; every 6th in dollars, every 17th
    // of no currency, every 13th deleted, every 4th of no branch; statuses
    // mixed.
    exec(
        "EXECUTE BLOCK (a BIGINT = ?, b BIGINT = ?, br BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN "
        "WHILE (i <= 1500) DO BEGIN "
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceCurrencyId\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\") VALUES (IIF(MOD(:i, 17) = 0, NULL, "
        "IIF(MOD(:i, 6) = 0, :b, :a)), IIF(MOD(:i, 4) = 0, NULL, :br), IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), "
        "MOD(:i, 13) = 0); i = i + 1; END END",
        {currency, dollar, branch});
  }

  // The live invoices of the currency and of the branch (0: any).
  static constexpr const char* kOf =
      " FROM \"salesInvoice\" WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceCurrencyId\" "
      "= ? AND (CAST(? AS BIGINT) = 0 OR \"salesInvoiceBranchId\" = ?)";
  int64_t counted(int64_t inCurrency, int64_t inBranch) {
    return count(std::string("SELECT COUNT(*)") + kOf, {inCurrency, inBranch, inBranch});
  }
  std::vector<int64_t> firstIds(int64_t inCurrency, int64_t inBranch) {
    std::vector<int64_t> ids;
    db::Rows r =
        inst.db()->query(inst.ctx(),
                         std::string("SELECT FIRST 50 \"salesInvoiceId\"") + kOf + " ORDER BY \"salesInvoiceId\" DESC",
                         {inCurrency, inBranch, inBranch});
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }
  // Each currency with and without the branch: the total and the first
  // page as the rows stand.
  void expectListsMatch(const std::string& after) {
    for (const int64_t inCurrency : {currency, dollar}) {
      for (const int64_t inBranch : {int64_t{0}, branch}) {
        SCOPED_TRACE(fmt::format("{}: currency {} branch {}", after, inCurrency, inBranch));
        auto r = get(fmt::format("/api/v1/sales-invoices?currencyId={}&sortDir=desc{}", inCurrency,
                                 inBranch ? fmt::format("&branchId={}", inBranch) : ""));
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json j = r.json();
        EXPECT_EQ(j["totalCount"], counted(inCurrency, inBranch));
        std::vector<int64_t> ids;
        for (const auto& it : j["items"]) ids.push_back(it["id"].get<int64_t>());
        EXPECT_EQ(ids, firstIds(inCurrency, inBranch));
      }
    }
  }

  int64_t dollar = 0;
};

TEST_F(SalesInvoiceCurrencyCount, PageOfACurrencyReadsThePageNotEveryInvoiceOfIt) {
  get("/api/v1/sales-invoices");  // the list's indexes and kept rows stand
  ASSERT_GT(counted(currency, branch), 700);
  for (const std::string& filter : {std::string(), fmt::format("&branchId={}", branch)}) {
    SCOPED_TRACE(filter);
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto r = get(fmt::format("/api/v1/sales-invoices?currencyId={}{}", currency, filter));
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["items"].size(), 50u);
    EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 300);
  }
}

TEST_F(SalesInvoiceCurrencyCount, TotalFollowsOtherTransactionsWrites) {
  expectListsMatch("seeded");
  // Each write commits in a transaction of its own, outside the list's.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceCurrencyId\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\") "
      "VALUES (?, ?, 'Posted')",
      {dollar, branch});
  expectListsMatch("an insert");
  const int64_t moved = count(std::string("SELECT MAX(\"salesInvoiceId\")") + kOf, {currency, branch, branch});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCurrencyId\" = ? WHERE \"salesInvoiceId\" = ?", {dollar, moved});
  expectListsMatch("a move to another currency");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a change of status");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = NULL WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a move out of the branch");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a deletion");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCurrencyId\" = NULL WHERE \"salesInvoiceCurrencyId\" = ?", {dollar});
  expectListsMatch("every invoice of a currency left without one");
}

}  // namespace

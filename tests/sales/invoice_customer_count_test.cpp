#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "invoice_writes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The list filtered by a customer answers its total from the count kept per
// customer and status: a page reads the invoices of its page, not every
// invoice of the customer, and the total follows other transactions' writes.
class SalesInvoiceCustomerCount : public testsupport::SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    walkIn = party(2, "Walk-in");
    regular = party(2, "Regular");
    // Most invoices are the walk-in's; every 5th the regular's, every 11th
    // without a customer, every 13th deleted, every 4th of no branch;
    // statuses mixed.
    exec(
        "EXECUTE BLOCK (a BIGINT = ?, b BIGINT = ?, br BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN "
        "WHILE (i <= 1500) DO BEGIN "
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceCustomerId\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\") VALUES (IIF(MOD(:i, 11) = 0, NULL, "
        "IIF(MOD(:i, 5) = 0, :b, :a)), IIF(MOD(:i, 4) = 0, NULL, :br), IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), "
        "MOD(:i, 13) = 0); i = i + 1; END END",
        {walkIn, regular, branch});
  }

  // The invoices of the customer, of the branch (0: any) and status (blank:
  // any).
  static constexpr const char* kOf =
      " FROM \"salesInvoice\" WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceCustomerId\" "
      "= ? AND (CAST(? AS BIGINT) = 0 OR \"salesInvoiceBranchId\" = ?) AND (CAST(? AS VARCHAR(20)) = '' OR "
      "\"salesInvoiceStatus\" = ?)";
  int64_t counted(int64_t customer, int64_t inBranch, const std::string& status) {
    return count(std::string("SELECT COUNT(*)") + kOf, {customer, inBranch, inBranch, status, status});
  }
  std::vector<int64_t> firstIds(int64_t customer, int64_t inBranch, const std::string& status) {
    std::vector<int64_t> ids;
    db::Rows r =
        inst.db()->query(inst.ctx(),
                         std::string("SELECT FIRST 50 \"salesInvoiceId\"") + kOf + " ORDER BY \"salesInvoiceId\" DESC",
                         {customer, inBranch, inBranch, status, status});
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }
  // Each customer with and without a branch and a status: the total and
  // the first page as the rows stand.
  void expectListsMatch(const std::string& after) {
    for (const int64_t customer : {walkIn, regular}) {
      for (const int64_t inBranch : {int64_t{0}, branch}) {
        for (const std::string status : {"", "Posted"}) {
          SCOPED_TRACE(fmt::format("{}: customer {} branch {} status '{}'", after, customer, inBranch, status));
          auto r = get(fmt::format("/api/v1/sales-invoices?customerId={}&sortDir=desc{}{}", customer,
                                   inBranch ? fmt::format("&branchId={}", inBranch) : "",
                                   status.empty() ? "" : "&status=" + status));
          ASSERT_EQ(r.status, 200) << r.res.body;
          const json j = r.json();
          EXPECT_EQ(j["totalCount"], counted(customer, inBranch, status));
          std::vector<int64_t> ids;
          for (const auto& it : j["items"]) ids.push_back(it["id"].get<int64_t>());
          EXPECT_EQ(ids, firstIds(customer, inBranch, status));
        }
      }
    }
  }

  int64_t walkIn = 0, regular = 0;
};

TEST_F(SalesInvoiceCustomerCount, PageOfACustomerReadsThePageNotEveryInvoiceOfIt) {
  get("/api/v1/sales-invoices");  // the list's indexes and kept rows stand
  ASSERT_GT(counted(walkIn, branch, ""), 700);
  for (const std::string& filter :
       {std::string(), fmt::format("&branchId={}", branch), fmt::format("&branchId={}&status=Draft", branch)}) {
    SCOPED_TRACE(filter);
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto r = get(fmt::format("/api/v1/sales-invoices?customerId={}{}", walkIn, filter));
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["items"].size(), 50u);
    EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 300);
  }
}

TEST_F(SalesInvoiceCustomerCount, TotalFollowsOtherTransactionsWrites) {
  expectListsMatch("seeded");
  // Each write commits in a transaction of its own, outside the list's.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceCustomerId\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\") "
      "VALUES (?, ?, 'Posted')",
      {regular, branch});
  expectListsMatch("an insert");
  const int64_t moved = count(std::string("SELECT MAX(\"salesInvoiceId\")") + kOf, {walkIn, branch, branch, "", ""});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerId\" = ? WHERE \"salesInvoiceId\" = ?", {regular, moved});
  expectListsMatch("a move to another customer");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = NULL WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a move out of the branch");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a change of status");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {moved});
  expectListsMatch("a deletion");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerId\" = NULL WHERE \"salesInvoiceCustomerId\" = ?", {regular});
  expectListsMatch("every invoice of a customer left without one");
}

}  // namespace

// The installment lists through the router: every kept part in the order
// and with the look-ups the whole join gave, in the reply text it wrote, and
// a due list that reads the parts due, not every part stored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "invoice_writes_fixture.hpp"
#include "sales/installments.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

using json = nlohmann::json;

class InstallmentList : public SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    sales::ensureSalesInstallmentListIndexes(inst.ctx(), inst.db());
    coded =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\") VALUES ('Lina', 2, 'C-7') "
           "RETURNING \"accountId\"");
    plain = party(2, "Omar");
  }

  // Parts of n / 4 invoices: posted ones of two customers and of a customer
  // no party has, a draft and a deleted one; due days in pairs around
  // today, sort orders repeated and NULL, statuses NULL, Open and Paid,
  // some partly paid, every seventh part deleted.
  void seed(int n, int firstDay = -20, const std::string& prefix = "SI-") {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE inv INTEGER; BEGIN WHILE (i < {0}) DO BEGIN "
        "IF (MOD(:i, 4) = 0) THEN INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", "
        "\"salesInvoiceBranchId\", \"salesInvoiceStatus\", \"salesInvoiceCustomerId\", \"salesInvoiceCustomerTxt\", "
        "\"salesInvoiceIsDeleted\") VALUES (IIF(MOD(:i, 20) = 8, NULL, '{5}' || LPAD(:i, 4, '0')), {1}, "
        "IIF(MOD(:i, 12) = 4, 'Draft', 'Posted'), DECODE(MOD(:i, 3), 0, {2}, 1, {3}, 424242), "
        "IIF(MOD(:i, 5) = 2, NULL, 'Customer ' || MOD(:i, 3)), MOD(:i, 28) = 24) "
        "RETURNING \"salesInvoiceId\" INTO :inv; "
        "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
        "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
        "\"salesInstallmentSortOrder\", \"salesInstallmentIsDeleted\", \"salesInstallmentDateTime\") VALUES (:inv, "
        "DATEADD((:i / 2 + {4}) DAY TO CAST(CURRENT_DATE AS TIMESTAMP)), 10.5, DECODE(MOD(:i, 6), 0, 10.5, 1, 4.25, 0), "
        "DECODE(MOD(:i, 5), 0, 'Paid', 1, NULL, 'Open'), IIF(MOD(:i, 8) = 3, NULL, MOD(:i, 3)), MOD(:i, 7) = 6, "
        "CURRENT_TIMESTAMP); i = i + 1; END END",
        n, branch, coded, plain, firstDay, prefix));
  }

  // The parts as the whole join read them, with the status, due day and
  // rest worked out here: as the reply writes them.
  std::vector<json> oldRows(const std::string& where) {
    std::vector<json> out;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT s.\"salesInstallmentId\", s.\"salesInstallmentSalesInvoiceId\", COALESCE(i.\"salesInvoiceCustomerId\", "
        "0), COALESCE(a.\"accountCode\", ''), COALESCE(i.\"salesInvoiceCustomerTxt\", ''), "
        "COALESCE(i.\"salesInvoiceDocumentNo\", ''), COALESCE(s.\"salesInstallmentSortOrder\", 0), "
        "TRIM(CASE WHEN UPPER(TRIM(COALESCE(s.\"salesInstallmentStatus\", 'Open'))) = 'PAID' OR "
        "s.\"salesInstallmentPaidAmount\" >= s.\"salesInstallmentAmount\" THEN 'Paid' WHEN "
        "CAST(s.\"salesInstallmentDueDate\" AS DATE) < CURRENT_DATE THEN 'Overdue' ELSE 'Open' END), "
        "CAST(CAST(s.\"salesInstallmentDueDate\" AS DATE) AS VARCHAR(10)), CAST(IIF(s.\"salesInstallmentPaidAmount\" > "
        "s.\"salesInstallmentAmount\", 0, s.\"salesInstallmentAmount\" - s.\"salesInstallmentPaidAmount\") AS DOUBLE "
        "PRECISION) "
        "FROM \"salesInstallment\" s JOIN \"salesInvoice\" i ON i.\"salesInvoiceId\" = "
        "s.\"salesInstallmentSalesInvoiceId\" AND i.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
        "LEFT JOIN \"account\" a ON a.\"accountId\" = i.\"salesInvoiceCustomerId\" "
        "WHERE s.\"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE" +
            where +
            " ORDER BY s.\"salesInstallmentDueDate\", s.\"salesInstallmentSortOrder\", s.\"salesInstallmentId\"");
    while (r.next()) {
      out.push_back({{"id", r.get_int64(0)},
                     {"salesInvoiceId", r.get_int64(1)},
                     {"customerId", r.get_int64(2)},
                     {"customerCode", r.get_string(3)},
                     {"customerTxt", r.get_string(4)},
                     {"documentNo", r.get_string(5)},
                     {"sortOrder", r.get_int64(6)},
                     {"status", r.get_string(7)},
                     {"dueDate", r.get_string(8)},
                     {"remaining", r.get_double(9)}});
    }
    return out;
  }

  static std::vector<json> shown(const json& body) {
    std::vector<json> out;
    for (const auto& i : body["items"]) {
      json row;
      for (const char* k : {"id", "salesInvoiceId", "customerId", "customerCode", "customerTxt", "documentNo",
                            "sortOrder", "status", "dueDate", "remaining"})
        row[k] = i[k];
      out.push_back(std::move(row));
    }
    return out;
  }

  int64_t coded = 0, plain = 0;
};

TEST_F(InstallmentList, EveryPartAsTheWholeJoinGaveIt) {
  seed(160);
  const int64_t draft = count(
      "SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Draft' AND "
      "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE");
  const std::string posted = " AND i.\"salesInvoiceStatus\" = 'Posted'";
  struct Case {
    std::string target, where;
  } cases[] = {
      {"/api/v1/sales-installments", posted},
      {"/api/v1/sales-installments?status=all", posted},
      {fmt::format("/api/v1/sales-installments?customerId={}", coded),
       posted + fmt::format(" AND i.\"salesInvoiceCustomerId\" = {}", coded)},
      {"/api/v1/sales-installments?customerId=424242", posted + " AND i.\"salesInvoiceCustomerId\" = 424242"},
      {fmt::format("/api/v1/sales-installments?salesInvoiceId={}", draft),
       fmt::format(" AND i.\"salesInvoiceId\" = {}", draft)},
      {fmt::format("/api/v1/sales-invoices/{}/installments?customerId={}", draft, plain),
       fmt::format(" AND i.\"salesInvoiceId\" = {} AND i.\"salesInvoiceCustomerId\" = {}", draft, plain)},
  };
  for (const auto& c : cases) {
    const auto r = get(c.target);
    ASSERT_EQ(r.status, 200) << c.target << " " << r.res.body;
    // The reply text is what its objects wrote: keys by name, numbers in
    // the library's own form.
    EXPECT_EQ(json::parse(r.res.body).dump(-1, ' ', false, json::error_handler_t::replace), r.res.body) << c.target;
    const json body = r.json();
    const std::vector<json> want = oldRows(c.where);
    EXPECT_EQ(shown(body), want) << c.target;
    EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size())) << c.target;
  }

  // The derived statuses split the list between them.
  const int64_t all = get("/api/v1/sales-installments").json()["totalCount"];
  int64_t split = 0;
  for (const char* s : {"open", "Overdue", "PAID"}) {
    const json body = get(std::string("/api/v1/sales-installments?status=") + s).json();
    for (const auto& i : body["items"]) EXPECT_TRUE(core::text::equal_fold(i["status"].get<std::string>(), s)) << s;
    EXPECT_GT(body["totalCount"].get<int64_t>(), 0) << s;
    split += body["totalCount"].get<int64_t>();
  }
  EXPECT_EQ(split, all);
  EXPECT_EQ(get("/api/v1/sales-installments?status=late").json()["items"], json::array());
}

TEST_F(InstallmentList, TheDueListReadsThePartsDueNotEveryPart) {
  // A few parts due, many more to come.
  seed(12, -3);
  seed(600, 30, "LATER-");
  ASSERT_EQ(get("/api/v1/sales-installments/due").status, 200);
  const int64_t before = recordReads(inst.db(), "salesInstallment");
  const json body = get("/api/v1/sales-installments/due").json();
  const int64_t read = recordReads(inst.db(), "salesInstallment") - before;
  EXPECT_GT(body["dueCount"].get<int64_t>(), 0);
  for (const auto& i : body["items"]) EXPECT_NE(i["status"], "Paid");
  // The whole join read every one of the 612.
  EXPECT_LT(read, 40);
}

}  // namespace
}  // namespace qorvan::testsupport

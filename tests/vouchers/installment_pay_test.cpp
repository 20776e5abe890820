// Paying installments through the real router: the checks before any
// receipt, the posted receipt and its entry, the part afterwards, and two
// payments of one part at once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "sales/installments.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Pays parts of sales invoices by sending requests through the router as a signed-in cashier whose
// role holds the sales-installments menu. Parts are inserted straight into the table, so a test
// can start from states such as a lower-case status or an amount already paid. Results are checked
// twice, in the reply and in the stored part, voucher, journal lines or pay line. The cases move
// from refusals to a posted payment, then to the list kept between requests and to payments on two
// threads.
class InstallmentPay : public VoucherDb {
 protected:
  void SetUp() override {
    VoucherDb::SetUp();
    sales::ensureSalesInstallmentSchema(ctx(), db());
    inst.addUser({.username = "cashier",
                  .password = "cashier-pw-1",
                  .roleID = ts::addMenuRole(inst, "Installments desk", {"sales-installments"}),
                  .branchID = branch});
    cashier = ts::signInThrough(*router, inst, "cashier", "cashier-pw-1");
  }

  // A part of the invoice, due 2024-04-01; a NULL status when status is "".
  int64_t part(int64_t invoice, double amount, const std::string& status = "Open", double paid = 0) {
    // An empty status is bound as NULL, not as empty text. The due date and the sort order are
    // fixed, so parts differ only in invoice, amount, status and paid amount.
    return id(
        "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
        "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
        "\"salesInstallmentSortOrder\") VALUES (?, '2024-04-01 00:00:00', ?, ?, ?, 1) "
        "RETURNING \"salesInstallmentId\"",
        {invoice, amount, paid, status.empty() ? db::Value() : db::Value(status)});
  }
  // Takes the part id as text and the body untouched, so a test can send an id that is no number
  // or a body that is no object.
  ts::Reply pay(const std::string& partID, const json& body) {
    return ts::serve(*router, "POST", "/api/v1/sales-installments/" + partID + "/pay", cashier, body.dump());
  }
  // Sets paidAmount whatever extra holds, but adds the cash method only where extra names none.
  // The refusal of a missing method therefore has to go through the other overload.
  ts::Reply pay(int64_t partID, double amount, json extra = json::object()) {
    extra["paidAmount"] = amount;
    if (!extra.contains("paymentMethodId")) extra["paymentMethodId"] = cash;
    return pay(std::to_string(partID), extra);
  }
  // "status paid" of the part.
  std::string stored(int64_t partID) {
    // The row is used without a check, so the part must exist. The amount is printed as a plain
    // double: 10 gives "Open 10", not "Open 10.00".
    auto r = db()->query_row(ctx(),
                             "SELECT \"salesInstallmentStatus\", \"salesInstallmentPaidAmount\" FROM "
                             "\"salesInstallment\" WHERE \"salesInstallmentId\" = ?",
                             {partID});
    return fmt::format("{} {}", r->get_string(0), r->get_decimal(1).to_double());
  }
  // Counts all vouchers in the database; a test that pays repeatedly has to compare it with an
  // earlier count.
  int64_t receipts() { return count("SELECT COUNT(*) FROM \"receiptVoucher\""); }

  std::string cashier;
};

TEST_F(InstallmentPay, RefusesBeforeAnyReceipt) {
  const int64_t invoice = salesInvoice(100);
  const int64_t open = part(invoice, 33.33);
  const int64_t draftPart = part(salesInvoice(100, "Draft"), 33.33);
  // The rows can share one open part because a refused payment must leave it as it was. 0.004
  // comes to 0.00 in cents and is refused as an amount, while 33.34 is one cent over the 33.33
  // still due. The two alreadyPaid rows show that either sign is enough: a status of "paid" in any
  // case with nothing paid in, or 10 paid of 10 while the status still says Open.
  const struct {
    const char* name;
    std::string part;
    json body;
    std::string want;
  } cases[] = {
      {"not a number", "abc", {{"paidAmount", 1}, {"paymentMethodId", cash}}, "400 invalidId"},
      {"not a body", std::to_string(open), json::array(), "400 invalidBody"},
      {"rounds to nothing", std::to_string(open), {{"paidAmount", 0.004}, {"paymentMethodId", cash}}, "400 invalidAmount"},
      {"no such part", "999999", {{"paidAmount", 1}, {"paymentMethodId", cash}}, "404 notFound"},
      {"draft invoice",
       std::to_string(draftPart),
       {{"paidAmount", 1}, {"paymentMethodId", cash}},
       "400 invalidSalesInvoice"},
      {"paid in lower case",
       std::to_string(part(invoice, 10, "paid")),
       {{"paidAmount", 1}, {"paymentMethodId", cash}},
       "400 alreadyPaid"},
      {"paid to its amount",
       std::to_string(part(invoice, 10, "Open", 10)),
       {{"paidAmount", 1}, {"paymentMethodId", cash}},
       "400 alreadyPaid"},
      {"a cent too much",
       std::to_string(open),
       {{"paidAmount", 33.34}, {"paymentMethodId", cash}},
       "400 invalidPartialAmount"},
      {"no method", std::to_string(open), {{"paidAmount", 1}}, "400 paymentMethodRequired"},
      {"unknown method",
       std::to_string(open),
       {{"paidAmount", 1}, {"paymentMethodId", 999999}},
       "400 paymentMethodRequired"},
  };
  // The loop goes on after a mismatch, and the name tells which case failed. The two checks after
  // it cover all the cases together: no voucher exists and the shared part is still at 0.
  for (const auto& c : cases) EXPECT_EQ(refusal(pay(c.part, c.body)), c.want) << c.name;
  EXPECT_EQ(receipts(), 0);
  EXPECT_EQ(stored(open), "Open 0");

  // Beyond what the invoice still owes on account: the receipt's own code,
  // and no voucher.
  const int64_t small = part(salesInvoice(20), 50);
  // 30 fits within the part's 50, so the part's own limit does not stop it; the invoice total of
  // 20 does. The refusal must leave neither a voucher nor a raised paid amount behind.
  auto r = pay(small, 30);
  EXPECT_EQ(r.status, 400) << r.res.body;
  EXPECT_EQ(receipts(), 0);
  EXPECT_EQ(stored(small), "Open 0");
}

TEST_F(InstallmentPay, PostsAReceiptAndRaisesThePart) {
  // The invoice is not in the installation's lowest currency: the receipt
  // takes the invoice's, or its allocation would be refused.
  const int64_t invoice = salesInvoice(100);
  const int64_t first = part(invoice, 33.33);
  // 10 of 33.33 leaves 23.33, so the part is raised but stays Open.
  auto r = pay(first, 10);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["receiptDocumentNo"], "RV-00001");
  EXPECT_EQ(j["paidAmount"], 10);
  EXPECT_EQ(j["installmentStatus"], "Open");
  EXPECT_EQ(j["installmentPaid"], 10);
  EXPECT_EQ(stored(first), "Open 10");
  const int64_t vid = j["receiptVoucherId"];
  auto v = db()->query_row(ctx(),
                           "SELECT \"receiptVoucherStatus\", \"receiptVoucherNotes\", \"receiptVoucherBranchId\" "
                           "FROM \"receiptVoucher\" WHERE \"receiptVoucherId\" = ?",
                           {vid});
  EXPECT_EQ(v->get_string(0), "Posted");
  EXPECT_EQ(v->get_string(1), fmt::format("Sales installment SI#{}", invoice));
  EXPECT_EQ(v->get_int64(2), branch);
  // Finds the journal entry by its source type and the voucher id, which ties the lines to this
  // payment.
  db::Rows lines =
      db()->query(ctx(),
                  "SELECT l.\"journalEntryLineAccountCardId\", l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\" "
                  "FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
                  "WHERE e.\"journalEntrySourceType\" = 'receiptVoucher' AND e.\"journalEntrySourceId\" = ?",
                  {vid});
  std::vector<std::string> got;
  while (lines.next())
    got.push_back(fmt::format("{} {} {}", lines.get_int64(0), lines.get_decimal(1).to_double(),
                              lines.get_decimal(2).to_double()));
  // The query sets no order, so the lines are sorted as text before the comparison. Each reads
  // "card debit credit": card 700 is debited 10 and card 900 credited 10, and an extra line would
  // fail the check as well.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"700 10 0", "900 0 10"}));
  // The lean post leaves the parts to the route: nothing else was paid down.
  const int64_t second = part(invoice, 33.33);
  EXPECT_EQ(stored(second), "Open 0");

  // What is left marks it Paid; a wallet tags the notes and stands in for
  // the missing reference.
  auto rest = pay(first, 23.33, {{"walletCode", "W7"}});
  ASSERT_EQ(rest.status, 200) << rest.res.body;
  EXPECT_EQ(rest.json()["installmentStatus"], "Paid");
  // 10 and 23.33 must add up to exactly 33.33, since that equality is what turns the part to Paid.
  EXPECT_EQ(rest.json()["installmentPaid"], 33.33);
  EXPECT_EQ(rest.json()["receiptDocumentNo"], "RV-00002");
  EXPECT_EQ(stored(first), "Paid 33.33");
  auto tagged = db()->query_row(ctx(),
                                "SELECT v.\"receiptVoucherNotes\", l.\"receiptVoucherPayLineInstrumentRef\" FROM "
                                "\"receiptVoucher\" v JOIN \"receiptVoucherPayLine\" l ON l.\"receiptVoucherId\" = "
                                "v.\"receiptVoucherId\" WHERE v.\"receiptVoucherId\" = ?",
                                {rest.json()["receiptVoucherId"].get<int64_t>()});
  EXPECT_EQ(tagged->get_string(0), fmt::format("Sales installment SI#{} wallet:W7", invoice));
  EXPECT_EQ(tagged->get_string(1), "W7");
  // With nothing left to pay, even a cent answers alreadyPaid and not invalidPartialAmount, so the
  // paid check comes ahead of the amount check.
  EXPECT_EQ(refusal(pay(first, 0.01)), "400 alreadyPaid");
}

TEST_F(InstallmentPay, TheWholeListKeptBeforeAPaymentShowsIt) {
  sales::ensureSalesInstallmentListIndexes(ctx(), db());
  const int64_t first = part(salesInvoice(100), 33.33);
  // Reads the part's entry as the list shows it, or "none" where the list lacks it. The amounts
  // keep their JSON form, hence "10.0" here where stored() prints "10".
  auto shown = [&] {
    const auto r = ts::serve(*router, "GET", "/api/v1/sales-installments", cashier);
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    for (const auto& i : body["items"])
      if (i["id"] == first)
        return fmt::format("{} {} {}", i["status"].get<std::string>(), i["paidAmount"].dump(), i["remaining"].dump());
    return std::string("none");
  };
  // The row itself holds Open; the list answers Overdue for this part due on 2024-04-01. This
  // first request also fills the kept replies.
  ASSERT_EQ(shown(), "Overdue 0.0 33.33");
  // Without a kept list the later checks would prove little, because a freshly built answer shows
  // the payment anyway.
  ASSERT_GT(app.replies.bytes(), 0u) << "the list is kept";
  ASSERT_EQ(pay(first, 10).status, 200);
  // A list still served from before the payment would show 0.0 and 33.33 here. The entry must read
  // 10 paid and 33.33 - 10 = 23.33 remaining.
  EXPECT_EQ(shown(), "Overdue 10.0 23.33");
  ASSERT_EQ(pay(first, 23.33).status, 200);
  EXPECT_EQ(shown(), "Paid 33.33 0.0");
}

TEST_F(InstallmentPay, TwoPaymentsAtOnceNeverPayBeyondThePart) {
  for (int round = 0; round < 20; ++round) {
    const int64_t invoice = salesInvoice(100);
    // Even rounds send the whole 40 twice, so one payment must be refused. Odd rounds send 20
    // twice, so both must succeed; if one overwrote the other's paid amount, the part would end at
    // 20.
    const bool whole = round % 2 == 0;
    const int64_t p = part(invoice, 40);
    // Vouchers pile up over the rounds in one database, so each round counts from here.
    const int64_t before = receipts();
    ts::Reply a, b;
    // Each thread writes a reply of its own, and both are read only after the joins.
    std::thread t1([&] { a = pay(p, whole ? 40 : 20); });
    std::thread t2([&] { b = pay(p, whole ? 40 : 20); });
    t1.join();
    t2.join();
    if (whole) {
      std::vector<std::string> got{refusal(a), refusal(b)};
      // Either thread may win, so the answers are sorted. A success reads "200 " with an empty
      // code and sorts before the 400.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<std::string>{"200 ", "400 alreadyPaid"})) << round;
      EXPECT_EQ(receipts() - before, 1) << round;
    } else {
      EXPECT_EQ(a.status, 200) << a.res.body;
      EXPECT_EQ(b.status, 200) << b.res.body;
      EXPECT_EQ(receipts() - before, 2) << round;
    }
    // Both kinds of round end alike: 40 from one payment, or 20 + 20 from two.
    EXPECT_EQ(stored(p), "Paid 40") << round;
  }
}

}  // namespace
}  // namespace qorvan::vouchers::testing

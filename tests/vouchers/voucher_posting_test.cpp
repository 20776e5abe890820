// Posting vouchers through the real router: the journal entry, the rules
// that refuse a post, and posts that race one another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ledger/card_balances.hpp"
#include "sales/installments.hpp"
#include "vouchers/voucher_fixture.hpp"
#include "vouchers/voucher_posting.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Stores draft vouchers, posts them through the route and reads the journal, the status, the open
// balances, the installments and the cheque counter back. Most rule cases first change a row by
// SQL after the draft was stored, so the refusal can come only from checks made at the post
// itself. The racing tests start posts, edits and deletes on several threads, join them, and then
// judge the state left in the database along with the replies. The two cards named here are among
// the detail cards the base fixture creates.
constexpr int64_t kCommissionCard = 801, kTaxCard = 802;

// Adds the posting route, the journal reader and a vendor bank detail to the base fixture. The
// helpers that read or change rows use the database directly, so they show what was committed and
// not what a reply claims.
class VoucherPosting : public VoucherDb {
 protected:
  std::string path(const VoucherKind& k, int64_t vid) const {
    return "/api/v1" + std::string(k.path) + "/" + std::to_string(vid);
  }
  // Hides the base fixture's post(), which merely sets the status. Here the call goes through the
  // route, so the rules apply and the entry is written.
  ts::Reply post(const VoucherKind& k, int64_t vid) { return call("POST", path(k, vid) + "/post"); }
  // Sets columns of the voucher's pay lines ("CommissionAmount = 25, ...").
  void payLines(const VoucherKind& k, int64_t vid, const std::string& sets) {
    std::string sql = "UPDATE \"" + k.payLineTable() + "\" SET ";
    std::string rest = sets;
    // Suffixes to full column names: "Amount = 1" -> "\"receiptVoucherPayLineAmount\" = 1".
    size_t pos = 0;
    // Traced on "CommissionAmount = 5, CommissionGlAccountCardId = 803": the first pass finds '='
    // at 17 and ',' at 20, takes the name before 17 and trims it, copies " 5" as the value and
    // moves to 21. The second pass finds no further comma and runs to the end of the text. Each
    // part needs its own '=', and a value can't hold a comma, because the text is split at the
    // next one.
    while (pos < rest.size()) {
      size_t eq = rest.find('=', pos);
      size_t comma = rest.find(',', eq);
      if (comma == std::string::npos) comma = rest.size();
      std::string name = rest.substr(pos, eq - pos);
      name.erase(name.find_last_not_of(' ') + 1);
      name.erase(0, name.find_first_not_of(' '));
      // The value is pasted into the statement as it stands, so it has to be valid SQL, such as a
      // number or NULL. The separating comma is left out when pos is 0, that is for the first
      // column.
      sql += (pos ? ", " : "") + std::string("\"") + k.payLineTable() + name +
             "\" =" + rest.substr(eq + 1, comma - eq - 1);
      pos = comma + 1;
    }
    // The condition names the voucher and not a line, so every pay line of the voucher gets the
    // same values.
    exec(sql + " WHERE \"" + k.idColumn() + "\" = ?", {vid});
  }
  // A row whose deleted flag is NULL counts as live, the same as one with FALSE.
  int64_t entries(const VoucherKind& k, int64_t vid) {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? AND "
        "\"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {std::string(k.table), vid});
  }
  // The row is dereferenced unchecked, so the voucher must still exist. The delete race asks for
  // the status only after the route has found the document.
  std::string status(const VoucherKind& k, int64_t vid) {
    return db()
        ->query_row(ctx(),
                    "SELECT \"" + k.col("Status") + "\" FROM \"" + std::string(k.table) + "\" WHERE \"" + k.idColumn() +
                        "\" = ?",
                    {vid})
        ->get_string(0);
  }
  // The entry's lines in sort order: "card debit credit docDebit docCredit notes".
  std::vector<std::string> journal(const VoucherKind& k, int64_t vid) {
    // The join gives nothing for an entry that has no lines, so an empty result doesn't prove that
    // no entry exists; entries() answers that. Deleted entries are not filtered out here.
    db::Rows rows = db()->query(
        ctx(),
        "SELECT l.\"journalEntryLineAccountCardId\", l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\", "
        "l.\"journalEntryLineDocDebit\", l.\"journalEntryLineDocCredit\", l.\"journalEntryLineNotes\", "
        "l.\"journalEntryLineSortOrder\" FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
        "l.\"journalEntryId\" WHERE e.\"journalEntrySourceType\" = ? AND e.\"journalEntrySourceId\" = ? ORDER BY "
        "l.\"journalEntryLineSortOrder\"",
        {std::string(k.table), vid});
    std::vector<std::string> out;
    while (rows.next()) {
      // Amounts pass through double so that whole numbers print without decimals, as the expected
      // strings have them: 1000 and 971.25. The sort order is added after '#', which also pins the
      // numbering of the lines.
      out.push_back(fmt::format("{} {} {} {} {} {} #{}", rows.get_int64(0), rows.get_decimal(1).to_double(),
                                rows.get_decimal(2).to_double(), rows.get_decimal(3).to_double(),
                                rows.get_decimal(4).to_double(), rows.get_string(5), rows.get_int64(6)));
    }
    return out;
  }
  // Pays by bank transfer to the vendor's bank details, where receipt() uses cash. A bill of 0
  // produces an allocation line that names no invoice.
  VoucherWriteRequest payment(int64_t bill, double amount) const {
    VoucherWriteRequest r;
    r.payeeId = vendor;
    r.branchId = branch;
    r.currencyId = currency;
    r.payLines = {transferLine(vendorBank, amount)};
    r.allocationLines = {alloc(bill, amount)};
    return r;
  }
  VoucherPayLineWrite transferLine(int64_t beneficiary, double amount) const {
    VoucherPayLineWrite l = payLine(transfer, amount);
    l.beneficiaryBankDetailsId = beneficiary;
    return l;
  }
  // Lets an expected text contain the voucher's number where earlier cases of the same test have
  // already used up an unknown count of them.
  std::string docNo(const VoucherKind& k, int64_t vid) {
    return db()
        ->query_row(ctx(),
                    "SELECT \"" + k.col("DocumentNo") + "\" FROM \"" + std::string(k.table) + "\" WHERE \"" +
                        k.idColumn() + "\" = ?",
                    {vid})
        ->get_string(0);
  }
  // The vendor's id comes from the base SetUp, so the bank detail can't be added before it has
  // run.
  void SetUp() override {
    VoucherDb::SetUp();
    vendorBank = bankDetail(vendor);
  }
  int64_t vendorBank = 0;
};

TEST_F(VoucherPosting, TheEntryOfEachKindFollowsItsLines) {
  // The kind is held by reference, so comparing its address with that of kReceiptVoucher below
  // tells the two kinds apart; a copy would have an address of its own.
  const struct {
    const VoucherKind& kind;
    double commission, tax;
    std::vector<std::string> lines;
    const char* notes;
  } cases[] = {
      {kReceiptVoucher,
       25,
       3.75,
       {"900 0 1000 0 1000 RV RV-00001 customer AR #1", "700 971.25 0 971.25 0 RV receive Cash #2",
        "801 25 0 25 0 RV commission #3", "802 3.75 0 3.75 0 RV commission tax #4"},
       "Receipt voucher RV-00001"},
      {kPaymentVoucher,
       10,
       1.5,
       {"901 1000 0 1000 0 PV PV-00001 vendor #1", "700 0 1011.5 0 1011.5 PV pay Transfer #2",
        "801 10 0 10 0 PV commission #3", "802 1.5 0 1.5 0 PV commission tax #4"},
       "Payment voucher PV-00001"},
  };
  // A receipt takes the commission out of what reaches the account: 1000 - 25 - 3.75 = 971.25, and
  // the three debits add up to the customer's 1000. A payment adds it on top: 1000 + 10 + 1.5 =
  // 1011.5 leaves the account, against the vendor's 1000 and the two charges.
  for (const auto& c : cases) {
    const bool receipt = &c.kind == &kReceiptVoucher;
    const int64_t invoice = receipt ? salesInvoice(1500) : purchaseInvoice(1500);
    const int64_t vid = stored(c.kind, receipt ? this->receipt(invoice, 1000) : payment(invoice, 1000));
    // The stored draft's requests name no commission, so the amounts and their cards are written
    // onto the line before the post.
    payLines(c.kind, vid,
             fmt::format("CommissionAmount = {}, CommissionTaxAmount = {}, CommissionGlAccountCardId = {}, "
                         "CommissionTaxGlAccountCardId = {}",
                         c.commission, c.tax, kCommissionCard, kTaxCard));
    auto r = post(c.kind, vid);
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json item = r.json()["item"];
    EXPECT_EQ(item["status"], "Posted");
    EXPECT_TRUE(item["approvedByUserId"].is_number());
    EXPECT_NE(item["approvedAt"], "");
    // The snapshot is the open balance before this voucher.
    EXPECT_EQ(item["allocationLines"][0]["openBalance"], 1500);
    EXPECT_EQ(journal(c.kind, vid), c.lines) << c.kind.table;
    // The source type alone finds the right entry, because this test posts one voucher of each
    // kind.
    auto head =
        db()->query_row(ctx(),
                        "SELECT \"journalEntryDocumentNo\", \"journalEntryNotes\", \"journalEntryDocDebitTotal\", "
                        "\"journalEntryDocCreditTotal\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ?",
                        {std::string(c.kind.table)});
    ASSERT_TRUE(head);
    // The entry's number is built from the voucher's id and not from its document number, padded
    // to five digits.
    EXPECT_EQ(head->get_string(0), fmt::format("JE-{}-{:05d}", receipt ? "RV" : "PV", vid));
    EXPECT_EQ(head->get_string(1), c.notes);
    // The header carries the voucher's own amount on both sides. For the payment that is 1000,
    // although its lines add up to 1011.5 with the commission and tax.
    EXPECT_EQ(head->get_decimal(2).to_double(), 1000);
    EXPECT_EQ(head->get_decimal(3).to_double(), 1000);
  }
  // The invoice's open balance fell by the allocation.
  const json open = get("/api/v1/receipt-vouchers/open-invoices?customerId=" + std::to_string(customer)).json();
  // The list is the customer's, so the vendor's bill isn't in it, and 1500 - 1000 leaves 500.
  ASSERT_EQ(open["items"].size(), 1u);
  EXPECT_EQ(open["items"][0]["openBalance"], 500);
}

// A posted receipt reads what each invoice owed before it and what it left
// open after it: a settled invoice shows nothing left.
TEST_F(VoucherPosting, APostedReceiptReadsWhatItsInvoiceOwedBeforeAndAfterIt) {
  const int64_t settled = salesInvoice(90), part = salesInvoice(500);
  // The rows depend on their order. The second receipt brings the invoice of 500 down to 400,
  // which is what the third must find before it takes 150 and leaves 250.
  struct Case {
    int64_t invoice;
    double amount, before, after;
  } cases[] = {{settled, 90, 90, 0}, {part, 100, 500, 400}, {part, 150, 400, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const int64_t vid = stored(kReceiptVoucher, receipt(c.invoice, c.amount));
    ASSERT_EQ(post(kReceiptVoucher, vid).status, 200);
    auto r = get(path(kReceiptVoucher, vid));
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json line = r.json()["item"]["allocationLines"][0];
    EXPECT_EQ(line["openBalance"], c.before);
    EXPECT_EQ(line["amount"], c.amount);
    EXPECT_EQ(line["openBalanceAfter"], c.after);
  }
}

TEST_F(VoucherPosting, TheEntryNumberHasAtLeastFiveDigits) {
  // The number is padded to five digits but not cut: 7 becomes 00007, while 123456 keeps all six.
  for (const auto& [id, want] : {std::pair<int64_t, const char*>{7, "JE-RV-00007"}, {123456, "JE-RV-123456"}}) {
    // The posting data is filled in by hand, so the id can be chosen freely and no stored voucher
    // of that id is needed. With one pay line, a customer card and rates of 1, it is enough for an
    // entry.
    PostingVoucher v;
    v.id = id;
    v.documentNo = "RV-X";
    v.payeeAccountCardId = 900;
    v.exchangeRate = dec(1);
    PostingPayLine p;
    p.amount = dec(10);
    p.exchangeRate = dec(1);
    p.sourceGlAccountCardId = 700;
    v.payLines = {p};
    db::Tx tx = db()->begin(ctx());
    applyReceiptVoucherAccounting(ctx(), tx, 1, v);
    applyReceiptVoucherAccounting(ctx(), tx, 1, v);  // the second writes nothing
    // Both calls share this transaction, so the second has to notice the entry before it has been
    // committed.
    tx.commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryDocumentNo\" = ?", {want}), 1) << want;
  }
}

// Runs its cases in order on one database. Each setup returns a draft already bent to its purpose,
// the loop posts it and compares the answer, and the count of entries and the status must agree
// with that answer. Changes to shared rows last into the later cases.
TEST_F(VoucherPosting, ThePostRulesRefuseOrSettleAsTheyShould) {
  // One case inserts installments by SQL, so their table has to be there beforehand.
  sales::ensureSalesInstallmentSchema(ctx(), db());
  const auto& R = kReceiptVoucher;
  auto plain = [&](double invoiceTotal, double amount) {
    return stored(R, receipt(salesInvoice(invoiceTotal), amount));
  };
  // Gives status and paid amount in sort order, as in "Paid 100". The number is what has been
  // paid, not what is left.
  auto installments = [&](int64_t invoice, std::vector<std::string>* out) {
    db::Rows rows = db()->query(ctx(),
                                "SELECT \"salesInstallmentStatus\", \"salesInstallmentPaidAmount\" FROM "
                                "\"salesInstallment\" WHERE \"salesInstallmentSalesInvoiceId\" = ? ORDER BY "
                                "\"salesInstallmentSortOrder\"",
                                {invoice});
    while (rows.next()) out->push_back(rows.get_string(0) + " " + fmt::format("{}", rows.get_decimal(1).to_double()));
  };
  // Set by one case's setup and read by its check, so it lives outside the table and both lambdas
  // capture it by reference.
  int64_t installmentInvoice = 0;
  const struct {
    const char* name;
    std::function<int64_t()> setup;
    const char* want;
    int64_t entries;  // of the voucher afterwards
    std::function<void(int64_t)> check;
  } cases[] = {
      {"posted again",
       [&] {
         // The first post happens in the setup and the loop repeats it. The repeat answers 200 as
         // well, and the count of one shows that it wrote no second entry.
         const int64_t v = plain(100, 100);
         EXPECT_EQ(post(R, v).status, 200);
         return v;
       },
       "200", 1, nullptr},
      // Every line of the entry on a live detail card.
      {"commission on a missing card",
       [&] {
         const int64_t v = plain(100, 100);
         payLines(R, v, "CommissionAmount = 5, CommissionGlAccountCardId = 999999");
         return v;
       },
       "400 invalidAccountCard", 0, nullptr},
      {"commission on an aggregate card",
       [&] {
         // The card stays an aggregate for the rest of the test. The cases that follow put their
         // commissions on 801 and 802, so they are not affected.
         exec("UPDATE \"accountCard\" SET \"accountCardType\" = 'aggregate' WHERE \"accountCardId\" = 803");
         const int64_t v = plain(100, 100);
         payLines(R, v, "CommissionAmount = 5, CommissionGlAccountCardId = 803");
         return v;
       },
       "400 invalidAccountCard", 0, nullptr},
      {"cancelled",
       [&] {
         const int64_t v = plain(100, 100);
         exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherStatus\" = 'Cancelled' WHERE \"receiptVoucherId\" = ?",
              {v});
         return v;
       },
       "400 invalidStatus", 0, nullptr},
      {"no customer card",
       [&] {
         const int64_t v = plain(100, 100);
         exec(
             "UPDATE \"receiptVoucher\" SET \"receiptVoucherCustomerAccountCardId\" = NULL WHERE "
             "\"receiptVoucherId\" = ?",
             {v});
         return v;
       },
       "400 customerAccountRequired", 0, nullptr},
      {"line rate 0",
       [&] {
         const int64_t v = plain(100, 100);
         payLines(R, v, "ExchangeRate = 0");
         return v;
       },
       "400 invalidExchangeRate", 0, nullptr},
      {"commission and tax take it all",
       [&] {
         // 90 + 10 uses up the whole 100 and leaves 0 for the account. The entry then has no line
         // for card 700, and the remaining lines are numbered 1 to 3 without a gap.
         const int64_t v = plain(100, 100);
         payLines(R, v,
                  "CommissionAmount = 90, CommissionTaxAmount = 10, CommissionGlAccountCardId = 801, "
                  "CommissionTaxGlAccountCardId = 802");
         return v;
       },
       "200", 1,
       [&](int64_t v) {
         EXPECT_EQ(journal(R, v),
                   (std::vector<std::string>{"900 0 100 0 100 RV " + docNo(R, v) + " customer AR #1",
                                             "801 90 0 90 0 RV commission #2", "802 10 0 10 0 RV commission tax #3"}));
       }},
      {"commission and tax beyond it",
       [&] {
         // 95 + 10 = 105 is more than the 100 received, which would leave -5 for the account.
         const int64_t v = plain(100, 100);
         payLines(R, v,
                  "CommissionAmount = 95, CommissionTaxAmount = 10, CommissionGlAccountCardId = 801, "
                  "CommissionTaxGlAccountCardId = 802");
         return v;
       },
       "400 invalidBankIn", 0, nullptr},
      {"invoice unposted since",
       [&] {
         // The invoice was posted when the draft was stored and is set back afterwards, so the
         // refusal shows that its status is read again at the post.
         const int64_t invoice = salesInvoice(100);
         const int64_t v = stored(R, receipt(invoice, 100));
         exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft' WHERE \"salesInvoiceId\" = ?", {invoice});
         return v;
       },
       "400 sourceInvoiceNotPosted", 0, nullptr},
      {"paid by another receipt since",
       [&] {
         // A stored draft takes nothing from the open balance, so both receipts of 100 can be
         // saved against 150. Once the first is posted 50 is left, and the second no longer fits.
         const int64_t invoice = salesInvoice(150);
         const int64_t first = stored(R, receipt(invoice, 100));
         const int64_t second = stored(R, receipt(invoice, 100));
         EXPECT_EQ(post(R, first).status, 200);
         return second;
       },
       "400 amountExceedsOpenBalance", 0, nullptr},
      {"entry already there",
       [&] {
         // The entry inserted here has no lines. The post accepts it as the voucher's entry and
         // adds neither a second one nor lines to it, hence one entry and an empty journal.
         const int64_t v = plain(100, 100);
         exec(
             "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", "
             "\"journalEntrySourceId\", \"journalEntryIsDeleted\") VALUES ('JE-OLD', 'receiptVoucher', ?, FALSE)",
             {v});
         return v;
       },
       "200", 1, [&](int64_t v) { EXPECT_EQ(journal(R, v), std::vector<std::string>{}); }},
      {"installments paid down",
       [&] {
         // Two installments of 100 meet a receipt of 150. The first in sort order takes 100 and is
         // paid, and the second takes the other 50 and stays open.
         installmentInvoice = salesInvoice(200);
         for (int i = 1; i <= 2; ++i) {
           exec(
               "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentAmount\", "
               "\"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", \"salesInstallmentDueDate\", "
               "\"salesInstallmentSortOrder\", \"salesInstallmentIsDeleted\") VALUES (?, 100, 0, 'Open', "
               "'2024-04-01', ?, FALSE)",
               {installmentInvoice, i});
         }
         return stored(R, receipt(installmentInvoice, 150));
       },
       "200", 1,
       [&](int64_t) {
         std::vector<std::string> got;
         installments(installmentInvoice, &got);
         EXPECT_EQ(got, (std::vector<std::string>{"Paid 100", "Open 50"}));
       }},
      {"two cheques on one account",
       [&] {
         // The payment is split 60 and 40 to match the allocation of 100. Both lines draw on the
         // transfer method's bank account, and the blanks around the second cheque number don't
         // keep it from counting.
         VoucherWriteRequest r = receipt(salesInvoice(100), 100);
         r.payLines = {transferLine(customerBank, 60), transferLine(customerBank, 40)};
         r.payLines[0].chequeNo = "C-1";
         r.payLines[1].chequeNo = " C-2 ";
         return stored(R, r);
       },
       "200", 1,
       [&](int64_t) {
         // Expects the plain value 2, one step for each cheque line. This holds because no earlier
         // case writes a cheque; another one placed before it would raise the number.
         EXPECT_EQ(count("SELECT \"bankAccountNextChequeNum\" FROM \"bankAccount\" WHERE \"bankAccountId\" = ?",
                         {bankAccount}),
                   2);
       }},
  };
  for (const auto& c : cases) {
    const int64_t v = c.setup();
    auto r = post(R, v);
    const std::string got = r.status == 200 ? "200" : refusal(r);
    EXPECT_EQ(got, c.want) << c.name << " " << r.res.body;
    EXPECT_EQ(entries(R, v), c.entries) << c.name;
    // The status is checked on both sides, so a refusal that still marked the voucher posted would
    // fail, and so would a 200 that left it a draft.
    if (r.status == 200) {
      EXPECT_EQ(status(R, v), "Posted") << c.name;
    } else {
      EXPECT_NE(status(R, v), "Posted") << c.name;
    }
    if (c.check) c.check(v);
  }
}

// The payment twins of the post rules: the vendor's card and the bills
// re-checked at the post, and a refund marker line that settles no bill.
TEST_F(VoucherPosting, PaymentPostRulesCheckTheVendorAndTheBillsAgain) {
  const auto& P = kPaymentVoucher;
  const struct {
    const char* name;
    std::function<int64_t()> setup;
    const char* want;
  } cases[] = {
      {"posts", [&] { return stored(P, payment(purchaseInvoice(100), 100)); }, "200"},
      {"no vendor card",
       [&] {
         const int64_t v = stored(P, payment(purchaseInvoice(100), 100));
         exec(
             "UPDATE \"paymentVoucher\" SET \"paymentVoucherVendorAccountCardId\" = NULL WHERE "
             "\"paymentVoucherId\" = ?",
             {v});
         return v;
       },
       "400 vendorAccountRequired"},
      {"bill unposted since",
       [&] {
         const int64_t bill = purchaseInvoice(100);
         const int64_t v = stored(P, payment(bill, 100));
         exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'Draft' WHERE \"purchaseInvoiceId\" = ?",
              {bill});
         return v;
       },
       "400 sourceInvoiceNotPosted"},
      {"bill paid by another payment since",
       [&] {
         // Either payment of 60 fits the bill of 100 by itself. After the other one is posted 40
         // is left, so this one is refused.
         const int64_t bill = purchaseInvoice(100);
         const int64_t v = stored(P, payment(bill, 60));
         const int64_t other = stored(P, payment(bill, 60));
         EXPECT_EQ(post(P, other).status, 200);
         return v;
       },
       "400 amountExceedsOpenBalance"},
      {"a patient refund marker line, no invoice",
       [&] {
         // The line names no bill. Its note begins with the marker in capitals after two blanks
         // and goes on with more text, and the voucher still posts.
         VoucherWriteRequest r = payment(0, 25);
         r.allocationLines[0].notes = "  PATIENTCASHREFUND x";
         return stored(P, r);
       },
       "200"},
  };
  for (const auto& c : cases) {
    const int64_t v = c.setup();
    auto r = post(P, v);
    const std::string got = r.status == 200 ? "200" : refusal(r);
    EXPECT_EQ(got, c.want) << c.name << " " << r.res.body;
    EXPECT_EQ(entries(P, v), r.status == 200 ? 1 : 0) << c.name;
    EXPECT_EQ(status(P, v) == "Posted", r.status == 200) << c.name;
  }
}

TEST_F(VoucherPosting, RacingPostsSettleOnceUnderTheLocks) {
  // Counts the rounds in which exactly one of the two posts of the same voucher answered 200. One
  // such round in twenty is enough to show that they really met at the lock; without it the test
  // could pass with the posts merely running one after the other.
  int oneOk = 0;
  for (int round = 0; round < 20; ++round) {
    // Two posts of one voucher.
    VoucherWriteRequest r = receipt(salesInvoice(100), 100);
    // Paying v by cheque makes the account's counter a second witness: had both posts taken
    // effect, it would rise twice for this voucher.
    r.payLines = {transferLine(customerBank, 100)};
    r.payLines[0].chequeNo = "C";
    const int64_t v = stored(kReceiptVoucher, r);
    // Two vouchers over one invoice's whole open balance.
    const int64_t invoice = salesInvoice(80);
    const int64_t a = stored(kReceiptVoucher, receipt(invoice, 80));
    const int64_t b = stored(kReceiptVoucher, receipt(invoice, 80));
    // Two vouchers over invoices A, B and B, A, each with a cheque on one
    // account: neither deadlocks, both post.
    const int64_t A = salesInvoice(200), B = salesInvoice(200);
    // The pay line of 100 is shared out as 50 and 50, so two such vouchers take 100 from each
    // invoice of 200 and there is room for both. Naming the invoices in opposite order is what
    // would deadlock posts that lock rows in the order of their lines.
    auto crossed = [&](int64_t first, int64_t second) {
      VoucherWriteRequest x = receipt(first, 100);
      x.payLines = {transferLine(customerBank, 100)};
      x.payLines[0].chequeNo = "X";
      x.allocationLines = {alloc(first, 50), alloc(second, 50)};
      return stored(kReceiptVoucher, x);
    };
    const int64_t c = crossed(A, B), d = crossed(B, A);
    // The counter may still be NULL before the first cheque, and it keeps growing from round to
    // round, so the check below compares against this reading.
    const int64_t chequesBefore =
        count("SELECT COALESCE(\"bankAccountNextChequeNum\", 0) FROM \"bankAccount\" WHERE \"bankAccountId\" = ?",
              {bankAccount});
    // Each thread writes its own element and the array is read after the joins, so no lock is
    // needed. The lambda copies i, since the loop variable has moved on by the time a thread runs.
    ts::Reply replies[6];
    const int64_t targets[6] = {v, v, a, b, c, d};
    // A writer of its own holds v's row while the posts start, so that both
    // posts of v find a draft and meet at its lock. A post takes a few
    // milliseconds: left to the scheduler, on a loaded machine the second
    // often began after the first had committed and found v posted (200).
    db::Tx holder = db()->begin(ctx());
    holder.query_row(ctx(), "SELECT 1 FROM \"receiptVoucher\" WHERE \"receiptVoucherId\" = ? WITH LOCK", {v});
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { replies[i] = post(kReceiptVoucher, targets[i]); });
    // Gives the posts time to read the voucher and reach the held row. The rollback after it
    // changes nothing and only lets the lock go; joining before it would wait on posts that are
    // waiting for this row.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.rollback();
    for (auto& t : threads) t.join();
    for (int i : {0, 1}) {
      const std::string got = replies[i].status == 200 ? "200" : refusal(replies[i]);
      // The loser of the two may be refused at different points of the race, so several 409 codes
      // are accepted. What must hold in all of them is the single entry checked below.
      EXPECT_TRUE(got == "200" || got == "409 documentLocked" || got == "409 recordLocked" ||
                  got == "409 concurrentModification")
          << got;
    }
    // The one that finds it posted already answers 200 as well.
    oneOk += (replies[0].status == 200) != (replies[1].status == 200);
    EXPECT_EQ(entries(kReceiptVoucher, v), 1);
    // Three cheques are due: one for v, however many times it was posted, and one each for c and
    // d. The vouchers a and b are paid in cash and don't touch the counter.
    EXPECT_EQ(count("SELECT COALESCE(\"bankAccountNextChequeNum\", 0) FROM \"bankAccount\" WHERE \"bankAccountId\" = ?",
                    {bankAccount}),
              chequesBefore + 3);
    EXPECT_EQ(replies[4].status, 200) << replies[4].res.body;
    EXPECT_EQ(replies[5].status, 200) << replies[5].res.body;
    const std::string ga = replies[2].status == 200 ? "200" : refusal(replies[2]);
    const std::string gb = replies[3].status == 200 ? "200" : refusal(replies[3]);
    // Both want the whole 80, so exactly one may post. The other has to be refused for its amount,
    // not for a lock.
    EXPECT_EQ((ga == "200") + (gb == "200"), 1) << ga << " / " << gb;
    for (const auto& g : {ga, gb}) {
      EXPECT_TRUE(g == "200" || g == "400 amountExceedsOpenBalance") << g;
    }
    const json open = get("/api/v1/receipt-vouchers/open-invoices?customerId=" + std::to_string(customer)).json();
    // Settled invoices should be gone from the list, not shown with 0 or less. The crossed
    // invoices stay in it with 100 left each.
    for (const auto& i : open["items"]) EXPECT_GT(i["openBalance"].get<double>(), 0);
  }
  EXPECT_GT(oneOk, 0);
}

// A post racing a delete of each kind: either the delete won and no entry
// was written, or the post won and the delete is refused; the loser answers
// a coded refusal, never 500.
TEST_F(VoucherPosting, APostRacingADeleteOfEachKind) {
  for (const VoucherKind* k : {&kReceiptVoucher, &kPaymentVoucher}) {
    const bool receipt = k == &kReceiptVoucher;
    // Each draft comes with an invoice of its own, so a round can't be refused for what an earlier
    // round settled. The this-> is needed because the local flag hides the method of the same
    // name.
    const auto draft = [&] {
      return stored(*k, receipt ? this->receipt(salesInvoice(100), 100) : payment(purchaseInvoice(100), 100));
    };
    // One post first, so that what its route makes on first use is there
    // before the race.
    ASSERT_EQ(post(*k, draft()).status, 200) << k->table;
    for (int round = 0; round < 20; ++round) {
      const int64_t v = draft();
      // Filled by the two threads and read only after both joins.
      ts::Reply p, d;
      std::thread posting([&] { p = post(*k, v); });
      std::thread removing([&] { d = call("DELETE", path(*k, v)); });
      posting.join();
      removing.join();
      // Read once both are done, so it tells who won: 404 means the delete did, anything else is
      // held to the rules of a won post.
      const ts::Reply doc = get(path(*k, v));
      EXPECT_NE(p.status, 500) << k->table << " " << round << " " << p.res.body;
      EXPECT_NE(d.status, 500) << k->table << " " << round << " " << d.res.body;
      if (doc.status == 404) {
        EXPECT_EQ(d.status, 200) << k->table << " " << round << " " << d.res.body;
        // The post's own refusal of a voucher gone under its lock is 409; one
        // that read the header before the delete committed and its lines
        // after finds no lines.
        const std::string lost = refusal(p);
        EXPECT_TRUE(lost == "409 notFound" || lost == "404 notFound" || lost == "400 payLinesRequired" ||
                    lost == "400 allocLinesRequired")
            << k->table << " " << round << " " << lost;
        EXPECT_EQ(entries(*k, v), 0) << k->table << " " << round;
      } else {
        EXPECT_EQ(p.status, 200) << k->table << " " << round << " " << p.res.body;
        EXPECT_EQ(status(*k, v), "Posted") << k->table << " " << round;
        // A posted voucher can't be deleted, so a delete that comes second meets the same refusal
        // as one sent long after the post.
        EXPECT_EQ(refusal(d), "400 documentLocked") << k->table << " " << round;
        EXPECT_EQ(entries(*k, v), 1) << k->table << " " << round;
      }
    }
  }
}

// Races a change from 100 to 60 against the post. Either order is allowed; what may not happen is
// an entry for one amount beside a voucher that holds the other.
TEST_F(VoucherPosting, AnEditRacingThePostNeverLeavesAnEntryApartFromTheLines) {
  for (int round = 0; round < 20; ++round) {
    const int64_t invoice = salesInvoice(100);
    const int64_t v = stored(kReceiptVoucher, receipt(invoice, 100));
    // Both sides drop to 60 together, so the edit balances and can't be refused for its sums.
    json edit = {{"customerId", customer},
                 {"branchId", branch},
                 {"currencyId", currency},
                 {"payLines", {{{"paymentMethodId", cash}, {"amount", 60}}}},
                 {"allocationLines", {{{"salesInvoiceId", invoice}, {"amount", 60}}}}};
    // Both replies are dropped on purpose, since either request may lose. The state found
    // afterwards decides.
    std::thread put([&] { send("PUT", path(kReceiptVoucher, v), edit); });
    std::thread posting([&] { post(kReceiptVoucher, v); });
    put.join();
    posting.join();
    // A round in which the post was refused has no entry to compare, so it is skipped.
    if (status(kReceiptVoucher, v) != "Posted") continue;
    // The total is cast to an integer because count() reads an integer column; the amounts here
    // are whole, 100 or 60.
    const int64_t total = count(
        "SELECT CAST(\"receiptVoucherPaymentTotal\" AS INTEGER) FROM \"receiptVoucher\" "
        "WHERE \"receiptVoucherId\" = ?",
        {v});
    const auto lines = journal(kReceiptVoucher, v);
    ASSERT_FALSE(lines.empty());
    // Cuts the first line before its notes. If the edit came first the total is 60 and the line
    // must read "900 0 60 0 60"; otherwise both show 100.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" RV ")), fmt::format("900 0 {} 0 {}", total, total)) << round;
  }
}

// Makes the update of the bank account fail in the middle of a post and checks that the entry, the
// installment, the snapshot and the status are all as they were.
TEST_F(VoucherPosting, AFailingChequeStepUndoesTheWholePost) {
  sales::ensureSalesInstallmentSchema(ctx(), db());
  const int64_t invoice = salesInvoice(100);
  exec(
      "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentAmount\", "
      "\"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", \"salesInstallmentSortOrder\", "
      "\"salesInstallmentIsDeleted\", \"salesInstallmentDueDate\") VALUES (?, 100, 0, 'Open', 1, FALSE, '2024-04-01')",
      {invoice});
  VoucherWriteRequest r = receipt(invoice, 100);
  r.payLines = {transferLine(customerBank, 100)};
  r.payLines[0].chequeNo = "C-9";
  const int64_t v = stored(kReceiptVoucher, r);
  // Puts a recognizable 1 where the post would store the open balance, which is 100. Finding the 1
  // again afterwards shows that the snapshot was undone too.
  exec(
      "UPDATE \"receiptVoucherAllocLine\" SET \"receiptVoucherAllocLineOpenBalance\" = 1 WHERE "
      "\"receiptVoucherId\" = ?",
      {v});
  exec("CREATE EXCEPTION \"chequeRefused\" 'cheque refused'");
  // The trigger refuses any update of a bank account, and the cheque counter is kept there. It is
  // created after the draft is stored, so nothing before the post can run into it.
  exec("CREATE TRIGGER \"refuseCheque\" FOR \"bankAccount\" BEFORE UPDATE AS BEGIN EXCEPTION \"chequeRefused\"; END");
  EXPECT_NE(post(kReceiptVoucher, v).status, 200);
  EXPECT_EQ(status(kReceiptVoucher, v), "Draft");
  EXPECT_EQ(entries(kReceiptVoucher, v), 0);
  // Counting the whole table is enough, since this test posts nothing else. The installment query
  // below relies on the same thing: one row exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntryLine\""), 0);
  EXPECT_EQ(count("SELECT CAST(\"salesInstallmentPaidAmount\" AS INTEGER) FROM \"salesInstallment\""), 0);
  EXPECT_EQ(count("SELECT CAST(\"receiptVoucherAllocLineOpenBalance\" AS INTEGER) FROM \"receiptVoucherAllocLine\" "
                  "WHERE \"receiptVoucherId\" = ?",
                  {v}),
            1);
}

// Posts to one customer card from four threads, then compares the balance given in the replies
// with a sum over all the lines of that card.
TEST_F(VoucherPosting, TheCustomerBalanceOfEachReplyIsThePlainSumAfterConcurrentPosts) {
  constexpr int kThreads = 4, kEach = 12;
  const int64_t customerCard = 900;
  // The plain sum over every line of the card.
  auto plainSum = [&] {
    // Adds up the card's lines without the stored snapshot, so it can serve as the reference for
    // the balances that are built on one.
    return reading([&](db::Tx& tx) { return ledger::accountCardNetCreditFullTx(ctx(), tx, customerCard); }).to_double();
  };
  std::vector<std::vector<int64_t>> vouchers(kThreads);
  // All drafts are stored before a thread starts, so the posts alone compete. The amounts go round
  // 1, 2, 3, and each receipt has its own invoice of 10, so none is refused for its balance.
  for (auto& mine : vouchers) {
    for (int i = 0; i < kEach; ++i) mine.push_back(stored(kReceiptVoucher, receipt(salesInvoice(10), 1 + i % 3)));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (const auto& mine : vouchers) {
    // Each thread works on its own copy of the ids. The failures go into an atomic, because all
    // threads add to it.
    threads.emplace_back([&, mine] {
      for (int64_t v : mine) failed += post(kReceiptVoucher, v).status != 200;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  // The tail past the snapshot grew beyond its limit: the replies queued a
  // refresh, which a later read starts from.
  inst.app().background.drain();
  EXPECT_GT(count("SELECT COUNT(*) FROM \"accountCardBalance\" WHERE \"accountCardBalanceCardId\" = ? "
                  "AND \"accountCardBalanceAsOfLineId\" > 0",
                  {customerCard}),
            0);
  const double want = plainSum();
  // Each run of three receipts adds 6, twelve receipts make 24, and four threads make 96. The
  // division is on integers, so kEach has to stay a multiple of 3.
  EXPECT_NEAR(want, kThreads * (1 + 2 + 3) * (kEach / 3), 1e-6);
  for (const auto& mine : vouchers) {
    // The last voucher of each thread was posted at a different moment, yet all four must show the
    // same figure: the balance is the card's as of the read, not as of the voucher's post.
    const json v = get(path(kReceiptVoucher, mine.back())).json();
    EXPECT_NEAR(v["item"]["customerBalance"].get<double>(), want, 1e-6);
  }
}

}  // namespace
}  // namespace qorvan::vouchers::testing

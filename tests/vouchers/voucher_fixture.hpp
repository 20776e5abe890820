/*
 * Builds the database that voucher tests start from and gives them short ways to add invoices,
 * compose requests and store drafts. SetUp inserts the master rows by plain SQL and keeps their
 * ids in members, which the request builders then read. A request from receipt() goes through
 * normalized() and stored(), which use the real normalizing and saving functions but not the
 * routes. Tests that need the rules of a route call it themselves on the draft stored here.
 */
#pragma once
// A signed-in installation with what vouchers refer to: a customer, a
// vendor and a contract party, a branch and a currency, a cash box, a bank
// account and an account not quite active, the payment methods of each
// rule, a card type, bank details of the customer and of another party,
// and posted invoices to settle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "support/detail_cards.hpp"
#include "support/signed_in_http.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"

namespace qorvan::vouchers::testing {

using nlohmann::json;
namespace ts = qorvan::testsupport;
using core::Decimal;

inline Decimal dec(double v) { return Decimal::from_double(v); }

// The code of what fn throws, its text when it has none, "" when it passes.
inline std::string codeOf(const std::function<void()>& fn) {
  // Only core::Error is turned into text. Another exception passes through and fails the test, so
  // it can't be mistaken for a refusal.
  try {
    fn();
  } catch (const core::Error& e) {
    return e.code().empty() ? e.text() : e.code();
  }
  return "";
}

// The order in SetUp matters: schemas come before rows, parties and accounts before the payment
// methods and bank details that carry their ids. A derived fixture has to run this SetUp before it
// uses an id, since they are all 0 until then.
class VoucherDb : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    ensureReceiptVoucherSchema(ctx(), db());
    ensurePaymentVoucherSchema(ctx(), db());
    // The cards the banks, the parties and the commissions post to.
    testsupport::detailCards(ctx(), db(), {700, 801, 802, 803, 900, 901});
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    currency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Riyal', 0) "
           "RETURNING \"currencyId\"");
    otherCurrency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Dollar', 0) "
           "RETURNING \"currencyId\"");
    customer = party("Salem Stores", 2, 900);
    vendor = party("Al Noor Trading", 1, 901);
    contractParty = party("Builders", 4, 0);
    otherCustomer = party("Other customer", 3, 0);
    cashBox = account("Till", "صندوق مالية (خزنة)", "نشط");
    bankAccount = account("Main bank", "حساب بنكي", "نشط");
    // The status differs from that of the account above by one trailing blank. Trimming the
    // literal would make this a second active account and empty the cases built on it.
    halfActive = account("Old bank", "حساب بنكي", "نشط ");
    cardType =
        id("INSERT INTO \"bankCardType\" (\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", "
           "\"bankCardTypeFixedComm\", \"bankCardTypeTaxPercent\") VALUES ('Visa', 2.5, 1, 15) "
           "RETURNING \"bankCardTypeId\"");
    cash = method("Cash", "نقدي (Cash)", cashBox);
    cashWithout = method("Loose cash", "نقدي (Cash)", 0);
    transfer = method("Transfer", "تحويل بنكي (Bank Transfer)", bankAccount);
    credit = method("On account", "آجل (Credit)", 0);
    gift = method("Gift", "بطاقة هدية (Gift Card)", 0);
    card = method("Card", "بطاقات ائتمان (Credit Cards)", bankAccount);
    // method() takes no card type, so the link is added once the row exists.
    exec("UPDATE \"paymentMethod\" SET \"payMethodCardTypeId\" = ? WHERE \"payMethodId\" = ?", {cardType, card});
    // Same type and cash box as the plain cash method; the minimum of 100 set next is the
    // difference a test can rely on.
    minimum = method("Big cash", "نقدي (Cash)", cashBox);
    exec("UPDATE \"paymentMethod\" SET \"payMethodMinAmount\" = 100 WHERE \"payMethodId\" = ?", {minimum});
    customerBank = bankDetail(customer);
    otherBank = bankDetail(otherCustomer);
  }

  const core::Context& ctx() const { return inst.ctx(); }
  const std::shared_ptr<db::Database>& db() const { return inst.db(); }
  int64_t id(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, p); }
  void exec(const std::string& sql, db::Params p = {}) { db()->exec(ctx(), sql, p); }
  // Reads the first column of the first row and dereferences the row unchecked. COUNT returns a
  // row even for no matches, but a plain column select needs a row that exists.
  int64_t count(const std::string& sql, db::Params p = {}) { return db()->query_row(ctx(), sql, p)->get_int64(0); }

  // A card of 0 is stored as NULL, so the contract party and the other customer have no ledger
  // card.
  int64_t party(const std::string& name, int type, int64_t card) {
    return id(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES (?, ?, ?) "
        "RETURNING \"accountId\"",
        {name, type, card > 0 ? db::Value(card) : db::Value()});
  }
  // Each account made here posts to card 700, which is why the money line of the expected journal
  // entries names 700 for the cash box and the bank alike.
  int64_t account(const std::string& name, const std::string& form, const std::string& status) {
    return id(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", \"bankAccountStatus\", "
        "\"bankAccountAccountCardGLId\") VALUES (?, ?, ?, 700) RETURNING \"bankAccountId\"",
        {name, form, status});
  }
  // A bank account of 0 is stored as NULL, which gives a method with no account behind it.
  int64_t method(const std::string& name, const std::string& type, int64_t bankAccountID) {
    return id(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodIsActive\") VALUES (?, ?, ?, TRUE) RETURNING \"payMethodId\"",
        {name, type, bankAccountID > 0 ? db::Value(bankAccountID) : db::Value()});
  }
  int64_t bankDetail(int64_t owner) {
    return id(
        "INSERT INTO \"accountBankDetails\" (\"accountBankDetailsAccountId\", \"accountBankDetailsIban\") "
        "VALUES (?, 'SA00') RETURNING \"accountBankDetailsId\"",
        {owner});
  }
  // A posted sales invoice of the customer with this much left on account.
  int64_t salesInvoice(double creditTotal, const std::string& status = "Posted", int64_t who = 0) {
    // The amount is bound twice, as credit total and as net total, so the invoice starts wholly
    // unpaid. A who of 0 means the fixture's customer. The counter is shared with purchase
    // invoices: a sale followed by a purchase gives SI-1 and PI-2.
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerId\", "
        "\"salesInvoiceCurrencyId\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
        "\"salesInvoiceCreditTotal\", \"salesInvoiceNetTotal\", \"salesInvoiceDate\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, '2024-03-01 09:00:00') RETURNING \"salesInvoiceId\"",
        {"SI-" + std::to_string(++invoices), who ? who : customer, currency, branch, status, creditTotal, creditTotal});
  }
  int64_t purchaseInvoice(double total) {
    return id(
        "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceVendorId\", "
        "\"purchaseInvoiceCurrencyId\", \"purchaseInvoiceStatus\", \"purchaseInvoiceTotal\") "
        "VALUES (?, ?, ?, 'Posted', ?) RETURNING \"purchaseInvoiceId\"",
        {"PI-" + std::to_string(++invoices), vendor, currency, total});
  }

  VoucherPayLineWrite payLine(int64_t methodID, double amount) const {
    VoucherPayLineWrite l;
    l.paymentMethodId = methodID;
    l.amount = dec(amount);
    return l;
  }
  VoucherAllocLineWrite alloc(int64_t invoice, double amount) const {
    VoucherAllocLineWrite a;
    a.invoiceId = invoice;
    a.amount = dec(amount);
    return a;
  }
  // A receipt of amount in cash against the invoice.
  VoucherWriteRequest receipt(int64_t invoice, double amount) const {
    // The payment and the allocation carry the same amount, so the request balances. A test that
    // replaces one side has to keep the sums equal unless the mismatch is its point.
    VoucherWriteRequest r;
    r.payeeId = customer;
    r.branchId = branch;
    r.currencyId = currency;
    r.payLines = {payLine(cash, amount)};
    r.allocationLines = {alloc(invoice, amount)};
    return r;
  }

  // Runs fn in a read-only transaction of its own.
  template <typename F>
  auto reading(F&& fn) {
    // The transaction ends when this returns, so fn should hand back plain values and nothing that
    // still reads through tx.
    db::Tx tx = db()->begin(ctx(), db::TxOptions::read_only());
    return fn(tx);
  }
  VoucherNorm normalized(const VoucherKind& k, const VoucherWriteRequest& r, int64_t exclude = 0) {
    return reading([&](db::Tx& tx) { return normalizeVoucherWrite(ctx(), tx, k, exclude, r); });
  }
  // A stored draft voucher of the request; its id.
  int64_t stored(const VoucherKind& k, const VoucherWriteRequest& r) {
    // Normalizing runs in a read-only transaction that has ended before the writing one begins.
    // The turn is declared ahead of tx and so is destroyed after it: it is still held when the
    // commit happens. The header is inserted first because both sets of lines need its id, and a
    // single commit keeps a draft from existing without its lines.
    const VoucherNorm n = normalized(k, r);
    const db::NumberTurn turn(ctx(), db(), {k.table, 0, n.documentNo.empty()});
    db::Tx tx = db()->begin(ctx());
    const int64_t vid = insertVoucher(ctx(), tx, k, 1, n).first;
    saveVoucherPayLines(ctx(), tx, k, vid, n.payLines, 1, true);
    saveVoucherAllocLines(ctx(), tx, k, vid, n.allocLines, 1, true);
    tx.commit();
    return vid;
  }
  // Changes the status column and nothing else: no journal entry, cheque number or installment
  // follows. It suits tests that need a posted voucher but not the effects of posting.
  void post(const VoucherKind& k, int64_t voucherID) {
    exec("UPDATE \"" + std::string(k.table) + "\" SET \"" + k.col("Status") + "\" = 'Posted' WHERE \"" + k.idColumn() +
             "\" = ?",
         {voucherID});
  }

  int64_t branch = 0, otherBranch = 0, currency = 0, otherCurrency = 0, customer = 0, vendor = 0, contractParty = 0,
          otherCustomer = 0, cashBox = 0, bankAccount = 0, halfActive = 0, cardType = 0, cash = 0, cashWithout = 0,
          transfer = 0, credit = 0, gift = 0, card = 0, minimum = 0, customerBank = 0, otherBank = 0;
  int invoices = 0;  // numbers the invoices apart
};

}  // namespace qorvan::vouchers::testing

/*
 * Turns one pay line as written by the client into a computed line, checked against the masters it
 * refers to. The steps run in a fixed order inside the caller's transaction: method and amount,
 * currency and rate, source account, card type and commission, then beneficiary, cost center and
 * cheque date. The payment method supplies defaults where the line gives no id, and the names and
 * numbers of the masters are copied into the result. The first broken rule ends the work with its
 * error code.
 */
#include <string>

#include "banking/bank_accounts.hpp"
#include "banking/payment_method_types.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "org/branches.hpp"
#include "purchases/documents.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "banking/tender/bank_masters.hpp"
#include "banking/tender/payment_method_master.hpp"
#include "vouchers/voucher_norm.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;
using handler::fail;

// An id counts only from 1 to 2147483647. Zero, a negative or a larger number reads as no id, so
// the fallbacks below move on to their next source.
std::optional<int64_t> positive(const std::optional<int64_t>& v) {
  return v && *v > 0 && *v <= INT32_MAX ? v : std::nullopt;
}

// A read whose failure leaves its values empty: bank texts and the tax's
// ledger card never fail a line.
std::optional<db::Row> softRead(const core::Context& ctx, db::Tx& tx, std::string_view sql, int64_t id) {
  try {
    return tx.query_row(ctx, sql, {id});
  } catch (const std::exception& e) {
    // An ended request is not an unreadable row: it is thrown on, so that a cancelled run does not
    // carry on with empty values.
    if (!ctx.err().empty()) throw;
    core::log_warn("voucher pay line: {} not read, left empty: {}", id, e.what());
    return std::nullopt;
  }
}

void copyBank(const core::Context& ctx, db::Tx& tx, int64_t bankID, VoucherPayLineComputed& p) {
  auto r = softRead(ctx, tx,
                    "SELECT COALESCE(\"bankTxt\", ''), COALESCE(\"bankSwiftCode\", ''), "
                    "COALESCE(\"bankRoutingNumber\", '') FROM \"bank\" WHERE \"bankId\" = ? "
                    "AND \"bankIsDeleted\" IS DISTINCT FROM TRUE",
                    bankID);
  // Without a live bank row the three texts stay as they were, while the bank id set by the caller
  // is kept.
  if (!r) return;
  p.bankTxt = r->get_string(0);
  p.bankSwift = r->get_string(1);
  p.bankRouting = r->get_string(2);
}

void copyBeneficiary(const core::Context& ctx, db::Tx& tx, int64_t id, VoucherPayLineComputed& p) {
  std::optional<db::Row> r;
  // A larger id is not queried at all and ends as invalidBeneficiary, just like an unknown or
  // deleted one. Unlike the bank texts, a failed read here throws.
  if (id <= INT32_MAX) {
    r = tx.query_row(ctx,
                     "SELECT COALESCE(\"accountBankDetailsIsActive\", TRUE), "
                     "COALESCE(\"accountBankDetailsAccountName\", ''), COALESCE(\"accountBankDetailsAccountNumber\", ''), "
                     "COALESCE(\"accountBankDetailsIban\", ''), COALESCE(\"accountBankDetailsSwiftCode\", ''), "
                     "COALESCE(\"accountBankDetailsRoutingNumber\", '') FROM \"accountBankDetails\" "
                     "WHERE \"accountBankDetailsId\" = ? AND \"accountBankDetailsIsDeleted\" IS DISTINCT FROM TRUE",
                     {id});
  }
  if (!r) fail("invalidBeneficiary");
  p.beneficiaryBankDetailsID = id;
  p.beneficiaryAccountName = r->get_string(1);
  p.beneficiaryAccountNumber = r->get_string(2);
  p.beneficiaryIban = r->get_string(3);
  p.beneficiarySwift = r->get_string(4);
  p.beneficiaryRouting = r->get_string(5);
  // A NULL flag was read as active, so only an explicit false is refused. The failure discards the
  // fields just copied along with the line.
  if (!r->get_bool(0)) fail("beneficiaryInactive");
}

}  // namespace

// Currency and exchange rate come in as arguments; the line's own currency is only compared with
// them, never used in their place.
VoucherPayLineComputed normalizeVoucherPayLine(const core::Context& ctx, db::Tx& tx, size_t index, int64_t branchID,
                                               int64_t currencyID, std::optional<int64_t> costCenterID,
                                               Decimal exchangeRate, const VoucherPayLineWrite& line) {
  VoucherPayLineComputed p;
  p.write = line;
  // Presence is tested, not value: an explicit 0 is kept, while a line passed with index 2 and no
  // sort order gets 2.
  p.sortOrder = line.sortOrder ? *line.sortOrder : static_cast<int64_t>(index);
  if (line.paymentMethodId < 1) fail("paymentMethodRequired");
  if (!(line.amount > Decimal())) fail("invalidAmount");
  const auto m = loadPaymentMethodMaster(ctx, tx, line.paymentMethodId);
  if (!m) fail("invalidPaymentMethod");
  if (!m->isActive) fail("paymentMethodInactive");
  // The trimmed type serves the comparisons below; the result keeps the type as the master holds
  // it.
  const std::string type = core::text::trimmed(m->payType);
  if (type == banking::kPayTypeCredit) fail("paymentMethodCreditRejected");
  // A method without a branch passes for every branch.
  if (positive(m->branchID) && *m->branchID != branchID) fail("paymentMethodBranchMismatch");
  // Amounts hold 6 places, so the limits' 1e-9 allowance is an exact test.
  if (m->minAmount > Decimal() && m->minAmount > line.amount) fail("amountBelowMin");
  // A limit of zero or less means no limit, and the bounds themselves are allowed: with a minimum
  // of 10 an amount of 10 passes.
  if (m->maxAmount > Decimal() && m->maxAmount < line.amount) fail("amountAboveMax");
  p.paymentMethodTxt = m->txt;
  p.paymentMethodType = m->payType;

  if (currencyID < 1) fail("currencyRequired");
  if (positive(line.currencyId) && *line.currencyId != currencyID) fail("currencyMismatch");
  if (positive(m->currencyID) && *m->currencyID != currencyID) fail("currencyMismatch");
  org::validateBranchCurrency(ctx, tx, currencyID);
  p.currencyID = currencyID;
  p.exchangeRate = exchangeRate;
  if (!(exchangeRate > Decimal())) fail("invalidExchangeRate");
  // The rate multiplies into the base currency: 100 at a rate of 3.5 gives 350.
  p.baseAmount = exchangeRate * line.amount;

  // The line's own account goes before the method's default: with 5 on the line and 7 on the
  // method, 5 is loaded and checked.
  std::optional<int64_t> source =
      line.sourceBankAccountId && *line.sourceBankAccountId > 0 ? line.sourceBankAccountId : positive(m->bankAccountID);
  const bool cash = type == banking::kPayTypeCash;
  const bool needsBank = paymentMethodRequiresBankAccount(type);
  // Other payment types may go on without an account, which leaves the source fields empty.
  if ((cash || needsBank) && !source) fail("sourceAccountRequired");
  std::optional<bankAccountMasterSnap> account;
  std::optional<int64_t> taxCard;
  if (source) {
    account = loadBankAccountMaster(ctx, tx, *source);
    if (!account) fail("invalidBankAccount");
    if (account->status != kActiveBankAccountStatus) fail("bankAccountNotActive");
    if (account->branchID && *account->branchID != branchID) fail("bankAccountBranchMismatch");
    // The form of the account must fit the type: cash draws on a cash box, a type that needs a
    // bank on a bank account. Remaining types take either form.
    if (cash && account->formType != banking::kFormCashBox) fail("cashRequiresTreasury");
    if (!cash && needsBank && account->formType != banking::kFormBankAccount) fail("nonCashRequiresBankAccount");
    if (positive(m->bankID) && account->bankID && *m->bankID != *account->bankID) fail("bankMismatch");
    if (account->currencyID && *account->currencyID != currencyID) fail("currencyMismatch");
    if (positive(m->currencyID) && account->currencyID && *m->currencyID != *account->currencyID) {
      fail("currencyMismatch");
    }
    p.sourceBankAccountID = account->id;
    p.sourceBankAccountName = account->name;
    p.sourceBankAccountNumber = account->number;
    p.sourceBankAccountIban = account->iban;
    p.sourceBankAccountFormType = account->formType;
    // The account's bank wins over the method's, which only fills in when the account names none.
    p.bankID = account->bankID ? account->bankID : positive(m->bankID);
    if (p.bankID) copyBank(ctx, tx, *p.bankID, p);
    if (account->taxID) {
      auto t = softRead(ctx, tx,
                        "SELECT \"taxAccountCardId\" FROM \"tax\" WHERE \"taxId\" = ? "
                        "AND \"taxIsDeleted\" IS DISTINCT FROM TRUE",
                        *account->taxID);
      // Held until the commission's tax card is chosen below, where it serves only if the card
      // type has none of its own.
      if (t) taxCard = positive(t->opt_int64(0));
    }
    // The method's ledger card goes before the account's own.
    p.sourceGlAccountCardID = positive(m->accountCardID) ? positive(m->accountCardID) : account->accountCardID;
  }

  std::optional<int64_t> cardType =
      line.bankCardTypeId && *line.bankCardTypeId > 0 ? line.bankCardTypeId : positive(m->cardTypeID);
  // Only these two types demand a card type, but one given or defaulted for another type is loaded
  // and applied as well.
  if ((type == banking::kPayTypeCreditCards || type == banking::kPayTypePointOfSale) && !cardType)
    fail("cardTypeRequired");
  std::optional<bankCardTypeMasterSnap> card;
  if (cardType) {
    card = loadBankCardTypeMaster(ctx, tx, *cardType);
    if (!card) fail("invalidBankCardType");
    p.bankCardTypeID = card->id;
    p.bankCardTypeTxt = card->txt;
  }
  // The three rates change as a set: once a card type is loaded even its zeros count, so a card at
  // 0 percent beats a method at 2. Without one, percent and fee come from the method and the tax
  // from the account, or zero.
  if (card) {
    p.commPercent = card->commPercent;
    p.fixedFee = card->fixedComm;
    p.taxPercent = card->taxPercent;
  } else {
    p.commPercent = m->commRate;
    p.fixedFee = m->fixedFee;
    p.taxPercent = account ? account->taxPercent : Decimal();
  }
  // Worked out on the line's amount, not on baseAmount, so the commission is in the line's
  // currency.
  const PaymentCommission c = computePaymentCommission(line.amount, p.commPercent, p.fixedFee, p.taxPercent);
  p.commissionAmount = c.commission;
  p.commissionTaxAmount = c.tax;
  // Unlike the rates, the ledger cards fall back one by one: a card type without a commission card
  // still leaves that to the account.
  if (card && card->commAccountCardID) {
    p.commissionGlAccountCardID = card->commAccountCardID;
  } else if (account) {
    p.commissionGlAccountCardID = account->commissionAccountCardID;
  }
  p.commissionTaxGlAccountCardID = card && card->taxAccountCardID ? card->taxAccountCardID : taxCard;

  const auto beneficiary = line.beneficiaryBankDetailsId && *line.beneficiaryBankDetailsId > 0
                               ? line.beneficiaryBankDetailsId
                               : std::nullopt;
  if (type == banking::kPayTypeBankTransfer && !beneficiary) fail("beneficiaryRequired");
  if (beneficiary) copyBeneficiary(ctx, tx, *beneficiary, p);

  // The line goes first, then the method, then the cost center passed in: with none on the line,
  // 12 on the method and 4 passed in, 12 is used. Only the chosen one is validated.
  std::optional<int64_t> costCenter = line.costCenterId && *line.costCenterId > 0 ? line.costCenterId
                                      : positive(m->costCenterID)                 ? positive(m->costCenterID)
                                                                                  : positive(costCenterID);
  if (costCenter) {
    p.costCenterID = stock::validateWarehouseCostCenter(ctx, tx, costCenter);
  }
  p.chequeDate = purchases::readDate(core::text::trimmed(line.chequeDate), "invalidChequeDate");
  return p;
}

}  // namespace qorvan::vouchers

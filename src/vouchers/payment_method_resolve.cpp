/*
 * Gathers a payment method and the defaults that hang on it into one JSON object. The method
 * itself must load, be active, not be of the credit type and fit the branch, or the call throws.
 * After that the bank account, card type and names are read softly through the caller's
 * transaction: a failed read is logged and leaves its own fields empty. A loaded card type then
 * decides the effective commission values ahead of the method and the account.
 */
#include "vouchers/payment_method_resolve.hpp"

#include <fmt/format.h>

#include <string>

#include "banking/payment_method_types.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "banking/tender/bank_masters.hpp"
#include "banking/tender/payment_method_master.hpp"

namespace qorvan::vouchers {
namespace {

using Json = nlohmann::ordered_json;
using handler::fail;

// Ids outside 1 to 2147483647 count as unset, so the reply shows them the same way as a missing
// id.
std::optional<int64_t> positive(const std::optional<int64_t>& v) {
  return v && *v > 0 && *v <= INT32_MAX ? v : std::nullopt;
}

// The name columns of a live master row; empty when it cannot be read.
std::optional<db::Row> namesOf(const core::Context& ctx, db::Tx& tx, const char* table, const char* columns,
                               int64_t id) {
  // The table name is also the column prefix: costCenter is filtered on costCenterId and
  // costCenterIsDeleted. Table and columns enter the SQL as text and must be fixed names from this
  // code; only the id is bound.
  try {
    return tx.query_row(ctx,
                        fmt::format("SELECT {} FROM \"{}\" WHERE \"{}Id\" = ? AND \"{}IsDeleted\" IS DISTINCT FROM TRUE",
                                    columns, table, table, table),
                        {id});
  } catch (const std::exception& e) {
    // Once the request has ended the error goes on up, since every later read would only be logged
    // as empty too.
    if (!ctx.err().empty()) throw;
    core::log_warn("payment method resolve: {} {} not read, left empty: {}", table, id, e.what());
    return std::nullopt;
  }
}
// A default that cannot be read leaves its part of the reply empty.
template <typename F>
auto softly(const core::Context& ctx, const char* what, F&& read) -> decltype(read()) {
  // The callable must return an optional, because a failure comes back as nullopt. The caller then
  // cannot tell a failed read from an absent row; only the log shows the difference.
  try {
    return read();
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("payment method resolve: the default {} not read, left empty: {}", what, e.what());
    return std::nullopt;
  }
}

std::string nameOf(const core::Context& ctx, db::Tx& tx, const char* table, const std::optional<int64_t>& id) {
  if (!positive(id)) return {};
  // The formatted column text is a temporary that lives until the whole call ends, so its pointer
  // stays valid inside namesOf.
  auto r = namesOf(ctx, tx, table, fmt::format("COALESCE(\"{}Txt\", '')", table).c_str(), *id);
  return r ? r->get_string(0) : std::string();
}

}  // namespace

Json resolvePaymentMethodForVoucher(const core::Context& ctx, db::Tx& tx, int64_t methodID, int64_t branchID) {
  const auto m = loadPaymentMethodMaster(ctx, tx, methodID);
  if (!m) throw core::Error(std::string(handler::ErrNoRows));
  if (!m->isActive) fail("paymentMethodInactive");
  if (core::text::trimmed(m->payType) == banking::kPayTypeCredit) fail("paymentMethodCreditRejected");
  if (positive(m->branchID) && branchID >= 1 && *m->branchID != branchID) fail("paymentMethodBranchMismatch");

  // The method's own bank gives the first name; the swift code is filled only from the account's
  // bank.
  std::string bankTxt = nameOf(ctx, tx, "bank", m->bankID), bankSwift;
  std::optional<bankAccountMasterSnap> account;
  if (positive(m->bankAccountID)) {
    account = softly(ctx, "bank account", [&] { return loadBankAccountMaster(ctx, tx, *m->bankAccountID); });
  }
  // The account's bank replaces the method's name when it can be read; otherwise that name stays.
  // The bankId in the reply remains the method's own either way.
  if (account && account->bankID) {
    if (auto b =
            namesOf(ctx, tx, "bank", "COALESCE(\"bankTxt\", ''), COALESCE(\"bankSwiftCode\", '')", *account->bankID)) {
      bankTxt = b->get_string(0);
      bankSwift = b->get_string(1);
    }
  }
  std::optional<bankCardTypeMasterSnap> card;
  if (positive(m->cardTypeID)) {
    card = softly(ctx, "card type", [&] { return loadBankCardTypeMaster(ctx, tx, *m->cardTypeID); });
  }
  const bankAccountMasterSnap a = account.value_or(bankAccountMasterSnap{});
  const bankCardTypeMasterSnap ct = card.value_or(bankCardTypeMasterSnap{});
  // The same choice as in normalizeVoucherPayLine: with 2 on the method and 1.5 on the card type
  // the result is 1.5, and a card type at 0 gives 0. With neither card type nor account the tax is
  // the empty account's default.
  const core::Decimal effCommPercent = card ? ct.commPercent : m->commRate;
  const core::Decimal effFixedFee = card ? ct.fixedComm : m->fixedFee;
  const core::Decimal effTaxPercent = card ? ct.taxPercent : a.taxPercent;
  // The reply carries plain JSON numbers for the form; normalizeVoucherPayLine computes the line
  // again from the masters' decimals.
  auto num = [](core::Decimal d) { return d.to_double(); };
  // Each entry is a pair that starts with a string, which makes the library build an object; one
  // entry of another shape would turn the whole into an array. The account's form type is given
  // under two keys, and isDefault is fixed at false.
  return Json{
      {"id", m->id},
      {"txt", m->txt},
      {"type", m->payType},
      {"isActive", m->isActive},
      {"isDefault", false},
      {"branchId", core::idOrNull(positive(m->branchID))},
      {"accountCardId", core::idOrNull(positive(m->accountCardID))},
      {"costCenterId", core::idOrNull(positive(m->costCenterID))},
      {"currencyId", core::idOrNull(positive(m->currencyID))},
      {"bankId", core::idOrNull(positive(m->bankID))},
      {"bankAccountId", core::idOrNull(positive(m->bankAccountID))},
      {"cardTypeId", core::idOrNull(positive(m->cardTypeID))},
      {"costCenterTxt", nameOf(ctx, tx, "costCenter", m->costCenterID)},
      {"currencyTxt", nameOf(ctx, tx, "currency", m->currencyID)},
      {"exchangeRate", num(m->exchangeRate)},
      {"commRate", num(m->commRate)},
      {"fixedFee", num(m->fixedFee)},
      {"minAmount", num(m->minAmount)},
      {"maxAmount", num(m->maxAmount)},
      {"bankTxt", bankTxt},
      {"bankSwift", bankSwift},
      {"bankAccountName", a.name},
      {"bankAccountNumber", a.number},
      {"bankAccountIban", a.iban},
      {"bankAccountFormType", a.formType},
      {"formType", a.formType},
      {"bankAccountStatus", a.status},
      {"nextChequeNum", a.nextChequeNum ? Json(*a.nextChequeNum) : Json(nullptr)},
      {"chequePrefix", a.chequePrefix},
      {"cardTypeTxt", ct.txt},
      {"cardCommPercent", num(ct.commPercent)},
      {"cardFixedComm", num(ct.fixedComm)},
      {"cardTaxPercent", num(ct.taxPercent)},
      {"effectiveCommPercent", num(effCommPercent)},
      {"effectiveFixedFee", num(effFixedFee)},
      {"effectiveTaxPercent", num(effTaxPercent)},
  };
}

}  // namespace qorvan::vouchers

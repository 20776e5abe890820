/*
 * Reads one live payment method into a snapshot, either inside a transaction the caller already
 * holds or in a short read of its own. The querier overload settles which of the two applies and
 * leaves the query and the null handling to the transaction overload, so both give the same
 * result.
 */
#include "banking/tender/payment_method_master.hpp"

namespace qorvan::vouchers {

std::optional<paymentMethodMasterSnap> loadPaymentMethodMaster(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // A value no INTEGER key holds names no method.
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"payMethodId\", \"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\", "
                        "\"payMethodShowInSales\", \"payMethodBranchId\", \"payMethodAccountCardId\", "
                        "\"payMethodCostCenterId\", \"payMethodCurrencyId\", \"payMethodExchangeRate\", "
                        "\"payMethodBankId\", \"payMethodBankAccountId\", \"payMethodCardTypeId\", "
                        "\"payMethodCommRate\", \"payMethodFixedFee\", \"payMethodMinAmount\", \"payMethodMaxAmount\" "
                        "FROM \"paymentMethod\" WHERE \"payMethodId\" = ? "
                        "AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) return std::nullopt;
  paymentMethodMasterSnap s;
  s.id = r->get_int64("payMethodId");
  s.txt = r->opt_string("payMethodTxt").value_or("");
  s.payType = r->opt_string("payMethodType").value_or("");
  // A null flag counts as true, so a row that never had the flag set stays usable.
  s.isActive = r->opt_bool("payMethodIsActive").value_or(true);
  s.showInSales = r->opt_bool("payMethodShowInSales").value_or(true);
  // The links are copied as stored: a 0 stays 0 here and is not turned into null.
  s.branchID = r->opt_int64("payMethodBranchId");
  s.accountCardID = r->opt_int64("payMethodAccountCardId");
  s.costCenterID = r->opt_int64("payMethodCostCenterId");
  s.currencyID = r->opt_int64("payMethodCurrencyId");
  // A null, zero or negative rate leaves the struct's default of 1, so an amount multiplied by it
  // is not wiped out.
  if (auto rate = r->opt_decimal("payMethodExchangeRate"); rate && *rate > core::Decimal()) s.exchangeRate = *rate;
  s.bankID = r->opt_int64("payMethodBankId");
  s.bankAccountID = r->opt_int64("payMethodBankAccountId");
  s.cardTypeID = r->opt_int64("payMethodCardTypeId");
  s.commRate = r->opt_decimal("payMethodCommRate").value_or(core::Decimal());
  s.fixedFee = r->opt_decimal("payMethodFixedFee").value_or(core::Decimal());
  s.minAmount = r->opt_decimal("payMethodMinAmount").value_or(core::Decimal());
  s.maxAmount = r->opt_decimal("payMethodMaxAmount").value_or(core::Decimal());
  return s;
}

std::optional<paymentMethodMasterSnap> loadPaymentMethodMaster(const core::Context& ctx, const db::Querier& q,
                                                               int64_t id) {
  // Joining the open transaction lets the read see what that transaction has written but not yet
  // committed.
  if (q.tx()) return loadPaymentMethodMaster(ctx, *q.tx(), id);
  // If the load throws, the commit is skipped and the error goes to the caller.
  db::Tx tx = q.db()->begin(ctx, db::TxOptions::read_only());
  auto s = loadPaymentMethodMaster(ctx, tx, id);
  tx.commit();
  return s;
}

}  // namespace qorvan::vouchers

/*
 * Finds the default branch and a branch's base currency, with one SELECT each. They fail
 * differently: the first logs and answers 0, the second throws. A 0 passed from the first to the
 * second is refused as "branchRequired".
 */
#include "org/branch_currency.hpp"

#include "core/decimal.hpp"
#include "core/log.hpp"
#include "masters/records.hpp"

namespace qorvan::org {

int64_t resolveDefaultBranchID(const core::Context& ctx, const db::Querier& q) {
  try {
    // A NULL deleted flag counts as live here, which a comparison with FALSE would miss.
    auto row = q.query_row(ctx,
                           "SELECT FIRST 1 \"branchId\" FROM \"branch\" "
                           "WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"branchId\"");
    if (!row) return 0;
    const int64_t id = row->get_int64(0);
    return id > 0 ? id : 0;
  } catch (const std::exception& e) {
    core::log_warn("default branch unreadable, none taken: {}", e.what());
    return 0;
  }
}

BranchBaseCurrency resolveBranchBaseCurrency(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  if (branchID <= 0) fail(ErrBranchRequired);
  if (!fitsIntegerKey(branchID)) fail(ErrBranchNotFound);
  // The currency's deleted test sits in the join, not in WHERE: a branch whose currency is deleted
  // still yields a row, with an empty name, value 0 (so rate 1) and Live false.
  auto row = q.query_row(ctx,
                         "SELECT b.\"branchDefaultCurrencyId\", COALESCE(c.\"currencyTxt\", '') AS \"txt\", "
                         "COALESCE(CAST(c.\"currencyValue\" AS DOUBLE PRECISION), 0) AS \"val\", "
                         "c.\"currencyId\" AS \"live\" FROM \"branch\" b "
                         "LEFT JOIN \"currency\" c ON c.\"currencyId\" = b.\"branchDefaultCurrencyId\" "
                         "AND c.\"currencyIsDeleted\" IS DISTINCT FROM TRUE "
                         "WHERE b.\"branchId\" = ? AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE",
                         {branchID});
  if (!row) fail(ErrBranchNotFound);
  const auto id = row->opt_int64(0);
  if (!id || *id <= 0) fail(ErrBranchCurrencyRequired);
  double rate = row->get_double(2);
  if (rate <= 0) rate = 1;
  return {*id, row->opt_string(1).value_or(""), core::Decimal::from_double(rate).to_double(), !row->is_null(3)};
}

}  // namespace qorvan::org

#pragma once
// One payment method as posting and the collection rule read it: the live
// row with its nulls read as the rules want them (empty texts, active and
// shown in sales, rate 1 unless above 0, zero amounts), the link ids kept
// null when null.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::vouchers {

struct paymentMethodMasterSnap {
  int64_t id = 0;
  std::string txt, payType;
  bool isActive = true, showInSales = true;
  std::optional<int64_t> branchID, accountCardID, costCenterID, currencyID;
  core::Decimal exchangeRate = core::Decimal::from_int(1);
  std::optional<int64_t> bankID, bankAccountID, cardTypeID;
  core::Decimal commRate, fixedFee, minAmount, maxAmount;
};

// The live method with the id; nothing when there is none (the database
// layer's no-rows case). Other failures are thrown as the database's error.
std::optional<paymentMethodMasterSnap> loadPaymentMethodMaster(const core::Context& ctx, db::Tx& tx, int64_t id);
// On the handle in a read of its own, or in the querier's transaction.
std::optional<paymentMethodMasterSnap> loadPaymentMethodMaster(const core::Context& ctx, const db::Querier& q,
                                                               int64_t id);

}  // namespace qorvan::vouchers

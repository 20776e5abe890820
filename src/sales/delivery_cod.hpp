#pragma once
// Cash on delivery: the status word of what a driver handed in, the
// collection with its one journal entry, and the accounts of that entry.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "sales/delivery_records.hpp"

namespace qorvan::vouchers {
struct paymentMethodMasterSnap;
}

namespace qorvan::sales {

inline constexpr std::string_view kSalesDeliveryCodSource = "salesDeliveryCod";

struct SalesDeliveryCodCollectRequest {
  core::Decimal codCollectedAmount;
  int64_t paymentMethodId = 0;
  std::string codCollectionMethod, codCollectionReference, instrumentRef;
  std::optional<int64_t> sourceBankAccountId, bankCardTypeId, beneficiaryBankDetailsId;
  std::string chequeNo, chequeDate, walletCode;
  std::string codStatus, notes;

  static std::optional<SalesDeliveryCodCollectRequest> fromJSON(const nlohmann::json& j);
};

// "Pending", "Collected", "Partial", "Short" or "Over" from the amounts.
std::string deriveCodStatus(core::Decimal expected, core::Decimal collected);
// The reference with the card, beneficiary and cheque tags, cut to 222.
std::string appendCodCollectAuditRef(std::string_view reference, const SalesDeliveryCodCollectRequest& req);
// The money card (debit) and the customer or clearing card (credit):
// "paymentGlRequired", "codClearingAccountRequired".
std::pair<int64_t, int64_t> resolveSalesDeliveryCodJournalAccounts(const core::Context& ctx,
                                                                   const std::shared_ptr<db::Database>& db,
                                                                   const SalesDeliveryRow& delivery,
                                                                   const vouchers::paymentMethodMasterSnap& method,
                                                                   std::optional<int64_t> sourceBankAccountID);
// Records the collection. Collections of one delivery queue on its row; the
// delivery keeps at most one live entry, rewritten when the amount or the
// accounts change and removed when nothing is handed in.
void applySalesDeliveryCodCollect(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const SalesDeliveryRow& delivery, int64_t userID,
                                  const SalesDeliveryCodCollectRequest& req);

}  // namespace qorvan::sales

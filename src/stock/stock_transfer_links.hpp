#pragma once
// What a stock transfer reaches outside stock: the freight journal entry of
// its post, and the maintenance workshop's material request it may be
// linked to. The workshop sits above stock, so the transfer calls it through
// StockTransferWorkshop, which the workshop replaces when it is built; until
// then a linked request reads as missing.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::stock {

inline constexpr std::string_view ErrFreightAccountsRequired = "freightAccountsRequired";
inline constexpr std::string_view ErrMaterialRequestNotPending = "materialRequestNotPending";
inline constexpr std::string_view kFreightExpenseSettingKey = "maintenance.transfer.freightExpenseAccountCardId";

// The workshop's side of a linked transfer. Each throws a workshop code (or a
// database error) to refuse; the post answers it with
// maintenanceWriteClientMessage.
struct StockTransferWorkshop {
  // Before the transaction: the workshop's schema steps.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)> ensure;
  // After the header lock, before stock moves; nothing for requestID 0.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, db::Tx&, int64_t transferID,
                     int64_t fromID, int64_t toID, int64_t requestID, int64_t revision)>
      validate;
  // After the status is "Posted", before the commit.
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, db::Tx&, int64_t transferID,
                     int64_t fromID, int64_t userID, int64_t requestID)>
      finalize;
  // The branch of the request's maintenance request; 0 when unknown.
  std::function<int64_t(const core::Context&, const std::shared_ptr<db::Database>&, int64_t requestID)> requestBranch;
  // Unposting, under the transfer's lock: whether the linked request (above
  // 0) keeps the transfer posted. Unset: materialRequestApprovedTx.
  std::function<bool(const core::Context&, db::Tx&, int64_t requestID)> requestBlocksUnpost;
};

// The built-in test of a request that keeps its transfer posted: its status
// reads "Approved" (any letter case), whatever its deleted flag. A missing
// request, a missing table or a failed read does not block.
bool materialRequestApprovedTx(const core::Context& ctx, db::Tx& tx, int64_t requestID);

// The workshop of the application the context's work runs for; the built-in
// stand-in outside any.
StockTransferWorkshop stockTransferWorkshopOf(const core::Context& ctx);

// The application's workshop (the built-in stand-in until one is plugged);
// replaceStockTransferWorkshop returns the one it replaces.
StockTransferWorkshop stockTransferWorkshop(const handler::App& app);
StockTransferWorkshop replaceStockTransferWorkshop(handler::App& app, StockTransferWorkshop w);

// The request's live row locked to the end of tx; the no-rows error when it
// is missing, deleted or its table is not there.
void lockMaintenanceMaterialRequestRowTx(const core::Context& ctx, db::Tx& tx, int64_t requestID);
// The request no longer points at a transfer; its user is the deleting one.
void clearMRStockTransferLinkTx(const core::Context& ctx, db::Tx& tx, int64_t requestID, int64_t userID);

// The message code of a failed workshop step: the error's own code when it
// is one of the workshop's, else the shared client message ("dataError" for
// a raw database text, and for no error).
std::string maintenanceWriteClientMessage(const std::exception* err);

// The lowest-id live, active detail card whose trimmed code is code; 0 when
// there is none.
int64_t loadAccountCardIDByCodeQuery(const core::Context& ctx, const db::Querier& q, std::string_view code);

// The freight expense card: the branch's setting, else the detail card "52";
// neither is "freightAccountsRequired".
int64_t resolveFreightExpenseAccount(const core::Context& ctx, const db::Querier& q, int64_t branchID);

struct FreightMemoFacts {
  std::string fromName, toName;
  int64_t requestID = 0, ticketID = 0;
  int64_t userID = 0;
  core::CivilTime date;
};
// "ST#15 · Main→Van 2 · MR#7 · ticket#31 — fuel", trimmed and cut to 222.
std::string stockTransferFreightMemo(int64_t transferID, const FreightMemoFacts& f, std::string_view freightNotes);

// The freight entry "JE-STFR-<id>" of a post (debit the expense card, credit
// the transfer's card); the id of the live entry of the transfer, an
// existing one reused; 0 when the amount is not above 1e-9.
int64_t postStockTransferFreightJournalTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                          int64_t transferID, int64_t branchID, int64_t creditCardID,
                                          std::string_view freightNotes, core::Decimal amount,
                                          const FreightMemoFacts& facts);

}  // namespace qorvan::stock

#pragma once
// The rules every writer of a delivery obeys: the six statuses and their
// moves, the pay gate, one active delivery per invoice with the one insert
// that keeps it, the guarded status change with its history row, and the
// point-of-sale queue's words and settings. The writers run in the caller's
// transaction and never commit or roll back; every failure is a coded error
// the caller rolls back on.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/dbtime.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrInvoiceRequiredForDelivery = "invoiceRequiredForDelivery";
inline constexpr std::string_view ErrDeliveryLockConflict = "deliveryLockConflict";
inline constexpr std::string_view ErrNotDeliveryInvoice = "notDeliveryInvoice";
inline constexpr std::string_view ErrInvalidStatusTransition = "invalidStatusTransition";
inline constexpr std::string_view ErrDeliveryPaymentRequired = "deliveryPaymentRequired";

// "Pending", "Assigned", "OutForDelivery", "Delivered", "Failed", "Cancelled".
bool isValidSalesDeliveryStatus(std::string_view s);
// Trimmed; the same text is always allowed.
bool canTransitionSalesDelivery(std::string_view from, std::string_view to);
// Whether the move needs a posted invoice under the pay-when setting.
bool deliveryPayGateRequiresPosted(std::string_view payWhen, std::string_view from, std::string_view to);

struct SalesDeliveryTransitionInput {
  int64_t deliveryID = 0;
  std::string from, to;
  std::string payWhen;
  int64_t invoiceID = 0;
  bool invoicePosted = false;
  int64_t userID = 0;
  int64_t driverID = 0;
  std::string driverTxt;
  std::string notes;
};
void applySalesDeliveryTransitionTx(const core::Context& ctx, db::Tx& tx, const SalesDeliveryTransitionInput& in);

struct SalesDeliveryEnsureFields {
  int64_t salesInvoiceID = 0;
  std::optional<int64_t> deliveryZoneID, driverID;
  std::string driverTxt, driverPhone, address, phone1, phone2;
  core::Decimal fee;
  std::string recipientName, notes, status;
  std::optional<core::Time> scheduledAt;
};
struct EnsuredSalesDelivery {
  int64_t id = 0;
  bool created = false;
};
// The invoice's active delivery, or a new one with its first history row.
// The caller has run ensureSalesInvoiceDeliveryColumns.
EnsuredSalesDelivery ensureActiveSalesDeliveryTx(const core::Context& ctx, db::Tx& tx,
                                                 const SalesDeliveryEnsureFields& f, int64_t userID,
                                                 std::string_view historySource);

// The live invoice's fulfilment mode under a row lock held to the end of the
// transaction: "notFound", "deliveryLockConflict".
std::string lockSalesInvoiceForDelivery(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// The lowest live delivery of the invoice that is not "Cancelled"; none.
std::optional<int64_t> findActiveSalesDeliveryIDTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);

inline constexpr std::string_view ErrDeliveryInProgress = "deliveryInProgress";
// Whether a delivery in this status keeps its invoice from going back to
// "Draft": anything but blank, "Pending" or "Cancelled" (trimmed, any case).
bool deliveryStatusBlocksInvoiceUnpost(std::string_view status);
// Unposting's delivery step: the invoice's newest live delivery is
// soft-deleted unless it is under way ("deliveryInProgress", 400). None,
// or no delivery table, is nothing to undo. The delete holds only while the
// status read is still stored: a move committed in between is
// "concurrentModification". Older deliveries and the history stay.
void softDeletePendingDeliveryForInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID);
void insertSalesDeliveryStatusHistory(const core::Context& ctx, db::Tx& tx, int64_t deliveryID, std::string_view from,
                                      std::string_view to, std::string_view notes, int64_t userID);
// A lock conflict, deadlock or update conflict, by its text.
bool isFirebirdLockConflict(const std::exception* e);

// The point-of-sale queue's words: "Packing", "Dispatch", "OutForDelivery",
// "Delivered" in any case; else "invalidStatus".
std::string normalizeCompatDeliveryStatus(std::string_view s);
struct CompatStatusTarget {
  std::string status;  // empty when noChange
  bool noChange = false;
};
CompatStatusTarget mapCompatStatusToSoT(std::string_view s);
std::string projectCompatDeliveryStatus(std::string_view status);
std::string normalizeDeliveryQueueAt(std::string_view s);
using BranchSettings = std::map<std::string, std::string, std::less<>>;
std::string resolveDeliveryQueueAt(const BranchSettings* settings);
std::string resolveDeliveryPayWhenSetting(const BranchSettings* settings);
bool deliveryQueueVisibleForQueueAt(std::string_view queueAt, std::string_view invoiceStatus, bool fired);
// Kitchen work of the invoice still open; false without the task table.
bool productionIncompleteForInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t invoiceID);

}  // namespace qorvan::sales

// Discarding an unposted sale: its pending kitchen work, its order, its
// invoice with the till's claim and the instalment plan, and the order's
// visit when no open check is left, all in one transaction.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "pos/server/active_order_routes.hpp"
#include "pos/server/cash_common.hpp"
#include "sales/till/active_orders.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/pos_lock.hpp"
#include "handler/codes.hpp"
#include "pos/server/codes.hpp"
#include "sales/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;

void failNotFound() { handler::fail(handler::ErrNotFound); }

// Cancels the invoice unless it is cancelled already; its row stays locked
// to the end of the transaction, so a post racing the discard waits for it.
void discardInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, std::optional<int64_t> branch,
                      int64_t user) {
  if (!org::fitsIntegerKey(invoiceID)) failNotFound();
  const std::string read =
      "SELECT \"salesInvoiceStatus\", \"salesInvoiceBranchId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
      "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
  if (!tx.query_row(ctx, read + " FOR UPDATE WITH LOCK", {invoiceID})) failNotFound();
  // A lock that had to wait hands back the row as it was: read it again.
  auto row = tx.query_row(ctx, read, {invoiceID});
  if (!row) failNotFound();
  if (branch && row->opt_int64(1) != branch) failNotFound();
  const std::string status(text::trim_space(row->opt_string(0).value_or("Draft")));
  if (status == "Cancelled") return;
  if (status != states::document::kDraft && status != states::document::kHeld)
    throw core::Error::refusal(codes::kDocumentLockedAt409);
  if (!sales::cancelSalesInvoiceTx(ctx, tx, invoiceID, user))
    throw core::Error::refusal(codes::kConcurrentModification);
  sales::releasePosHeldLockTx(ctx, tx, invoiceID, 0, "", true);
  sales::softDeleteSalesInstallmentsTx(ctx, tx, invoiceID, user);
}

// The order's pending kitchen tasks and, unless it is served or cancelled,
// the order itself.
void discardOrderTx(const core::Context& ctx, db::Tx& tx, const PosActiveOrderRow& o, int64_t user) {
  tx.exec(ctx,
          "UPDATE \"productionTask\" SET \"productionTaskStatus\" = 'Cancelled', \"productionTaskUserId\" = ?, "
          "\"productionTaskDateTime\" = CURRENT_TIMESTAMP WHERE \"productionTaskActiveOrderId\" = ? "
          "AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
          "AND COALESCE(\"productionTaskStatus\", '') NOT IN ('Cancelled', 'Served', 'Rejected')",
          {handler::writerID(user), o.id});
  if (o.kitchenStatus == "Served" || o.kitchenStatus == "Cancelled") return;
  tx.exec(ctx,
          "UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = 'Cancelled', "
          "\"posActiveOrderCommercialStatus\" = 'Cancelled', \"posActiveOrderAwaitingPay\" = FALSE "
          "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
          {o.id});
}

}  // namespace

void DiscardPosSale(http::Ctx& c) {
  const nlohmann::json body = posCashBody(c);
  std::optional<int64_t> invoiceArg, orderArg;
  std::string deviceKey;  // sent by the till, not used
  if (!handler::readInteger(body, "salesInvoiceId", invoiceArg) ||
      !handler::readInteger(body, "activeOrderId", orderArg) || !handler::readText(body, "deviceKey", deviceKey)) {
    handler::fail("invalidBody");
  }
  int64_t invoiceID = invoiceArg.value_or(0);
  const int64_t orderID = orderArg.value_or(0);
  if (invoiceID < 1 && orderID < 1) throw core::Error::refusal(codes::kDiscardTargetRequired);

  handler::Work w(c);
  w.ensure(sales::ensureSalesInvoiceSchema);
  w.ensure(sales::ensureSalesInstallmentSchema);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const std::optional<int64_t> branch = restaurant::trustedRestaurantBranchIfAny(c);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;

  std::optional<PosActiveOrderRow> order;
  if (orderID > 0) {
    order = loadPosActiveOrderByID(w.ctx(), w.db(), orderID);
    if (!order || (branch && order->branchId != branch)) failNotFound();
    if (invoiceID < 1) invoiceID = order->salesInvoiceId.value_or(0);
  }
  const bool visitClosed = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    if (order) discardOrderTx(w.ctx(), tx, *order, user);
    if (invoiceID > 0) discardInvoiceTx(w.ctx(), tx, invoiceID, branch, user);
    if (!order || !order->visitId) return false;
    // A visit row that is gone leaves the discard to go on.
    try {
      return restaurant::withRestaurantOpsErrors(
          [&] { return closeDrainedVisitTx(w.ctx(), tx, *order->visitId, user); });
    } catch (const core::Error& e) {
      if (e.text() != handler::ErrNoRows) throw;
      return false;
    }
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"visitClosed", visitClosed}}.dump());
}

}  // namespace qorvan::pos

/*
 * Runs the load, the pre-post checks and the posting through one transaction, so the checks see
 * whatever the caller has already written in it. The by-id form only wraps that path in a
 * transaction that can be repeated.
 */
#include "sales/invoice_post_by_id.hpp"

#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/document_writes.hpp"
#include "org/branches.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_precheck.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"

namespace qorvan::sales {

void ensureSalesInvoicePostSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureSalesInvoiceSchema(ctx, db);
  org::ensureBranchSchema(ctx, db);
  ensureSalesInvoiceDeliveryColumns(ctx, db);
  ensureSalesDeliverySchema(ctx, db);
  purchases::ensurePurchaseInvoiceSchema(ctx, db);
  stock::ensureItemWarehouseQuantityDecimal(ctx, db);
  pos::ensurePosGiftCardSchema(ctx, db);
  pos::ensurePosCouponSchema(ctx, db);
  pos::ensurePosLoyaltySchema(ctx, db);
  pos::ensurePosStoreCreditSchema(ctx, db);
  // The discount caps read the branch's till settings.
  pos::ensurePosBranchSettingSchema(ctx, db);
}

void postSalesInvoiceByIDTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t invoiceID) {
  const SalesInvoiceRow inv = loadSalesInvoiceFullTx(ctx, tx, invoiceID);
  // Leaves before the checks, so a repeated call on a posted invoice cannot fail on something that
  // changed since, such as a cash session now closed.
  if (core::text::equal_fold(inv.status, "Posted")) return;
  // The false is the supervisor override: a POS invoice over the cashier's discount caps is
  // refused on this road.
  validateSalesInvoiceForPost(ctx, db::Querier(tx), false, inv);
  // A post that committed meanwhile makes this one a no-op: the copy under
  // the lock is what is posted.
  postSalesInvoiceTx(ctx, tx, inv, userID);
}

void postSalesInvoiceByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                          int64_t invoiceID) {
  // The invoice is loaded inside the lambda, so a second run checks the row as it then stands.
  handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) { postSalesInvoiceByIDTx(ctx, tx, userID, invoiceID); });
}

}  // namespace qorvan::sales

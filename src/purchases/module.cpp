/*
 * Describes the purchasing module to the server as plain data: the module() call fills one
 * handler::Module and does no database work itself. The route table binds paths to handlers, while
 * the read-ahead, warm-up and install lists hold functions for the caller to run later with a
 * context and a database. The rights table is keyed by the same path prefixes as the routes, so a
 * new path family needs an entry in both. Order matters within the routes and within the warm-up
 * steps.
 */
#include "purchases/module.hpp"

#include "handler/core_module.hpp"
#include "purchases/handlers.hpp"
#include "purchases/purchase_attachments.hpp"
#include "purchases/purchase_invoices.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_returns.hpp"
#include "purchases/codes.hpp"

namespace qorvan::purchases {

handler::Module module() {
  using handler::Layer;
  // The handler::Module is returned by value and nothing is kept here, so a second call builds an
  // equal and separate description.
  handler::Module m{.name = "purchases", .subsystem = 8};
  // The purchase order paths follow the same order rule as the others: suggest-document-no stands
  // before /purchase-orders/:id, where it would otherwise fit the pattern with
  // "suggest-document-no" as the id.
  m.routes = {
      {Layer::Protected, "GET", "/purchase-orders", ListPurchaseOrders},
      {Layer::Protected, "GET", "/purchase-orders/suggest-document-no", SuggestPurchaseOrderDocumentNo},
      {Layer::Protected, "GET", "/purchase-orders/:id", GetPurchaseOrder},
      {Layer::Protected, "POST", "/purchase-orders", CreatePurchaseOrder},
      {Layer::Protected, "PUT", "/purchase-orders/:id", UpdatePurchaseOrder},
      {Layer::Protected, "DELETE", "/purchase-orders/:id", DeletePurchaseOrder},
      // The fixed paths come before /purchase-invoices/:id, and the order
      // conversion before every /:id/... POST.
      {Layer::Protected, "GET", "/purchase-invoices", ListPurchaseInvoices},
      {Layer::Protected, "GET", "/purchase-invoices/suggest-document-no", SuggestPurchaseInvoiceDocumentNo},
      {Layer::Protected, "GET", "/purchase-invoices/suggest-lot-no", SuggestPurchaseInvoiceLotNo},
      {Layer::Protected, "POST", "/purchase-invoices/from-purchase-order/:purchaseOrderId",
       CreatePurchaseInvoiceFromPurchaseOrder},
      {Layer::Protected, "GET", "/purchase-invoices/:id", GetPurchaseInvoice},
      {Layer::Protected, "POST", "/purchase-invoices", CreatePurchaseInvoice},
      {Layer::Protected, "PUT", "/purchase-invoices/:id", UpdatePurchaseInvoice},
      {Layer::Protected, "DELETE", "/purchase-invoices/:id", DeletePurchaseInvoice},
      {Layer::Protected, "POST", "/purchase-invoices/:id/post", PostPurchaseInvoice},
      {Layer::Protected, "POST", "/purchase-invoices/:id/cancel", CancelPurchaseInvoice},
      // suggest-document-no and source before /purchase-returns/:id.
      {Layer::Protected, "GET", "/purchase-returns", ListPurchaseReturns},
      {Layer::Protected, "GET", "/purchase-returns/suggest-document-no", SuggestPurchaseReturnDocumentNo},
      {Layer::Protected, "GET", "/purchase-returns/source/:purchaseInvoiceId", GetPurchaseReturnSourcePreview},
      {Layer::Protected, "GET", "/purchase-returns/:id", GetPurchaseReturn},
      {Layer::Protected, "POST", "/purchase-returns", CreatePurchaseReturn},
      {Layer::Protected, "PUT", "/purchase-returns/:id", UpdatePurchaseReturn},
      {Layer::Protected, "DELETE", "/purchase-returns/:id", DeletePurchaseReturn},
      {Layer::Protected, "POST", "/purchase-returns/:id/post", PostPurchaseReturn},
      {Layer::Protected, "POST", "/purchase-returns/:id/cancel", CancelPurchaseReturn},
  };
  // The orders' search log an import filled while the server was stopped.
  m.readAhead = {{0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The log is reached through the kept count that owns it, and touches is
                    // dereferenced unchecked, so purchaseOrderSearchKeptCount must be built with a
                    // log.
                    handler::dropUnreadSearchTouches(ctx, db, *purchaseOrderSearchKeptCount().touches);
                  }}};
  // For invoices, returns and orders alike the search index step stands before the search counts
  // step, since the counts' log and trigger build on the index. Keep that order when adding a
  // step, and keep the schema step ahead of the list indexes that need its tables.
  m.warmup = {{handler::kPurchaseInvoiceSchemaPlace, "ensurePurchaseInvoiceSchema", ensurePurchaseInvoiceSchema},
              {handler::kPurchaseInvoiceSchemaPlace, "ensurePurchaseInvoiceListIndexes",
               ensurePurchaseInvoiceListIndexes},
              {handler::kPurchaseInvoiceSchemaPlace, "ensurePurchaseOrderListIndexes", ensurePurchaseOrderListIndexes},
              {handler::kPurchaseInvoiceSchemaPlace, "ensurePurchaseReturnListIndexes", ensurePurchaseReturnListIndexes},
              // Filled before the first request: writers meeting a first
              // filling of the texts they change could wait on its rows.
              {handler::kSearchIndexesPlace, "ensurePurchaseInvoiceSearchIndex", ensurePurchaseInvoiceSearchIndex},
              // Before any writer of this process: a statement prepared
              // before a trigger was made may go on without firing it.
              {handler::kSearchIndexesPlace, "ensurePurchaseInvoiceSearchCounts", ensurePurchaseInvoiceSearchCounts},
              {handler::kSearchIndexesPlace, "ensurePurchaseReturnSearchIndex", ensurePurchaseReturnSearchIndex},
              {handler::kSearchIndexesPlace, "ensurePurchaseOrderSearchIndex", ensurePurchaseOrderSearchIndex},
              {handler::kSearchIndexesPlace, "ensurePurchaseOrderSearchCounts", ensurePurchaseOrderSearchCounts},
              {handler::kSearchIndexesPlace, "ensurePurchaseReturnSearchCounts", ensurePurchaseReturnSearchCounts}};
  // This is the same function as the first warm-up step, so it has to bear being called from both
  // places.
  m.referenceEnsures = {{"purchaseInvoice", ensurePurchaseInvoiceSchema}};
  // An invoice is made from an order on the invoice screen; a return reads
  // its source invoice.
  using handler::InBranch;
  using handler::Menus;
  // Where a path has two rules, the second admits one menu more than the first: orders add
  // purchase-invoice-list and invoices add purchase-returns. The conversion route has a key of its
  // own, with its method, and names no table in InBranch, because the id in its path is an order's
  // and not an invoice's.
  m.rights = {
      {"/purchase-orders", InBranch(Menus({"purchase-order-list"}), "purchaseOrder"),
       InBranch(Menus({"purchase-order-list", "purchase-invoice-list"}), "purchaseOrder")},
      {"/purchase-invoices", InBranch(Menus({"purchase-invoice-list"}), "purchaseInvoice"),
       InBranch(Menus({"purchase-invoice-list", "purchase-returns"}), "purchaseInvoice")},
      {"POST /purchase-invoices/from-purchase-order/:purchaseOrderId", InBranch(Menus({"purchase-invoice-list"}))},
      {"/purchase-returns", InBranch(Menus({"purchase-returns"}), "purchaseReturn")},
  };
  // The order and return schemas are made here, the return's before its attachment table. The
  // invoice schema is not in this list; it is reached through the warm-up and referenceEnsures.
  m.installSteps = {
      handler::installStep("ensurePurchaseOrderSchema", ensurePurchaseOrderSchema),
      handler::installStep("ensurePurchaseReturnSchema", ensurePurchaseReturnSchema),
      handler::installStep("ensurePurchaseInvoiceDocumentSchema", ensurePurchaseInvoiceDocumentSchema),
      handler::installStep("ensurePurchaseReturnDocumentSchema", ensurePurchaseReturnDocumentSchema),
  };
  return m;
}

}  // namespace qorvan::purchases

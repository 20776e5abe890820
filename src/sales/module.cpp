/*
 * Describes the sales part of the server as one handler::Module value: its routes, the work done
 * ahead of requests, the rights on its paths and its install steps. Nothing is served or created
 * while the value is built; the functions named in it are only stored for the caller to run. A
 * route and its right are tied by path text alone, so a new or renamed path has to be looked at in
 * both tables. Several schema functions appear both among the warmup work and the install steps,
 * so they have to bear being run again on a database that already has their tables.
 */
#include "sales/module.hpp"

#include "handler/core_module.hpp"
#include "handler/kept_search_counts.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "sales/commercial_docs.hpp"
#include "sales/commercial_list.hpp"
#include "sales/credit_doc_http.hpp"
#include "sales/credit_docs.hpp"
#include "sales/delivery_handlers.hpp"
#include "sales/delivery_list.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/handlers.hpp"
#include "sales/invoice_store.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_attachments.hpp"
#include "sales/invoice_post_http.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::sales {

namespace {

// The tables a first post reaches beside the invoice's own, made before the
// server listens: first requests making them at once clash.
void ensureSalesPostTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Adds to the invoice's own table, so ensureSalesInvoiceSchema is listed ahead of this function
  // in the warmup. A throw from one call leaves the ones after it undone.
  ensureSalesInvoiceDeliveryColumns(ctx, db);
  // This and the installment schema are install steps as well; a change made inside either
  // function reaches both ways of setting up.
  ensureSalesDeliverySchema(ctx, db);
  ensureSalesInstallmentSchema(ctx, db);
  // The gift card, coupon, loyalty and store credit tables are those that redeeming tenders and
  // issuing cards write to while an invoice is posted.
  pos::ensurePosGiftCardSchema(ctx, db);
  pos::ensurePosCouponSchema(ctx, db);
  pos::ensurePosLoyaltySchema(ctx, db);
  pos::ensurePosStoreCreditSchema(ctx, db);
  pos::ensurePosBranchSettingSchema(ctx, db);
}

}  // namespace

// Builds a new value on each call and keeps no state between calls.
handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "sales", .subsystem = 9};
  // Deliveries work inside the session's branch, each under its token.
  auto deliveryGuards = [](const char* token) {
    // Both guards go on every delivery route: the session must have a branch, and the user must
    // hold the permission the token names. The token is matched as text, so a misspelt one would
    // still compile.
    return std::vector<handler::Guard>{handler::RequireSessionBranch(), handler::RequirePermission(token)};
  };
  // These three capture deliveryGuards by reference. That holds because they are called only while
  // the route table below is built; kept in a route or returned with the module, they would refer
  // to a local that is gone.
  const auto view = [&] { return deliveryGuards("delivery.view"); };
  // Covers creating, changing and deleting a delivery.
  const auto assign = [&] { return deliveryGuards("delivery.assign"); };
  // Covers moving a delivery to another status and collecting its cash, so someone may be allowed
  // to carry deliveries out without being allowed to create or edit them.
  const auto transition = [&] { return deliveryGuards("delivery.transition"); };
  // Every route is in the protected layer, and only the delivery routes add guards of their own;
  // the others depend on the rights table further down. Fixed GET paths stand before the ":id"
  // path they resemble: "/sales-quotes/suggest-code" also has the shape of "/sales-quotes/:id",
  // and a router that takes the first fit would read "suggest-code" as an id. Keep that order when
  // adding a path.
  m.routes = {
      // subsystem 9: sales invoicing
      {Layer::Protected, "GET", "/sales-invoices", ListSalesInvoices},
      {Layer::Protected, "GET", "/sales-invoices/suggest-document-no", SuggestSalesInvoiceDocumentNo},
      {Layer::Protected, "POST", "/sales-invoices/from-sales-order/:salesOrderId", CreateSalesInvoiceFromSalesOrder},
      {Layer::Protected, "GET", "/sales-invoices/:id", GetSalesInvoice},
      {Layer::Protected, "POST", "/sales-invoices", CreateSalesInvoice},
      {Layer::Protected, "PUT", "/sales-invoices/:id", UpdateSalesInvoice},
      {Layer::Protected, "DELETE", "/sales-invoices/:id", DeleteSalesInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/post", PostSalesInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/cancel", CancelSalesInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/pos-claim", ClaimPosHeldInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/pos-renew-lock", RenewPosHeldInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/pos-force-claim", ForceClaimPosHeldInvoice},
      {Layer::Protected, "POST", "/sales-invoices/:id/pos-release-lock", ReleasePosHeldInvoiceLock},
      {Layer::Protected, "GET", "/sales/catalog", SearchSalesCatalog},
      {Layer::Protected, "GET", "/sales/catalog/resolve-barcode", ResolveSalesCatalogBarcode},
      // subsystem 10: orders, deliveries, returns and installments
      {Layer::Protected, "GET", "/sales-installments", ListSalesInstallments},
      {Layer::Protected, "GET", "/sales-installments/due", ListDueSalesInstallments},
      {Layer::Protected, "GET", "/sales-invoices/:id/installments", GetSalesInvoiceInstallments},
      {Layer::Protected, "GET", "/sales-returns", ListSalesReturns},
      {Layer::Protected, "GET", "/sales-returns/suggest-code", SuggestSalesReturnDocumentNo},
      {Layer::Protected, "GET", "/sales-returns/from-invoice/:invoiceId", PreviewSalesReturnFromInvoice},
      {Layer::Protected, "GET", "/sales-returns/:id", GetSalesReturn},
      {Layer::Protected, "POST", "/sales-returns", CreateSalesReturn},
      {Layer::Protected, "PUT", "/sales-returns/:id", UpdateSalesReturn},
      {Layer::Protected, "DELETE", "/sales-returns/:id", DeleteSalesReturn},
      {Layer::Protected, "POST", "/sales-returns/:id/post", PostSalesReturn},
      {Layer::Protected, "POST", "/sales-returns/:id/cancel", CancelSalesReturn},
      {Layer::Protected, "GET", "/sales-debit-notes", ListSalesDebitNotes},
      {Layer::Protected, "GET", "/sales-debit-notes/suggest-code", SuggestSalesDebitNoteDocumentNo},
      {Layer::Protected, "GET", "/sales-debit-notes/:id", GetSalesDebitNote},
      {Layer::Protected, "POST", "/sales-debit-notes", CreateSalesDebitNote},
      {Layer::Protected, "PUT", "/sales-debit-notes/:id", UpdateSalesDebitNote},
      {Layer::Protected, "DELETE", "/sales-debit-notes/:id", DeleteSalesDebitNote},
      {Layer::Protected, "POST", "/sales-debit-notes/:id/post", PostSalesDebitNote},
      {Layer::Protected, "POST", "/sales-debit-notes/:id/cancel", CancelSalesDebitNote},
      {Layer::Protected, "GET", "/sales-quotes/suggest-code", SuggestSalesQuoteCode},
      {Layer::Protected, "GET", "/sales-quotes", ListSalesQuotes},
      {Layer::Protected, "GET", "/sales-quotes/:id", GetSalesQuote},
      {Layer::Protected, "POST", "/sales-quotes", CreateSalesQuote},
      {Layer::Protected, "PUT", "/sales-quotes/:id", UpdateSalesQuote},
      {Layer::Protected, "POST", "/sales-quotes/:id/confirm", ConfirmSalesQuote},
      {Layer::Protected, "POST", "/sales-quotes/:id/cancel", CancelSalesQuote},
      {Layer::Protected, "POST", "/sales-quotes/:id/convert-to-order", ConvertSalesQuoteToOrder},
      {Layer::Protected, "DELETE", "/sales-quotes/:id", DeleteSalesQuote},
      {Layer::Protected, "GET", "/sales-orders/suggest-code", SuggestSalesOrderCode},
      {Layer::Protected, "GET", "/sales-orders", ListSalesOrders},
      {Layer::Protected, "GET", "/sales-orders/:id", GetSalesOrder},
      {Layer::Protected, "POST", "/sales-orders", CreateSalesOrder},
      {Layer::Protected, "PUT", "/sales-orders/:id", UpdateSalesOrder},
      {Layer::Protected, "POST", "/sales-orders/:id/confirm", ConfirmSalesOrder},
      {Layer::Protected, "POST", "/sales-orders/:id/cancel", CancelSalesOrder},
      {Layer::Protected, "DELETE", "/sales-orders/:id", DeleteSalesOrder},
      {Layer::Protected, "GET", "/sales-deliveries", ListSalesDeliveries, view()},
      {Layer::Protected, "GET", "/sales-deliveries/cod-variances", ListSalesDeliveryCodVariances, view()},
      {Layer::Protected, "GET", "/sales-deliveries/:id", GetSalesDelivery, view()},
      {Layer::Protected, "POST", "/sales-deliveries", CreateSalesDelivery, assign()},
      {Layer::Protected, "PUT", "/sales-deliveries/:id", UpdateSalesDelivery, assign()},
      {Layer::Protected, "POST", "/sales-deliveries/:id/transition", TransitionSalesDelivery, transition()},
      {Layer::Protected, "POST", "/sales-deliveries/:id/cod-collect", CollectSalesDeliveryCOD, transition()},
      {Layer::Protected, "DELETE", "/sales-deliveries/:id", DeleteSalesDelivery, assign()},
  };
  // Each entry has a name as text beside the function it runs, and nothing ties the two together,
  // so rename both at once. The invoice entries are wrapped in lambdas because their functions
  // take a direction as a third argument, while an entry is called with the context and the
  // database only.
  m.readAhead = {{0, "settleSalesInstallmentChangeCounts", settleSalesInstallmentChangeCounts},
                 // Each way at once: the screen's newest first, and its reverse.
                 {0, "readSalesInvoiceNewestMarksAhead",
                  [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The flag is the direction: true reads from the newest invoice down.
                    readSalesInvoiceMarksAhead(ctx, db, true);
                  }},
                 {0, "readSalesInvoiceOldestMarksAhead",
                  [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The same reading from the oldest up. It is an entry of its own, so neither
                    // direction has to wait inside the other's call.
                    readSalesInvoiceMarksAhead(ctx, db, false);
                  }},
                 {0, "readSalesInvoiceNewestSortMarksAhead",
                  [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The sort marks are read by a different function from the marks above, again
                    // with one entry for each direction.
                    readSalesInvoiceSortMarksAhead(ctx, db, true);
                  }},
                 {0, "readSalesInvoiceOldestSortMarksAhead",
                  [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    readSalesInvoiceSortMarksAhead(ctx, db, false);
                  }},
                 // The quotes' and orders' search logs an import filled while the server was stopped.
                 {0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // Quotes and orders share this one entry and are handled in turn, quotes
                    // first; a throw for the quotes leaves the orders' log as it was. The touches
                    // pointer is dereferenced without a test, so a kind added to this list must
                    // have a kept count that carries one.
                    for (const SalesCommKind* k : {&salesQuoteKind(), &salesOrderKind()})
                      handler::dropUnreadSearchTouches(ctx, db, *salesCommSearchKeptCount(*k).touches);
                  }}};
  // The work falls under two places, the schema place and the search index place. Within the
  // first, tables are listed before the list indexes, as an index needs its table and columns to
  // exist. Within the second, the search indexes are listed before the counts. A new entry belongs
  // after whatever it builds on, and under the place whose work it needs to have behind it.
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureSalesInvoiceSchema", ensureSalesInvoiceSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesPostTables", ensureSalesPostTables},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesInvoiceListIndexes", ensureSalesInvoiceListIndexes},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesCommercialListIndexes", ensureSalesCommercialListIndexes},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesReturnListIndexes", ensureSalesReturnListIndexes},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesDebitNoteListIndexes", ensureSalesDebitNoteListIndexes},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesDeliveryListIndexes", ensureSalesDeliveryListIndexes},
              {handler::kSalesInvoiceSchemaPlace, "ensureSalesInstallmentListIndexes",
               ensureSalesInstallmentListIndexes},
              // Filled before the first request: writers meeting a first
              // filling of the texts they change could wait on its rows.
              {handler::kSearchIndexesPlace, "ensureSalesInvoiceSearchIndex", ensureSalesInvoiceSearchIndex},
              {handler::kSearchIndexesPlace, "ensureSalesReturnSearchIndex", ensureSalesReturnSearchIndex},
              {handler::kSearchIndexesPlace, "ensureSalesDebitNoteSearchIndex", ensureSalesDebitNoteSearchIndex},
              {handler::kSearchIndexesPlace, "ensureSalesCommercialSearchIndexes", ensureSalesCommercialSearchIndexes},
              {handler::kSearchIndexesPlace, "ensureSalesDeliverySearchIndex", ensureSalesDeliverySearchIndex},
              // Before any writer of this process: a statement prepared
              // before a trigger was made may go on without firing it.
              {handler::kSearchIndexesPlace, "ensureSalesInvoiceSearchCounts", ensureSalesInvoiceSearchCounts},
              {handler::kSearchIndexesPlace, "ensureSalesReturnSearchCounts", ensureSalesReturnSearchCounts},
              {handler::kSearchIndexesPlace, "ensureSalesDebitNoteSearchCounts", ensureSalesDebitNoteSearchCounts},
              {handler::kSearchIndexesPlace, "ensureSalesCommercialSearchCounts", ensureSalesCommercialSearchCounts}};
  // The invoice screens and the point of sale share the invoice rows; the
  // screens that start from an invoice, a quote or an order read it.
  using handler::InBranch;
  using handler::Menus;
  // Made anew for each use, so that both rights that start from it get a value of their own.
  const auto invoicing = [] { return Menus({"sales-invoice-list", "sales-pos"}); };
  // A key is either a bare path, for the routes under it, or a method with a full path, for one
  // route that differs from its group. Where an entry has two rights, the second is the wider one
  // for reading: the returns screen may read an invoice but not change it. The table named in
  // InBranch is that of the document the path's id stands for, so converting a quote names
  // "salesQuote" though it makes an order. Creating an invoice from an order names no table, as
  // the id in that path is not an invoice's.
  m.rights = {
      {"/sales-invoices", InBranch(invoicing(), "salesInvoice"),
       InBranch(Menus({"sales-invoice-list", "sales-pos", "sales-returns", "sales-debit-notes", "sales-deliveries",
                       "sales-installments", "receipt-voucher"}),
                "salesInvoice")},
      {"POST /sales-invoices/from-sales-order/:salesOrderId", InBranch(invoicing())},
      {"GET /sales-invoices/:id/installments",
       InBranch(Menus({"sales-installments", "sales-invoice-list", "sales-pos"}), "salesInvoice")},
      {"/sales/catalog", handler::OpenToSignedIn()},
      {"/sales-installments", InBranch(Menus({"sales-installments"}))},
      {"/sales-returns", InBranch(Menus({"sales-returns"}), "salesReturn")},
      {"/sales-debit-notes", InBranch(Menus({"sales-debit-notes"}), "salesDebitNote")},
      {"/sales-quotes", InBranch(Menus({"sales-quote-list"}), "salesQuote")},
      {"POST /sales-quotes/:id/convert-to-order",
       InBranch(Menus({"sales-quote-list", "sales-order-list"}), "salesQuote")},
      {"/sales-orders", InBranch(Menus({"sales-order-list"}), "salesOrder"),
       InBranch(Menus({"sales-order-list", "sales-invoice-list", "sales-pos"}), "salesOrder")},
      {"/sales-deliveries", InBranch(Menus({"sales-deliveries", "delivery-board"}))},
      {"GET /sales-deliveries/cod-variances",
       InBranch(Menus({"cod-variance-report", "sales-deliveries", "delivery-board"}))},
  };
  // Tables only: the list indexes, search indexes and counts are left to the warmup. The text
  // given to installStep repeats the function's name by hand, so keep the two alike.
  m.installSteps = {
      handler::installStep("ensureSalesCommercialSchemas", ensureSalesCommercialSchemas),
      handler::installStep("ensureSalesDebitNoteSchema", ensureSalesDebitNoteSchema),
      handler::installStep("ensureSalesDeliverySchema", ensureSalesDeliverySchema),
      handler::installStep("ensureSalesInstallmentSchema", ensureSalesInstallmentSchema),
      handler::installStep("ensureSalesInvoiceDocumentSchema", ensureSalesInvoiceDocumentSchema),
      handler::installStep("ensureSalesReturnSchema", ensureSalesReturnSchema),
  };
  return m;
}

}  // namespace qorvan::sales

#include "documents/server/attachments.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "purchases/building_tables/room_tables.hpp"
#include "documents/server/module.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "purchases/purchase_attachments.hpp"
#include "purchases/purchase_invoices.hpp"
#include "purchases/purchase_returns.hpp"
#include "sales/invoice_attachments.hpp"
#include "sales/invoice_schema.hpp"
#include "vouchers/voucher_documents.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::documents {
namespace {

using stock::StockAttachmentDocKind;

// The kind of a parent whose columns follow its table's name: "<parent>Id",
// "<parent>Status" and "<parent>IsDeleted", the attachment's parent column
// "<parent>Document<Parent>Id".
StockAttachmentDocKind kindOf(const std::string& parent, handler::EnsureFn ensureParent, std::string pathParam) {
  std::string upper = parent;
  upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
  return {.table = parent + "Document",
          .parentTable = parent,
          .parentIDCol = parent + "Document" + upper + "Id",
          .parentStatusCol = parent + "Status",
          .parentDeletedCol = parent + "IsDeleted",
          .prepareParentSchema = std::move(ensureParent),
          .pathParam = std::move(pathParam),
          .replyKey = parent + "Id"};
}

// The room table is the building register's, above this module: its module
// plugs the ensure as the reference ensure of "room", run here through the
// work's application.
void ensureRoomTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (const handler::App* app = handler::appOf(ctx))
    handler::ensureReferenceTables(app->referenceEnsures, ctx, db, {"room"});
}

StockAttachmentDocKind withStatuses(StockAttachmentDocKind k, std::vector<std::string> create,
                                    std::vector<std::string> change) {
  k.createStatuses = std::move(create);
  k.changeStatuses = std::move(change);
  return k;
}

}  // namespace

// A cancelled (or otherwise closed) purchase document keeps its attachments
// readable and takes no change to them; draft and posted ones take all.
const StockAttachmentDocKind& purchaseInvoiceDocumentKind() {
  static const StockAttachmentDocKind k =
      withStatuses(kindOf("purchaseInvoice", purchases::ensurePurchaseInvoiceSchema, "invoiceId"), {"Draft", "Posted"},
                   {"Draft", "Posted"});
  return k;
}

const StockAttachmentDocKind& purchaseReturnDocumentKind() {
  static const StockAttachmentDocKind k =
      withStatuses(kindOf("purchaseReturn", purchases::ensurePurchaseReturnSchema, "returnId"), {"Draft", "Posted"},
                   {"Draft", "Posted"});
  return k;
}

// A held invoice (parked at the point of sale) is still open.
const StockAttachmentDocKind& salesInvoiceDocumentKind() {
  static const StockAttachmentDocKind k =
      withStatuses(kindOf("salesInvoice", sales::ensureSalesInvoiceSchema, "invoiceId"), {"Draft", "Held", "Posted"},
                   {"Draft", "Held", "Posted"});
  return k;
}

// A posted receipt takes new attachments; its existing ones change only
// while it is a draft (the default rule).
const StockAttachmentDocKind& receiptVoucherDocumentKind() {
  static const StockAttachmentDocKind k = kindOf("receiptVoucher", vouchers::ensureReceiptVoucherSchema, "voucherId");
  return k;
}

// A room has no status: it only has to be live, and its attachments are
// deleted without looking at it. Its schema ends with the attachment table.
const StockAttachmentDocKind& roomDocumentKind() {
  static const StockAttachmentDocKind k = [] {
    StockAttachmentDocKind r = kindOf("room", ensureRoomTable, "roomId");
    r.parentStatusCol.clear();
    r.parentExists = buildings::roomRowExists;
    return r;
  }();
  return k;
}

void addAttachmentRoutes(handler::Module& m) {
  using handler::InBranch;
  using handler::Menus;
  // Each parent's rows stand in its area, after the area's post (and
  // unpost) rows and the rows that make an invoice from an order.
  const struct {
    const StockAttachmentDocKind& kind;
    std::string area;
    std::string before;
    handler::Rights rights;
  } parents[] = {
      {purchaseInvoiceDocumentKind(), "/purchase-invoices", "POST /purchase-invoices/:id/cancel",
       InBranch(Menus({"purchase-invoice-list"}), "purchaseInvoice")},
      {purchaseReturnDocumentKind(), "/purchase-returns", "POST /purchase-returns/:id/cancel",
       InBranch(Menus({"purchase-returns"}), "purchaseReturn")},
      {receiptVoucherDocumentKind(), "/receipt-vouchers", "POST /receipt-vouchers/:id/cancel",
       InBranch(Menus({"receipt-voucher"}), "receiptVoucher")},
      {salesInvoiceDocumentKind(), "/sales-invoices", "POST /sales-invoices/:id/cancel",
       InBranch(Menus({"sales-invoice-list", "sales-pos"}), "salesInvoice")},
      // Nothing else of rooms is served yet: their rows have no area to
      // stand in, and a room belongs to no branch.
      {roomDocumentKind(), "/rooms", "", Menus({"room-list"})},
  };
  for (const auto& p : parents) {
    const StockAttachmentDocKind& k = p.kind;
    const std::string docs = p.area + "/:" + k.pathParam + "/documents";
    const std::pair<const char*, http::Handler> rows[] = {
        {"GET", [&k](http::Ctx& c) { stock::listStockAttachmentDocuments(c, k); }},
        {"POST", [&k](http::Ctx& c) { stock::createStockAttachmentDocument(c, k); }},
        {"PUT", [&k](http::Ctx& c) { stock::updateStockAttachmentDocument(c, k); }},
        {"DELETE", [&k](http::Ctx& c) { stock::deleteStockAttachmentDocument(c, k); }},
    };
    for (const auto& [method, run] : rows) {
      const bool byID = std::string_view(method) == "PUT" || std::string_view(method) == "DELETE";
      m.routes.push_back({.layer = handler::Layer::Protected,
                          .method = method,
                          .path = byID ? docs + "/:id" : docs,
                          .handler = run,
                          .before = p.before});
    }
    // The branch of a row's document is that of the parent in its path,
    // not of the attachment ":id".
    handler::Rights rights = p.rights;
    if (rights.branchScoped) rights.documentParam = k.pathParam;
    m.rights.push_back({docs, rights});
  }
  m.warmup.push_back({handler::kPurchaseInvoiceDocumentSchemaPlace, "ensurePurchaseInvoiceDocumentSchema",
                      purchases::ensurePurchaseInvoiceDocumentSchema});
  m.warmup.push_back({handler::kPurchaseReturnDocumentSchemaPlace, "ensurePurchaseReturnDocumentSchema",
                      purchases::ensurePurchaseReturnDocumentSchema});
  m.warmup.push_back(
      {handler::kRoomDocumentSchemaPlace, "ensureRoomDocumentSchema", buildings::ensureRoomDocumentSchema});
  m.warmup.push_back({handler::kSalesInvoiceDocumentSchemaPlace, "ensureSalesInvoiceDocumentSchema",
                      sales::ensureSalesInvoiceDocumentSchema});
  m.warmup.push_back({handler::kReceiptVoucherDocumentSchemaPlace, "ensureReceiptVoucherDocumentSchema",
                      vouchers::ensureReceiptVoucherDocumentSchema});
}

}  // namespace qorvan::documents

/*
 * Builds the module's entry for the voucher screens: routes, access rights, warm-up work and
 * install steps, gathered as data and handed back by value. One row builder runs twice, once for
 * payments and once for receipts, and binds the kind into each handler, so both kinds share one
 * set of handlers and path shapes. Document and installment rows are added around them. No table
 * is touched while the entry is built; the schema and index functions are only passed on.
 */
#include "vouchers/module.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "handler/core_module.hpp"
#include "vouchers/installment_pay.hpp"
#include "vouchers/installment_reminders.hpp"
#include "vouchers/voucher_documents.hpp"
#include "vouchers/voucher_http.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::vouchers {
namespace {

using Handler = void (*)(const VoucherKind&, http::Ctx&);

// The rows of one kind: the fixed paths before /:id, the post between
// delete and cancel.
void addRows(std::vector<handler::Route>& rows, const VoucherKind& k) {
  // Each path grows from this base: with /payment-vouchers the post row becomes
  // /payment-vouchers/:id/post.
  const std::string base(k.path);
  const struct {
    const char* method;
    std::string path;
    Handler run;
  } routes[] = {
      {"GET", base, ListVouchers},
      {"GET", base + "/suggest-document-no", SuggestVoucherDocumentNo},
      {"GET", base + "/open-invoices", ListVoucherOpenInvoices},
      {"GET", base + "/payment-method/:id/resolve", ResolveVoucherPaymentMethod},
      {"GET", base + "/:id", GetVoucher},
      {"POST", base, CreateVoucher},
      {"PUT", base + "/:id", UpdateVoucher},
      {"DELETE", base + "/:id", DeleteVoucher},
      {"POST", base + "/:id/post", PostVoucher},
      {"POST", base + "/:id/cancel", CancelVoucher},
  };
  for (const auto& r : routes) {
    Handler run = r.run;
    // The kind is captured by reference and must outlive the routes, so pass a long-lived constant
    // such as kPaymentVoucher, never a temporary. The handler pointer is copied, because the
    // routes array is gone once this function returns.
    rows.push_back({handler::Layer::Protected, r.method, r.path, [&k, run](http::Ctx& c) { run(k, c); }});
  }
}

}  // namespace

// Pushes payment vouchers, their documents, receipt vouchers, then installments: 10 + 4 + 10 + 2 =
// 26 rows.
handler::Module module() {
  handler::Module m{.name = "vouchers", .subsystem = 11};
  addRows(m.routes, kPaymentVoucher);
  // The parent is :voucherId here because :id names the document in the PUT and DELETE paths,
  // which carry both ids.
  const std::string docs = std::string(kPaymentVoucher.path) + "/:voucherId/documents";
  const std::tuple<const char*, std::string, void (*)(http::Ctx&)> documentRows[] = {
      {"GET", docs, ListPaymentVoucherDocuments},
      {"POST", docs, CreatePaymentVoucherDocument},
      {"PUT", docs + "/:id", UpdatePaymentVoucherDocument},
      {"DELETE", docs + "/:id", DeletePaymentVoucherDocument}};
  // These handlers serve payment vouchers alone and take no kind, so they go in without a binding
  // lambda.
  for (const auto& [method, path, run] : documentRows)
    m.routes.push_back({handler::Layer::Protected, method, path, run});
  addRows(m.routes, kReceiptVoucher);
  // The installment rows of the sales area: a payment is a receipt voucher.
  const std::string installments = "GET /sales-invoices/:id/installments";
  // The before text names a row by method and path that this function does not push itself; both
  // installment rows name the same one.
  m.routes.push_back({.layer = handler::Layer::Protected,
                      .method = "POST",
                      .path = "/sales-installments/notify-due",
                      .handler = NotifySalesInstallmentsDue,
                      .before = installments});
  m.routes.push_back({.layer = handler::Layer::Protected,
                      .method = "POST",
                      .path = "/sales-installments/:id/pay",
                      .handler = PaySalesInstallment,
                      .before = installments});
  // The aging reports read the voucher tables.
  m.referenceEnsures = {{"receiptVoucher", ensureReceiptVoucherSchema}, {"paymentVoucher", ensurePaymentVoucherSchema}};
  // Collections also start from the invoice screens and the installments.
  using handler::InBranch;
  using handler::Menus;
  // The receipt entry holds two rights, the second open to three more menus than the first. The
  // resolve entry below repeats that wider list, so a menu added to one needs adding to the other
  // to keep them alike.
  m.rights = {
      {"/sales-installments", InBranch(Menus({"sales-installments"}))},
      {"/payment-vouchers", InBranch(Menus({"payment-voucher"}), "paymentVoucher")},
      {"GET /payment-vouchers/payment-method/:id/resolve", InBranch(Menus({"payment-voucher"}))},
      {"/receipt-vouchers", InBranch(Menus({"receipt-voucher"}), "receiptVoucher"),
       InBranch(Menus({"receipt-voucher", "sales-invoice-list", "sales-pos", "sales-installments"}), "receiptVoucher")},
      {"GET /receipt-vouchers/payment-method/:id/resolve",
       InBranch(Menus({"receipt-voucher", "sales-invoice-list", "sales-pos", "sales-installments"}))},
  };
  // The list's indexes and kept counts before the first request; the
  // search texts filled before it too, so that a writer never waits on a
  // first filling.
  m.warmup = {{handler::kDocumentQueryIndexesPlace, "ensurePaymentVoucherListIndexes", ensurePaymentVoucherListIndexes},
              {handler::kDocumentQueryIndexesPlace, "ensureReceiptVoucherListIndexes", ensureReceiptVoucherListIndexes},
              {handler::kSearchIndexesPlace, "ensurePaymentVoucherSearchIndex", ensurePaymentVoucherSearchIndex},
              {handler::kSearchIndexesPlace, "ensureReceiptVoucherSearchIndex", ensureReceiptVoucherSearchIndex}};
  m.installSteps = {
      handler::installStep("ensurePaymentVoucherSchema", ensurePaymentVoucherSchema),
      handler::installStep("ensureReceiptVoucherSchema", ensureReceiptVoucherSchema),
      handler::installStep("ensurePaymentVoucherDocumentSchema", ensurePaymentVoucherDocumentSchema),
      handler::installStep("ensureReceiptVoucherDocumentSchema", ensureReceiptVoucherDocumentSchema),
  };
  return m;
}

}  // namespace qorvan::vouchers

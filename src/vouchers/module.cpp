#include "vouchers/module.hpp"

#include <string>
#include <vector>

#include "vouchers/voucher_http.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::vouchers {
namespace {

using Handler = void (*)(const VoucherKind&, http::Ctx&);

// The read rows of one kind; the fixed paths before /:id.
void addReadRows(std::vector<handler::Route>& rows, const VoucherKind& k) {
  const std::string base(k.path);
  const std::pair<std::string, Handler> reads[] = {
      {base, ListVouchers},
      {base + "/suggest-document-no", SuggestVoucherDocumentNo},
      {base + "/open-invoices", ListVoucherOpenInvoices},
      {base + "/payment-method/:id/resolve", ResolveVoucherPaymentMethod},
      {base + "/:id", GetVoucher},
  };
  for (const auto& [path, run] : reads) {
    rows.push_back({handler::Layer::Protected, "GET", path, [&k, run](http::Ctx& c) { run(k, c); }});
  }
}

}  // namespace

handler::Module module() {
  handler::Module m{.name = "vouchers", .subsystem = 11};
  addReadRows(m.routes, kPaymentVoucher);
  addReadRows(m.routes, kReceiptVoucher);
  // The aging reports read the voucher tables.
  m.referenceEnsures = {{"receiptVoucher", ensureReceiptVoucherSchema}, {"paymentVoucher", ensurePaymentVoucherSchema}};
  return m;
}

}  // namespace qorvan::vouchers

/*
 * Answers the requests for sales installments and for a suggested invoice number, ensuring the
 * invoice schema before any of them reads. The two installment lists share one path: it builds a
 * filter, obtains a ready reply text inside a snapshot transaction and sends it. The due list has
 * no filter and builds its JSON on every request.
 */
#include "sales/handlers.hpp"

#include <climits>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/handle_identity.hpp"
#include "handler/app.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/work.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::sales {
namespace {

// A query parameter as a positive id; anything else is no filter.
nlohmann::json arrayOf(const std::vector<nlohmann::ordered_json>& items) {
  // Starting from an explicit array makes an empty list go out as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : items) out.push_back(nlohmann::json(i));
  return out;
}

// Surrounding spaces are accepted: " 42 " gives 42, while a missing value, "abc", "-3" and
// 2147483648 all give 0.
int64_t positiveParam(const http::Ctx& c, std::string_view name) {
  auto v = c.req().query_param(name);
  if (!v) return 0;
  auto n = core::text::parse_int64(core::text::trim_space(*v));
  return n && *n > 0 && *n <= INT32_MAX ? *n : 0;
}

void answerInstallments(http::Ctx& c, int64_t invoiceID) {
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.ensure(ensureSalesInstallmentListIndexes);
  SalesInstallmentFilter f;
  f.salesInvoiceId = invoiceID;
  f.customerId = positiveParam(c, "customerId");
  f.status = c.req().query_param("status").value_or("");
  // Every kept part: one snapshot for the parts, their invoices and the
  // counts of changes that tell whether a kept reply still holds.
  const std::string database = db::handleIdentity(w.ctx(), w.db());
  const core::Time now = handler::wallNowTime();
  bool due = false;
  const std::shared_ptr<const std::string> reply = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return keptSalesInstallmentsReply(w.ctx(), tx, w.app().replies, database, f, now, &due);
  });
  // The flag is set inside the read-only transaction but acted on only after write has returned,
  // so the settling stays out of that snapshot.
  if (due) settleSalesInstallmentChangeCountsLater(w.ctx(), w.app().background, w.db());
  c.json_text(200, *reply);
}

}  // namespace

void SuggestSalesInvoiceDocumentNo(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  c.json(200, {{"status", "ok"}, {"documentNo", suggestSalesInvoiceDocumentNo(w.ctx(), w.db())}});
}

void ListSalesInstallments(http::Ctx& c) { answerInstallments(c, positiveParam(c, "salesInvoiceId")); }

void GetSalesInvoiceInstallments(http::Ctx& c) {
  // The invoice comes from the path here; customerId and status in the query still narrow the
  // list.
  const int64_t id = handler::pathID(c);
  answerInstallments(c, id);
}

void ListDueSalesInstallments(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.ensure(ensureSalesInstallmentListIndexes);
  auto items = w.read([&](db::Tx& tx) { return listDueSalesInstallments(w.ctx(), tx); });
  const auto count = static_cast<int64_t>(items.size());
  c.json(200, {{"status", "ok"}, {"dueCount", count}, {"items", arrayOf(items)}});
}

}  // namespace qorvan::sales

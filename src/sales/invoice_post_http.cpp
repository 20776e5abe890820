#include "sales/invoice_post_http.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/app.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "ledger/card_balances.hpp"
#include "org/branches.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "sales/till/supervisor.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "sales/invoice_precheck.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "sales/remote_submit.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

using Json = nlohmann::ordered_json;

struct PostSalesInvoiceBody {
  std::string supervisorUsername, supervisorPassword;
  static std::optional<PostSalesInvoiceBody> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    PostSalesInvoiceBody b;
    if (!handler::readText(j, "supervisorUsername", b.supervisorUsername) ||
        !handler::readText(j, "supervisorPassword", b.supervisorPassword)) {
      return std::nullopt;
    }
    return b;
  }
};

// A malformed body counts as empty.
PostSalesInvoiceBody postBody(const http::Ctx& c) {
  if (auto j = core::parseJsonBody(c.req().body)) {
    if (auto b = PostSalesInvoiceBody::fromJSON(*j)) return *b;
  }
  return {};
}

void replyItem(http::Ctx& c, const Json& item) {
  c.json_text(200,
              Json{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A posting step's failure: logged under its tag and answered 400 with the
// invoice's client message alone. An invoice gone is 404, and a lock handed
// over stays the database's, for the post to run again.
template <typename F>
void postStep(const std::string& tag, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logSalesInvoiceWriteErr(tag, &e);
    if (db::is_update_conflict(e)) throw;
    if (const auto* coded = dynamic_cast<const core::Error*>(&e); coded && coded->is("notFound")) throw;
    throw core::Error::refusal(400, salesInvoiceWriteClientMessage(&e));
  }
}

// The stock, item and journal columns posting writes are made before the
// transaction; inside it they are only probed.
void ensurePostSchemas(handler::Work& w) { w.ensure(ensureSalesInvoicePostSchemas); }

bool supervisorApproves(const http::Ctx& c, const PostSalesInvoiceBody& b) {
  if (b.supervisorUsername.empty() && b.supervisorPassword.empty()) return false;
  try {
    pos::verifyPosSupervisorCredentials(c, b.supervisorUsername, b.supervisorPassword);
    return true;
  } catch (const std::exception& e) {
    core::log_warn("sales invoice post: supervisor not approved, the cashier's caps apply: {}", e.what());
    return false;
  }
}

// The invoice read back after its write; a copy posted in the write gives
// its lines and tenders. read tells whether it came from the database.
SalesInvoiceRow reloadedOr(handler::Work& w, SalesInvoiceRow fallback, const char* status,
                           const SalesInvoiceRow* posted = nullptr, bool* read = nullptr) {
  try {
    SalesInvoiceRow r = posted && posted->id == fallback.id ? loadPostedSalesInvoice(w.ctx(), w.db(), *posted)
                                                            : loadSalesInvoice(w.ctx(), w.db(), fallback.id);
    if (read) *read = true;
    return r;
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("salesInvoice {}: {} but not read back: {}", fallback.id, status, e.what());
    fallback.status = status;
    return fallback;
  }
}

}  // namespace

void PostSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const PostSalesInvoiceBody body = postBody(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensurePostSchemas(w);
  // The reply reads the whole invoice after the post; the checks need only
  // the document.
  const SalesInvoiceRow inv = loadSalesInvoiceDocument(w.ctx(), w.db(), id);
  if (inv.status == states::document::kPosted) return replyItem(c, loadSalesInvoice(w.ctx(), w.db(), id).toJSON());
  if (inv.status != states::document::kDraft && inv.status != states::document::kHeld)
    throw core::Error::refusal(codes::kInvalidStatus);

  const bool override = supervisorApproves(c, body);
  std::vector<int64_t> balancesDue;
  // Before the post on the handle, again under the lock in its transaction.
  const auto check = [&](const db::Querier& q, const SalesInvoiceRow& r) {
    postStep(fmt::format("post.{}.validate", id),
             [&] { validateSalesInvoiceForPost(w.ctx(), q, override, r, &balancesDue); });
    postStep(fmt::format("post.{}.kitchen", id), [&] { validateKitchenFireBeforePost(w.ctx(), q, r); });
  };
  check(w.db(), inv);
  ledger::refreshAccountCardBalancesLater(w.ctx(), w.app().background, w.db(), balancesDue);
  const int64_t user = w.user().ID;
  bool begun = false;
  SalesInvoiceRow posted;
  try {
    // Invoices selling one item queue on its on-hand row as long as
    // documents do. A delete or a post that held the invoice and committed
    // runs the post again: it then finds the invoice gone or posted.
    handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
      begun = true;
      postStep(fmt::format("post.{}.tx", id), [&] {
        postSalesInvoiceTx(
            w.ctx(), tx, inv, user, [&](const SalesInvoiceRow& r) { check(tx, r); }, &posted);
      });
    });
  } catch (const std::exception& e) {
    // A transaction that never began is logged too; it answers 500.
    if (!begun) logSalesInvoiceWriteErr(fmt::format("post.{}.begin", id), &e);
    throw;
  }
  bool read = false;
  const SalesInvoiceRow reply = reloadedOr(w, inv, "Posted", &posted, &read);
  startRemoteEInvoiceSubmit(c, id, remoteSubmitSalesInvoiceEInvoice, read ? reply.eInvoiceStatus : std::string());
  replyItem(c, reply.toJSON());
}

void CancelSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.ensure(ensureSalesInstallmentSchema);
  const SalesInvoiceRow inv = loadSalesInvoice(w.ctx(), w.db(), id);
  if (inv.status == "Cancelled") return replyItem(c, inv.toJSON());
  if (inv.status != states::document::kDraft && inv.status != states::document::kHeld)
    throw core::Error::refusal(codes::kDocumentLocked);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) {
    if (!cancelSalesInvoiceTx(w.ctx(), tx, id, user)) {
      throw core::Error::refusal(codes::kConcurrentModification);
    }
    softDeleteSalesInstallmentsTx(w.ctx(), tx, id, user);
  });
  replyItem(c, reloadedOr(w, inv, "Cancelled").toJSON());
}

}  // namespace qorvan::sales

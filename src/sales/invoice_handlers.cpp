// The sales invoice routes: list, read, create, update and delete, and the
// four routes of a held point-of-sale invoice's lock. Posting and cancelling
// have routes of their own.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/app.hpp"
#include "handler/document_writes.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "sales/till/supervisor.hpp"
#include "sales/commercial_docs.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/handlers.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_delivery.hpp"
#include "sales/invoice_from_order.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "sales/pos_lock.hpp"
#include "handler/search_fill.hpp"
#include "sales/draft_delete/draft_delete.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using Json = nlohmann::ordered_json;

constexpr size_t kPosBodyLogBytes = 2000;

void replyItem(http::Ctx& c, int status, const Json& item) {
  c.json_text(status,
              Json{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool isPosChannel(std::string_view channel) { return text::equal_fold(text::trim_space(channel), "POS"); }
bool isPosRequest(const http::Ctx& c, const SalesInvoiceWriteRequest& req) {
  return isPosChannel(req.salesChannel) && !c.req().body.empty();
}
void logPosBody(const http::Ctx& c, std::string_view tag) {
  logSalesInvoiceWriteInfo(tag, text::cut_bytes(c.req().body, kPosBodyLogBytes));
}

void ensureWriteSchemas(handler::Work& w) {
  w.ensure(ensureSalesInvoiceSchema);
  w.ensureReferences({"branch", "warehouse", "currency", "tax", "account", "accountCard", "costCenter", "department",
                      "item", "service", "room", "medicalOperation"});
  w.ensure(ensureSalesInvoiceDeliveryColumns);
  w.ensure(ensureSalesInstallmentSchema);
}

// A failure answered 400 with its own text (a code, or the database's
// masked text).
template <typename F>
decltype(auto) asBadRequest(F&& fn) {
  return handler::answeringFailuresWith(400, std::forward<F>(fn));
}

// A save step: 400 with the client message of its failure, logged under tag
// when one is given.
template <typename F>
void saveStep(std::string_view tag, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (!tag.empty()) logSalesInvoiceWriteErr(tag, &e);
    throw core::Error::refusal(400, salesInvoiceWriteClientMessage(&e));
  }
}

// A failure answered 409 with its own text.
template <typename F>
void asConflict(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    throw core::Error::refusal(409, salesInvoiceWriteClientMessage(&e));
  }
}

// The steps create and update share after the header: installments, the
// delivery record, the order link and the lock of a held till invoice. A
// new row has no order link yet: it is written only when there is one.
void saveRest(const core::Context& ctx, db::Tx& tx, int64_t id, const SalesInvoiceWriteRequest& req,
              const SalesInvoiceNorm& n, int64_t user, bool created) {
  if (req.clearInstallments) {
    asBadRequest([&] { softDeleteSalesInstallmentsTx(ctx, tx, id, user); });
  } else {
    asBadRequest([&] {
      syncSalesInstallmentsFromWrite(ctx, tx, id, user, req.installmentFirstDue, req.installmentCount,
                                     req.installmentPeriodDays, n.creditTotal);
    });
  }
  saveStep("", [&] { saveSalesInvoiceDeliveryTx(ctx, tx, id, req.delivery, n.lines, user); });
  if (!created || req.salesOrderId) setSalesInvoiceSalesOrderLinkTx(ctx, tx, id, req.salesOrderId);
  if (n.status == states::document::kHeld && isPosChannel(n.salesChannel)) {
    const std::string key = normalizePosDeviceKey(req.deviceKey);
    asConflict([&] { claimPosHeldInvoice(ctx, tx, id, user, key); });
  }
}

// The invoice as a write answers it; a failed read after the commit does
// not undo the write.
std::optional<Json> readBack(handler::Work& w, int64_t id) {
  try {
    return loadSalesInvoice(w.ctx(), w.db(), id).toJSON();
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("salesInvoice {}: written, but not read back: {}", id, e.what());
    return std::nullopt;
  }
}

// The invoice a repeated client command key names: 200 with it (its id
// alone when it cannot be read); false when no live invoice has the key.
bool answerReplay(http::Ctx& c, handler::Work& w, const std::string& key) {
  int64_t id = 0;
  try {
    id = findSalesInvoiceIDByClientCommandKey(w.ctx(), w.db(), key);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
    return false;
  }
  auto item = readBack(w, id);
  replyItem(c, 200, item ? *item : Json{{"id", id}});
  return true;
}

struct KeyClash {};

SalesInvoiceRow loadedOr404(handler::Work& w, int64_t id) { return loadSalesInvoice(w.ctx(), w.db(), id); }

bool editable(const std::string& status) {
  return status == states::document::kDraft || status == states::document::kHeld;
}

std::string queryText(const http::Ctx& c, const char* key) { return c.req().query_param(key).value_or(""); }

// The device key of a lock route's body.
struct PosHeldLockRequest {
  std::string deviceKey, supervisorUsername, supervisorPassword;
  static std::optional<PosHeldLockRequest> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    PosHeldLockRequest r;
    if (!handler::readText(j, "deviceKey", r.deviceKey) ||
        !handler::readText(j, "supervisorUsername", r.supervisorUsername) ||
        !handler::readText(j, "supervisorPassword", r.supervisorPassword)) {
      return std::nullopt;
    }
    return r;
  }
};

struct LockRoute {
  int64_t id = 0;
  PosHeldLockRequest body;
  std::string key;
};
LockRoute lockRoute(http::Ctx& c) {
  LockRoute r;
  r.id = handler::pathID(c);
  r.body = handler::body<PosHeldLockRequest>(c);
  r.key = normalizePosDeviceKey(r.body.deviceKey);
  return r;
}

void replyOK(http::Ctx& c) { c.json(200, {{"status", "ok"}}); }
[[noreturn]] void heldConflict(int status) { throw core::Error::refusal(status, std::string(ErrHeldConflict)); }

}  // namespace

void ListSalesInvoices(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.ensure(ensureSalesInvoiceListIndexes);
  const http::ListQuery q = http::parseListQuery(c.req());
  SalesInvoiceListFilter f;
  f.status = queryText(c, "status");
  f.customerId = queryText(c, "customerId");
  f.externalRef = queryText(c, "externalRef");
  f.branchId = queryText(c, "branchId");
  f.warehouseId = queryText(c, "warehouseId");
  f.currencyId = queryText(c, "currencyId");
  f.salesChannel = queryText(c, "salesChannel");
  f.fulfillmentMode = queryText(c, "fulfillmentMode");
  f.dateFrom = queryText(c, "dateFrom");
  f.dateTo = queryText(c, "dateTo");
  bool installments = true;
  try {
    ensureSalesInstallmentSchema(w.ctx(), w.db());
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales invoice list: installment table not ensured, listed without open counts: {}", e.what());
    installments = false;
  }
  // The server's own database fills the search's text index when it
  // starts; another one's first filling runs in the background (over many
  // invoices it takes longer than a request may wait), and the list
  // meanwhile searches without it (the same rows in the same order).
  handler::searchIndexServes(w, q.Search, salesInvoiceSearchIndex(), "sales invoice search index",
                             ensureSalesInvoiceSearchIndex);
  SalesInvoiceListDue due;
  // One snapshot for the kept count and the page: a read-committed sum of
  // the count rows can meet a fold's rows both before and after it commits.
  std::string reply = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listSalesInvoices(w.ctx(), w.db(), tx, q, f, installments, &due);
  });
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), due.marks);
  if (due.count) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceKeptCount());
    // Invoice writes grow the installment list's counts too, and that list
    // may be read seldom.
    settleSalesInstallmentChangeCountsLater(w.ctx(), w.app().background, w.db());
  }
  if (due.customerCount)
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceCustomerKeptCount());
  if (due.customerStatusCount)
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceCustomerStatusKeptCount());
  if (due.currencyCount)
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceCurrencyKeptCount());
  if (due.dayCount) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceDayKeptCount());
  if (due.search || due.searchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), salesInvoiceSearchKeptCount(),
                                        due.searchToKeep, due.searchBranch);
  c.json_text(200, std::move(reply));
}

void GetSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  replyItem(c, 200, loadedOr404(w, id).toJSON());
}

void CreateSalesInvoice(http::Ctx& c) {
  const auto req = handler::body<SalesInvoiceWriteRequest>(c);
  if (isPosRequest(c, req)) logPosBody(c, "create.body");
  handler::Work w(c);
  ensureWriteSchemas(w);
  const SalesInvoiceNorm n = asBadRequest([&] { return normalizeSalesInvoiceWrite(w.ctx(), w.db(), req, 0, true); });
  const std::string key(text::trim_space(n.clientCommandKey));
  if (!key.empty() && answerReplay(c, w, key)) return;

  const int64_t user = w.user().ID;
  InsertedSalesInvoice ins;
  try {
    // The insert waits a little for a writer that holds its command key
    // uncommitted; a number the server makes is made under its turn.
    handler::writeNumbered(w, salesInvoiceNumbering(n.documentNo), [&](db::Tx& tx) {
      try {
        ins = insertSalesInvoice(w.ctx(), tx, n, user);
      } catch (const std::exception& e) {
        if (!key.empty() && db::is_unique_violation(e)) throw KeyClash{};
        logSalesInvoiceWriteErr("create.insert", &e);
        throw;
      }
      saveStep("create.lines", [&] { saveSalesInvoiceLines(w.ctx(), tx, ins.id, n.lines, user, true); });
      saveStep("create.payLines", [&] { saveSalesInvoicePayLines(w.ctx(), tx, ins.id, n.payLines, user, true); });
      saveRest(w.ctx(), tx, ins.id, req, n, user, true);
    });
  } catch (const KeyClash&) {
    // Another request with the same command won the insert.
    if (answerReplay(c, w, key)) return;
    throw core::Error::coded(codes::kConcurrentModification);
  }
  auto item = readBack(w, ins.id);
  replyItem(c, 201, item ? *item : Json{{"id", ins.id}, {"documentNo", n.documentNo}, {"status", n.status}});
}

void UpdateSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<SalesInvoiceWriteRequest>(c);
  if (isPosRequest(c, req)) logPosBody(c, fmt::format("update.{}.body", id));
  handler::Work w(c);
  ensureWriteSchemas(w);
  const SalesInvoiceRow before = loadedOr404(w, id);
  if (!editable(before.status)) throw core::Error::coded(codes::kDocumentLocked);
  const SalesInvoiceNorm n = asBadRequest([&] { return normalizeSalesInvoiceWrite(w.ctx(), w.db(), req, id, false); });
  const int64_t user = w.user().ID;
  // An edit that blanks the number, or changes it to one that looks made,
  // may make one: under the turn.
  const std::string typed = core::text::trimmed(n.documentNo), stored = core::text::trimmed(before.documentNo);
  const db::NumberTurn turn(w.ctx(), w.db(),
                            {"salesInvoice", 0,
                             typed.empty() ? stored.empty()
                                           : isAutoSalesInvoiceDocNo(typed) && !text::equal_fold(typed, stored)});
  w.write([&](db::Tx& tx) {
    asConflict([&] { lockSalesInvoiceEditableTx(w.ctx(), tx, id); });
    checkSalesInvoiceRevisionTx(w.ctx(), tx, id, req.revision);
    try {
      updateSalesInvoiceHeader(w.ctx(), tx, id, n, user);
    } catch (const core::Error& e) {
      if (e.is(ErrConcurrentModification)) throw;
      logSalesInvoiceWriteErr(fmt::format("update.{}.header", id), &e);
      throw;
    }
    saveStep("", [&] { saveSalesInvoiceLines(w.ctx(), tx, id, n.lines, user, false); });
    saveStep("", [&] { saveSalesInvoicePayLines(w.ctx(), tx, id, n.payLines, user, false); });
    saveRest(w.ctx(), tx, id, req, n, user, false);
  });
  auto item = readBack(w, id);
  replyItem(c, 200, item ? *item : before.toJSON());
}

void DeleteSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.ensure(ensureSalesInstallmentSchema);
  const SalesInvoiceRow inv = loadedOr404(w, id);
  if (!editable(inv.status)) throw core::Error::coded(codes::kDocumentLocked);
  // Under the lock a post takes, the status read again: a posted invoice is
  // not deleted.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    lockSalesInvoiceEditableTx(w.ctx(), tx, id);
    documents::softDeleteDraftSalesInvoiceTx(w.ctx(), tx, id, w.user().ID);
  });
  replyOK(c);
}

void CreateSalesInvoiceFromSalesOrder(http::Ctx& c) {
  const int64_t orderID = handler::pathID(c, "salesOrderId");
  handler::Work w(c);
  ensureWriteSchemas(w);
  w.ensure(ensureSalesCommercialSchemas);
  const int64_t user = w.user().ID;
  struct Outcome {
    int64_t id = 0;
    bool reused = false;
    std::string documentNo;
  };
  // The order's row lock, held to the commit, keeps two conversions apart:
  // the second waits and then finds the first one's draft. The new
  // invoice's number is made under its turn, taken first.
  const db::NumberTurn turn(w.ctx(), w.db(), salesInvoiceNumbering(""));
  const Outcome out = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    try {
      lockSalesCommStatusTx(w.ctx(), tx, salesOrderKind(), orderID);
    } catch (const core::Error& e) {
      if (!e.is("notFound")) throw;  // a deleted order may still have its draft
    }
    if (auto id = findReusableSalesOrderInvoiceTx(w.ctx(), tx, orderID)) return Outcome{*id, true, {}};
    if (salesOrderHasPostedInvoiceTx(w.ctx(), tx, orderID)) throw core::Error::coded(codes::kAlreadyInvoiced);
    const SalesCommRow order = loadSalesOrder(w.ctx(), w.db(), orderID, &tx);
    if (!text::equal_fold(text::trim_space(order.status), "Confirmed")) {
      throw core::Error::coded(codes::kSalesOrderNotConfirmed);
    }
    const SalesInvoiceWriteRequest req = buildSalesInvoiceFromSalesOrder(w.ctx(), tx, order);
    SalesInvoiceNorm n;
    saveStep("", [&] { n = normalizeSalesInvoiceWrite(w.ctx(), tx, req, 0, true); });
    const InsertedSalesInvoice ins = insertSalesInvoice(w.ctx(), tx, n, user);
    saveStep("fromOrder.lines", [&] { saveSalesInvoiceLines(w.ctx(), tx, ins.id, n.lines, user, true); });
    setSalesInvoiceSalesOrderLinkTx(w.ctx(), tx, ins.id, orderID);
    return Outcome{ins.id, false, ins.documentNo};
  });
  if (out.reused) {
    c.json_text(200,
                Json{{"status", "ok"}, {"item", loadSalesInvoice(w.ctx(), w.db(), out.id).toJSON()}, {"reused", true}}
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  auto item = readBack(w, out.id);
  replyItem(c, 201, item ? *item : Json{{"id", out.id}, {"documentNo", out.documentNo}, {"status", "Draft"}});
}

void ClaimPosHeldInvoice(http::Ctx& c) {
  const LockRoute r = lockRoute(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  // The expiry commits on its own, so the claim never holds locks on other
  // tills' invoices; a claim that meets an expiry in flight tries again.
  w.write([&](db::Tx& tx) { expireStalePosHeldLocks(w.ctx(), tx); });
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    try {
      w.write([&](db::Tx& tx) { claimPosHeldInvoice(w.ctx(), tx, r.id, w.user().ID, r.key); });
      break;
    } catch (const core::Error& e) {
      if (e.is(ErrHeldConflict)) {
        c.json_text(409, posHeldConflictBody(loadPosHeldLockInfo(w.ctx(), w.db(), r.id)).dump());
        return;
      }
      if (e.is("documentLocked")) throw core::Error::refusal(codes::kDocumentLockedAt409);
      if (attempt >= kAttempts || !db::is_lock_conflict(e)) throw;
      core::systemClock().sleepFor(std::chrono::milliseconds(20 * attempt));
    }
  }
  replyOK(c);
}

void RenewPosHeldInvoice(http::Ctx& c) {
  const LockRoute r = lockRoute(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  const int64_t n = w.write([&](db::Tx& tx) { return renewPosHeldLockTx(w.ctx(), tx, r.id, w.user().ID, r.key); });
  if (n < 1) heldConflict(403);
  replyOK(c);
}

void ForceClaimPosHeldInvoice(http::Ctx& c) {
  const LockRoute r = lockRoute(c);
  pos::verifyPosSupervisorCredentials(c, r.body.supervisorUsername, r.body.supervisorPassword);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  const int64_t n = w.write([&](db::Tx& tx) { return forceClaimPosHeldLockTx(w.ctx(), tx, r.id, w.user().ID, r.key); });
  if (n < 1) heldConflict(403);
  replyOK(c);
}

void ReleasePosHeldInvoiceLock(http::Ctx& c) {
  const LockRoute r = lockRoute(c);
  handler::Work w(c);
  w.ensure(ensureSalesInvoiceSchema);
  w.write([&](db::Tx& tx) { expireStalePosHeldLocks(w.ctx(), tx); });
  const bool anyHolder = pos::canForcePosLock(c);
  const int64_t n =
      w.write([&](db::Tx& tx) { return releasePosHeldLockTx(w.ctx(), tx, r.id, w.user().ID, r.key, anyHolder); });
  if (n < 1) heldConflict(403);
  replyOK(c);
}

}  // namespace qorvan::sales

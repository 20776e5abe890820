/*
 * Answers the HTTP requests that create, update, delete, post and cancel a voucher of either kind.
 * The body, where one is used, is parsed before the work is opened; then the schema is ensured,
 * the stored voucher loaded and its status checked, and the change written. That first status
 * check only gives an early answer, since another request may change the voucher before the write.
 * Update and delete therefore check again under the row lock, and cancel does so in the WHERE
 * clause of its UPDATE.
 */
#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/json_body.hpp"
#include "core/log.hpp"
#include "db/names.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "purchases/documents.hpp"
#include "sales/installments.hpp"
#include "vouchers/voucher_http.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"
#include "handler/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::vouchers {
namespace {

using handler::fail;

void reply(http::Ctx& c, int status, const Json& body) {
  // Stored text may contain bytes that are not valid UTF-8. With the replace handler, dump puts
  // the replacement character in their place, where the default handler would throw and lose the
  // reply.
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
void replyItem(http::Ctx& c, int status, Json item) {
  reply(c, status, Json{{"status", "ok"}, {"item", std::move(item)}});
}

// The body as the kind's write request, read before the database is opened.
VoucherWriteRequest requestBody(const VoucherKind& k, const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<VoucherWriteRequest> r;
  // Text that is not JSON and JSON of the wrong shape both leave r empty, so they get the same
  // refusal.
  if (j) r = VoucherWriteRequest::fromJSON(k, *j);
  if (!r) throw core::Error::refusal(codes::kInvalidRequestBodyText);
  return std::move(*r);
}

void ensureSchema(const handler::Work& w, const VoucherKind& k) {
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
}

// The live voucher; a missing one answers 404 "notFound".
Json loaded(const handler::Work& w, const VoucherKind& k, int64_t id) {
  try {
    return loadVoucherReply(w, k, id);
  } catch (const core::Error& e) {
    if (e.text() == handler::ErrNoRows) fail(handler::ErrNotFound);
    throw;
  }
}

// The live voucher without its party's balance, which a post does not
// check; a missing one answers 404 "notFound".
Json loadedForPost(handler::Work& w, const VoucherKind& k, int64_t id) {
  try {
    return w.read([&](db::Tx& tx) { return loadVoucherTx(w.ctx(), tx, k, id); });
  } catch (const core::Error& e) {
    if (e.text() == handler::ErrNoRows) fail(handler::ErrNotFound);
    throw;
  }
}

// The voucher after a committed write; a failed read-back only logs, the
// write stands.
std::optional<Json> readBack(const handler::Work& w, const VoucherKind& k, int64_t id) {
  try {
    return loadVoucherReply(w, k, id);
  } catch (const std::exception& e) {
    core::log_warn("{} {}: written, but not read back: {}", k.table, id, e.what());
    return std::nullopt;
  }
}

// Sends the voucher as read back. If that failed, before is sent instead, with its status
// overwritten when the caller names one, so a post or cancel still shows its new state.
void replyChanged(http::Ctx& c, const handler::Work& w, const VoucherKind& k, int64_t id, Json before,
                  const char* status) {
  auto item = readBack(w, k, id);
  if (!item && status) before["status"] = status;
  replyItem(c, 200, item ? std::move(*item) : std::move(before));
}

// A voucher without a status key counts as a draft; a status that is present but not a string
// makes value() throw.
std::string statusOf(const Json& v) { return v.value("status", std::string("Draft")); }

}  // namespace

void CreateVoucher(const VoucherKind& k, http::Ctx& c) {
  const VoucherWriteRequest req = requestBody(k, c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w, k);
  // Normalisation runs in a read of its own, so a refused body never reaches the numbered write.
  // The 0 says that there is no existing voucher to exclude.
  const VoucherNorm n = w.read([&](db::Tx& tx) { return normalizeVoucherWrite(w.ctx(), tx, k, 0, req); });
  const int64_t user = w.user().ID;
  // The header goes first because its new id is what both line savers attach to. The last field of
  // the braces is true when the request left the number blank.
  const auto [id, number] = handler::writeNumbered(w, {k.table, 0, n.documentNo.empty()}, [&](db::Tx& tx) {
    auto made = insertVoucher(w.ctx(), tx, k, user, n);
    saveVoucherPayLines(w.ctx(), tx, k, made.first, n.payLines, user, true);
    saveVoucherAllocLines(w.ctx(), tx, k, made.first, n.allocLines, user, true);
    return made;
  });
  auto item = readBack(w, k, id);
  replyItem(c, 201, item ? std::move(*item) : Json{{"id", id}, {"documentNo", n.documentNo}, {"status", n.status}});
}

void UpdateVoucher(const VoucherKind& k, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const VoucherWriteRequest req = requestBody(k, c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w, k);
  Json before = loaded(w, k, id);
  // A posted or cancelled voucher is refused before its body is checked.
  if (before.value("status", "") != states::document::kDraft) fail(purchases::ErrDocumentLocked);
  // The voucher's own id is passed as the one to exclude, unlike the 0 of a create.
  const VoucherNorm n = w.read([&](db::Tx& tx) { return normalizeVoucherWrite(w.ctx(), tx, k, id, req); });
  const int64_t user = w.user().ID;
  w.write(db::TxOptions::with_lock_timeout(kVoucherPostLockWaitSeconds), [&](db::Tx& tx) {
    try {
      // The draft check above ran before this transaction, so the row is locked and checked again
      // before anything is written.
      lockVoucherDraftTx(w.ctx(), tx, k, id);
    } catch (const core::Error& e) {
      // A refusal that carries a code is answered as 409 with the same code, as the voucher
      // changed after it was loaded; an error without a code passes up unchanged.
      if (!e.code().empty()) throw core::Error::refusal(409, e.code());
      throw;
    }
    updateVoucherHeader(w.ctx(), tx, k, id, user, n);
    // With isCreate false, the lists replace the stored lines: live lines whose ids are not sent
    // again are soft-deleted.
    saveVoucherPayLines(w.ctx(), tx, k, id, n.payLines, user, false);
    saveVoucherAllocLines(w.ctx(), tx, k, id, n.allocLines, user, false);
  });
  replyChanged(c, w, k, id, std::move(before), nullptr);
}

void DeleteVoucher(const VoucherKind& k, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w, k);
  if (statusOf(loaded(w, k, id)) != states::document::kDraft) fail(purchases::ErrDocumentLocked);
  // Under the lock a post takes, the status read again: a posted voucher is
  // not deleted.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    lockVoucherDraftTx(w.ctx(), tx, k, id);
    softDeleteDraftVoucherTx(w.ctx(), tx, k, id, w.user().ID);
  });
  reply(c, 200, Json{{"status", "ok"}});
}

void PostVoucher(const VoucherKind& k, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureSchema(w, k);
  Json before = loadedForPost(w, k, id);
  const std::string status = statusOf(before);
  // Posting a posted voucher again succeeds and writes nothing. It is loaded once more because
  // before lacks the party's balance.
  if (status == states::document::kPosted) return replyItem(c, 200, loaded(w, k, id));
  if (status != states::document::kDraft) fail(purchases::ErrInvalidStatus);
  // The checks against the invoices run once, in the post's transaction
  // under their locks.
  const PostingVoucher v = PostingVoucher::of(k, before);
  // Refuses a draft stored without lines before any posting transaction is opened.
  if (v.payLines.empty()) fail("payLinesRequired");
  if (v.allocLines.empty()) fail("allocLinesRequired");
  // DDL before the transaction; without the installment table a receipt
  // posts without paying installments down.
  bool installments = false;
  if (!k.paysOut) {
    try {
      w.ensure(sales::ensureSalesInstallmentSchema);
      installments = true;
    } catch (const std::exception& e) {
      // If the request's own context has ended, the failure is passed up; only a schema failure
      // under a live context lets the post go on without installments.
      if (!w.ctx().err().empty()) throw;
      core::log_warn("{} {}: posted without installments, their schema failed: {}", k.table, id, e.what());
    }
  }
  const int64_t user = w.user().ID;
  // A delete that held the voucher and committed runs the post again: it
  // then finds no voucher.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) { postVoucherTx(w.ctx(), tx, k, user, id, installments); });
  replyChanged(c, w, k, id, std::move(before), "Posted");
}

void CancelVoucher(const VoucherKind& k, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w, k);
  Json before = loaded(w, k, id);
  const std::string status = statusOf(before);
  // Repeating a cancel succeeds and returns the voucher as loaded, with no write.
  if (status == "Cancelled") return replyItem(c, 200, std::move(before));
  if (status != states::document::kDraft) fail(purchases::ErrDocumentLocked);
  const std::string t(k.table);
  // One guarded statement takes the place of a lock and a second read: it changes the row only
  // while it is live and still a draft. If a post commits between the load and this update, no row
  // matches, changed is 0 and the request is refused as a concurrent modification.
  const int64_t changed = w.db()->exec(
      w.ctx(),
      fmt::format("UPDATE {} SET {} = 'Cancelled', {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT "
                  "FROM TRUE AND {} = 'Draft'",
                  db::quote_ident(t), db::quote_ident(k.col("Status")), db::quote_ident(k.col("UserId")),
                  db::quote_ident(k.col("DateTime")), db::quote_ident(k.idColumn()),
                  db::quote_ident(k.col("IsDeleted")), db::quote_ident(k.col("Status"))),
      {handler::writerID(w.user().ID), id});
  if (changed == 0) throw core::Error::refusal(codes::kConcurrentModification);
  replyChanged(c, w, k, id, std::move(before), "Cancelled");
}

}  // namespace qorvan::vouchers

#include "ledger/journals_http.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/dbtime.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/app.hpp"
#include "handler/background_once.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "http/lists/report_pager.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_read.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/manual_journals.hpp"
#include "org/branch_currency.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"

namespace qorvan::ledger {
namespace {

// The path id above 0, else 400 "invalidId" before any database work.
int64_t journalPathID(const http::Ctx& c) {
  auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::coded(codes::kInvalidId);
  return *id;
}

// The save body; one that does not decode is "dataError", as the journal
// screens expect, not the skeleton's "invalid request body".
JournalSaveRequest saveBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<JournalSaveRequest> r;
  if (j) r = JournalSaveRequest::fromJSON(*j);
  if (!r) throw core::Error::refusal(codes::kDataError);
  return std::move(*r);
}

// The writes go on without the schema step: a table that is really missing
// fails them with the database's own error.
void ensureForWrite(handler::Work& w) {
  try {
    w.ensure(ensureJournalManualSchema);
  } catch (const std::exception& e) {
    core::log_warn("journals: the schema step failed, the write goes on: {}", e.what());
  }
}

// One transaction that waits a while for the header's lock; a lock it does
// not get in time is "recordLocked". A lock handed over by a holder that
// committed runs the whole transaction again (handler::writeRerunAfterHandover),
// so that it reads what the holder committed: a post racing a delete never
// posts a deleted journal, nor deletes a posted one.
constexpr int kJournalLockAttempts = 4;
template <typename F>
decltype(auto) writeLocked(handler::Work& w, F&& fn) {
  try {
    return handler::writeRerunAfterHandover(
        w, kJournalLockWaitSeconds, kJournalLockAttempts,
        [](const std::exception& e) { return db::is_lock_conflict(e); }, fn);
  } catch (const core::Error& e) {
    if (db::find_db_error(e) && db::is_lock_conflict(e)) throw core::Error::coded(codes::kRecordLocked);
    throw;
  }
}

std::optional<journalDetail> readBack(handler::Work& w, int64_t id) {
  try {
    return w.read([&](db::Tx& tx) { return loadJournalDetail(w.ctx(), db::Querier(tx), id); });
  } catch (const std::exception& e) {
    core::log_warn("journal {}: written, but not read back: {}", id, e.what());
    return std::nullopt;
  }
}

// The journal as the write leaves it, read in the write's own transaction
// before its commit, so the reply takes no transaction of its own.
std::optional<journalDetail> readBackTx(handler::Work& w, db::Tx& tx, int64_t id) {
  try {
    return loadJournalDetail(w.ctx(), db::Querier(tx), id);
  } catch (const std::exception& e) {
    core::log_warn("journal {}: written, but not read back: {}", id, e.what());
    return std::nullopt;
  }
}

void replyItem(http::Ctx& c, nlohmann::ordered_json item) {
  nlohmann::ordered_json body{{"status", "ok"}, {"item", std::move(item)}};
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The same reply of one entry, its text written without building it.
void replyDetail(http::Ctx& c, const journalDetail& d) {
  std::string body = "{\"status\":\"ok\",\"item\":";
  body.reserve(1024);
  appendJournalDetailText(body, d);
  body.push_back('}');
  c.json_text(200, std::move(body));
}

void saveJournal(http::Ctx& c, int64_t id) {
  const JournalSaveRequest req = saveBody(c);
  handler::Work w(c);
  ensureForWrite(w);
  if (req.BranchID < 1) fail(org::ErrBranchRequired);
  ManualJournalSave save{&req, id, {}, w.user().ID};
  const std::string given(core::trim_space(req.DocumentNo));
  save.NumberIsNext = given.empty();
  int64_t saved = 0;
  std::optional<journalDetail> detail;
  const auto write = [&](db::Tx& tx) {
    journalDetail written;
    handler::writeUnderNextStockDocNo(w.ctx(), tx, kJournalNumbering, given, [&](const std::string& number) {
      save.DocumentNo = number;
      written = journalDetail{};
      saved = saveManualJournalTx(w.ctx(), tx, save, &written);
    });
    // A new journal's reply comes from what it wrote, when it could.
    detail = written.ID > 0 ? std::optional(std::move(written)) : readBackTx(w, tx, saved);
  };
  // A new journal locks nothing but its number, and waits a little for a
  // save that holds it uncommitted (handler::writeStepPastClashes says why).
  if (id == 0) {
    handler::writeNumbered(w, {kJournalNumbering.table, 0, given.empty()}, write);
  } else {
    // An edit that blanks the number takes the next one, under the turn.
    const db::NumberTurn turn(w.ctx(), w.db(), {kJournalNumbering.table, 0, given.empty()});
    writeLocked(w, write);
  }
  if (detail) return replyDetail(c, *detail);
  journalListRow row;
  row.ID = saved;
  row.DocumentNo = save.DocumentNo;
  replyItem(c, journalListRowJSON(row));
}

}  // namespace

void SuggestJournalCode(http::Ctx& c) {
  handler::Work w(c);
  // The manual schema makes the index the next number is read from; without
  // it the read walks every entry.
  w.ensure(ensureJournalManualSchema);
  c.json(200, {{"status", "ok"}, {"code", nextJournalDocumentNo(w.ctx(), w.db())}});
}

namespace {

// The whole list walked in the background from its nearest mark, in a
// snapshot of its own, keeping the marks it passes for every page; one walk
// per order at a time.
void keepJournalPageMarksLater(handler::Work& w, const JournalListFilter& f, const http::ListQuery& q) {
  handler::startOncePerDatabase(w.ctx(), w.app().background, w.db(),
                                fmt::format("journal page marks {} {}", q.SortBy, q.SortDir), std::chrono::minutes(5),
                                [f, sortBy = q.SortBy, sortDir = q.SortDir](const core::Context& bctx,
                                                                            const std::shared_ptr<db::Database>& d) {
                                  try {
                                    db::Tx tx = d->begin(bctx, db::TxOptions::snapshot_read_only());
                                    JournalPageMarks far{.walkFar = true};
                                    // A page past the end: the walk ends with the list.
                                    listJournalPage(bctx, db::Querier(tx), f, sortBy, sortDir, int64_t{1} << 30, 1,
                                                    &far);
                                    tx.commit();
                                  } catch (const core::Error& e) {
                                    core::log_warn("journal page marks: not kept, later: {}", e.what());
                                  }
                                });
}

}  // namespace

void ListJournals(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureJournalSchema);
  http::ListQuery q = http::parseListQuery(c);
  const auto& r = c.req();
  JournalListFilter f;
  f.From = core::parseReportDateQuery(r.query_param("from").value_or(""), false);
  f.To = core::parseReportDateQuery(r.query_param("to").value_or(""), true);
  f.BranchID = core::text::parse_int64(core::trim_space(r.query_param("branchId").value_or(""))).value_or(0);
  f.SourceType = std::string(core::trim_space(r.query_param("sourceType").value_or("")));
  f.Search = q.Search;
  if (q.SortBy.empty()) q.SortBy = "id";
  w.ensure(ensureJournalListIndexes);
  w.ensure(ensureJournalSearchCounts);
  // The count and the page in one snapshot, so that they agree.
  bool due = false;
  JournalPageMarks marks;
  JournalSearchAsk ask;
  auto [total, rows] = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    const db::Querier qr(tx);
    const int64_t n = countJournalRows(w.ctx(), qr, f, &due, &ask);
    http::applyListAll(q, n);
    return std::pair{n, listJournalPage(w.ctx(), qr, f, q.SortBy, q.SortDir, http::listSkip(q), q.PageSize, &marks)};
  });
  if (due) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), journalKeptCount());
  if (marks.due) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), journalOrderChanges());
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), journalKeyOrderChanges());
  }
  if (marks.wanted) keepJournalPageMarksLater(w, f, q);
  if (ask.due || ask.keep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), journalSearchKeptCount(), ask.keep,
                                        f.BranchID > 0 ? std::optional<int64_t>(f.BranchID) : std::nullopt);
  http::ListReplyText text(rows.size());
  for (const auto& row : rows) text.add(journalListRowJSON(row));
  const nlohmann::json summary = nlohmann::json::object();
  c.json_text(200, text.finish(std::max<int64_t>(q.Page, 1), std::max<int64_t>(q.PageSize, 1), total, q, &summary));
}

void GetJournal(http::Ctx& c) {
  const int64_t id = journalPathID(c);
  handler::Work w(c);
  w.ensure(ensureJournalSchema);
  try {
    replyDetail(c, w.read([&](db::Tx& tx) { return loadJournalDetail(w.ctx(), db::Querier(tx), id); }));
  } catch (const core::Error& e) {
    if (e.text() == ErrNoRows) fail(ErrNotFound);
    throw;
  }
}

void CreateJournal(http::Ctx& c) { saveJournal(c, 0); }

void UpdateJournal(http::Ctx& c) { saveJournal(c, journalPathID(c)); }

void writeManualJournalRoute(http::Ctx& c, const ManualJournalWrite& write) {
  const int64_t id = journalPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureForWrite(w);
  writeLocked(w, [&](db::Tx& tx) { write(w.ctx(), tx, id, w.user().ID); });
  const std::optional<journalDetail> d = readBack(w, id);
  if (!d) return replyItem(c, nlohmann::ordered_json::object());
  replyDetail(c, *d);
}

void PostJournal(http::Ctx& c) {
  const int64_t id = journalPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureForWrite(w);
  const journalDetail posted =
      writeLocked(w, [&](db::Tx& tx) { return postManualJournalReadTx(w.ctx(), tx, id, w.user().ID); });
  replyDetail(c, posted);
}

void DeleteJournal(http::Ctx& c) {
  const int64_t id = journalPathID(c);
  handler::Work w(c);
  ensureForWrite(w);
  writeLocked(w, [&](db::Tx& tx) { deleteManualJournalTx(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::ledger

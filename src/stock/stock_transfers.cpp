/*
 * Handles the routes of stock transfers, which move items from one warehouse to another. A
 * transfer is saved as a draft whose header and lines are replaced together, then posted once.
 * Save, post and delete each lock the stored header and read its status again inside their
 * transaction, which keeps a posted transfer from being changed, posted twice or deleted. The post
 * makes paired stock moves, an optional freight journal entry and the change of status in a single
 * transaction, with workshop checks at its start and end. Save and post then read the document
 * back in a separate step for the reply.
 */
#include "stock/stock_transfers.hpp"

#include <fmt/format.h>

#include <array>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/locked_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_schema.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_doc_lock.hpp"
#include "stock/stock_ledger.hpp"
#include "stock/stock_list_filters.hpp"
#include "stock/stock_list_page.hpp"
#include "stock/stock_transfer_links.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::stock {
namespace {

// Ids above the range of a 32-bit INTEGER column are answered as not found without a query.
constexpr int64_t kMaxInteger = 2147483647;

// A transfer line has one quantity, which the post reads as qty[0]; the direction comes from the
// header's two warehouses and not from the line.
const StockDocShape kSpec{.header = "stockTransfer",
                          .sourceType = "stockTransfer",
                          .qtyFields = {"Qty", ""},
                          .ensure = ensureStockDocumentSchemas};

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

std::string textOr(const db::Row& r, int col) { return r.opt_string(col).value_or(""); }
// A NULL link or card reads as 0, and the code below takes an id below 1 to mean there is none.
int64_t intOr(const db::Row& r, int col) { return r.opt_int64(col).value_or(0); }

// A header without a date is shown and posted under the current time, so each read of such a row
// can give a different date.
core::Time dateOr(const db::Row& r, int col) {
  if (auto t = r.opt_time(col)) return core::TimeFromLocal(*t);
  return handler::wallNowTime();
}

// Header columns of a row, with the warehouses' names (live only for lists).
constexpr const char* kRowColumns =
    "h.\"stockTransferId\", h.\"stockTransferDocumentNo\", h.\"stockTransferDate\", "
    "h.\"stockTransferFromWarehouseId\", wf.\"warehouseTxt\", h.\"stockTransferToWarehouseId\", wt.\"warehouseTxt\", "
    "h.\"stockTransferStatus\", h.\"stockTransferNotes\"";

// The live condition belongs to the join, not to WHERE, so a transfer whose warehouse was deleted
// stays in the list and only loses that name. With liveWarehouses false the name of a deleted
// warehouse is still shown. The inner format puts the alias in place of {0}, so "wf" gives AND
// wf."warehouseIsDeleted" IS DISTINCT FROM TRUE.
std::string fromJoins(bool liveWarehouses) {
  const char* live = liveWarehouses ? " AND {0}.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE" : "";
  return fmt::format(
      " FROM \"stockTransfer\" h LEFT JOIN \"warehouse\" wf ON wf.\"warehouseId\" = h.\"stockTransferFromWarehouseId\"{} "
      "LEFT JOIN \"warehouse\" wt ON wt.\"warehouseId\" = h.\"stockTransferToWarehouseId\"{}",
      fmt::format(fmt::runtime(live), "wf"), fmt::format(fmt::runtime(live), "wt"));
}

constexpr const char* kLiveLineCount =
    "(SELECT COUNT(*) FROM \"stockTransferLine\" l WHERE l.\"stockTransferId\" = h.\"stockTransferId\" AND "
    "l.\"stockTransferLineIsDeleted\" IS DISTINCT FROM TRUE)";

// Reads by position, so the indexes 0 to 8 must follow the order of kRowColumns. Each query that
// uses it begins with those columns and puts its own from index 9 on.
nlohmann::ordered_json rowJSON(const db::Row& r, int64_t lineCount) {
  return {{"id", intOr(r, 0)},
          {"documentNo", textOr(r, 1)},
          {"docDate", core::formatDBTimeRFC3339(dateOr(r, 2))},
          {"fromWarehouseId", intOr(r, 3)},
          {"fromWarehouseTxt", textOr(r, 4)},
          {"toWarehouseId", intOr(r, 5)},
          {"toWarehouseTxt", textOr(r, 6)},
          {"status", textOr(r, 7)},
          {"notes", textOr(r, 8)},
          {"lineCount", lineCount}};
}

// The header as a post or delete reads it, locked to the end of tx.
struct LockedTransfer {
  std::string status;
  // The ids are 0 where the column is NULL. The revision is not interpreted here; it is handed to
  // the workshop's validate step together with the request id.
  int64_t fromID = 0, toID = 0, requestID = 0, ticketID = 0, revision = 0;
  core::Decimal freight;
  std::string freightNotes;
  int64_t creditCardID = 0;
  core::Time date;
};

// The status has to be read under the lock: two posts arriving together could otherwise both see a
// draft and move the stock twice. A deleted transfer is answered as not found, like a missing one.
// The fields are read by position, so a new column belongs at the end of the SELECT.
LockedTransfer lockTransfer(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (id > kMaxInteger) failCode(codes::kNotFound);
  const std::string read =
      "SELECT \"stockTransferStatus\", \"stockTransferFromWarehouseId\", \"stockTransferToWarehouseId\", "
      "\"stockTransferMaintenanceMaterialRequestId\", \"stockTransferMaintenanceTicketId\", "
      "\"stockTransferMaintenanceMaterialRequestRevision\", COALESCE(\"stockTransferFreightAmount\", 0), "
      "\"stockTransferFreightNotes\", \"stockTransferFreightCreditAccountCardId\", \"stockTransferDate\" FROM "
      "\"stockTransfer\" WHERE \"stockTransferId\" = ? AND \"stockTransferIsDeleted\" IS DISTINCT FROM TRUE";
  auto row = handler::lockRowReadAgainTx(ctx, tx, read, {id});
  if (!row) failCode(codes::kNotFound);
  LockedTransfer t;
  t.status = textOr(*row, 0);
  t.fromID = intOr(*row, 1);
  t.toID = intOr(*row, 2);
  t.requestID = intOr(*row, 3);
  t.ticketID = intOr(*row, 4);
  t.revision = intOr(*row, 5);
  t.freight = row->get_decimal(6);
  t.freightNotes = textOr(*row, 7);
  t.creditCardID = intOr(*row, 8);
  t.date = dateOr(*row, 9);
  return t;
}

// The schema steps of the reads and writes, which go on when they fail.
void ensureTransferTables(handler::Work& w, const handler::EnsureFn& more = {}) {
  // The caller can add one more schema step through the last argument, as the post does for the
  // quantity column.
  ensureStockDocOrGoOn(w, kSpec, false, more);
  try {
    w.ensure(ensureStockTransferLinkColumns);
  } catch (const std::exception& e) {
    core::log_warn("stockTransfer: the link columns could not be made, the request goes on: {}", e.what());
  }
}

// A workshop or freight step's failure: 400 with the workshop's message.
template <typename F>
void workshopStep(F&& fn) {
  // Each standard exception that leaves the step becomes a refusal with status 400, database
  // errors included. The throw also ends the transaction body around it, so no later step of the
  // post runs.
  try {
    fn();
  } catch (const std::exception& e) {
    throw core::Error::refusal(400, maintenanceWriteClientMessage(&e));
  }
}

// The name serves only the freight memo, so a failed read gives an empty name and the post goes
// on. A lock conflict is the exception: it is passed on, because it concerns the whole transaction
// and not just this text.
std::string warehouseName(const core::Context& ctx, db::Tx& tx, int64_t id) {
  try {
    auto row = tx.query_row(ctx, "SELECT \"warehouseTxt\" FROM \"warehouse\" WHERE \"warehouseId\" = ?", {id});
    return row ? textOr(*row, 0) : "";
  } catch (const core::Error& e) {
    if (db::is_lock_conflict(e)) throw;
    core::log_warn("stockTransfer: the name of warehouse {} is left out of the freight memo: {}", id, e.what());
    return "";
  }
}

// A path id of 0 creates a transfer, a higher one changes that transfer. The request is checked
// and its lines are prepared before the transaction begins, which keeps the time under lock short.
void saveTransfer(http::Ctx& c, int64_t pathID) {
  const StockSaveRequest req = stockSaveBody(c);
  // Missing warehouses are tested before equal ones, so a request with 0 and 0 is told that a
  // warehouse is required and not that the two must differ.
  if (req.fromWarehouseId < 1 || req.toWarehouseId < 1) failCode(codes::kWarehouseRequired);
  if (req.fromWarehouseId == req.toWarehouseId) failCode(codes::kWarehousesMustDiffer);
  if (req.freightAmount < core::Decimal()) failCode(codes::kInvalidAmount);
  // Freight of 25 without a credit card is refused already at the save. A card without freight is
  // accepted but not stored, as the card value below becomes NULL.
  if (req.freightAmount > core::Decimal() && req.freightCreditAccountCardId < 1)
    failCode(codes::kFreightAccountsRequired);
  handler::Work w(c, handler::Timeout::Document);
  ensureTransferTables(w);
  const db::Value user = handler::writerID(w.user().ID);
  const core::CivilTime date = core::LocalCivil(handler::parseStockDocDate(req.docDate));
  const std::string given(core::trim_space(req.documentNo));
  std::string number;
  std::vector<StockLineWrite> lines;
  for (size_t i = 0; i < req.lines.size(); ++i) {
    // The position counts the lines of the request, not those kept: if the second of three gives
    // no write, the others are still passed positions 1 and 3.
    if (auto l = stockQtyLineWrite(req.lines[i], i + 1)) lines.push_back(std::move(*l));
  }
  const core::Decimal freight = req.freightAmount;
  const db::Value card = freight.micros() > 0 && req.freightCreditAccountCardId > 0
                             ? db::Value(req.freightCreditAccountCardId)
                             : db::Value();
  // The number goes first, once it is chosen.
  std::vector<db::Value> values = {std::string(),
                                   date,
                                   req.fromWarehouseId,
                                   req.toWarehouseId,
                                   core::text::trimToVarchar222(req.notes),
                                   freight,
                                   core::text::trimToVarchar222(req.freightNotes),
                                   card,
                                   user};
  // Taken before the transaction starts and held until this function returns. The last value says
  // whether a number has to be chosen because the client gave none.
  const db::NumberTurn turn(w.ctx(), w.db(), {kSpec.header, 0, given.empty()});
  const int64_t saved = writeStockDocLocked(w, [&](db::Tx& tx) {
    // A fresh copy for each run of the body, so a repeated run would start from the path's id
    // again and not from the id of an earlier insert.
    int64_t id = pathID;
    // For an existing transfer this lock comes before the first write, and a posted one is refused
    // with its header and lines untouched.
    if (id > 0 && stockDocPosted(lockTransfer(w.ctx(), tx, id).status)) failCode(codes::kAlreadyPosted);
    number = handler::writeUnderNextStockDocNo(
        w.ctx(), tx, StockDocNumbers(kSpec, "ST").at, given, [&](const std::string& no) {
          // The number is known only inside this callback, so its place at the front of the values
          // is filled here.
          values[0] = no;
          // Tests pathID and not id, because the insert below assigns id; a second call would
          // otherwise take a new transfer for a stored one.
          if (pathID > 0) {
            // The UPDATE needs the id as a tenth value, for its WHERE. It goes into a copy, so the
            // shared list keeps the nine values that match the INSERT.
            std::vector<db::Value> args = values;
            args.emplace_back(id);
            tx.exec(w.ctx(),
                    "UPDATE \"stockTransfer\" SET \"stockTransferDocumentNo\" = ?, \"stockTransferDate\" = ?, "
                    "\"stockTransferFromWarehouseId\" = ?, \"stockTransferToWarehouseId\" = ?, \"stockTransferNotes\" = ?, "
                    "\"stockTransferFreightAmount\" = ?, \"stockTransferFreightNotes\" = ?, "
                    "\"stockTransferFreightCreditAccountCardId\" = ?, \"stockTransferUserId\" = ?, "
                    "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
                    args);
            return;
          }
          id = tx.query_row(w.ctx(),
                            "INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferDate\", "
                            "\"stockTransferFromWarehouseId\", \"stockTransferToWarehouseId\", \"stockTransferNotes\", "
                            "\"stockTransferFreightAmount\", \"stockTransferFreightNotes\", "
                            "\"stockTransferFreightCreditAccountCardId\", \"stockTransferUserId\", "
                            "\"stockTransferStatus\", \"stockTransferIsDeleted\", \"stockTransferDateTime\") VALUES (?, ?, "
                            "?, ?, ?, ?, ?, ?, ?, 'Draft', FALSE, CURRENT_TIMESTAMP) RETURNING \"stockTransferId\"",
                            values)
                   ->get_int64(0);
        });
    // The lines are replaced as a whole: the stored ones are retired before the new ones go in. In
    // the reverse order the new lines would be retired too.
    retireStockDocLines(w.ctx(), tx, kSpec, id, user);
    for (const auto& l : lines) insertStockDocLine(w.ctx(), tx, kSpec, id, l, user);
    return id;
  });
  // The transfer is already written at this point, so a failed read must not be reported as a
  // failed save. The client then gets the id and number alone, enough to open the document again.
  try {
    return replyStockItem(c, w.read([&](db::Tx& tx) { return loadStockTransfer(w.ctx(), tx, saved); }));
  } catch (const std::exception& e) {
    core::log_warn("stockTransfer {}: written, but not read back: {}", saved, e.what());
  }
  replyStockItem(c, {{"id", saved}, {"documentNo", number}});
}

}  // namespace

// Uses the caller's transaction and throws the no-rows error for an id out of range as well as for
// a missing or deleted transfer, so a route has one case to translate.
nlohmann::ordered_json loadStockTransfer(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (id < 1 || id > kMaxInteger) throw core::Error(std::string(handler::ErrNoRows));
  // The nine shared columns come first, which puts the freight amount at index 9 and the request's
  // revision at 15. Names of deleted warehouses are kept, so an old document stays readable.
  auto head = tx.query_row(
      ctx,
      fmt::format("SELECT {}, COALESCE(h.\"stockTransferFreightAmount\", 0), h.\"stockTransferFreightNotes\", "
                  "h.\"stockTransferFreightCreditAccountCardId\", h.\"stockTransferFreightJournalEntryId\", "
                  "h.\"stockTransferMaintenanceMaterialRequestId\", h.\"stockTransferMaintenanceTicketId\", "
                  "h.\"stockTransferMaintenanceMaterialRequestRevision\"{} WHERE h.\"stockTransferId\" = ? AND "
                  "h.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE",
                  kRowColumns, fromJoins(false)),
      {id});
  if (!head) throw core::Error(std::string(handler::ErrNoRows));
  const auto lines = loadStockDocLines(ctx, tx, kSpec, id);
  // The count is taken from the lines just loaded, so it agrees with the list sent in the same
  // reply.
  nlohmann::ordered_json j = rowJSON(*head, static_cast<int64_t>(lines.size()));
  j["freightAmount"] = head->get_decimal(9).to_double();
  j["freightNotes"] = textOr(*head, 10);
  j["freightCreditAccountCardId"] = intOr(*head, 11);
  j["freightJournalEntryId"] = intOr(*head, 12);
  j["maintenanceMaterialRequestId"] = intOr(*head, 13);
  j["maintenanceTicketId"] = intOr(*head, 14);
  j["materialRequestRevision"] = intOr(*head, 15);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& l : lines) rows.push_back(stockQtyLineJSON(l));
  j["lines"] = std::move(rows);
  return j;
}

void ListStockTransfers(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureWarehouseSchema);
  w.ensure(ensureStockDocumentSchemas);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureStockListIndexes(ctx, db, stockListTableOf("stockTransfer"));
  });
  const http::ListQuery q = http::parseListQuery(c);
  StockListFilter f;
  applyStockListFilters(c.req(), q, stockListTableOf("stockTransfer"), {"fromWarehouseId", "toWarehouseId"}, "", f);
  // The doubled braces around ids survive the formatting as {ids}, a placeholder left for
  // replyStockList. Index 9 is the line count in this query, whereas in loadStockTransfer it is
  // the freight amount.
  replyStockList(w, stockListTableOf("stockTransfer"), q, f,
                 fmt::format("SELECT {}, {}{} WHERE h.\"stockTransferId\" IN ({{ids}})", kRowColumns, kLiveLineCount,
                             fromJoins(true)),
                 [](const db::Row& rows) { return rowJSON(rows, intOr(rows, 9)); });
}

void SuggestStockTransferCode(http::Ctx& c) { suggestStockDocCode(c, kSpec, "ST"); }

void GetStockTransfer(http::Ctx& c) {
  const int64_t id = stockPathID(c);
  handler::Work w(c);
  ensureTransferTables(w);
  try {
    replyStockItem(c, w.read([&](db::Tx& tx) { return loadStockTransfer(w.ctx(), tx, id); }));
  } catch (const core::Error& e) {
    // Only the no-rows error becomes a not found answer; other errors keep their own meaning.
    if (e.text() == handler::ErrNoRows) failCode(codes::kNotFound);
    throw;
  }
}

void CreateStockTransfer(http::Ctx& c) { saveTransfer(c, 0); }
void UpdateStockTransfer(http::Ctx& c) { saveTransfer(c, stockPathID(c)); }

// The order inside the transaction matters: lock, workshop check, stock moves, freight entry,
// status, workshop finish. A throw at any of these steps leaves the body before the later ones
// run.
void PostStockTransfer(http::Ctx& c) {
  const int64_t id = stockPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  // Taken once, so validate, requestBranch and finalize all come from the same workshop even if it
  // is replaced during the request.
  const StockTransferWorkshop shop = stockTransferWorkshop(w.app());
  ensureTransferTables(w, ensureItemWarehouseQuantityDecimal);
  w.ensure(ledger::ensureJournalSchema);
  // The schema steps run before the transaction opens. The built-in workshop has no ensure, hence
  // the test.
  if (shop.ensure) w.ensure(shop.ensure);
  const int64_t userID = w.user().ID;
  writeStockDocLocked(w, [&](db::Tx& tx) {
    const LockedTransfer t = lockTransfer(w.ctx(), tx, id);
    if (stockDocPosted(t.status)) failCode(codes::kAlreadyPosted);
    // The save refuses such headers too, but the post depends on the stored row: with one
    // warehouse on both sides the paired moves would cancel out.
    if (t.fromID < 1 || t.toID < 1 || t.fromID == t.toID) failCode(codes::kWarehouseRequired);
    // The memo's date is the transfer's own date and not the day of posting, and the same date
    // goes to the journal entry.
    FreightMemoFacts facts{.fromName = warehouseName(w.ctx(), tx, t.fromID),
                           .toName = warehouseName(w.ctx(), tx, t.toID),
                           .requestID = t.requestID,
                           .ticketID = t.ticketID,
                           .userID = userID,
                           .date = core::LocalCivil(t.date)};
    workshopStep([&] {
      if (shop.validate) shop.validate(w.ctx(), w.db(), tx, id, t.fromID, t.toID, t.requestID, t.revision);
    });
    std::vector<StockMove> moves;
    const auto lines = readStockPostLines(w.ctx(), tx, kSpec, id);
    for (const auto& l : lines) {
      const core::Decimal base = stockLineQtyBase(l.qty[0], l.rate, l.storedBase);
      // A line without an item or with a base quantity of zero or less moves nothing and is passed
      // over. If that leaves no moves at all, the post is refused below and the transfer stays a
      // draft.
      if (l.itemId <= 0 || base.micros() <= 0) continue;
      // Each line gives two moves of equal size: a base quantity of 60 takes 60 from the source
      // and adds 60 to the target, so the total over both warehouses does not change.
      moves.push_back({l.itemId, t.fromID, -base, l.notes});
      moves.push_back({l.itemId, t.toID, base, l.notes});
    }
    if (moves.empty()) failCode(codes::kLinesRequired);
    postStockMovesTx(w.ctx(), tx, moves, kSpec.sourceType, id, userID);
    int64_t entry = 0;
    // Without freight the entry stays 0, and the header's journal entry column is then set to
    // NULL.
    if (t.freight.micros() > 0) {
      workshopStep([&] {
        // A transfer without a linked request has no branch to ask for, and with branch 0 the
        // expense account falls back to the card with code "52".
        const int64_t branch =
            t.requestID > 0 && shop.requestBranch ? shop.requestBranch(w.ctx(), w.db(), t.requestID) : 0;
        entry = postStockTransferFreightJournalTx(w.ctx(), w.db(), tx, id, branch, t.creditCardID, t.freightNotes,
                                                  t.freight, facts);
      });
    }
    // Written after the moves and the freight entry, so it can store the entry's id, and in their
    // transaction, so the status never says "Posted" without them.
    tx.exec(w.ctx(),
            "UPDATE \"stockTransfer\" SET \"stockTransferStatus\" = 'Posted', \"stockTransferFreightJournalEntryId\" = ?, "
            "\"stockTransferUserId\" = ?, \"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
            {entry > 0 ? db::Value(entry) : db::Value(), handler::writerID(userID), id});
    // The workshop sees the transfer already marked as posted within this transaction, and it can
    // still refuse by throwing.
    workshopStep([&] {
      if (shop.finalize) shop.finalize(w.ctx(), w.db(), tx, id, t.fromID, userID, t.requestID);
    });
  });
  // The post has taken effect by now. An error answer would invite the client to post again, only
  // to be told that it is already posted, so a failed read is logged and a short reply sent.
  try {
    return replyStockItem(c, w.read([&](db::Tx& tx) { return loadStockTransfer(w.ctx(), tx, id); }));
  } catch (const std::exception& e) {
    core::log_warn("stockTransfer {}: posted, but not read back: {}", id, e.what());
  }
  replyStockItem(c, {{"id", id}, {"status", "Posted"}});
}

void DeleteStockTransfer(http::Ctx& c) {
  const int64_t id = stockPathID(c);
  handler::Work w(c);
  // The delete reads the link column; making it is the one step it runs.
  w.ensure(ensureStockTransferLinkColumns);
  const int64_t userID = w.user().ID;
  writeStockDocLocked(w, [&](db::Tx& tx) {
    const LockedTransfer t = lockTransfer(w.ctx(), tx, id);
    if (stockDocPosted(t.status)) failCode(codes::kCannotDeletePosted);
    // The row is only marked as deleted, and its lines are not touched. The reads above leave out
    // marked headers, so the transfer is gone for the routes.
    tx.exec(w.ctx(),
            "UPDATE \"stockTransfer\" SET \"stockTransferIsDeleted\" = TRUE, \"stockTransferUserId\" = ?, "
            "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
            {handler::writerID(userID), id});
    if (t.requestID < 1) return;
    try {
      // The request's row is locked before its link is cleared, and after the transfer's own row,
      // which the post locks first as well.
      lockMaintenanceMaterialRequestRowTx(w.ctx(), tx, t.requestID);
    } catch (const core::Error& e) {
      // A request that is missing or deleted must not stop the deletion. The return ends the body
      // normally, so the transfer stays marked as deleted while the link is left alone.
      core::log_warn("stockTransfer {}: the link of material request {} is left as it is: {}", id, t.requestID,
                     e.what());
      return;
    }
    clearMRStockTransferLinkTx(w.ctx(), tx, t.requestID, userID);
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::stock

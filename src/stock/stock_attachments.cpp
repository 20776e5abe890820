/*
 * Serves the attachments of transfers, adjustments, stock takes and issue receipts with one set of
 * functions. A StockAttachmentDocKind names the tables and columns, and the SQL is put together
 * from it. A write parses the request, ensures the schema, checks everything in a read, writes in
 * a transaction of its own and answers with the row read back. Deleting only sets a flag, so the
 * reads and updates filter on it. Files live in another database, which is why they are checked
 * and named apart from the main query.
 */
#include "stock/stock_attachments.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "ledger/party_documents.hpp"
#include "org/attachment_tables.hpp"
#include "org/files_images.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "stock/stock_document_schema.hpp"

namespace qorvan::stock {
namespace {

using ojson = nlohmann::ordered_json;

// The limit for both title and notes, counted in bytes, so text outside ASCII reaches it with
// fewer characters.
constexpr size_t kTextBytes = 222;

const org::TxtMaster& categories() { return org::txtMasterBySlug("doc-categories"); }
const org::TxtMaster& sources() { return org::txtMasterBySlug("doc-sources"); }

// Derives the names from the parent's: "stockTake" gives the table "stockTakeDocument", the parent
// column "stockTakeDocumentstockTakeId" and the status column "stockTakeStatus". The parent's name
// really is repeated in the second one. The allowed statuses are not set here and keep the type's
// defaults.
StockAttachmentDocKind kindOf(std::string parent, handler::EnsureFn ensure) {
  return {.table = parent + "Document",
          .parentTable = parent,
          .parentIDCol = parent + "Document" + parent + "Id",
          .parentStatusCol = parent + "Status",
          .parentDeletedCol = parent + "IsDeleted",
          .prepareParentSchema = std::move(ensure)};
}

// An attachment column, quoted.
std::string col(const StockAttachmentDocKind& k, std::string_view field) {
  return db::quote_ident(k.table + std::string(field));
}
// Quoted because Firebird folds unquoted names to upper case, and these tables have mixed-case
// names.
std::string parentKey(const StockAttachmentDocKind& k) { return db::quote_ident(k.parentTable + "Id"); }

void ensureStockAttachmentDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                         const StockAttachmentDocKind& k) {
  org::ensureAttachmentTable(ctx, db, k.table, k.parentIDCol);
}

// The path ids: ":parentId" above 0, ":id" at least 1.
int64_t parentIDOf(const http::Ctx& c, const StockAttachmentDocKind& k) {
  // Text that is no number, zero and negative values all answer 400, naming the path parameter,
  // before the database is touched.
  auto id = core::text::parse_int64(c.param(k.pathParam));
  if (!id || *id < 1) throw core::Error::refusal(400, "invalid " + k.pathParam);
  return *id;
}

// The parent's status, NULL read as "Draft" (empty for a parent without
// one); "notFound" without a live parent.
std::string parentStatus(const core::Context& ctx, db::Tx& tx, const StockAttachmentDocKind& k, int64_t parentID) {
  // An id too large for a key column cannot exist, so it answers as not found instead of being
  // sent to the database.
  if (!org::fitsIntegerKey(parentID)) org::fail(org::ErrNotFound);
  // A kind with its own parentExists has no status to read; the empty result means only that the
  // parent is there.
  if (k.parentExists) {
    if (!k.parentExists(ctx, tx, parentID)) org::fail(org::ErrNotFound);
    return {};
  }
  // IS DISTINCT FROM TRUE also takes a NULL flag as live, where "= FALSE" would lose such rows.
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COALESCE({}, 'Draft') FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                      db::quote_ident(k.parentStatusCol), db::quote_ident(k.parentTable), parentKey(k),
                                      db::quote_ident(k.parentDeletedCol)),
                          {parentID});
  if (!row) org::fail(org::ErrNotFound);
  return row->get_string(0);
}

// The status rule of a create (id 0) or of a change or deletion.
void validateWriteStatus(const core::Context& ctx, db::Tx& tx, const StockAttachmentDocKind& k, int64_t parentID,
                         int64_t id) {
  // Called even for a kind without a status, because it is also what refuses a missing parent.
  const std::string s = parentStatus(ctx, tx, k, parentID);
  if (k.parentExists) return;
  // Creating and changing have separate lists, so a kind may let files be added to a document
  // whose existing attachments can no longer be changed.
  const auto& allowed = id == 0 ? k.createStatuses : k.changeStatuses;
  if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) org::fail(ErrDocumentLocked);
}

// The result's column order is a contract with scanRow, which reads by position. The numbers in
// braces are format arguments and not result columns: {4} is the source id, which is column 5 of
// the result. The parent id is the first parameter, and callers append a further AND or an ORDER
// BY. A category or source that was deleted leaves its id in the row but an empty name, as the
// joins skip it.
std::string selectSQL(const StockAttachmentDocKind& k) {
  return fmt::format(
      "SELECT d.{0}, d.{1}, d.{2}, d.{3}, c.\"docCategoryTxt\", d.{4}, s.\"docSourceTxt\", d.{5}, d.{6}, d.{7}, "
      "d.{8}, d.{9} FROM {10} d LEFT JOIN \"docCategory\" c ON c.\"docCategoryId\" = d.{3} AND "
      "c.\"docCategoryIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN \"docSource\" s ON s.\"docSourceId\" = d.{4} AND "
      "s.\"docSourceIsDeleted\" IS DISTINCT FROM TRUE WHERE d.{1} = ? AND d.{11} IS DISTINCT FROM TRUE",
      col(k, "Id"), db::quote_ident(k.parentIDCol), col(k, "Txt"), col(k, "CategoryId"), col(k, "SourceId"),
      col(k, "FileId"), col(k, "IssueDate"), col(k, "HasExpiry"), col(k, "ExpiryDate"), col(k, "Notes"),
      db::quote_ident(k.table), col(k, "IsDeleted"));
}

std::string dateText(const db::Row& r, int column) {
  auto t = r.opt_time(column);
  return core::formatAccountDate(t ? std::optional<core::Time>(core::TimeFromLocal(*t)) : std::nullopt);
}

// fileName is left empty here, because the name is not in this database; ledger::nameDocumentFiles
// is run over the rows afterwards.
ojson scanRow(const StockAttachmentDocKind& k, const db::Row& r) {
  return ojson{{"id", r.get_int64(0)},
               {k.replyKey, r.opt_int64(1).value_or(0)},
               {"txt", r.opt_string(2).value_or("")},
               {"categoryId", core::int64OrNull(r.opt_int64(3))},
               {"categoryTxt", r.opt_string(4).value_or("")},
               {"sourceId", core::int64OrNull(r.opt_int64(5))},
               {"sourceTxt", r.opt_string(6).value_or("")},
               {"fileId", core::int64OrNull(r.opt_int64(7))},
               {"fileName", ""},
               {"issueDate", dateText(r, 8)},
               {"hasExpiry", r.opt_bool(9).value_or(false)},
               {"expiryDate", dateText(r, 10)},
               {"notes", r.opt_string(11).value_or("")}};
}

// The checked write: the shared document rules, with the title and notes
// cut at 222 bytes rather than characters.
ledger::AccountDocumentWrite parseWrite(const ledger::AccountDocumentWriteRequest& req) {
  // The shared parser goes first, so its refusals still apply; title and notes are then set again
  // from the raw request. Trimming comes before cutting, so blanks do not use up the limit: ten
  // spaces and 222 letters keep all 222 letters.
  ledger::AccountDocumentWrite w = ledger::parseAccountDocumentWrite(req);
  w.Txt = core::text::cut_bytes(core::trim_space(req.Txt), kTextBytes);
  w.Notes = core::text::cut_bytes(core::trim_space(req.Notes), kTextBytes);
  return w;
}

// Opens a second unit of work on the files database, beside the one the caller already has open.
// The key range is tested before the query runs.
bool liveFile(http::Ctx& c, int64_t id) {
  handler::Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
  return org::fitsIntegerKey(id) && org::fileExists(files.ctx(), files.db(), id);
}

// Everything a write needs checked in the database, in order: the parent's
// status, on update the live attachment, the file, category and source.
void prepareWrite(http::Ctx& c, const core::Context& ctx, db::Tx& tx, const StockAttachmentDocKind& k, int64_t parentID,
                  int64_t id, const ledger::AccountDocumentWrite& w) {
  // The order decides which error is answered when several things are wrong: a locked parent is
  // reported before a missing attachment, and that before a bad file.
  validateWriteStatus(ctx, tx, k, parentID, id);
  if (id != 0) {
    if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
    // Both ids must match, so an attachment addressed under another document counts as not found.
    auto n = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ? AND {} = ? AND {} IS DISTINCT FROM TRUE",
                                      db::quote_ident(k.table), col(k, "Id"), db::quote_ident(k.parentIDCol),
                                      col(k, "IsDeleted")),
                          {id, parentID});
    if (n->get_int64(0) == 0) org::fail(org::ErrNotFound);
  }
  // No file at all is allowed. An id of 0 or below is refused without opening the files database.
  if (w.FileID && (*w.FileID <= 0 || !liveFile(c, *w.FileID))) org::fail(ledger::ErrInvalidFile);
  ledger::checkDocumentMaster(ctx, tx, categories(), w.CategoryID, ledger::ErrInvalidCategory);
  ledger::checkDocumentMaster(ctx, tx, sources(), w.SourceID, ledger::ErrInvalidSource);
}

// Has the same keys in the same order as scanRow, so a client reads both replies alike. A field
// added there belongs here too.
ojson minimalRow(const StockAttachmentDocKind& k, int64_t id, int64_t parentID, const std::string& txt) {
  return ojson{{"id", id},          {k.replyKey, parentID}, {"txt", txt},         {"categoryId", nullptr},
               {"categoryTxt", ""}, {"sourceId", nullptr},  {"sourceTxt", ""},    {"fileId", nullptr},
               {"fileName", ""},    {"issueDate", ""},      {"hasExpiry", false}, {"expiryDate", ""},
               {"notes", ""}};
}

// The written row with its file's name; only the id, parent and title when
// it cannot be read back.
ojson reloaded(http::Ctx& c, handler::Work& w, const StockAttachmentDocKind& k, int64_t parentID, int64_t id,
               const std::string& txt) {
  // The row is already written at this point. A failed read is therefore logged and not passed on:
  // an error reply would suggest that nothing was saved and invite a second attachment.
  std::optional<ojson> row;
  try {
    row = w.read([&](db::Tx& tx) -> std::optional<ojson> {
      auto r = tx.query_row(w.ctx(), selectSQL(k) + " AND d." + col(k, "Id") + " = ?", {parentID, id});
      if (!r) return std::nullopt;
      return scanRow(k, *r);
    });
  } catch (const std::exception& e) {
    core::log_warn("{} {} answered without its reload: {}", k.table, id, e.what());
  }
  if (!row) return minimalRow(k, id, parentID, txt);
  // The naming function works on a list, so the single row is wrapped in one and taken out again.
  std::vector<ojson> one{std::move(*row)};
  ledger::nameDocumentFiles(c, one);
  return std::move(one.front());
}

void replyItem(http::Ctx& c, int status, ojson item) {
  ojson body{{"status", "ok"}, {"item", std::move(item)}};
  // The replace handler puts a substitute character where stored text is not valid UTF-8; by
  // default dump would throw and the reply would be lost.
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The lambda holds k by reference, so the kind must outlive it. The kinds below are function
// statics, which last until the program ends; do not pass a temporary.
handler::EnsureFn schemaOf(const StockAttachmentDocKind& k) {
  return [&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    prepareStockAttachmentDocumentSchema(ctx, db, k);
  };
}

// What an update ensures before it reads the stored file, and a deletion at
// all: a parent without a status is not read by either until then.
handler::EnsureFn firstSchemaOf(const StockAttachmentDocKind& k) {
  // With a status the parent's table is read early, so the full preparation is needed at once.
  // Without one the attachment table is enough for the first step.
  if (!k.parentExists) return schemaOf(k);
  return [&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureStockAttachmentDocumentSchema(ctx, db, k);
  };
}

}  // namespace

// Built on the first call and then shared, so the reference stays valid for the lambdas above.
// Transfers and adjustments are prepared by one common ensure, while stock takes and issue
// receipts each have their own.
const StockAttachmentDocKind& stockTransferDocumentKind() {
  static const StockAttachmentDocKind k = kindOf("stockTransfer", ensureStockDocumentSchemas);
  return k;
}
const StockAttachmentDocKind& stockAdjustmentDocumentKind() {
  static const StockAttachmentDocKind k = kindOf("stockAdjustment", ensureStockDocumentSchemas);
  return k;
}
const StockAttachmentDocKind& stockTakeDocumentKind() {
  static const StockAttachmentDocKind k = kindOf("stockTake", ensureStockTakeSchema);
  return k;
}
const StockAttachmentDocKind& stockIssueReceiptDocumentKind() {
  static const StockAttachmentDocKind k = kindOf("stockIssueReceipt", ensureStockIssueReceiptSchema);
  return k;
}

void prepareStockAttachmentDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          const StockAttachmentDocKind& kind) {
  // Parent first, then its attachments, then the two master tables. The masters are needed even
  // for a plain list, since selectSQL joins them.
  kind.prepareParentSchema(ctx, db);
  ensureStockAttachmentDocumentSchema(ctx, db, kind);
  org::ensureTxtMasterSchema(ctx, db, categories());
  org::ensureTxtMasterSchema(ctx, db, sources());
}

void listStockAttachmentDocuments(http::Ctx& c, const StockAttachmentDocKind& k) {
  const int64_t parentID = parentIDOf(c, k);
  handler::Work w(c);
  w.ensure(schemaOf(k));
  auto rows = w.read([&](db::Tx& tx) {
    // The returned status is not used. The call is made for its refusal: without it an unknown or
    // deleted parent would answer with an empty list.
    parentStatus(w.ctx(), tx, k, parentID);  // a live parent
    std::vector<ojson> out;
    auto r = tx.query(w.ctx(), selectSQL(k) + " ORDER BY d." + col(k, "Id"), {parentID});
    while (r.next()) out.push_back(scanRow(k, r));
    return out;
  });
  // Done after the read has ended, since the names come from elsewhere, and once for the whole
  // list rather than row by row.
  ledger::nameDocumentFiles(c, rows);
  ojson body{{"status", "ok"}, {"items", ojson::array()}};
  for (auto& r : rows) body["items"].push_back(std::move(r));
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void createStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& k) {
  const int64_t parentID = parentIDOf(c, k);
  // Parsed before any database work, so a malformed request is refused without preparing tables.
  const ledger::AccountDocumentWrite doc = parseWrite(handler::body<ledger::AccountDocumentWriteRequest>(c));
  handler::Work w(c);
  w.ensure(schemaOf(k));
  // An id of 0 marks a create: it selects the create statuses and skips the search for an existing
  // attachment.
  w.read([&](db::Tx& tx) { prepareWrite(c, w.ctx(), tx, k, parentID, 0, doc); });
  const int64_t id = w.write([&](db::Tx& tx) {
    // The values follow the question marks: the parent id, the eight values from title to notes,
    // then the user, ten in all. The deleted flag is written as FALSE in the statement and takes
    // none. A column added to the shared values must be added to both this statement and the
    // update's.
    std::vector<db::Value> args{parentID};
    for (auto& v : ledger::accountDocumentWriteValues(doc)) args.push_back(std::move(v));
    args.push_back(org::userOrNull(w.user().ID));
    return tx
        .query_row(w.ctx(),
                   fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, ?, ?, "
                               "?, ?, ?, FALSE, ?) RETURNING {}",
                               db::quote_ident(k.table), db::quote_ident(k.parentIDCol), col(k, "Txt"),
                               col(k, "CategoryId"), col(k, "SourceId"), col(k, "FileId"), col(k, "IssueDate"),
                               col(k, "HasExpiry"), col(k, "ExpiryDate"), col(k, "Notes"), col(k, "IsDeleted"),
                               col(k, "UserId"), col(k, "Id")),
                   args)
        ->get_int64(0);
  });
  replyItem(c, 201, reloaded(c, w, k, parentID, id, doc.Txt));
}

void updateStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& k) {
  const int64_t parentID = parentIDOf(c, k);
  const int64_t id = handler::pathID(c);
  auto req = handler::body<ledger::AccountDocumentWriteRequest>(c);
  handler::Work w(c);
  // Only what the next read needs; the rest of the schema follows once the request is complete.
  w.ensure(firstSchemaOf(k));
  // A missing file id means "unchanged", yet the update below writes every column. The stored id
  // must therefore be fetched and put into the request, or the attachment would lose its file.
  if (!req.FileID) {
    // Left out, the stored file stays (and is checked again).
    if (!org::fitsIntegerKey(id) || !org::fitsIntegerKey(parentID)) org::fail(org::ErrNotFound);
    // The stored file of the live attachment; nothing without one.
    auto stored = w.read([&](db::Tx& tx) -> std::optional<std::optional<int64_t>> {
      auto r = tx.query_row(w.ctx(),
                            fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} = ? AND {} IS DISTINCT FROM TRUE",
                                        col(k, "FileId"), db::quote_ident(k.table), col(k, "Id"),
                                        db::quote_ident(k.parentIDCol), col(k, "IsDeleted")),
                            {id, parentID});
      // Two levels of optional keep two cases apart: the outer one empty means no live attachment,
      // the inner one empty means an attachment without a file.
      if (!r) return std::nullopt;
      return r->opt_int64(0);
    });
    if (!stored) org::fail(org::ErrNotFound);
    // A stored 0 is left out like NULL. Carried over, it would be refused by prepareWrite, and the
    // attachment could not be changed at all.
    if (const auto& f = *stored; f && *f > 0) req.FileID = f;
  }
  const ledger::AccountDocumentWrite doc = parseWrite(req);
  // For a kind with parentExists the first ensure made only the attachment table, so the parent
  // and master tables, which the checks read, are prepared here.
  w.ensure(schemaOf(k));
  w.read([&](db::Tx& tx) { prepareWrite(c, w.ctx(), tx, k, parentID, id, doc); });
  // Eleven values in the statement's order: the eight shared ones, the user, then the attachment
  // id and the parent id of the WHERE. The time is set by the database.
  std::vector<db::Value> args = ledger::accountDocumentWriteValues(doc);
  args.push_back(org::userOrNull(w.user().ID));
  args.emplace_back(id);
  args.emplace_back(parentID);
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(
        w.ctx(),
        fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = "
                    "CURRENT_TIMESTAMP WHERE {} = ? AND {} = ? AND {} IS DISTINCT FROM TRUE",
                    db::quote_ident(k.table), col(k, "Txt"), col(k, "CategoryId"), col(k, "SourceId"), col(k, "FileId"),
                    col(k, "IssueDate"), col(k, "HasExpiry"), col(k, "ExpiryDate"), col(k, "Notes"), col(k, "UserId"),
                    col(k, "DateTime"), col(k, "Id"), db::quote_ident(k.parentIDCol), col(k, "IsDeleted")),
        args);
  });
  // The WHERE repeats the live test, so an attachment deleted after the checks changes no row and
  // is answered as not found.
  if (n == 0) org::fail(org::ErrNotFound);
  replyItem(c, 200, reloaded(c, w, k, parentID, id, doc.Txt));
}

void deleteStockAttachmentDocument(http::Ctx& c, const StockAttachmentDocKind& k) {
  const int64_t parentID = parentIDOf(c, k);
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(firstSchemaOf(k));
  // Only a parent with a status can lock its attachments. For a kind with parentExists the parent
  // is not looked at, and its attachment can be deleted whatever became of it.
  if (!k.parentExists) w.read([&](db::Tx& tx) { validateWriteStatus(w.ctx(), tx, k, parentID, id); });
  // Comes after the status check, so a locked parent is reported first.
  if (!org::fitsIntegerKey(id) || !org::fitsIntegerKey(parentID)) org::fail(org::ErrNotFound);
  // The row stays, marked with who deleted it and when, and the file it points to is not touched
  // here. A second deletion finds no live row and is answered as not found.
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} = ? AND {} IS "
                               "DISTINCT FROM TRUE",
                               db::quote_ident(k.table), col(k, "IsDeleted"), col(k, "UserId"), col(k, "DateTime"),
                               col(k, "Id"), db::quote_ident(k.parentIDCol), col(k, "IsDeleted")),
                   {org::userOrNull(w.user().ID), id, parentID});
  });
  if (n == 0) org::fail(org::ErrNotFound);
  c.json(200, {{"status", "ok"}});
}

// The route table takes functions of http::Ctx alone, so each one here only adds its kind. A rule
// changed in the four shared functions changes for transfers, adjustments, stock takes and issue
// receipts together.
void ListStockTransferDocuments(http::Ctx& c) { listStockAttachmentDocuments(c, stockTransferDocumentKind()); }
void CreateStockTransferDocument(http::Ctx& c) { createStockAttachmentDocument(c, stockTransferDocumentKind()); }
void UpdateStockTransferDocument(http::Ctx& c) { updateStockAttachmentDocument(c, stockTransferDocumentKind()); }
void DeleteStockTransferDocument(http::Ctx& c) { deleteStockAttachmentDocument(c, stockTransferDocumentKind()); }
void ListStockAdjustmentDocuments(http::Ctx& c) { listStockAttachmentDocuments(c, stockAdjustmentDocumentKind()); }
void CreateStockAdjustmentDocument(http::Ctx& c) { createStockAttachmentDocument(c, stockAdjustmentDocumentKind()); }
void UpdateStockAdjustmentDocument(http::Ctx& c) { updateStockAttachmentDocument(c, stockAdjustmentDocumentKind()); }
void DeleteStockAdjustmentDocument(http::Ctx& c) { deleteStockAttachmentDocument(c, stockAdjustmentDocumentKind()); }
void ListStockTakeDocuments(http::Ctx& c) { listStockAttachmentDocuments(c, stockTakeDocumentKind()); }
void CreateStockTakeDocument(http::Ctx& c) { createStockAttachmentDocument(c, stockTakeDocumentKind()); }
void UpdateStockTakeDocument(http::Ctx& c) { updateStockAttachmentDocument(c, stockTakeDocumentKind()); }
void DeleteStockTakeDocument(http::Ctx& c) { deleteStockAttachmentDocument(c, stockTakeDocumentKind()); }
void ListStockIssueReceiptDocuments(http::Ctx& c) { listStockAttachmentDocuments(c, stockIssueReceiptDocumentKind()); }
void CreateStockIssueReceiptDocument(http::Ctx& c) {
  createStockAttachmentDocument(c, stockIssueReceiptDocumentKind());
}
void UpdateStockIssueReceiptDocument(http::Ctx& c) {
  updateStockAttachmentDocument(c, stockIssueReceiptDocumentKind());
}
void DeleteStockIssueReceiptDocument(http::Ctx& c) {
  deleteStockAttachmentDocument(c, stockIssueReceiptDocumentKind());
}

}  // namespace qorvan::stock

/*
 * Lists, loads, saves, posts and deletes stock documents that consist of a header and a line
 * table, with the differences between document kinds supplied by a StockDocShape and
 * StockDocHooks. Names turns the shape into quoted column names from which the SQL is composed,
 * while request values travel as bound parameters. An edit, a post and a delete each lock the
 * header first and refuse a posted document; a save or post then reads the document back after its
 * transaction to build the reply. Deleting sets a flag, and the reads skip flagged rows. Queries
 * and their row readers are matched by column position, so both sides must change together.
 */
#include "stock/stock_documents.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/locked_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "handler/request_input.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_doc_lock.hpp"
#include "stock/stock_ledger.hpp"
#include "stock/stock_list_filters.hpp"
#include "stock/stock_list_page.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::stock {
namespace {

// More lines than any list may carry is not a document anyone typed.
constexpr size_t kMaxLines = 10000;
// Quantities beyond this do not fit DECIMAL(18,6) once multiplied by a rate.
constexpr double kMaxQty = 1e12;
// The largest signed 32-bit value. Ids above it are answered as missing before a query is made, in
// lockHead and loadStockDoc.
constexpr int64_t kMaxInteger = 2147483647;

// Column and table names of a document, quoted.
struct Names {
  // Keeps a reference to the shape, so the shape must outlive this object; the line table's name
  // is the header's name plus "Line".
  explicit Names(const StockDocShape& s) : shape(s), line(std::string(s.header) + "Line") {}
  // Column names carry their table's name as prefix: for a header called abc, h("Id") names abcId
  // and l("Id") names abcLineId. The line table refers to its document through a column with the
  // header's id name, which is why line queries also use h("Id").
  std::string h(std::string_view field) const {
    return db::quote_ident(std::string(shape.header) + std::string(field));
  }
  std::string l(std::string_view field) const { return db::quote_ident(line + std::string(field)); }
  std::string headerTable() const { return db::quote_ident(shape.header); }
  std::string lineTable() const { return db::quote_ident(line); }
  // An empty second quantity field means the kind stores one quantity per line. SQL builders and
  // row readers both ask here, which keeps their column counts equal.
  int qtyCount() const { return shape.qtyFields[1].empty() ? 1 : 2; }
  const StockDocShape& shape;
  std::string line;
};

// NULL reads as an empty text here and as 0 in intOr, so rows with unfilled columns still load.
std::string textOr(const db::Row& r, int col) { return r.opt_string(col).value_or(""); }
int64_t intOr(const db::Row& r, int col) { return r.opt_int64(col).value_or(0); }

// The stored value is taken as local wall time. A document without a date gets the present moment,
// so two reads of it can differ.
std::string docDateText(const db::Row& r, int col) {
  if (auto t = r.opt_time(col)) return core::formatDBTimeRFC3339(core::TimeFromLocal(*t));
  return core::formatDBTimeRFC3339(handler::wallNowTime());
}

// Throws, so a call inside a transaction callback leaves it before its remaining statements run.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The header joined to its warehouse (live only for lists).
std::string headSelect(const Names& n, bool liveWarehouse) {
  // The order of these columns is what headOf reads by position; a column added here needs its
  // counterpart there, and it also shifts the count column in listStockDocs.
  std::string cols = fmt::format("h.{}, h.{}, h.{}", n.h("Id"), n.h("DocumentNo"), n.h("Date"));
  if (n.shape.hasKind) cols += ", h." + n.h("Kind");
  cols += fmt::format(", h.{}, w.\"warehouseTxt\", h.{}, h.{}", n.h("WarehouseId"), n.h("Status"), n.h("Notes"));
  // The doubled braces leave one {} in the result, which the caller must fill with extra columns
  // or with nothing. The live-warehouse condition sits in the join and not in a WHERE, so a
  // document whose warehouse was deleted stays in the list with an empty warehouse name.
  return fmt::format("SELECT {} {{}} FROM {} h LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = h.{}{}", cols,
                     n.headerTable(), n.h("WarehouseId"),
                     liveWarehouse ? " AND w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE" : "");
}

// The running index moves everything after the date by one when the shape has a kind. lineCount is
// left to the caller, since the list counts in SQL and the detail counts its loaded lines.
StockDocRow headOf(const Names& n, const db::Row& r) {
  StockDocRow row;
  int c = 0;
  row.id = intOr(r, c++);
  row.documentNo = textOr(r, c++);
  row.docDate = docDateText(r, c++);
  if (n.shape.hasKind) row.kind = textOr(r, c++);
  row.warehouseId = intOr(r, c++);
  row.warehouseTxt = textOr(r, c++);
  row.status = textOr(r, c++);
  row.notes = textOr(r, c++);
  return row;
}

// The header's status (with its warehouse and kind), locked to the end of
// tx. No live header is "notFound"; a lock not had in time stays the
// database's lock error.
StockPostHead lockHead(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t id) {
  // Must run inside the transaction that goes on to change the document, because the status it
  // returns holds just as long as the lock does.
  if (id > kMaxInteger) failCode(codes::kNotFound);
  const std::string sql = fmt::format("SELECT h.{}, h.{}{} FROM {} h WHERE h.{} = ? AND h.{} IS DISTINCT FROM TRUE",
                                      n.h("Status"), n.h("WarehouseId"), n.shape.hasKind ? ", h." + n.h("Kind") : "",
                                      n.headerTable(), n.h("Id"), n.h("IsDeleted"));
  std::optional<db::Row> row;
  try {
    // Read again under the lock, so a post or a delete committed meanwhile
    // is seen.
    row = handler::lockRowReadAgainTx(ctx, tx, sql, {id});
  } catch (const core::Error& e) {
    // Lock conflicts must pass through unchanged, because writeStockDocLocked recognises them to
    // decide on another run. Errors that did not come from the database pass as well; other
    // database errors, such as a missing table, are logged and answered as not found.
    if (db::is_lock_conflict(e) || !db::find_db_error(e)) throw;
    core::log_warn("{} {}: its status could not be read: {}", n.shape.header, id, e.what());
    failCode(codes::kNotFound);
  }
  // Covers both an unknown id and a document already marked deleted, as the query leaves out
  // deleted headers. A NULL flag counts as not deleted.
  if (!row) failCode(codes::kNotFound);
  StockPostHead h;
  h.status = textOr(*row, 0);
  h.warehouseId = intOr(*row, 1);
  if (n.shape.hasKind) h.kind = textOr(*row, 2);
  return h;
}

// One transaction that waits a while for the header's lock.

void ensureOrFail(handler::Work& w, const StockDocShape& shape) {
  // Unlike ensureStockDocOrGoOn, a failed step here ends the request.
  w.ensure(ensureWarehouseSchema);
  w.ensure(shape.ensure);
}

// Reads the number twice: as a double to test its size, then as a wide decimal for the value kept,
// so the double's rounding never reaches the stored quantity. The test is written as a negated
// "within bounds" so that NaN fails it too. Exactly 1e12 passes in either sign, and a field
// without a value becomes zero.
bool readQty(const nlohmann::json& j, const char* key, core::WideDecimal& out) {
  std::optional<double> typed;
  if (!handler::readNumber(j, key, typed)) return false;
  if (typed && !(std::fabs(*typed) <= kMaxQty)) return false;
  std::optional<core::WideDecimal> v;
  if (!handler::readWideDecimal(j, key, v)) return false;
  out = v.value_or(core::WideDecimal());
  return true;
}

// Money, exact to 6 places, within the bound quantities have.
bool readAmount(const nlohmann::json& j, const char* key, core::Decimal& out) {
  // The double serves the range test alone; the amount itself is taken from the JSON as a decimal.
  std::optional<double> typed;
  if (!handler::readNumber(j, key, typed)) return false;
  if (typed && !(std::fabs(*typed) <= kMaxQty)) return false;
  out = handler::decimalOr(j, key);
  return true;
}

// Reads the quantity fields of the different document kinds into one struct and leaves it to the
// kind's line hook to pick those it needs. One unreadable field rejects the line, and fromJSON
// then rejects the whole request.
std::optional<StockSaveLine> lineFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  StockSaveLine l;
  // The line's "id" is not used: a save replaces every line.
  if (!handler::readInteger(j, "itemId", l.itemId) || !handler::readText(j, "itemCode", l.itemCode) ||
      !handler::readInteger(j, "itemUnitId", l.itemUnitId) || !handler::readInteger(j, "unitId", l.unitId) ||
      !handler::readText(j, "unitTxt", l.unitTxt) || !readQty(j, "conversionRate", l.conversionRate) ||
      !readQty(j, "qtyDelta", l.qtyDelta) || !readQty(j, "qty", l.qty) || !readQty(j, "systemQty", l.systemQty) ||
      !readQty(j, "countedQty", l.countedQty) || !readQty(j, "qtyBase", l.qtyBase) ||
      !handler::readText(j, "notes", l.notes) || !handler::readInteger(j, "sortOrder", l.sortOrder)) {
    return std::nullopt;
  }
  return l;
}

// NULLs are replaced in the SQL because the loop uses getters without a fallback. A NULL rate
// becomes 1, while a stored zero is passed on as it is. Sorting by sort order and then id gives
// the moves a repeatable order.
std::vector<StockPostLine> readPostLines(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t id) {
  std::string qty = fmt::format("COALESCE(l.{}, 0)", n.l(n.shape.qtyFields[0]));
  if (n.qtyCount() == 2) qty += fmt::format(", COALESCE(l.{}, 0)", n.l(n.shape.qtyFields[1]));
  auto rows = tx.query(ctx,
                       fmt::format("SELECT COALESCE(l.{}, 0), {}, COALESCE(l.{}, 1), COALESCE(l.{}, 0), "
                                   "COALESCE(l.{}, '') FROM {} l WHERE l.{} = ? AND l.{} IS DISTINCT FROM TRUE "
                                   "ORDER BY COALESCE(l.{}, 0), l.{}",
                                   n.l("ItemId"), qty, n.l("ConversionRate"), n.l("QtyBase"), n.l("Notes"),
                                   n.lineTable(), n.h("Id"), n.l("IsDeleted"), n.l("SortOrder"), n.l("Id")),
                       {id});
  std::vector<StockPostLine> out;
  // The reads follow the select list; the second quantity is there only when the shape names one,
  // and rate, base and notes then shift by one.
  while (rows.next()) {
    StockPostLine p;
    int c = 0;
    p.itemId = rows.get_int64(c++);
    p.qty[0] = rows.get_decimal(c++);
    if (n.qtyCount() == 2) p.qty[1] = rows.get_decimal(c++);
    p.rate = rows.get_decimal(c++);
    p.storedBase = rows.get_decimal(c++);
    p.notes = rows.get_string(c++);
    out.push_back(std::move(p));
  }
  return out;
}

// Builds the column list and the arguments side by side, so an addition to one needs the same
// place in the other. The timestamp column comes last because its value is written in the SQL and
// has no argument.
void insertLine(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t docID, const StockLineWrite& l,
                const db::Value& user) {
  std::string cols = fmt::format("{}, {}, {}, {}, {}, {}, {}", n.h("Id"), n.l("ItemId"), n.l("ItemCode"),
                                 n.l("ItemUnitId"), n.l("UnitId"), n.l("UnitTxt"), n.l("ConversionRate"));
  // Unit ids of zero or below are stored as NULL, meaning no unit, instead of an id that matches
  // no row.
  std::vector<db::Value> args = {docID,
                                 l.itemId,
                                 l.itemCode,
                                 l.itemUnitId > 0 ? db::Value(l.itemUnitId) : db::Value(),
                                 l.unitId > 0 ? db::Value(l.unitId) : db::Value(),
                                 l.unitTxt,
                                 l.rate};
  for (int i = 0; i < n.qtyCount(); ++i) {
    cols += ", " + n.l(n.shape.qtyFields[static_cast<size_t>(i)]);
    args.emplace_back(l.qty[static_cast<size_t>(i)]);
  }
  cols += fmt::format(", {}, {}, {}, {}, {}, {}", n.l("QtyBase"), n.l("Notes"), n.l("SortOrder"), n.l("IsDeleted"),
                      n.l("UserId"), n.l("DateTime"));
  for (db::Value v : {db::Value(l.qtyBase), db::Value(l.notes), db::Value(l.sortOrder), db::Value(false), user}) {
    args.push_back(std::move(v));
  }
  std::string marks;
  // Each mark ends in a comma, which joins up with the CURRENT_TIMESTAMP after it. With one
  // quantity there are 13 marks for 14 columns.
  for (size_t i = 0; i < args.size(); ++i) marks += "?, ";
  tx.exec(ctx, fmt::format("INSERT INTO {} ({}) VALUES ({}CURRENT_TIMESTAMP)", n.lineTable(), cols, marks), args);
}

// An id above zero updates that header, zero inserts a new one, and either way the header's id is
// returned. The update tests neither status nor deletion, so the caller must have checked both
// through lockHead in the same transaction.
int64_t writeHead(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t id, const StockSaveRequest& req,
                  const std::string& number, const std::string& kind, const db::Value& user) {
  const core::CivilTime date = core::LocalCivil(handler::parseStockDocDate(req.docDate));
  const std::string notes = core::text::trimToVarchar222(req.notes);
  // The arguments are pushed in the order of the placeholders: number, date, kind if the shape has
  // one, warehouse, notes, user, and for an update the id last. The status is absent from the
  // update, so an edit leaves it alone.
  std::vector<db::Value> args = {number, date};
  if (n.shape.hasKind) args.emplace_back(kind);
  args.emplace_back(req.warehouseId);
  std::string kindCol = n.shape.hasKind ? n.h("Kind") : "";
  if (id > 0) {
    args.emplace_back(notes);
    args.push_back(user);
    args.emplace_back(id);
    tx.exec(ctx,
            fmt::format("UPDATE {} SET {} = ?, {} = ?, {}{} = ?, {} = ?, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?",
                        n.headerTable(), n.h("DocumentNo"), n.h("Date"), kindCol.empty() ? "" : kindCol + " = ?, ",
                        n.h("WarehouseId"), n.h("Notes"), n.h("UserId"), n.h("DateTime"), n.h("Id")),
            args);
    return id;
  }
  // A new header starts as 'Draft' and not deleted; both are literals in the SQL and take no
  // argument.
  args.emplace_back(notes);
  args.push_back(user);
  auto row = tx.query_row(
      ctx,
      fmt::format("INSERT INTO {} ({}, {}, {}{}, {}, {}, {}, {}, {}) VALUES (?, ?, {}?, 'Draft', ?, FALSE, ?, "
                  "CURRENT_TIMESTAMP) RETURNING {}",
                  n.headerTable(), n.h("DocumentNo"), n.h("Date"), kindCol.empty() ? "" : kindCol + ", ",
                  n.h("WarehouseId"), n.h("Status"), n.h("Notes"), n.h("IsDeleted"), n.h("UserId"), n.h("DateTime"),
                  kindCol.empty() ? "" : "?, ", n.h("Id")),
      args);
  return row->get_int64(0);
}

// Marks the lines as deleted instead of removing them. Lines retired earlier are skipped, so they
// keep the user and time of their own retirement.
void retireLines(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t id, const db::Value& user) {
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                      n.lineTable(), n.l("IsDeleted"), n.l("UserId"), n.l("DateTime"), n.h("Id"), n.l("IsDeleted")),
          {user, id});
}

// The assignment goes into the SQL as text, so it must be built from column names and constants,
// as both callers do, and never from request data.
void setHead(const core::Context& ctx, db::Tx& tx, const Names& n, int64_t id, std::string_view assignment,
             const db::Value& user) {
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {}, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", n.headerTable(), assignment,
                      n.h("UserId"), n.h("DateTime"), n.h("Id")),
          {user, id});
}

// The detail of the document, or nothing when it cannot be read back.
std::optional<nlohmann::ordered_json> readBack(handler::Work& w, const StockDocShape& shape, const StockDocHooks& hooks,
                                               int64_t id) {
  // Runs after the write has ended, so an error here must not turn a finished save or post into a
  // failed reply. It is logged, and the caller answers with the few fields it already knows.
  try {
    return hooks.detail(w.read([&](db::Tx& tx) { return loadStockDoc(w.ctx(), tx, shape, id); }));
  } catch (const std::exception& e) {
    core::log_warn("{} {}: written, but not read back: {}", shape.header, id, e.what());
    return std::nullopt;
  }
}

}  // namespace

// Text that is no number becomes 0 and is refused together with zero and negative ids. The upper
// bound is checked later, where the id is looked up.
int64_t stockPathID(const http::Ctx& c, std::string_view name) {
  auto id = core::text::parse_int64(c.param(name)).value_or(0);
  if (id < 1) throw core::Error::coded(codes::kInvalidId);
  return id;
}

// Stored text may hold bytes that are not valid UTF-8, on which a plain dump would throw; the
// replace handler puts a replacement character there and the reply still goes out.
void replyStockItem(http::Ctx& c, nlohmann::ordered_json item) {
  nlohmann::ordered_json body{{"status", "ok"}, {"item", std::move(item)}};
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A body that is not JSON and one whose fields do not fit get the same refusal, without saying
// which field was at fault.
StockSaveRequest stockSaveBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<StockSaveRequest> r;
  if (j) r = StockSaveRequest::fromJSON(*j);
  if (!r) throw core::Error::refusal(codes::kDataError);
  return std::move(*r);
}

// The steps run in order and the first failure skips the rest. The request then goes on if the
// caller asked for that or the shape allows it, in which case a later query fails by itself if its
// table is really missing.
void ensureStockDocOrGoOn(handler::Work& w, const StockDocShape& shape, bool always, const handler::EnsureFn& more) {
  try {
    w.ensure(ensureWarehouseSchema);
    w.ensure(shape.ensure);
    if (more) w.ensure(more);
  } catch (const std::exception& e) {
    if (!always && !shape.goOnWithoutSchema) throw;
    core::log_warn("{}: the schema step failed, the request goes on: {}", shape.header, e.what());
  }
}

// Takes no lock and does not look at the header, so a caller about to post must have locked it and
// checked its status in this transaction.
std::vector<StockPostLine> readStockPostLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape,
                                              int64_t id) {
  return readPostLines(ctx, tx, Names(shape), id);
}

void insertStockDocLine(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t docID,
                        const StockLineWrite& l, const db::Value& user) {
  insertLine(ctx, tx, Names(shape), docID, l, user);
}

// Affects the lines live at the time of the call, so replacement lines must be inserted
// afterwards.
void retireStockDocLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t id,
                         const db::Value& user) {
  retireLines(ctx, tx, Names(shape), id, user);
}

// Gives no line when there is no item or the quantity is zero, negative or too small to count;
// saveStockDoc drops such a line without an error.
std::optional<StockLineWrite> stockQtyLineWrite(const StockSaveLine& l, size_t position) {
  if (l.itemId <= 0 || l.qty <= core::WideDecimal() || typedQtyIsNone(l.qty)) return std::nullopt;
  StockLineWrite w = stockLineWriteOf(l, position);
  w.qty[0] = l.qty.rounded();
  // The base of the quantity as sent, before it is rounded for its column.
  const core::Decimal rate = l.conversionRate > core::WideDecimal() ? w.rate : core::Decimal::from_int(1);
  // A positive base sent by the client wins over the computed one. Otherwise the unrounded
  // quantity is multiplied first: 0.3333333 at rate 3 gives 0.9999999, stored as 1.000000, whereas
  // rounding to 0.333333 beforehand would give 0.999999.
  w.qtyBase =
      l.qtyBase > core::WideDecimal() && !typedQtyIsNone(l.qtyBase) ? l.qtyBase.rounded() : (l.qty * rate).rounded();
  return w;
}

// For kinds with a single quantity: the second one is not sent. The base is worked out from
// quantity, rate and stored base together instead of being copied from the column.
nlohmann::ordered_json stockQtyLineJSON(const StockDocLine& l) {
  return stockLineRowJSON(l, {{"qty", l.qty[0].to_double()}},
                          stockLineQtyBase(l.qty[0], l.rate, l.storedBase).to_double());
}

// Ignores case and surrounding blanks, so " posted " counts as posted. Any other status, an empty
// one included, leaves the document open to edits and deletion.
bool stockDocPosted(std::string_view status) { return core::text::equal_fold(core::trim_space(status), "Posted"); }

// Keeps six decimal places, halves going away from zero: 2.00000049 becomes 2.
double roundQty(double v) { return std::round(v * 1e6) / 1e6; }

// Treats values from -0.000000001 to 0.000000001, both ends included, as no quantity, so that the
// residue of client arithmetic does not count as an entry. The limit is parsed once and kept.
bool typedQtyIsNone(core::WideDecimal v) {
  static const core::WideDecimal tiny = core::WideDecimal::parse("0.000000001");
  return v <= tiny && v >= -tiny;
}

// Keys go out in the order they are set here. The kind key is left out altogether for shapes
// without one, instead of being sent empty.
nlohmann::ordered_json stockDocRowJSON(const StockDocShape& shape, const StockDocRow& row) {
  nlohmann::ordered_json j;
  j["id"] = row.id;
  j["documentNo"] = row.documentNo;
  j["docDate"] = row.docDate;
  if (shape.hasKind) j["kind"] = row.kind;
  j["warehouseId"] = row.warehouseId;
  j["warehouseTxt"] = row.warehouseTxt;
  j["status"] = row.status;
  j["notes"] = row.notes;
  j["lineCount"] = row.lineCount;
  return j;
}

// The kind's own quantity keys land between the rate and qtyBase. A key that equals one already
// set would overwrite it, so hooks must choose distinct names.
nlohmann::ordered_json stockLineRowJSON(const StockDocLine& l, const StockQtyKeys& qty, double qtyBase) {
  nlohmann::ordered_json j{{"id", l.id},
                           {"itemId", l.itemId},
                           {"itemCode", l.itemCode},
                           {"itemTxt", l.itemTxt},
                           {"itemUnitId", l.itemUnitId},
                           {"unitId", l.unitId},
                           {"unitTxt", l.unitTxt},
                           {"conversionRate", l.rate.to_double()}};
  for (const auto& [key, v] : qty) j[key] = v;
  j["qtyBase"] = qtyBase;
  j["notes"] = l.notes;
  j["sortOrder"] = l.sortOrder;
  return j;
}

// The lines array is created up front, so a document without lines sends an empty list and not
// null.
nlohmann::ordered_json stockDetailJSON(const StockDocShape& shape, const StockDocDetail& d,
                                       const std::function<nlohmann::ordered_json(const StockDocLine&)>& lineJSON) {
  nlohmann::ordered_json j = stockDocRowJSON(shape, d.head);
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto& l : d.lines) lines.push_back(lineJSON(l));
  j["lines"] = std::move(lines);
  return j;
}

// Item code and name come from the item table as it is now, not from the code saved on the line,
// so a renamed item shows its new code in old documents.
std::vector<StockDocLine> loadStockDocLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape,
                                            int64_t id) {
  const Names n(shape);
  std::vector<StockDocLine> lines;
  // The item table may be absent from a database. Two typed NULLs then stand in for its columns,
  // which keeps the positions read below unchanged, and the lines load with blank code and name.
  const bool items = db::tableExistsQuick(ctx, tx, "item");
  std::string qty = "l." + n.l(shape.qtyFields[0]);
  if (n.qtyCount() == 2) qty += ", l." + n.l(shape.qtyFields[1]);
  auto rows = tx.query(
      ctx,
      fmt::format("SELECT l.{}, l.{}, {}, l.{}, l.{}, l.{}, l.{}, {}, l.{}, l.{}, l.{} FROM {} l {} WHERE l.{} = ? "
                  "AND l.{} IS DISTINCT FROM TRUE ORDER BY COALESCE(l.{}, 0), l.{}",
                  n.l("Id"), n.l("ItemId"),
                  items ? "i.\"itemCode\", i.\"itemTxt\"" : "CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1))",
                  n.l("ItemUnitId"), n.l("UnitId"), n.l("UnitTxt"), n.l("ConversionRate"), qty, n.l("QtyBase"),
                  n.l("Notes"), n.l("SortOrder"), n.lineTable(),
                  items ? fmt::format("LEFT JOIN \"item\" i ON i.\"itemId\" = l.{}", n.l("ItemId")) : "", n.h("Id"),
                  n.l("IsDeleted"), n.l("SortOrder"), n.l("Id")),
      {id});
  while (rows.next()) {
    StockDocLine l;
    int c = 0;
    l.id = intOr(rows, c++);
    l.itemId = intOr(rows, c++);
    l.itemCode = textOr(rows, c++);
    l.itemTxt = textOr(rows, c++);
    l.itemUnitId = intOr(rows, c++);
    l.unitId = intOr(rows, c++);
    l.unitTxt = textOr(rows, c++);
    // A missing, zero or negative rate is read as 1, so a line always has a usable factor to its
    // base unit.
    core::Decimal rate = rows.opt_decimal(c++).value_or(core::Decimal::from_int(1));
    l.rate = rate.micros() > 0 ? rate : core::Decimal::from_int(1);
    for (int i = 0; i < n.qtyCount(); ++i)
      l.qty[static_cast<size_t>(i)] = rows.opt_decimal(c++).value_or(core::Decimal());
    l.storedBase = rows.opt_decimal(c++).value_or(core::Decimal());
    l.notes = textOr(rows, c++);
    l.sortOrder = intOr(rows, c++);
    lines.push_back(std::move(l));
  }
  return lines;
}

// Signals a missing document by throwing ErrNoRows, which getStockDoc turns into the not-found
// code. It takes no lock, so its result is fit for display but not for deciding on a write.
StockDocDetail loadStockDoc(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t id) {
  const Names n(shape);
  if (id < 1 || id > kMaxInteger) throw core::Error(std::string(handler::ErrNoRows));
  // No extra columns are wanted, so the open placeholder is filled with nothing. A deleted
  // warehouse still gives its name here, unlike in the list.
  auto head =
      tx.query_row(ctx,
                   fmt::format(fmt::runtime(headSelect(n, false)), "") +
                       fmt::format(" WHERE h.{} = ? AND h.{} IS DISTINCT FROM TRUE", n.h("Id"), n.h("IsDeleted")),
                   {id});
  if (!head) throw core::Error(std::string(handler::ErrNoRows));
  StockDocDetail d;
  d.head = headOf(n, *head);
  d.lines = loadStockDocLines(ctx, tx, shape, id);
  // Counted from the loaded lines, so it leaves out deleted ones just as the list's subquery does.
  d.head.lineCount = static_cast<int64_t>(d.lines.size());
  return d;
}

// One request type serves the different kinds, so warehouse pairs and freight fields are read even
// for a document that ignores them. Gives nothing as soon as one field cannot be read.
std::optional<StockSaveRequest> StockSaveRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  StockSaveRequest r;
  if (!handler::readText(j, "documentNo", r.documentNo) || !handler::readText(j, "docDate", r.docDate) ||
      !handler::readText(j, "kind", r.kind) || !handler::readText(j, "notes", r.notes) ||
      !handler::readInteger(j, "warehouseId", r.warehouseId) ||
      !handler::readInteger(j, "fromWarehouseId", r.fromWarehouseId) ||
      !handler::readInteger(j, "toWarehouseId", r.toWarehouseId) || !readAmount(j, "freightAmount", r.freightAmount) ||
      !handler::readText(j, "freightNotes", r.freightNotes) ||
      !handler::readInteger(j, "freightCreditAccountCardId", r.freightCreditAccountCardId)) {
    return std::nullopt;
  }
  // A missing or null "lines" means none; whether that is acceptable is decided in saveStockDoc.
  // Anything else must be an array of at most 10000 entries, and one bad entry refuses the
  // request.
  if (auto it = j.find("lines"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxLines) return std::nullopt;
    for (const auto& lj : *it) {
      auto l = lineFromJSON(lj);
      if (!l) return std::nullopt;
      r.lines.push_back(std::move(*l));
    }
  }
  return r;
}

// Fills what the kinds have in common; the quantities and the base are left for the caller to set.
StockLineWrite stockLineWriteOf(const StockSaveLine& l, size_t position) {
  StockLineWrite w;
  w.itemId = l.itemId;
  w.itemCode = core::text::trimToVarchar222(l.itemCode);
  w.itemUnitId = l.itemUnitId;
  w.unitId = l.unitId;
  w.unitTxt = core::text::trimToVarchar222(l.unitTxt);
  w.rate = l.conversionRate > core::WideDecimal() ? l.conversionRate.rounded() : core::Decimal::from_int(1);
  // Checked again after rounding, because a tiny positive rate can vanish: 0.0000001 rounds to 0
  // at six places and would make each base quantity zero, so it becomes 1.
  if (w.rate.micros() <= 0) w.rate = core::Decimal::from_int(1);
  w.notes = core::text::trimToVarchar222(l.notes);
  // Zero means no order was sent, and the line's place in the request is used. Callers should
  // count places from 1: the third line without an order then gets 3.
  w.sortOrder = l.sortOrder != 0 ? l.sortOrder : static_cast<int64_t>(position);
  return w;
}

// The index step comes after the schema steps because it works on the tables they make.
void listStockDocs(http::Ctx& c, const StockDocShape& shape) {
  const Names n(shape);
  handler::Work w(c);
  ensureOrFail(w, shape);
  const StockListTable& table = stockListTableOf(shape.header);
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureStockListIndexes(ctx, db, table);
  });
  const http::ListQuery q = http::parseListQuery(c);
  StockListFilter f;
  const std::string kind = shape.hasKind ? std::string(shape.header) + "Kind" : std::string();
  applyStockListFilters(c.req(), q, table, {"warehouseId"}, kind, f);
  // The first format fills the headSelect placeholder with a count of live lines per header. The
  // doubled braces in the WHERE part leave a literal {ids} in the text for replyStockList.
  const std::string sql =
      fmt::format(fmt::runtime(headSelect(n, true)),
                  fmt::format(", (SELECT COUNT(*) FROM {} l WHERE l.{} = h.{} AND l.{} IS DISTINCT FROM TRUE)",
                              n.lineTable(), n.h("Id"), n.h("Id"), n.l("IsDeleted"))) +
      fmt::format(" WHERE h.{} IN ({{ids}})", n.h("Id"));
  // The count follows the header columns, numbered from 0: eight columns with a kind put it at 8,
  // seven without one at 7.
  const int countCol = shape.hasKind ? 8 : 7;
  replyStockList(w, table, q, f, sql, [&](const db::Row& rows) {
    StockDocRow row = headOf(n, rows);
    row.lineCount = intOr(rows, countCol);
    return stockDocRowJSON(shape, row);
  });
}

// Passes true for always, so a failed schema step does not stop a suggestion. The code is a
// proposal: a save with a blank number determines one itself inside its transaction.
void suggestStockDocCode(http::Ctx& c, const StockDocShape& shape, std::string_view prefix) {
  handler::Work w(c);
  ensureStockDocOrGoOn(w, shape, true);
  const StockDocNumbers n(shape, prefix);
  c.json(200, {{"status", "ok"},
               {"code", handler::nextStockDocNo(w.ctx(), w.db(), shape.header, n.number, n.deleted, prefix)}});
}

void getStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks) {
  const int64_t id = stockPathID(c);
  handler::Work w(c);
  ensureStockDocOrGoOn(w, shape);
  try {
    replyStockItem(c, hooks.detail(w.read([&](db::Tx& tx) { return loadStockDoc(w.ctx(), tx, shape, id); })));
  } catch (const core::Error& e) {
    // Only the missing row is translated; other errors keep their own code.
    if (e.text() == handler::ErrNoRows) failCode(codes::kNotFound);
    throw;
  }
}

// Path id, body, kind and warehouse are checked before any database work, so a bad request costs
// neither a schema step nor a lock.
void saveStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks, bool update) {
  const Names n(shape);
  const int64_t pathID = update ? stockPathID(c) : 0;
  const StockSaveRequest req = stockSaveBody(c);
  const std::string prefix = hooks.prefix(req);  // the kind's checks come first
  if (req.warehouseId < 1) failCode(codes::kWarehouseRequired);
  handler::Work w(c);
  ensureStockDocOrGoOn(w, shape);
  const db::Value user = handler::writerID(w.user().ID);
  const std::string given(core::trim_space(req.documentNo));
  std::string number;
  // The lines are worked out before the transaction, so the hook's own lookups do not lengthen the
  // time the header is locked, and a rerun of the transaction writes the same lines.
  std::vector<StockLineWrite> lines;
  for (size_t i = 0; i < req.lines.size(); ++i) {
    // The position counts lines as sent, from 1, including those the hook drops: if the second of
    // three is dropped, the others are still given 1 and 3.
    if (auto l = hooks.line(w.ctx(), w.db(), req, req.lines[i], i + 1)) lines.push_back(std::move(*l));
  }
  std::string kind;
  // For shapes with a kind, the prefix chosen by the hook decides it: "SI" is stored as Issue and
  // any other prefix as Receipt.
  if (shape.hasKind) kind = prefix == "SI" ? "Issue" : "Receipt";
  // A blank number (new or edited) is made under the turn of its numbering.
  const db::NumberTurn turn(w.ctx(), w.db(), {shape.header, 0, given.empty()});
  // The callback may run more than once, so what it changes outside itself must be overwritten on
  // each run, as number is. An edit takes the header's lock before reading the status; a new
  // document has no header to lock yet.
  const int64_t saved = writeStockDocLocked(w, [&](db::Tx& tx) {
    if (update && stockDocPosted(lockHead(w.ctx(), tx, n, pathID).status)) failCode(codes::kAlreadyPosted);
    int64_t id = 0;
    number = handler::writeUnderNextStockDocNo(w.ctx(), tx, StockDocNumbers(shape, prefix).at, given,
                                               [&](const std::string& no) {
                                                 id = writeHead(w.ctx(), tx, n, pathID, req, no, kind, user);
                                               });
    // The old lines must be retired before the new ones go in, since retiring afterwards would
    // mark the new lines as deleted as well.
    retireLines(w.ctx(), tx, n, id, user);
    for (const auto& l : lines) insertLine(w.ctx(), tx, n, id, l, user);
    // Tests the lines left after the hook, so a request whose lines were all dropped is refused as
    // well. The throw leaves the transaction unfinished, header included.
    if (hooks.saveNeedsLines && lines.empty()) failCode(codes::kLinesRequired);
    return id;
  });
  if (auto d = readBack(w, shape, hooks, saved)) return replyStockItem(c, std::move(*d));
  // The document is saved but could not be read back, so the reply carries the id, number and kind
  // known here; the client needs the id to open it again.
  StockDocRow row;
  row.id = saved;
  row.documentNo = number;
  row.kind = kind;
  nlohmann::ordered_json item = stockDocRowJSON(shape, row);
  replyStockItem(c, std::move(item));
}

// Checking the status, moving the stock and marking the document happen in one transaction, so
// stock cannot move for a document that stays unposted, nor the reverse.
void postStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks) {
  const Names n(shape);
  const int64_t id = stockPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureStockDocOrGoOn(w, shape, false, ensureItemWarehouseQuantityDecimal);
  const int64_t userID = w.user().ID;
  writeStockDocLocked(w, [&](db::Tx& tx) {
    // The status must be read under the lock: of two posts at once, the second waits, then finds
    // the document posted and is refused before any move is made.
    const StockPostHead head = lockHead(w.ctx(), tx, n, id);
    if (stockDocPosted(head.status)) failCode(codes::kAlreadyPosted);
    // The hook may refuse the document by throwing; otherwise its result multiplies each delta.
    // With -1, a line delta of 5 becomes a move of -5.
    const core::Decimal sign = core::Decimal::from_int(hooks.postCheck(head));
    std::vector<StockMove> moves;
    size_t counted = 0;
    const auto lines = readPostLines(w.ctx(), tx, n, id);
    for (const auto& l : lines) {
      auto delta = hooks.postDelta(l);
      // Counting is separate from moving. A kind with a postCounts hook can accept a line that
      // changes no stock, so a document may be posted with an empty list of moves; without the
      // hook, a line counts when it has a delta.
      if (hooks.postCounts ? hooks.postCounts(l) : delta.has_value()) ++counted;
      if (delta) moves.push_back({l.itemId, head.warehouseId, sign * *delta, l.notes});
    }
    if (counted == 0) failCode(codes::kLinesRequired);
    postStockMovesTx(w.ctx(), tx, moves, shape.sourceType, id, userID, !shape.isCount);
    // Comes after the moves, so an error while posting them leaves before the status is touched.
    setHead(w.ctx(), tx, n, id, fmt::format("{} = 'Posted'", n.h("Status")), handler::writerID(userID));
  });
  if (auto d = readBack(w, shape, hooks, id)) return replyStockItem(c, std::move(*d));
  // The post stands although the detail could not be read, so the reply confirms it with the id
  // and the new status.
  StockDocRow row;
  row.id = id;
  row.status = states::document::kPosted;
  replyStockItem(c, stockDocRowJSON(shape, row));
}

// Runs no schema step. Just the header is flagged; its lines keep their own flags and drop out of
// sight because the loads and lists start from a live header.
void deleteStockDoc(http::Ctx& c, const StockDocShape& shape) {
  const Names n(shape);
  const int64_t id = stockPathID(c);
  handler::Work w(c);
  writeStockDocLocked(w, [&](db::Tx& tx) {
    // Deleting the same document twice answers not found the second time, because lockHead passes
    // over deleted headers.
    if (stockDocPosted(lockHead(w.ctx(), tx, n, id).status)) failCode(codes::kCannotDeletePosted);
    setHead(w.ctx(), tx, n, id, fmt::format("{} = TRUE", n.h("IsDeleted")), handler::writerID(w.user().ID));
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::stock

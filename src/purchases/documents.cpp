/*
 * Holds what purchase documents share: reading request lines and dates, shaping rows as reply
 * JSON, settling line amounts, guarded status changes and paged lists. A written line passes
 * through readLineWrite, resolveLineUnitTaxWarehouse and computeLineAmounts in that order, because
 * the amounts need the rate and tax settled before them. A list builds its condition and
 * parameters side by side, takes a total, picks the ids of one page and reads full rows for those
 * ids only. Placeholders are positional, so a condition and its parameters must be extended in the
 * same order.
 */
#include "purchases/documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "catalog/item_children.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_lines.hpp"
#include "handler/reference_checks.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::purchases {

using handler::fail;

// The parser's own error is replaced by the caller's code, so the reply can name the field, such
// as "invalidDateFrom". No date is a valid answer and gives none.
std::optional<core::CivilTime> readDate(std::string_view text, std::string_view code) {
  std::optional<core::Time> t;
  try {
    t = core::parseOptionalTimestamp(text);
  } catch (const core::Error&) {
    fail(code);
  }
  if (!t) return std::nullopt;
  return core::LocalCivil(*t);
}

core::CivilTime nowCivil() { return core::LocalCivil(handler::wallNowTime()); }

// A NULL time becomes an empty text, or the present time when nowWhenNull is set.
std::string timeText(const db::Row& r, db::Col c, bool nowWhenNull) {
  if (r.is_null(c)) return nowWhenNull ? core::formatDBTimeRFC3339(handler::wallNowTime()) : std::string();
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(c)));
}

// NULL and negative ids both become 0, so a caller needs only one test for "no id".
int64_t idOr0(const db::Row& r, db::Col c) { return r.is_null(c) ? 0 : std::max<int64_t>(r.get_int64(c), 0); }

std::string textOr(const db::Row& r, db::Col c) { return r.is_null(c) ? std::string() : r.get_string(c); }

// Gives a double, for replies; decimalOr below keeps the exact decimal for values that are
// calculated with.
double numberOr(const db::Row& r, db::Col c, double fallback) {
  return r.is_null(c) ? fallback : r.get_decimal(c).to_double();
}

// Reads nine neighbouring columns starting at at, so the SELECT must list them in exactly this
// order.
void putLineItem(Json& l, const db::Row& r, int at) {
  l["itemId"] = r.is_null(at) ? 0 : r.get_int64(at);
  l["itemCode"] = textOr(r, at + 1);
  l["itemTxt"] = textOr(r, at + 2);
  l["itemUnitId"] = core::idOrNull(r.opt_int64(at + 3));
  l["unitId"] = core::idOrNull(r.opt_int64(at + 4));
  l["unitTxt"] = textOr(r, at + 5);
  l["qty"] = numberOr(r, at + 6);
  // A NULL rate reads as 1, the same rate resolveLineUnitTaxWarehouse settles on when none is
  // given.
  l["conversionRate"] = numberOr(r, at + 7, 1);
  l["qtyBase"] = numberOr(r, at + 8);
}

// Reads eleven neighbouring columns: with at 12, unitPrice is column 12 and costCenterTxt column
// 22. A column added to the SELECT in between shifts all that follow it.
void putLinePrice(Json& l, const db::Row& r, int at) {
  l["unitPrice"] = numberOr(r, at);
  l["discountPercent"] = numberOr(r, at + 1);
  l["discountAmount"] = numberOr(r, at + 2);
  l["taxId"] = core::idOrNull(r.opt_int64(at + 3));
  l["taxTxt"] = textOr(r, at + 4);
  l["taxPercent"] = numberOr(r, at + 5);
  l["taxAmount"] = numberOr(r, at + 6);
  l["warehouseId"] = core::idOrNull(r.opt_int64(at + 7));
  l["warehouseTxt"] = textOr(r, at + 8);
  l["costCenterId"] = core::idOrNull(r.opt_int64(at + 9));
  l["costCenterTxt"] = textOr(r, at + 10);
}

core::Decimal decimalOr(const db::Row& r, db::Col c, core::Decimal fallback) {
  return r.is_null(c) ? fallback : r.get_decimal(c);
}

db::Value money(core::Decimal v) { return db::Value(v); }

// A database error is logged and then answered as "invalidItemUnit", just like an item unit that
// does not exist. The LEFT JOIN keeps an item unit whose unit master is gone; its text is then
// empty.
ItemUnitRow readItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemUnitID) {
  std::optional<db::Row> r;
  try {
    r = tx.query_row(ctx,
                     "SELECT u.\"itemUnitUnitId\", u.\"itemUnitConvertionRate\", m.\"iUnitTxt\" FROM \"itemUnit\" u "
                     "LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = u.\"itemUnitUnitId\" WHERE u.\"itemUnitId\" = ?",
                     {itemUnitID});
  } catch (const core::Error& e) {
    core::log_warn("item unit {}: not read: {}", itemUnitID, e.what());
  }
  if (!r) fail("invalidItemUnit");
  ItemUnitRow u;
  u.unitID = r->is_null(0) ? 0 : r->get_int64(0);
  u.rate = decimalOr(*r, 1, core::Decimal::from_int(1));
  u.unitTxt = textOr(*r, 2);
  return u;
}

TaxRow readTax(const core::Context& ctx, db::Tx& tx, int64_t taxID) {
  // An id beyond 32 bits is refused as an unknown tax, without a query. Unlike in readItemUnit, a
  // database error passes through to the caller.
  if (taxID > INT32_MAX) fail("invalidTax");
  auto r = tx.query_row(ctx,
                        "SELECT \"taxPercent\", \"taxTxt\" FROM \"tax\" WHERE \"taxId\" = ? "
                        "AND \"taxIsDeleted\" IS DISTINCT FROM TRUE",
                        {taxID});
  if (!r) fail("invalidTax");
  return {decimalOr(*r, 0), textOr(*r, 1)};
}

void failCode(std::string_view code) { fail(code); }

// Moves a live draft on in a single UPDATE that tests for Draft itself, so of two requests racing
// on one document the second changes no row, which guardedExec reports as a concurrent
// modification. The table name is written into the SQL and must come from code.
void moveDraftTo(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id, int64_t userID,
                 std::string_view status, bool approve) {
  const db::Value user = handler::writerID(userID);
  std::vector<db::Value> p = {std::string(status)};
  std::string approval;
  if (approve) {
    // This placeholder falls between the status and the writer, so the parameters are status,
    // user, user, id with an approval and status, user, id without.
    approval = fmt::format("\"{0}ApprovedByUserId\" = ?, \"{0}ApprovedAt\" = CURRENT_TIMESTAMP, ", table);
    p.push_back(user);
  }
  p.push_back(user);
  p.push_back(id);
  guardedExec(ctx, tx,
              fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = CAST(? AS VARCHAR(222)), {1}\"{0}UserId\" = ?, "
                          "\"{0}DateTime\" = CURRENT_TIMESTAMP WHERE \"{0}Id\" = ? "
                          "AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"{0}Status\", 'Draft') = 'Draft'",
                          table, approval),
              p);
}

// An absent key, null or a number sent as text gives 0.
int64_t jsonID(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string jsonText(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The chain stops at the first field that does not read, with the fields before it already stored
// in l, so l is of use only when this returns true.
bool readLineWrite(const nlohmann::json& j, LineWrite& l) {
  if (!j.is_object()) return false;
  std::optional<core::Decimal> qty, rate, dp, da, tp;
  // The price is read in the wider type and stays unrounded until the line's amounts have been
  // computed.
  std::optional<core::WideDecimal> price;
  const bool ok = handler::readInt(j, "id", l.id) && handler::readInt(j, "itemId", l.itemId) &&
                  handler::readInt(j, "itemUnitId", l.itemUnitId) && handler::readInt(j, "unitId", l.unitId) &&
                  handler::readInt(j, "taxId", l.taxId) && handler::readInt(j, "warehouseId", l.warehouseId) &&
                  handler::readInt(j, "costCenterId", l.costCenterId) &&
                  handler::readInt(j, "sortOrder", l.sortOrder) && handler::readText(j, "itemCode", l.itemCode) &&
                  handler::readText(j, "itemTxt", l.itemTxt) && handler::readText(j, "unitTxt", l.unitTxt) &&
                  handler::readText(j, "notes", l.notes) && handler::readDecimal(j, "qty", qty) &&
                  handler::readDecimal(j, "conversionRate", rate) && handler::readWideDecimal(j, "unitPrice", price) &&
                  handler::readDecimal(j, "discountPercent", dp) && handler::readDecimal(j, "discountAmount", da) &&
                  handler::readDecimal(j, "taxPercent", tp);
  // Absent numbers become 0, which the later steps take as not given for the conversion rate and
  // the tax percent.
  l.qty = qty.value_or(core::Decimal());
  l.conversionRate = rate.value_or(core::Decimal());
  l.unitPrice = price.value_or(core::WideDecimal());
  l.discountPercent = dp.value_or(core::Decimal());
  l.discountAmount = da.value_or(core::Decimal());
  l.taxPercent = tp.value_or(core::Decimal());
  return ok;
}

// Expects l.itemID to be set and fills in unit, rate, tax and warehouse. What the line itself
// gives goes before what the master rows hold.
void resolveLineUnitTaxWarehouse(const core::Context& ctx, db::Tx& tx, const LineWrite& w, int64_t headerWarehouse,
                                 LineComputed& l) {
  core::Decimal rate = w.conversionRate;
  l.unitTxt = core::text::trimmed(w.unitTxt);
  if (w.itemUnitId.value_or(0) > 0) {
    const int64_t iu = *w.itemUnitId;
    // Checked before the item unit is read, so that a line cannot take its rate from another
    // item's unit.
    if (!catalog::itemUnitBelongsToItem(ctx, tx, l.itemID, iu)) fail("invalidItemUnit");
    const ItemUnitRow u = readItemUnit(ctx, tx, iu);
    // Compared only when both sides name a unit; an item unit without one accepts whatever the
    // line says.
    if (u.unitID > 0 && w.unitId.value_or(0) > 0 && *w.unitId != u.unitID) fail("unitMismatch");
    l.itemUnitID = iu;
    if (u.unitID > 0) l.unitID = u.unitID;
    // With no rate on the line and an item unit of rate 12, the line gets 12; a line rate of 10
    // would stand.
    if (rate <= core::Decimal()) rate = u.rate;
    if (l.unitTxt.empty()) l.unitTxt = u.unitTxt;
  } else if (w.unitId.value_or(0) > 0) {
    l.unitID = w.unitId;
  }
  // The last resort for a rate that is zero or negative after both sources, so the stored rate is
  // always above zero.
  l.conversionRate = rate > core::Decimal() ? rate : core::Decimal::from_int(1);
  l.taxPercent = w.taxPercent;
  if (w.taxId.value_or(0) > 0) {
    const TaxRow t = readTax(ctx, tx, *w.taxId);
    l.taxID = w.taxId;
    l.taxTxt = t.name;
    // With a tax of 15 percent, a line percent of 0 becomes 15, while a line percent of 5 stays 5.
    if (l.taxPercent <= core::Decimal()) l.taxPercent = t.percent;
  }
  // The line's warehouse goes before the header's. With neither above 0, nothing is checked and
  // the line gets none.
  const int64_t wh = w.warehouseId.value_or(0) > 0 ? *w.warehouseId : headerWarehouse;
  if (wh > 0) l.warehouseID = checkedAs("invalidWarehouse", [&] { return handler::validateWarehouseRef(ctx, tx, wh); });
}

// Must follow resolveLineUnitTaxWarehouse, as it reads the tax percent and conversion rate from l
// and not from the request.
void computeLineAmounts(const LineWrite& w, size_t pos, bool taxInclusive, LineComputed& l) {
  const handler::DocumentLineAmounts a =
      handler::computeDocumentLineAmounts(w.qty, w.unitPrice, w.discountPercent, w.discountAmount, l.taxPercent,
                                          l.conversionRate, taxInclusive);
  // Refused before anything is stored, so l takes no amounts from a failed computation.
  if (!a.error.empty()) fail(a.error);
  l.qty = w.qty;
  // Rounded only for storing: the computation above worked with the full price.
  l.unitPrice = w.unitPrice.rounded();
  l.discountPercent = w.discountPercent;
  l.qtyBase = a.qtyBase;
  l.discountAmount = a.discAmt.rounded();
  l.taxAmount = a.taxAmt;
  l.beforeTax = a.beforeTax;
  l.lineTotal = a.lineTotal;
  // Positions count from 0 and sort orders from 1, so the first line gets 1. A sort order of 0
  // that was sent is kept, since only an absent one is replaced.
  l.sortOrder = w.sortOrder ? *w.sortOrder : static_cast<int64_t>(pos) + 1;
  l.notes = core::text::trimmed(w.notes);
}

// Turns "a, b" into "a = ?, b = ?, ". The trailing comma lets the caller append a further
// assignment. Columns must be parted by a comma and one space exactly, or two of them are taken as
// one.
std::string assignmentsOf(std::string_view columns) {
  std::string out;
  size_t start = 0;
  while (start < columns.size()) {
    size_t end = columns.find(", ", start);
    if (end == std::string_view::npos) end = columns.size();
    out.append(columns.substr(start, end - start)).append(" = ?, ");
    // After the last column this steps past the end of the text, which ends the loop.
    start = end + 2;
  }
  return out;
}

// Marks as deleted the live lines of the header that are not in kept. With kept empty, that is all
// of them.
void softDeleteOtherLines(const core::Context& ctx, db::Tx& tx, std::string_view lineTable,
                          std::string_view headerColumn, int64_t headerID, const std::vector<int64_t>& kept,
                          int64_t userID) {
  std::string sql = fmt::format(
      "UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE, \"{0}UserId\" = ?, \"{0}DateTime\" = CURRENT_TIMESTAMP "
      "WHERE \"{1}\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE",
      lineTable, headerColumn);
  std::vector<db::Value> p = {handler::writerID(userID), headerID};
  // An empty NOT IN list is not valid SQL, so the clause is left out.
  if (!kept.empty()) {
    sql += fmt::format(" AND \"{}Id\" NOT IN (", lineTable);
    for (size_t i = 0; i < kept.size(); ++i) {
      sql += i ? ", ?" : "?";
      p.emplace_back(kept[i]);
    }
    sql += ")";
  }
  tx.exec(ctx, sql, p);
}

// Runs in the order given; an error thrown for one column leaves the later ones untouched.
void ensureColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                   std::initializer_list<ColumnDDL> columns) {
  for (const auto& c : columns) db::ensureColumn(ctx, db, c.table, c.column, c.ddl);
}

// Appends conditions that begin with " AND", so where must already hold one. The column
// expressions come from the shape and are written into the SQL, while request values are bound as
// parameters.
void addDocumentListFilters(const DocumentListShape& shape, const http::ListQuery& q, const DocumentListFilter& f,
                            std::string& where, std::vector<db::Value>& params) {
  if (!q.Search.empty()) {
    const std::string_view exprs[] = {shape.documentNo, shape.externalRef, shape.vendorName};
    where += " AND " + handler::containingSQL(exprs, q.Search, params);
  }
  if (auto s = core::text::trimmed(f.status); !s.empty()) {
    where += fmt::format(" AND {} = CAST(? AS VARCHAR(222))", shape.status);
    params.emplace_back(s);
  }
  // The order has to match shape.idColumns: vendor, branch, warehouse, currency.
  const std::string* ids[] = {&f.vendorId, &f.branchId, &f.warehouseId, &f.currencyId};
  for (size_t i = 0; i < 4; ++i) {
    auto v = core::text::parse_int64(core::trim_space(*ids[i]));
    // An id that does not parse or is below 1 filters nothing, whereas an unreadable date is
    // refused.
    if (!v || *v < 1) continue;
    where += fmt::format(" AND {} = CAST(? AS BIGINT)", shape.idColumns[i]);
    params.emplace_back(*v);
  }
  if (auto from = readDate(core::text::trimmed(f.dateFrom), "invalidDateFrom")) {
    where += fmt::format(" AND {} >= ?", shape.date);
    params.emplace_back(*from);
  }
  if (auto to = readDate(core::text::trimmed(f.dateTo), "invalidDateTo")) {
    where += fmt::format(" AND {} <= ?", shape.date);
    params.emplace_back(*to);
  }
}

// Adds the filters in two rounds: first those a kept count cannot answer, then the status and,
// when it is a key, the branch. Keys are returned only if the first round added nothing; otherwise
// the total has to be counted.
std::optional<handler::KeptCountKeys> addKeyedDocumentListFilters(const DocumentListShape& shape,
                                                                  const http::ListQuery& q, const DocumentListFilter& f,
                                                                  bool branchIsKey, std::string& where,
                                                                  std::vector<db::Value>& params) {
  const size_t before = where.size();
  DocumentListFilter others = f;
  others.status.clear();
  if (branchIsKey) others.branchId.clear();
  addDocumentListFilters(shape, q, others, where, params);
  // An unchanged length means that no search, date or other id narrowed the list.
  const bool keyed = where.size() == before;
  DocumentListFilter keys;
  keys.status = f.status;
  if (branchIsKey) keys.branchId = f.branchId;
  http::ListQuery unsearched = q;
  // The search went in with the first round and must not be added a second time.
  unsearched.Search.clear();
  addDocumentListFilters(shape, unsearched, keys, where, params);
  if (!keyed) return std::nullopt;
  handler::KeptCountKeys k;
  if (auto s = core::text::trimmed(keys.status); !s.empty()) k.text = s;
  // Reads the branch just as the filter does, so a value that the filter ignores is no key either.
  if (auto v = core::text::parse_int64(core::trim_space(keys.branchId)); v && *v >= 1) k.id = *v;
  return k;
}

// Tries the kept count first and counts the rows when there are no keys or no kept answer. The
// where text must be the one the keys were derived from, or the two ways would give different
// totals.
int64_t documentListTotal(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape,
                          const std::string& where, const std::vector<db::Value>& params,
                          const handler::KeptCount& kept, const std::optional<handler::KeptCountKeys>& keys, bool* due) {
  if (keys) {
    if (auto n = handler::keptCountTx(ctx, db::Querier(tx), kept, *keys, due)) return *n;
  }
  return tx.query_row(ctx, fmt::format("SELECT COUNT(*) {}{}", shape.keyFrom, where), params)->get_int64(0);
}

// For table "purchaseOrder" and suffix "Date" this makes IX_purchaseOrder_date and
// IX_purchaseOrder_date_desc on purchaseOrderDate. A suffix must not be empty, as its first letter
// is read.
void ensureDocumentSortIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               std::string_view table, std::initializer_list<SortIndexColumn> columns) {
  for (const auto& c : columns) {
    std::string suffix(c.suffix);
    // Only the index name gets the small letter; the column below uses c.suffix unchanged. The
    // cast is needed because tolower is undefined for negative char values.
    suffix[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(suffix[0])));
    // Firebird walks an index in one direction only, so each sort direction needs an index of its
    // own.
    for (const bool descending : {false, true}) {
      if (!(descending ? c.descending : c.ascending)) continue;
      const std::string name = fmt::format("IX_{}_{}{}", table, suffix, descending ? "_desc" : "");
      db::ensureIndexOncePerDatabase(ctx, db, name, std::string(table),
                                     fmt::format("CREATE {}INDEX \"{}\" ON \"{}\" (\"{}{}\")",
                                                 descending ? "DESCENDING " : "", name, table, table, c.suffix));
    }
  }
}

// Picks the ids of one page, through page marks when the list allows it and a plain sorted query
// otherwise, and leaves the rows to documentListReplyOf.
std::string documentListPageOf(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape, http::ListQuery q,
                               int64_t total, std::string_view pageFrom, const std::string& where,
                               const std::vector<db::Value>& params, bool tiesByID, handler::RunMarksAsk* marks) {
  http::applyListAll(q, total);
  // Several request names may lead to one expression. sortsByVendor repeats the two vendor names,
  // so a new one has to be added there as well.
  const org::SortKey keys[] = {{"date", "date", shape.date},
                               {"docdate", "date", shape.date},
                               {"total", "total", shape.total},
                               {"status", "status", shape.status},
                               {"vendor", "vendor", shape.vendorName},
                               {"vendortxt", "vendor", shape.vendorName},
                               {"documentno", "documentNo", shape.documentNo},
                               {"document_no", "documentNo", shape.documentNo}};
  // The key is resolved on a copy, so q still holds the sort the client asked for when the reply
  // is built.
  http::ListQuery sorted = q;
  const std::string orderBy(org::applySortKey(sorted, keys, shape.id));
  // The id is added as a second key only on request, and not when the list is already sorted by
  // it.
  const std::string ties = tiesByID && orderBy != shape.id ? fmt::format(", {}", shape.id) : std::string();
  // A key of a joined row moves no count of the table's.
  const bool joinedKey = orderBy == shape.vendorName && shape.keyFrom.find(" JOIN ") != std::string_view::npos;
  // Marks serve deep pages only: a skip below kPageMarkEvery, a search or an ordering of ties by
  // id takes the plain query further down.
  if (marks && shape.orderChanges && !tiesByID && q.Search.empty() && !joinedKey &&
      http::listSkip(q) >= handler::kPageMarkEvery) {
    const bool desc = q.SortDir == "desc";
    // The list's name includes the condition and its parameters, since marks made under one filter
    // do not fit another. The \x1f separators keep neighbouring parts from running together.
    const handler::RunMarkedList list{.list =
                                          fmt::format("{}\x1f{}\x1f{}\x1f{}{}", shape.id, orderBy,
                                                      desc ? "desc" : "asc", where, handler::pageMarkKeyText(params)),
                                      .changes = {&shape.orderChanges()},
                                      .select = fmt::format("SELECT FIRST ? SKIP ? {}, {} {}{}", orderBy, shape.id,
                                                            pageFrom, where),
                                      .key = orderBy,
                                      .order = fmt::format(" ORDER BY {} {}", orderBy, desc ? "DESC" : "ASC"),
                                      .desc = desc,
                                      .params = params};
    // No result here is not an error: the plain query below then finds the page.
    if (auto ids = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(q), q.PageSize, *marks))
      return documentListReplyOf(ctx, tx, shape, q, total, *ids);
  }
  // The page's ids first, then their rows: sorting the whole match with
  // every joined name and line count of a row costs far more than sorting
  // ids.
  db::Rows page = tx.query(ctx, org::listPageSQL(q, fmt::format("{} {}", shape.id, pageFrom), where, orderBy) + ties,
                           org::listPageParams(q, params));
  std::vector<int64_t> ids;
  ids.reserve(page.size());
  while (page.next()) ids.push_back(page.get_int64(0));
  return documentListReplyOf(ctx, tx, shape, q, total, ids);
}

namespace {

// A condition on a text key and its parameters.
struct KeyCondition {
  std::string sql;
  std::vector<db::Value> params;
};

// The rows of key k.
KeyCondition keyEquals(std::string_view key, const db::Value& k) {
  // In SQL a comparison with NULL is never true, so "= ?" would find none of these rows.
  if (k.is_null()) return {fmt::format("{} IS NULL", key), {}};
  return {fmt::format("{} = ?", key), {k}};
}

// The rows from key a through key b (a before b), in the order the sort
// gives them: NULL first ascending, last descending.
KeyCondition keysFromTo(std::string_view key, bool desc, const db::Value& a, const db::Value& b) {
  if (!desc) {
    // Ascending, NULL keys come first, so a NULL start takes them in. If b is NULL too, the
    // comparison is unknown for every row and only the IS NULL half matches.
    if (a.is_null()) return {fmt::format("({0} IS NULL OR {0} <= ?)", key), {b}};
    return {fmt::format("{0} >= ? AND {0} <= ?", key), {a, b}};
  }
  // Descending, NULL keys come last, so here it is the end of the range that may be NULL.
  if (b.is_null()) return {fmt::format("({0} <= ? OR {0} IS NULL)", key), {a}};
  return {fmt::format("{0} <= ? AND {0} >= ?", key), {a, b}};
}

}  // namespace

// Finds a page sorted by key and then id without sorting the whole match by both. It counts the
// rows up to the page's end by key, finds the runs of equal keys the page touches, and sorts by id
// only within those. The caller's where must already hold a condition, as more are added with AND.
std::vector<int64_t> keyTiedPageIds(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                    std::string_view key, std::string_view id, std::string_view pageFrom,
                                    const std::string& where, const std::vector<db::Value>& params) {
  const bool desc = q.SortDir == "desc";
  const char* dir = desc ? "DESC" : "ASC";
  const int64_t skip = http::listSkip(q), take = q.PageSize;
  // The rows up to the page's end down the key's index, counted by key (the
  // database's equality, as the sort ties them).
  // The key as the database gives it (text, timestamp or decimal), bound
  // back as it came.
  struct Run {
    db::Value key;
    int64_t rows;
  };
  std::vector<Run> runs;
  // The FIRST placeholder stands before those of where, so its value leads the parameters.
  std::vector<db::Value> args{skip + take};
  args.insert(args.end(), params.begin(), params.end());
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT w.k, COUNT(*) FROM (SELECT FIRST ? {0} k {1}{2} ORDER BY {0} {3}) w "
                                     "GROUP BY w.k ORDER BY w.k {3}",
                                     key, pageFrom, where, dir),
                         args);
       r.next();)
    runs.push_back({r.get(0), r.get_int64(1)});
  // Where the page starts: the run it meets first, that run's first row.
  size_t first = 0;
  // With skip 20, take 10 and runs of 15, 10 and 5 rows, the first run ends at 15 and is passed
  // over. The page starts in the second, with start at 15.
  int64_t start = 0;
  while (first < runs.size() && start + runs[first].rows <= skip) start += runs[first++].rows;
  // Every run ended at or before skip, so the page lies beyond the match.
  if (first == runs.size()) return {};
  // FIRST may have cut this run short, so its count cannot be relied on and it is queried on its
  // own.
  const size_t last = runs.size() - 1;
  std::vector<int64_t> ids;
  int64_t lastStart = start;
  if (first < last) {
    // Every run before the last lies whole in the walk.
    for (size_t i = first; i < last; ++i) lastStart += runs[i].rows;
    KeyCondition c = keysFromTo(key, desc, runs[first].key, runs[last - 1].key);
    // The skip is counted from the start of the first run: 20 - 15 = 5 in the example, which
    // leaves 5 ids from the second run.
    std::vector<db::Value> a{take, skip - start};
    a.insert(a.end(), params.begin(), params.end());
    a.insert(a.end(), c.params.begin(), c.params.end());
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? {} {}{} AND {} ORDER BY {} {}, {}", id, pageFrom, where,
                                       c.sql, key, dir, id),
                           a);
         r.next();)
      ids.push_back(r.get_int64(0));
  }
  // The last run supplies what the page still lacks, 5 ids in the example.
  if (const int64_t n = take - static_cast<int64_t>(ids.size()); n > 0) {
    KeyCondition c = keyEquals(key, runs[last].key);
    // When the page starts inside the last run, this is its offset there. When earlier runs were
    // read, the difference is negative (20 - 25) and the run is read from its first row.
    std::vector<db::Value> a{n, std::max<int64_t>(0, skip - lastStart)};
    a.insert(a.end(), params.begin(), params.end());
    a.insert(a.end(), c.params.begin(), c.params.end());
    // The key is the same in all these rows, so it needs no direction; ids ascend within a run in
    // both queries.
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? {} {}{} AND {} ORDER BY {}, {}", id, pageFrom, where,
                                       c.sql, key, id),
                           a);
         r.next();)
      ids.push_back(r.get_int64(0));
  }
  return ids;
}

// Judges the vendor as addDocumentListFilters does: an id that does not parse or is below 1 is no
// filter.
bool filtersByVendorOrDates(const DocumentListFilter& f) {
  const auto vendor = core::text::parse_int64(core::trim_space(f.vendorId));
  return (vendor && *vendor >= 1) || !core::text::trimmed(f.dateFrom).empty() || !core::text::trimmed(f.dateTo).empty();
}

// The columns are named by their suffix: for "purchaseOrder" the list watches purchaseOrderDate,
// purchaseOrderStatus and so on. A list that sorts by a further column of the table has to pass
// its suffix in more.
handler::KeptCount documentOrderChanges(const std::string& table, std::initializer_list<const char*> more) {
  handler::KeptCount k{.list = table + "Order", .table = table};
  for (const char* c : {"Id", "IsDeleted", "Date", "DocumentNo", "Status", "Total"}) k.changedBy.push_back(table + c);
  for (const char* c : more) k.changedBy.push_back(table + c);
  return k;
}

bool sortsByVendor(const http::ListQuery& q) {
  const std::string key = core::text::ascii_lower(q.SortBy);
  return key == "vendor" || key == "vendortxt";
}

// An IN list returns rows in no set order, so they are gathered by id and then written in the
// order of ids. An id whose row does not come back is left out, without changing the total.
std::string documentListReplyOf(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape, http::ListQuery q,
                                int64_t total, const std::vector<int64_t>& ids) {
  http::applyListAll(q, total);
  // A request without a sort is reported as sorted by id.
  const std::string sortBy = q.SortBy.empty() ? std::string("id") : q.SortBy;
  http::ListReplyText out(ids.size());
  if (!ids.empty()) {
    // The doubled braces survive fmt::format as {ids}, the place query_id_list fills.
    db::Rows rows =
        db::query_id_list(tx, ctx,
                          fmt::format("SELECT {}{} WHERE {} IN ({{ids}})", shape.columns, shape.from, shape.id), ids);
    // The id must be the first of the shape's columns.
    std::map<int64_t, Json> byID;
    while (rows.next()) byID.emplace(rows.get_int64(0), shape.row(rows));
    for (int64_t id : ids) {
      if (auto it = byID.find(id); it != byID.end()) out.add(it->second);
    }
  }
  q.SortBy = sortBy;
  return out.finishWithoutSearch(q.Page, q.PageSize, total, q);
}

// Turns both signs of a lost race, a lock conflict and a statement that changed no row, into one
// refusal. It therefore suits only statements that are expected to change at least one row; other
// errors pass through.
void guardedExec(const core::Context& ctx, db::Tx& tx, std::string_view sql, const std::vector<db::Value>& params) {
  int64_t n = 0;
  try {
    n = tx.exec(ctx, sql, params);
  } catch (const core::Error& e) {
    if (db::find_db_error(e) && db::is_lock_conflict(e)) fail(ErrConcurrentModification);
    throw;
  }
  if (n == 0) fail(ErrConcurrentModification);
}

// Places count from 1, so with the statuses Draft and Posted, "Posted" is 2. The status is trimmed
// first, but its case must match.
std::optional<int64_t> keptStatusPlace(KeptStatuses statuses, std::string_view status) {
  const auto it = std::find(statuses.begin(), statuses.end(), core::text::trimmed(status));
  if (it == statuses.end()) return std::nullopt;
  return static_cast<int64_t>(it - statuses.begin()) + 1;
}

// Room for seven statuses under each branch.
constexpr int64_t kStatusPlaces = 8;

// Branch 3 with place 2 gives 3 * 8 + 2 = 26. A place must stay below 8, since branch 3 with place
// 8 would equal branch 4 with place 0.
int64_t branchStatusGroup(int64_t branch, int64_t place) { return branch * kStatusPlaces + place; }

// Writes the sum of branchStatusGroup as an SQL expression over the row, so the two must be
// changed together or the bound group number matches the wrong rows.
handler::KeptSearchCount statusSearchCount(handler::KeptSearchCount base, std::string list,
                                           std::string_view statusColumn, KeptStatuses statuses,
                                           std::string_view branchColumn) {
  // A status of none of them (or none) is place 0, which no group holds.
  std::string place = fmt::format("DECODE(i.{}", db::quote_ident(statusColumn));
  // Statuses are written in as quoted literals, so they must come from code and contain no quote.
  // The numbering from 1 is that of keptStatusPlace.
  for (size_t i = 0; i < statuses.size(); ++i) place += fmt::format(", '{}', {}", statuses[i], i + 1);
  place += ", 0)";
  base.list = std::move(list);
  base.group.clear();
  // Without a branch column the group is the place alone. With one, a NULL branch counts as 0.
  base.groupCondition = branchColumn.empty() ? fmt::format("{} = CAST(? AS BIGINT)", place)
                                             : fmt::format("COALESCE(i.{}, 0) * {} + {} = CAST(? AS BIGINT)",
                                                           db::quote_ident(branchColumn), kStatusPlaces, place);
  return base;
}

// Remakes the trigger only when it exists and its source does not mention the column yet; an
// absent or current trigger gives no row and is left alone.
void renewSearchTouchTrigger(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const handler::SearchTouches& t, std::string_view column) {
  // Keyed by t.name, so that each list is checked on its own.
  QORVAN_ENSURE_ONCE_FOR(ctx, db, t.name);
  const std::string trigger = db::shortName(t.name + "_touch0");
  if (!db->query_row(ctx,
                     "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ? AND RDB$TRIGGER_SOURCE NOT CONTAINING ?",
                     {trigger, db::quote_ident(column)}))
    return;
  handler::remakeSearchTouchesOwnerTrigger(ctx, db, t);
}

}  // namespace qorvan::purchases

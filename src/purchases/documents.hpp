#pragma once
// What purchase orders and invoices share: their numbers ("PO-00001"),
// dates in and out, nullable ids in replies, amounts bound as decimals, and
// the failures their writes answer.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/schema.hpp"
#include "db/refused_insert.hpp"
#include "db/number_claims.hpp"
#include "db/querier.hpp"
#include "db/rows.hpp"
#include "db/value.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_lines.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::purchases {

using Json = nlohmann::ordered_json;

// The line codes their writes answer with the sales side.
using handler::ErrDiscountExceedsGross;
using handler::ErrInvalidConversionRate;
using handler::ErrInvalidDiscountPercent;
using handler::ErrInvalidQty;
using handler::ErrNegativeNotAllowed;

inline constexpr std::string_view ErrConcurrentModification = "concurrentModification";
inline constexpr std::string_view ErrInvalidLine = "invalidLine";
inline constexpr std::string_view ErrDocumentLocked = "documentLocked";
inline constexpr std::string_view ErrInvalidStatus = "invalidStatus";
inline constexpr std::string_view ErrInvalidStatusTransition = "invalidStatusTransition";
inline constexpr std::string_view ErrNotFound = "notFound";

// A date of a write: blank gives none; a text no form reads throws code.
std::optional<core::CivilTime> readDate(std::string_view text, std::string_view code);
// Now, as the database stores it.
core::CivilTime nowCivil();
// A stored time in replies: RFC 3339 in UTC; "" for NULL, or now when
// nowWhenNull.
std::string timeText(const db::Row& r, db::Col c, bool nowWhenNull = false);

// A stored id as a number: 0 where it is NULL, 0 or below.
int64_t idOr0(const db::Row& r, db::Col c);
std::string textOr(const db::Row& r, db::Col c);
double numberOr(const db::Row& r, db::Col c, double fallback = 0);
// A line's item in replies, read from column at on: itemId (0 for NULL),
// itemCode, itemTxt, itemUnitId, unitId, unitTxt, qty, conversionRate (1
// for NULL), qtyBase.
void putLineItem(Json& l, const db::Row& r, int at);
// A line's price and place in replies, read from column at on: unitPrice,
// discountPercent, discountAmount, taxId, taxTxt, taxPercent, taxAmount,
// warehouseId, warehouseTxt, costCenterId, costCenterTxt.
void putLinePrice(Json& l, const db::Row& r, int at);
// A stored amount; fallback for NULL.
core::Decimal decimalOr(const db::Row& r, db::Col c, core::Decimal fallback = {});
// An amount bound as DECIMAL(18,6).
db::Value money(core::Decimal v);
// The values a header's insert binds, in this order, for a document's
// fields of these names: the branch, warehouse, building, department, cost
// centre and currency ids (NULL unless above 0).
template <typename Norm>
void appendDimensionValues(std::vector<db::Value>& v, const Norm& n) {
  for (const auto* id : {&n.branchID, &n.warehouseID, &n.buildingID, &n.departmentID, &n.costCenterID, &n.currencyID})
    v.push_back(db::nullableId(*id));
}
// And its status, notes, subtotal, discount, tax and total.
template <typename Norm>
void appendStatusTotalValues(std::vector<db::Value>& v, const Norm& n) {
  v.insert(v.end(), {n.status, n.notes, money(n.subtotal), money(n.discountAmount), money(n.taxAmount), money(n.total)});
}
// The unit row of an item line: its unit of measure (0 for none), its rate
// (1 for NULL) and the unit's name; a failed read is "invalidItemUnit".
struct ItemUnitRow {
  int64_t unitID = 0;
  core::Decimal rate = core::Decimal::from_int(1);
  std::string unitTxt;
};
ItemUnitRow readItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemUnitID);
// A live tax row; "invalidTax" when none has the id.
struct TaxRow {
  core::Decimal percent;
  std::string name;
};
TaxRow readTax(const core::Context& ctx, db::Tx& tx, int64_t taxID);

// What every document line is written with.
struct LineWrite {
  std::optional<int64_t> id, itemId, itemUnitId, unitId, taxId, warehouseId, costCenterId, sortOrder;
  std::string itemCode, itemTxt, unitTxt, notes;
  core::Decimal qty, conversionRate, discountPercent, discountAmount, taxPercent;
  // As sent: the line's amounts round its product once; the stored price
  // keeps the places its column holds.
  core::WideDecimal unitPrice;
};
// The keys of LineWrite from a line object; false for a line of the wrong
// shape.
bool readLineWrite(const nlohmann::json& j, LineWrite& l);

// What every document line computes.
struct LineComputed {
  int64_t id = 0, itemID = 0, sortOrder = 0;
  std::string itemCode, itemTxt, unitTxt, taxTxt, notes;
  std::optional<int64_t> itemUnitID, unitID, taxID, warehouseID, costCenterID;
  core::Decimal conversionRate = core::Decimal::from_int(1), qty, qtyBase, unitPrice, discountPercent, discountAmount,
                taxPercent, taxAmount, lineTotal, beforeTax;
};
// The unit (item unit, unit of measure, rate, name), the tax and the
// warehouse (the line's, else the header's) of a line whose item is set.
void resolveLineUnitTaxWarehouse(const core::Context& ctx, db::Tx& tx, const LineWrite& w, int64_t headerWarehouse,
                                 LineComputed& l);
// The amounts by the one line rule (its failure thrown), the entered
// values, the sort order (position + 1 when none) and the notes.
void computeLineAmounts(const LineWrite& w, size_t pos, bool taxInclusive, LineComputed& l);
// Adds a line to a header's four sums.
template <typename Norm>
void addLineToTotals(Norm& n, const LineComputed& l);

// "a", "b" -> "a" = ?, "b" = ?, (for an UPDATE's SET).
std::string assignmentsOf(std::string_view columns);
// Soft-deletes the live lines of the header that are not among kept.
void softDeleteOtherLines(const core::Context& ctx, db::Tx& tx, std::string_view lineTable,
                          std::string_view headerColumn, int64_t headerID, const std::vector<int64_t>& kept,
                          int64_t userID);

struct ColumnDDL {
  const char* table;
  const char* column;
  const char* ddl;
};
void ensureColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                   std::initializer_list<ColumnDDL> columns);

// Runs fn; any failure of the shared check is the step's own code.
template <typename F>
std::optional<int64_t> checkedAs(std::string_view code, F&& fn);

// A document list as its two routes share it: the columns of a header row
// and their FROM clause, the live-row condition, and the expressions the
// filters and sort keys apply to (a vendor column or name).
struct DocumentListShape {
  std::string_view columns, from, liveCondition;
  // The FROM clause the count and the page's ids need: only the joins that
  // a filter or a sort key reads (each join matches one row at most).
  std::string_view keyFrom;
  std::string_view documentNo, externalRef, vendorName, status, date, total, id;
  // vendor, branch, warehouse and currency id columns, in that order.
  std::string_view idColumns[4];
  Json (*row)(const db::Row&);
  // The count of changes of the columns the unsearched pages read (their
  // keys and filters): with it, a page far down walks from a page mark.
  const handler::KeptCount& (*orderChanges)() = nullptr;
};
// The count of changes of a document table's id, deletion, date, number,
// status and total and of its columns ("<table><suffix>") the list filters
// by or sorts by besides.
handler::KeptCount documentOrderChanges(const std::string& table, std::initializer_list<const char*> more);
// The filters as the query carries them (ids and dates as texts).
struct DocumentListFilter {
  std::string status, vendorId, branchId, warehouseId, currencyId, dateFrom, dateTo;
};
// Whether the filter names a vendor or dates: conditions read down an index
// of the list's own table.
bool filtersByVendorOrDates(const DocumentListFilter& f);
// Adds the search, status, id and date conditions of the filter.
void addDocumentListFilters(const DocumentListShape& shape, const http::ListQuery& q, const DocumentListFilter& f,
                            std::string& where, std::vector<db::Value>& params);
// The same, the status and the branch (when branchIsKey) last; their keys
// when no other condition was added, so the kept count covers the filter.
std::optional<handler::KeptCountKeys> addKeyedDocumentListFilters(const DocumentListShape& shape,
                                                                  const http::ListQuery& q, const DocumentListFilter& f,
                                                                  bool branchIsKey, std::string& where,
                                                                  std::vector<db::Value>& params);
// The rows of where: the kept count of keys when given, else counted.
int64_t documentListTotal(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape,
                          const std::string& where, const std::vector<db::Value>& params,
                          const handler::KeptCount& kept, const std::optional<handler::KeptCountKeys>& keys, bool* due);
// A sort column of a list's index, by its name after the table's
// ("Date" for "<table>Date"), each way it is read.
struct SortIndexColumn {
  const char* suffix;
  bool ascending, descending;
};
// The list's sort indexes, "IX_<table>_<suffix>[_desc]", once per database
// (DDL, before any transaction). An index gives equal keys in the order of
// their records, as the sort of the whole list did while it fitted in
// memory.
void ensureDocumentSortIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               std::string_view table, std::initializer_list<SortIndexColumn> columns);
// The page of total matches whose ids are read from pageFrom (a FROM
// clause with the shape's id) and where, paged and sorted; tiesByID orders
// rows tied on the sort key by id (rows read through a text index come in
// no set order). The reply text without "search" and "all", "sortBy"
// echoed as sent ("id" when blank). With marks, an unsearched page far down
// in an order of the table's own columns walks from a page mark.
std::string documentListPageOf(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape, http::ListQuery q,
                               int64_t total, std::string_view pageFrom, const std::string& where,
                               const std::vector<db::Value>& params, bool tiesByID,
                               handler::RunMarksAsk* marks = nullptr);
// The page's ids of a list sorted by a column of its table (key) with
// ties by id ascending either way, where walking down the column's index
// is short: the walk up to the page's end counts its rows by key; the whole
// keys before the last read by their range and sorted, the last key's rows
// down a (key, id) index from where the page meets them.
std::vector<int64_t> keyTiedPageIds(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                    std::string_view key, std::string_view id, std::string_view pageFrom,
                                    const std::string& where, const std::vector<db::Value>& params);
// The same reply for the page's ids, read already in the page's order.
std::string documentListReplyOf(const core::Context& ctx, db::Tx& tx, const DocumentListShape& shape, http::ListQuery q,
                                int64_t total, const std::vector<int64_t>& ids);
// Whether the query sorts by the vendor's name.
bool sortsByVendor(const http::ListQuery& q);

// Runs an UPDATE guarded by the status read before the transaction: no row
// changed, or a row another transaction holds, is 409
// "concurrentModification".
void guardedExec(const core::Context& ctx, db::Tx& tx, std::string_view sql, const std::vector<db::Value>& params);

// A live draft of the document table ("<table>Id", "<table>Status", ...)
// moved to status, with the approval (user, now) when approve; 409
// "concurrentModification" when it is no longer a draft. Names come from
// code.
void moveDraftTo(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id, int64_t userID,
                 std::string_view status, bool approve);

// Members of a loaded document record: an integer (0 when absent or not
// one), a text ("" likewise). Amounts are read from the rows, never from
// the record's doubles.
int64_t jsonID(const Json& j, const char* key);
std::string jsonText(const Json& j, const char* key);

[[noreturn]] void failCode(std::string_view code);

// The statuses a list keeps its dense searches' counts under, each by its
// place from 1; a status filter of none of them counts.
using KeptStatuses = std::span<const std::string_view>;
std::optional<int64_t> keptStatusPlace(KeptStatuses statuses, std::string_view status);
// The group of a key narrowed to a branch and a status.
int64_t branchStatusGroup(int64_t branch, int64_t place);
// The count of base under list, narrowed to a status (the group its place),
// or, with branchColumn, to a branch and a status (branchStatusGroup): the
// status column compares as the list's filter does.
handler::KeptSearchCount statusSearchCount(handler::KeptSearchCount base, std::string list,
                                           std::string_view statusColumn, KeptStatuses statuses,
                                           std::string_view branchColumn = {});
// Makes again the owner table's trigger of a search log that does not read
// column (made before the log watched it). DDL; once per database.
void renewSearchTouchTrigger(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const handler::SearchTouches& t, std::string_view column);

template <typename Norm>
void addLineToTotals(Norm& n, const LineComputed& l) {
  n.subtotal += l.beforeTax;
  n.discountAmount += l.discountAmount;
  n.taxAmount += l.taxAmount;
  n.total += l.lineTotal;
}

template <typename F>
std::optional<int64_t> checkedAs(std::string_view code, F&& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    failCode(code);
  }
}

}  // namespace qorvan::purchases

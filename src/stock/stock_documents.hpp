#pragma once
// What the three hand-written stock documents (adjustment, issue or receipt,
// stock take) share: their reply rows, the loader of one document, the list,
// and the handler flows of suggest, get, save, post and delete. Each document
// describes itself by a StockDocShape and hooks for its lines.
//
// Post, update and delete each run in one transaction with a lock time-out
// that reads the header's status WITH LOCK and holds it to the commit: a
// second post waits, then reads the committed "Posted" and answers
// "alreadyPosted"; a lock not had in time is the database's lock error
// (500 "recordLocked"). So a post applies its lines once, and no edit or
// delete comes between its status test and its status change.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::stock {

inline constexpr std::string_view ErrAlreadyPosted = "alreadyPosted";
inline constexpr std::string_view ErrCannotDeletePosted = "cannotDeletePosted";
inline constexpr std::string_view ErrLinesRequired = "linesRequired";
inline constexpr std::string_view ErrWarehouseRequired = "warehouseRequired";
inline constexpr std::string_view ErrKindRequired = "kindRequired";
inline constexpr std::string_view ErrStockInvalidID = "invalidId";
inline constexpr std::string_view ErrStockNotFound = "notFound";

// Seconds a post, update or delete waits for the header's lock.
inline constexpr int kStockDocLockWaitSeconds = 10;

struct StockDocShape {
  std::string_view header;      // "stockAdjustment"; columns are named after it
  std::string_view sourceType;  // of the movements a post writes
  bool hasKind = false;         // the issue and receipt kind column
  // The line's quantity fields after the line table's name: one, or two for
  // the stock take (system, counted).
  std::array<std::string_view, 2> qtyFields;
  // Get, suggest, save and post go on when the schema step fails (the
  // adjustments answer it instead).
  bool goOnWithoutSchema = true;
  // A stock count: its post sets what was counted, whatever the items'
  // rule for taking stock out.
  bool isCount = false;
  // The schema routine of the document's handlers.
  void (*ensure)(const core::Context&, const std::shared_ptr<db::Database>&) = nullptr;
};

// Where a document kind keeps its numbers, for handler::writeUnderNextStockDocNo.
struct StockDocNumbers {
  StockDocNumbers(const StockDocShape& s, std::string_view prefix)
      : number(std::string(s.header) + "DocumentNo"),
        deleted(std::string(s.header) + "IsDeleted"),
        at{s.header, number, deleted, prefix} {}
  StockDocNumbers(const StockDocNumbers&) = delete;
  std::string number, deleted;
  handler::StockDocNumbering at;
};

// A header as lists and loaders read it.
struct StockDocRow {
  int64_t id = 0;
  std::string documentNo;
  std::string docDate;  // RFC 3339 in UTC
  std::string kind;
  int64_t warehouseId = 0;
  std::string warehouseTxt;
  std::string status;
  std::string notes;
  int64_t lineCount = 0;
};
nlohmann::ordered_json stockDocRowJSON(const StockDocShape& shape, const StockDocRow& row);

// A live line as stored, with the item's current code and name.
struct StockDocLine {
  int64_t id = 0;
  int64_t itemId = 0;
  std::string itemCode, itemTxt;
  int64_t itemUnitId = 0, unitId = 0;
  std::string unitTxt;
  core::Decimal rate;  // the reply's rate: 1 for NULL or not above 0
  std::array<core::Decimal, 2> qty;
  core::Decimal storedBase;
  std::string notes;
  int64_t sortOrder = 0;
};

struct StockDocDetail {
  StockDocRow head;
  std::vector<StockDocLine> lines;
};

// A reply line: id, item, unit and rate, the document's quantity keys in
// their order, then qtyBase, notes and sortOrder.
using StockQtyKeys = std::vector<std::pair<const char*, double>>;
nlohmann::ordered_json stockLineRowJSON(const StockDocLine& l, const StockQtyKeys& qty, double qtyBase);
// The header's keys, then "lines" made by lineJSON.
nlohmann::ordered_json stockDetailJSON(const StockDocShape& shape, const StockDocDetail& d,
                                       const std::function<nlohmann::ordered_json(const StockDocLine&)>& lineJSON);

// The live document with its live lines (by sort order, then id); throws the
// no-rows error (handler::ErrNoRows) when there is none.
StockDocDetail loadStockDoc(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t id);

// A line of a save body; absent keys read as 0 or "". Quantities are kept
// as typed until a rule rounds them for their column.
struct StockSaveLine {
  int64_t itemId = 0;
  std::string itemCode;
  int64_t itemUnitId = 0, unitId = 0;
  std::string unitTxt;
  core::WideDecimal conversionRate, qtyDelta, qty, systemQty, countedQty, qtyBase;
  std::string notes;
  int64_t sortOrder = 0;
};
// The save body of the four documents; a document reads the keys it has.
struct StockSaveRequest {
  std::string documentNo, docDate, kind, notes;
  int64_t warehouseId = 0;
  // The transfer's.
  int64_t fromWarehouseId = 0, toWarehouseId = 0;
  core::Decimal freightAmount;
  std::string freightNotes;
  int64_t freightCreditAccountCardId = 0;
  std::vector<StockSaveLine> lines;
  static std::optional<StockSaveRequest> fromJSON(const nlohmann::json& j);
};

// A line as a save stores it.
struct StockLineWrite {
  int64_t itemId = 0;
  std::string itemCode;
  int64_t itemUnitId = 0, unitId = 0;
  std::string unitTxt;
  core::Decimal rate;
  std::array<core::Decimal, 2> qty;
  core::Decimal qtyBase;
  std::string notes;
  int64_t sortOrder = 0;
};
// Copies the common fields: texts trimmed and cut to 222, the rate rounded
// (1 when not above 0), the sort order or the 1-based position.
StockLineWrite stockLineWriteOf(const StockSaveLine& l, size_t position);

// A line as a post reads it.
struct StockPostLine {
  int64_t itemId = 0;
  std::array<core::Decimal, 2> qty{};
  core::Decimal rate;  // NULL read as 1
  core::Decimal storedBase;
  std::string notes;
};
struct StockPostHead {
  std::string status;
  int64_t warehouseId = 0;
  std::string kind;
};

// The document's behaviour in the shared flows.
struct StockDocHooks {
  // Save: the kind checks of the body (before anything else) and the
  // number prefix; a document without kinds returns its one prefix.
  std::function<std::string(const StockSaveRequest&)> prefix;
  // Save: the stored line, or nothing to drop it. Runs before the
  // transaction, on the handle (the stock take reads on-hand quantities).
  std::function<std::optional<StockLineWrite>(const core::Context&, const std::shared_ptr<db::Database>&,
                                              const StockSaveRequest&, const StockSaveLine&, size_t position)>
      line;
  bool saveNeedsLines = true;  // no kept line answers "linesRequired"
  // Post: after the status test, the header checks; returns the sign of the
  // deltas (issues move out).
  std::function<int(const StockPostHead&)> postCheck;
  // Post: the signed base delta of a line, or nothing when it moves nothing.
  std::function<std::optional<core::Decimal>(const StockPostLine&)> postDelta;
  // Post: which lines count for "linesRequired" (default: those that move).
  std::function<bool(const StockPostLine&)> postCounts;
  // The reply detail of a loaded document.
  std::function<nlohmann::ordered_json(const StockDocDetail&)> detail;
};

// The pieces of the flows the stock transfer shares.
// The path id: not a number counts as 0; below 1 is "invalidId".
int64_t stockPathID(const http::Ctx& c, std::string_view name = "id");
// 200 with status "ok" and the item.
void replyStockItem(http::Ctx& c, nlohmann::ordered_json item);
// The save body; a body that does not read is 400 "dataError".
StockSaveRequest stockSaveBody(const http::Ctx& c);
// The warehouse and document schema steps; the save and post handlers go on
// when they fail (a table that is really missing fails them with the
// database's own error), unless the document says otherwise.
void ensureStockDocOrGoOn(handler::Work& w, const StockDocShape& shape, bool always = false,
                          const handler::EnsureFn& more = {});
// The live lines (by sort order, then id) with the items' codes and names.
std::vector<StockDocLine> loadStockDocLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape,
                                            int64_t id);
// The live lines as a post reads them, in the same order.
std::vector<StockPostLine> readStockPostLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape,
                                              int64_t id);
void insertStockDocLine(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t docID,
                        const StockLineWrite& l, const db::Value& user);
// Marks every live line of the document deleted.
void retireStockDocLines(const core::Context& ctx, db::Tx& tx, const StockDocShape& shape, int64_t id,
                         const db::Value& user);
// A one-quantity line (issue, receipt, transfer): dropped without an item
// or a quantity above 1e-9; the base from qtyBase, else quantity times rate.
std::optional<StockLineWrite> stockQtyLineWrite(const StockSaveLine& l, size_t position);
// Its reply line, with "qty".
nlohmann::ordered_json stockQtyLineJSON(const StockDocLine& l);

// The handler flows.
void listStockDocs(http::Ctx& c, const StockDocShape& shape);
void suggestStockDocCode(http::Ctx& c, const StockDocShape& shape, std::string_view prefix);
void getStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks);
void saveStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks, bool update);
void postStockDoc(http::Ctx& c, const StockDocShape& shape, const StockDocHooks& hooks);
void deleteStockDoc(http::Ctx& c, const StockDocShape& shape);

// A stored status of "Posted", letter case aside.
bool stockDocPosted(std::string_view status);
// 6 places, half away from zero.
double roundQty(double v);
// At or below 1e-9 a quantity as typed is none.
bool typedQtyIsNone(core::WideDecimal v);

}  // namespace qorvan::stock

/*
 * Seeds one set of posted demo documents per stock document kind: receipt and issue, transfer,
 * adjustment and stock take. Each seed stops when a live document with the demo marker exists;
 * otherwise it finds or creates a warehouse and two items, then writes headers, lines and stock
 * movements in a single transaction. Warehouses, units and items are committed before that
 * transaction begins, and the lines point into the item list, which therefore has to outlive them.
 * The only shared state is a replaceable function that prepares the item tables, kept behind a
 * mutex.
 */
#include "stock/stock_demo_seeds.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "ledger/account_card_checks.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_ledger.hpp"

namespace qorvan::stock {
namespace {

// Passed as the user of the lines and movements. The INSERT texts below write the same user as a
// literal 1, so a change here has to be made there too.
constexpr int64_t kSeedUser = 1;
// Used both to look the unit up and to insert it, so a unit created by one seed is found again by
// the next.
constexpr const char* kUnitName = "حبة";
// The movements of a demo item's opening stock.
constexpr std::string_view kOpeningSource = "itemOpening";

// An item as the document lines need it. An itemUnitID of 0 means the item has no row in itemUnit,
// and the rate stays 1 unless a stored one is read.
struct stockDemoSeedItem {
  int64_t itemID = 0;
  std::string code, txt;
  int64_t itemUnitID = 0, unitID = 0;
  std::string unitTxt;
  core::Decimal rate = core::Decimal::from_int(1);
};

// A line before it is stored. The item pointer refers to an element of the seed's item vector, so
// that vector must not grow or go away while lines are in use.
struct stockDemoSeedLine {
  const stockDemoSeedItem* item;
  double qty;        // the quantity, the delta, or the counted quantity
  double systemQty;  // the stock take's
  std::string note;
};

// Guards the function held by itemTablesEnsure(). Being a local static, it is built on first use
// and so does not depend on the initialisation order of other files.
std::mutex& plugMu() {
  static std::mutex mu;
  return mu;
}
// Returns a reference to the slot itself, so it may be read or assigned only while plugMu() is
// held. It starts out empty.
handler::EnsureFn& itemTablesEnsure() {
  static handler::EnsureFn fn;
  return fn;
}

core::Decimal dec(double v) { return core::Decimal::from_double(v); }

// An INSERT ... RETURNING id in a write transaction of its own: the masters
// stay when a document transaction fails later.
int64_t insertID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& sql,
                 db::Params params) {
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  const int64_t id = tx.query_row(ctx, sql, params)->get_int64(0);
  tx.commit();
  return id;
}

// Recognises a demo document by its notes, which notesOf() begins with the marker. Documents
// flagged deleted do not count, so a seed whose documents were all deleted writes them again; NULL
// notes are read as empty text.
bool demoExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view header) {
  const std::string h(header);
  // The first such document answers: the demo's come first, and counting
  // them all walked every document of the table.
  auto row =
      db->query_row(ctx,
                    fmt::format("SELECT FIRST 1 1 FROM {} WHERE {} IS DISTINCT FROM TRUE AND COALESCE({}, '') "
                                "STARTING WITH ?",
                                db::quote_ident(h), db::quote_ident(h + "IsDeleted"), db::quote_ident(h + "Notes")),
                    {std::string(kStockDemoMarker)});
  return row.has_value();
}

// Gives 0 both for no row and for a NULL in the first column, which is why the callers test for an
// id above 0 before they use it.
int64_t firstID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& sql,
                db::Params params = {}) {
  auto row = db->query_row(ctx, sql, params);
  return row && !row->is_null(0) ? row->get_int64(0) : 0;
}

// A demo warehouse with the chart's cards a new warehouse takes, where the
// chart is there.
int64_t insertWarehouse(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& name) {
  // Looked up once, before the transaction opens; without the chart table no card lookup is
  // attempted.
  const bool chart = db::tableExists(ctx, db, "accountCard");
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  // A card that is not found, or a missing chart, becomes a NULL value, so the warehouse is still
  // inserted with that account column empty.
  const auto card = [&](ledger::WarehouseCard c) {
    auto id = chart ? ledger::lookupWarehouseDefaultCard(ctx, tx, c) : std::nullopt;
    return id ? db::Value(*id) : db::Value();
  };
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseIsActive\", \"warehouseIsDeleted\", "
                   "\"warehouseUserId\", \"warehouseDateTime\", \"warehouseAccountInventoryId\", \"warehouseSoldId\", "
                   "\"warehouseDifferenceId\") VALUES (?, TRUE, FALSE, 1, CURRENT_TIMESTAMP, ?, ?, ?) "
                   "RETURNING \"warehouseId\"",
                   {name, card(ledger::WarehouseCard::Inventory), card(ledger::WarehouseCard::Revenue),
                    card(ledger::WarehouseCard::CostOfSales)})
          ->get_int64(0);
  tx.commit();
  return id;
}

// Takes the live warehouse with the lowest id, whoever created it, and inserts a demo one only
// when there is none. The schema is ensured first because the query reads the warehouse table
// directly.
int64_t stockDemoEnsureWarehouse(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureWarehouseSchema(ctx, db);
  if (int64_t id = firstID(ctx, db,
                           "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS "
                           "DISTINCT FROM TRUE ORDER BY \"warehouseId\"");
      id > 0) {
    return id;
  }
  return insertWarehouse(ctx, db, "مخزن تجريبي");
}

// Excluding the first warehouse keeps the two ends of a transfer different. It ensures no schema
// itself, so it has to follow stockDemoEnsureWarehouse().
int64_t stockDemoEnsureSecondWarehouse(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       int64_t exclude) {
  if (int64_t id = firstID(ctx, db,
                           "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS "
                           "DISTINCT FROM TRUE AND \"warehouseId\" <> ? ORDER BY \"warehouseId\"",
                           {exclude});
      id > 0) {
    return id;
  }
  return insertWarehouse(ctx, db, "مخزن فرعي تجريبي");
}

// Reached only when a demo item has to be made, so a database that already has two live items gets
// no demo department.
int64_t stockDemoFirstDepartment(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (int64_t id = firstID(ctx, db,
                           "SELECT FIRST 1 \"iDepartmentId\" FROM \"iDepartment\" WHERE \"iDepartmentIsDeleted\" IS "
                           "DISTINCT FROM TRUE ORDER BY \"iDepartmentId\"");
      id > 0) {
    return id;
  }
  return insertID(ctx, db,
                  "INSERT INTO \"iDepartment\" (\"iDepartmentTxt\", \"iDepartmentValue\", \"iDepartmentIsDeleted\", "
                  "\"iDepartmentUserId\", \"iDepartmentType\") VALUES (?, 0, FALSE, 1, 0) RETURNING "
                  "\"iDepartmentId\"",
                  {std::string("أصناف تجريبية")});
}

// Compares the trimmed name, so a stored unit with spaces around the same word is reused and not
// added twice.
int64_t stockDemoEnsureUnit(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (int64_t id = firstID(ctx, db,
                           "SELECT FIRST 1 \"iUnitId\" FROM \"iUnit\" WHERE \"iUnitIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND TRIM(\"iUnitTxt\") = ? ORDER BY \"iUnitId\"",
                           {std::string(kUnitName)});
      id > 0) {
    return id;
  }
  return insertID(ctx, db,
                  "INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitIsDeleted\", \"iUnitUserId\", \"iUnitType\") "
                  "VALUES (?, FALSE, 1, 0) RETURNING \"iUnitId\"",
                  {std::string(kUnitName)});
}

// Prefers the default sale unit, then the lowest itemUnitId; a NULL default flag sorts with the
// non-default rows. The LEFT JOIN keeps an item unit whose iUnit row is missing, with an empty
// name.
void stockDemoFillItemUnit(const core::Context& ctx, const std::shared_ptr<db::Database>& db, stockDemoSeedItem& it) {
  auto row = db->query_row(ctx,
                           "SELECT FIRST 1 iu.\"itemUnitId\", COALESCE(iu.\"itemUnitUnitId\", 0), "
                           "COALESCE(u.\"iUnitTxt\", ''), COALESCE(iu.\"itemUnitConvertionRate\", 1) FROM \"itemUnit\" "
                           "iu LEFT JOIN \"iUnit\" u ON u.\"iUnitId\" = iu.\"itemUnitUnitId\" WHERE "
                           "iu.\"itemUnitItemId\" = ? ORDER BY CASE WHEN iu.\"itemUnitIsDefaultSale\" THEN 0 ELSE 1 "
                           "END, iu.\"itemUnitId\"",
                           {it.itemID});
  // An item without itemUnit rows falls back to the unit columns on the item itself, and the
  // selected 0 marks that there is no itemUnit id.
  if (!row) {
    row = db->query_row(ctx,
                        "SELECT 0, COALESCE(\"itemUnitUnitId\", 0), COALESCE(\"itemUnitUnitName\", ''), "
                        "COALESCE(\"itemUnitConvertionRate\", 1) FROM \"item\" WHERE \"itemId\" = ?",
                        {it.itemID});
    // With neither row the item keeps its defaults: no unit, an empty name and a rate of 1.
    if (!row) return;
  }
  it.itemUnitID = row->get_int64(0);
  it.unitID = row->get_int64(1);
  it.unitTxt = row->get_string(2);
  it.rate = row->get_decimal(3);
}

// Creates a stock item with its unit row and an opening quantity of 100. The item goes in first
// because both the unit row and the opening movement refer to its id.
stockDemoSeedItem stockDemoInsertMinimalItem(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t warehouse, int n) {
  const int64_t department = stockDemoFirstDepartment(ctx, db);
  const int64_t unit = stockDemoEnsureUnit(ctx, db);
  stockDemoSeedItem it;
  it.code = fmt::format("SEED-IR-{:03d}", n);
  it.txt = fmt::format("صنف تجريبي {}", n);
  // The barcode is the code without its dashes: n = 1 gives SEED-IR-001 and the barcode SEEDIR001.
  std::string barcode;
  for (char ch : it.code) {
    if (ch != '-') barcode += ch;
  }
  it.itemID = insertID(
      ctx, db,
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsActive\", \"itemDepartmentId\", \"itemType\", "
      "\"itemUnitConvertionRate\", \"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", \"itemUnitUnitId\", "
      "\"itemUnitUnitName\", \"itemBarcodeTxt\", \"itemIsAcceptBuy\", \"itemIsBlockBuy\", \"itemIsAcceptSale\", "
      "\"itemIsBlockSale\", \"itemIsShowInPOS\", \"itemIsAcceptNegativeSelling\", \"itemIsOnOffer\", "
      "\"itemShowPharmacyDetails\", \"itemIsComplement\", \"itemNeedsPrescription\", \"itemIsNarcotic\", "
      "\"itemDefaultWarehouseId\", \"itemOpeningQuantity\", \"itemIsDeleted\", \"itemUserId\", \"itemDateTime\") "
      "VALUES (?, ?, TRUE, ?, 'Stock', 1, TRUE, TRUE, ?, ?, ?, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, "
      "FALSE, FALSE, FALSE, FALSE, ?, 100, FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"itemId\"",
      {it.code, it.txt, department, unit, std::string(kUnitName), barcode, warehouse});
  // Names and values grow side by side and must keep the same count and order. The buy price is 1
  // and the first sale price 2; sale prices 2 to 9 are filled with 0.
  std::string prices = "\"itemUnitBuyPrice\", \"itemUnitSalePrice1\"", values = "1, 2";
  for (int i = 2; i <= 9; ++i) {
    prices += fmt::format(", \"itemUnitSalePrice{}\"", i);
    values += ", 0";
  }
  it.itemUnitID = insertID(ctx, db,
                           fmt::format("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", "
                                       "\"itemUnitConvertionRate\", \"itemUnitIsDefaultBuy\", "
                                       "\"itemUnitIsDefaultSale\", {}) VALUES (?, ?, 1, TRUE, TRUE, {}) RETURNING "
                                       "\"itemUnitId\"",
                                       prices, values),
                           {it.itemID, unit});
  // The opening stock goes through the stock ledger, so that on hand stays
  // the sum of the movements.
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kStockDocLockWaitSeconds));
  // The 100 has to agree with the itemOpeningQuantity written in the item's INSERT above. The
  // item's own id serves as the source id, as no document stands behind this movement.
  applyStockQtyDeltaTx(ctx, tx, it.itemID, warehouse, core::Decimal::from_int(100), kOpeningSource, it.itemID,
                       kSeedUser, "رصيد افتتاحي تجريبي");
  tx.commit();
  // The rate is not set here: the default of 1 already matches the conversion rate stored in both
  // rows.
  it.unitID = unit;
  it.unitTxt = kUnitName;
  return it;
}

// The first two live items, made up to two with demo items.
std::vector<stockDemoSeedItem> stockDemoEnsureSeedItems(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db, int64_t warehouse) {
  // The function is copied under the lock and called after its release. Calling it with the lock
  // held would block a replacement for as long as it runs, and would deadlock if it made that
  // replacement itself.
  handler::EnsureFn ensure;
  {
    std::lock_guard lk(plugMu());
    ensure = itemTablesEnsure();
  }
  // The slot may be empty, and calling an empty std::function throws.
  if (ensure) ensure(ctx, db);
  for (std::string_view t : {"item", "itemUnit", "iUnit", "iDepartment"}) {
    // A missing master table gives an empty list, which the seeds take as the signal to write no
    // document. Otherwise the list holds exactly two items.
    if (!db::tableExists(ctx, db, t)) return {};
  }
  ensureItemWarehouseQuantityDecimal(ctx, db);
  std::vector<stockDemoSeedItem> items;
  auto rows = db->query(ctx,
                        "SELECT FIRST 2 \"itemId\", COALESCE(\"itemCode\", ''), COALESCE(\"itemTxt\", '') FROM \"item\" "
                        "WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"itemId\"");
  while (rows.next()) {
    stockDemoSeedItem it;
    it.itemID = rows.get_int64(0);
    it.code = rows.get_string(1);
    it.txt = rows.get_string(2);
    items.push_back(std::move(it));
  }
  for (auto& it : items) stockDemoFillItemUnit(ctx, db, it);
  // Numbering goes on from the items found: one live item leads to a single new SEED-IR-002, none
  // to 001 and 002.
  for (int n = static_cast<int>(items.size()) + 1; n <= 2; ++n) {
    items.push_back(stockDemoInsertMinimalItem(ctx, db, warehouse, n));
  }
  return items;
}

// Gives the line layout for a header name; any name other than the first three gets the stock
// take's. The order of qtyFields is the order in which insertLines() fills qty, so SystemQty is
// qty[0] and CountedQty qty[1]. The shapes are static, so the returned reference stays valid.
const StockDocShape& shapeOf(std::string_view header) {
  static const StockDocShape ir{.header = "stockIssueReceipt", .qtyFields = {"Qty", ""}};
  static const StockDocShape tr{.header = "stockTransfer", .qtyFields = {"Qty", ""}};
  static const StockDocShape adj{.header = "stockAdjustment", .qtyFields = {"QtyDelta", ""}};
  static const StockDocShape take{.header = "stockTake", .qtyFields = {"SystemQty", "CountedQty"}};
  if (header == "stockIssueReceipt") return ir;
  if (header == "stockTransfer") return tr;
  if (header == "stockAdjustment") return adj;
  return take;
}

// Header columns after the number and the date: the warehouse(s) and kind.
int64_t insertHeader(const core::Context& ctx, db::Tx& tx, std::string_view header,
                     const std::vector<std::pair<std::string, db::Value>>& cols, const std::string& number,
                     std::string_view notes) {
  // Every column name is the header name plus a suffix, so stockTransfer with FromWarehouseId
  // becomes stockTransferFromWarehouseId.
  const std::string h(header);
  std::string names = fmt::format("{}, {}", db::quote_ident(h + "DocumentNo"), db::quote_ident(h + "Date"));
  // The date is filled by the database and takes no argument, so the arguments start with the
  // document number alone.
  std::string marks = "?, CURRENT_TIMESTAMP";
  std::vector<db::Value> args = {number};
  for (const auto& [field, v] : cols) {
    names += ", " + db::quote_ident(h + field);
    marks += ", ?";
    args.push_back(v);
  }
  // The notes go last because their placeholder follows those of the extra columns; the status
  // between them is a literal. An adjustment thus binds number, warehouse, notes.
  args.emplace_back(std::string(notes));
  return tx
      .query_row(ctx,
                 fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}) VALUES ({}, 'Posted', ?, FALSE, 1, "
                             "CURRENT_TIMESTAMP) RETURNING {}",
                             db::quote_ident(h), names, db::quote_ident(h + "Status"), db::quote_ident(h + "Notes"),
                             db::quote_ident(h + "IsDeleted"), db::quote_ident(h + "UserId"),
                             db::quote_ident(h + "DateTime"), marks, db::quote_ident(h + "Id")),
                 args)
      ->get_int64(0);
}

// Writes the lines and returns each stored line's base (signed for
// adjustments and takes) with its item and note, for the stock moves.
struct Move {
  // The line's item id, kept by value so that the moves do not depend on the seed lines.
  int64_t item;
  // Positive for receipts, issues and transfers, whose direction the caller supplies; for
  // adjustments and takes the sign is already the direction.
  core::Decimal base;
  std::string note;
};
// Only lines that were stored yield a move, so a skipped line changes no stock either.
std::vector<Move> insertLines(const core::Context& ctx, db::Tx& tx, std::string_view header, int64_t id,
                              const std::vector<stockDemoSeedLine>& lines) {
  const StockDocShape& shape = shapeOf(header);
  // Splits the kinds whose quantity may be negative from those where it must be above zero.
  const bool take = header == "stockTake", signedQty = header == "stockAdjustment" || take;
  std::vector<Move> moves;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    // A line without a real item id is passed over.
    if (l.item->itemID <= 0) continue;
    if (!signedQty && l.qty <= 0) continue;
    // An adjustment of practically zero is dropped. A stock take has no such check: a counted
    // quantity of 0, or one equal to the system's, is still a valid line.
    if (header == "stockAdjustment" && std::fabs(l.qty) < 1e-9) continue;
    StockLineWrite w;
    w.itemId = l.item->itemID;
    w.itemCode = core::text::trimToVarchar222(l.item->code);
    w.itemUnitId = l.item->itemUnitID;
    w.unitId = l.item->unitID;
    w.unitTxt = core::text::trimToVarchar222(l.item->unitTxt);
    w.rate = l.item->rate;
    w.notes = core::text::trimToVarchar222(l.note);
    // Comes from the position in the input list, so a skipped line leaves a gap: if the first of
    // two is dropped, the other keeps 2.
    w.sortOrder = static_cast<int64_t>(i + 1);
    if (take) {
      w.qty[0] = dec(l.systemQty);
      w.qty[1] = dec(l.qty);
      // The difference is counted minus system, so 112 counted against 100 gives +12, and 47
      // against 50 gives -3. Swapping the operands would turn every surplus into a shortage.
      w.qtyBase = stockLineDeltaBase(w.qty[1] - w.qty[0], w.rate, core::Decimal());
    } else if (signedQty) {
      w.qty[0] = dec(l.qty);
      w.qtyBase = stockLineDeltaBase(w.qty[0], w.rate, core::Decimal());
    } else {
      w.qty[0] = dec(l.qty);
      w.qtyBase = stockLineQtyBase(w.qty[0], w.rate, core::Decimal());
    }
    insertStockDocLine(ctx, tx, shape, id, w, db::Value(kSeedUser));
    moves.push_back({w.itemId, w.qtyBase, w.notes});
  }
  return moves;
}

// The marker has to stay at the very start, because demoExists() matches on the beginning of the
// notes; text put before it would make each check miss the demo documents.
std::string notesOf(std::string_view what) {
  return fmt::format("{} — بيانات تجريبية لطباعة {}", kStockDemoMarker, what);
}

// One seed's documents in one transaction.
template <typename F>
void inTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, F&& fn) {
  // An exception from fn skips the commit, so header, lines and movements are committed together
  // or not at all.
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kStockDocLockWaitSeconds));
  fn(tx);
  tx.commit();
}

}  // namespace

// Hands back the previous function so that the caller can restore it later. A seed that has
// already copied the old one finishes with that copy.
handler::EnsureFn replaceStockDemoItemTablesEnsure(handler::EnsureFn ensure) {
  std::lock_guard lk(plugMu());
  return std::exchange(itemTablesEnsure(), std::move(ensure));
}

void ensureStockIssueReceiptDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // Comes before demoExists(), which queries the header table directly.
  ensureStockIssueReceiptTables(ctx, db);
  if (demoExists(ctx, db, "stockIssueReceipt")) return;
  const int64_t w = stockDemoEnsureWarehouse(ctx, db);
  if (w <= 0) return;
  const auto items = stockDemoEnsureSeedItems(ctx, db, w);
  if (items.empty()) return;
  // At a rate of 1 the first item ends up with +50 and -10, a net 40, and the second with +30.
  std::vector<stockDemoSeedLine> in = {{&items[0], 50, 0, "توريد تجريبي"}};
  if (items.size() > 1) in.push_back({&items[1], 30, 0, ""});
  std::vector<stockDemoSeedLine> out = {{&items[0], 10, 0, "صرف تجريبي"}};
  const std::string notes = notesOf("صرف/توريد");
  inTx(ctx, db, [&](db::Tx& tx) {
    // The receipt is written before the issue, so the issue draws on stock that has just come in.
    // Both store positive quantities; the sign in the tuple applies only to the movement.
    for (const auto& [number, kind, lines, sign] :
         {std::tuple{"SR-DEMO-001", "Receipt", &in, 1}, std::tuple{"SI-DEMO-001", "Issue", &out, -1}}) {
      const int64_t id =
          insertHeader(ctx, tx, "stockIssueReceipt", {{"Kind", std::string(kind)}, {"WarehouseId", w}}, number, notes);
      for (const auto& m : insertLines(ctx, tx, "stockIssueReceipt", id, *lines)) {
        applyStockQtyDeltaTx(ctx, tx, m.item, w, core::Decimal::from_int(sign) * m.base, "stockIssueReceipt", id,
                             kSeedUser, m.note);
      }
    }
  });
}

// Calls no ensure for the transfer tables, so they must exist before the marker check reads them.
void ensureStockTransferDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (demoExists(ctx, db, "stockTransfer")) return;
  const int64_t w = stockDemoEnsureWarehouse(ctx, db);
  if (w <= 0) return;
  const int64_t w2 = stockDemoEnsureSecondWarehouse(ctx, db, w);
  const auto items = stockDemoEnsureSeedItems(ctx, db, w);
  if (items.empty()) return;
  std::vector<stockDemoSeedLine> lines = {{&items[0], 15, 0, "تحويل تجريبي"}};
  if (items.size() > 1) lines.push_back({&items[1], 8, 0, ""});
  inTx(ctx, db, [&](db::Tx& tx) {
    const int64_t id = insertHeader(ctx, tx, "stockTransfer", {{"FromWarehouseId", w}, {"ToWarehouseId", w2}},
                                    "ST-DEMO-001", notesOf("تحويل مخزن"));
    for (const auto& m : insertLines(ctx, tx, "stockTransfer", id, lines)) {
      // Each line makes two movements of the same size under one document id, such as -15 in the
      // source and +15 in the target. Both are needed to keep the total over the two warehouses
      // unchanged.
      applyStockQtyDeltaTx(ctx, tx, m.item, w, -m.base, "stockTransfer", id, kSeedUser, m.note);
      applyStockQtyDeltaTx(ctx, tx, m.item, w2, m.base, "stockTransfer", id, kSeedUser, m.note);
    }
  });
}

// As with transfers, the document's tables have to be there beforehand.
void ensureStockAdjustmentDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (demoExists(ctx, db, "stockAdjustment")) return;
  const int64_t w = stockDemoEnsureWarehouse(ctx, db);
  if (w <= 0) return;
  const auto items = stockDemoEnsureSeedItems(ctx, db, w);
  if (items.empty()) return;
  // The quantities are signed deltas: one line adds 12 and the other removes 5, so the demo shows
  // both directions.
  std::vector<stockDemoSeedLine> lines = {{&items[0], 12, 0, "تسوية زائدة"}};
  if (items.size() > 1) lines.push_back({&items[1], -5, 0, "تسوية ناقصة"});
  inTx(ctx, db, [&](db::Tx& tx) {
    const int64_t id =
        insertHeader(ctx, tx, "stockAdjustment", {{"WarehouseId", w}}, "SA-DEMO-001", notesOf("تسوية مخزون"));
    for (const auto& m : insertLines(ctx, tx, "stockAdjustment", id, lines)) {
      // The base goes in unchanged, since its sign already tells whether stock rises or falls.
      applyStockQtyDeltaTx(ctx, tx, m.item, w, m.base, "stockAdjustment", id, kSeedUser, m.note);
    }
  });
}

void ensureStockTakeDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureStockTakeTables(ctx, db);
  if (demoExists(ctx, db, "stockTake")) return;
  const int64_t w = stockDemoEnsureWarehouse(ctx, db);
  if (w <= 0) return;
  const auto items = stockDemoEnsureSeedItems(ctx, db, w);
  if (items.empty()) return;
  // Counted comes first and system second, following the field order of stockDemoSeedLine; the
  // first line is a surplus and the second a shortage.
  std::vector<stockDemoSeedLine> lines = {{&items[0], 112, 100, "جرد — زيادة"}};
  if (items.size() > 1) lines.push_back({&items[1], 47, 50, "جرد — نقص"});
  inTx(ctx, db, [&](db::Tx& tx) {
    const int64_t id = insertHeader(ctx, tx, "stockTake", {{"WarehouseId", w}}, "TK-DEMO-001", notesOf("جرد مخزون"));
    for (const auto& m : insertLines(ctx, tx, "stockTake", id, lines)) {
      // A line whose count equals the system quantity stays on the document but has nothing to
      // move, so no movement is written for it.
      if (m.base.micros() != 0) applyStockQtyDeltaTx(ctx, tx, m.item, w, m.base, "stockTake", id, kSeedUser, m.note);
    }
  });
}

}  // namespace qorvan::stock

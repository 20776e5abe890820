/*
 * Turns a Draft or Held sales invoice into a Posted one, or cancels it, inside the caller's
 * transaction. Posting locks the row, loads the invoice again and uses that copy for all that
 * follows: stock, accounting, wallet tenders, gift cards, the e-invoice stage and delivery, with
 * the status update last. A step that fails throws, and nothing here commits or rolls back, so the
 * caller has to undo the transaction. The e-invoice work comes from two hooks kept with the
 * application and found through the context.
 */
#include "sales/invoice_post.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "sales/invoice_delivery.hpp"
#include "sales/invoice_journal.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_store.hpp"
#include "sales/invoice_wallets.hpp"
#include "stock/line_consumption.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "sales/workshop_marks/custody.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }
// For columns that name a user: an id of 0 or below is stored as NULL, not as a number that points
// to nobody.
db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// Changes a to z only and leaves other bytes alone, so the result does not depend on the locale.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The e-invoice hooks of the application the work runs for.
struct EInvoiceHooks {
  SalesInvoiceEInvoiceStage stage;
  SalesInvoiceEInvoiceSubmit submit;
};
// Null when the context carries no application or no hook was set. The shared pointer keeps the
// hooks alive while one of them runs.
std::shared_ptr<const EInvoiceHooks> hooksOf(const core::Context& ctx) {
  const handler::App* app = handler::appOf(ctx);
  return app ? app->hooks.get<EInvoiceHooks>() : nullptr;
}

// What posting reads of an invoice; two copies that agree here post alike.
nlohmann::ordered_json postedShape(const SalesInvoiceRow& r) {
  auto j = r.toJSON();
  nlohmann::ordered_json out;
  // A header field that posting starts to read must be added here, or a change to it between the
  // two copies goes unnoticed. The status is not in the list: a move from Draft to Held alone does
  // not count as a change.
  for (const char* k : {"documentNo",
                        "docDate",
                        "salesChannel",
                        "profileCode",
                        "fulfillmentMode",
                        "customerId",
                        "customerTxt",
                        "customerPhone1",
                        "customerPhone2",
                        "customerAddress",
                        "customerAccountCardId",
                        "branchId",
                        "warehouseId",
                        "currencyId",
                        "exchangeRate",
                        "costCenterId",
                        "buildingId",
                        "departmentId",
                        "diningTableId",
                        "posMeta",
                        "subtotal",
                        "discountTotal",
                        "taxTotal",
                        "netTotal",
                        "paidTotal",
                        "creditTotal",
                        "posCashSessionId"}) {
    if (j.contains(k)) out[k] = j[k];
  }
  out["lines"] = nlohmann::ordered_json::array();
  for (const auto& l : r.lines) {
    auto lj = l.toJSON();
    // Only the warehouse's text is left out of the comparison; its id stays in, so another
    // warehouse on the line still counts. Lines and tenders are compared in order, so the same
    // lines in another order count as different.
    lj.erase("warehouseTxt");
    out["lines"].push_back(lj);
  }
  out["payLines"] = nlohmann::ordered_json::array();
  for (const auto& p : r.payLines) out["payLines"].push_back(p.toJSON());
  return out;
}

}  // namespace

void setSalesInvoiceEInvoiceStage(handler::App& app, SalesInvoiceEInvoiceStage stage) {
  // The update touches one member, so the stage and the submit hook can be set in either order
  // without losing the other.
  app.hooks.update<EInvoiceHooks>([&](EInvoiceHooks& h) { h.stage = std::move(stage); });
}
void setSalesInvoiceEInvoiceSubmit(handler::App& app, SalesInvoiceEInvoiceSubmit submit) {
  app.hooks.update<EInvoiceHooks>([&](EInvoiceHooks& h) { h.submit = std::move(submit); });
}

// Runs inside the posting transaction and before the status update, so a hook that throws stops
// the post. Without a hook the step is skipped.
void applySalesInvoiceEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv) {
  if (auto h = hooksOf(ctx); h && h->stage) h->stage(ctx, tx, inv);
}

// Gets the database handle, not a transaction, and postSalesInvoiceTx does not call it: submitting
// is a separate step for the caller.
void remoteSubmitSalesInvoiceEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t invoiceID) {
  if (auto h = hooksOf(ctx); h && h->submit) h->submit(ctx, db, invoiceID);
}

bool readTableExistsTx(const core::Context& ctx, db::Tx& tx, std::string_view table);

bool tableExistsTx(const core::Context& ctx, db::Tx& tx, std::string_view table) {
  // The key contains the table name, so each table has its own remembered answer; yes and no are
  // kept as 1 and 0.
  return db::rememberedTxAnswer(ctx, tx, "sales.tableExistsTx\x1f" + std::string(table),
                                [&]() -> std::optional<int64_t> { return readTableExistsTx(ctx, tx, table) ? 1 : 0; }) !=
         0;
}

bool readTableExistsTx(const core::Context& ctx, db::Tx& tx, std::string_view table) {
  try {
    // The catalogue holds unquoted names in upper case and quoted ones as written, so both
    // spellings are asked for. The names there can be padded with blanks, hence the TRIM.
    auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) IN (?, ?)",
                            {db::shortName(upperASCII(table)), db::shortName(table)});
    return row && row->get_int64(0) > 0;
  } catch (const std::exception&) {
    // A failed catalogue read leads on to the direct probe below, unless the context has ended:
    // then a second statement would be pointless.
    if (!ctx.err().empty()) throw;
  }
  try {
    // Only whether the statement runs matters. The row is ignored, so an empty table exists too.
    tx.query_row(ctx, "SELECT FIRST 1 1 FROM " + db::quote_ident(table));
    return true;
  } catch (const std::exception& e) {
    const std::string msg = text::to_lower(e.what());
    // Only an error that says the table is missing becomes false; any other is thrown on, so that
    // a failed read is not taken for a missing table.
    if (msg.find("does not exist") != std::string::npos || msg.find("table unknown") != std::string::npos ||
        msg.find("-204") != std::string::npos) {
      return false;
    }
    throw;
  }
}

// More lenient than tableExistsTx: a check that fails while the context is still live counts as no
// table, and only an ended context is thrown on.
bool inventoryMovementTableExistsTx(const core::Context& ctx, db::Tx& tx) {
  try {
    return tableExistsTx(ctx, tx, "inventoryMovement");
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
    return false;
  }
}

namespace {
// The items, warehouses and taxes of the lines, each table read once; the
// post changes none of these columns.
void memoPostMasters(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv) {
  std::vector<int64_t> items, warehouses, taxes;
  for (const auto& l : inv.lines) {
    // sourceId is taken as an item id on "Item" lines only; for other kinds it must not be looked
    // up among the items.
    if (l.lineKind == "Item" && l.sourceId) items.push_back(*l.sourceId);
    if (l.warehouseId) warehouses.push_back(*l.warehouseId);
    if (l.taxId) taxes.push_back(*l.taxId);
  }
  if (inv.warehouseId) warehouses.push_back(*inv.warehouseId);
  db::memoLiveRows(ctx, tx, "item",
                   "\"itemInventoryConsumptionPolicy\", \"itemType\", \"itemIsAcceptNegativeSelling\", "
                   "\"itemDefaultWarehouseId\"",
                   items);
  db::memoLiveRows(ctx, tx, "warehouse",
                   "\"warehouseSoldId\", \"warehouseDifferenceId\", \"warehouseAccountInventoryId\"", warehouses);
  db::memoLiveRows(ctx, tx, "tax", "\"taxAccountCardId\"", taxes);
}
}  // namespace

void applySalesInvoiceInventory(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID) {
  stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
  stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
  const bool hasMovement = inventoryMovementTableExistsTx(ctx, tx);
  const stock::MovementMeta meta{.SourceType = std::string(kSalesInvoiceSourceType),
                                 .SourceID = inv.id,
                                 .Notes = "SI " + inv.documentNo,
                                 .UserID = userID};
  // The movements of all lines in one statement, after the stock moved.
  stock::MovementBatch movements;
  // Holds a pointer to the movements, which are therefore declared first and destroyed last.
  stock::LineConsumptions consumed(tx, hasMovement, &movements);
  for (const auto& l : inv.lines) {
    // Lines that are not items, and items marked as maintenance custody, take nothing from stock
    // here.
    if (l.lineKind != "Item" || workshop::isMaintenanceCustodySalesLine(l.posMeta)) continue;
    const int64_t item = l.sourceId.value_or(0);
    const int64_t warehouse = l.warehouseId.value_or(0);
    if (item <= 0) fail(codes::kItemRequired);
    // The header's warehouse does not stand in for a missing one: an item line needs its own.
    if (warehouse <= 0) fail(codes::kWarehouseRequired);
    Decimal qty = l.qtyBase;
    // Without a usable base quantity it is worked out from the line: a qty of 2 at a conversion
    // rate of 12 takes 24. If that is not above 0 either, the post fails.
    if (qty.micros() <= 0) qty = l.qty * l.conversionRate;
    if (qty.micros() <= 0) fail(codes::kInvalidQty);
    consumed.add(ctx, item, warehouse, qty, l.posMeta, "Out", meta);
  }
  // Applied once after the loop, when every line has been checked and added; the movements are
  // written only after this.
  consumed.apply(ctx);
  movements.write(ctx, tx);
}

void postSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& given, int64_t userID,
                        const SalesInvoicePostRecheck& recheck, SalesInvoiceRow* posted) {
  if (given.id <= 0) fail(codes::kInvalidId);
  // Posting an already posted invoice is no error and does nothing. The copy behind posted is not
  // filled in this case, so a caller must not rely on it.
  if (given.status == states::document::kPosted) return;
  if (given.status != states::document::kDraft && given.status != states::document::kHeld) fail(codes::kInvalidStatus);
  lockSalesInvoiceRowTx(ctx, tx, given.id);
  // A lock that had to wait may hand back the row as it was before its
  // holder (a delete, another post) committed: the copy read under it is
  // the one checked and posted.
  const SalesInvoiceRow inv = loadSalesInvoiceFullTx(ctx, tx, given.id);
  // A status that changed since the caller's read gives documentLocked, while a wrong status in
  // the caller's own copy gave invalidStatus above.
  if (inv.status != states::document::kDraft && inv.status != states::document::kHeld) fail(codes::kDocumentLocked);
  // The caller's checks were made on its own copy, so they are repeated on the locked one only if
  // the two differ in what posting reads. The recheck objects by throwing.
  if (recheck && postedShape(inv) != postedShape(given)) recheck(inv);
  // Must follow the reload, because the ids are collected from the locked copy.
  memoPostMasters(ctx, tx, inv);

  applySalesInvoiceInventory(ctx, tx, inv, userID);
  applySalesInvoiceAccounting(ctx, tx, inv, userID);
  redeemPosWalletTendersOnPostTx(ctx, tx, inv, userID);
  issueGiftCardsFromInvoiceLinesTx(ctx, tx, inv, userID);
  applySalesInvoiceEInvoiceOnPost(ctx, tx, inv);
  ensureDeliverySoTOnPostTx(ctx, tx, inv, userID);
  // The status test is repeated in the WHERE clause, so the update itself changes only a live
  // Draft or Held row. It comes after all other steps, which thus run while the invoice is still
  // unposted.
  const int64_t changed =
      tx.exec(ctx,
              "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted', \"salesInvoiceApprovedByUserId\" = ?, "
              "\"salesInvoiceApprovedAt\" = CURRENT_TIMESTAMP, \"salesInvoiceUserId\" = ?, "
              "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
              "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
              "AND COALESCE(\"salesInvoiceStatus\", 'Draft') IN ('Draft', 'Held')",
              {positiveOrNull(userID), positiveOrNull(userID), inv.id});
  if (changed != 1) fail(codes::kConcurrentModification);
  // This copy was read before the update, so its status still says Draft or Held.
  if (posted) *posted = inv;
}

// One conditional update both checks and writes. It returns false for a missing, deleted, posted
// or already cancelled invoice, so a second cancel changes nothing. Stock and accounts are not
// touched, since posting alone moves them and a posted invoice does not match.
bool cancelSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID) {
  return tx.exec(ctx,
                 "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Cancelled', \"salesInvoiceUserId\" = ?, "
                 "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
                 "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
                 "AND COALESCE(\"salesInvoiceStatus\", 'Draft') IN ('Draft', 'Held')",
                 {positiveOrNull(userID), invoiceID}) == 1;
}

}  // namespace qorvan::sales

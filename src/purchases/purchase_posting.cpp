/*
 * Turns a draft purchase invoice into a posted one inside a transaction that the caller owns.
 * postPurchaseInvoiceTx drives it: lock and reload the invoice, check it, note the old costs, then
 * move stock, use up order quantities, write the journal, update item costs and set the status. A
 * refusal leaves through fail() with a code and nothing here commits, so the caller's rollback
 * undoes the steps already done. The cost, card and journal helpers take their direction or step
 * as a parameter, which lets purchase returns share them.
 */
#include "purchases/purchase_posting.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "masters/records.hpp"
#include "purchases/purchase_invoices.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/states.hpp"

namespace qorvan::purchases {

using core::Decimal;
using handler::fail;
using core::text::trimmed;

namespace {

// The largest gap settleJournalResidue may move into one line; a gap of exactly 0.01 still passes.
constexpr Decimal kResidueLimit = Decimal::from_micros(10'000);  // 0.01

// NULL reads as false, so a flag that was never set counts as not set.
bool flagOf(const db::Row& r, db::Col c) { return !r.is_null(c) && r.get_bool(c); }

// The UTC calendar day of an instant, as yyyymmdd.
int utcDay(const core::Time& t) {
  // The digits keep calendar order, so days compare as plain integers: 5 March 2024 gives 20240000
  // + 300 + 5 = 20240305.
  const core::CivilTime c = t.utc().civil();
  return c.year * 10000 + c.month * 100 + c.day;
}

// A card column of the live row of table with the id ("<table>Id",
// "<table>IsDeleted"): nothing without such a row, 0 for NULL. Names come
// from code.
std::optional<int64_t> liveCardOf(const core::Context& ctx, db::Tx& tx, const std::string& table,
                                  const std::string& column, int64_t id) {
  // An id outside the key range is answered as a missing row and never reaches the query. Callers
  // rely on the difference between nothing (no such live row) and 0 (a row with no card set) to
  // choose their refusal.
  if (id < 1 || !org::fitsIntegerKey(id)) return std::nullopt;
  auto r = tx.query_row(ctx,
                        fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                    db::quote_ident(column), db::quote_ident(table), db::quote_ident(table + "Id"),
                                    db::quote_ident(table + "IsDeleted")),
                        {id});
  if (!r) return std::nullopt;
  return r->opt_int64(0).value_or(0);
}

std::optional<core::Time> parsedTime(const std::string& text, std::string_view code) {
  try {
    // A parse error is turned into the caller's own code, so the refusal names the field that was
    // wrong.
    return core::parseOptionalTimestamp(trimmed(text));
  } catch (const core::Error&) {
    fail(code);
  }
}

}  // namespace

// --- shared with purchase returns -------------------------------------------

std::map<int64_t, purchaseInvoicePriorCost> capturePriorCosts(const core::Context& ctx, db::Tx& tx,
                                                              std::vector<int64_t> itemIDs) {
  // Sorting makes postings that share items lock them in the same ascending order, so they wait
  // for one another instead of deadlocking. Duplicates go too: items 7, 3, 7 become 3, 7.
  std::sort(itemIDs.begin(), itemIDs.end());
  itemIDs.erase(std::unique(itemIDs.begin(), itemIDs.end()), itemIDs.end());
  std::map<int64_t, purchaseInvoicePriorCost> out;
  std::vector<int64_t> keys;
  for (int64_t item : itemIDs) {
    if (item <= 0) continue;
    // The entry is made before the range check, so an id too large for the key still gets a zero
    // cost in the result, without a query.
    purchaseInvoicePriorCost& p = out[item];
    if (!org::fitsIntegerKey(item)) continue;
    keys.push_back(item);
    stock::asRecordLocked([&] {
      // Firebird holds this row lock until the transaction ends, so the average read here cannot
      // be changed by another posting before the new one is written. A missing item or a NULL
      // average leaves avg at zero.
      auto row = tx.query_row(ctx,
                              "SELECT \"itemAverageCost\" FROM \"item\" WHERE \"itemId\" = ? "
                              "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                              {item});
      if (row) p.avg = row->opt_decimal(0).value_or(Decimal());
    });
  }
  // The quantity is summed over all warehouses, because the average cost is kept on the item and
  // not per warehouse. An item with no stock rows gets no group and keeps its starting quantity.
  db::Rows sums =
      db::query_id_list(tx, ctx,
                        "SELECT \"itemWarehouseItemId\", SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" "
                        "WHERE \"itemWarehouseItemId\" IN ({ids}) GROUP BY \"itemWarehouseItemId\"",
                        keys);
  while (sums.next()) out[sums.get_int64(0)].qty = sums.opt_decimal(1).value_or(Decimal());
  return out;
}

Decimal weightedAverageCost(Decimal qty, Decimal avg, Decimal q, Decimal c) {
  const Decimal total = qty + q;
  // With nothing on hand after the purchase there is no quantity to divide by, so the old average
  // stands. Otherwise 10 on hand at 5 plus 5 bought at 8 gives (50 + 40) / 15 = 6.
  if (total <= Decimal()) return avg;
  return Decimal::sum_of_products_over(avg, qty, c, q, total);
}

Decimal purchaseUnitCost(Decimal amountBeforeTax, Decimal rate, Decimal q) {
  // A negative amount counts as zero. An amount of 100 at rate 1.5 over 20 base units costs 7.5
  // each; q must not be zero, which runItemCosts ensures by skipping such lines.
  return Decimal::sum_of_products_over(std::max(Decimal(), amountBeforeTax), rate, Decimal(), Decimal(), q);
}

int64_t resolveWarehouseInventoryCard(const core::Context& ctx, db::Tx& tx, int64_t warehouseID, int64_t userID) {
  // Nothing means the warehouse is missing or deleted and is refused; 0 means it has no card yet
  // and goes on to the fallback.
  const auto own = liveCardOf(ctx, tx, "warehouse", "warehouseAccountInventoryId", warehouseID);
  if (!own) fail("invalidWarehouse");
  if (*own >= 1) return *own;
  // The fallback is the live detail card with code 114 that has the lowest id. A NULL active flag
  // counts as active, since the test excludes just FALSE.
  auto fallback = tx.query_row(ctx,
                               "SELECT FIRST 1 \"accountCardId\" FROM \"accountCard\" "
                               "WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
                               "AND TRIM(\"accountCardCode\") = '114' "
                               "AND LOWER(TRIM(COALESCE(\"accountCardType\", ''))) = 'detail' "
                               "AND \"accountCardIsActive\" IS DISTINCT FROM FALSE ORDER BY \"accountCardId\"");
  if (!fallback) fail("inventoryAccountRequired");
  const int64_t card = fallback->get_int64(0);
  // The choice is saved on the warehouse, so later postings find it as the warehouse's own card
  // and do not search again.
  tx.exec(ctx,
          "UPDATE \"warehouse\" SET \"warehouseAccountInventoryId\" = ?, \"warehouseUserId\" = ?, "
          "\"warehouseDateTime\" = CURRENT_TIMESTAMP WHERE \"warehouseId\" = ?",
          {card, handler::writerID(userID), warehouseID});
  return card;
}

void AcctSums::add(acctKey key, Decimal amount) {
  // A linear search keeps the keys in the order they were first added. That order becomes the
  // order of the journal lines and decides which one takes the rounding residue.
  for (auto& [k, sum] : sums_) {
    if (k == key) {
      sum += amount;
      return;
    }
  }
  sums_.emplace_back(key, amount);
}

void AcctSums::appendPositive(std::vector<acctAmt>& out) const {
  for (const auto& [k, sum] : sums_) {
    // Sums of zero or less are left out, so a fully discounted line adds no empty journal line.
    if (sum > Decimal()) out.push_back({k.accountCardID, k.costCenterID, sum});
  }
}

Decimal settleJournalResidue(std::vector<acctAmt>& debits, Decimal credit) {
  Decimal debit;
  for (const auto& d : debits) debit += d.amount;
  const Decimal residue = credit - debit;
  // An exact match returns before the check for empty debits, so no debits against a credit of
  // zero gives 0, which writePurchaseJournal then refuses.
  if (residue.is_zero()) return debit;
  if (debits.empty() || residue.abs() > kResidueLimit) fail(ledger::ErrJournalUnbalanced);
  // The first amount absorbs the difference: debits of 33.33 and 66.66 against 100.00 leave 0.01,
  // and the first becomes 33.34. The returned sum is then the credit itself.
  debits.front().amount += residue;
  return credit;
}

// --- the invoice ------------------------------------------------------------

PostingLine postingLineOfRow(const db::Row& r, int orderLine) {
  // Column 0 is the line's id; the other offsets count from orderLine, the column of the order
  // line id. The query that yields the row and these numbers have to change together, as a shifted
  // column would be read under the wrong meaning.
  const int o = orderLine;
  const auto integer = [&r](int c) { return r.is_null(c) ? int64_t{0} : r.get_int64(c); };
  PostingLine l;
  l.id = integer(0);
  l.purchaseOrderLineID = idOr0(r, o);
  l.itemID = integer(o + 1);
  l.qty = decimalOr(r, o + 7);
  // A NULL conversion rate reads as 1, unlike the other amounts, because a factor of 0 would wipe
  // out the line's quantity.
  l.conversionRate = decimalOr(r, o + 8, Decimal::from_int(1));
  l.unitPrice = decimalOr(r, o + 10);
  l.discountPercent = decimalOr(r, o + 11);
  l.discountAmount = decimalOr(r, o + 12);
  l.taxID = idOr0(r, o + 13);
  l.taxPercent = decimalOr(r, o + 15);
  l.taxAmount = decimalOr(r, o + 16);
  l.warehouseID = idOr0(r, o + 17);
  l.costCenterID = idOr0(r, o + 19);
  l.hasExpireDate = !r.is_null(o + 21) && r.get_bool(o + 21);
  l.expiryDate = timeText(r, o + 22);
  l.lineTotal = decimalOr(r, o + 26);
  return l;
}

PostingInvoice loadPostingInvoice(const core::Context& ctx, const db::Querier& q, int64_t id) {
  PostingInvoice p;
  // The returned JSON is dropped; the call is made for the decimals it puts in p, so posting
  // computes from the same read that serves the reply.
  loadPurchaseInvoice(ctx, q, id, &p);
  return p;
}

void validatePurchaseInvoicePostHeader(const PostingInvoice& inv) {
  // A draft may lack several of these, such as the branch, warehouse and currency, so posting is
  // where they become required. The first failing check decides the code the user sees.
  if (trimmed(inv.externalRef).empty()) fail("supplierInvoiceNoRequired");
  if (inv.vendorID <= 0) fail("vendorRequired");
  if (inv.branchID <= 0) fail("branchRequired");
  if (inv.warehouseID <= 0) fail("warehouseRequired");
  if (inv.currencyID <= 0) fail("currencyRequired");
  if (inv.exchangeRate <= Decimal()) fail("invalidExchangeRate");
}

bool purchaseInvoiceSupplierInvoiceExists(const core::Context& ctx, db::Tx& tx, int64_t vendorID,
                                          const std::string& supplierInvoiceNo, int64_t invoiceID) {
  const std::string no = trimmed(supplierInvoiceNo);
  // A blank number or an unusable vendor id cannot clash, so neither is looked up.
  if (no.empty() || vendorID <= 0 || !org::fitsIntegerKey(vendorID)) return false;
  // Case and outer spaces are ignored: " ab-12 " clashes with "AB-12" from the same vendor. Status
  // is not tested, so undeleted drafts and cancelled invoices count as well. The CAST gives the
  // parameter a type inside UPPER.
  auto r =
      tx.query_row(ctx,
                   "SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceVendorId\" = ? "
                   "AND \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"purchaseInvoiceId\" <> ? "
                   "AND UPPER(TRIM(COALESCE(\"purchaseInvoiceExternalRef\", ''))) = UPPER(CAST(? AS VARCHAR(8191)))",
                   {vendorID, invoiceID, no});
  return r && r->get_int64(0) > 0;
}

namespace {

// Whether the item is bought with expiry dates, once it may be bought at all.
bool purchasableItemHasExpireDate(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  if (itemID <= 0 || !org::fitsIntegerKey(itemID)) fail("invalidItem");
  auto r = tx.query_row(ctx,
                        "SELECT \"itemIsAcceptBuy\", \"itemIsBlockBuy\", \"itemHasExpireDate\" FROM \"item\" "
                        "WHERE \"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                        {itemID});
  if (!r) fail("invalidItem");
  // Buying needs an explicit yes: a NULL accept flag refuses, while a NULL block flag does not
  // block. A set block flag wins over acceptance.
  if (!flagOf(*r, 0) || flagOf(*r, 1)) fail("itemNotPurchasable");
  return flagOf(*r, 2);
}

}  // namespace

void assertItemPurchasable(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  // Run for its refusals alone; the expiry flag it returns is dropped.
  purchasableItemHasExpireDate(ctx, tx, itemID);
}

void validatePurchaseInvoiceForPost(const core::Context& ctx, db::Tx& tx, const PostingInvoice& inv) {
  validatePurchaseInvoicePostHeader(inv);
  if (purchaseInvoiceSupplierInvoiceExists(ctx, tx, inv.vendorID, inv.externalRef, inv.id)) {
    fail("supplierInvoiceNoExists");
  }
  const auto received = parsedTime(inv.receivedDate, "invalidReceivedDate");
  for (const auto& l : inv.lines) {
    const bool itemExpires = purchasableItemHasExpireDate(ctx, tx, l.itemID);
    // Either the line or the item's card can demand an expiry date, so clearing the flag on the
    // line does not get round the item's setting.
    if (!l.hasExpireDate && !itemExpires) continue;
    if (trimmed(l.expiryDate).empty()) fail("expiryDateRequired");
    const auto expiry = parsedTime(l.expiryDate, "invalidExpiryDate");
    // Days are compared, not instants: goods received at 18:00 UTC that expire at 00:00 UTC the
    // same day pass. Without a received date there is nothing to compare with.
    if (received && utcDay(*expiry) < utcDay(*received)) fail("invalidExpiryDate");
  }
}

std::map<int64_t, purchaseInvoicePriorCost> capturePurchaseInvoicePriorCosts(const core::Context& ctx, db::Tx& tx,
                                                                             const PostingInvoice& inv) {
  std::vector<int64_t> items;
  // Repeated and unordered ids are fine here, as capturePriorCosts sorts them and drops
  // duplicates.
  for (const auto& l : inv.lines) items.push_back(l.itemID);
  return capturePriorCosts(ctx, tx, std::move(items));
}

void applyPurchaseInvoiceInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& inv) {
  stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
  const std::string note = fmt::format("PI {}", inv.documentNo);
  // The moves are gathered first, so a bad line is refused before any stock has changed.
  // Quantities are positive, which brings goods in.
  std::vector<stock::StockMove> moves;
  moves.reserve(inv.lines.size());
  for (const auto& l : inv.lines) {
    if (l.warehouseID < 1) fail("warehouseRequired");
    if (l.itemID < 1) fail("invalidItem");
    const Decimal q = l.baseQty();
    if (q <= Decimal()) fail("invalidQty");
    moves.push_back({l.itemID, l.warehouseID, q, note});
  }
  // The callback gets a position in moves, so moves has to stay alive and unchanged in order until
  // this call returns.
  stock::applyStockMovesTx(ctx, tx, moves, kPurchaseInvoiceSource, inv.id, userID, [&](size_t i) {
    stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, moves[i].itemID, moves[i].warehouseID);
  });
}

PurchaseOrderLineQty lockPurchaseOrderLine(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t orderID) {
  std::optional<db::Row> r;
  // An id outside the key range skips the query and meets the same refusal as a missing line.
  if (org::fitsIntegerKey(lineID)) {
    stock::asRecordLocked([&] {
      r = tx.query_row(ctx,
                       "SELECT \"purchaseOrderLineQty\", \"purchaseOrderLineQtyInvoiced\", \"purchaseOrderId\" "
                       "FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ? "
                       "AND \"purchaseOrderLineIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                       {lineID});
    });
  }
  if (!r) fail("invalidPurchaseOrderLine");
  // Without this check an invoice made from one order could use up the quantity of another order's
  // line.
  if (r->opt_int64(2).value_or(0) != orderID) fail("purchaseOrderLineMismatch");
  return {r->opt_decimal(0).value_or(Decimal()), r->opt_decimal(1).value_or(Decimal())};
}

bool purchaseOrderHasOpenLines(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  // The margin is smaller than the six decimals in which invoiced quantities are added, so it
  // hides no real remainder: 9.999999 of 10 is still open, 10 of 10 is not. An order without live
  // lines has none open.
  auto open = tx.query_row(ctx,
                           "SELECT COUNT(*) FROM \"purchaseOrderLine\" WHERE \"purchaseOrderId\" = ? "
                           "AND \"purchaseOrderLineIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND COALESCE(\"purchaseOrderLineQtyInvoiced\", 0) + 0.0000001 < "
                           "COALESCE(\"purchaseOrderLineQty\", 0)",
                           {orderID});
  return open && open->get_int64(0) > 0;
}

void movePurchaseOrderStatus(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t userID,
                             std::string_view from, std::string_view to) {
  // The old status is part of the condition, so an order that is no longer in it is left as it is,
  // without an error.
  tx.exec(ctx,
          "UPDATE \"purchaseOrder\" SET \"purchaseOrderStatus\" = CAST(? AS VARCHAR(222)), \"purchaseOrderUserId\" = ?, "
          "\"purchaseOrderDateTime\" = CURRENT_TIMESTAMP WHERE \"purchaseOrderId\" = ? "
          "AND \"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE AND \"purchaseOrderStatus\" = CAST(? AS VARCHAR(222))",
          {std::string(to), handler::writerID(userID), orderID, std::string(from)});
}

void applyPurchaseInvoicePurchaseOrderQty(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingInvoice& inv) {
  // An invoice entered without an order has no quantities to use up.
  if (inv.purchaseOrderID < 1) return;
  // The order's row before its lines: an edit of the order waits for this.
  handler::lockLiveRowsTx(ctx, tx, "purchaseOrder", {inv.purchaseOrderID});
  const db::Value user = handler::writerID(userID);
  for (const auto& l : inv.lines) {
    if (l.purchaseOrderLineID < 1) continue;
    // Locked, so that two invoices cannot both take one line's remainder.
    const PurchaseOrderLineQty ol = lockPurchaseOrderLine(ctx, tx, l.purchaseOrderLineID, inv.purchaseOrderID);
    // Both sides are in the line's own unit, not base units. With 10 ordered and 7 invoiced, 3
    // passes and 4 is refused. Because the update follows within the loop, a second invoice line
    // on the same order line sees the remainder left by the first.
    if (l.qty > ol.qty - ol.invoiced) fail("qtyExceedsPurchaseOrder");
    tx.exec(ctx,
            "UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineQtyInvoiced\" = "
            "COALESCE(\"purchaseOrderLineQtyInvoiced\", 0) + CAST(? AS DECIMAL(18,6)), \"purchaseOrderLineUserId\" = ?, "
            "\"purchaseOrderLineDateTime\" = CURRENT_TIMESTAMP WHERE \"purchaseOrderLineId\" = ?",
            {l.qty, user, l.purchaseOrderLineID});
  }
  // Checked after all lines are booked, so the order closes with the invoice that takes its last
  // open quantity.
  if (!purchaseOrderHasOpenLines(ctx, tx, inv.purchaseOrderID)) {
    movePurchaseOrderStatus(ctx, tx, inv.purchaseOrderID, userID, "Confirmed", "Closed");
  }
}

int64_t vendorCard(const core::Context& ctx, db::Tx& tx, int64_t vendorID) {
  if (vendorID < 1) fail("vendorRequired");
  // The three refusals tell apart no vendor given, a vendor that is missing or deleted, and a
  // vendor without an account card.
  const auto card = liveCardOf(ctx, tx, "account", "accountAccountCardId", vendorID);
  if (!card) fail("invalidVendor");
  if (*card < 1) fail("vendorAccountRequired");
  return *card;
}

int64_t taxCard(const core::Context& ctx, db::Tx& tx, int64_t taxID) {
  // Here a missing tax, a tax id of 0 and a tax without a card all end in the same refusal.
  const int64_t card = liveCardOf(ctx, tx, "tax", "taxAccountCardId", taxID).value_or(0);
  if (card < 1) fail("taxAccountRequired");
  return card;
}

core::CivilTime journalDate(const std::string& docDate) {
  try {
    // A date that is absent or cannot be parsed does not stop the posting; the journal then takes
    // the current time.
    if (auto t = core::parseOptionalTimestamp(trimmed(docDate))) return core::LocalCivil(*t);
  } catch (const core::Error&) {
  }
  return nowCivil();
}

// Posts inventory and tax on one side and the vendor on the other; j.vendorDebit chooses which. A
// line total of 110 with 10 tax at rate 2 gives 200 inventory, 20 tax and 220 vendor. The returned
// cards.lines has one entry per document line, in the same order.
PurchaseJournalCards writePurchaseJournal(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingInvoice& doc, const PurchaseJournal& j) {
  PurchaseJournalCards cards;
  cards.vendor = vendorCard(ctx, tx, doc.vendorID);
  if (doc.exchangeRate <= Decimal()) fail("invalidExchangeRate");
  const int64_t headerCostCenter = std::max<int64_t>(doc.costCenterID, 0);
  std::map<int64_t, int64_t> inventoryCards, taxCards;  // one read per warehouse and tax
  AcctSums inventory, taxes;
  for (const auto& l : doc.lines) {
    if (l.warehouseID < 1) fail("warehouseRequired");
    // The 0 is a placeholder that is filled in when the warehouse is first met; later lines reuse
    // the card. That also spares a repeat of the fallback search and its update.
    auto [card, fresh] = inventoryCards.try_emplace(l.warehouseID, 0);
    if (fresh) card->second = resolveWarehouseInventoryCard(ctx, tx, l.warehouseID, userID);
    PostingLineCards& used = cards.lines.emplace_back();
    used.inventory = card->second;
    const int64_t costCenter = l.costCenterID >= 1 ? l.costCenterID : headerCostCenter;
    // lineTotal includes the tax, so the tax is taken out here and posted to its own card below. A
    // negative result counts as zero.
    const Decimal beforeTax = std::max(Decimal(), l.lineTotal - l.taxAmount);
    inventory.add({card->second, costCenter}, beforeTax * doc.exchangeRate);
    if (l.taxAmount > Decimal()) {
      auto [tc, freshTax] = taxCards.try_emplace(l.taxID, 0);
      if (freshTax) tc->second = taxCard(ctx, tx, l.taxID);
      used.tax = tc->second;
      taxes.add({tc->second, costCenter}, l.taxAmount * doc.exchangeRate);
    }
  }
  std::vector<acctAmt> amounts;
  inventory.appendPositive(amounts);
  taxes.appendPositive(amounts);
  // The vendor amount converts the document total once, while the other side converts line by
  // line. The rounding can differ slightly, and settleJournalResidue levels it within its limit.
  const Decimal vendorAmount = doc.exchangeRate * doc.total;
  const Decimal sum = settleJournalResidue(amounts, vendorAmount);
  // A document that comes to nothing, such as one with a total of 0, is refused here and so cannot
  // be posted.
  if (sum <= Decimal() || vendorAmount <= Decimal()) fail("journalAmountRequired");

  ledger::JournalEntryWrite e;
  // Built from the document's id and not its number: invoice 42 gives JE-PI-42.
  e.DocumentNo = fmt::format("{}{}", j.prefix, doc.id);
  e.Date = journalDate(doc.docDate);
  e.SourceType = std::string(j.source);
  e.SourceID = doc.id;
  e.Notes = std::string(j.notes) + doc.documentNo;
  e.UserID = userID;
  e.Dimensions = ledger::JournalHeaderDimensions{doc.buildingID, doc.departmentID, headerCostCenter};
  const ledger::JournalLineWrite vendorLine{.AccountCardID = cards.vendor,
                                            .AccountID = doc.vendorID,
                                            .CostCenterID = headerCostCenter,
                                            .Notes = "Vendor"};
  // The vendor line goes first when debited and last when credited, so debit lines precede credit
  // lines in both directions.
  if (j.vendorDebit) {
    e.Lines.push_back(vendorLine);
    e.Lines.back().Debit = vendorAmount;
  }
  for (const auto& a : amounts) {
    ledger::JournalLineWrite& l =
        e.Lines.emplace_back(ledger::JournalLineWrite{.AccountCardID = a.accountCardID, .CostCenterID = a.costCenterID});
    (j.vendorDebit ? l.Credit : l.Debit) = a.amount;
  }
  if (!j.vendorDebit) {
    e.Lines.push_back(vendorLine);
    e.Lines.back().Credit = vendorAmount;
  }
  // The stamp carries the totals in the document's currency, while the lines above are already
  // multiplied by the rate.
  e.Stamp = {.BranchID = std::max<int64_t>(doc.branchID, 0),
             .CurrencyID = std::max<int64_t>(doc.currencyID, 0),
             .ExchangeRate = doc.exchangeRate,
             .DocDebitTotal = doc.total,
             .DocCreditTotal = doc.total};
  ledger::writeJournalEntryTx(ctx, tx, e);
  return cards;
}

void applyPurchaseInvoiceAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& inv) {
  ledger::ensureJournalSchemaTx(ctx, tx);
  // An invoice that already has a live journal gets no second one; the steps after this one still
  // run.
  if (ledger::liveJournalOfSource(ctx, tx, kPurchaseInvoiceSource, inv.id)) return;
  writePurchaseJournal(ctx, tx, userID, inv, {"JE-PI-", kPurchaseInvoiceSource, "Purchase invoice ", false});
}

// Feeds the lines to step in document order, with a running cost per item, so a later line of an
// item starts from what the earlier one left. Returns go through the same walk with their own
// step.
std::vector<std::pair<int64_t, ItemCostRun>> runItemCosts(
    const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingInvoice& doc,
    const std::function<void(ItemCostRun&, Decimal, Decimal)>& step) {
  const Decimal rate = doc.exchangeRate > Decimal() ? doc.exchangeRate : Decimal::from_int(1);
  std::vector<std::pair<int64_t, ItemCostRun>> items;  // in the order of each item's first line
  for (const auto& l : doc.lines) {
    const Decimal q = l.baseQty();
    // Skipping these lines also keeps a zero quantity out of the division in purchaseUnitCost.
    if (l.itemID <= 0 || q <= Decimal()) continue;
    const Decimal c = purchaseUnitCost(l.lineTotal - l.taxAmount, rate, q);
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == l.itemID; });
    if (it == items.end()) {
      const auto p = prior.find(l.itemID);
      items.push_back({l.itemID, {p != prior.end() ? p->second : purchaseInvoicePriorCost{}, Decimal()}});
      // push_back may move the elements, so the iterator is taken anew before step uses it.
      it = std::prev(items.end());
    }
    step(it->second, q, c);
  }
  return items;
}

void applyPurchaseInvoiceItemCost(const core::Context& ctx, db::Tx& tx,
                                  const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingInvoice& inv) {
  const auto items = runItemCosts(prior, inv, [](ItemCostRun& r, Decimal q, Decimal c) {
    // The average is computed before the quantity grows, or the purchase would weigh twice. From
    // 10 at 5, a line of 5 at 8 gives 6, and a further 5 at 10 gives (90 + 50) / 20 = 7, with 10
    // as the last cost.
    r.cost.avg = weightedAverageCost(r.cost.qty, r.cost.avg, q, c);
    r.cost.qty += q;
    r.last = c;
  });
  for (const auto& [item, r] : items) {
    // Written once per item, after its lines are folded together.
    tx.exec(ctx,
            "UPDATE \"item\" SET \"itemAverageCost\" = ?, \"itemLastCost\" = ? WHERE \"itemId\" = ? "
            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
            {r.cost.avg, r.last, item});
  }
}

void markPurchaseInvoicePosted(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  moveDraftTo(ctx, tx, "purchaseInvoice", id, userID, "Posted", true);
}

void postPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t invoiceID) {
  // The lock comes first, so of two postings of the same invoice the later one waits, finds it no
  // longer a draft and is refused.
  if (handler::lockDocumentStatusTx(ctx, tx, "purchaseInvoice", invoiceID) != states::document::kDraft)
    fail(ErrConcurrentModification);
  // The invoice as it stands under the lock: an edit committed since the
  // caller's read is what gets posted.
  const PostingInvoice inv = loadPostingInvoice(ctx, db::Querier(tx), invoiceID);
  if (inv.lines.empty()) fail("linesRequired");
  validatePurchaseInvoiceForPost(ctx, tx, inv);
  // Has to come before the stock moves: with 10 on hand and 5 bought, a later read would give 15
  // and the cost step would add the 5 again.
  const auto prior = capturePurchaseInvoicePriorCosts(ctx, tx, inv);
  applyPurchaseInvoiceInventory(ctx, tx, userID, inv);
  applyPurchaseInvoicePurchaseOrderQty(ctx, tx, userID, inv);
  applyPurchaseInvoiceAccounting(ctx, tx, userID, inv);
  applyPurchaseInvoiceItemCost(ctx, tx, prior, inv);
  // The status changes last, once stock, order, journal and costs are all written in this
  // transaction.
  markPurchaseInvoicePosted(ctx, tx, inv.id, userID);
}

}  // namespace qorvan::purchases

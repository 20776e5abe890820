/*
 * Extends the purchase fixture so that invoices can be posted and cancelled over HTTP and the
 * results read straight from the tables. SetUp links account cards to the warehouse, tax and
 * vendors; a test then calls draft, passes the new id to post or cancel, and compares stock,
 * movements, journal entries and costs through the readers. The readers use the fixture's own
 * database handle and bypass the API, so they show what was stored rather than what a reply
 * claims.
 */
#pragma once
// A purchase installation ready to post: the warehouse, tax and vendor
// cards, drafts that pass every check, and readers of stock, movements,
// entries and costs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "db/schema_cache.hpp"
#include "ledger/account_card_schema.hpp"
#include "purchases/purchase_fixture.hpp"
#include "session/pools.hpp"
#include "stock/inventory_movement.hpp"

namespace qorvan::purchases::testing {

using core::Decimal;

inline constexpr const char* kInvoices = "/api/v1/purchase-invoices";

// Takes text so that an expected amount such as D("0.1") never passes through a binary double.
inline Decimal D(const char* s) { return Decimal::parse(s); }

class PurchasePostingHttp : public PurchaseHttp {
 protected:
  // The base runs first because it provides inst and the ids used here. The schema ensures come
  // before the cards, which are inserted into accountCard.
  void SetUp() override {
    PurchaseHttp::SetUp();
    // Ensures run once per pooled handle, as in the server: otherwise every
    // request's seed repair would hand card-less warehouses the card "114"
    // before the posting could.
    db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h); });
    ledger::ensureAccountCardSchema(inst.ctx(), inst.db());
    stock::ensureInventoryMovementSchema(inst.ctx(), inst.db());
    cardW = card("1141", "detail");
    cardT = card("1151", "detail");
    cardV = card("2111", "detail");
    exec("UPDATE \"warehouse\" SET \"warehouseAccountInventoryId\" = ? WHERE \"warehouseId\" = ?", {cardW, warehouse});
    exec("UPDATE \"tax\" SET \"taxAccountCardId\" = ? WHERE \"taxId\" = ?", {cardT, tax});
    // Both vendors share one card, so entry lines for them differ by party and not by card.
    exec("UPDATE \"account\" SET \"accountAccountCardId\" = ? WHERE \"accountId\" IN (?, ?)",
         {cardV, vendor, otherVendor});
  }

  // The pool check is set through a free function and would outlive this fixture, so it is cleared
  // before the base is torn down.
  void TearDown() override {
    db::setSchemaCachePoolCheck(nullptr);
    PurchaseHttp::TearDown();
  }
  // Undoes the link made in SetUp, for tests of posting into a warehouse that has no card of its
  // own.
  void withoutCard(int64_t warehouseID) {
    exec("UPDATE \"warehouse\" SET \"warehouseAccountInventoryId\" = NULL WHERE \"warehouseId\" = ?", {warehouseID});
  }

  // Returns the new card's id. Pass active as false for a card that exists but is switched off.
  int64_t card(const std::string& code, const std::string& type, bool active = true) {
    return id(
        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
        "\"accountCardIsActive\") VALUES (?, ?, ?, ?) RETURNING \"accountCardId\"",
        {code, "card " + code, type, active});
  }

  // A draft that passes every check: its own supplier number, branch and
  // currency, one line of 3 pieces at 10 unless lines are given.
  json draft(json extra = json::object()) {
    // The counter gives S-1, S-2 and so on, so two drafts in one test do not share a supplier
    // number.
    json b =
        invoiceBody({{"branchId", branch}, {"currencyId", currency}, {"externalRef", "S-" + std::to_string(++refs)}});
    // Merged last, so the caller's values win. A top-level key is replaced whole: lines given here
    // take the place of the default line.
    b.update(extra);
    return created(kInvoices, b);
  }
  std::string action(int64_t invoiceID, const char* what) const { return path(kInvoices, invoiceID) + "/" + what; }
  // The reply comes back unchecked, so a test can look at a refusal as well as a success.
  ts::Reply post(int64_t invoiceID) { return call("POST", action(invoiceID, "post")); }
  ts::Reply cancel(int64_t invoiceID) { return call("POST", action(invoiceID, "cancel")); }

  // Both a missing row and a NULL read as zero, which makes a SUM over no rows usable as an
  // amount.
  Decimal dec(const std::string& sql, db::Params p = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, p);
    return r ? r->opt_decimal(0).value_or(Decimal()) : Decimal();
  }
  // Zero can mean no stock row as well as a row holding 0.
  Decimal onHand(int64_t itemID, int64_t warehouseID) {
    return dec(
        "SELECT SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
        "AND \"itemWarehouseWarehouseId\" = ?",
        {itemID, warehouseID});
  }
  // Counts every movement of the source; there is no filter on deletion here, unlike entries().
  int64_t movements(int64_t sourceID, const std::string& source = "purchaseInvoice") {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? "
        "AND \"inventoryMovementSourceId\" = ?",
        {source, sourceID});
  }
  // Entries flagged deleted are left out; a NULL flag counts as live.
  int64_t entries(int64_t sourceID, const std::string& source = "purchaseInvoice") {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
        "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {source, sourceID});
  }
  // Average cost first, last cost second, with NULL read as zero. The item must exist, since the
  // row is used without a check.
  std::pair<Decimal, Decimal> costs(int64_t itemID) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT \"itemAverageCost\", \"itemLastCost\" FROM \"item\" "
                                  "WHERE \"itemId\" = ?",
                                  {itemID});
    return {r->opt_decimal(0).value_or(Decimal()), r->opt_decimal(1).value_or(Decimal())};
  }
  // The invoice must exist, as in costs().
  std::string status(int64_t invoiceID) {
    return inst.db()
        ->query_row(inst.ctx(),
                    "SELECT \"purchaseInvoiceStatus\" FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceId\" = ?",
                    {invoiceID})
        ->get_string(0);
  }
  // Debit, credit and card of the entry's lines by sort order.
  struct EntryLine {
    // A party of 0 stands for a line without an account, because the query turns NULL into 0.
    int64_t card = 0, party = 0, sort = 0;
    Decimal debit, credit;
    std::string notes;
  };
  // Takes the lines of every entry with this source. If there are several entries, their lines
  // come mixed by sort order.
  std::vector<EntryLine> entryLines(int64_t sourceID, const std::string& source = "purchaseInvoice") {
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT l.\"journalEntryLineAccountCardId\", COALESCE(l.\"journalEntryLineAccountId\", 0), "
        "l.\"journalEntryLineSortOrder\", l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\", "
        "l.\"journalEntryLineNotes\" FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
        "l.\"journalEntryId\" WHERE e.\"journalEntrySourceType\" = ? AND e.\"journalEntrySourceId\" = ? "
        "ORDER BY l.\"journalEntryLineSortOrder\"",
        {source, sourceID});
    std::vector<EntryLine> out;
    while (r.next()) {
      // Filled by position, so the SELECT columns and the struct's fields must keep the same
      // order.
      out.push_back({r.get_int64(0), r.get_int64(1), r.get_int64(2), r.get_decimal(3), r.get_decimal(4),
                     r.opt_string(5).value_or("")});
    }
    return out;
  }
  // Writes the stock row directly, without a movement, and leaves the last cost alone. For an item
  // without stock, seedPrior(id, "10", "4.5") makes onHand 10 in the main warehouse and the
  // average cost 4.5.
  void seedPrior(int64_t itemID, const char* qty, const char* avg) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {itemID, warehouse, D(qty)});
    exec("UPDATE \"item\" SET \"itemAverageCost\" = ? WHERE \"itemId\" = ?", {D(avg), itemID});
  }
  // Picks by position in the reply's lines, the first by default.
  int64_t lineOf(const json& inv, size_t i = 0) { return inv["lines"][i]["id"].get<int64_t>(); }

  // Starts again at 0 for each test, since gtest builds a new fixture object every time.
  int refs = 0;
  int64_t cardW = 0, cardT = 0, cardV = 0;
};

}  // namespace qorvan::purchases::testing

/*
 * Gives the report tests a signed-in server whose tables are filled by direct SQL and whose
 * reports are then read over HTTP. SetUp makes the tables first; the insert helpers then write one
 * record each and mostly return its id, which later helpers take as customer, card, item or
 * invoice. The helpers do not check or reconcile what they write, so a test can store drafts,
 * deleted rows, one-sided journals or odd spellings. Reports are fetched with ok, and column picks
 * one field out of the rows for comparison.
 */
#pragma once
// A signed-in installation whose business tables the tests fill with plain
// rows: invoices, parties, items, stock, movements, cards and journals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "catalog/item_schema.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/party_record.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/invoice_schema.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::reports::testing {

namespace ts = qorvan::testsupport;
using nlohmann::json;

// Tests use this class directly through TEST_F, or derive from it to add shared data; a derived
// SetUp has to call this one before it inserts anything.
class ReportHttp : public ts::SignedInHttp {
 protected:
  // The base class must come first, since the context and database used here belong to the
  // installation it starts. The helpers insert with plain SQL and create no tables themselves, so
  // each table they name has to be ensured here.
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    ledger::ensureAccountSchema(ctx, db);
    ledger::ensureAccountCardSchema(ctx, db);
    ledger::ensureJournalSchema(ctx, db);
    sales::ensureSalesInvoiceSchema(ctx, db);
    purchases::ensurePurchaseInvoiceSchema(ctx, db);
    catalog::ensureItemSchema(ctx, db);
    stock::ensureWarehouseSchema(ctx, db);
    stock::ensureItemWarehouseQuantityDecimal(ctx, db);
    stock::ensureInventoryMovementSchema(ctx, db);
    banking::ensureBankAccountSchema(ctx, db);
  }

  // The statement must end in a RETURNING clause naming the id column, as the helpers below do;
  // use exec where no id is wanted.
  int64_t id(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, std::move(p)); }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, std::move(p)); }

  // Customers and vendors share the account table, so the id returned here fits both sale and
  // purchase.
  int64_t party(const std::string& code, const std::string& txt, bool deleted = false) {
    return id(
        "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountIsDeleted\") VALUES (?, ?, ?) "
        "RETURNING \"accountId\"",
        {code, txt, deleted});
  }
  // when: a timestamp literal's text, or "NOW".
  static std::string at(const std::string& when) {
    // The result is spliced into the SQL text and not bound, because CURRENT_TIMESTAMP is an
    // expression and no value. The text 2024-05-01 09:00:00 becomes TIMESTAMP '2024-05-01
    // 09:00:00'.
    return when == "NOW" ? "CURRENT_TIMESTAMP" : "TIMESTAMP '" + when + "'";
  }
  // The credit total is derived as net less paid: 100 with 40 paid stores 60. A customer of 0 or
  // less means an invoice without a customer and binds an empty value in place of the id. Lines
  // and payments are not created; add them with saleLine and payLine.
  int64_t sale(const std::string& no, const std::string& when, int64_t customer, double net, double paid = 0,
               const std::string& status = "Posted", bool deleted = false) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", "
        "\"salesInvoiceCustomerId\", \"salesInvoiceNetTotal\", \"salesInvoicePaidTotal\", "
        "\"salesInvoiceCreditTotal\", \"salesInvoiceStatus\", \"salesInvoiceIsDeleted\") VALUES (?, " +
            at(when) + ", ?, ?, ?, ?, ?, ?) RETURNING \"salesInvoiceId\"",
        {no, customer > 0 ? db::Value(customer) : db::Value(), net, paid, net - paid, status, deleted});
  }
  // The total is passed as text and cast to six decimals by the database, so a test can give more
  // digits than a double literal would carry reliably. Paid and credit totals are not written at
  // all, which the purchase reports have to cope with.
  int64_t purchase(const std::string& no, const std::string& when, int64_t vendor, const std::string& total,
                   const std::string& status = "Posted") {
    return id(
        "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceDate\", "
        "\"purchaseInvoiceVendorId\", \"purchaseInvoiceTotal\", \"purchaseInvoiceStatus\") VALUES (?, " +
            at(when) + ", ?, CAST(? AS DECIMAL(18,6)), ?) RETURNING \"purchaseInvoiceId\"",
        {no, vendor > 0 ? db::Value(vendor) : db::Value(), total, status});
  }
  // The invoice's own totals stay as sale wrote them, so lines and header need not agree. The
  // source is the item id for lines of kind item, and no such item has to exist in the item table.
  void saleLine(int64_t invoice, const std::string& kind, int64_t source, const std::string& code,
                const std::string& txt, double qty, double total) {
    exec(
        "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", "
        "\"salesInvoiceLineSourceId\", \"salesInvoiceLineCode\", \"salesInvoiceLineTxt\", \"salesInvoiceLineQty\", "
        "\"salesInvoiceLineTotal\") VALUES (?, ?, ?, ?, ?, ?, ?)",
        {invoice, kind, source, code, txt, qty, total});
  }
  // Name and type are stored on the line exactly as given, which lets a test vary case and blanks
  // for one method id.
  void payLine(int64_t invoice, int64_t method, const std::string& txt, const std::string& type, double amount) {
    exec(
        "INSERT INTO \"salesInvoicePayLine\" (\"salesInvoiceId\", \"salesInvoicePayLinePaymentMethodId\", "
        "\"salesInvoicePayLinePaymentMethodTxt\", \"salesInvoicePayLinePaymentMethodType\", "
        "\"salesInvoicePayLineAmount\") VALUES (?, ?, ?, ?, ?)",
        {invoice, method, txt, type, amount});
  }
  int64_t item(const std::string& code, const std::string& txt, bool deleted = false) {
    return id(
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES (?, ?, ?) RETURNING "
        "\"itemId\"",
        {code, txt, deleted});
  }
  int64_t warehouse(const std::string& txt, bool deleted = false) {
    return id(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseIsDeleted\") VALUES (?, ?) RETURNING "
        "\"warehouseId\"",
        {txt, deleted});
  }
  // This inserts a row and does not add to an existing quantity, so call it once for each pair of
  // item and warehouse. Zero and negative quantities are stored too.
  void onHand(int64_t item, int64_t wh, double qty) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {item, wh, qty});
  }
  int64_t card(const std::string& code, const std::string& txt, bool deleted = false) {
    return id(
        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardIsDeleted\") "
        "VALUES (?, ?, ?) RETURNING \"accountCardId\"",
        {code, txt, deleted});
  }
  // Journals are written as braced lists in this member order, so a deleted line must spell out
  // its notes: {sales, 0, 999, "", true}.
  struct Line {
    int64_t card;
    double debit, credit;
    std::string notes{};
    bool deleted = false;
  };
  // Debits and credits are not checked against each other, so a one-sided journal is possible. The
  // document number is J-1 unless given, hence a test that looks for one journal by number must
  // pass its own.
  int64_t journal(const std::string& when, const std::vector<Line>& lines, const std::string& sourceType = "Manual",
                  const std::string& status = "Posted", bool deleted = false, const std::string& no = "J-1") {
    // The entry goes in before its lines because each line stores the entry's id. Its fixed notes
    // let a test see when a report falls back from a line's blank notes to those of the entry.
    const int64_t e =
        id("INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
           "\"journalEntrySourceType\", \"journalEntryStatus\", \"journalEntryIsDeleted\", "
           "\"journalEntryNotes\") VALUES (?, " +
               at(when) + ", ?, ?, ?, 'entry notes') RETURNING \"journalEntryId\"",
           {no, sourceType, status, deleted});
    for (const Line& l : lines)
      exec(
          "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
          "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineNotes\", "
          "\"journalEntryLineIsDeleted\") VALUES (?, ?, ?, ?, ?, ?)",
          {e, l.card, l.debit, l.credit, l.notes, l.deleted});
    return e;
  }
  // The form type is what the treasury report sorts accounts by, and several accounts may be given
  // the same ledger card.
  int64_t bankAccount(const std::string& name, int64_t glCard, const std::string& formType) {
    return id(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountAccountCardGLId\", "
        "\"bankAccountFormType\") VALUES (?, ?, ?) RETURNING \"bankAccountId\"",
        {name, glCard, formType});
  }
  // Direction and source type are stored as written, including an empty direction or odd case. The
  // source id is not checked, so it may point at no document; stock on hand is not changed either.
  int64_t movement(int64_t item, int64_t wh, const std::string& direction, double qty, const std::string& sourceType,
                   int64_t sourceID, const std::string& when = "2024-05-10 10:00:00") {
    return id(
        "INSERT INTO \"inventoryMovement\" (\"inventoryMovementItemId\", \"inventoryMovementWarehouseId\", "
        "\"inventoryMovementDirection\", \"inventoryMovementQtyBase\", \"inventoryMovementSourceType\", "
        "\"inventoryMovementSourceId\", \"inventoryMovementNotes\", \"inventoryMovementDateTime\") VALUES "
        "(?, ?, ?, ?, ?, ?, 'n', " +
            at(when) + ") RETURNING \"inventoryMovementId\"",
        {item, wh, direction, qty, sourceType, sourceID});
  }

  // A status other than 200 marks the test failed, with the target and the body in the message,
  // but does not stop it: the caller goes on with an empty object. Refusals are therefore tested
  // through get and not through this.
  json ok(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    return r.status == 200 ? r.json() : json::object();
  }
  // A field of every row, in order.
  static std::vector<json> column(const json& body, const char* key) {
    std::vector<json> out;
    // The row is const, so the key must exist in it; a lookup does not add a missing field.
    for (const auto& row : body["items"]) out.push_back(row[key]);
    return out;
  }
};

}  // namespace qorvan::reports::testing

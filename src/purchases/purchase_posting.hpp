#pragma once
// Posting a purchase invoice: in one transaction the goods come into the
// line warehouses, the order's invoiced quantities grow, the one journal
// entry is written and the items' average and last costs move. The pieces
// a purchase return mirrors (inventory card, journal sums and residue,
// prior costs, the average) are shared from here.
//
// The posting transaction is one of db::TxOptions::with_lock_timeout
// (handler::writeRerunOnConflict): it locks the invoice's row first and posts the
// invoice as it stands under that lock, so an edit and a post of it queue;
// then the order's row and lines; the prior-cost capture locks the items
// (ascending id), so two postings of one item queue and the later one
// averages against the committed costs of the earlier.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "purchases/documents.hpp"

namespace qorvan::purchases {

inline constexpr std::string_view kPurchaseInvoiceSource = "purchaseInvoice";

// --- shared with purchase returns -------------------------------------------

// An item's stock over every warehouse and its average cost before a posting.
struct purchaseInvoicePriorCost {
  core::Decimal qty;
  core::Decimal avg;
};

// Locks the live rows of the items (ids above 0, ascending, each once) and
// reads their prior costs; a missing item has 0 at 0. A lock not had in
// time is "recordLocked".
std::map<int64_t, purchaseInvoicePriorCost> capturePriorCosts(const core::Context& ctx, db::Tx& tx,
                                                              std::vector<int64_t> itemIDs);

// The average after q at unit cost c joins qty at avg: avg itself when
// qty + q is not above 0, else (avg x qty + c x q) / (qty + q) rounded once.
core::Decimal weightedAverageCost(core::Decimal qty, core::Decimal avg, core::Decimal q, core::Decimal c);

// Base currency per base unit: max(0, amount) x rate / q, rounded once.
core::Decimal purchaseUnitCost(core::Decimal amountBeforeTax, core::Decimal rate, core::Decimal q);

// The warehouse's inventory card; without one, the live active detail card
// "114" of the lowest id, written back to the warehouse. "invalidWarehouse"
// for no live warehouse, "inventoryAccountRequired" when neither exists.
int64_t resolveWarehouseInventoryCard(const core::Context& ctx, db::Tx& tx, int64_t warehouseID, int64_t userID);

struct acctKey {
  int64_t accountCardID = 0;
  int64_t costCenterID = 0;  // 0: none
  friend auto operator<=>(const acctKey&, const acctKey&) = default;
};
struct acctAmt {
  int64_t accountCardID = 0;
  int64_t costCenterID = 0;
  core::Decimal amount;
};

// Amounts summed per card and cost centre, in the order each key first came.
class AcctSums {
 public:
  void add(acctKey key, core::Decimal amount);
  // The sums above 0 appended to out.
  void appendPositive(std::vector<acctAmt>& out) const;

 private:
  std::vector<std::pair<acctKey, core::Decimal>> sums_;
};

// Debits against the credit C: a difference up to 0.01 goes to the first
// debit line so that they balance; beyond it, or with no debit line,
// "journalUnbalanced". Returns the debit total (then C).
core::Decimal settleJournalResidue(std::vector<acctAmt>& debits, core::Decimal credit);

// The vendor's ledger card: "vendorRequired" for no vendor, "invalidVendor"
// for no live party, "vendorAccountRequired" for a party without a card.
int64_t vendorCard(const core::Context& ctx, db::Tx& tx, int64_t vendorID);
// The live tax's card; "taxAccountRequired" without one.
int64_t taxCard(const core::Context& ctx, db::Tx& tx, int64_t taxID);
// The entry's date: the document's date, now when blank or unreadable.
core::CivilTime journalDate(const std::string& docDate);

// An order line read for a posting, locked: its quantity and invoiced
// quantity (NULL as 0). "invalidPurchaseOrderLine" for no live line,
// "purchaseOrderLineMismatch" for a line of another order.
struct PurchaseOrderLineQty {
  core::Decimal qty, invoiced;
};
PurchaseOrderLineQty lockPurchaseOrderLine(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t orderID);
// Whether a live line of the order is not yet fully invoiced.
bool purchaseOrderHasOpenLines(const core::Context& ctx, db::Tx& tx, int64_t orderID);
// The live order's status from one to the other; another status stays.
void movePurchaseOrderStatus(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t userID,
                             std::string_view from, std::string_view to);

// --- the invoice ------------------------------------------------------------

struct PostingLine {
  int64_t id = 0, purchaseOrderLineID = 0, itemID = 0, taxID = 0, warehouseID = 0, costCenterID = 0;
  core::Decimal qty, conversionRate, taxAmount, lineTotal;
  // What a return made from the line copies.
  core::Decimal unitPrice, discountPercent, discountAmount, taxPercent;
  bool hasExpireDate = false;
  std::string expiryDate;
  // qty x rate rounded to 6 places: the line's stored base is not used.
  core::Decimal baseQty() const { return qty * conversionRate; }
};

// A line row of an invoice or a return: the line's id in column 0, its
// order line's in orderLine and the other columns after it in the order
// both documents' line reads share.
PostingLine postingLineOfRow(const db::Row& r, int orderLine);

struct PostingInvoice {
  int64_t id = 0, vendorID = 0, branchID = 0, warehouseID = 0, buildingID = 0, departmentID = 0, costCenterID = 0,
          currencyID = 0, purchaseOrderID = 0;
  std::string documentNo, externalRef, docDate, receivedDate, status;
  core::Decimal exchangeRate, total;
  std::vector<PostingLine> lines;
};

// The live invoice's posting record, read as loadPurchaseInvoice reads it.
PostingInvoice loadPostingInvoice(const core::Context& ctx, const db::Querier& q, int64_t id);

// The one journal entry of a purchase document against its vendor: the
// vendor's line for the total at the rate, and on the other side the lines'
// inventory (line total less tax) and input tax at the rate, summed per
// card and cost centre, inventory first; a residue up to 0.01 goes to the
// first of those. An invoice credits the vendor, a return debits it first.
struct PurchaseJournal {
  std::string_view prefix;  // of the entry's number, before the document id
  std::string_view source;
  std::string_view notes;  // before the document number
  bool vendorDebit = false;
};
// The cards a line used; tax 0 for a line without tax.
struct PostingLineCards {
  int64_t inventory = 0, tax = 0;
};
struct PurchaseJournalCards {
  int64_t vendor = 0;
  std::vector<PostingLineCards> lines;  // in the document's line order
};
PurchaseJournalCards writePurchaseJournal(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingInvoice& doc, const PurchaseJournal& j);

// The rules a post checks before its transaction; the first failure is
// thrown as its code.
void validatePurchaseInvoicePostHeader(const PostingInvoice& inv);
bool purchaseInvoiceSupplierInvoiceExists(const core::Context& ctx, db::Tx& tx, int64_t vendorID,
                                          const std::string& supplierInvoiceNo, int64_t invoiceID);
void assertItemPurchasable(const core::Context& ctx, db::Tx& tx, int64_t itemID);
void validatePurchaseInvoiceForPost(const core::Context& ctx, db::Tx& tx, const PostingInvoice& inv);

// The steps of the posting transaction, in this order.
std::map<int64_t, purchaseInvoicePriorCost> capturePurchaseInvoicePriorCosts(const core::Context& ctx, db::Tx& tx,
                                                                             const PostingInvoice& inv);
void applyPurchaseInvoiceInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& inv);
void applyPurchaseInvoicePurchaseOrderQty(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                          const PostingInvoice& inv);
void applyPurchaseInvoiceAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& inv);
void applyPurchaseInvoiceItemCost(const core::Context& ctx, db::Tx& tx,
                                  const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingInvoice& inv);

// An item's cost as a document's lines move it: from its prior cost, and
// the unit cost of its last line.
struct ItemCostRun {
  purchaseInvoicePriorCost cost;
  core::Decimal last;
};
// Each item of the document's lines (an item, a base quantity above 0), in
// the order of its first line, moved by step(run, q, c) for each of its
// lines in order from its prior cost (q the line's base quantity, c the unit
// cost its post uses).
std::vector<std::pair<int64_t, ItemCostRun>> runItemCosts(
    const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingInvoice& doc,
    const std::function<void(ItemCostRun&, core::Decimal, core::Decimal)>& step);
// Draft to Posted with the approval; 409 "concurrentModification" when it
// is no longer a draft.
void markPurchaseInvoicePosted(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

// The invoice's row locked, the invoice read again under the lock (409
// "concurrentModification" when it is no longer a draft, "linesRequired"
// without lines), validated, and all of the above in tx.
void postPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t invoiceID);

}  // namespace qorvan::purchases

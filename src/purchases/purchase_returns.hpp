#pragma once
// Purchase returns: goods of one posted purchase invoice sent back to its
// vendor against the vendor's credit note. The header is a copy of the
// invoice's, each line names one invoice line and brings only a quantity;
// its amounts are the returned share of that line's. Drafts hold no
// quantity: only posted returns reduce what an invoice line still offers.
// Posting is purchase_return_posting.hpp.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "db/text_search.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"
#include "purchases/documents.hpp"

namespace qorvan::purchases {

inline constexpr std::string_view kPurchaseReturnPrefix = "PR-";
inline constexpr std::string_view kPurchaseReturnSource = "purchaseReturn";

// The invoice schema first, then both return tables, their later columns
// and UNQ_purchaseReturnDocNo.
void ensurePurchaseReturnSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live return with its live lines; the "no rows" error without one.
struct PostingReturn;

Json loadPurchaseReturn(const core::Context& ctx, const db::Querier& q, int64_t id);
// The same one read, also filling posting (when given) with the fields a
// posting computes with, the amounts as decimals straight from the rows.
Json loadPurchaseReturn(const core::Context& ctx, const db::Querier& q, int64_t id, PostingReturn* posting);
// The highest "PR-" number over every row, deleted ones too; 0 for none.
int64_t purchaseReturnMaxDocNumber(const core::Context& ctx, const db::Querier& q);
std::string suggestPurchaseReturnDocumentNo(const core::Context& ctx, const db::Querier& q);

struct PurchaseReturnListFilter {
  std::string status, vendorId, purchaseInvoiceId, dateFrom, dateTo;
};
struct PurchaseReturnListDue {
  bool count = false;                       // the kept count's base or fold is due
  bool search = false;                      // the kept search counts want folding
  std::optional<std::string> searchToKeep;  // a search worth keeping (of searchCount in searchGroup, when given)
  std::optional<int64_t> searchGroup;
  const handler::KeptSearchCount* searchCount = nullptr;
  handler::RunMarksAsk marks;  // of a page far down
};
// The total is the kept count where the filter is at most a status, and the
// kept search count where it is a search most returns match alone (the
// transaction a snapshot).
std::string listPurchaseReturns(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                http::ListQuery q, const PurchaseReturnListFilter& f,
                                PurchaseReturnListDue* due = nullptr);
// The list's sort indexes and kept count (DDL, once per database).
void ensurePurchaseReturnListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live returns per status.
const handler::KeptCount& purchaseReturnKeptCount();
// The changes that move the unsearched pages' rows (their page marks).
const handler::KeptCount& purchaseReturnOrderChanges();
// The text index of the list's searched columns (DDL, once per database).
const db::TextSearchIndex& purchaseReturnSearchIndex();
void ensurePurchaseReturnSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live returns a search most of them match, kept counted, and its log
// and trigger: DDL, before any writer of the process, after the search
// index.
const handler::KeptSearchCount& purchaseReturnSearchKeptCount();
// The same under a status (the group its place).
const handler::KeptSearchCount& purchaseReturnStatusSearchKeptCount();
void ensurePurchaseReturnSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// What posted returns took from one invoice line.
struct purchaseReturnPostedSum {
  core::Decimal qty, discount, tax, total;
};
// Per invoice line, over the live lines of the invoice's live posted
// returns; exceptReturnID (above 0) is left out.
std::map<int64_t, purchaseReturnPostedSum> loadPostedReturnSumsByInvoiceLine(const core::Context& ctx,
                                                                             const db::Querier& q, int64_t invoiceID,
                                                                             int64_t exceptReturnID);

struct ReturnAmounts {
  core::Decimal discount, tax, total;
};
// The share of an invoice line (quantity Q, amounts) that a return of r
// takes after what earlier posted returns took: all that is left of each
// amount when r is all that is left, else amount x r / Q rounded once.
// "invalidQty" for Q or r not above 0, "qtyExceedsRemaining" past the rest.
ReturnAmounts proportionReturnAmounts(core::Decimal invoiceQty, core::Decimal r, const purchaseReturnPostedSum& taken,
                                      const ReturnAmounts& invoiceLine);

// Whether another live, not cancelled return of the vendor holds the credit
// note number (trimmed, any case).
bool purchaseReturnCreditNoteExists(const core::Context& ctx, const db::Querier& q, int64_t vendorID,
                                    const std::string& creditNoteNo, int64_t exceptReturnID);

// The start of a new return from a posted invoice: per line what is still
// returnable. 404 "notFound" without the live invoice, 400
// "sourceInvoiceNotPosted" for one not posted.
Json purchaseReturnSourcePreview(const core::Context& ctx, const db::Querier& q, int64_t invoiceID);

// --- entry -------------------------------------------------------------------

struct PurchaseReturnLineWrite {
  std::optional<int64_t> id, purchaseInvoiceLineId, sortOrder;
  core::Decimal qty;
  std::string notes;
};

struct PurchaseReturnWriteRequest {
  std::string documentNo, externalRef, docDate, creditNoteDate, creditNoteUuid, creditNoteType, creditNoteReason, notes,
      status;
  std::optional<int64_t> purchaseInvoiceId;
  bool reopenPurchaseOrderQty = false;
  std::vector<PurchaseReturnLineWrite> lines;
  static std::optional<PurchaseReturnWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PurchaseReturnLineComputed {
  int64_t id = 0, purchaseInvoiceLineID = 0, itemID = 0, sortOrder = 0;
  std::optional<int64_t> purchaseOrderLineID, itemUnitID, unitID, taxID, warehouseID, costCenterID, expireAlertDays;
  std::string itemCode, itemTxt, unitTxt, taxTxt, lotNo, notes;
  bool hasExpireDate = false;
  std::optional<core::CivilTime> expiryDate, productionDate;
  core::Decimal qty, conversionRate, qtyBase, unitPrice, discountPercent, discountAmount, taxPercent, taxAmount,
      lineTotal, baseLineTotal, beforeTax;
};

struct PurchaseReturnNorm {
  std::string documentNo, externalRef, creditNoteUuid, creditNoteType, creditNoteReason, purchaseInvoiceDocumentNo,
      purchaseInvoiceExternalRef, purchaseInvoiceUuid, purchaseInvoiceType, vendorTxt, vendorAddress, status, notes;
  core::CivilTime docDate;
  std::optional<core::CivilTime> creditNoteDate;
  int64_t purchaseInvoiceID = 0;
  std::optional<int64_t> vendorID, branchID, warehouseID, buildingID, departmentID, costCenterID, currencyID, taxID,
      purchaseOrderID;
  core::Decimal exchangeRate, subtotal, discountAmount, taxAmount, total, baseTotal;
  bool taxInclusive = false, reopenPurchaseOrderQty = false;
  std::vector<PurchaseReturnLineComputed> lines;
};

// The checks and copies of a write, in their order; the first failure is
// thrown as its code. returnID 0 on create.
PurchaseReturnNorm normalizePurchaseReturnWrite(const core::Context& ctx, db::Tx& tx, bool isCreate, int64_t returnID,
                                                const PurchaseReturnWriteRequest& req);

// The header under the given number, or without one under the next free
// number; the new id and the number used.
std::pair<int64_t, std::string> insertPurchaseReturn(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                     const PurchaseReturnNorm& n);
// Rewrites the header while it is a live draft; "documentLocked" otherwise.
void updatePurchaseReturnHeader(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                const PurchaseReturnNorm& n);
void savePurchaseReturnLines(const core::Context& ctx, db::Tx& tx, int64_t returnID,
                             const std::vector<PurchaseReturnLineComputed>& lines, int64_t userID, bool isCreate);
// Lines and header soft-deleted together; "documentLocked" when the header
// is no longer a live draft.
void deletePurchaseReturn(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);
// A draft cancelled; 409 "concurrentModification" when it is no longer one.
void cancelPurchaseReturnDraft(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

}  // namespace qorvan::purchases

#pragma once
// Purchase orders: goods ordered from a vendor before they arrive. An order
// moves no stock; it moves Draft -> Confirmed -> Closed or Cancelled and is
// the source that purchase invoices are made from.
#include <nlohmann/json.hpp>

#include <cstdint>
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

inline constexpr std::string_view kPurchaseOrderPrefix = "PO-";
inline constexpr std::string_view ErrVendorRequired = "vendorRequired";
inline constexpr std::string_view ErrInvalidVendor = "invalidVendor";

// Both tables, the later columns and UNQ_purchaseOrderDocNo.
void ensurePurchaseOrderSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A live party of type 1, 3, 5 or 6; "vendorRequired" without an id above
// 0, "invalidVendor" otherwise.
int64_t validatePurchaseVendor(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

struct PurchaseOrderLineWrite : LineWrite {};

struct PurchaseOrderWriteRequest {
  std::string documentNo, externalRef, docDate, expectedDeliveryDate, vendorAddress, status, notes;
  std::optional<int64_t> vendorId, branchId, warehouseId, currencyId, taxId, docTypeId;
  std::optional<core::Decimal> exchangeRate;
  std::optional<bool> taxInclusive;
  std::vector<PurchaseOrderLineWrite> lines;
  // Nothing for a body of the wrong shape. The body's totals are not read:
  // they are always computed from the lines.
  static std::optional<PurchaseOrderWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PurchaseOrderLineComputed : LineComputed {};

struct PurchaseOrderNorm {
  std::string documentNo, externalRef, vendorAddress, status, notes;
  core::CivilTime docDate;
  std::optional<core::CivilTime> expectedDeliveryDate;
  int64_t vendorID = 0;
  std::optional<int64_t> branchID, warehouseID, currencyID, taxID, docTypeID;
  core::Decimal exchangeRate = core::Decimal::from_int(1), subtotal, discountAmount, taxAmount, total, baseTotal;
  bool taxInclusive = false;
  std::vector<PurchaseOrderLineComputed> lines;
};

// The checks and amounts of a write, read in the caller's transaction.
PurchaseOrderNorm normalizePurchaseOrderWrite(const core::Context& ctx, db::Tx& tx, bool isCreate,
                                              const PurchaseOrderWriteRequest& req);

// The order with its live lines as the reply shows it; throws the "no
// rows" error when no live order has the id.
Json loadPurchaseOrder(const core::Context& ctx, const db::Querier& q, int64_t id);
// The amounts an invoice made from the order computes with, as decimals
// straight from the rows: the header's rate and each line's, in the
// record's line order.
struct PurchaseOrderLineAmounts {
  core::Decimal qty, qtyInvoiced, conversionRate, unitPrice, discountPercent, discountAmount, taxPercent;
};
struct PurchaseOrderAmounts {
  core::Decimal exchangeRate;
  std::vector<PurchaseOrderLineAmounts> lines;
};
// The same one read, also filling amounts.
Json loadPurchaseOrder(const core::Context& ctx, const db::Querier& q, int64_t id, PurchaseOrderAmounts* amounts);
// The next number the suggestion offers (live orders counted).
std::string suggestPurchaseOrderDocumentNo(const core::Context& ctx, const db::Querier& q);

// Inserts the header (a blank number takes one above the greatest of every
// row, once more on a clash) and returns its id and number.
std::pair<int64_t, std::string> insertPurchaseOrderHeader(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                          const PurchaseOrderNorm& n);
// A full edit of a Draft order, guarded by its status being still "Draft".
void updatePurchaseOrderHeader(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                               const PurchaseOrderNorm& n, const std::string& readStatus);
void savePurchaseOrderLines(const core::Context& ctx, db::Tx& tx, int64_t orderID,
                            const std::vector<PurchaseOrderLineComputed>& lines, int64_t userID, bool isCreate);
// The status alone, guarded by the status read.
void setPurchaseOrderStatus(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID, const std::string& next,
                            const std::string& readStatus);
void deletePurchaseOrder(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

using PurchaseOrderListFilter = DocumentListFilter;
// What a searched page leaves to the background: the kept search counts
// want folding, or a search is worth keeping (in the group of count, the
// list's own when none).
struct PurchaseOrderSearchDue {
  bool fold = false;
  std::optional<std::string> toKeep;
  std::optional<int64_t> branch;
  const handler::KeptSearchCount* count = nullptr;
};
// The reply text of one page (seven keys). The total is the kept count
// where the filter is at most a branch and a status (the transaction a
// snapshot); due tells that its base or fold is due.
// A search reads through the text index of the number and the reference
// once it is filled (searchIndexReady), with the orders of the vendors
// whose name matches.
std::string listPurchaseOrders(const core::Context& ctx, db::Tx& tx, http::ListQuery q,
                               const PurchaseOrderListFilter& f, bool* due = nullptr, bool searchIndexReady = false,
                               handler::RunMarksAsk* marks = nullptr, PurchaseOrderSearchDue* searchDue = nullptr);
// The list's sort indexes and kept count (DDL, once per database).
void ensurePurchaseOrderListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live orders per branch and status; per vendor.
const handler::KeptCount& purchaseOrderKeptCount();
const handler::KeptCount& purchaseOrderVendorKeptCount();
// The same per vendor and status.
const handler::KeptCount& purchaseOrderVendorStatusKeptCount();
// The changes that move the unsearched pages' rows (their page marks).
const handler::KeptCount& purchaseOrderOrderChanges();
// The text index of the list's own searched columns (DDL, once per
// database).
const db::TextSearchIndex& purchaseOrderSearchIndex();
void ensurePurchaseOrderSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The counts of searches many orders match (by number, reference or the
// vendor's name), kept through writes; the log's triggers (DDL, once per
// database, before any writer of the process).
const handler::KeptSearchCount& purchaseOrderSearchKeptCount();
// The same under a status, and under a branch and a status (the group
// branchStatusGroup).
const handler::KeptSearchCount& purchaseOrderStatusSearchKeptCount();
const handler::KeptSearchCount& purchaseOrderBranchStatusSearchKeptCount();
void ensurePurchaseOrderSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The next status of a PUT, or the refusal its transition meets.
void checkPurchaseOrderTransition(const std::string& current, const std::string& next);

}  // namespace qorvan::purchases

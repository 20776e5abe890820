#pragma once
// Purchase invoices: goods bought from a vendor, entered as drafts (typed,
// or made from a confirmed order's open quantities), edited and cancelled
// while they are drafts. Posting is a step of its own.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"
#include "purchases/documents.hpp"

namespace qorvan::purchases {

inline constexpr std::string_view kPurchaseInvoicePrefix = "PI-";

// Everything an invoice refers to, both invoice and order tables, the item
// cost and journal dimension columns and UNQ_purchaseInvoiceDocNo.
void ensurePurchaseInvoiceSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct PurchaseInvoiceLineWrite : LineWrite {
  std::optional<int64_t> purchaseOrderLineId, expireAlertDays;
  std::optional<bool> hasExpireDate;
  std::string expiryDate, lotNo, productionDate;
};

struct PurchaseInvoiceWriteRequest {
  std::string documentNo, externalRef, supplierInvoiceUuid, invoiceType, docDate, supplierInvoiceDate, receivedDate,
      dueDate, vendorTxt, vendorAddress, status, notes;
  std::optional<int64_t> vendorId, branchId, warehouseId, buildingId, departmentId, costCenterId, currencyId, taxId,
      docTypeId, purchaseOrderId;
  std::optional<core::Decimal> exchangeRate;
  std::optional<bool> taxInclusive;
  std::vector<PurchaseInvoiceLineWrite> lines;
  static std::optional<PurchaseInvoiceWriteRequest> fromJSON(const nlohmann::json& j);
};

struct PurchaseInvoiceLineComputed : LineComputed {
  std::optional<int64_t> purchaseOrderLineID, expireAlertDays;
  std::string lotNo;
  bool hasExpireDate = false;
  std::optional<core::CivilTime> expiryDate, productionDate;
  core::Decimal baseLineTotal;
};

struct PurchaseInvoiceNorm {
  std::string documentNo, externalRef, supplierInvoiceUuid, invoiceType, vendorTxt, vendorAddress, status, notes;
  core::CivilTime docDate;
  std::optional<core::CivilTime> supplierInvoiceDate, receivedDate, dueDate;
  int64_t vendorID = 0;
  std::optional<int64_t> branchID, warehouseID, buildingID, departmentID, costCenterID, currencyID, taxID, docTypeID,
      purchaseOrderID;
  core::Decimal exchangeRate = core::Decimal::from_int(1), subtotal, discountAmount, taxAmount, total, baseTotal;
  bool taxInclusive = false;
  std::vector<PurchaseInvoiceLineComputed> lines;
};

// The checks and amounts of a write, read in the caller's transaction;
// invoiceID excludes the invoice itself from the supplier number check.
PurchaseInvoiceNorm normalizePurchaseInvoiceWrite(const core::Context& ctx, db::Tx& tx, bool isCreate,
                                                  int64_t invoiceID, const PurchaseInvoiceWriteRequest& req);

struct PostingInvoice;
struct PurchaseOrderAmounts;

Json loadPurchaseInvoice(const core::Context& ctx, const db::Querier& q, int64_t id);
// The same one read, also filling posting (when given) with the fields a
// posting computes with, the amounts as decimals straight from the rows.
Json loadPurchaseInvoice(const core::Context& ctx, const db::Querier& q, int64_t id, PostingInvoice* posting);
// Over every row, deleted ones too.
std::string suggestPurchaseInvoiceDocumentNo(const core::Context& ctx, const db::Querier& q);
std::string suggestPurchaseInvoiceLotNo(const core::Context& ctx, const db::Querier& q);

std::pair<int64_t, std::string> insertPurchaseInvoice(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                      const PurchaseInvoiceNorm& n);
void updatePurchaseInvoiceHeader(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                 const PurchaseInvoiceNorm& n);
void savePurchaseInvoiceLines(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                              const std::vector<PurchaseInvoiceLineComputed>& lines, int64_t userID, bool isCreate);
// A draft cancelled; 409 "concurrentModification" when it is no longer one.
void cancelPurchaseInvoiceDraft(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);
void deletePurchaseInvoice(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

struct PurchaseInvoiceListFilter : DocumentListFilter {
  std::string source;  // "direct" or "purchaseOrder"
};
struct PurchaseInvoiceListDue {
  bool count = false;                       // the kept count's base or fold is due
  bool search = false;                      // the kept search counts want folding
  std::optional<std::string> searchToKeep;  // a search worth keeping, in searchBranch
  std::optional<int64_t> searchBranch;      // (the group of searchCount, the list's own when none)
  const handler::KeptSearchCount* searchCount = nullptr;
  handler::RunMarksAsk marks;  // of a page far down
};
// The total is the kept count where the filter is at most a branch and a
// status, and the kept search count where it is a search most invoices
// match and at most a branch.
std::string listPurchaseInvoices(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                 http::ListQuery q, const PurchaseInvoiceListFilter& f, PurchaseInvoiceListDue* due);
// The list's sort indexes, the lot number index and the kept count (DDL,
// once per database).
void ensurePurchaseInvoiceListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The text index of the list's searched columns (DDL, once per database).
const db::TextSearchIndex& purchaseInvoiceSearchIndex();
void ensurePurchaseInvoiceSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live invoices per branch and status.
const handler::KeptCount& purchaseInvoiceKeptCount();
// The changes that move the unsearched pages' rows (their page marks).
const handler::KeptCount& purchaseInvoiceOrderChanges();
// The live invoices a search most of them match, alone or in one branch,
// kept counted; without its log (made when the server starts) the list
// counts.
const handler::KeptSearchCount& purchaseInvoiceSearchKeptCount();
// The same under a status, and under a branch and a status (the group
// branchStatusGroup).
const handler::KeptSearchCount& purchaseInvoiceStatusSearchKeptCount();
const handler::KeptSearchCount& purchaseInvoiceBranchStatusSearchKeptCount();
// Its log and trigger, after the search index. DDL, before any writer of
// the process: a statement prepared before the trigger was made can go on
// without firing it, and its writes would go untold.
void ensurePurchaseInvoiceSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The newest live draft made from the order, if any.
std::optional<int64_t> reusableDraftOf(const core::Context& ctx, db::Tx& tx, int64_t orderID);
// The invoice request of an order's open quantities; "noRemainingQty" when
// no line is open. Reads nothing.
PurchaseInvoiceWriteRequest buildPurchaseInvoiceFromPurchaseOrder(const Json& order,
                                                                  const PurchaseOrderAmounts& amounts);

}  // namespace qorvan::purchases

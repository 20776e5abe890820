#pragma once
// Storing and reading sales invoices: the header with its automatic number,
// the lines and tenders of a normalised write, and the invoice read back
// whole. Operations that take a transaction run all their statements in it
// and never begin, commit or roll back; those that take the handle read
// committed data outside any transaction.
//
// A missing or soft-deleted invoice is the coded "notFound" (404).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/refused_insert.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrInvalidLine = "invalidLine";
inline constexpr std::string_view ErrInvalidPayLine = "invalidPayLine";
inline constexpr std::string_view ErrConcurrentModification = "concurrentModification";

// Attempts of an automatic number after clashes with numbers other writers
// hold or a deleted invoice keeps.
inline constexpr int kDocNoAttempts = db::kNumberClashAttempts;

// The newest live invoice carrying the trimmed key; "notFound" for none or a
// blank key.
int64_t findSalesInvoiceIDByClientCommandKey(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             std::string_view key);

struct InsertedSalesInvoice {
  int64_t id = 0;
  std::string documentNo;
};
// A blank number is automatic. An automatic or automatic-looking number that
// clashes steps on, past the highest committed number and the last one
// tried; a clash on the client command key, or of another typed number,
// fails at once with the database's error.
InsertedSalesInvoice insertSalesInvoice(const core::Context& ctx, db::Tx& tx, const SalesInvoiceNorm& n, int64_t userID);
// The live "Draft" or "Held" row (NULL status as "Draft"): a blank number
// keeps the stored one (automatic when that is blank), numbers step as on
// insert; the client command key never changes. No such row:
// "concurrentModification".
void updateSalesInvoiceHeader(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, const SalesInvoiceNorm& n,
                              int64_t userID);
// Create: every line inserted (ids ignored). Update: lines with an id are
// updated ("invalidLine" for an id not of this invoice), the others
// inserted, and live lines the write no longer carries soft-deleted.
void saveSalesInvoiceLines(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                           const std::vector<SalesInvoiceLineComputed>& lines, int64_t userID, bool isCreate);
void saveSalesInvoicePayLines(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                              const std::vector<SalesInvoicePayLineComputed>& payLines, int64_t userID, bool isCreate);
// The order link of the live invoice; NULL for no id or one below 1.
void setSalesInvoiceSalesOrderLinkTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                                     std::optional<int64_t> salesOrderID);

// The whole invoice: header, lines, tenders, collected receipt lines for
// reception invoices, the delivery snapshot, the open installment count and
// the order link.
SalesInvoiceRow loadSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
// The whole invoice after its post committed: the header read again, the
// lines and tenders of the copy it posted (a post changes neither).
SalesInvoiceRow loadPostedSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       const SalesInvoiceRow& posted);
// The header, lines and tenders alone, what a post checks before its
// transaction.
SalesInvoiceRow loadSalesInvoiceDocument(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
// The header only, in the caller's transaction (it sees uncommitted rows).
SalesInvoiceRow loadSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t id);
// The header, lines and tenders in the caller's transaction.
SalesInvoiceRow loadSalesInvoiceFullTx(const core::Context& ctx, db::Tx& tx, int64_t id);
// Sets the order id and number from the invoice's link, even to a deleted
// order; leaves the row as it is when there is none or the read fails. A
// row whose header read found the live order is left as it is.
void attachSalesInvoiceSalesOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  SalesInvoiceRow& row);

// The list's filters as the query carries them (ids and dates as texts; an
// id that is not a positive integer is no filter).
struct SalesInvoiceListFilter {
  std::string status, customerId, externalRef, branchId, warehouseId, currencyId, salesChannel, fulfillmentMode;
  std::string dateFrom, dateTo;
};
// A page of live invoices, headers only (with the open installment count
// of credit invoices when the installment table exists), as the list reply
// text: no "search" and no "all", sortBy as sent ("id" when blank).
// "invalidDateFrom" / "invalidDateTo" for an unreadable date, "allTooLarge"
// over 10000 rows with all.
// What a list read leaves to the background.
struct SalesInvoiceListDue {
  bool count = false;                       // the kept count wants settling
  bool customerCount = false;               // the kept count per customer wants settling
  bool customerStatusCount = false;         // and the one per customer and status
  bool currencyCount = false;               // the kept count per currency wants settling
  bool dayCount = false;                    // the kept count per day wants settling
  bool search = false;                      // the kept search counts want folding
  std::optional<std::string> searchToKeep;  // a search worth keeping, in searchBranch
  std::optional<int64_t> searchBranch;
  handler::RunMarksAsk marks;  // of a page far down by id
};
// The handle answers which master tables exist (cached). The total is the
// kept count where the filter is at most a branch and a status, or a
// customer and at most a branch (or a branch and a status), or a currency and at most a branch, and the kept search count where it is a
// search most invoices match and at most a branch.
std::string listSalesInvoices(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                              http::ListQuery q, const SalesInvoiceListFilter& f, bool installments,
                              SalesInvoiceListDue* due = nullptr);

// The page marks of the list by id one way, in each branch alone and with
// no filter (the screen's first list), each with a status or none, walked
// in snapshots of their own: a start's read-ahead, so that a fresh
// process's first page far down reads from a mark.
void readSalesInvoiceMarksAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool desc);
// The same of the list by date, total and number one way.
void readSalesInvoiceSortMarksAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool desc);

}  // namespace qorvan::sales

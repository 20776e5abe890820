#pragma once
// The sales invoice's storage: the header, its lines and its tenders, with
// the vocabularies of status and line kind and the line arithmetic. Every
// feature that writes, posts or reads invoices runs ensureSalesInvoiceSchema
// on the handle before its transaction.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::handler {
struct KeptCount;
struct KeptSearchCount;
}  // namespace qorvan::handler
namespace qorvan::db {
struct TextSearchIndex;
}

namespace qorvan::sales {

inline constexpr std::string_view kSalesInvoiceTable = "salesInvoice";
inline constexpr std::string_view kSalesInvoiceLineTable = "salesInvoiceLine";
inline constexpr std::string_view kSalesInvoicePayLineTable = "salesInvoicePayLine";
inline constexpr std::string_view kClientCommandKeyIndex = "UQ_salesInvoice_clientCommandKey";
inline constexpr std::string_view kDocumentNoIndex = "UNQ_salesInvoiceDocNo";

// The journal schema (its failure is thrown), the masters an invoice names
// (their failures logged and passed over), the three invoice tables with the
// columns older copies lack, the stock ledger and the two unique indexes
// (best effort, tried once per database). Safe on every request.
void ensureSalesInvoiceSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The list's sort and filter indexes, once per database.
void ensureSalesInvoiceListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live invoices' count per branch and status, kept for the list's total.
const handler::KeptCount& salesInvoiceKeptCount();
// The live invoices per customer and branch.
const handler::KeptCount& salesInvoiceCustomerKeptCount();
// The live invoices per customer, branch and status.
const handler::KeptCount& salesInvoiceCustomerStatusKeptCount();
// The live invoices per currency and branch.
const handler::KeptCount& salesInvoiceCurrencyKeptCount();
// The live invoices per branch, day and status ("YYYY-MM-DD|=<status>").
const handler::KeptCount& salesInvoiceDayKeptCount();
// A count of the changes that move the list's order by id and its filters
// (page marks).
const handler::KeptCount& salesInvoiceOrderChanges();
// With it, a count of the changes of the list's other sorted columns.
const handler::KeptCount& salesInvoiceSortChanges();
// With both, a count of the changes of the searched texts they leave out.
const handler::KeptCount& salesInvoiceTextChanges();
// The texts the list's search looks in (number, reference, customer, two
// phones), kept per position for a search that few invoices match.
const db::TextSearchIndex& salesInvoiceSearchIndex();
// Makes and fills it; over many invoices the first filling takes longer
// than a request may wait. DDL, before any transaction.
void ensureSalesInvoiceSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live invoices a search most of them match, alone or in one branch,
// kept counted; without its log (made when the server starts) the list
// counts.
const handler::KeptSearchCount& salesInvoiceSearchKeptCount();
// Its log and trigger, after the search index. DDL, before any writer of
// the process: a statement prepared before the trigger was made can go on
// without firing it, and its writes would go untold.
void ensureSalesInvoiceSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// "Draft", "Held", "Posted", "Cancelled", exactly.
bool isValidSalesInvoiceStatus(std::string_view s);
// "Draft" and "Held".
bool isSalesInvoiceEditableStatus(std::string_view s);
// The six line kinds, exactly.
bool isValidSalesInvoiceLineKind(std::string_view s);

}  // namespace qorvan::sales

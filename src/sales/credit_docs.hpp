#pragma once
// Sales returns and sales debit notes: two documents of one shape that
// correct a posted sales invoice. A return brings goods back and credits the
// customer; a debit note charges the customer again and moves nothing. One
// kind record names each one's tables, columns, number prefix and journal
// texts, so the store, the rules and the routes are written once for both.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::handler {
struct KeptCount;
struct KeptSearchCount;
}  // namespace qorvan::handler
namespace qorvan::db {
struct TextSearchIndex;
}

namespace qorvan::sales {

struct CreditDocKind {
  std::string_view table;          // "salesReturn"; every column starts with it
  std::string_view lineTable;      // "salesReturnLine"
  std::string_view numberPrefix;   // "SR-"
  std::string_view journalPrefix;  // "JE-SR"
  std::string_view journalNotes;   // "Sales return "
  std::string_view lineNotes;      // "SR": the journal lines' texts start with it
  bool hasConversionRate = false;  // only returns move stock in base units

  // The column "<table><suffix>" (or "<lineTable><suffix>").
  std::string col(std::string_view suffix) const;
  std::string lineCol(std::string_view suffix) const;
};

const CreditDocKind& salesReturnKind();
const CreditDocKind& salesDebitNoteKind();

struct CreditDocLineRow {
  int64_t id = 0;
  OptID itemId;
  std::string itemTxt;
  core::Decimal qty;
  core::Decimal conversionRate = core::Decimal::from_int(1);
  core::Decimal unitPrice, lineTotal;
  std::string reason;
};

struct CreditDocRow {
  int64_t id = 0;
  std::string documentNo;
  OptID originalSalesInvoiceId, customerId, branchId, warehouseId;
  std::string status = "Draft";
  std::string notes;
  core::Decimal subtotal, discountTotal, taxTotal, netTotal;
  int64_t linesCount = 0;
  OptID approvedByUserId;
  std::string approvedAt;
  int64_t userId = 0;
  std::string dateTime;
  std::string eInvoiceStatus = "None";
  std::string eInvoiceUuid, eInvoiceQr, eInvoiceError;
  std::vector<CreditDocLineRow> lines;
  bool hasConversionRate = false;  // the line rows carry conversionRate

  // Every key always present; lines null when withLines is false (lists).
  nlohmann::ordered_json toJSON(bool withLines = true) const;
};

using SalesReturnRow = CreditDocRow;
using SalesDebitNoteRow = CreditDocRow;

// The invoice tables, both tables of the kind, the return's rate column,
// the number index (best effort) and last the e-invoice columns.
void ensureSalesReturnSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureSalesDebitNoteSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureCreditDocSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditDocKind& kind);
// The kind's tables, the list's indexes and its kept count (live rows per
// branch and status). DDL, once per database.
void ensureCreditDocListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                const CreditDocKind& kind);
void ensureSalesReturnListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureSalesDebitNoteListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
const handler::KeptCount& creditDocKeptCount(const CreditDocKind& kind);
// The text index of the list's search (the number and the notes), filled
// at start: a first filling under running writers could wait on their rows.
const db::TextSearchIndex& creditDocSearchIndex(const CreditDocKind& kind);
void ensureSalesReturnSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureSalesDebitNoteSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The kept count of a search most live documents match, in a branch or
// all (its log's triggers made at start, before any writer).
const handler::KeptSearchCount& creditDocSearchKeptCount(const CreditDocKind& kind);
void ensureSalesReturnSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureSalesDebitNoteSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The five e-invoice columns of the header, one after the other.
void ensureSalesReturnEInvoiceColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureSalesDebitNoteEInvoiceColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The header's select list (aliases are the row's keys) read from "d", the
// alias the caller gives the header table; scanCreditDoc reads one row of it.
std::string creditDocHeaderColumns(const CreditDocKind& kind);
CreditDocRow scanCreditDoc(const CreditDocKind& kind, const db::Row& r);
inline SalesReturnRow scanSalesReturn(const db::Row& r) { return scanCreditDoc(salesReturnKind(), r); }
inline SalesDebitNoteRow scanSalesDebitNote(const db::Row& r) { return scanCreditDoc(salesDebitNoteKind(), r); }

// The live document with its live lines; "notFound" (404) when missing or
// deleted.
CreditDocRow loadCreditDoc(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditDocKind& kind,
                           int64_t id);
CreditDocRow loadCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind, int64_t id);
SalesReturnRow loadSalesReturn(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
SalesDebitNoteRow loadSalesDebitNote(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
// The same in the caller's transaction (it sees uncommitted rows).
SalesReturnRow loadSalesReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id);
SalesDebitNoteRow loadSalesDebitNoteTx(const core::Context& ctx, db::Tx& tx, int64_t id);

// "<prefix>%03d" after the highest number of every row, deleted and
// cancelled ones included, whose trimmed number is the prefix and 1 to 18
// digits (read as 64 bits; longer runs are ignored). Nothing is reserved.
std::string suggestCreditDocCodeTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind);
// The greatest number after the kind's prefix over every row (a number is
// never free again), 0 for none; and the text of a number.
int64_t greatestCreditDocNumberTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& kind);
std::string creditDocNumberText(const CreditDocKind& kind, int64_t n);
std::string suggestSalesReturnCode(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
std::string suggestSalesReturnCodeTx(const core::Context& ctx, db::Tx& tx);
std::string suggestSalesDebitNoteCode(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
std::string suggestSalesDebitNoteCodeTx(const core::Context& ctx, db::Tx& tx);

}  // namespace qorvan::sales

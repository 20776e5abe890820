#pragma once
// What every path that writes or posts a sales invoice shares: the automatic
// number, the client message of a write error, the write log and the row
// lock of an editable invoice.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/number_claims.hpp"

namespace qorvan::sales {

inline constexpr std::string_view kSalesInvoiceWriteLogFile = "tmp_last_si_error.log";
inline constexpr std::string_view kSalesInvoiceNumberPrefix = "SI-";

// The highest number after "SI-" among live invoices whose trimmed number is
// "SI-" and 1 to 18 digits (read as 64 bits; longer runs are ignored); 0
// when none.
int64_t salesInvoiceMaxDocNumber(const core::Context& ctx, db::Tx& tx);
int64_t salesInvoiceMaxDocNumber(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// "SI-" and n, zero-padded to five digits.
std::string formatSalesInvoiceDocNo(int64_t n);
// The next automatic number; nothing is reserved.
std::string suggestSalesInvoiceDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// "SI-" in any case followed by one or more ASCII digits, after trimming.
bool isAutoSalesInvoiceDocNo(std::string_view docNo);
// The numbering a new invoice of that typed number writes under: a blank
// number, or one that looks made (the server makes the next on a clash),
// needs the turn of the invoices' numbers (db::NumberTurn).
db::Numbering salesInvoiceNumbering(std::string_view typedDocNo);

// The message code a client sees for a write error ("dataError" for none).
std::string salesInvoiceWriteClientMessage(const std::exception* err);

// The write log: in the folder "logs" of the installation
// (QORVAN_INSTALL_DIR), where the installation keeps its logs, never in the
// working folder; "" without an installation folder.
std::string salesInvoiceWriteLogPath();
// "<local RFC 3339> SI <tag>: <text>" to the process log and appended to the
// write log (owner-only: it holds customers' details; the folder is made when
// missing). Without an installation folder only the process log has it.
void logSalesInvoiceWriteErr(std::string_view tag, const std::exception* err);
void logSalesInvoiceWriteInfo(std::string_view tag, std::string_view text);
// The line appended to the file at path, created owner-only (an existing
// file is narrowed to owner-only too); when appending fails the file is
// written anew with the line alone. Failures are ignored.
void appendSalesInvoiceWriteLog(const std::string& path, std::string_view line);

// Locks the live invoice row to the end of the transaction and checks that it
// is editable: "notFound" without a row, "documentLocked" unless its status
// (NULL as "Draft") is "Draft" or "Held"; a lock conflict is the database's.
void lockSalesInvoiceEditableTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// "concurrentModification" when the invoice, read under the caller's lock,
// was written after the revision its writer read (a split, a move, another
// device); an empty revision asks nothing.
// The revision of the invoice aliased so in a statement, as a text.
std::string salesInvoiceRevisionSql(std::string_view alias);
void checkSalesInvoiceRevisionTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, std::string_view revision);
// The lock alone ("notFound" without a live row), for a caller that reads
// the invoice again under it and checks the status of that copy.
void lockSalesInvoiceRowTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);

}  // namespace qorvan::sales

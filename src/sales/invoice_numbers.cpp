/*
 * Numbers sales invoices, guards their rows against concurrent writers and reports write errors.
 * The automatic number is one above the highest live number, found by a single MAX statement that
 * runs in a transaction or on the handle. A writer first locks the invoice row and may then
 * compare the revision its client read with one the database computes from the header and its live
 * lines; a refusal is thrown as a coded error. A write error goes out two ways: as a short message
 * for the client, and as its raw text for the process log and an owner-only file.
 */
#include "sales/invoice_numbers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>

#include "core/apierr.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/doc_numbers.hpp"
#include "purchases/documents.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

// Runs of up to 18 digits always fit in 64 bits, so no typed number can make
// the read fail; the invoice schema indexes the expression.
const std::string& maxDocNumberSql() {
  static const std::string sql =
      "SELECT MAX(" +
      handler::docNumberValueSQL("salesInvoiceDocumentNo", "salesInvoiceIsDeleted", kSalesInvoiceNumberPrefix) +
      ") AS \"n\" FROM \"salesInvoice\"";
  return sql;
}

// MAX without GROUP BY gives one row even when no invoice matches, with NULL in it; that NULL
// becomes 0, so the first suggested number is SI-00001.
int64_t maxOf(const std::optional<db::Row>& row) {
  if (!row || row->is_null("n")) return 0;
  return row->get_int64("n");
}

// Codes handed to the client unchanged. The match is on the whole text and its case: "invalidTax"
// passes, "invalidTax: 5" does not. A code left out of this set goes through
// core::apierr::ClientMessage instead.
const std::set<std::string_view>& passedCodes() {
  static const std::set<std::string_view> codes = {
      "amountAboveMax",
      "amountBelowMin",
      "bankAccountNotActive",
      "bankAccountRequired",
      "bankCardTypeRequired",
      "beneficiaryRequired",
      "bomCycleDetected",
      "branchRequired",
      "cardTypeRequired",
      "cashSessionClosed",
      "concurrentModification",
      "consumptionSourceRequired",
      "creditLimitExceeded",
      "currencyRequired",
      "customerAccountRequired",
      "customerRequired",
      "deliveryFeeBelowMin",
      "deviceKeyRequired",
      "deviceKeyTooLong",
      "discountExceedsCashierMax",
      "documentLocked",
      "einvoiceStageRejected",
      "fulfillmentProfileMismatch",
      "fulfillmentTableConflict",
      "giftCardCodeRequired",
      "heldConflict",
      "insufficientStock",
      "invalidAmount",
      "invalidBankAccount",
      "invalidBankCardType",
      "invalidCustomer",
      "invalidDate",
      "invalidDeliveryZone",
      "invalidDiningTable",
      "invalidExchangeRate",
      "invalidFulfillment",
      "invalidGuests",
      "invalidInventoryConsumptionPolicy",
      "invalidItem",
      "invalidLine",
      "invalidLineKind",
      "invalidMedicalOperation",
      "invalidPayLine",
      "invalidPaymentMethod",
      "invalidPosCashSession",
      "invalidQty",
      "invalidRoom",
      "invalidService",
      "invalidStatus",
      "invalidTax",
      "invalidWarehouse",
      "invalidWorkShift",
      "inventoryAccountRequired",
      "itemNotSellable",
      "itemRequired",
      "journalAmountRequired",
      "journalUnbalanced",
      "kitchenFireRequired",
      "linesRequired",
      "manualChargeTxtRequired",
      "medicalOperationRequired",
      "negativeNotAllowed",
      "notFound",
      "payLinesRequired",
      "paymentGlRequired",
      "paymentMethodBranchMismatch",
      "paymentMethodInactive",
      "paymentMethodNotForSales",
      "paymentMethodRequired",
      "paymentMismatch",
      "paymentTotalMismatch",
      "revenueAccountRequired",
      "roomRequired",
      "serviceRequired",
      "sourceAccountRequired",
      "sourceBankAccountRequired",
      "taxAccountRequired",
      "usePostOrCancelEndpoint",
      "voucherCodeRequired",
      "walletCodeRequired",
      "warehouseBranchMismatch",
      "warehouseRequired",
  };
  return codes;
}

bool writeAll(int fd, std::string_view s) {
  // write may take fewer bytes than it was given, so the rest is offered again until nothing is
  // left. On false, a first part of the text may already be in the file.
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void writeLine(std::string_view tag, std::string_view text) {
  const std::string stamp = core::formatLocalRFC3339(core::systemClock().wallNow());
  const std::string line = stamp + " SI " + std::string(tag) + ": " + std::string(text) + "\n";
  // The newline belongs to the file alone, so it is cut off for the process log. This log comes
  // first and gets the line even when the file cannot be written.
  core::log_line(core::LogLevel::Info, std::string_view(line).substr(0, line.size() - 1));
  const std::string path = salesInvoiceWriteLogPath();
  if (path.empty()) return;
  std::error_code ec;
  // With an error_code the call does not throw, and its return value is false for a folder that
  // already exists, so ec is what tells a failure.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (!ec) appendSalesInvoiceWriteLog(path, line);
}

}  // namespace

// Inside a transaction the read also counts invoices that the transaction itself has written and
// not yet committed.
int64_t salesInvoiceMaxDocNumber(const core::Context& ctx, db::Tx& tx) {
  return maxOf(tx.query_row(ctx, maxDocNumberSql()));
}

int64_t salesInvoiceMaxDocNumber(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  return maxOf(db->query_row(ctx, maxDocNumberSql()));
}

// Five digits is a minimum width: 42 gives SI-00042 and 123456 gives SI-123456, uncut.
std::string formatSalesInvoiceDocNo(int64_t n) { return fmt::format("SI-{:05d}", n); }

// Gaps are not refilled: with 3 and 41 as the live numbers the answer is SI-00042.
std::string suggestSalesInvoiceDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  return formatSalesInvoiceDocNo(salesInvoiceMaxDocNumber(ctx, db) + 1);
}

bool isAutoSalesInvoiceDocNo(std::string_view docNo) {
  const std::string_view t = core::text::trim_space(docNo);
  // Four characters are the prefix and at least one digit, so "SI-" alone is refused before the
  // loop could accept its empty rest. "si-7" passes and "SI-7A" does not; the number of digits has
  // no upper limit here, unlike in the MAX read.
  if (t.size() < 4 || !core::text::equal_fold(t.substr(0, 3), "SI-")) return false;
  for (char c : t.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

db::Numbering salesInvoiceNumbering(std::string_view typedDocNo) {
  const std::string_view t = core::text::trim_space(typedDocNo);
  // The last field is true for "", "  " and "SI-00012", and false for a number such as "A-12",
  // which then is taken as the user's own.
  return {"salesInvoice", 0, t.empty() || isAutoSalesInvoiceDocNo(t)};
}

std::string salesInvoiceWriteClientMessage(const std::exception* err) {
  if (!err) return "dataError";
  const std::string_view text = err->what();
  // The view points into the exception's own text, so the code is copied into a string before it
  // is returned.
  if (passedCodes().contains(text)) return std::string(text);
  return core::apierr::ClientMessage(err);
}

std::string salesInvoiceWriteLogPath() {
  const std::string install = core::env::trimmed("QORVAN_INSTALL_DIR");
  if (install.empty()) return "";
  return (std::filesystem::path(install) / "logs" / kSalesInvoiceWriteLogFile).string();
}

void appendSalesInvoiceWriteLog(const std::string& path, std::string_view line) {
  // The mode given to open counts only when the file is created, hence the fchmod after it.
  // O_APPEND puts each write at the current end of the file, even with several writers.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    const bool ok = writeAll(fd, line);
    ::close(fd);
    if (ok) return;
  }
  // Reached when the file could not be opened for appending or the line was not written whole.
  // O_TRUNC drops the earlier lines, so the log then holds this one only.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  (void)writeAll(fd, line);
  ::close(fd);
}

void logSalesInvoiceWriteErr(std::string_view tag, const std::exception* err) {
  if (!err) return;
  // The log keeps the error's full text, where the client may get no more than a code.
  writeLine(tag, err->what());
}

void logSalesInvoiceWriteInfo(std::string_view tag, std::string_view text) { writeLine(tag, text); }

namespace {
// IS DISTINCT FROM TRUE also keeps rows whose deleted flag is NULL; a plain comparison with TRUE
// would lose them. The text ends in its WHERE clause so that the lock clause can be appended.
constexpr std::string_view kLiveStatusRead =
    "SELECT \"salesInvoiceStatus\" AS \"s\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
    "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
}  // namespace

void lockSalesInvoiceRowTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  // An id outside 1 to 2147483647 is answered as a missing row, without asking the database.
  if (invoiceID <= 0 || invoiceID > INT32_MAX) throw core::Error::coded(codes::kNotFound);
  if (!tx.query_row(ctx, fmt::format("{} FOR UPDATE WITH LOCK", kLiveStatusRead), {invoiceID})) {
    throw core::Error::coded(codes::kNotFound);
  }
}

void lockSalesInvoiceEditableTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  lockSalesInvoiceRowTx(ctx, tx, invoiceID);
  const std::string read(kLiveStatusRead);
  // A lock that had to wait may hand back the row as it was before its
  // holder (a delete, another post) committed: read it again under the lock.
  auto row = tx.query_row(ctx, read, {invoiceID});
  // The row may have been deleted while this transaction waited for the lock, so finding it a
  // moment ago proves nothing.
  if (!row) throw core::Error::coded(codes::kNotFound);
  const std::string status = row->opt_string("s").value_or("Draft");
  if (status != states::document::kDraft && status != states::document::kHeld)
    throw core::Error::coded(codes::kDocumentLocked);
}

// The alias is pasted into the SQL as it stands, so it must be a fixed identifier and not "rl",
// which the subquery uses itself. Line hashes are summed, so the order of lines does not matter,
// and each is reduced by MOD first to keep the sum small. Every part has a COALESCE because one
// NULL would turn the whole text into NULL: an invoice without a time or live lines starts with
// "-/0/0/".
std::string salesInvoiceRevisionSql(std::string_view alias) {
  const std::string a(alias);
  // The last write's time to 1/10000 s, and what its live lines hold: two
  // writes in one millisecond that change the money still differ.
  return "COALESCE(CAST(" + a +
         ".\"salesInvoiceDateTime\" AS VARCHAR(32)), '-') || '/' || "
         "(SELECT COUNT(*) || '/' || COALESCE(SUM(MOD(HASH(rl.\"salesInvoiceLineId\" || '/' || "
         "COALESCE(rl.\"salesInvoiceLineQty\", 0) || '/' || COALESCE(rl.\"salesInvoiceLineUnitPrice\", 0) || '/' || "
         "COALESCE(rl.\"salesInvoiceLineTotal\", 0) || '/' || COALESCE(rl.\"salesInvoiceLineDiscountAmount\", 0)), "
         "1000000007)), 0) FROM \"salesInvoiceLine\" rl WHERE rl.\"salesInvoiceId\" = " +
         a +
         ".\"salesInvoiceId\" AND rl.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE) || '/' || "
         "COALESCE(" +
         a + ".\"salesInvoiceNetTotal\", 0)";
}

void checkSalesInvoiceRevisionTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, std::string_view revision) {
  const std::string_view asked = core::text::trim_space(revision);
  if (asked.empty()) return;
  auto row = tx.query_row(ctx,
                          "SELECT " + salesInvoiceRevisionSql("si") +
                              " AS \"r\" FROM \"salesInvoice\" si "
                              "WHERE si.\"salesInvoiceId\" = ?",
                          {invoiceID});
  // A missing invoice gives an empty text, which cannot equal the non-empty one asked for, so it
  // ends as concurrentModification and not as notFound.
  const std::string stored =
      row ? std::string(core::text::trim_space(row->opt_string("r").value_or(""))) : std::string();
  if (stored != asked) throw core::Error::coded(codes::kConcurrentModification);
}

}  // namespace qorvan::sales

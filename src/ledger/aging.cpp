#include "ledger/aging.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/civil_months.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "db/querier.hpp"
#include "db/names.hpp"
#include "db/settled_ids.hpp"
#include "handler/background_once.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::ledger {
namespace {

using core::Decimal;

struct SideRules {
  const char* invoiceTable;
  const char* idKey;
  const char* codeKey;
  const char* txtKey;
  const char* countKey;
  int partyType;
  std::string_view defaultSort;
  // The receivable's with the search condition appended before the order;
  // the payable's whole, its vendors read apart.
  const char* invoiceSql;
  // The parties' code and name read apart for the parties listed: the
  // invoice rows (many, sorted) then carry no long texts.
  bool labelsApart = false;
};

// The payable's vendors are read apart (their ids, then the labels of those
// listed): a join per invoice costs more than the invoices themselves.
const SideRules kPayable{"purchaseInvoice",
                         "vendorId",
                         "vendorCode",
                         "vendorTxt",
                         "vendorCount",
                         1,
                         "vendorTxt",
                         "SELECT \"purchaseInvoiceId\", \"purchaseInvoiceVendorId\", \"purchaseInvoiceDate\", "
                         "\"purchaseInvoiceDueDate\", COALESCE(\"purchaseInvoiceTotal\", 0) FROM \"purchaseInvoice\" "
                         "WHERE \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"purchaseInvoiceStatus\" = ?",
                         true};
const SideRules kReceivable{
    "salesInvoice",
    "customerId",
    "customerCode",
    "customerTxt",
    "customerCount",
    2,
    "customerTxt",
    "SELECT i.\"salesInvoiceId\", a.\"accountId\", CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1)), "
    "i.\"salesInvoiceDate\", CAST(NULL AS TIMESTAMP), COALESCE(i.\"salesInvoiceCreditTotal\", 0) FROM \"salesInvoice\" i "
    "JOIN \"account\" a ON a.\"accountId\" = i.\"salesInvoiceCustomerId\" + 0 AND a.\"accountIsDeleted\" IS "
    "DISTINCT FROM TRUE AND a.\"accountType\" = 2 "
    "WHERE i.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND i.\"salesInvoiceStatus\" = ? "
    "AND COALESCE(i.\"salesInvoiceCreditTotal\", 0) > 0.000000001 AND (CASE WHEN i.\"salesInvoiceIsDeleted\" IS "
    "DISTINCT FROM TRUE AND i.\"salesInvoiceStatus\" = 'Posted' AND COALESCE(i.\"salesInvoiceCreditTotal\", 0) > "
    "0.000000001 THEN i.\"salesInvoiceCustomerId\" END) > 0 ",
    true};

const SideRules& rulesOf(AgingSide side) { return side == AgingSide::Payable ? kPayable : kReceivable; }

// The receivable aging's invoices kept apart, narrow: a trigger on the
// sales invoices writes a row for each invoice that is or was live, posted
// and partly on credit, in the writer's own transaction (never another's
// row, so no writer waits on another), open while it is so. A base row,
// written once the trigger stands and the writers older than it have
// ended, adds the invoices that were so before; until then the report
// reads the invoices themselves.
constexpr std::string_view kOpenDDL =
    "CREATE TABLE \"salesInvoiceAgingOpen\" ("
    "\"salesInvoiceAgingOpenInvoiceId\" INTEGER NOT NULL, "
    "\"salesInvoiceAgingOpenCustomerId\" INTEGER, "
    "\"salesInvoiceAgingOpenDate\" TIMESTAMP, "
    "\"salesInvoiceAgingOpenCreditTotal\" DECIMAL(18,6), "
    "\"salesInvoiceAgingOpenIsOpen\" BOOLEAN NOT NULL, "
    "CONSTRAINT \"PK_salesInvoiceAgingOpen\" PRIMARY KEY (\"salesInvoiceAgingOpenInvoiceId\"))";
constexpr std::string_view kOpenBaseDDL =
    "CREATE TABLE \"salesInvoiceAgingOpenBase\" ("
    "\"salesInvoiceAgingOpenBaseId\" INTEGER NOT NULL, "
    "\"salesInvoiceAgingOpenBaseAt\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "CONSTRAINT \"PK_salesInvoiceAgingOpenBase\" PRIMARY KEY (\"salesInvoiceAgingOpenBaseId\"))";
constexpr std::string_view kOpenTrigger = "salesInvoice_agingOpen";

// The invoice r (OLD, NEW or an alias) is one the receivable aging reads.
std::string agingOpenOf(std::string_view r) {
  return fmt::format(
      "COALESCE({0}.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND {0}.\"salesInvoiceStatus\" = 'Posted' AND "
      "COALESCE({0}.\"salesInvoiceCreditTotal\", 0) > 0.000000001, FALSE)",
      r);
}

std::string openTriggerDDL() {
  auto keep = [](std::string_view r, std::string_view isOpen) {
    return fmt::format(
        "UPDATE OR INSERT INTO \"salesInvoiceAgingOpen\" (\"salesInvoiceAgingOpenInvoiceId\", "
        "\"salesInvoiceAgingOpenCustomerId\", \"salesInvoiceAgingOpenDate\", \"salesInvoiceAgingOpenCreditTotal\", "
        "\"salesInvoiceAgingOpenIsOpen\") VALUES ({0}.\"salesInvoiceId\", {0}.\"salesInvoiceCustomerId\", "
        "{0}.\"salesInvoiceDate\", {0}.\"salesInvoiceCreditTotal\", {1}) MATCHING (\"salesInvoiceAgingOpenInvoiceId\"); ",
        r, isOpen);
  };
  return fmt::format(
      "CREATE OR ALTER TRIGGER \"{}\" FOR \"salesInvoice\" ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 31 AS "
      "DECLARE wasIn BOOLEAN = FALSE; DECLARE isIn BOOLEAN = FALSE; BEGIN "
      "IF (NOT INSERTING) THEN wasIn = {}; IF (NOT DELETING) THEN isIn = {}; "
      "IF (NOT wasIn AND NOT isIn) THEN EXIT; "
      "IF (UPDATING AND wasIn AND isIn AND NEW.\"salesInvoiceId\" = OLD.\"salesInvoiceId\" AND "
      "NEW.\"salesInvoiceCustomerId\" IS NOT DISTINCT FROM OLD.\"salesInvoiceCustomerId\" AND "
      "NEW.\"salesInvoiceDate\" IS NOT DISTINCT FROM OLD.\"salesInvoiceDate\" AND "
      "NEW.\"salesInvoiceCreditTotal\" IS NOT DISTINCT FROM OLD.\"salesInvoiceCreditTotal\") THEN EXIT; "
      "IF (wasIn AND (DELETING OR NEW.\"salesInvoiceId\" <> OLD.\"salesInvoiceId\")) THEN {}"
      "IF (NOT DELETING) THEN {}END",
      kOpenTrigger, agingOpenOf("OLD"), agingOpenOf("NEW"), keep("OLD", "FALSE"), keep("NEW", ":isIn"));
}

// Stored local readings as instants, for many invoices: the zone's offset
// is found once per local day where it holds from the day's start to its
// end (else the zone rules are asked for the reading itself).
class LocalReadings {
 public:
  core::Time of(const core::CivilTime& c) {
    const int day = c.year * 10000 + c.month * 100 + c.day;
    auto it = offsets_.find(day);
    if (it == offsets_.end()) {
      const int32_t first = core::TimeFromLocal({c.year, c.month, c.day}).offset_seconds();
      const int32_t last = core::TimeFromLocal({c.year, c.month, c.day, 23, 59, 59}).offset_seconds();
      it = offsets_.emplace(day, first == last ? std::optional(first) : std::nullopt).first;
    }
    return it->second ? core::Time::from_civil(c, *it->second) : core::TimeFromLocal(c);
  }

 private:
  std::unordered_map<int, std::optional<int32_t>> offsets_;
};

bool openBased(const core::Context& ctx, db::Tx& tx) {
  return tx.query_row(ctx, "SELECT 1 FROM \"salesInvoiceAgingOpenBase\" WHERE \"salesInvoiceAgingOpenBaseId\" = 1")
      .has_value();
}

// Writes the base once the writers older than the trigger have ended;
// false when it is there already or could not be written now.
bool writeOpenBase(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::chrono::milliseconds wait) {
  try {
    {
      auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
      const bool done =
          openBased(ctx, tx) ||
          !tx.query_row(ctx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {db::shortName(kOpenTrigger)});
      tx.commit();
      if (done) return false;
    }
    if (!db::waitForOlderTransactions(ctx, db, wait)) return false;
    // A writer racing the base holds the row of its invoice: the insert
    // then fails on it and the base is tried again later.
    auto tx = db->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, "INSERT INTO \"salesInvoiceAgingOpenBase\" (\"salesInvoiceAgingOpenBaseId\") VALUES (1)");
    tx.exec(ctx,
            "INSERT INTO \"salesInvoiceAgingOpen\" (\"salesInvoiceAgingOpenInvoiceId\", "
            "\"salesInvoiceAgingOpenCustomerId\", \"salesInvoiceAgingOpenDate\", "
            "\"salesInvoiceAgingOpenCreditTotal\", \"salesInvoiceAgingOpenIsOpen\") SELECT i.\"salesInvoiceId\", "
            "i.\"salesInvoiceCustomerId\", i.\"salesInvoiceDate\", i.\"salesInvoiceCreditTotal\", TRUE FROM "
            "\"salesInvoice\" i WHERE " +
                agingOpenOf("i") +
                " AND NOT EXISTS (SELECT 1 FROM \"salesInvoiceAgingOpen\" k WHERE "
                "k.\"salesInvoiceAgingOpenInvoiceId\" = i.\"salesInvoiceId\")");
    tx.commit();
    return true;
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("aging: open invoices not based yet, the report reads the invoices: {}", e.what());
    return false;
  }
}

// Per invoice, the rows of a grouped read of its parts: by lists of the
// invoices' ids, or (many) in one pass over the table, its rows for other
// invoices unused, which costs less past a number of invoices.
db::Rows perInvoiceRows(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& invoices, bool many,
                        const char* sql, std::vector<db::Value> after) {
  if (!many) return db::query_id_list(tx, ctx, sql, invoices, {}, after);
  static const std::regex kIdFilter(R"([a-z]*\.?"[A-Za-z]+" IN \(\{ids\}\) AND )");
  return tx.query(ctx, std::regex_replace(std::string(sql), kIdFilter, ""), after);
}

// The posted sums per invoice; a missing table reads nothing when
// tolerated, as the per-invoice reads do.
void postedSums(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& invoices, bool many, const char* sql,
                std::unordered_map<int64_t, Decimal>& into, bool missingIsNothing = true) {
  try {
    db::Rows rs = perInvoiceRows(ctx, tx, invoices, many, sql, {"Posted"});
    // A whole-table pass meets the rows that name no invoice too.
    while (rs.next())
      if (!rs.is_null(0)) into[rs.get_int64(0)] = rs.opt_decimal(1).value_or(Decimal());
  } catch (const std::exception& e) {
    if (!missingIsNothing || !vouchers::isMissingTableText(e)) throw;
    into.clear();
  }
}

bool manyInvoices(const std::vector<int64_t>& invoices) { return invoices.size() > 3000; }

// The same per invoice for many receivable invoices at once, in a few
// grouped reads instead of three per invoice: the posted returns, the
// posted receipts and the earliest unpaid installment (a missing table
// reads nothing, as the per-invoice reads do).
struct ReceivableParts {
  std::unordered_map<int64_t, Decimal> returned, paid;
  std::unordered_map<int64_t, core::Time> due;
};
ReceivableParts receivablePartsOf(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& invoices,
                                  bool installments, bool everyInvoice = false) {
  ReceivableParts out;
  const bool many = everyInvoice || manyInvoices(invoices);
  postedSums(ctx, tx, invoices, many,
             "SELECT \"salesReturnOriginalSalesInvoiceId\", SUM(\"salesReturnNetTotal\") FROM \"salesReturn\" WHERE "
             "\"salesReturnOriginalSalesInvoiceId\" IN ({ids}) AND \"salesReturnIsDeleted\" IS DISTINCT FROM TRUE AND "
             "\"salesReturnStatus\" = ? GROUP BY 1",
             out.returned);
  postedSums(ctx, tx, invoices, many,
             "SELECT a.\"receiptVoucherAllocLineSalesInvoiceId\", SUM(a.\"receiptVoucherAllocLineAmount\") FROM "
             "\"receiptVoucherAllocLine\" a JOIN \"receiptVoucher\" v ON v.\"receiptVoucherId\" = a.\"receiptVoucherId\" "
             "WHERE a.\"receiptVoucherAllocLineSalesInvoiceId\" IN ({ids}) AND a.\"receiptVoucherAllocLineIsDeleted\" IS "
             "DISTINCT FROM TRUE AND v.\"receiptVoucherIsDeleted\" IS DISTINCT FROM TRUE AND "
             "COALESCE(v.\"receiptVoucherStatus\", '') = ? GROUP BY 1",
             out.paid);
  if (!installments) return out;
  try {
    db::Rows rs = perInvoiceRows(ctx, tx, invoices, many,
                                 "SELECT \"salesInstallmentSalesInvoiceId\", MIN(\"salesInstallmentDueDate\") "
                                 "FROM \"salesInstallment\" WHERE \"salesInstallmentSalesInvoiceId\" IN ({ids}) "
                                 "AND \"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND "
                                 "COALESCE(\"salesInstallmentStatus\", '') <> 'Paid' AND "
                                 "COALESCE(\"salesInstallmentAmount\", 0) - "
                                 "COALESCE(\"salesInstallmentPaidAmount\", 0) > 0.000000001 GROUP BY 1",
                                 {});
    while (rs.next()) {
      if (!rs.is_null(0) && !rs.is_null(1)) out.due[rs.get_int64(0)] = core::TimeFromLocal(rs.get_time(1));
    }
  } catch (const std::exception&) {
    // Read on purpose as "no unpaid installment": the invoices age from their dates.
    out.due.clear();
  }
  return out;
}

// The payable invoices' parts likewise, in two grouped reads instead of two
// per invoice: the posted returns (a missing table reads nothing) and, when
// the payment vouchers exist, their posted allocations (every failure
// throws, as the per-invoice loader does).
PayableParts payablePartsOf(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& invoices, bool payments) {
  PayableParts out;
  // Lists of ids cost more than a pass over the table for all but a few.
  const bool many = invoices.size() > 100;
  postedSums(ctx, tx, invoices, many,
             "SELECT \"purchaseReturnPurchaseInvoiceId\", SUM(\"purchaseReturnTotal\") FROM \"purchaseReturn\" WHERE "
             "\"purchaseReturnPurchaseInvoiceId\" IN ({ids}) AND \"purchaseReturnStatus\" = ? AND "
             "\"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE GROUP BY 1",
             out.returned);
  if (!payments) return out;
  postedSums(
      ctx, tx, invoices, many,
      "SELECT a.\"paymentVoucherAllocLinePurchaseInvoiceId\", SUM(a.\"paymentVoucherAllocLineAmount\") FROM "
      "\"paymentVoucherAllocLine\" a JOIN \"paymentVoucher\" v ON v.\"paymentVoucherId\" = a.\"paymentVoucherId\" "
      "WHERE a.\"paymentVoucherAllocLinePurchaseInvoiceId\" IN ({ids}) AND a.\"paymentVoucherAllocLineIsDeleted\" IS "
      "DISTINCT FROM TRUE AND v.\"paymentVoucherIsDeleted\" IS DISTINCT FROM TRUE AND "
      "COALESCE(v.\"paymentVoucherStatus\", '') = ? GROUP BY 1",
      out.paid, false);
  return out;
}

// The search over the parties' name, code and barcode; its three bound
// copies go to params.
std::string partySearchSQL(std::string_view search, std::vector<db::Value>& params) {
  if (search.empty()) return "";
  for (int i = 0; i < 3; ++i) params.emplace_back(std::string(search));
  return " AND (\"accountTxt\" CONTAINING ? OR \"accountCode\" CONTAINING ? OR \"accountBarcode\" CONTAINING ?)";
}

void addToBucket(AgingRow& r, int64_t days, Decimal open) {
  if (days <= 0) r.Current += open;
  else if (days <= 30) r.Days1To30 += open;
  else if (days <= 60) r.Days31To60 += open;
  else if (days <= 90) r.Days61To90 += open;
  else r.DaysOver90 += open;
  r.TotalOpen += open;
}

nlohmann::json figures(const AgingRow& r) {
  return {{"current", r.Current.to_double()},       {"days1To30", r.Days1To30.to_double()},
          {"days31To60", r.Days31To60.to_double()}, {"days61To90", r.Days61To90.to_double()},
          {"daysOver90", r.DaysOver90.to_double()}, {"totalOpen", r.TotalOpen.to_double()}};
}

void sortRows(std::vector<AgingRow>& rows, AgingSide side, std::string_view sortBy, std::string_view sortDir) {
  const std::string key = core::text::ascii_lower(sortBy);
  const bool payable = side == AgingSide::Payable;
  const bool desc = sortDir == "desc";
  auto text = [&](const std::string& s) { return payable ? s : core::text::to_lower(s); };
  const char* ownCode = payable ? "vendorcode" : "customercode";
  // The key's comparison: below 0, 0 or above 0.
  std::function<int(const AgingRow&, const AgingRow&)> cmp;
  auto byDecimal = [](Decimal AgingRow::*f) {
    return [f](const AgingRow& a, const AgingRow& b) { return a.*f < b.*f ? -1 : (b.*f < a.*f ? 1 : 0); };
  };
  if (key == "code" || key == ownCode) {
    cmp = [&](const AgingRow& a, const AgingRow& b) { return text(a.Code).compare(text(b.Code)); };
  } else if (key == "total" || key == "totalopen") {
    cmp = byDecimal(&AgingRow::TotalOpen);
  } else if (key == "current") {
    cmp = byDecimal(&AgingRow::Current);
  } else if (payable && key == "days1to30") {
    cmp = byDecimal(&AgingRow::Days1To30);
  } else if (payable && key == "daysover90") {
    cmp = byDecimal(&AgingRow::DaysOver90);
  } else {
    cmp = [&](const AgingRow& a, const AgingRow& b) { return text(a.Txt).compare(text(b.Txt)); };
  }
  // Equal keys follow the party id (the payable rows have no order of their
  // own among equals, so the id order serves there too).
  auto less = [&](const AgingRow& a, const AgingRow& b) {
    const int c = cmp(a, b);
    return c != 0 ? c < 0 : a.PartyID < b.PartyID;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const AgingRow& a, const AgingRow& b) { return desc ? less(b, a) : less(a, b); });
}

}  // namespace

namespace {

// What the payable aging reads, kept as counts of changes: the columns of
// the invoices (posted before or after the change), of their returns, of
// the payments and their allocations, and of the parties it lists, labels
// or searches. Users, time stamps and texts it never reads are no change.
const std::array<handler::KeptCount, 5>& payableChangeCounts() {
  static const std::array<handler::KeptCount, 5> counts{{
      {.list = "payableAgingInvoices",
       .table = "purchaseInvoice",
       .counted = "{0}.\"purchaseInvoiceStatus\" = 'Posted'",
       .changedBy = {"purchaseInvoiceId", "purchaseInvoiceVendorId", "purchaseInvoiceDate", "purchaseInvoiceDueDate",
                     "purchaseInvoiceTotal", "purchaseInvoiceStatus", "purchaseInvoiceIsDeleted"}},
      {.list = "payableAgingReturns",
       .table = "purchaseReturn",
       .changedBy = {"purchaseReturnId", "purchaseReturnPurchaseInvoiceId", "purchaseReturnTotal",
                     "purchaseReturnStatus", "purchaseReturnIsDeleted"}},
      {.list = "payableAgingPayments",
       .table = "paymentVoucher",
       .changedBy = {"paymentVoucherId", "paymentVoucherStatus", "paymentVoucherIsDeleted"}},
      {.list = "payableAgingAllocations",
       .table = "paymentVoucherAllocLine",
       .changedBy = {"paymentVoucherId", "paymentVoucherAllocLinePurchaseInvoiceId", "paymentVoucherAllocLineAmount",
                     "paymentVoucherAllocLineIsDeleted"}},
      {.list = "payableAgingParties",
       .table = "account",
       .changedBy = {"accountId", "accountType", "accountIsDeleted", "accountCode", "accountTxt", "accountBarcode"}},
  }};
  return counts;
}

}  // namespace

void ensurePayableAgingCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::EnsureOnce once(ctx, db, "ledger.payableAgingChanges");
  if (once.done()) return;
  for (const handler::KeptCount& k : payableChangeCounts()) {
    // A table made later: until its count stands nothing is kept.
    if (!db::tableExists(ctx, db, k.table)) {
      once.leaveUnremembered();
      return;
    }
  }
  // A start beside another server waits for no writer: a later settle writes
  // the bases.
  for (const handler::KeptCount& k : payableChangeCounts())
    handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
  // Counts of a database made or restored anew start again.
  if (handler::App* app = handler::appOf(ctx)) app->replies.forget(db::handleIdentity(ctx, db));
}

std::optional<std::string> payableAgingMark(const core::Context& ctx, db::Tx& tx, core::Time asOf, bool* due) {
  // The buckets move with the as-of day at UTC midnight, and only with it.
  std::string mark = std::to_string(core::dbTimeStartOfUTC(asOf).unix_seconds());
  const db::Querier q(tx);
  try {
    for (const handler::KeptCount& k : payableChangeCounts()) {
      if (!handler::referenceTableExists(ctx, tx, k.table)) return std::nullopt;
      const std::optional<int64_t> n = handler::keptCountTx(ctx, q, k, {}, due);
      if (!n) return std::nullopt;
      mark += '|' + std::to_string(*n);
    }
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // Read as "nothing kept": the report is built from the documents.
    core::log_warn("payable aging: counts of changes not read: {}", e.what());
    return std::nullopt;
  }
  return mark;
}

void settlePayableAgingCountsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                   const std::shared_ptr<db::Database>& db) {
  for (const handler::KeptCount& k : payableChangeCounts()) handler::settleKeptCountLater(ctx, tasks, db, k);
}

void settlePayableAgingCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (const handler::KeptCount& k : payableChangeCounts()) handler::settleKeptCount(ctx, db, k);
}

void ensureAgingIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  try {
    if (!db::tableExists(ctx, db, "salesInvoice")) return;
  } catch (const std::exception&) {
    return;  // the probe failed: the next report tries again
  }
  // The receivable aging's invoices (live, posted, partly on credit) by
  // their customer, so that it reads those alone, not every invoice; the
  // report's condition repeats this expression for the index to serve it.
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_salesInvoice_agingOpen", "salesInvoice",
      "CREATE INDEX \"IX_salesInvoice_agingOpen\" ON \"salesInvoice\" COMPUTED BY (CASE WHEN "
      "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" = 'Posted' AND "
      "COALESCE(\"salesInvoiceCreditTotal\", 0) > 0.000000001 THEN \"salesInvoiceCustomerId\" END)");
  try {
    ensureAgingOpenInvoices(ctx, db);
  } catch (const std::exception& e) {
    core::log_warn("aging: open invoices not kept yet, the report reads the invoices: {}", e.what());
  }
}

void ensureAgingOpenInvoices(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "salesInvoiceAgingOpen", kOpenDDL);
  org::createTableIfMissing(ctx, db, "salesInvoiceAgingOpenBase", kOpenBaseDDL);
  if (!db->query_row(ctx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {db::shortName(kOpenTrigger)}))
    db->exec_ddl(ctx, openTriggerDDL());
  // The aging reads the recent invoices down it.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_salesInvoiceAgingOpen_date", "salesInvoiceAgingOpen",
                                 "CREATE INDEX \"IX_salesInvoiceAgingOpen_date\" ON \"salesInvoiceAgingOpen\" "
                                 "(\"salesInvoiceAgingOpenDate\")");
  writeOpenBase(ctx, db, std::chrono::seconds(2));
}

void settleAgingOpenInvoicesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                  const std::shared_ptr<db::Database>& db) {
  handler::startOncePerDatabase(ctx, tasks, db, "aging open invoices", std::chrono::minutes(5),
                                [](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                                  writeOpenBase(bctx, d, std::chrono::seconds(30));
                                });
}

// Each map as its size, then id and millionths per part, in native int64s.
std::string packPayableParts(const PayableParts& p) {
  std::string out;
  out.reserve(sizeof(int64_t) * (2 + 2 * (p.returned.size() + p.paid.size())));
  auto put = [&](int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (const auto* m : {&p.returned, &p.paid}) {
    put(static_cast<int64_t>(m->size()));
    for (const auto& [id, v] : *m) {
      put(id);
      put(v.micros());
    }
  }
  return out;
}

PayableParts unpackPayableParts(std::string_view packed) {
  PayableParts p;
  size_t at = 0;
  auto get = [&] {
    int64_t v = 0;
    if (at + sizeof v <= packed.size()) std::memcpy(&v, packed.data() + at, sizeof v);
    at += sizeof v;
    return v;
  };
  for (auto* m : {&p.returned, &p.paid}) {
    const int64_t n = get();
    m->reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
    for (int64_t i = 0; i < n && at < packed.size(); ++i) {
      const int64_t id = get();
      (*m)[id] = Decimal::from_micros(get());
    }
  }
  return p;
}

std::string_view agingDefaultSort(AgingSide side) { return rulesOf(side).defaultSort; }

int64_t agingDaysOverdue(core::Time basis, core::Time asOf) {
  const int64_t seconds = core::dbTimeStartOfUTC(asOf).unix_seconds() - core::dbTimeStartOfUTC(basis).unix_seconds();
  return seconds / 3600 / 24;
}

AgingReport listAging(const core::Context& ctx, db::Tx& tx, AgingSide side, core::Time asOf, std::string_view search,
                      std::string_view sortBy, std::string_view sortDir, bool* due, PayablePartsReuse* parts) {
  const SideRules& rules = rulesOf(side);
  AgingReport out;
  out.SortBy = sortBy.empty() ? std::string(rules.defaultSort) : std::string(sortBy);

  std::map<int64_t, AgingRow> parties;
  if (handler::referenceTableExists(ctx, tx, rules.invoiceTable) && handler::referenceTableExists(ctx, tx, "account")) {
    const bool installments =
        side == AgingSide::Receivable && handler::referenceTableExists(ctx, tx, "salesInstallment");
    // The payment loader fails without its voucher tables, which the aging
    // counts as nothing paid (the receipt loader does so itself).
    const bool payments = side == AgingSide::Payable && handler::referenceTableExists(ctx, tx, "paymentVoucher") &&
                          handler::referenceTableExists(ctx, tx, "paymentVoucherAllocLine");
    std::string sql = rules.invoiceSql;
    std::vector<db::Value> params{"Posted"};
    if (!search.empty()) {
      sql +=
          "AND (a.\"accountTxt\" CONTAINING ? OR a.\"accountCode\" CONTAINING ? OR a.\"accountBarcode\" "
          "CONTAINING ?) ";
      for (int i = 0; i < 3; ++i) params.emplace_back(std::string(search));
    }
    sql += "ORDER BY 2, 5, 1";
    struct Invoice {
      int64_t id, party;
      std::string code, txt;
      std::optional<core::Time> date, dueDate;
      Decimal total;
    };
    std::vector<Invoice> invoices;
    const bool kept = side == AgingSide::Receivable &&
                      handler::referenceTableExists(ctx, tx, "salesInvoiceAgingOpenBase") && openBased(ctx, tx);
    if (side == AgingSide::Receivable && !kept && due) *due = true;
    // Per customer, the kept invoices the database summed, all over 90
    // days overdue.
    std::map<int64_t, Decimal> summed;
    ReceivableParts receivable;
    bool partsRead = false;
    if (kept) {
      // Past a few thousand, the database sums per customer the invoices
      // surely over 90 days overdue: no return, receipt or installment of
      // them, and dated before the local reading of 92 days before the
      // as-of day's UTC midnight. The others (recent, undated or with
      // parts) are read one by one and aged as below.
      const std::string keptRows =
          "SELECT \"salesInvoiceAgingOpenInvoiceId\", \"salesInvoiceAgingOpenCustomerId\", "
          "\"salesInvoiceAgingOpenDate\", COALESCE(\"salesInvoiceAgingOpenCreditTotal\", 0) FROM "
          "\"salesInvoiceAgingOpen\" WHERE \"salesInvoiceAgingOpenIsOpen\" AND "
          "\"salesInvoiceAgingOpenCustomerId\" > 0";
      std::set<int64_t> taken;
      LocalReadings local;
      // Rows read one by one; those counted in the sums come off them.
      auto take = [&](db::Rows& inv, bool inSums) {
        while (inv.next()) {
          const int64_t id = inv.get_int64(0);
          if (!taken.insert(id).second) continue;
          const std::optional<core::CivilTime> d = inv.is_null(2) ? std::nullopt : std::optional(inv.get_time(2));
          if (inSums) summed[inv.get_int64(1)] -= inv.get_decimal(3);
          invoices.push_back({id,
                              inv.get_int64(1),
                              {},
                              {},
                              d ? std::optional(local.of(*d)) : std::nullopt,
                              std::nullopt,
                              inv.get_decimal(3)});
        }
      };
      constexpr int64_t kFew = 3000;
      db::Rows first = tx.query(ctx, "SELECT FIRST " + std::to_string(kFew + 1) + keptRows.substr(6));
      const bool few = first.size() <= size_t(kFew);
      if (few) take(first, false);
      if (!few) {
        const core::CivilTime old =
            core::LocalCivil(core::Time::from_unix(core::dbTimeStartOfUTC(asOf).unix_seconds() - int64_t(92) * 86400));
        // Every open row per customer; grouped on the flag too, which costs
        // less than a condition per row.
        db::Rows rs = tx.query(ctx,
                               "SELECT \"salesInvoiceAgingOpenCustomerId\", \"salesInvoiceAgingOpenIsOpen\", "
                               "SUM(COALESCE(\"salesInvoiceAgingOpenCreditTotal\", 0)) FROM \"salesInvoiceAgingOpen\" "
                               "GROUP BY 1, 2");
        while (rs.next())
          if (!rs.is_null(0) && rs.get_int64(0) > 0 && rs.get_bool(1)) summed[rs.get_int64(0)] += rs.get_decimal(2);
        receivable = receivablePartsOf(ctx, tx, {}, installments, true);
        partsRead = true;
        std::vector<int64_t> withParts;
        for (const auto* m : {&receivable.returned, &receivable.paid})
          for (const auto& [id, v] : *m) withParts.push_back(id);
        for (const auto& [id, t] : receivable.due) withParts.push_back(id);
        std::sort(withParts.begin(), withParts.end());
        withParts.erase(std::unique(withParts.begin(), withParts.end()), withParts.end());
        db::Rows recent =
            tx.query(ctx,
                     keptRows + " AND (\"salesInvoiceAgingOpenDate\" >= ? OR \"salesInvoiceAgingOpenDate\" IS NULL)",
                     {old});
        take(recent, true);
        if (!withParts.empty()) {
          db::Rows inv =
              db::query_id_list(tx, ctx, keptRows + " AND \"salesInvoiceAgingOpenInvoiceId\" IN ({ids})", withParts);
          take(inv, true);
        }
      }
      // Their customers: those of the report's party type that the search
      // keeps.
      std::vector<int64_t> customers;
      for (const auto& [c, b] : summed) customers.push_back(c);
      for (const Invoice& i : invoices) customers.push_back(i.party);
      std::sort(customers.begin(), customers.end());
      customers.erase(std::unique(customers.begin(), customers.end()), customers.end());
      std::vector<db::Value> searched;
      const std::string searchSQL = partySearchSQL(search, searched);
      std::vector<int64_t> listed;
      if (!customers.empty()) {
        db::Rows rs = db::query_id_list(tx, ctx,
                                        "SELECT \"accountId\" FROM \"account\" WHERE \"accountId\" IN ({ids}) AND "
                                        "\"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountType\" = 2" +
                                            searchSQL,
                                        customers, {}, searched);
        while (rs.next()) listed.push_back(rs.get_int64(0));
      }
      std::sort(listed.begin(), listed.end());
      auto unlisted = [&](int64_t c) { return !std::binary_search(listed.begin(), listed.end(), c); };
      std::erase_if(invoices, [&](const Invoice& i) { return unlisted(i.party); });
      std::erase_if(summed, [&](const auto& kv) { return unlisted(kv.first); });
    } else if (side == AgingSide::Payable) {
      std::vector<db::Value> searched;
      const std::string searchSQL = partySearchSQL(search, searched);
      std::unordered_set<int64_t> vendors;
      db::Rows vs = tx.query(ctx,
                             "SELECT \"accountId\" FROM \"account\" WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE "
                             "AND \"accountType\" = 1" +
                                 searchSQL,
                             searched);
      while (vs.next()) vendors.insert(vs.get_int64(0));
      db::Rows inv = tx.query(ctx, rules.invoiceSql, {"Posted"});
      LocalReadings local;
      while (inv.next()) {
        if (inv.is_null(1) || !vendors.contains(inv.get_int64(1))) continue;
        invoices.push_back({inv.get_int64(0),
                            inv.get_int64(1),
                            {},
                            {},
                            inv.is_null(2) ? std::nullopt : std::optional(local.of(inv.get_time(2))),
                            inv.is_null(3) ? std::nullopt : std::optional(local.of(inv.get_time(3))),
                            inv.get_decimal(4)});
      }
    } else {
      db::Rows inv = tx.query(ctx, sql, params);
      LocalReadings local;
      while (inv.next()) {
        invoices.push_back(
            {inv.get_int64(0), inv.get_int64(1), inv.opt_string(2).value_or(""), inv.opt_string(3).value_or(""),
             inv.is_null(4) ? std::nullopt : std::optional(local.of(inv.get_time(4))),
             inv.is_null(5) ? std::nullopt : std::optional(local.of(inv.get_time(5))), inv.get_decimal(6)});
      }
    }
    std::shared_ptr<const PayableParts> payable = std::make_shared<const PayableParts>();
    if (side == AgingSide::Payable && parts && parts->kept) {
      payable = parts->kept;
    } else if (!partsRead && !invoices.empty()) {
      std::vector<int64_t> ids;
      ids.reserve(invoices.size());
      for (const auto& i : invoices) ids.push_back(i.id);
      if (side == AgingSide::Receivable) receivable = receivablePartsOf(ctx, tx, ids, installments);
      else payable = std::make_shared<const PayableParts>(payablePartsOf(ctx, tx, ids, payments));
    }
    // Read for every listed invoice only when no search narrowed them.
    if (side == AgingSide::Payable && parts && !parts->kept && search.empty()) parts->read = payable;
    auto partOf = [](const std::unordered_map<int64_t, Decimal>& m, int64_t id) {
      const auto it = m.find(id);
      return it == m.end() ? Decimal() : it->second;
    };
    for (const Invoice& i : invoices) {
      const int64_t invoice = i.id;
      vouchers::InvoiceOpenParts parts;
      if (side == AgingSide::Receivable) {
        parts.ReturnedTotal = partOf(receivable.returned, invoice);
        parts.AlreadyPaid = partOf(receivable.paid, invoice);
      } else {
        parts.ReturnedTotal = partOf(payable->returned, invoice);
        parts.AlreadyPaid = partOf(payable->paid, invoice);
      }
      const Decimal open = i.total - parts.ReturnedTotal - parts.AlreadyPaid;
      if (open <= Decimal()) continue;
      const core::Time date = i.date.value_or(asOf);
      core::Time basis = date;
      if (side == AgingSide::Payable) {
        if (i.dueDate) basis = *i.dueDate;
      } else if (const auto due = receivable.due.find(invoice); due != receivable.due.end()) {
        basis = due->second;
      }
      const int64_t party = i.party;
      auto [it, fresh] = parties.try_emplace(party);
      if (fresh) {
        it->second.PartyID = party;
        it->second.Code = i.code;
        it->second.Txt = i.txt;
      }
      addToBucket(it->second, agingDaysOverdue(basis, asOf), open);
    }
    for (const auto& [party, sum] : summed) {
      auto [it, fresh] = parties.try_emplace(party);
      if (fresh) it->second.PartyID = party;
      it->second.DaysOver90 += sum;
      it->second.TotalOpen += sum;
    }
  }

  if (rules.labelsApart && !parties.empty()) {
    std::vector<int64_t> ids;
    ids.reserve(parties.size());
    for (const auto& [id, r] : parties) ids.push_back(id);
    db::Rows rs = db::query_id_list(
        tx, ctx,
        "SELECT \"accountId\", \"accountCode\", \"accountTxt\" FROM \"account\" WHERE \"accountId\" IN ({ids})", ids);
    while (rs.next()) {
      AgingRow& r = parties[rs.get_int64(0)];
      r.Code = rs.opt_string(1).value_or("");
      r.Txt = rs.opt_string(2).value_or("");
    }
  }

  std::vector<AgingRow> rows;
  AgingRow sum;
  for (auto& [id, r] : parties) {
    if (r.TotalOpen <= Decimal()) continue;
    sum.Current += r.Current;
    sum.Days1To30 += r.Days1To30;
    sum.Days31To60 += r.Days31To60;
    sum.Days61To90 += r.Days61To90;
    sum.DaysOver90 += r.DaysOver90;
    sum.TotalOpen += r.TotalOpen;
    rows.push_back(std::move(r));
  }
  sortRows(rows, side, out.SortBy, sortDir);
  out.Rows.reserve(rows.size());
  for (const auto& r : rows) {
    nlohmann::json j{{rules.idKey, r.PartyID}, {rules.codeKey, r.Code}, {rules.txtKey, r.Txt}};
    j.update(figures(r));
    out.Rows.push_back(std::move(j));
  }
  out.Summary = figures(sum);
  out.Summary[rules.countKey] = rows.size();
  return out;
}

}  // namespace qorvan::ledger

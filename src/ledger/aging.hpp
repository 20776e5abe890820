#pragma once
// The payable and receivable aging: per vendor or customer, the open part
// of its posted invoices in five age buckets, as of one instant. Reads the
// purchase and sales documents and the party table, never the journal.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::ledger {

enum class AgingSide { Payable, Receivable };

struct AgingRow {
  int64_t PartyID = 0;
  std::string Code, Txt;
  core::Decimal Current, Days1To30, Days31To60, Days61To90, DaysOver90, TotalOpen;
};

struct AgingReport {
  std::vector<nlohmann::json> Rows;  // sorted, in the side's keys
  nlohmann::json Summary;
  std::string SortBy;  // the side's default when none was asked
};

// The index the receivable aging reads its invoices from, once the sales
// invoices exist; never throws.
void ensureAgingIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The side's default sort key.
std::string_view agingDefaultSort(AgingSide side);
// Days from the basis day to the as-of day, both at midnight UTC; negative
// for a basis in the future.
int64_t agingDaysOverdue(core::Time basis, core::Time asOf);

// The receivable aging's open invoices kept apart (a table its trigger
// writes with each sales invoice, and their base); DDL, once per database,
// where the sales invoices exist. ensureAgingIndexes runs it.
void ensureAgingOpenInvoices(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Writes the kept invoices' base on the task pool when it is missing.
void settleAgingOpenInvoicesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                  const std::shared_ptr<db::Database>& db);

// The counts of changes to what the payable aging reads (its invoices, their
// returns and payments, the parties); DDL, once per database, where all those
// tables exist.
void ensurePayableAgingCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The mark of the payable aging in the transaction's snapshot as of the
// instant: its UTC day and the counts; nullopt while a count has no base
// (due is then set) or a table is missing.
std::optional<std::string> payableAgingMark(const core::Context& ctx, db::Tx& tx, core::Time asOf, bool* due);
// Writes the counts' bases and folds them on the task pool.
void settlePayableAgingCountsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                   const std::shared_ptr<db::Database>& db);
// The same, now, on this thread.
void settlePayableAgingCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The posted returns and payment allocations summed per payable invoice.
struct PayableParts {
  std::unordered_map<int64_t, core::Decimal> returned, paid;
};
// The payable parts a report without a search read (those of every listed
// invoice), for a later report in a snapshot that reads the same mark: a
// search's invoices, always among them then, take their parts from it
// instead of summing every return and allocation again.
struct PayablePartsReuse {
  std::shared_ptr<const PayableParts> kept;  // given: the parts of the same mark
  std::shared_ptr<const PayableParts> read;  // set by a report without a search that read them
};
// The payable parts packed into a text for the kept replies, and back.
std::string packPayableParts(const PayableParts& p);
PayableParts unpackPayableParts(std::string_view packed);

// Without the side's invoice table: no rows and zero figures. due (when
// given) is set when the receivable invoices were read for want of the
// kept ones' base (settleAgingOpenInvoicesLater).
AgingReport listAging(const core::Context& ctx, db::Tx& tx, AgingSide side, core::Time asOf, std::string_view search,
                      std::string_view sortBy, std::string_view sortDir, bool* due = nullptr,
                      PayablePartsReuse* parts = nullptr);

}  // namespace qorvan::ledger

/*
 * Merges the latest documents of five tables into one feed, newest first. One statement is built
 * per table from its name and read into candidates, which carry the sort keys beside the finished
 * JSON row. The candidates of all tables are then sorted and cut together. Writer names are
 * resolved while the rows are read, so rows that are cut later have had theirs opened too.
 */
#include "reports/recent_activity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "auth/user_identity.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/doc_numbers.hpp"

namespace qorvan::reports {
namespace {

constexpr std::string_view kKinds[] = {"salesInvoice", "purchaseInvoice", "journalEntry", "receiptVoucher",
                                       "paymentVoucher"};

// Column names are the kind plus a suffix: "salesInvoice" gives d."salesInvoiceId". The LEFT JOIN
// keeps documents whose user is missing. The order, time then id descending, is that of the
// indexes made by ensureRecentActivityIndexes.
std::string batchSQL(std::string_view kind) {
  const std::string t(kind);
  auto c = [&](std::string_view field) { return "d." + db::quote_ident(t + std::string(field)); };
  // FIRST with the bound count; one statement per kind keeps Firebird from
  // padding constants of a union.
  return fmt::format(
      "SELECT FIRST (?) {0}, COALESCE({1}, ''), COALESCE({2}, ''), {3}, COALESCE({4}, 0), "
      "COALESCE(u.\"userName\", u.\"userNameLookup\", '') FROM {5} d LEFT JOIN \"user\" u ON "
      "u.\"userId\" = {4} WHERE {6} IS DISTINCT FROM TRUE ORDER BY {3} DESC, {0} DESC",
      c("Id"), c("DocumentNo"), c("Status"), c("DateTime"), c("UserId"), db::quote_ident(t), c("IsDeleted"));
}

}  // namespace

// Applies no bounds: "500" gives 500 and "-3" gives -3, which buildRecentUserActivity turns into
// 100 and 20.
int64_t recentActivityLimit(std::string_view text) {
  const std::string_view t = core::text::trim_space(text);
  if (t.empty()) return 20;
  return core::text::parse_int64(t).value_or(20);
}

std::string recentActivityUserName(std::string_view joined, int64_t userID) {
  std::string name(core::text::trim_space(joined));
  // A name that fails to open, or opens to blank, stays as stored, so one unreadable name does not
  // cost the whole feed.
  if (auto identity = auth::GetUserIdentity(); identity && identity->IsEncryptedUsername(name)) {
    try {
      std::string opened(core::text::trim_space(identity->DecryptUsername(name)));
      if (!opened.empty()) name = std::move(opened);
    } catch (const std::exception&) {
      // shown as stored
    }
  }
  if (name.empty() && userID > 0) name = std::to_string(userID);
  return name;
}

std::vector<ActivityCandidate> loadRecentActivityBatch(const core::Context& ctx, db::Tx& tx, std::string_view kind,
                                                       int64_t count) {
  auto rows = tx.query(ctx, batchSQL(kind), {count});
  std::vector<ActivityCandidate> out;
  while (rows.next()) {
    // The time is the main sort key and has no substitute, so a NULL one fails the whole batch.
    const auto written = rows.opt_time(3);
    if (!written) throw std::runtime_error(fmt::format("a {} without a write time", kind));
    ActivityCandidate c;
    c.at = core::normalizeDBTime(core::TimeFromLocal(*written));
    c.id = rows.get_int64(0);
    const int64_t user = rows.opt_int64(4).value_or(0);
    c.row = {{"id", c.id},
             {"entityType", kind},
             {"documentNo", rows.opt_string(1).value_or("")},
             {"status", rows.opt_string(2).value_or("")},
             {"at", core::formatDBTimeRFC3339(c.at)},
             {"userId", user},
             {"userName", recentActivityUserName(rows.opt_string(5).value_or(""), user)}};
    out.push_back(std::move(c));
  }
  return out;
}

RecentActivity buildRecentUserActivity(const core::Context& ctx, db::Tx& tx, int64_t limit) {
  if (limit <= 0) limit = 20;
  if (limit > 100) limit = 100;
  // Five kinds of at most 12 give at most 60 rows, even for a limit of 100. With a limit of 20, a
  // kind that holds the 20 newest documents still supplies only 12.
  const int64_t perKind = std::min<int64_t>(limit, 12);
  std::vector<ActivityCandidate> all;
  for (std::string_view kind : kKinds) {
    auto batch = loadRecentActivityBatch(ctx, tx, kind, perKind);
    std::move(batch.begin(), batch.end(), std::back_inserter(all));
  }
  // Documents of two kinds can share both time and id; such ties keep the order of kKinds, which
  // takes a stable sort.
  std::stable_sort(all.begin(), all.end(), [](const ActivityCandidate& a, const ActivityCandidate& b) {
    const auto order = a.at.compare(b.at);
    if (order != 0) return order > 0;
    return a.id > b.id;
  });
  if (static_cast<int64_t>(all.size()) > limit) all.resize(static_cast<size_t>(limit));
  RecentActivity r;
  for (auto& c : all) r.Rows.push_back(std::move(c.row));
  r.GeneratedAt = core::formatDBTimeRFC3339(handler::wallNowTime());
  return r;
}

}  // namespace qorvan::reports

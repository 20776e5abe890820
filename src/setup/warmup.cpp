/*
 * Brings the core tables up to date by running the schema steps it is handed, and holds the
 * bootstrap audit that can serve as one of them. The audit adds missing user and time columns
 * under the schema mutex, then calls the backfill, which fills in the user ids. Both passes are
 * driven by the constant tables below and skip a table the database does not have.
 */
#include "setup/warmup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::setup {
namespace {

struct AuditColumns {
  const char* table;
  const char* user;
  const char* time;
};
constexpr AuditColumns kAuditColumns[] = {
    {"branch", "branchUserId", "branchDateTime"},
    {"accountCard", "accountCardUserId", "accountCardDateTime"},
    {"paymentMethod", "payMethodUserId", "payMethodDateTime"},
    {"bankCardType", "bankCardTypeUserId", "bankCardTypeDateTime"},
    {"account", "accountUserId", "accountDateTime"},
};

struct SeedUserColumn {
  const char* table;
  const char* column;
};
// Unlike the list above this one includes currency, whose user column is not added here: it is
// filled only where it already exists.
constexpr SeedUserColumn kSeedUserColumns[] = {
    {"currency", "currencyUserId"},         {"branch", "branchUserId"},
    {"accountCard", "accountCardUserId"},   {"paymentMethod", "payMethodUserId"},
    {"bankCardType", "bankCardTypeUserId"}, {"account", "accountUserId"},
};

}  // namespace

void WarmupCoreSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                       std::vector<handler::WarmupStep> steps) {
  // The sort is stable, so steps that share a place run in the order they were passed in.
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.place < b.place; });
  // Lives until the function returns, so it spans all the steps below.
  const handler::NoBaseWaits noWaits;
  for (const auto& step : steps) {
    if (step.run) step.run(ctx, db);
  }
}

void ensureBootstrapTemplateAudit(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  std::lock_guard lk(db::schemaEnsureMu());
  for (const AuditColumns& a : kAuditColumns) {
    if (!db::tableExists(ctx, db, a.table)) continue;
    db::ensureColumn(ctx, db, a.table, a.user, "INTEGER");
    db::ensureColumn(ctx, db, a.table, a.time, "TIMESTAMP DEFAULT CURRENT_TIMESTAMP");
  }
  // Must follow the loop: the backfill passes over a table without the column, so a column added
  // later would keep its NULLs.
  backfillBootstrapSeedUserIds(ctx, db);
}

void backfillBootstrapSeedUserIds(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (const SeedUserColumn& s : kSeedUserColumns) {
    if (!db::tableExists(ctx, db, s.table) || !db::columnExists(ctx, db, s.table, s.column)) continue;
    const std::string col = db::quote_ident(s.column);
    // Safe to repeat, since a filled row no longer matches: NULL and 0 become 1, while a user id
    // of 7 stays 7.
    db->exec(ctx,
             fmt::format("UPDATE {} SET {} = 1 WHERE {} IS NULL OR {} = 0", db::quote_ident(s.table), col, col, col));
  }
}

}  // namespace qorvan::setup

#include "setup/warmup.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::setup {
namespace {

constexpr std::size_t kRegisteredSteps = 7;

struct Registry {
  std::mutex mu;
  std::array<SchemaWarmupFn, kRegisteredSteps> steps;
};

Registry& registry() {
  static Registry r;
  return r;
}

void runStep(WarmupStep step, const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  SchemaWarmupFn fn;
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    fn = r.steps[static_cast<std::size_t>(step)];
  }
  if (fn) fn(ctx, db);
}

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
constexpr SeedUserColumn kSeedUserColumns[] = {
    {"currency", "currencyUserId"},           {"branch", "branchUserId"},
    {"accountCard", "accountCardUserId"},     {"paymentMethod", "payMethodUserId"},
    {"bankCardType", "bankCardTypeUserId"},   {"account", "accountUserId"},
};

}  // namespace

void SetWarmupStep(WarmupStep step, SchemaWarmupFn fn) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.steps[static_cast<std::size_t>(step)] = std::move(fn);
}

void WarmupCoreSchemas(const core::Context& ctx, std::shared_ptr<db::Database> db) {
  runStep(WarmupStep::OperationalSeedSchemas, ctx, db);
  runStep(WarmupStep::CurrencySchema, ctx, db);
  runStep(WarmupStep::InstallCountryCatalog, ctx, db);
  runStep(WarmupStep::PurchaseInvoiceSchema, ctx, db);
  runStep(WarmupStep::SalesInvoiceSchema, ctx, db);
  runStep(WarmupStep::StockDocumentSchemas, ctx, db);
  // After the document schemas, so their tables are there to index.
  db::ensureDocumentQueryIndexes(ctx, db);
  ensureBootstrapTemplateAudit(ctx, db);
  runStep(WarmupStep::MaintenanceWorkshopRoleMenuPresets, ctx, db);
}

void ensureBootstrapTemplateAudit(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  std::lock_guard lk(db::schemaEnsureMu());
  for (const AuditColumns& a : kAuditColumns) {
    if (!db::tableExists(ctx, db, a.table)) continue;
    db::ensureColumn(ctx, db, a.table, a.user, "INTEGER");
    db::ensureColumn(ctx, db, a.table, a.time, "TIMESTAMP DEFAULT CURRENT_TIMESTAMP");
  }
  backfillBootstrapSeedUserIds(ctx, db);
}

void backfillBootstrapSeedUserIds(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (const SeedUserColumn& s : kSeedUserColumns) {
    if (!db::tableExists(ctx, db, s.table) || !db::columnExists(ctx, db, s.table, s.column)) continue;
    const std::string col = db::quote_ident(s.column);
    db->exec(ctx, fmt::format("UPDATE {} SET {} = 1 WHERE {} IS NULL OR {} = 0", db::quote_ident(s.table), col, col, col));
  }
}

}  // namespace qorvan::setup

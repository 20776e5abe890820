#pragma once
// The core schema warm-up: run once at server start in normal mode (and by
// the installation tool) on the server's own database, before anything
// listens, so that the first requests find the core tables and indexes.
#include <functional>
#include <memory>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::setup {

using SchemaWarmupFn = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// The steps whose features register their schema routine at start-up, in
// the order the warm-up runs them. A step nobody registered is skipped.
enum class WarmupStep {
  OperationalSeedSchemas,              // 1 ensureOperationalSeedSchemas
  CurrencySchema,                      // 2 ensureCurrencySchema
  InstallCountryCatalog,               // 3 ensureInstallCountryCatalog
  PurchaseInvoiceSchema,               // 4 ensurePurchaseInvoiceSchema
  SalesInvoiceSchema,                  // 5 ensureSalesInvoiceSchema
  StockDocumentSchemas,                // 6 ensureStockDocumentSchemas
  MaintenanceWorkshopRoleMenuPresets,  // 9 ensureMaintenanceWorkshopRoleMenuPresetsWarmup
};
// Registers (or, with an empty function, removes) the routine of a step.
void SetWarmupStep(WarmupStep step, SchemaWarmupFn fn);

// Steps 1 to 6 as registered, the document query indexes (best effort), the
// bootstrap audit, then step 9. The first error ends it and is thrown; the
// server logs it as "schema warmup: %v" and starts anyway.
void WarmupCoreSchemas(const core::Context& ctx, std::shared_ptr<db::Database> db);

// The audit columns of five master tables where they are missing, then the
// seed user backfill; under schemaEnsureMu for the whole run.
void ensureBootstrapTemplateAudit(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// An audit user column that is NULL or 0 becomes 1 (the administrator), on
// every row of six tables where table and column exist.
void backfillBootstrapSeedUserIds(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::setup

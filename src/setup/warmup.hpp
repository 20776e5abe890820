#pragma once
// The core schema warm-up: run once at server start in normal mode (and by
// the installation tool) on the server's own database, before anything
// listens, so that the first requests find the core tables and indexes.
#include <functional>
#include <memory>

#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"

namespace qorvan::setup {

// The warm-up: every module's steps in ascending place (the route table's
// module list gathers them). The first error ends it and is thrown; the
// server logs it as "schema warmup: %v" and starts anyway.
void WarmupCoreSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                       std::vector<handler::WarmupStep> steps);

// The installation's own step: the bootstrap audit, after the document
// schemas and their query indexes.
inline constexpr int kBootstrapAuditPlace = 8;

// The audit columns of five master tables where they are missing, then the
// seed user backfill; under schemaEnsureMu for the whole run.
void ensureBootstrapTemplateAudit(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// An audit user column that is NULL or 0 becomes 1 (the administrator), on
// every row of six tables where table and column exist.
void backfillBootstrapSeedUserIds(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::setup

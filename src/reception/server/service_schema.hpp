#pragma once
// The service catalogue's seven tables: services with their result
// components (choices and normal ranges), contract prices, and phases with
// the materials they consume. An older catalogue of the same names is
// replaced once, the first time the current marker column is missing.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::reception {

// Makes the seven tables and the later columns of "service" exist; replaces
// the older catalogue first when found. Errors are thrown.
void ensureServiceSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Drops the table when it exists; one the engine no longer knows counts as
// dropped.
void dropTableIfExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);

}  // namespace qorvan::reception

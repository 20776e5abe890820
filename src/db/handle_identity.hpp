#pragma once
// databaseIdentity remembered per handle: a handle always serves the same
// database, so its name is read once (an empty answer is asked again next
// time). Keys per-database records and locks without a monitoring query on
// every request.
#include <memory>
#include <string>

#include "core/context.hpp"

namespace qorvan::db {

class Database;

std::string handleIdentity(const core::Context& ctx, const std::shared_ptr<Database>& db);

}  // namespace qorvan::db

#pragma once
// Tables of other subsystems that organisation records point to. Their
// owners plug their ensures into the shared reference checks; the checks are
// handed in here as functions, since those owners sit above this library.
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::org {

using DbPtr = std::shared_ptr<db::Database>;

// Whether a table another subsystem owns is there, after running the
// owner's plugged ensure (http::referenceTableReady); creates nothing else.
using OwnerTableReady = std::function<bool(const core::Context&, const DbPtr&, std::string_view table)>;

// tableReady for reads that only show an owner's name beside the row: a
// failure of the owner's ensure is logged and read as "not there".
bool ownerTableReadable(const core::Context& ctx, const DbPtr& db, const OwnerTableReady& tableReady,
                        std::string_view table);

}  // namespace qorvan::org

#pragma once
// Writing a service's child lists, inside the endpoint's transaction: all
// new on create; on update rows with an id change in place, rows without
// one are inserted and live rows no longer listed are soft-deleted with
// their own children.
#include <cstdint>

#include "core/context.hpp"
#include "reception/server/service_write.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::reception {

// Ids sent are ignored: every row is new.
void insertServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID,
                           const ServiceNormalized& n);
// An id that is not a live child of its parent fails with "invalidChildId".
void syncServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID,
                         const ServiceNormalized& n);
// Grandchildren first: their statements find parents by the live flag.
void softDeleteServiceChildren(const core::Context& ctx, db::Tx& tx, int64_t serviceID, int64_t userID);

}  // namespace qorvan::reception

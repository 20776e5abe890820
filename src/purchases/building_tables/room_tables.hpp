#pragma once
// What the documents module needs of the rooms below the building register:
// the table of a room's attachments and whether a room is live. The room
// table itself is ensured by the building register's module, which plugs it
// as the reference ensure of "room".
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::buildings {

void ensureRoomDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A live room of that id; the caller has ensured the schema. Query errors
// are thrown.
bool roomRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

}  // namespace qorvan::buildings

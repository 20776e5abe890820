/*
 * Ensures the table of a room's attachments and tells whether a room is live, a check that reads
 * the room table and so needs it to exist.
 */
#include "purchases/building_tables/room_tables.hpp"

#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "org/attachment_tables.hpp"
#include "masters/records.hpp"

namespace qorvan::buildings {

void ensureRoomDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::ensureAttachmentTable(ctx, db, "roomDocument", "roomDocumentRoomId");
}

bool roomRowExists(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // An id that does not fit the key is answered without a query.
  if (!org::fitsIntegerKey(id)) return false;
  auto row =
      tx.query_row(ctx, "SELECT COUNT(*) FROM \"room\" WHERE \"roomId\" = ? AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
                   {id});
  return row && row->get_int64(0) > 0;
}

}  // namespace qorvan::buildings

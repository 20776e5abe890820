// The least room register on real databases: the room table ends with its
// attachment table, and a room counts while it is live.
#include <gtest/gtest.h>

#include "buildings/building_schema.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

TEST(RoomSchema, RoomsAndTheirAttachments) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("rooms.fdb");
  buildings::ensureRoomSchema(ctx, d.db());
  buildings::ensureRoomSchema(ctx, d.db());  // again: nothing to do
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "roomDocument"));
  for (const char* c : {"roomId", "roomNumber", "roomTxt", "roomIsDeleted", "roomUserId", "roomDateTime"})
    EXPECT_TRUE(db::columnExists(ctx, d.db(), "room", c)) << c;

  d->exec(ctx, "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\") VALUES ('101', 'Sea view')");
  d->exec(ctx, "INSERT INTO \"room\" (\"roomNumber\", \"roomIsDeleted\") VALUES ('102', TRUE)");
  d->exec(ctx, "INSERT INTO \"room\" (\"roomNumber\", \"roomIsDeleted\") VALUES ('103', NULL)");
  struct Case {
    int64_t id;
    bool live;
  };
  db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
  for (const auto& c : {Case{1, true}, Case{2, false}, Case{3, true}, Case{99, false}, Case{1LL << 40, false}})
    EXPECT_EQ(buildings::roomRowExists(ctx, tx, c.id), c.live) << c.id;
  tx.commit();
}

}  // namespace

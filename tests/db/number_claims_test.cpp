// Numbers tried by the open transactions of one handle: a writer starts
// past the others' tries and its own, and gives its tries back when it ends.
#include <gtest/gtest.h>

#include "db/number_claims.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

TEST(NumberClaims, WritersOfAHandlePassOverEachOthersTriesUntilTheyEnd) {
  testsupport::TempDb t;
  db::Tx a = t->begin(bg), b = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0), 1);
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 0), 2);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0), 3) << "past its own try too";
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 7), 8) << "past the greatest committed number";
  EXPECT_EQ(db::nextUntriedNumber(b, "other", 0), 1) << "sequences apart";
  {
    // Another handle (another process in effect) is met at the unique index.
    auto other = t.open_handle();
    db::Tx c = other->begin(bg);
    EXPECT_EQ(db::nextUntriedNumber(c, "doc", 0), 1);
  }
  a.rollback();
  db::Tx d = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0), 1) << "a rolled-back writer's tries are offered again";
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0), 3);
  b.commit();
  d.rollback();
  db::Tx e = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(e, "doc", 0), 1) << "nothing kept once every writer ended";
}

}  // namespace

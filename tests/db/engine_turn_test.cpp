// Changes of the schema beside other attachments' work in one process: the
// embedded engine aborted the whole process ("Fatal lock manager error:
// invalid lock id") within seconds when a trigger was replaced while other
// attachments inserted into the tables; a change runs alone now, and no
// transaction left open between statements holds it back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_db.hpp"

namespace {

using namespace qorvan;
using namespace std::chrono_literals;

class EngineTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i)
      t.db()->exec_ddl(ctx, fmt::format("CREATE TABLE \"turn{}\" (\"id\" INTEGER, \"txt\" VARCHAR(50))", i));
  }
  const core::Context ctx = core::Context::background();
  testsupport::TempDb t;
};

TEST_F(EngineTurns, TriggersReplacedWhileOtherAttachmentsWriteAndReadTheTables) {
  std::atomic<bool> going{true};
  std::atomic<int> changes{0}, writes{0}, failures{0};
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (int n = 0; going; ++n) {
        try {
          t.db()->exec_ddl(ctx, fmt::format("CREATE OR ALTER TRIGGER \"turnTrigger{0}\" FOR \"turn{0}\" ACTIVE AFTER "
                                            "INSERT OR UPDATE POSITION 0 AS DECLARE i INTEGER; BEGIN i = {1}; END",
                                            n % 3, n));
          ++changes;
        } catch (const std::exception&) {
          // Refused while another attachment uses the table: tried again.
        }
      }
    });
    for (int k = 0; k < 3; ++k)
      threads.emplace_back([&, k] {
        for (int n = 0; going; ++n) {
          try {
            db::Tx tx = t.db()->begin(ctx, db::TxOptions::read_write());
            tx.query(ctx, fmt::format("SELECT FIRST 5 \"id\" FROM \"turn{}\" WHERE \"txt\" CONTAINING 'x{}'",
                                      (n + k) % 3, n % 7));
            tx.exec(ctx, fmt::format("INSERT INTO \"turn{}\" (\"id\", \"txt\") VALUES (?, 'a')", (n + k) % 3),
                    {int64_t{n}});
            tx.commit();
            ++writes;
          } catch (const std::exception& e) {
            ++failures;
            ADD_FAILURE() << e.what();
          }
        }
      });
    std::this_thread::sleep_for(4s);
    going = false;
  }
  EXPECT_GT(changes, 10) << "the changes got their turns among the writers";
  EXPECT_GT(writes, 100);
  EXPECT_EQ(failures, 0);
}

TEST_F(EngineTurns, AChangeRunsWhileAnotherThreadKeepsItsTransactionOpen) {
  // A transaction open between statements holds no turn: the change beside
  // it runs, and the transaction goes on and commits after.
  db::Tx open = t.db()->begin(ctx, db::TxOptions::read_write());
  open.exec(ctx, "INSERT INTO \"turn0\" (\"id\") VALUES (1)");
  std::atomic<bool> changed{false};
  std::jthread change([&] {
    t.db()->exec_ddl(ctx, "CREATE TABLE \"turnLater\" (\"id\" INTEGER)");
    changed = true;
  });
  for (int i = 0; i < 200 && !changed; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(changed) << "the change waited on a transaction that was between statements";
  change.join();
  open.exec(ctx, "INSERT INTO \"turn0\" (\"id\") VALUES (2)");
  open.commit();
  EXPECT_EQ(t.db()->query_row(ctx, "SELECT COUNT(*) FROM \"turn0\"")->get_int64(0), 2);
  EXPECT_TRUE(t.db()->query_row(ctx, "SELECT COUNT(*) FROM \"turnLater\""));
}

}  // namespace

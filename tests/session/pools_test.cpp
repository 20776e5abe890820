/*
 * Runs the shared database pools against an embedded test database to show which addresses share a
 * handle, when that handle is checked or replaced, and what registration, shutdown and warm-up
 * leave behind. Sessions hand their address to the registry, which looks up an entry holding the
 * handle and the time it was last marked healthy. Tests move that time back under the entry's lock
 * instead of waiting half a minute. Warm-ups work in the background on the same registry, so the
 * fixture waits for them before its members are destroyed.
 */
#include "session/pools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::session;
using namespace std::chrono_literals;
using Handle = std::shared_ptr<db::Database>;

namespace {

// Turns the outcome of a call into text, so one comparison checks both that it threw and what it
// said. Exceptions not derived from std::exception pass through to GoogleTest.
template <typename F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// A registry of its own (fresh pool tables, the default profile) for every
// test, closed before its one embedded database, whose canonical address is
// `dsn`, goes.
class PoolsTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the environment override is in place
  // before the registry exists, and the registry is gone before the database is removed.
  core::env::ScopedSet noProfileEnv{"QORVAN_POOL_PROFILE", std::nullopt};
  testsupport::TempDb t;
  std::string dsn = core::firebird::CanonicalDSN("SYSDBA", t.password(), "localhost:3050", t.path());
  core::Context bg = core::Context::background();
  PoolRegistry pools;

  void TearDown() override { waitForWarmUps(); }

  // Polls every 5 ms and gives up after 40 s, so a stuck warm-up fails the test instead of hanging
  // it. The ASSERT returns from this helper only; a calling test carries on after a failure.
  void waitForWarmUps() {
    auto until = std::chrono::steady_clock::now() + 40s;
    while (pools.warmUpsInFlight() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(pools.warmUpsInFlight(), 0u);
  }

  // Gives null when the address has no entry. The two helpers below use the result unchecked, so
  // acquire the address before calling them.
  std::shared_ptr<DSNPool> mainEntry(const std::string& key) { return pools.mainDSNPools().load(key); }
  // Moves the entry's healthy mark back by d.
  void age(const std::string& key, std::chrono::nanoseconds d) {
    auto e = mainEntry(key);
    // An acquisition on another thread may read or write the mark, so it is touched only under the
    // entry's lock.
    std::lock_guard lk(e->mu);
    e->lastHealthyAt = std::chrono::steady_clock::now() - d;
  }
  std::chrono::steady_clock::time_point healthyAt(const std::string& key) {
    auto e = mainEntry(key);
    std::lock_guard lk(e->mu);
    return e->lastHealthyAt;
  }
  // Builds a session without a manager, wired straight to the fixture's registry. It keeps a plain
  // pointer, so the registry must outlive it.
  std::shared_ptr<Session> session(std::string mainDSN, std::string filesDSN = "") {
    auto s = std::make_shared<Session>();
    s->Pools = &pools;
    s->DSN = std::move(mainDSN);
    s->FilesDSN = std::move(filesDSN);
    return s;
  }
};

TEST_F(PoolsTest, SessionsOnOneCanonicalAddressShareOneHandle) {
  const std::string pw = t.password();
  auto a = session(core::firebird::CanonicalDSN("SYSDBA", pw, "localhost:3050", t.path()));
  Handle first = a->MainDB(bg);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsPooledMainDB(first));
  EXPECT_FALSE(IsPooledFilesDB(first));

  // Each row is compared with the first handle. User name case, the loopback's spelling and outer
  // blanks must not split a pool, while another password must, so that sessions with different
  // credentials never share a handle.
  struct Case {
    std::string name, dsn;
    bool same;
  } cases[] = {
      {"user letter case", core::firebird::CanonicalDSN("sysdba", pw, "localhost:3050", t.path()), true},
      {"loopback spelling", core::firebird::CanonicalDSN(" SysDba ", pw, "127.0.0.1:3050", t.path()), true},
      {"LOCALHOST", core::firebird::CanonicalDSN("SYSDBA", pw, "LOCALHOST:3050", t.path()), true},
      {"surrounding blanks", "  " + dsn + "\t", true},
      {"another password", core::firebird::CanonicalDSN("SYSDBA", pw + "x", "localhost:3050", t.path()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = session(c.dsn);
    Handle h = s->MainDB(bg);
    EXPECT_EQ(h == first, c.same);
    EXPECT_TRUE(s->dbPools.mainAcquired);
    // The session records its address without outer blanks: the row with two spaces in front and a
    // tab behind is stored as plain `dsn`.
    EXPECT_EQ(s->dbPools.mainDSN, std::string(core::text::trim_space(c.dsn)));
  }
  // The first session and four of the rows share one entry and the changed password adds another,
  // which makes 2.
  EXPECT_EQ(pools.mainDSNPools().size(), 2u);

  // The same address as a files database is another pool.
  auto f = session(dsn, dsn);
  // Main and files pools live in separate tables with separate marks, so even an identical address
  // gives two handles, each marked for its own role only.
  Handle files = f->FilesDB(bg);
  EXPECT_NE(files, first);
  EXPECT_TRUE(IsPooledFilesDB(files));
  EXPECT_FALSE(IsPooledMainDB(files));
  EXPECT_TRUE(f->dbPools.filesAcquired);

  // Ending a session forgets its pools and leaves the handle to the others.
  a->CloseDatabases();
  EXPECT_FALSE(a->dbPools.mainAcquired);
  EXPECT_FALSE(first->is_closed());
  auto b = session(dsn);
  EXPECT_EQ(b->MainDB(bg), first);
  EXPECT_TRUE(first->query_row(bg, "SELECT 1 AS \"one\" FROM RDB$DATABASE").has_value());
}

// Blank addresses are refused before anything is opened. The registry and the session word this
// differently, and the session's text tells which of its two databases is lacking.
TEST_F(PoolsTest, AcquisitionErrors) {
  EXPECT_EQ(thrownText([&] { pools.AcquireMainDBByDSN(bg, "  \t"); }), "empty database dsn");
  EXPECT_EQ(thrownText([&] { session("  ")->MainDB(bg); }), "session database unavailable");
  EXPECT_EQ(thrownText([&] { session(dsn, " ")->FilesDB(bg); }), "files database unavailable");

  // A failed first open leaves the entry empty; the next call tries again.
  std::string missing = core::firebird::CanonicalDSN("sysdba", "x", "127.0.0.1", t.dir() + "/missing.fdb");
  auto s = session(missing);
  // Set by hand, so that the check after the failed open proves the flag was cleared and not
  // merely never set.
  s->dbPools.mainAcquired = true;
  EXPECT_NE(thrownText([&] { s->MainDB(bg); }), "<no error>");
  EXPECT_FALSE(s->dbPools.mainAcquired);
  ASSERT_TRUE(mainEntry(missing));
  EXPECT_FALSE(mainEntry(missing)->db);
  // Creates the database at the very address that failed, so the same session and the same entry
  // can now succeed.
  db::create_database(t.dir() + "/missing.fdb", "sysdba", "x", {.forced_writes = false});
  EXPECT_TRUE(s->MainDB(bg));
}

// Pins the limit from both sides. The 29 s half has one second of slack: a longer stall between
// ageing and acquiring would make the check due and move the mark.
TEST_F(PoolsTest, HealthCheckIsDueAfterThirtySeconds) {
  Handle h = pools.AcquireMainDBByDSN(bg, dsn);
  // 29 s after the last mark: no check, the mark stays.
  age(dsn, 29s);
  auto mark = healthyAt(dsn);
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), h);
  EXPECT_EQ(healthyAt(dsn), mark);
  // 30 s: checked, marked anew.
  age(dsn, 30s);
  // Read again after ageing, because the comparison below needs the aged mark and not the one from
  // the 29 s half.
  mark = healthyAt(dsn);
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), h);
  EXPECT_GT(healthyAt(dsn), mark);
}

// With every attachment in use, a ping would have to queue behind the transaction. The due check
// must take a full pool as alive: it returns the same handle at once and renews the mark.
TEST_F(PoolsTest, SaturatedPoolIsNotPinged) {
  Handle h = pools.AcquireMainDBByDSN(bg, dsn);
  h->set_max_open_conns(1);
  db::Tx busy = h->begin(bg);  // holds the only attachment
  age(dsn, 31s);
  auto mark = healthyAt(dsn);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), h);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // a ping would have waited
  EXPECT_GT(healthyAt(dsn), mark);
  busy.rollback();
}

// A check that fails because the caller gave up says nothing about the pool. The error goes to the
// caller, while the handle, its pooled mark and the old time stay, so the next caller's check is
// still due.
TEST_F(PoolsTest, CheckWithEndedCallerContextFails) {
  Handle h = pools.AcquireMainDBByDSN(bg, dsn);
  age(dsn, 31s);
  auto mark = healthyAt(dsn);
  auto ctx = core::Context::with_cancel(bg);
  ctx.cancel();
  std::string e = thrownText([&] { pools.AcquireMainDBByDSN(ctx, dsn); });
  // Searched for as a part of the message, so text added around the cause does not matter.
  EXPECT_NE(e.find("context canceled"), std::string::npos) << e;
  // Kept, and checked again next time.
  EXPECT_EQ(mainEntry(dsn)->db, h);
  EXPECT_EQ(healthyAt(dsn), mark);
  EXPECT_TRUE(IsPooledMainDB(h));
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), h);
}

TEST_F(PoolsTest, ClosedHandleIsReplacedAtTheDueCheck) {
  Handle old = pools.AcquireMainDBByDSN(bg, dsn);
  old->close();
  // Within 30 s of its mark the closed handle is still handed out.
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), old);
  // Only a due check notices the closed handle, so the entry is aged to exactly the 30 s limit,
  // where the check already runs.
  age(dsn, 30s);
  Handle fresh = pools.AcquireMainDBByDSN(bg, dsn);
  ASSERT_NE(fresh, old);
  // The replaced handle loses its pooled mark, although this test still holds a reference to it.
  EXPECT_FALSE(IsPooledMainDB(old));
  EXPECT_TRUE(IsPooledMainDB(fresh));
  EXPECT_TRUE(fresh->query_row(bg, "SELECT 1 AS \"one\" FROM RDB$DATABASE").has_value());
}

TEST(PoolErrors, Classification) {
  core::Context live = core::Context::background();
  // Derived from `live`, but cancelling a child leaves its parent running, so the rows that use
  // `live` still see a caller that is waiting.
  core::Context ended = core::Context::with_cancel(live);
  ended.cancel();
  core::Error deadline("context deadline exceeded");
  core::Error wrapped = core::wrapf(deadline, "ping: ");
  core::Error closed("  Database Is Closed ");
  core::Error other("connection refused");
  // A deadline error means a busy pool only while the caller's own context is live; once that has
  // ended, the same error is the caller's. The wrapped row shows that a prefix does not hide the
  // cause, and the closed row that letter case and outer blanks are ignored.
  struct Case {
    const char* name;
    const std::exception* err;
    const core::Context* ctx;
    bool closed, busy;
  } cases[] = {
      {"deadline, caller live", &deadline, &live, false, true},
      {"wrapped deadline", &wrapped, &live, false, true},
      {"deadline, caller ended", &deadline, &ended, false, false},
      {"closed", &closed, &live, true, false},
      {"other", &other, &live, false, false},
      {"no error", nullptr, &live, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDatabaseClosed(c.err), c.closed);
    EXPECT_EQ(pingFailureIsPoolBusy(*c.ctx, c.err), c.busy);
  }
  // A missing entry, or one without a handle, counts as due, so neither can pass for a healthy
  // pool.
  EXPECT_TRUE(poolNeedsHealthCheck(nullptr));
  DSNPool empty;
  EXPECT_TRUE(poolNeedsHealthCheck(&empty));
  EXPECT_EQ(thrownText([&] { pingDB(live, nullptr); }), "database is nil");
  PoolRegistry pools;
  EXPECT_EQ(thrownText([&] {
              ensureAlivePoolDB(live, pools.mainDSNPools(), nullptr, "x", markPooledMainDB, unmarkPooledMainDB);
            }),
            "pool entry is nil");
  EXPECT_FALSE(IsPooledMainDB(static_cast<const db::Database*>(nullptr)));
}

// A handle opened outside the tables is registered under its address, and later acquisitions
// return it instead of opening another. Repeating the registration with the same handle is
// harmless, with or without outer blanks.
TEST_F(PoolsTest, BootstrapRegistration) {
  pools.SetActiveProfile("embedded");
  Handle boot = pools.Connect({dsn});
  EXPECT_NO_THROW(pools.RegisterBootstrapDB(" " + dsn + " ", boot));
  EXPECT_NO_THROW(pools.RegisterBootstrapDB(dsn, boot));
  EXPECT_TRUE(IsPooledMainDB(boot));
  EXPECT_EQ(pools.AcquireMainDBByDSN(bg, dsn), boot);

  // A second handle on the same database: the refusal goes by the handle's identity, not by the
  // address. The refused handle must not be left marked as pooled.
  Handle other = t.open_handle();
  EXPECT_EQ(thrownText([&] { pools.RegisterBootstrapDB(dsn, other); }),
            "bootstrap pool already registered with a different database handle");
  EXPECT_EQ(thrownText([&] { pools.RegisterBootstrapDB(" ", boot); }), "empty canonical database dsn");
  EXPECT_EQ(thrownText([&] { pools.RegisterBootstrapDB(dsn, nullptr); }), "database is nil");
  EXPECT_FALSE(IsPooledMainDB(other));
}

// The test keeps its own references to both handles, so emptying the tables alone would not close
// them; shutdown has to close each one explicitly.
TEST_F(PoolsTest, ShutdownClosesEverySharedHandle) {
  Handle m = pools.AcquireMainDBByDSN(bg, dsn);
  Handle f = session(dsn, dsn)->FilesDB(bg);
  pools.ShutdownAllPools();
  EXPECT_EQ(pools.mainDSNPools().size(), 0u);
  EXPECT_EQ(pools.filesDSNPools().size(), 0u);
  EXPECT_FALSE(IsPooledMainDB(m));
  EXPECT_FALSE(IsPooledFilesDB(f));
  EXPECT_TRUE(m->is_closed());
  EXPECT_TRUE(f->is_closed());
  // A later acquisition starts a new pool.
  Handle again = pools.AcquireMainDBByDSN(bg, dsn);
  EXPECT_NE(again, m);
  EXPECT_FALSE(again->is_closed());
}

// The barrier lets all 64 threads race for an entry that does not exist yet. Even numbers put a
// blank before the address and odd ones do not, so both spellings must meet in one entry and wait
// for one open.
TEST_F(PoolsTest, ConcurrentFirstUseOpensOneHandle) {
  constexpr int kThreads = 64;
  std::vector<Handle> got(kThreads);
  std::vector<std::string> errors(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // An exception leaving a thread would end the whole process, so its text is stored instead.
      // Each thread writes only its own slots, and they are read after the joins, so no lock is
      // needed.
      try {
        got[i] = pools.AcquireMainDBByDSN(bg, i % 2 ? dsn : " " + dsn);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<db::Database*> distinct;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    distinct.insert(got[i].get());
  }
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_EQ(pools.mainDSNPools().size(), 1u);
  EXPECT_EQ(mainEntry(dsn)->db, got[0]);
}

// Sends 64 × 5 = 320 short transactions through 8 attachments. Threads beyond the limit must
// queue, neither failing nor opening a ninth attachment.
TEST_F(PoolsTest, MaxOpenBoundsAttachmentsUnderLoad) {
  pools.SetActiveProfile("embedded");  // 8 open
  constexpr int kThreads = 64;
  std::atomic<bool> stop{false};
  std::atomic<int> peak{0}, finished{0};
  std::vector<std::string> errors(kThreads);
  Handle h = pools.AcquireMainDBByDSN(bg, dsn);
  ASSERT_EQ(h->stats().max_open, 8);
  std::thread sampler([&] {
    while (!stop) {
      int open = h->stats().open;
      int prev = peak.load();
      // Raises the peak only when the sample is higher: with a peak of 3 and 5 open it swaps 3 for
      // 5. A failed swap reloads `prev`, and the comparison runs again.
      while (open > prev && !peak.compare_exchange_weak(prev, open)) {
      }
      std::this_thread::yield();
    }
  });
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        for (int n = 0; n < 5; ++n) {
          Handle d = pools.AcquireMainDBByDSN(bg, dsn);
          // Bounds the wait for a free attachment, so a starved thread reports an error instead of
          // hanging the test.
          auto ctx = core::Context::with_timeout(bg, 30s);
          db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
          tx.query_row(ctx, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
          std::this_thread::sleep_for(2ms);
          tx.commit();
          ctx.cancel();
        }
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
      // Counted after a failure too: this shows that each thread reached its end, and `errors`
      // shows how.
      ++finished;
    });
  }
  for (auto& th : threads) th.join();
  // Stopped only after the workers are joined, so sampling covers the whole load.
  stop = true;
  sampler.join();
  EXPECT_EQ(finished.load(), kThreads);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(errors[i], "") << i;
  EXPECT_LE(peak.load(), 8);
  // Proves that transactions really overlapped; if they had run one by one, the upper bound would
  // hold trivially.
  EXPECT_GE(peak.load(), 2);
  EXPECT_GT(h->stats().wait_count, 0);
  EXPECT_LE(h->stats().open, 8);
}

TEST_F(PoolsTest, WarmUpOpensMainThenFiles) {
  testsupport::TempDb files("files.fdb");
  std::string filesDSN = core::firebird::CanonicalDSN("sysdba", files.password(), "127.0.0.1:3050", files.path());
  auto both = session(dsn, filesDSN);
  StartWarmDatabases(both);
  waitForWarmUps();
  EXPECT_TRUE(both->dbPools.mainAcquired);
  EXPECT_TRUE(both->dbPools.filesAcquired);
  ASSERT_TRUE(pools.filesDSNPools().load(filesDSN));
  EXPECT_TRUE(IsPooledFilesDB(pools.filesDSNPools().load(filesDSN)->db));
  // Closes the files handle while its database still exists, as `files` is destroyed before
  // TearDown runs. It also empties the tables, so the zero count below speaks for the second
  // warm-up alone.
  pools.ShutdownAllPools();

  // Without a files address only the main pool is warmed.
  auto mainOnly = session(dsn, "  ");
  StartWarmDatabases(mainOnly);
  waitForWarmUps();
  EXPECT_TRUE(mainOnly->dbPools.mainAcquired);
  EXPECT_FALSE(mainOnly->dbPools.filesAcquired);
  EXPECT_EQ(pools.filesDSNPools().size(), 0u);
  EXPECT_EQ(thrownText([&] { mainOnly->FilesDB(bg); }), "files database unavailable");

  StartWarmDatabases(nullptr);  // nothing
}

TEST_F(PoolsTest, StartWarmDatabasesCancelsThePreviousWarmUp) {
  auto s = session(dsn);
  // Stands in for a warm-up still under way. Starting another must cancel this context and then
  // run to completion itself.
  core::Context previous = s->armWarm();
  StartWarmDatabases(s);
  EXPECT_TRUE(previous.done());
  waitForWarmUps();
  EXPECT_TRUE(s->dbPools.mainAcquired);
}

TEST_F(PoolsTest, WarmUpIsCancelledWhenTheSessionEnds) {
  auto m = NewManager(pools);
  auto s = m->Create(UserInfo{.ID = 7}, 0ns, dsn, "", "embedded", "web", "", 0);
  std::thread revoker;
  {
    // Hold the session's pool lock so the warm-up is caught before its open.
    std::unique_lock held(s->dbPools.mu);
    StartWarmDatabases(s);
    std::this_thread::sleep_for(50ms);
    revoker = std::thread([&] { m->Revoke(s->Token); });  // stopWarm, then waits for the lock
    std::this_thread::sleep_for(50ms);
  }
  // Joined outside the block, since the revoker needs the lock held there; joining inside would
  // deadlock.
  revoker.join();
  waitForWarmUps();
  EXPECT_EQ(m->size(), 0u);
  EXPECT_FALSE(s->dbPools.mainAcquired);
  auto e = mainEntry(dsn);
  // The entry may be absent or present without a handle, depending on how far the warm-up came.
  // Only an open handle is wrong.
  EXPECT_TRUE(!e || !e->db) << "a cancelled warm-up left a pool open";
}

}  // namespace

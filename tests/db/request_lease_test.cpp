// A request's transactions on one attachment, and the check that refuses a
// second attachment, or a second transaction on the handle, while the
// request's own is open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

#include "core/error.hpp"
#include "db/lease_check.hpp"
#include "db/lease_check_internal.hpp"
#include "db/querier.hpp"
#include "support/log_capture.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

namespace {

const core::Context bg = core::Context::background();

class RequestLease : public ::testing::Test {
 protected:
  void SetUp() override {
    db().exec_ddl(bg, R"(CREATE TABLE "n" ("v" INTEGER))");
    db().set_max_open_conns(1);
    db().set_max_idle_conns(1);
  }
  db::Database& db() { return *t_.db(); }
  int64_t attachment(db::Tx& tx) {
    return tx.query_row(bg, "SELECT CURRENT_CONNECTION AS \"c\" FROM RDB$DATABASE")->get_int64("c");
  }
  testsupport::TempDb t_;
};

}  // namespace

TEST_F(RequestLease, ARequestKeepsItsAttachmentUntilItEnds) {
  int64_t first = 0, second = 0;
  std::atomic<bool> otherDone{false};
  std::thread other;
  {
    db::RequestLeaseScope request;
    {
      db::Tx tx = db().begin(bg);
      tx.exec(bg, R"(INSERT INTO "n" ("v") VALUES (1))");
      first = attachment(tx);
      tx.commit();
    }
    // The only attachment stays with the request between its transactions:
    // another caller waits for the request's end, not for its next step.
    other = std::thread([&] {
      db().query_row(core::Context::with_timeout(bg, 20s), R"(SELECT COUNT(*) FROM "n")");
      otherDone = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(otherDone);
    {
      db::Tx tx = db().begin(bg, db::TxOptions::read_only());
      second = attachment(tx);
      tx.commit();
    }
    EXPECT_EQ(db().stats().in_use, 1);
  }
  other.join();
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(first, second);
  EXPECT_EQ(db().stats().in_use, 0);
}

// The joined log lines about a lease.
std::string leaseLines(testsupport::LogCapture& log, std::string_view what) {
  std::string text;
  for (const auto& l : log.matching(what)) text += l + "\n";
  return text;
}

// Each case is refused with the check's message.
struct Refused {
  const char* name;
  std::function<void()> run;
};
void expectEachRefused(std::initializer_list<Refused> cases, const char* message) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "it ran";
    } catch (const core::Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST_F(RequestLease, ASecondAttachmentOfTheDatabaseFailsAtOnceWithBothCallSites) {
  ASSERT_TRUE(db::leaseCheckOn()) << "the test programs run with QORVAN_LEASE_CHECK=1";
  auto other = t_.open_handle();
  testsupport::LogCapture log;
  db::RequestLeaseScope request;
  db::Tx tx = db().begin(bg);
  tx.exec(bg, R"(INSERT INTO "n" ("v") VALUES (2))");
  const unsigned long before = db::leaseCheckRefusals();
  const auto start = std::chrono::steady_clock::now();
  expectEachRefused(
      {
          {"a read", [&] { other->query_row(bg, R"(SELECT COUNT(*) FROM "n")"); }},
          {"a write", [&] { other->exec(bg, R"(INSERT INTO "n" ("v") VALUES (3))"); }},
          {"a transaction begun", [&] { db::Tx again = other->begin(bg); }},
      },
      "second database attachment while the request holds one");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(db::leaseCheckRefusals(), before + 3);
  EXPECT_EQ(other->stats().open, 0);
  const std::string text = leaseLines(log, "second database attachment");
  EXPECT_NE(text.find("held since:"), std::string::npos) << text;
  EXPECT_NE(text.find("asked again at:"), std::string::npos) << text;
  EXPECT_NE(text.find("request_lease_test.cpp"), std::string::npos) << text;
  // The request's own transaction goes on.
  tx.exec(bg, R"(INSERT INTO "n" ("v") VALUES (4))");
  tx.commit();
  EXPECT_EQ(db().query_row(bg, R"(SELECT COUNT(*) AS "c" FROM "n")")->get_int64("c"), 2);
}

// A helper that begins a transaction of its own on the handle while the
// request's is open would commit apart from the request's work: it fails at
// once, and the log names where the request's transaction began and where
// the helper's was asked for.
TEST_F(RequestLease, ATransactionOfItsOwnBesideTheRequestsFailsAtOnceWithBothCallSites) {
  ASSERT_TRUE(db::leaseCheckOn()) << "the test programs run with QORVAN_LEASE_CHECK=1";
  testsupport::LogCapture log;
  const unsigned long before = db::nestedTransactionRefusals();
  db::RequestLeaseScope request;
  db::Tx tx = db().begin(core::Context::with_timeout(bg, 5s));
  tx.exec(bg, R"(INSERT INTO "n" ("v") VALUES (5))");
  const auto start = std::chrono::steady_clock::now();
  const db::Querier onHandle(t_.db());
  expectEachRefused(
      {
          {"a read", [&] { db().query_row(bg, R"(SELECT COUNT(*) FROM "n")"); }},
          {"a write", [&] { db().exec(bg, R"(INSERT INTO "n" ("v") VALUES (6))"); }},
          {"a transaction begun", [&] { db::Tx again = db().begin(bg, db::TxOptions::read_only()); }},
          {"a querier on the handle", [&] { onHandle.query(bg, R"(SELECT "v" FROM "n")"); }},
      },
      "a transaction of its own while the request's is open");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(db::nestedTransactionRefusals(), before + 4);
  const std::string text = leaseLines(log, "a transaction of its own");
  const size_t again = text.find("begun again at:");
  ASSERT_NE(again, std::string::npos) << text;
  const size_t open = text.find("open since:");
  ASSERT_LT(open, again) << text;
  // The request's begin, then the helper's read, each down to this file.
  EXPECT_NE(text.substr(open, again - open).find("request_lease_test.cpp"), std::string::npos) << text;
  EXPECT_NE(text.find("qorvan::db::Database::query_row", again), std::string::npos) << text;
  EXPECT_NE(text.find("request_lease_test.cpp", again), std::string::npos) << text;

  // A step marked as committing on its own runs beside it, and does not see
  // the request's uncommitted row.
  {
    const db::ApartStep apart;
    EXPECT_EQ(db().query_row(bg, R"(SELECT COUNT(*) AS "c" FROM "n")")->get_int64("c"), 0);
  }
  EXPECT_EQ(db::nestedTransactionRefusals(), before + 4);
  // The request's own transaction goes on; the refused write left nothing.
  tx.exec(bg, R"(INSERT INTO "n" ("v") VALUES (7))");
  tx.commit();
  EXPECT_EQ(db().query_row(bg, R"(SELECT COUNT(*) AS "c" FROM "n")")->get_int64("c"), 2);
  EXPECT_EQ(db().stats().open, 1);
}

TEST_F(RequestLease, OutsideARequestTransactionsAreTheirOwn) {
  // Tests and background work may keep several transactions on one thread.
  db().set_max_open_conns(2);
  db::Tx a = db().begin(bg);
  db::Tx b = db().begin(bg);
  EXPECT_NE(attachment(a), attachment(b));
  EXPECT_EQ(db().stats().in_use, 2);
}

// A request's schema work runs outside its lease: the attachment it kept,
// with a statement on a table, goes back to the pool first, so a DDL of
// another thread on that table meets no statement of the request while the
// request waits (for the schema work's turn).
TEST_F(RequestLease, SchemaWorkGivesTheKeptAttachmentBackSoAnotherThreadsDDLGoesThrough) {
  db().set_max_open_conns(4);
  db().exec_ddl(bg, R"(CREATE TABLE "gone" ("v" INTEGER))");
  std::atomic<bool> waiting{false}, dropped{false};
  std::string dropError;
  std::thread request([&] {
    db::RequestLeaseScope scope;
    db().query_row(bg, R"(SELECT COUNT(*) FROM "gone")");
    EXPECT_EQ(db().stats().in_use, 1);
    {
      const db::OutsideRequestLease outside;
      EXPECT_EQ(db().stats().in_use, 0);
      waiting = true;
      while (!dropped) std::this_thread::sleep_for(10ms);
    }
    // The request's next transaction takes an attachment again.
    db().query_row(bg, R"(SELECT COUNT(*) FROM "n")");
    EXPECT_EQ(db().stats().in_use, 1);
  });
  while (!waiting) std::this_thread::sleep_for(10ms);
  try {
    db().exec_ddl(core::Context::with_timeout(bg, 10s), R"(DROP TABLE "gone")");
  } catch (const std::exception& e) {
    dropError = e.what();
  }
  dropped = true;
  request.join();
  EXPECT_EQ(dropError, "");
}

// Schema work that runs no statement (a routine already done) leaves the
// request on its attachment; its first statement gives it back first, so it
// never holds the request's and a pool one at once.
TEST_F(RequestLease, LazySchemaWorkGivesTheKeptAttachmentBackOnlyAsItNeedsThePool) {
  db().set_max_open_conns(1);
  db::RequestLeaseScope scope;
  db().query_row(bg, R"(SELECT COUNT(*) FROM "n")");
  const int64_t leases = db().stats().leases;
  {
    const db::LazyOutsideRequestLease outside;
    EXPECT_EQ(db().stats().in_use, 1);
  }
  db().query_row(bg, R"(SELECT COUNT(*) FROM "n")");
  EXPECT_EQ(db().stats().leases, leases);
  {
    const db::LazyOutsideRequestLease outside;
    // With one attachment in the pool this waits for ever unless the kept
    // one went back first.
    db().query_row(core::Context::with_timeout(bg, 10s), R"(SELECT COUNT(*) FROM "n")");
    EXPECT_EQ(db().stats().in_use, 0);
  }
  EXPECT_EQ(db().stats().leases, leases + 1);
  db().query_row(bg, R"(SELECT COUNT(*) FROM "n")");
  EXPECT_EQ(db().stats().in_use, 1);
  EXPECT_EQ(db().stats().leases, leases + 2);
}

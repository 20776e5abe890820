// A branch's ZATCA counter and previous hash in its row: reads, reservations
// that queue on the row, the hash advance and when an attempt reserves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/env.hpp"
#include "einvoice/material.hpp"
#include "einvoice/server/zatca_chain.hpp"
#include "einvoice/zatca_constants.hpp"
#include "org/branches.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;
using core::env::ScopedSet;

namespace {

// Runs the chain functions straight against a temporary database, without HTTP or a gateway, and
// reads the branch row back after each step. loadBranchZatcaChain shows the next counter and
// previous hash without storing anything, reserveBranchZatcaChain stores the counter it hands out,
// and commitBranchZatcaPih moves the hash on its own. A reserved counter is therefore used up
// whether or not a hash follows. The last test needs no database and checks which settings make an
// attempt reserve at all.
class ZatcaChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initZatcaConstants();
    org::ensureBranchSchema(ctx, tdb.db());
    // Its branches share one name: the chain reads names only.
    tdb.db()->exec(ctx, "DROP INDEX \"IX_branch_liveTxt\"");
  }
  // Both arguments are pasted into the statement, so each must begin with a comma and they must
  // name as many columns as values.
  int64_t branch(const std::string& extra = "", const std::string& values = "") {
    auto tx = tdb->begin(ctx);
    auto row = tx.query_row(ctx, "INSERT INTO \"branch\" (\"branchTxt\"" + extra + ") VALUES ('B'" + values +
                                     ") RETURNING \"branchId\"");
    tx.commit();
    return row->get_int64(0);
  }
  // NULL comes back as -1 and "<null>", which keeps a column never written apart from a stored 0
  // or an empty text.
  std::pair<int64_t, std::string> stored(int64_t id) {
    auto row = tdb->query_row(ctx,
                              "SELECT COALESCE(\"branchZatcaIcv\", -1), COALESCE(\"branchZatcaPih\", '<null>') "
                              "FROM \"branch\" WHERE \"branchId\" = ?",
                              {id});
    return {row->get_int64(0), row->get_string(1)};
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb;
};

}  // namespace

TEST_F(ZatcaChainTest, InitialHashIsTheDigestOfZero) {
  EXPECT_EQ(zatcaInitialPIH(),
            "NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ==");
}

TEST_F(ZatcaChainTest, ReadsReservationsAndHashAdvance) {
  const std::string initial = zatcaInitialPIH();
  const int64_t fresh = branch();
  // Reading changes nothing; reservations store each value they hand out.
  auto r0 = loadBranchZatcaChain(ctx, tdb.db(), fresh);
  EXPECT_EQ(r0.counter, 1);
  EXPECT_EQ(r0.previousHash, initial);
  // The counter 1 was only computed from the NULL in the row, which is still there, so the
  // reservation that follows gets 1 again.
  EXPECT_EQ(stored(fresh).first, -1);
  auto r1 = reserveBranchZatcaChain(ctx, tdb.db(), fresh);
  EXPECT_EQ(r1.counter, 1);
  EXPECT_EQ(r1.previousHash, initial);
  EXPECT_EQ(stored(fresh).first, 1);
  auto r2 = reserveBranchZatcaChain(ctx, tdb.db(), fresh);
  EXPECT_EQ(r2.counter, 2);
  EXPECT_EQ(r2.previousHash, initial);
  EXPECT_EQ(loadBranchZatcaChain(ctx, tdb.db(), fresh).counter, 3);

  // The hash moves trimmed; an empty one stores nothing.
  commitBranchZatcaPih(ctx, tdb.db(), fresh, "  h-1  ");
  // Blanks trim to nothing, so this call leaves the h-1 of the line before in place.
  commitBranchZatcaPih(ctx, tdb.db(), fresh, "   ");
  EXPECT_EQ(stored(fresh).second, "h-1");
  EXPECT_EQ(reserveBranchZatcaChain(ctx, tdb.db(), fresh).previousHash, "h-1");

  // A stored hash of blanks reads as the initial one.
  const int64_t blank = branch(", \"branchZatcaIcv\", \"branchZatcaPih\"", ", 41, '   '");
  // Counter and hash are handled apart: the stored 41 goes on to 42 although the blank hash beside
  // it is ignored.
  auto b = reserveBranchZatcaChain(ctx, tdb.db(), blank);
  EXPECT_EQ(b.counter, 42);
  EXPECT_EQ(b.previousHash, initial);

  // No branch or no handle: counter 1 and the initial hash, nothing read.
  for (const auto& d : std::vector<std::shared_ptr<db::Database>>{tdb.db(), nullptr}) {
    for (int64_t id : {int64_t(0), int64_t(-3)}) {
      EXPECT_EQ(loadBranchZatcaChain(ctx, d, id).counter, 1);
      auto r = reserveBranchZatcaChain(ctx, d, id);
      EXPECT_EQ(r.counter, 1);
      EXPECT_EQ(r.previousHash, initial);
    }
  }
  // The branch has handed out three counters by now, yet without a handle the answer is 1, as for
  // no branch at all.
  EXPECT_EQ(reserveBranchZatcaChain(ctx, nullptr, fresh).counter, 1);

  // A deleted or missing branch: an error, the stored counter unchanged.
  const int64_t gone = branch(", \"branchZatcaIcv\", \"branchIsDeleted\"", ", 5, TRUE");
  for (int64_t id : {gone, int64_t(99999)}) {
    EXPECT_THROW(reserveBranchZatcaChain(ctx, tdb.db(), id), std::exception) << id;
    EXPECT_THROW(loadBranchZatcaChain(ctx, tdb.db(), id), std::exception) << id;
  }
  // Still 5 and not 6: the failed reservation left no trace in the row.
  EXPECT_EQ(stored(gone).first, 5);
  // Unlike the two calls above, moving the hash of a deleted branch does not throw; it simply
  // stores nothing.
  commitBranchZatcaPih(ctx, tdb.db(), gone, "h-2");
  EXPECT_EQ(stored(gone).second, "<null>");
}

TEST_F(ZatcaChainTest, ConcurrentReservationsGetConsecutiveCounters) {
  const int64_t id = branch();
  std::mutex mu;
  std::vector<int64_t> got;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = reserveBranchZatcaChain(ctx, tdb.db(), id);
      // Taken after the reservation and only for the vector, so the lock does not put the threads
      // in line; that is left to the branch row.
      std::lock_guard lock(mu);
      got.push_back(r.counter);
    });
  }
  for (auto& t : threads) t.join();
  // The threads finish in no fixed order, so what is checked is that 1 to 8 were each given out
  // once.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(stored(id).first, 8);
}

TEST(ZatcaChainReserve, WhenAnAttemptReserves) {
  einvoice::testing::TempDir dir;
  const auto keyText = einvoice::testing::readFile(einvoice::testing::dataDir() / "signing_key.pem");
  einvoice::testing::writeFile(dir / "nokey.json", R"({"binarySecurityToken":"TUlJ","secret":"s"})");
  einvoice::testing::writeFile(
      dir / "key.json",
      nlohmann::json{{"binarySecurityToken", "TUlJ"}, {"secret", "s"}, {"privateKeyPem", keyText}}.dump());
  einvoice::testing::writeFile(dir / "bad.json", "not json");
  struct Case {
    const char* name;
    std::optional<std::string> dryRun, submit, csid, keyPath;
    bool want;
  } cases[] = {
      {"dry run, no CSID path", "1", std::nullopt, std::nullopt, std::nullopt, true},
      {"submit on, no CSID path", std::nullopt, "yes", std::nullopt, std::nullopt, true},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"CSID without key, no key path", std::nullopt, std::nullopt, (dir / "nokey.json").string(), std::nullopt, false},
      {"CSID without key, key path", std::nullopt, std::nullopt, (dir / "nokey.json").string(), " /k.pem ", true},
      {"CSID with key", std::nullopt, std::nullopt, (dir / "key.json").string(), std::nullopt, true},
      {"CSID that does not decode", std::nullopt, std::nullopt, (dir / "bad.json").string(), "/k.pem", false},
      {"CSID path of blanks", std::nullopt, std::nullopt, std::string("   "), "/k.pem", false},
  };
  // Dry run or submit is enough alone. Otherwise a CSID file that decodes is needed, with a key
  // inside it or a key path set; the path alone counts, as the test writes no /k.pem. A key path
  // does not make up for a CSID that fails to decode.
  for (const auto& c : cases) {
    // Set inside the loop, so each case's values are undone before the next begins; an empty
    // optional removes the variable.
    ScopedSet a("QORVAN_ZATCA_PHASE2_DRY_RUN", c.dryRun), b("QORVAN_ZATCA_PHASE2_SUBMIT", c.submit),
        d("QORVAN_ZATCA_CSID_PATH", c.csid), e("QORVAN_ZATCA_PRIVATE_KEY_PATH", c.keyPath);
    EXPECT_EQ(shouldReserveZatcaChain(), c.want) << c.name;
  }
}

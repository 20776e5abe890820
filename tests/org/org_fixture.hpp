#pragma once
// One database per suite for the organisation records, and a way to run a
// core in a committed transaction of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "support/error_text.hpp"
#include "support/temp_db.hpp"

namespace qorvan::testsupport {

class OrgSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tdb = new TempDb("org.fdb"); }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }

  static const std::shared_ptr<db::Database>& handle() { return tdb->db(); }

  // fn(tx) in a write transaction, committed when fn returns.
  template <typename F>
  static decltype(auto) inTx(F&& fn, const std::shared_ptr<db::Database>& d = handle()) {
    db::Tx tx = d->begin(ctx);
    if constexpr (std::is_void_v<decltype(fn(tx))>) {
      fn(tx);
      tx.commit();
    } else {
      auto r = fn(tx);
      tx.commit();
      return r;
    }
  }

  static inline TempDb* tdb = nullptr;
  static inline const core::Context ctx = core::Context::background();
};

// The "txt" of each row, in order.
inline std::vector<std::string> rowNames(const nlohmann::json& items) {
  std::vector<std::string> out;
  for (const auto& r : items) out.push_back(r["txt"]);
  return out;
}

// One sort of a list: the names it gives and the sortBy it answers.
struct SortCase {
  std::string sortBy, sortDir, echo;
  std::vector<std::string> names;
};
// list(sortBy, sortDir) returns a page with Items and Query.
template <typename List>
void expectSorts(const List& list, std::span<const SortCase> cases) {
  for (const auto& c : cases) {
    auto page = list(c.sortBy, c.sortDir);
    EXPECT_EQ(rowNames(page.Items), c.names) << c.sortBy << " " << c.sortDir;
    EXPECT_EQ(page.Query.SortBy, c.echo) << c.sortBy;
  }
}

}  // namespace qorvan::testsupport

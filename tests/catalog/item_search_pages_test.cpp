// A later page of a search that one item in five matches, its total counted:
// read down the sort key's index, each item tested in turn, while that
// walk costs less than reading every match through the text index and
// sorting them. Every page is that of the whole sort.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "catalog/item_routes_fixture.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;

class ItemSearchPages : public catalog::testing::ItemRoutes {
 protected:
  std::vector<int64_t> plainIds(const std::string& order) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(
             ctx,
             "SELECT i.\"itemId\" FROM \"item\" i LEFT JOIN \"iGroup\" g ON g.\"iGroupId\" = i.\"itemGroupId\" "
             "AND g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
             "AND (i.\"itemCode\" CONTAINING 'zq' OR i.\"itemTxt\" CONTAINING 'zq') ORDER BY " +
                 order);
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
};

TEST_F(ItemSearchPages, ALaterPageOfADenseSearchWalksTheSortInsteadOfReadingEveryMatch) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 6000) DO BEGIN INSERT INTO \"item\" "
      "(\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES ('K-' || :i, IIF(MOD(:i, 5) = 0, 'Zq tea ' || :i, "
      "'Cup ' || :i), MOD(:i, 37) = 0); i = i + 1; END END");
  ASSERT_EQ(req("GET", "/api/v1/items?search=zq").status, 200);
  app.background.drain();  // the counts' bases
  // No key is made: the count this process made answers meanwhile.
  app.background.hold();
  const int64_t matches = static_cast<int64_t>(plainIds("i.\"itemId\"").size());
  ASSERT_GT(matches, 1000);
  struct Case {
    std::string query, order;
  };
  const Case cases[] = {
      {"", "i.\"itemId\""},
      {"&sortDir=desc", "i.\"itemId\" DESC"},
      {"&sortBy=txt&sortDir=desc", "i.\"itemTxt\" DESC, i.\"itemId\""},
      {"&sortBy=code", "COALESCE(i.\"itemCode\", ''), i.\"itemId\""},
      {"&sortBy=group", "COALESCE(g.\"iGroupTxt\", ''), i.\"itemId\""},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> all = plainIds(c.order);
    // Pages 10 and 20 of 50: a walk of 2,500 and 5,000 items.
    for (const int page : {10, 20}) {
      SCOPED_TRACE(c.query + " page " + std::to_string(page));
      const int64_t texts = testsupport::recordReads(mainDb.db(), "itemSearchText");
      const auto r = req("GET", fmt::format("/api/v1/items?search=zq&pageSize=50&page={}{}", page, c.query));
      ASSERT_EQ(r.status, 200) << r.res.body;
      const nlohmann::json body = r.json();
      EXPECT_EQ(body["totalCount"], matches);
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
      EXPECT_EQ(got, std::vector<int64_t>(all.begin() + (page - 1) * 50, all.begin() + page * 50));
      EXPECT_LT(testsupport::recordReads(mainDb.db(), "itemSearchText") - texts, matches / 4)
          << "the matches read through the text index";
    }
  }
  app.background.release();
  app.background.drain();
}

}  // namespace

// A later page of a search that one item in five matches, its total counted:
// read down the sort key's index, each item tested in turn, while that
// walk costs less than reading every match through the text index and
// sorting them; past that, the matches sorted. Every page is that of the
// whole sort.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/item_routes_fixture.hpp"
#include "support/held_background.hpp"
#include "support/http_call.hpp"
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
  // 6,000 items, one in five named "Zq tea", one in 37 deleted.
  void seedSixThousand() {
    exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 6000) DO BEGIN INSERT INTO \"item\" "
        "(\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES ('K-' || :i, IIF(MOD(:i, 5) = 0, 'Zq tea ' || :i, "
        "'Cup ' || :i), MOD(:i, 37) = 0); i = i + 1; END END");
  }
  // The live items text matches in their code, name or a barcode row.
  std::vector<int64_t> searched(const std::string& text, const std::string& order) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(
             ctx,
             "SELECT i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
             "AND (i.\"itemCode\" CONTAINING ? OR i.\"itemTxt\" CONTAINING ? OR EXISTS (SELECT 1 FROM "
             "\"itemBarcode\" b WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" "
             "CONTAINING ?)) ORDER BY " +
                 order,
             {text, text, text});
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  // Page page of 50 of the search sorted by query against the slice of all
  // (the whole sort) and its total.
  void expectPage(const std::string& query, int64_t page, const std::vector<int64_t>& all, int64_t matches) {
    const auto r = req("GET", fmt::format("/api/v1/items?search=zq&pageSize=50&page={}{}", page, query));
    ASSERT_EQ(r.status, 200) << r.res.body;
    const nlohmann::json body = r.json();
    EXPECT_EQ(body["totalCount"], matches);
    std::vector<int64_t> got;
    for (const auto& it : body["items"]) got.push_back(it["id"]);
    const auto from = std::min(all.size(), static_cast<size_t>((page - 1) * 50));
    EXPECT_EQ(got, std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 50))));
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
    for (const int64_t page : {10, 20}) {
      SCOPED_TRACE(c.query + " page " + std::to_string(page));
      const int64_t texts = testsupport::recordReads(mainDb.db(), "itemSearchText");
      expectPage(c.query, page, all, matches);
      EXPECT_LT(testsupport::recordReads(mainDb.db(), "itemSearchText") - texts, matches / 4)
          << "the matches read through the text index";
    }
  }
  app.background.release();
  app.background.drain();
}

// A page near the end of a search of a thousand matches among many more
// items is read from the matches the text index names, sorted: each sort
// each way gives the slice of the whole sort, ties by id.
TEST_F(ItemSearchPages, ADeepPageOfManyMatchesIsTheSliceOfTheSort) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 12000) DO BEGIN INSERT INTO \"item\" "
      "(\"itemCode\", \"itemTxt\", \"itemType\", \"itemIsDeleted\") VALUES ('K-' || :i, IIF(MOD(:i, 11) = 0, "
      "'Zq tea ' || :i, 'Cup ' || :i), IIF(MOD(:i, 3) = 0, 'kind ' || MOD(:i, 4), NULL), MOD(:i, 37) = 0); "
      "i = i + 1; END END");
  ASSERT_EQ(req("GET", "/api/v1/items?search=zq").status, 200);
  app.background.drain();
  const auto matches = static_cast<int64_t>(plainIds("i.\"itemId\"").size());
  ASSERT_GE(matches, 1000);
  struct Case {
    std::string query, order;
  };
  const Case cases[] = {
      {"&sortDir=desc", "i.\"itemId\" DESC"},
      {"&sortBy=txt", "i.\"itemTxt\", i.\"itemId\""},
      {"&sortBy=txt&sortDir=desc", "i.\"itemTxt\" DESC, i.\"itemId\""},
      {"&sortBy=type&sortDir=desc", "COALESCE(i.\"itemType\", '') DESC, i.\"itemId\""},
      {"&sortBy=group", "COALESCE(g.\"iGroupTxt\", ''), i.\"itemId\""},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> all = plainIds(c.order);
    for (const int64_t page : {matches / 50, matches / 50 + 1}) {
      SCOPED_TRACE(c.query + " page " + std::to_string(page));
      expectPage(c.query, page, all, matches);
    }
  }
}

// A deep page by id, each way, of a search whose key names exactly its
// matches, among many more items: its ids come from the text index alone,
// so it reads no item but its own rows and the few deleted ones, and stays
// the slice of the sort after writes of another transaction (a match added,
// one renamed away, one deleted).
TEST_F(ItemSearchPages, ADeepPageByIdReadsNoMatchButItsOwn) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 12000) DO BEGIN INSERT INTO \"item\" "
      "(\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES ('K-' || :i, IIF(MOD(:i, 11) = 0, 'Zq tea ' || :i, "
      "'Cup ' || :i), MOD(:i, 97) = 0); i = i + 1; END END");
  ASSERT_EQ(req("GET", "/api/v1/items?search=zq").status, 200);
  app.background.drain();
  const std::string writes[] = {
      "",
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('K-new', 'Zq new')",
      "UPDATE \"item\" SET \"itemTxt\" = 'Cup again' WHERE \"itemTxt\" = 'Zq tea 11000'",
      "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemTxt\" = 'Zq tea 11990'",
  };
  for (const std::string& w : writes) {
    if (!w.empty()) exec(w);
    app.background.drain();
    const auto matches = static_cast<int64_t>(plainIds("i.\"itemId\"").size());
    ASSERT_GE(matches, 1000);
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> all = plainIds(dir == "asc" ? "i.\"itemId\"" : "i.\"itemId\" DESC");
      for (const int64_t page : {matches / 50 - 1, matches / 50 + 1}) {
        SCOPED_TRACE(fmt::format("{} page {} after '{}'", dir, page, w));
        const int64_t before = testsupport::recordReads(mainDb.db(), "item");
        expectPage("&sortDir=" + dir, page, all, matches);
        // Against the thousand and more matches read to sort them.
        EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 300) << "items read";
      }
    }
  }
}

// A far page by name or code of a search most items match walks from the
// marks an earlier walk of that search kept, not from its first match: a
// page asked again, or the next, reads a few hundred items instead of every
// item up to it. Writes of another transaction that move the matches (a
// match added, renamed away, deleted, a barcode row that matches, a code
// changed) drop the marks, and every page stays the slice of the whole sort.
TEST_F(ItemSearchPages, AFarPageByNameWalksFromTheMarksOfTheSearch) {
  seedSixThousand();
  ASSERT_EQ(req("GET", "/api/v1/items?search=zq").status, 200);
  app.background.drain();
  const auto matchingIds = [&](const std::string& order) { return searched("zq", order); };
  struct Case {
    std::string query, order;
  };
  const Case cases[] = {
      {"&sortBy=txt&sortDir=desc", "i.\"itemTxt\" DESC, i.\"itemId\""},
      {"&sortBy=txt", "i.\"itemTxt\", i.\"itemId\""},
      {"&sortBy=code&sortDir=desc", "COALESCE(i.\"itemCode\", '') DESC, i.\"itemId\""},
  };
  const std::string writes[] = {
      "",
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('K-new', 'Zq tea 1500 new')",
      "UPDATE \"item\" SET \"itemTxt\" = 'Cup again' WHERE \"itemTxt\" = 'Zq tea 1200'",
      "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemTxt\" = 'Zq tea 2000'",
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") SELECT \"itemId\", 'ZQ-1' "
      "FROM \"item\" WHERE \"itemCode\" IN ('K-2001', 'K-3002')",
      "UPDATE \"item\" SET \"itemCode\" = 'K-0' WHERE \"itemCode\" = 'K-4500'",
  };
  for (const std::string& w : writes) {
    if (!w.empty()) exec(w);
    app.background.drain();
    const auto matches = static_cast<int64_t>(matchingIds("i.\"itemId\"").size());
    ASSERT_GT(matches, 1000);
    for (const Case& c : cases) {
      const std::vector<int64_t> all = matchingIds(c.order);
      // Page 20 walks once (its marks kept under this count of changes),
      // then 20 again and 21 from the marks; from its first match the walk
      // reads some 5,000 items.
      std::vector<int64_t> reads;
      for (const int64_t page : {20, 20, 21}) {
        SCOPED_TRACE(fmt::format("{} page {} after '{}'", c.query, page, w));
        const int64_t before = testsupport::recordReads(mainDb.db(), "item");
        expectPage(c.query, page, all, matches);
        reads.push_back(testsupport::recordReads(mainDb.db(), "item") - before);
      }
      EXPECT_LT(reads[reads.size() - 2], 2000) << "page 20 asked again";
      EXPECT_LT(reads.back(), 2000) << "page 21 after it";
    }
  }
}

// A search of one letter (too short for the text index) that many items
// match, by name or code: its early pages read down that key's index, each
// item tested in turn, instead of reading and sorting every match; each is
// the slice of the whole sort, ties by id.
TEST_F(ItemSearchPages, AOneLetterSearchByNameWalksTheNameInsteadOfSortingEveryMatch) {
  seedSixThousand();
  ASSERT_EQ(req("GET", "/api/v1/items").status, 200);
  app.background.drain();
  const auto matches = static_cast<int64_t>(searched("5", "i.\"itemId\"").size());
  ASSERT_GT(matches, 1000);
  struct Case {
    std::string query, order;
  };
  const Case cases[] = {
      {"&sortBy=txt&sortDir=desc", "i.\"itemTxt\" DESC, i.\"itemId\""},
      {"&sortBy=txt", "i.\"itemTxt\", i.\"itemId\""},
      {"&sortBy=code&sortDir=desc", "COALESCE(i.\"itemCode\", '') DESC, i.\"itemId\""},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> all = searched("5", c.order);
    for (const int64_t page : {1, 3}) {
      SCOPED_TRACE(c.query + " page " + std::to_string(page));
      const int64_t before = testsupport::recordReads(mainDb.db(), "item");
      const auto r = req("GET", fmt::format("/api/v1/items?search=5&pageSize=50&page={}{}", page, c.query));
      ASSERT_EQ(r.status, 200) << r.res.body;
      const nlohmann::json body = r.json();
      EXPECT_EQ(body["totalCount"], matches);
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
      const auto from = static_cast<size_t>((page - 1) * 50);
      EXPECT_EQ(got, std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.begin() + static_cast<std::ptrdiff_t>(from + 50)));
      // The count reads every item once; the sort of the matches read them
      // all again.
      EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 8000) << "items read";
    }
  }
}

// A search of one character most items hold: its total and its first page
// each way are the whole read's; once its count is kept, a page reads about
// its own items, not every item to count the matches (a rare one reads its
// few through the text index); writes of another
// transaction (an insert, a rename out of the search, a barcode into it, a
// deletion) show in the next total and page.
TEST_F(ItemSearchPages, AOneCharacterSearchKeepsItsCountAndReadsItsPage) {
  seedSixThousand();
  ASSERT_EQ(req("GET", "/api/v1/items").status, 200);
  app.background.drain();
  struct Case {
    std::string query, order;
  };
  const Case cases[] = {{"", "i.\"itemId\""},
                        {"&sortDir=desc&page=2", "i.\"itemId\" DESC"},
                        {"&sortBy=txt&page=3", "i.\"itemTxt\", i.\"itemId\""}};
  const auto expectPages = [&](const std::string& when, bool bounded) {
    const auto matches = static_cast<int64_t>(searched("5", "i.\"itemId\"").size());
    ASSERT_GT(matches, 1000) << when;  // a search worth keeping
    for (const Case& c : cases) {
      SCOPED_TRACE(when + ": " + c.query);
      const std::vector<int64_t> all = searched("5", c.order);
      std::optional<testsupport::HeldBackground> held(std::in_place, app.background);
      const int64_t before = testsupport::recordReads(mainDb.db(), "item");
      const auto r = req("GET", "/api/v1/items?search=5&pageSize=50" + c.query);
      const int64_t read = testsupport::recordReads(mainDb.db(), "item") - before;
      held.reset();
      app.background.drain();
      ASSERT_EQ(r.status, 200) << r.res.body;
      const nlohmann::json body = r.json();
      EXPECT_EQ(body["totalCount"], matches);
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
      const auto from = static_cast<size_t>((body["page"].get<int64_t>() - 1) * 50);
      EXPECT_EQ(got, std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.begin() + static_cast<std::ptrdiff_t>(from + 50)));
      // The count alone reads all 6,000 items.
      if (bounded) {
        EXPECT_LT(read, 2500) << "items read";
      }
    }
  };
  expectPages("first", false);
  expectPages("kept", true);
  // A rare one: its few items named by the text index, not every item
  // tested, for its count and its page.
  for (const char* name : {"Jam", "Jelly", "Fig jar"})
    exec("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?)",
         {std::string("R-") + name, std::string(name)});
  {
    const std::vector<int64_t> rare = searched("j", "i.\"itemId\"");
    ASSERT_EQ(rare.size(), 3u);
    const testsupport::HeldBackground held(app.background);
    const int64_t before = testsupport::recordReads(mainDb.db(), "item");
    const auto r = req("GET", "/api/v1/items?search=j&pageSize=50");
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 300) << "items read";
    ASSERT_EQ(r.status, 200) << r.res.body;
    const nlohmann::json body = r.json();
    std::vector<int64_t> got;
    for (const auto& it : body["items"]) got.push_back(it["id"]);
    EXPECT_EQ(got, rare);
    EXPECT_EQ(body["totalCount"], 3);
  }
  const std::vector<std::string> writes = {
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('N-1', 'New 5')",
      "UPDATE \"item\" SET \"itemCode\" = 'K-x', \"itemTxt\" = 'Cup x' WHERE \"itemCode\" = 'K-15'",
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") SELECT \"itemId\", '555' "
      "FROM \"item\" WHERE \"itemCode\" = 'K-16'",
      "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemCode\" = 'K-25'",
  };
  for (const std::string& w : writes) {
    exec(w);
    expectPages(w, true);
  }
  // An Arabic letter too (it has no case): a common one keeps its count, a
  // rare one reads its few items through the text index.
  exec("UPDATE \"item\" SET \"itemTxt\" = 'شاي ' || \"itemId\" WHERE MOD(\"itemId\", 5) = 1");
  exec("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('C-1', 'قهوة')");
  for (const std::string letter : {"ش", "ق"}) {
    const std::vector<int64_t> all = searched(letter, "i.\"itemId\"");
    ASSERT_FALSE(all.empty());
    const bool rare = all.size() < 50;
    const std::string target = "/api/v1/items?pageSize=50&search=" + testsupport::urlEncoded(letter);
    for (const char* when : {"first", "kept"}) {
      SCOPED_TRACE(letter + " " + when);
      std::optional<testsupport::HeldBackground> held(std::in_place, app.background);
      const int64_t before = testsupport::recordReads(mainDb.db(), "item");
      const auto r = req("GET", target);
      const int64_t read = testsupport::recordReads(mainDb.db(), "item") - before;
      held.reset();
      app.background.drain();
      ASSERT_EQ(r.status, 200) << r.res.body;
      const nlohmann::json body = r.json();
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
      EXPECT_EQ(got, std::vector<int64_t>(all.begin(),
                                          all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(50, all.size()))));
      // Every item tested reads over 7,000.
      if (rare || std::string(when) == "kept") {
        EXPECT_LT(read, rare ? 300 : 2500) << "items read";
      }
    }
  }
}

}  // namespace

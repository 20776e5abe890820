// A search most items match reads its total from a kept count; through the
// item list and the sales catalogue that total must stay the number of items
// the CONTAINING conditions match, after concurrent writers of items and of
// their barcodes (inserts, edits, deletions, rollbacks, one item and its
// barcodes written at once) and folds running beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_list.hpp"
#include "commercial_fixture.hpp"
#include "core/error.hpp"
#include "handler/kept_search_counts.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

constexpr const char* kItemListCount =
    "SELECT COUNT(*) FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "AND (i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemType\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemPlace\" CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"itemBarcode\" sb "
    "WHERE sb.\"itemBarcodeItemId\" = i.\"itemId\" AND sb.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222))))";
constexpr const char* kCatalogCount =
    "SELECT COUNT(*) FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "AND i.\"itemIsAcceptSale\" IS DISTINCT FROM FALSE AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE "
    "AND (i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"itemBarcode\" b "
    "WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222))))";

// Past the count a search needs to be kept.
constexpr int kNumbered = 1200;
constexpr int kPlain = 60;

class KeptSearchCount : public testsupport::SalesCommHttp {
 public:
  void SetUp() override {
    SalesCommHttp::SetUp();
    // The first requests make the text index and the log's triggers.
    ASSERT_EQ(get("/api/v1/items?search=zz").status, 200);
    ASSERT_EQ(get("/api/v1/sales/catalog?search=zz").status, 200);
    // Numbered items, each with a barcode row holding "10"; plain ones
    // whose texts hold no "10" until a writer puts it there.
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE id BIGINT; BEGIN "
        "WHILE (i <= {0}) DO BEGIN "
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsBlockSale\") VALUES ('N-' || :i, 'Part ' || :i, "
        "IIF(MOD(:i, 7) = 0, TRUE, NULL)) RETURNING \"itemId\" INTO :id; "
        "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (:id, '21' || LPAD(:i, 8, '0')); "
        "i = i + 1; END "
        "i = 1; WHILE (i <= {1}) DO BEGIN "
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P-' || :i, 'Plain ' || :i); "
        "i = i + 1; END END",
        kNumbered, kPlain));
    for (auto r =
             inst.db()->query(inst.ctx(), "SELECT \"itemId\" FROM \"item\" WHERE \"itemTxt\" STARTING WITH 'Plain'");
         r.next();)
      plain.push_back(r.get_int64(0));
    for (auto r = inst.db()->query(inst.ctx(),
                                   "SELECT FIRST 200 \"itemId\" FROM \"item\" WHERE \"itemTxt\" STARTING WITH 'Part'");
         r.next();)
      numbered.push_back(r.get_int64(0));
  }

  int64_t reference(const char* sql, int params, const std::string& search) {
    std::vector<db::Value> p;
    for (int i = 0; i < params; ++i) p.emplace_back(search);
    return count(sql, p);
  }
  int64_t total(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    return r.json()["totalCount"].get<int64_t>();
  }
  // Both routes, each way the search may be written, against their counts.
  void expectCounted(const std::string& when) {
    for (const std::string s : {"10", "210", "x"}) {
      SCOPED_TRACE(when + ", search " + s);
      EXPECT_EQ(total("/api/v1/items?search=" + s), reference(kItemListCount, 6, s));
      EXPECT_EQ(total("/api/v1/sales/catalog?search=" + s), reference(kCatalogCount, 4, s));
    }
  }
  int64_t keys() { return count("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyText\" = '10'"); }

  std::vector<int64_t> plain, numbered;
};

// The catalogue's kept count is its own, folded when its route asks; the
// test folds the item list's beside the writers.
const handler::KeptSearchCount& itemListCount() { return catalog::itemSearchKeptCount(); }

}  // namespace

TEST_F(KeptSearchCount, EqualsTheContainingCountAfterConcurrentWritersOfItemsAndBarcodes) {
  // The first searches count and ask for their keys, made in the
  // background once the older writers ended.
  expectCounted("before any key");
  for (int i = 0; i < 4 && keys() < 2; ++i) {
    get("/api/v1/items?search=10");
    app.background.drain();
    get("/api/v1/sales/catalog?search=10");
    app.background.drain();
  }
  ASSERT_EQ(keys(), 2) << "both routes keep the search most items match";
  expectCounted("keys made");

  // One item and its barcodes written at once by two writers, both ways.
  const int64_t p = plain.front();
  {
    db::Tx barcode = inst.db()->begin(bg), rename = inst.db()->begin(bg);
    barcode.exec(bg, "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, 'B10')", {p});
    rename.exec(bg, "UPDATE \"item\" SET \"itemTxt\" = 'Plain A10' WHERE \"itemId\" = ?", {p});
    barcode.commit();
    rename.commit();
  }
  expectCounted("an item and its barcode made to match at once");
  {
    db::Tx barcode = inst.db()->begin(bg), rename = inst.db()->begin(bg), undone = inst.db()->begin(bg);
    barcode.exec(bg, "DELETE FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ?", {p});
    rename.exec(bg, "UPDATE \"item\" SET \"itemTxt\" = 'Plain A' WHERE \"itemId\" = ?", {p});
    undone.exec(bg, "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, '1010')",
                {plain[1]});
    expectCounted("writers open");
    barcode.commit();
    rename.commit();
    undone.rollback();
  }
  expectCounted("both undone at once, a third rolled back");

  constexpr int kWriters = 5, kRounds = 30;
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 rng(40 + w);
      auto db = inst.db();
      for (int round = 0; round < kRounds; ++round) {
        db::Tx tx = db->begin(bg);
        try {
          for (int step = 0; step < 3; ++step) {
            const int64_t pl = plain[rng() % plain.size()], nu = numbered[rng() % numbered.size()];
            switch (rng() % 9) {
              case 0:
                tx.exec(bg, "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?)",
                        {fmt::format("W{}-{}", w, round * 10 + step),
                         fmt::format("New {} {}-{}", rng() % 2 ? "10" : "x", w, round * 10 + step)});
                break;
              case 1:
                tx.exec(bg, "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, ?)",
                        {pl, rng() % 2 ? "X10" : "XY"});
                break;
              case 2:
                tx.exec(bg, "DELETE FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ?", {rng() % 2 ? pl : nu});
                break;
              case 3:
                tx.exec(bg, "UPDATE \"item\" SET \"itemTxt\" = ? WHERE \"itemId\" = ?",
                        {fmt::format("Plain {}{}", rng() % 2 ? "10-" : "", pl), pl});
                break;
              case 4:
                tx.exec(bg, "UPDATE \"item\" SET \"itemIsDeleted\" = ? WHERE \"itemId\" = ?",
                        {rng() % 3 ? db::Value(true) : db::Value(), rng() % 2 ? pl : nu});
                break;
              case 5:
                tx.exec(bg, "UPDATE \"item\" SET \"itemIsBlockSale\" = ?, \"itemIsAcceptSale\" = ? WHERE \"itemId\" = ?",
                        {rng() % 2 == 0, rng() % 3 ? db::Value() : db::Value(false), nu});
                break;
              case 6:
                tx.exec(bg, "UPDATE \"itemBarcode\" SET \"itemBarcodeItemId\" = ? WHERE \"itemBarcodeItemId\" = ?",
                        {pl, nu});
                break;
              case 7:
                tx.exec(bg,
                        "DELETE FROM \"item\" WHERE \"itemId\" = ? AND NOT EXISTS (SELECT 1 FROM \"itemBarcode\" "
                        "WHERE \"itemBarcodeItemId\" = ?)",
                        {pl, pl});
                break;
              default:
                tx.exec(bg, "UPDATE \"item\" SET \"itemAverageCost\" = ? WHERE \"itemId\" = ?",
                        {int64_t(rng() % 50), nu});
                break;
            }
          }
          if (rng() % 4 == 0) tx.rollback();
          else tx.commit();
        } catch (const core::Error&) {
          tx.rollback();  // a row another writer holds
        }
      }
    });
  }
  std::thread folder([&] {
    while (writing) {
      try {
        handler::settleKeptSearchCount(bg, inst.db(), itemListCount());
      } catch (const core::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Reads through the routes while they write.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(get("/api/v1/items?search=10").status, 200);
    EXPECT_EQ(get("/api/v1/sales/catalog?search=10").status, 200);
  }
  for (auto& t : writers) t.join();
  writing = false;
  folder.join();
  expectCounted("after the writers");
  exec("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('LAST-10', 'Last')");
  const int64_t before =
      count("SELECT MIN(\"keptSearchKeyUpTo\") FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'item'");
  ASSERT_TRUE(handler::settleKeptSearchCount(bg, inst.db(), itemListCount()));
  EXPECT_GT(count("SELECT MIN(\"keptSearchKeyUpTo\") FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'item'"),
            before);
  expectCounted("folded");
}

// An item saved through its routes with barcodes lands in the kept count
// like any other writer's rows, and so does its deletion.
TEST_F(KeptSearchCount, AnItemSavedWithBarcodesThroughItsRoutesIsCounted) {
  ASSERT_TRUE(handler::settleKeptSearchCount(bg, inst.db(), catalog::itemSearchKeptCount(), "10"));
  ASSERT_EQ(keys(), 1);
  const int64_t was = total("/api/v1/items?search=10");
  EXPECT_EQ(was, reference(kItemListCount, 6, "10"));
  auto made = send("POST", "/api/v1/items", {{"code", "SAVED-1"}, {"txt", "Saved"}, {"barcodeTxt", "9910"}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  const int64_t id = made.json()["item"]["id"].get<int64_t>();
  EXPECT_EQ(total("/api/v1/items?search=10"), was + 1);
  auto plainItem = send("POST", "/api/v1/items", {{"code", "SAVED-2"}, {"txt", "Saved two"}});
  ASSERT_EQ(plainItem.status, 200) << plainItem.res.body;
  const std::string rows =
      "/api/v1/items/" + std::to_string(plainItem.json()["item"]["id"].get<int64_t>()) + "/barcodes";
  ASSERT_EQ(send("POST", rows, {{"txt", "ROW-10"}}).status, 200);
  ASSERT_EQ(send("POST", rows, {{"txt", "ROW-210"}}).status, 200);
  EXPECT_EQ(total("/api/v1/items?search=10"), was + 2);
  ASSERT_EQ(call("DELETE", "/api/v1/items/" + std::to_string(id)).status, 200);
  EXPECT_EQ(total("/api/v1/items?search=10"), was + 1);
  EXPECT_EQ(was + 1, reference(kItemListCount, 6, "10"));
}

// A writer older than the key, still open while the key is asked for, is
// waited for: its rows count once, whether they reach the key or a touch.
TEST_F(KeptSearchCount, AWriterOlderThanTheKeyCountsOnce) {
  db::Tx older = inst.db()->begin(bg);
  older.exec(bg, "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('OLD-10', 'Older')");
  older.exec(bg, "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, 'X10')",
             {plain.back()});
  std::atomic<bool> made{false};
  std::thread key([&] { made = handler::settleKeptSearchCount(bg, inst.db(), itemListCount(), "10"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  older.exec(bg, "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {numbered.front()});
  older.commit();
  key.join();
  ASSERT_TRUE(made);
  ASSERT_EQ(keys(), 1);
  expectCounted("the older writer ended");
}

// Stock takes from the warehouse preview to the post, and the stocktaking
// report over posted takes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog/item_list.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "handler/app.hpp"
#include "stock/module.hpp"
#include "stock/stock_takes.hpp"
#include "stock/stock_demo_seeds.hpp"
#include "stock/stocktake_tallies.hpp"
#include "stock/stock_docs_fixture.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

class StockTakes : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    wh = addWarehouse("Main");
    a = addItem("Apple");
    b = addItem("Bread");
    c = addItem("Cheese");
  }
  json take(json lines) { return create("stock-takes", {{"warehouseId", wh}, {"lines", std::move(lines)}}); }
  json line(int64_t item, double system, double counted, double rate = 0) {
    return {{"itemId", item}, {"systemQty", system}, {"countedQty", counted}, {"conversionRate", rate}};
  }
  int64_t postedTake(json lines) {
    const int64_t id = take(std::move(lines))["id"];
    EXPECT_EQ(post("stock-takes", id).status, 200);
    return id;
  }
  // The totals read the old way: every live line of the live posted takes,
  // summed here.
  // search: the lines whose take's number or warehouse name or whose
  // item's code or name contains it (ASCII, any case).
  json handTotals(bool variancesOnly, const std::string& from, const std::string& search = "") {
    std::string sql =
        "SELECT h.\"stockTakeId\", l.\"stockTakeLineSystemQty\", l.\"stockTakeLineCountedQty\", "
        "h.\"stockTakeDocumentNo\", w.\"warehouseTxt\", i.\"itemCode\", i.\"itemTxt\" FROM \"stockTake\" h "
        "JOIN \"stockTakeLine\" l ON l.\"stockTakeId\" = h.\"stockTakeId\" LEFT JOIN \"warehouse\" w ON "
        "w.\"warehouseId\" = h.\"stockTakeWarehouseId\" LEFT JOIN \"item\" i ON i.\"itemId\" = "
        "l.\"stockTakeLineItemId\" WHERE h.\"stockTakeIsDeleted\" IS DISTINCT "
        "FROM TRUE AND UPPER(COALESCE(h.\"stockTakeStatus\", '')) = 'POSTED' AND l.\"stockTakeLineIsDeleted\" IS "
        "DISTINCT FROM TRUE";
    const auto lower = [](std::string t) {
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return t;
    };
    const auto contains = [&](const db::Row& r, int col) {
      return lower(r.opt_string(col).value_or("")).find(lower(search)) != std::string::npos;
    };
    std::vector<db::Value> args;
    if (!from.empty()) {
      sql += " AND h.\"stockTakeDate\" >= CAST(? AS TIMESTAMP)";
      args.emplace_back(from);
    }
    db::Rows r = db()->query(ctx(), sql, args);
    int64_t rows = 0;
    std::set<int64_t> takes;
    core::Decimal plus, minus;
    while (r.next()) {
      const core::Decimal v = r.opt_decimal(2).value_or(core::Decimal()) - r.opt_decimal(1).value_or(core::Decimal());
      if (variancesOnly && v.is_zero()) continue;
      if (!search.empty() && !contains(r, 3) && !contains(r, 4) && !contains(r, 5) && !contains(r, 6)) continue;
      ++rows;
      takes.insert(r.get_int64(0));
      if (core::Decimal() < v) plus = plus + v;
      if (v < core::Decimal()) minus = minus + v;
    }
    return {{"rowCount", rows},
            {"takeCount", takes.size()},
            {"variancePlus", plus.to_double()},
            {"varianceMinus", minus.to_double()}};
  }
  // The report's rows by hand: (take, item, variance) in its order.
  using Row = std::tuple<int64_t, int64_t, double>;
  std::vector<Row> handRows(const std::string& search, bool variancesOnly, const std::string& from) {
    const auto lower = [](std::string t) {
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return t;
    };
    std::vector<db::Value> args;
    std::string sql =
        "SELECT h.\"stockTakeId\", l.\"stockTakeLineItemId\", COALESCE(l.\"stockTakeLineCountedQty\", 0) - "
        "COALESCE(l.\"stockTakeLineSystemQty\", 0), h.\"stockTakeDocumentNo\", w.\"warehouseTxt\", i.\"itemCode\", "
        "i.\"itemTxt\" FROM \"stockTake\" h JOIN \"stockTakeLine\" l ON l.\"stockTakeId\" = h.\"stockTakeId\" LEFT "
        "JOIN \"warehouse\" w ON w.\"warehouseId\" = h.\"stockTakeWarehouseId\" LEFT JOIN \"item\" i ON i.\"itemId\" "
        "= l.\"stockTakeLineItemId\" WHERE h.\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE AND "
        "UPPER(h.\"stockTakeStatus\") = 'POSTED' AND l.\"stockTakeLineIsDeleted\" IS DISTINCT FROM TRUE";
    if (!from.empty()) {
      sql += " AND h.\"stockTakeDate\" >= CAST(? AS TIMESTAMP)";
      args.emplace_back(from + " 00:00:00");
    }
    sql +=
        " ORDER BY h.\"stockTakeDate\" DESC, h.\"stockTakeId\" DESC, l.\"stockTakeLineSortOrder\", "
        "l.\"stockTakeLineId\"";
    std::vector<Row> out;
    for (db::Rows r = db()->query(ctx(), sql, args); r.next();) {
      const double v = r.opt_decimal(2).value_or(core::Decimal()).to_double();
      bool hit = false;
      for (int col = 3; col <= 6; ++col)
        hit = hit || lower(r.opt_string(col).value_or("")).find(lower(search)) != std::string::npos;
      if (hit && (!variancesOnly || v != 0)) out.emplace_back(r.get_int64(0), r.get_int64(1), v);
    }
    return out;
  }
  // The rows of a reply of the report, as handRows gives them.
  static std::vector<Row> rowsOf(const json& reply) {
    std::vector<Row> out;
    for (const json& r : reply["items"])
      out.emplace_back(r["takeId"].get<int64_t>(), r["itemId"].get<int64_t>(), r["variance"].get<double>());
    return out;
  }
  // A search as the screen asks it (query), and its whole reply checked
  // against the lines read here: want gets its rows, hand its totals.
  void expectWholeSearch(const std::string& search, bool variancesOnly, const std::string& from, std::string& query,
                         std::vector<Row>& want, json& hand) {
    query = "search=" + search;
    if (variancesOnly) query += "&variancesOnly=true";
    if (!from.empty()) query += "&from=" + from;
    want = handRows(search, variancesOnly, from);
    hand = handTotals(variancesOnly, from.empty() ? "" : from + " 00:00:00", search);
    // A fold queued before moves the tallies' mark: done before the read
    // that keeps the search's totals, not between it and the kept read.
    app.background.drain();
    const auto whole = get("/api/v1/reports/stocktaking?all=true&" + query);
    ASSERT_EQ(whole.status, 200) << whole.res.body;
    json s = whole.json()["summary"];
    for (const char* k : {"from", "to", "note"}) s.erase(k);
    EXPECT_EQ(s, hand);
    EXPECT_EQ(rowsOf(whole.json()), want);
  }
  // The line of the item on the take.
  int64_t lineOf(int64_t takeId, int64_t item) {
    return db()
        ->query_row(ctx(),
                    "SELECT \"stockTakeLineId\" FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND "
                    "\"stockTakeLineItemId\" = ?",
                    {takeId, item})
        ->get_int64(0);
  }
  // The take of that number.
  int64_t takeOf(const std::string& no) {
    return db()
        ->query_row(ctx(), "SELECT \"stockTakeId\" FROM \"stockTake\" WHERE \"stockTakeDocumentNo\" = ?", {no})
        ->get_int64(0);
  }
  bool foldTallies() {
    // A background fold may hold the fold row a moment.
    for (int i = 0; i < 100; ++i) {
      if (stock::foldStocktakeTallies(ctx(), db(), std::chrono::seconds(10))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Each writer on a thread of its own, each of its statements on its own
  // connection and transaction, while folds run and url is read: the
  // statements that failed.
  using OnItsOwn = std::function<void(const std::string&, const std::vector<db::Value>&)>;
  int writeAtOnce(const std::vector<std::function<void(const OnItsOwn&)>>& writers, const std::string& url) {
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    const OnItsOwn onItsOwn = [&](const std::string& sql, const std::vector<db::Value>& args) {
      try {
        db::Tx tx = db()->begin(ctx());
        tx.exec(ctx(), sql, args);
        tx.commit();
      } catch (const std::exception&) {
        ++failures;
      }
    };
    std::vector<std::thread> threads;
    for (const auto& w : writers) threads.emplace_back([&] { w(onItsOwn); });
    std::thread folder([&] {
      while (writing) stock::foldStocktakeTallies(ctx(), db(), std::chrono::milliseconds(500));
    });
    std::thread reader([&] {
      while (writing) EXPECT_EQ(get(url).status, 200);
    });
    for (auto& t : threads) t.join();
    writing = false;
    folder.join();
    reader.join();
    return failures.load();
  }
  using Writer = std::function<void(const OnItsOwn&)>;
  Writer posts(std::vector<int64_t> drafts) {
    return [this, drafts](const OnItsOwn&) {
      for (int64_t d : drafts) EXPECT_EQ(post("stock-takes", d).status, 200);
    };
  }
  // Draft, Posted, Draft again.
  static Writer statusFlips(std::vector<int64_t> ids) {
    return [ids](const OnItsOwn& onItsOwn) {
      for (int round = 0; round < 3; ++round)
        for (int64_t id : ids)
          onItsOwn("UPDATE \"stockTake\" SET \"stockTakeStatus\" = ? WHERE \"stockTakeId\" = ?",
                   {round % 2 ? "Posted" : "Draft", id});
    };
  }
  // Each take's counts up by 1.5 and a line added, of the items in turn.
  static Writer recounts(std::vector<int64_t> ids, std::vector<int64_t> items) {
    return [ids, items](const OnItsOwn& onItsOwn) {
      for (size_t k = 0; k < ids.size(); ++k) {
        onItsOwn(
            "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = \"stockTakeLineCountedQty\" + 1.5 WHERE "
            "\"stockTakeId\" = ?",
            {ids[k]});
        onItsOwn(
            "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
            "\"stockTakeLineCountedQty\") VALUES (?, ?, 5, 1)",
            {ids[k], items[k % items.size()]});
      }
    };
  }
  // total items coded `in` (the first `matching`) or `out` and their number
  // padded to `digits`, named "Ware n".
  void addCodedItems(int total, int matching, const std::string& in, const std::string& out, int digits) {
    db()->exec(ctx(), fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < {0}) DO BEGIN INSERT INTO "
                                  "\"item\" (\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES (IIF(:i < {1}, '{2}', "
                                  "'{3}') || LPAD(:i, {4}, '0'), 'Ware ' || :i, FALSE); i = i + 1; END END",
                                  total, matching, in, out, digits));
  }
  // Takes numbered <number><t> on the fixture's warehouse, one `step` (a
  // DATEADD unit) apart from 2025-03-01 09:00, a draft where t mod draftEvery
  // is draftEvery - 1, of `lines` lines k each: item (SQL over :i0, the
  // least item coded firstCode, :t and :k), system 5, counted `counted`.
  struct SeededTakes {
    std::string number, step;
    int takes = 0, draftEvery = 0, lines = 0;
    std::string firstCode, item, counted;
  };
  void addTakes(const SeededTakes& s) {
    db()->exec(ctx(),
               fmt::format(
                   "EXECUTE BLOCK AS DECLARE t INTEGER = 0; DECLARE k INTEGER; DECLARE d INTEGER; DECLARE i0 "
                   "INTEGER; BEGIN SELECT MIN(\"itemId\") FROM \"item\" WHERE \"itemCode\" STARTING WITH '{0}' INTO "
                   ":i0; WHILE (t < {1}) DO BEGIN INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", "
                   "\"stockTakeDate\", \"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeIsDeleted\") VALUES "
                   "('{2}' || :t, DATEADD(:t {3} TO TIMESTAMP '2025-03-01 09:00:00'), {4}, IIF(MOD(:t, {5}) = {6}, "
                   "'Draft', 'Posted'), FALSE) RETURNING \"stockTakeId\" INTO :d; k = 0; WHILE (k < {7}) DO BEGIN "
                   "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
                   "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", "
                   "\"stockTakeLineIsDeleted\") VALUES (:d, {8}, 5, {9}, :k, FALSE); k = k + 1; END t = t + 1; END END",
                   s.firstCode, s.takes, s.number, s.step, wh, s.draftEvery, s.draftEvery - 1, s.lines, s.item,
                   s.counted));
  }
  // A new process: nothing in its memory, the schema steps without the
  // application, then the start's read-ahead with it where it runs.
  void newProcess(bool readAhead) {
    app.background.drain();
    db::forgetEnsures();
    app.replies.forget(db::handleIdentity(ctx(), db()));
    stock::ensureStocktakeReportIndexes(core::Context::background(), db());
    if (readAhead) {
      const core::Context started = handler::withApp(ctx(), app);
      for (const auto& step : stock::module().readAhead) step.run(started, db());
    }
    app.background.drain();
  }
  int64_t wh = 0, a = 0, b = 0, c = 0;
};

TEST_F(StockTakes, PreviewListsTheNonZeroQuantitiesByName) {
  setOnHand(c, wh, -2);
  setOnHand(b, wh, 0);
  setOnHand(a, wh, 5);
  auto r = get("/api/v1/stock-takes/preview-warehouse/" + std::to_string(wh));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json lines = r.json()["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["itemTxt"], "Apple");
  EXPECT_EQ(lines[0]["systemQty"], 5);
  EXPECT_EQ(lines[0]["countedQty"], 5);
  EXPECT_EQ(lines[0]["sortOrder"], 1);
  EXPECT_EQ(lines[1]["itemTxt"], "Cheese");
  EXPECT_EQ(lines[1]["systemQty"], -2);
  EXPECT_EQ(lines[1]["sortOrder"], 2);
  EXPECT_EQ(r.json()["warehouseId"], wh);
  EXPECT_EQ(refusal(get("/api/v1/stock-takes/preview-warehouse/x")), "400 warehouseRequired");
}

TEST_F(StockTakes, SaveFixesTheDifference) {
  setOnHand(c, wh, 4);
  json doc = take(json::array({line(a, 10, 7), line(b, 10, 7, 12), line(c, 0, 4), line(0, 1, 1)}));
  EXPECT_EQ(doc["documentNo"], "TK-001");
  ASSERT_EQ(doc["lines"].size(), 3u);
  EXPECT_EQ(doc["lines"][0]["qtyBase"], -3);
  EXPECT_EQ(doc["lines"][0]["variance"], -3);
  EXPECT_EQ(doc["lines"][1]["qtyBase"], -36);
  EXPECT_EQ(doc["lines"][2]["systemQty"], 4);
  EXPECT_EQ(doc["lines"][2]["qtyBase"], 0);
  EXPECT_EQ(refusal(send("POST", "/api/v1/stock-takes", {{"warehouseId", wh}, {"lines", json::array({line(0, 1, 2)})}})),
            "400 linesRequired");
}

TEST_F(StockTakes, PostAppliesTheSavedDifference) {
  setOnHand(a, wh, 10);
  const int64_t id = take(json::array({line(a, 10, 8)}))["id"];
  db()->exec(ctx(), "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = \"itemWarehouseQuantity\" - 3");
  ASSERT_EQ(post("stock-takes", id).status, 200);
  EXPECT_DOUBLE_EQ(onHand(a, wh), 5);
  EXPECT_EQ(refusal(post("stock-takes", id)), "400 alreadyPosted");

  const int64_t even = take(json::array({line(b, 3, 3), line(c, 2, 2)}))["id"];
  auto r = post("stock-takes", even);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(movements("stockTake", even), 0);
}

TEST_F(StockTakes, ReportOfPostedTakes) {
  take(json::array({line(a, 1, 9)}));  // a draft adds nothing
  const int64_t id = postedTake(json::array({line(a, 10, 12), line(b, 5, 3), line(c, 4, 4)}));
  auto r = get("/api/v1/reports/stocktaking");
  ASSERT_EQ(r.status, 200) << r.res.body;
  json s = r.json()["summary"];
  EXPECT_EQ(s["rowCount"], 3);
  EXPECT_EQ(s["takeCount"], 1);
  EXPECT_EQ(s["variancePlus"], 2);
  EXPECT_EQ(s["varianceMinus"], -2);
  EXPECT_EQ(s["note"], "postedStockTakesOnly");
  EXPECT_EQ(r.json()["items"][0]["variance"], 2);
  EXPECT_EQ(r.json()["items"][1]["variance"], -2);
  EXPECT_EQ(r.json()["items"][0]["takeId"], id);

  EXPECT_EQ(get("/api/v1/reports/stocktaking?variancesOnly=TRUE").json()["summary"]["rowCount"], 2);
  EXPECT_EQ(get("/api/v1/reports/stocktaking?variancesOnly=yes").json()["summary"]["rowCount"], 3);
  auto page2 = get("/api/v1/reports/stocktaking?page=2&pageSize=1").json();
  EXPECT_EQ(page2["items"][0]["variance"], -2);
  EXPECT_EQ(page2["summary"]["rowCount"], 3);

  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2024-05-31 23:30:00' AS TIMESTAMP)");
  EXPECT_EQ(get("/api/v1/reports/stocktaking?from=2024-05-01&to=2024-05-31").json()["summary"]["rowCount"], 3);
  EXPECT_EQ(get("/api/v1/reports/stocktaking?from=2024-06-01").json()["summary"]["rowCount"], 0);
  json loose = get("/api/v1/reports/stocktaking?from=01/05/2024").json()["summary"];
  EXPECT_EQ(loose["rowCount"], 3);
  EXPECT_EQ(loose["from"], "01/05/2024");
}

// Two warehouses, three items, lines with and without a difference, a
// draft, a deleted line, two takes on one date and a take whose lines are
// sorted against their ids: each filter's rows, order and totals as summed
// by hand, whole and walked page by page.
TEST_F(StockTakes, ReportMatchesTheHandSums) {
  const int64_t south = addWarehouse("South");
  struct Line {
    int64_t take;
    std::string warehouse;
    int64_t item;
    double variance;
    bool late;  // dated 20 May rather than 10 May
  };
  const json first = take(json::array({line(a, 10, 12), line(b, 5, 3), line(c, 4, 4)}));
  const int64_t t1 = first["id"];
  const std::string t1No = first["documentNo"];
  ASSERT_EQ(post("stock-takes", t1).status, 200);
  const int64_t t2 =
      create("stock-takes", {{"warehouseId", south}, {"lines", json::array({line(a, 0, 0), line(b, 7, 10)})}})["id"];
  ASSERT_EQ(post("stock-takes", t2).status, 200);
  create("stock-takes", {{"warehouseId", south}, {"lines", json::array({line(a, 1, 9)})}});  // a draft
  const int64_t t4 = postedTake(json::array({line(a, 3, 4), line(b, 1, 1), line(c, 2.5, 1)}));
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST(? AS TIMESTAMP) WHERE \"stockTakeId\" = ?",
             {"2024-05-10 09:00:00", t1});
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST(? AS TIMESTAMP) WHERE \"stockTakeId\" IN (?, ?)",
             {"2024-05-20 09:00:00", t2, t4});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineSortOrder\" = 10 - \"stockTakeLineSortOrder\" "
             "WHERE \"stockTakeId\" = ?",
             {t4});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE "
             "WHERE \"stockTakeId\" = ? AND \"stockTakeLineItemId\" = ?",
             {t1, c});
  // The report's order: the later date first, on one date the higher id,
  // within a take by sort order.
  const std::vector<Line> report = {{t4, "Main", c, -1.5, true}, {t4, "Main", b, 0, true},  {t4, "Main", a, 1, true},
                                    {t2, "South", a, 0, true},   {t2, "South", b, 3, true}, {t1, "Main", a, 2, false},
                                    {t1, "Main", b, -2, false}};
  const struct {
    std::string query;
    std::function<bool(const Line&)> keeps;
  } cases[] = {
      {"", [](const Line&) { return true; }},
      {"variancesOnly=true", [](const Line& l) { return l.variance != 0; }},
      {"search=south", [](const Line& l) { return l.warehouse == "South"; }},
      {"search=BREA", [&](const Line& l) { return l.item == b; }},
      {"search=" + t1No, [&](const Line& l) { return l.take == t1; }},
      {"from=2024-05-15", [](const Line& l) { return l.late; }},
      {"to=2024-05-15&variancesOnly=1", [](const Line& l) { return !l.late && l.variance != 0; }},
      {"search=brea&variancesOnly=true&from=2024-05-01", [&](const Line& l) { return l.item == b && l.variance != 0; }},
      {"search=nothing-like-it", [](const Line&) { return false; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    std::vector<std::pair<int64_t, int64_t>> want;
    std::set<int64_t> takes;
    double plus = 0, minus = 0;
    for (const Line& l : report) {
      if (!tc.keeps(l)) continue;
      want.emplace_back(l.take, l.item);
      takes.insert(l.take);
      (l.variance > 0 ? plus : minus) += l.variance;
    }
    auto whole = get("/api/v1/reports/stocktaking?all=true&" + tc.query);
    ASSERT_EQ(whole.status, 200) << whole.res.body;
    const json s = whole.json()["summary"];
    EXPECT_EQ(s["rowCount"], want.size());
    EXPECT_EQ(whole.json()["totalCount"], want.size());
    EXPECT_EQ(s["takeCount"], takes.size());
    EXPECT_DOUBLE_EQ(s["variancePlus"].get<double>(), plus);
    EXPECT_DOUBLE_EQ(s["varianceMinus"].get<double>(), minus);
    for (int size = 1; size <= 4; ++size) {
      std::vector<std::pair<int64_t, int64_t>> got;
      for (int page = 1; page <= 8; ++page) {
        auto r = get(fmt::format("/api/v1/reports/stocktaking?page={}&pageSize={}&{}", page, size, tc.query));
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json reply = r.json();
        EXPECT_EQ(reply["summary"], s) << "page " << page << " of " << size;
        for (const json& row : reply["items"]) {
          got.emplace_back(row["takeId"].get<int64_t>(), row["itemId"].get<int64_t>());
          EXPECT_DOUBLE_EQ(row["variance"].get<double>(),
                           row["countedQty"].get<double>() - row["systemQty"].get<double>());
        }
      }
      EXPECT_EQ(got, want) << "pages of " << size;
    }
  }
}

// A page of the report reads the items and warehouses of its own rows, not
// of every line the totals cover.
TEST_F(StockTakes, ReportPageReadsTheNamesOfItsRowsOnly) {
  for (int i = 0; i < 12; ++i) postedTake(json::array({line(a, 10, 10 + i), line(b, 5, 5 - i)}));
  ASSERT_EQ(get("/api/v1/reports/stocktaking?pageSize=3").status, 200);
  const int64_t items = testsupport::recordReads(db(), "item");
  const int64_t warehouses = testsupport::recordReads(db(), "warehouse");
  auto r = get("/api/v1/reports/stocktaking?pageSize=3");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["items"].size(), 3u);
  EXPECT_EQ(r.json()["summary"]["rowCount"], 24);
  EXPECT_EQ(r.json()["summary"]["takeCount"], 12);
  EXPECT_EQ(r.json()["summary"]["variancePlus"], 66);
  EXPECT_EQ(r.json()["summary"]["varianceMinus"], -66);
  EXPECT_LT(testsupport::recordReads(db(), "item") - items, 10);
  EXPECT_LT(testsupport::recordReads(db(), "warehouse") - warehouses, 10);
}

// The totals are kept while nothing they sum changes, from any connection:
// a kept answer reads no more lines than its page, and after every write
// (and after writers at once) each filter's totals are those of the lines.
TEST_F(StockTakes, ReportTotalsKeptOnlyWhileTheLinesTheySumStand) {
  std::vector<int64_t> takes;
  for (int i = 0; i < 12; ++i) takes.push_back(postedTake(json::array({line(a, 10, 10 + i), line(b, 5, 5 - i)})));
  const int64_t draft = take(json::array({line(a, 1, 4), line(c, 2, 2)}))["id"];
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST(? AS TIMESTAMP)", {"2024-05-20 09:00:00"});
  const struct {
    std::string query;
    bool variancesOnly;
    std::string from;
  } filters[] = {{"", false, ""}, {"variancesOnly=true", true, ""}, {"from=2024-05-15", false, "2024-05-15 00:00:00"}};
  // Each filter's totals against the lines, and the lines a steady answer read.
  auto check = [&](bool steady, const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& f : filters) {
      SCOPED_TRACE(f.query);
      const std::string target = "/api/v1/reports/stocktaking?pageSize=3&" + f.query;
      if (!steady) {
        ASSERT_EQ(get(target).status, 200);
      }
      const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
      auto r = get(target);
      const int64_t read = testsupport::recordReads(db(), "stockTakeLine") - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      json s = r.json()["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, handTotals(f.variancesOnly, f.from));
      EXPECT_EQ(r.json()["totalCount"], s["rowCount"]);
      // The page's three rows and the last take's lines, not all of them.
      EXPECT_LT(read, 10) << "stockTakeLine records read by a kept answer";
    }
  };
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the counts' triggers and bases
  check(false, "the first reads");
  check(true, "nothing written");

  const struct {
    std::string what;
    std::string sql;
    std::vector<db::Value> args;
    bool shows;  // the totals move
  } writes[] = {
      {"a line's notes",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineNotes\" = 'recounted' WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[3], a)},
       false},
      {"a line's order",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineSortOrder\" = 9 WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[4], b)},
       false},
      {"a draft's name",
       "UPDATE \"stockTake\" SET \"stockTakeNotes\" = 'draft' WHERE \"stockTakeId\" = ?",
       {draft},
       false},
      {"a counted quantity",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 30 WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[5], a)},
       true},
      {"a system quantity to no variance",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineSystemQty\" = \"stockTakeLineCountedQty\" WHERE "
       "\"stockTakeLineId\" = ?",
       {lineOf(takes[6], b)},
       true},
      {"a line deleted",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[7], a)},
       true},
      {"a line added",
       "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
       "\"stockTakeLineCountedQty\") VALUES (?, ?, 2, 7)",
       {takes[8], c},
       true},
      {"the draft posted",
       "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Posted' WHERE \"stockTakeId\" = ?",
       {draft},
       true},
      {"a take unposted",
       "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" = ?",
       {takes[9]},
       true},
      {"a take out of the dates",
       "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2024-05-10 09:00:00' AS TIMESTAMP) WHERE \"stockTakeId\" = ?",
       {takes[10]},
       true},
      {"a take deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
       {takes[11]},
       true},
  };
  // Every write shows in the dated totals, all takes being of 20 May.
  const std::string dated = "/api/v1/reports/stocktaking?pageSize=3&from=2024-05-15";
  for (const auto& wr : writes) {
    const json old = get(dated).json()["summary"];
    db()->exec(ctx(), wr.sql, wr.args);
    check(!wr.shows, wr.what);
    EXPECT_EQ(get(dated).json()["summary"] != old, wr.shows) << wr.what;
  }

  // Writers on their own connections while the report is read: a post
  // through the route, an unpost, quantities and a deletion.
  const int64_t more = take(json::array({line(a, 3, 8), line(b, 8, 3)}))["id"];
  std::vector<std::thread> writers;
  writers.emplace_back([&] { EXPECT_EQ(post("stock-takes", more).status, 200); });
  for (const auto& wr : std::vector<std::pair<std::string, std::vector<db::Value>>>{
           {"UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" = ?", {takes[0]}},
           {"UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 0 WHERE \"stockTakeId\" = ?", {takes[1]}},
           {"UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?", {takes[2]}}}) {
    writers.emplace_back([this, wr] {
      db::Tx tx = db()->begin(ctx());
      tx.exec(ctx(), wr.first, wr.second);
      tx.commit();
    });
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get("/api/v1/reports/stocktaking?pageSize=3").status, 200);
  for (auto& t : writers) t.join();
  check(false, "writers at once");
}

// Over every posted take the totals come from kept rows of changes folded
// later: after writes of every kind, from the route and from SQL on other
// connections at once while folds run, and after takes written by SQL
// before the report's first request or in bulk, the totals are those of the
// lines, and a reply after a write reads no more lines than its page.
TEST_F(StockTakes, KeptTotalsEqualTheLinesAfterConcurrentWritersAndFolds) {
  std::vector<int64_t> takes;
  for (int i = 0; i < 30; ++i)
    takes.push_back(postedTake(json::array({line(a, 10, 10 + i % 4), line(b, 5, 5 - i % 3), line(c, 2, 2)})));
  // Written by SQL before any report: the first fold counts them.
  auto sqlTake = [&](const std::string& status, double system, double counted) {
    const int64_t id = inst.insertID(
        "INSERT INTO \"stockTake\" (\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeDate\") "
        "VALUES (?, ?, CURRENT_TIMESTAMP) RETURNING \"stockTakeId\"",
        {wh, status});
    db()->exec(ctx(),
               "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
               "\"stockTakeLineCountedQty\") VALUES (?, ?, ?, ?)",
               {id, a, system, counted});
    return id;
  };
  const int64_t bySQL = sqlTake("Posted", 4, 1.5);
  sqlTake("posted", 1, 2.25);  // the report's status test ignores the case
  sqlTake("Draft", 1, 9);
  // Each filter's totals against the lines; bounded: the reply read no
  // more lines than its page's takes.
  auto check = [&](const std::string& after, bool bounded) {
    SCOPED_TRACE(after);
    for (const auto& [query, variancesOnly] : {std::pair{"", false}, std::pair{"variancesOnly=true", true}}) {
      SCOPED_TRACE(query);
      // A fold an earlier request asked for reads lines in the background,
      // and so would the one this request asks for while it is measured.
      int64_t read = 0;
      testsupport::Reply r;
      {
        const testsupport::HeldBackground held(app.background);
        const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
        r = get(std::string("/api/v1/reports/stocktaking?pageSize=3&") + query);
        read = testsupport::recordReads(db(), "stockTakeLine") - before;
      }
      ASSERT_EQ(r.status, 200) << r.res.body;
      json s = r.json()["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, handTotals(variancesOnly, ""));
      EXPECT_EQ(r.json()["totalCount"], s["rowCount"]);
      if (bounded) {
        EXPECT_LT(read, 20) << "stockTakeLine records read";
      }
    }
  };
  check("the first report", false);
  ASSERT_TRUE(foldTallies());
  check("the first fold", true);

  const struct {
    std::string what;
    std::string sql;
    std::vector<db::Value> args;
  } writes[] = {
      {"a counted quantity",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 31 WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[0], a)}},
      {"a variance to none",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineSystemQty\" = \"stockTakeLineCountedQty\" WHERE "
       "\"stockTakeLineId\" = ?",
       {lineOf(takes[1], b)}},
      {"none to a variance",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineSystemQty\" = 0.000001 WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[2], c)}},
      {"a line's notes",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineNotes\" = 'again' WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[3], a)}},
      {"a line marked deleted",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[4], b)}},
      {"a deleted line back",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = FALSE WHERE \"stockTakeLineId\" = ?",
       {lineOf(takes[4], b)}},
      {"a line deleted", "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeLineId\" = ?", {lineOf(takes[5], a)}},
      {"a take's last lines deleted", "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ?", {takes[6]}},
      {"a line moved to another take",
       "UPDATE \"stockTakeLine\" SET \"stockTakeId\" = ? WHERE \"stockTakeLineId\" = ?",
       {takes[8], lineOf(takes[7], b)}},
      {"a line added",
       "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
       "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\") VALUES (?, ?, 2, 7)",
       {takes[6], c}},
      {"a take unposted", "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" = ?", {takes[9]}},
      {"a take marked deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
       {takes[10]}},
      {"a take deleted", "DELETE FROM \"stockTake\" WHERE \"stockTakeId\" = ?", {bySQL}},
      {"a take's id moved", "UPDATE \"stockTake\" SET \"stockTakeId\" = 900000 WHERE \"stockTakeId\" = ?", {takes[11]}},
      {"its lines after it",
       "UPDATE \"stockTakeLine\" SET \"stockTakeId\" = 900000 WHERE \"stockTakeId\" = ?",
       {takes[11]}},
  };
  for (size_t i = 0; i < std::size(writes); ++i) {
    db()->exec(ctx(), writes[i].sql, writes[i].args);
    check(writes[i].what, true);
    if (i == std::size(writes) / 2) {
      ASSERT_TRUE(foldTallies());
      check("a fold among the writes", true);
    }
  }

  // Writers on their own connections while folds run and the report is
  // read: posts through the route, unposts and posts again, quantities,
  // lines added and deleted.
  std::vector<int64_t> drafts;
  for (int i = 0; i < 6; ++i) drafts.push_back(take(json::array({line(a, 1, 2 + i), line(c, 3, 3)}))["id"]);
  EXPECT_EQ(writeAtOnce(
                {
                    posts(drafts),
                    statusFlips({takes.begin() + 12, takes.begin() + 18}),
                    recounts({takes.begin() + 18, takes.begin() + 24}, {b}),
                    [&](const OnItsOwn& onItsOwn) {
                      for (int i = 24; i < 30; ++i) {
                        onItsOwn(
                            "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ? AND "
                            "\"stockTakeLineItemId\" = ?",
                            {takes[i], c});
                        onItsOwn("UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Posted' WHERE \"stockTakeId\" = ?",
                                 {takes[9]});
                      }
                    },
                },
                "/api/v1/reports/stocktaking?pageSize=3"),
            0);
  // The last writers may commit after the last fold their readers asked
  // for: a reader after them all asks for the fold of what they left.
  ASSERT_EQ(get("/api/v1/reports/stocktaking?pageSize=3").status, 200);
  check("writers at once", true);
  ASSERT_TRUE(foldTallies());
  check("a quiet fold", true);

  // Lines written in bulk, more than a read adds to the fold and than one
  // part of a fold takes: summed from the lines until the next fold.
  db()->exec(ctx(),
             "EXECUTE BLOCK (t INTEGER = ?, item INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 24100) DO "
             "BEGIN INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
             "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\") VALUES (:t, :item, MOD(:i, 3), 1); "
             "i = i + 1; END END",
             {takes[20], a});
  check("lines written in bulk", false);
  ASSERT_TRUE(foldTallies());
  check("lines written in bulk, folded", true);
}

// A search's totals: the takes its text or warehouse names add their kept
// parts, the lines of its items in the other takes are summed. Exact after
// writers on their own connections (numbers, warehouses and item names
// among what they change), and reading no more lines than its items'.
TEST_F(StockTakes, SearchedTotalsEqualTheLinesAfterConcurrentWriters) {
  const int64_t annex = addWarehouse("North Annex");
  const int64_t old = addWarehouse("Old Annex");
  std::vector<int64_t> takes;
  std::vector<std::string> numbers;
  for (int i = 0; i < 36; ++i) {
    const json t = create("stock-takes",
                          {{"warehouseId", i % 3 == 0   ? wh
                                           : i % 3 == 1 ? annex
                                                        : old},
                           {"lines", json::array({line(a, 10, 10 + i % 4), line(b, 5, 5 - i % 3), line(c, 2, 2)})}});
    takes.push_back(t["id"]);
    numbers.push_back(t["documentNo"]);
    ASSERT_EQ(post("stock-takes", takes.back()).status, 200);
  }
  create("stock-takes", {{"warehouseId", annex}, {"lines", json::array({line(b, 1, 9)})}});  // a draft
  // A deleted warehouse's name still matches its takes.
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {old});
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  ASSERT_TRUE(foldTallies());
  // The lines of the items the search names: the old path read every
  // posted line.
  auto itemLines = [&](const std::string& search) {
    return db()
        ->query_row(ctx(),
                    "SELECT COUNT(*) FROM \"stockTakeLine\" l JOIN \"item\" i ON i.\"itemId\" = "
                    "l.\"stockTakeLineItemId\" WHERE i.\"itemCode\" CONTAINING ? OR i.\"itemTxt\" CONTAINING ?",
                    {search, search})
        ->get_int64(0);
  };
  const struct {
    std::string search;
    bool variancesOnly;
    std::string from;
  } cases[] = {
      {"annex", false, ""},                                                    // two warehouses, one deleted
      {"annex", true, ""},  {numbers[7], false, ""},                           // one take's number
      {"C-BR", false, ""},                                                     // an item's code
      {"bread", true, ""},  {"bread", false, "2000-01-01"}, {"n", false, ""},  // one letter: not through the text index
      {"zzz", false, ""},
  };
  auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& tc : cases) {
      SCOPED_TRACE(tc.search + (tc.variancesOnly ? " variancesOnly" : "") + " " + tc.from);
      std::string url = "/api/v1/reports/stocktaking?pageSize=3&search=" + tc.search;
      if (tc.variancesOnly) url += "&variancesOnly=true";
      if (!tc.from.empty()) url += "&from=" + tc.from;
      // Summed first: the writers' old versions are gone before the count.
      const json want = handTotals(tc.variancesOnly, tc.from, tc.search);
      const int64_t bound = itemLines(tc.search) + 20;
      // The fewer reads of two: a background task of the server may read
      // lines beside one of them; every reply reads the same.
      int64_t read = std::numeric_limits<int64_t>::max();
      for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
        auto r = get(url);
        read = std::min(read, testsupport::recordReads(db(), "stockTakeLine") - before);
        ASSERT_EQ(r.status, 200) << r.res.body;
        json s = r.json()["summary"];
        for (const char* k : {"from", "to", "note"}) s.erase(k);
        EXPECT_EQ(s, want);
        EXPECT_EQ(r.json()["totalCount"], s["rowCount"]);
      }
      EXPECT_LT(read, bound) << "stockTakeLine records read";
    }
  };
  check("folded");

  // Writers on their own connections while folds run and the report is
  // read: posts, status flips, quantities, lines added and deleted, a
  // take's warehouse and number, an item's name.
  std::vector<int64_t> drafts;
  for (int i = 0; i < 6; ++i)
    drafts.push_back(create("stock-takes",
                            {{"warehouseId", i % 2 ? annex : wh}, {"lines", json::array({line(b, 1, 2 + i)})}})["id"]);
  EXPECT_EQ(
      writeAtOnce({
                      posts(drafts),
                      statusFlips({takes.begin(), takes.begin() + 6}),
                      recounts({takes.begin() + 6, takes.begin() + 18}, {c, b}),
                      [&](const OnItsOwn& onItsOwn) {
                        for (int i = 18; i < 30; ++i)
                          onItsOwn(
                              "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND \"stockTakeLineItemId\" = ?",
                              {takes[i], a});
                      },
                      [&](const OnItsOwn& onItsOwn) {
                        for (int i = 18; i < 24; ++i)
                          onItsOwn("UPDATE \"stockTake\" SET \"stockTakeWarehouseId\" = ? WHERE \"stockTakeId\" = ?",
                                   {i % 2 ? wh : annex, takes[i]});
                        onItsOwn("UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'ZZZ-1' WHERE \"stockTakeId\" = ?",
                                 {takes[7]});
                        onItsOwn("UPDATE \"item\" SET \"itemTxt\" = 'Annex bread' WHERE \"itemId\" = ?", {c});
                      },
                  },
                  "/api/v1/reports/stocktaking?pageSize=3&search=annex"),
      0);
  check("writers at once");
  ASSERT_TRUE(foldTallies());
  check("a quiet fold");

  // More takes than one IN list holds, summed in the database, those with
  // changes after the fold one by one.
  db()->exec(ctx(),
             "EXECUTE BLOCK (w INTEGER = ?, item INTEGER = ?) AS DECLARE i INTEGER = 0; DECLARE t INTEGER; BEGIN "
             "WHILE (i < 1600) DO BEGIN INSERT INTO \"stockTake\" (\"stockTakeWarehouseId\", \"stockTakeStatus\", "
             "\"stockTakeDate\") VALUES (:w, 'Posted', CURRENT_TIMESTAMP) RETURNING \"stockTakeId\" INTO :t; INSERT "
             "INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
             "\"stockTakeLineCountedQty\") VALUES (:t, :item, 1, MOD(:i, 3)); i = i + 1; END END",
             {annex, a});
  ASSERT_TRUE(foldTallies());
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 7 WHERE \"stockTakeLineId\" IN (SELECT FIRST "
             "5 \"stockTakeLineId\" FROM \"stockTakeLine\" ORDER BY \"stockTakeLineId\" DESC)");
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" IN (SELECT FIRST 3 "
             "\"stockTakeId\" FROM \"stockTake\" ORDER BY \"stockTakeId\" DESC)");
  check("many takes, changed after the fold");
}

// Lines written by SQL while no server ran (a bulk load, an import) are
// folded when a server starts: its schema steps run before the
// application serves, so its read-ahead queues the fold, and the first
// report reads the kept totals, not every line.
TEST_F(StockTakes, AServersStartFoldsTheLinesWrittenWhileItWasStopped) {
  postedTake(json::array({line(a, 10, 12)}));
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);
  app.background.drain();
  db()->exec(ctx(),
             "EXECUTE BLOCK (w INTEGER = ?, item INTEGER = ?) AS DECLARE i INTEGER = 0; DECLARE t INTEGER; BEGIN "
             "WHILE (i < 1500) DO BEGIN INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", "
             "\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeDate\") VALUES ('TK-B' || :i, :w, "
             "IIF(MOD(:i, 3) = 0, 'Draft', 'Posted'), DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00')) "
             "RETURNING \"stockTakeId\" INTO :t; INSERT INTO \"stockTakeLine\" (\"stockTakeId\", "
             "\"stockTakeLineItemId\", \"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\") VALUES (:t, :item, "
             "MOD(:i, 3), 1); INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
             "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\") VALUES (:t, :item, 2, MOD(:i, 5)); "
             "i = i + 1; END END",
             {wh, b});
  const auto tail = [&] { return db()->query_row(ctx(), "SELECT COUNT(*) FROM \"stockTakeTallyDelta\"")->get_int64(0); };
  ASSERT_GT(tail(), stock::kStocktakeTailLimit);
  // A start: the schema steps without the application, then the read-ahead
  // with it.
  db::forgetEnsures();
  stock::ensureStocktakeReportIndexes(core::Context::background(), db());
  const core::Context started = handler::withApp(ctx(), app);
  for (const auto& step : stock::module().readAhead) step.run(started, db());
  app.background.drain();
  EXPECT_EQ(tail(), 0);
  const json hand = handTotals(false, "");
  const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
  const auto r = get("/api/v1/reports/stocktaking?pageSize=3");
  ASSERT_EQ(r.status, 200) << r.res.body;
  for (const char* k : {"rowCount", "takeCount", "variancePlus", "varianceMinus"})
    EXPECT_EQ(r.json()["summary"][k], hand[k]) << k;
  EXPECT_LT(testsupport::recordReads(db(), "stockTakeLine") - before, 100);
}

// A start on a database whose search counts have no base yet (their
// triggers made while other writers were about) has them written in the
// background: the first search after it keeps its totals, and the next one
// reads its page's lines only, not every line of the items it names.
TEST_F(StockTakes, AStartWritesTheSearchCountsBasesTheStartCouldNot) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  db()->exec(ctx(),
             "EXECUTE BLOCK (w INTEGER = ?, item INTEGER = ?) AS DECLARE i INTEGER = 0; DECLARE t INTEGER; BEGIN "
             "WHILE (i < 300) DO BEGIN INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeWarehouseId\", "
             "\"stockTakeStatus\", \"stockTakeDate\") VALUES ('TK-S' || :i, :w, 'Posted', DATEADD(:i MINUTE TO "
             "TIMESTAMP '2025-01-01 08:00:00')) RETURNING \"stockTakeId\" INTO :t; INSERT INTO \"stockTakeLine\" "
             "(\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\") "
             "VALUES (:t, :item, 2, MOD(:i, 5)); i = i + 1; END END",
             {wh, a});
  ASSERT_TRUE(foldTallies());
  // A start: the schema steps without the application, then the read-ahead
  // with it.
  db::forgetEnsures();
  stock::ensureStocktakeReportIndexes(core::Context::background(), db());
  // As if other writers had been about: no base written.
  db()->exec(ctx(),
             "DELETE FROM \"keptCountBase\" WHERE \"keptCountBaseList\" IN ('stocktakeSearchLines', "
             "'stocktakeSearchItems')");
  const core::Context started = handler::withApp(ctx(), app);
  for (const auto& step : stock::module().readAhead) step.run(started, db());
  app.background.drain();
  const std::string url = "/api/v1/reports/stocktaking?pageSize=3&search=apple";
  const json hand = handTotals(false, "", "apple");
  for (const char* when : {"first", "again"}) {
    SCOPED_TRACE(when);
    const auto [r, read] = getReading(url, "stockTakeLine");
    ASSERT_EQ(r.status, 200) << r.res.body;
    for (const char* k : {"rowCount", "takeCount", "variancePlus", "varianceMinus"})
      EXPECT_EQ(r.json()["summary"][k], hand[k]) << k;
    // The first sums the item's 300 lines.
    if (std::string(when) == "again") {
      EXPECT_LT(read, 50) << "line records read";
    }
    app.background.drain();
  }
}

// A searched report keeps what its takes add in the process while nothing
// they read changes: a repeated search reads the takes of its page, not
// every matched take, and after each write from another transaction (a take
// written, renamed, moved, unposted or deleted, a warehouse renamed, lines
// changed, an item renamed, a fold) every search's totals and rows are those
// of the lines.
TEST_F(StockTakes, SearchedTotalsKeptUntilAWriteChangesWhatTheyRead) {
  const int64_t depot = addWarehouse("Depot");
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  db()->exec(ctx(),
             "EXECUTE BLOCK (w INTEGER = ?, d INTEGER = ?, a INTEGER = ?, b INTEGER = ?) AS DECLARE i INTEGER = 1; "
             "DECLARE t INTEGER; BEGIN WHILE (i <= 150) DO BEGIN INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", "
             "\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeDate\") VALUES (IIF(:i > 120, 'ZZ-', 'KT-') || "
             ":i, IIF(MOD(:i, 4) = 0, :d, :w), IIF(MOD(:i, 7) = 0, 'Draft', 'Posted'), DATEADD(:i HOUR TO TIMESTAMP "
             "'2024-12-31 00:00:00')) RETURNING \"stockTakeId\" INTO :t; INSERT INTO \"stockTakeLine\" "
             "(\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", "
             "\"stockTakeLineSortOrder\") VALUES (:t, :a, 5, MOD(:i, 9), 1); INSERT INTO \"stockTakeLine\" "
             "(\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", "
             "\"stockTakeLineSortOrder\") VALUES (:t, :b, 2, 2 + MOD(:i, 3), 2); i = i + 1; END END",
             {wh, depot, a, b});
  ASSERT_TRUE(foldTallies());
  const auto takeNamed = [&](const std::string& no) {
    return db()
        ->query_row(ctx(), "SELECT \"stockTakeId\" FROM \"stockTake\" WHERE \"stockTakeDocumentNo\" = ?", {no})
        ->get_int64(0);
  };
  const struct {
    std::string search;
    bool variancesOnly;
    std::string from;
  } searches[] = {
      {"KT-1", false, ""},           // a tenth of the numbers
      {"KT-", false, ""},            // most of them
      {"KT-2", true, ""},            // with a variance only
      {"KT-", false, "2025-01-03"},  // dated
      {"depot", false, ""},          // a warehouse's takes
      {"bread", false, ""},          // an item's lines
  };
  // Each search as summed by hand, whole and on its second page; then once
  // more, from what the first read kept: the takes of its page alone.
  const auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& tc : searches) {
      SCOPED_TRACE(tc.search + (tc.variancesOnly ? " variancesOnly" : "") + " " + tc.from);
      std::string query;
      std::vector<Row> want;
      json hand;
      ASSERT_NO_FATAL_FAILURE(expectWholeSearch(tc.search, tc.variancesOnly, tc.from, query, want, hand));
      const auto [page, read] = getReading("/api/v1/reports/stocktaking?page=2&pageSize=3&" + query, "stockTake");
      ASSERT_EQ(page.status, 200) << page.res.body;
      EXPECT_EQ(page.json()["totalCount"], want.size());
      const std::vector<Row> second(want.begin() + std::min<size_t>(3, want.size()),
                                    want.begin() + std::min<size_t>(6, want.size()));
      EXPECT_EQ(rowsOf(page.json()), second);
      // An item's lines are read anew through its index, with their takes.
      if (tc.search != "bread") {
        EXPECT_LT(read, 12) << "stockTake records read by a kept search";
      }
    }
  };
  check("folded");

  // Every seventh take is a draft.
  const int64_t kt11 = takeNamed("KT-11"), kt12 = takeNamed("KT-12"), kt13 = takeNamed("KT-13");
  const int64_t kt18 = takeNamed("KT-18"), kt23 = takeNamed("KT-23"), kt22 = takeNamed("KT-22");
  const int64_t zz = takeNamed("ZZ-130"), draft = takeNamed("KT-28");
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::vector<db::Value>>> statements;  // one transaction
  } writes[] = {
      {"a take written",
       {{"INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeWarehouseId\", \"stockTakeStatus\", "
         "\"stockTakeDate\") VALUES ('KT-1000', ?, 'Posted', TIMESTAMP '2025-02-01 10:00:00')",
         {wh}},
        {"INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
         "\"stockTakeLineCountedQty\") SELECT \"stockTakeId\", ?, 1, 4 FROM \"stockTake\" WHERE "
         "\"stockTakeDocumentNo\" = 'KT-1000'",
         {c}}}},
      {"a number renamed out",
       {{"UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'XY-11' WHERE \"stockTakeId\" = ?", {kt11}}}},
      {"a number renamed in",
       {{"UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'KT-130' WHERE \"stockTakeId\" = ?", {zz}}}},
      {"a take marked deleted",
       {{"UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?", {kt12}}}},
      {"a take deleted",
       {{"DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ?", {kt13}},
        {"DELETE FROM \"stockTake\" WHERE \"stockTakeId\" = ?", {kt13}}}},
      {"a take unposted",
       {{"UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" = ?", {kt23}}}},
      {"a draft posted",
       {{"UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Posted' WHERE \"stockTakeId\" = ?", {draft}}}},
      {"a take's date moved",
       {{"UPDATE \"stockTake\" SET \"stockTakeDate\" = TIMESTAMP '2026-01-01 10:00:00' WHERE \"stockTakeId\" = ?",
         {kt18}}}},
      {"a take's date cleared",
       {{"UPDATE \"stockTake\" SET \"stockTakeDate\" = NULL WHERE \"stockTakeId\" = ?", {takeNamed("KT-19")}}}},
      {"a take moved to another warehouse",
       {{"UPDATE \"stockTake\" SET \"stockTakeWarehouseId\" = ? WHERE \"stockTakeId\" = ?", {depot, kt22}}}},
      {"a warehouse renamed",
       {{"UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Main depot' WHERE \"warehouseId\" = ?", {wh}}}},
      {"a count changed",
       {{"UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 40 WHERE \"stockTakeId\" = ?",
         {takeNamed("KT-15")}}}},
      {"a line added",
       {{"INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
         "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\") VALUES (?, ?, 3, 1, 3)",
         {takeNamed("KT-16"), c}}}},
      {"a line deleted",
       {{"DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND \"stockTakeLineItemId\" = ?",
         {takeNamed("KT-17"), a}}}},
      {"an item renamed", {{"UPDATE \"item\" SET \"itemTxt\" = 'Bread roll' WHERE \"itemId\" = ?", {c}}}},
      {"a fold", {}},
  };
  for (const auto& wr : writes) {
    if (wr.statements.empty()) {
      ASSERT_TRUE(foldTallies());
    } else {
      db::Tx tx = db()->begin(ctx());
      for (const auto& [sql, args] : wr.statements) tx.exec(ctx(), sql, args);
      tx.commit();
    }
    check(wr.what);
  }
}

// A process's first report looks for the demo take before it answers: with
// the demo there, it finds it without walking the takes written after it,
// and a demo deleted since is written again.
TEST_F(StockTakes, AFreshProcessFindsTheDemoTakeWithoutWalkingEveryTake) {
  postedTake(json::array({line(a, 10, 12)}));  // the movement tables the demo posts into
  stock::ensureStockTakeDemoSeed(ctx(), db());
  auto demos = [&] {
    return db()
        ->query_row(ctx(),
                    "SELECT COUNT(*) FROM \"stockTake\" WHERE \"stockTakeDocumentNo\" = 'TK-DEMO-001' AND "
                    "\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE")
        ->get_int64(0);
  };
  ASSERT_EQ(demos(), 1);
  db()->exec(ctx(),
             "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 300) DO BEGIN INSERT INTO \"stockTake\" "
             "(\"stockTakeDocumentNo\", \"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeNotes\") VALUES "
             "('TK-' || :i, " +
                 std::to_string(wh) + ", 'Draft', 'counted ' || :i); i = i + 1; END END");
  const struct {
    const char* what;
    const char* before;  // run ahead of the fresh process
    int64_t maxReads;
  } cases[] = {
      {"demo live", "", 20},
      {"demo deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeDocumentNo\" = 'TK-DEMO-001'", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.before) db()->exec(ctx(), c.before);
    db::forgetEnsures();  // as a restart does
    const int64_t before = testsupport::recordReads(db(), "stockTake");
    stock::ensureStockTakeDemoSeed(ctx(), db());
    EXPECT_LT(testsupport::recordReads(db(), "stockTake") - before, c.maxReads);
    EXPECT_EQ(demos(), 1);
  }
}

// A search by an item's code or name finds the items through the item
// list's text index: among thousands of items it reads the few it names,
// not every item, and its totals are the lines summed by hand, also after
// an item is renamed into the search and out of it by another
// transaction.
TEST_F(StockTakes, ItemSearchesReadTheItemsTheTextIndexNames) {
  catalog::ensureItemSearchIndex(ctx(), db());
  db()->exec(ctx(),
             "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN INSERT INTO \"item\" "
             "(\"itemCode\", \"itemTxt\", \"itemIsDeleted\") VALUES ('BLK-' || LPAD(:i, 5, '0'), 'Bulk ware ' || :i, "
             "FALSE); i = i + 1; END END");
  const auto itemOf = [&](const std::string& code) {
    return db()->query_row(ctx(), "SELECT \"itemId\" FROM \"item\" WHERE \"itemCode\" = ?", {code})->get_int64(0);
  };
  const int64_t b12 = itemOf("BLK-00012"), b120 = itemOf("BLK-00120"), b7 = itemOf("BLK-00007");
  postedTake(json::array({line(b12, 4, 6), line(a, 1, 1), line(b120, 3, 1)}));
  postedTake(json::array({line(b7, 2, 5), line(b12, 1, 0)}));
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  ASSERT_TRUE(foldTallies());
  const char* const searches[] = {"BLK-0001", "blk-00120", "ware 7", "Bulk ware 12", "apple", "zz-none", "7"};
  const auto expectHandTotals = [&](const std::string& when) {
    for (const char* search : searches) {
      SCOPED_TRACE(when + ", search " + search);
      const std::string url = std::string("/api/v1/reports/stocktaking?pageSize=2&search=") + search;
      const int64_t before = testsupport::recordReads(db(), "item");
      auto r = get(url);
      const int64_t read = testsupport::recordReads(db(), "item") - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      json s = r.json()["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, handTotals(false, "", search));
      // One letter is in most items: read down the items.
      if (std::string_view(search).size() > 1) {
        EXPECT_LT(read, 300) << "item records read";
      }
    }
  };
  expectHandTotals("folded");
  db()->exec(ctx(), "UPDATE \"item\" SET \"itemTxt\" = 'Bulk ware 12 renamed' WHERE \"itemId\" = ?", {b7});
  db()->exec(ctx(), "UPDATE \"item\" SET \"itemCode\" = 'X-1', \"itemTxt\" = 'gone' WHERE \"itemId\" = ?", {b120});
  expectHandTotals("after renames");
}

}  // namespace

namespace {

// A search whose items are more than one IN list holds and lie on more
// lines than are worth reading one by one: it reads those items' lines, not
// every posted line, and its totals and page are the lines' own, also after
// another transaction adds a line of such an item, renames an item into the
// search and deletes a line.
TEST_F(StockTakes, AnItemSearchOfManyItemsReadsTheirLinesNotEveryLine) {
  catalog::ensureItemSearchIndex(ctx(), db());
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 1,600 items in the search, 300 outside it; 20 takes (every fifth a
  // draft) of 60 lines of the first and 150 of the others.
  addCodedItems(1900, 1600, "DNS-", "OTH-", 5);
  addTakes({.number = "ST-",
            .step = "DAY",
            .takes = 20,
            .draftEvery = 5,
            .lines = 210,
            .firstCode = "DNS-",
            .item = ":i0 + IIF(:k < 60, MOD(:t * 60 + :k, 1600), 1600 + MOD(:t * 150 + :k, 300))",
            .counted = "5 + MOD(:k, 3) - 1"});
  ASSERT_TRUE(foldTallies());
  const int64_t dense =
      db()->query_row(ctx(), "SELECT MIN(\"itemId\") FROM \"item\" WHERE \"itemCode\" STARTING WITH 'DNS-'")->get_int64(0);
  const auto expectTheLines = [&](const std::string& when) {
    for (const char* query : {"search=DNS-0", "search=dns-0&variancesOnly=1", "search=DNS-0&from=2025-03-08",
                              "search=DNS-0&pageSize=100&page=3"}) {
      SCOPED_TRACE(when + ", " + query);
      const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
      auto r = get(std::string("/api/v1/reports/stocktaking?") + query);
      const int64_t read = testsupport::recordReads(db(), "stockTakeLine") - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      json s = body["summary"];
      const std::string q(query);
      const bool varied = q.find("variancesOnly") != std::string::npos;
      const std::string from = q.find("from=") != std::string::npos ? "2025-03-08" : "";
      const json want = handTotals(varied, from, "DNS-0");
      for (const char* k : {"rowCount", "takeCount", "variancePlus", "varianceMinus"}) EXPECT_EQ(s[k], want[k]) << k;
      EXPECT_EQ(body["totalCount"], want["rowCount"]);
      // The page holds lines of the search only, newest take first.
      for (const json& row : body["items"]) EXPECT_EQ(row["itemCode"].get<std::string>().rfind("DNS-0", 0), 0u);
      EXPECT_FALSE(body["items"].empty());
      // The posted lines are 3,360; the search's items lie on 1,200 lines,
      // and the page reads the lines of the takes it shows.
      EXPECT_LT(read, 2800) << "line records read";
    }
  };
  expectTheLines("folded");
  // Another transaction's writes.
  const int64_t posted = db()->query_row(ctx(),
                                         "SELECT MIN(\"stockTakeId\") FROM \"stockTake\" WHERE \"stockTakeStatus\" = "
                                         "'Posted' AND \"stockTakeDocumentNo\" STARTING WITH 'ST-'")
                             ->get_int64(0);
  db()->exec(ctx(),
             "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
             "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", \"stockTakeLineIsDeleted\") VALUES (?, ?, 1, 9, "
             "999, FALSE)",
             {posted, dense + 7});
  db()->exec(ctx(), "UPDATE \"item\" SET \"itemCode\" = 'DNS-0X' WHERE \"itemCode\" = 'OTH-01650'");
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineSortOrder\" = 3",
             {posted});
  expectTheLines("after another transaction's writes");
}

}  // namespace

namespace {

// A search whose takes are many more than one IN list, matched by their
// numbers far down the report's order: a later page reads the lines of its
// own takes, listed with the totals, not those of every newer take; its
// rows are those the report's order gives, also after another transaction
// posts a newer matching take, takes a number out of the search and
// deletes a take.
TEST_F(StockTakes, ALaterPageOfManyTakesMatchedByNumberReadsItsOwnTakes) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 1,700 old takes in the search, then 1,500 newer ones outside it, one
  // line each.
  db()->exec(ctx(),
             fmt::format("EXECUTE BLOCK AS DECLARE t INTEGER = 0; DECLARE d INTEGER; BEGIN WHILE (t < 3200) DO BEGIN "
                         "INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeDate\", "
                         "\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeIsDeleted\") VALUES (IIF(:t < "
                         "1700, 'OLD-', 'NEW-') || :t, DATEADD(:t MINUTE TO TIMESTAMP '2025-03-01 09:00:00'), {}, "
                         "'Posted', FALSE) RETURNING \"stockTakeId\" INTO :d; INSERT INTO \"stockTakeLine\" "
                         "(\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
                         "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", \"stockTakeLineIsDeleted\") VALUES "
                         "(:d, {}, 5, 5 + MOD(:t, 3) - 1, 1, FALSE); t = t + 1; END END",
                         wh, a));
  ASSERT_TRUE(foldTallies());
  // The page's takes as the report orders them, read here.
  const auto handPage = [&](int page) {
    std::vector<int64_t> ids;
    for (auto r = db()->query(ctx(),
                              "SELECT \"stockTakeId\" FROM \"stockTake\" WHERE \"stockTakeIsDeleted\" IS DISTINCT FROM "
                              "TRUE AND \"stockTakeStatus\" = 'Posted' AND \"stockTakeDocumentNo\" CONTAINING 'OLD-' "
                              "ORDER BY \"stockTakeDate\" DESC, \"stockTakeId\" DESC ROWS ? TO ?",
                              {int64_t(page - 1) * 50 + 1, int64_t(page) * 50});
         r.next();)
      ids.push_back(r.get_int64(0));
    return ids;
  };
  const auto expectThePages = [&](const std::string& when) {
    for (const int page : {1, 2, 9}) {
      SCOPED_TRACE(when + ", page " + std::to_string(page));
      const std::string url = "/api/v1/reports/stocktaking?search=old-&page=" + std::to_string(page);
      get(url);  // the takes' part kept
      const int64_t before = testsupport::recordReads(db(), "stockTakeLine");
      auto r = get(url);
      const int64_t read = testsupport::recordReads(db(), "stockTakeLine") - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      json s = body["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, handTotals(false, "", "old-"));
      std::vector<int64_t> takes;
      for (const json& row : body["items"]) takes.push_back(row["takeId"].get<int64_t>());
      EXPECT_EQ(takes, handPage(page));
      // The newer takes outside the search are 1,500 lines.
      EXPECT_LT(read, 1000) << "line records read";
    }
  };
  expectThePages("folded");
  // Another transaction's writes.
  postedTake(json::array({line(b, 1, 4)}));
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'OLD-latest', \"stockTakeDate\" = "
             "CAST('2026-01-01 10:00:00' AS TIMESTAMP) WHERE \"stockTakeId\" = (SELECT MAX(\"stockTakeId\") "
             "FROM \"stockTake\")");
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'X-1' WHERE \"stockTakeId\" = ?",
             {takeOf("OLD-1650")});
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
             {takeOf("OLD-1600")});
  expectThePages("after another transaction's writes");
}

// 600 takes, one in five a draft, two lines each (one take none, one line
// deleted), dates shared by pairs of takes and one take without a date: a
// page of 20 rows past the first reads its own takes' lines, not every line
// before it; the rows and totals are those read here, folded and after
// another transaction's posts, unposts, deletions and counts.
TEST_F(StockTakes, ALaterPageReadsItsOwnTakesLinesNotEveryLineBeforeIt) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  db()->exec(ctx(),
             fmt::format("EXECUTE BLOCK AS DECLARE t INTEGER = 0; DECLARE d INTEGER; BEGIN WHILE (t < 600) DO BEGIN "
                         "INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeDate\", "
                         "\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeIsDeleted\") VALUES ('PG-' || :t, "
                         "IIF(:t = 300, NULL, DATEADD(:t / 2 MINUTE TO TIMESTAMP '2025-02-28 22:00:00')), {0}, "
                         "IIF(MOD(:t, 5) = 2, 'Draft', 'Posted'), FALSE) RETURNING \"stockTakeId\" INTO :d; "
                         "IF (:t <> 37) THEN BEGIN "
                         "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
                         "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", "
                         "\"stockTakeLineIsDeleted\") VALUES (:d, {1}, 5, 5 + MOD(:t, 3) - 1, 2, FALSE); "
                         "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
                         "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", "
                         "\"stockTakeLineIsDeleted\") VALUES (:d, {2}, 3, 3 + IIF(MOD(:t, 4) = 0, 2, 0), 1, "
                         ":t = 41); END t = t + 1; END END",
                         wh, a, b));
  ASSERT_TRUE(foldTallies());

  struct Case {
    const char* name;
    bool variancesOnly;
    const char* from;
  };
  const Case cases[] = {{"every line", false, ""}, {"variances only", true, ""}, {"from a date", false, "2025-03-01"}};
  const auto expectThePages = [&](const std::string& when) {
    for (const Case& tc : cases) {
      const std::vector<Row> want = handRows("", tc.variancesOnly, tc.from);
      const json totals = handTotals(tc.variancesOnly, tc.from);
      for (const size_t page : {1, 2, 7, 30, 46}) {
        SCOPED_TRACE(fmt::format("{}, {}, page {}", when, tc.name, page));
        std::string url = fmt::format("/api/v1/reports/stocktaking?pageSize=20&page={}", page);
        if (tc.variancesOnly) url += "&variancesOnly=true";
        if (*tc.from) url += std::string("&from=") + tc.from;
        ASSERT_EQ(get(url).status, 200);  // the totals of a range kept
        const auto [r, read] = getReading(url, "stockTakeLine");
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json body = r.json();
        json s = body["summary"];
        for (const char* k : {"from", "to", "note"}) s.erase(k);
        EXPECT_EQ(s, totals);
        const size_t begin = std::min(want.size(), (page - 1) * 20);
        const size_t end = std::min(want.size(), page * 20);
        EXPECT_EQ(rowsOf(body), std::vector<Row>(want.begin() + begin, want.begin() + end));
        // The page's takes are at most 21, two lines each, and its last
        // read again whole; the lines before page 30 are 580.
        EXPECT_LE(read, 50) << "line records read";
      }
    }
  };
  expectThePages("folded");

  // Another transaction's writes, not folded yet: a new take first in the
  // report, a take unposted and one deleted on the first pages, a line
  // deleted and one counted anew further down.
  const int64_t fresh = postedTake(json::array({line(a, 1, 4), line(b, 2, 2)}));
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2026-01-01 10:00:00' AS TIMESTAMP) WHERE "
             "\"stockTakeId\" = ?",
             {fresh});
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Draft' WHERE \"stockTakeId\" = ?",
             {takeOf("PG-590")});
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
             {takeOf("PG-571")});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineItemId\" = ?",
             {takeOf("PG-400"), a});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 9 WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineItemId\" = ?",
             {takeOf("PG-301"), b});
  expectThePages("after another transaction's writes");
  ASSERT_TRUE(foldTallies());
  expectThePages("folded again");
}

}  // namespace

namespace {

// A search whose items lie on many lines (more than are summed one by one,
// or fewer in a date range): the report sums its lines once, and a later
// request reads only its page's lines while nothing those totals read has
// changed; the totals and rows
// stay those of the lines after another transaction's writes to lines,
// items, takes and warehouses.
TEST_F(StockTakes, ManyItemsSearchedAreSummedOnceUntilAWriteChangesWhatTheyRead) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 400 items in the search, 100 outside it; 420 takes (every sixth a
  // draft) an hour apart of 18 lines of the first and 2 of the others.
  addCodedItems(500, 400, "WID-", "OTH-", 4);
  addTakes({.number = "MT-",
            .step = "HOUR",
            .takes = 420,
            .draftEvery = 6,
            .lines = 20,
            .firstCode = "WID-",
            .item = ":i0 + IIF(:k < 18, MOD(:t * 18 + :k, 400), 400 + MOD(:t * 2 + :k, 100))",
            .counted = "5 + MOD(:t + :k, 7) - 1"});
  ASSERT_TRUE(foldTallies());
  const auto one = [&](const std::string& sql, const std::vector<db::Value>& args = {}) {
    return db()->query_row(ctx(), sql, args)->get_int64(0);
  };
  const struct {
    std::string search;
    bool variancesOnly;
    std::string from;
    bool many;  // its items' posted lines are more than are summed one by one
  } searches[] = {
      {"wid-", false, "", true},
      {"WID-0", true, "", true},
      {"wid-", false, "2025-03-15", false},
  };
  const auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& tc : searches) {
      SCOPED_TRACE(tc.search + (tc.variancesOnly ? " variancesOnly" : "") + " " + tc.from);
      std::string query;
      std::vector<Row> want;
      json hand;
      ASSERT_NO_FATAL_FAILURE(expectWholeSearch(tc.search, tc.variancesOnly, tc.from, query, want, hand));
      if (tc.many) {
        EXPECT_GT(hand["rowCount"].get<int64_t>(), 5000);
      }
      for (const int page : {1, 3}) {
        const auto [r, read] =
            getReading(fmt::format("/api/v1/reports/stocktaking?page={}&{}", page, query), "stockTakeLine");
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"], want.size());
        const std::vector<Row> rows(want.begin() + std::min<size_t>((page - 1) * 50, want.size()),
                                    want.begin() + std::min<size_t>(page * 50, want.size()));
        EXPECT_EQ(rowsOf(r.json()), rows) << "page " << page;
        // The lines are 8,400, of which the takes of three pages hold some
        // 200; the dated search's items lie on some 7,500.
        EXPECT_LT(read, 400) << "line records read for page " << page;
      }
    }
  };
  check("folded");

  const auto takeNamed = [&](const std::string& no) {
    return one("SELECT \"stockTakeId\" FROM \"stockTake\" WHERE \"stockTakeDocumentNo\" = ?", {no});
  };
  const auto itemCoded = [&](const std::string& code) {
    return one("SELECT \"itemId\" FROM \"item\" WHERE \"itemCode\" = ?", {code});
  };
  const auto depot = addWarehouse("Depot");
  const struct {
    std::string what;
    std::string sql;
    std::vector<db::Value> args;
  } writes[] = {
      {"a line of a searched item added",
       "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
       "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\") VALUES (?, ?, 2, 9, 30)",
       {takeNamed("MT-418"), itemCoded("WID-0007")}},
      {"an item renamed into the search",
       "UPDATE \"item\" SET \"itemCode\" = 'WID-X1' WHERE \"itemId\" = ?",
       {itemCoded("OTH-0401")}},
      {"an item renamed out of it",
       "UPDATE \"item\" SET \"itemCode\" = 'OLD-3' WHERE \"itemId\" = ?",
       {itemCoded("WID-0003")}},
      {"a draft posted",
       "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Posted' WHERE \"stockTakeId\" = ?",
       {takeNamed("MT-413")}},
      {"a line deleted",
       "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND \"stockTakeLineSortOrder\" = 2",
       {takeNamed("MT-419")}},
      {"a line's item changed out of the search",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineItemId\" = ? WHERE \"stockTakeId\" = ? AND "
       "\"stockTakeLineSortOrder\" = 4",
       {itemCoded("OTH-0450"), takeNamed("MT-418")}},
      {"a count changed",
       "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 40 WHERE \"stockTakeId\" = ? AND "
       "\"stockTakeLineSortOrder\" = 1",
       {takeNamed("MT-417")}},
      {"a take numbered into the search",
       "UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'WID-T' WHERE \"stockTakeId\" = ?",
       {takeNamed("MT-416")}},
      {"a take moved to a warehouse",
       "UPDATE \"stockTake\" SET \"stockTakeWarehouseId\" = ? WHERE \"stockTakeId\" = ?",
       {depot, takeNamed("MT-415")}},
      {"a warehouse renamed into the search",
       "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Wid-store' WHERE \"warehouseId\" = ?",
       {depot}},
      {"a take deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
       {takeNamed("MT-414")}},
      {"a fold", "", {}},
  };
  for (const auto& wr : writes) {
    if (wr.sql.empty()) {
      ASSERT_TRUE(foldTallies());
    } else {
      db::Tx tx = db()->begin(ctx());
      tx.exec(ctx(), wr.sql, wr.args);
      tx.commit();
    }
    check(wr.what);
  }
}

}  // namespace

namespace {

// A first search of items the text index names by thousands, too many to
// sum one by one but far fewer than the posted lines: its totals read the
// lines of those items, not every posted line, and equal the lines; also
// after another transaction's writes (a line added and deleted, items
// renamed into and out of the search, a draft posted, a take numbered
// into it, a take deleted) and a fold.
TEST_F(StockTakes, AFirstSearchOfThousandsOfItemsReadsTheirLinesNotEveryPostedLine) {
  catalog::ensureItemSearchIndex(ctx(), db());
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 6,000 items in the search, 300 outside it; 50 takes (every fifth a
  // draft) a day apart of 40 lines of the first and 360 of the others.
  addCodedItems(6300, 6000, "WID-", "OTH-", 5);
  addTakes({.number = "TT-",
            .step = "DAY",
            .takes = 50,
            .draftEvery = 5,
            .lines = 400,
            .firstCode = "WID-",
            .item = ":i0 + IIF(:k < 40, MOD(:t * 97 + :k, 6000), 6000 + MOD(:t * 360 + :k, 300))",
            .counted = "5 + MOD(:t + :k, 7) - 3"});
  ASSERT_TRUE(foldTallies());
  const auto one = [&](const std::string& sql, const std::vector<db::Value>& args = {}) {
    return db()->query_row(ctx(), sql, args)->get_int64(0);
  };
  const struct {
    std::string search;
    bool variancesOnly;
    std::string from;
  } searches[] = {{"wid-", false, ""}, {"WID-", true, ""}, {"wid-", false, "2025-03-15"}};
  const auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& tc : searches) {
      SCOPED_TRACE(tc.search + (tc.variancesOnly ? " variancesOnly" : "") + " " + tc.from);
      const json hand = handTotals(tc.variancesOnly, tc.from.empty() ? "" : tc.from + " 00:00:00", tc.search);
      std::string query = "search=" + tc.search + (tc.variancesOnly ? "&variancesOnly=true" : "") +
                          (tc.from.empty() ? "" : "&from=" + tc.from);
      // Nothing of this search kept yet: the first request sums it.
      app.background.drain();
      const auto [first, read] = getReading("/api/v1/reports/stocktaking?" + query, "stockTakeLine");
      ASSERT_EQ(first.status, 200) << first.res.body;
      json s = first.json()["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, hand);
      // The posted lines are some 16,000; the search's items lie on 2,000
      // lines and the page reads the lines of the takes it shows.
      EXPECT_LT(read, 5000) << "line records read";
      std::vector<Row> want;
      json whole;
      ASSERT_NO_FATAL_FAILURE(expectWholeSearch(tc.search, tc.variancesOnly, tc.from, query, want, whole));
      const auto page3 = get("/api/v1/reports/stocktaking?page=3&" + query);
      ASSERT_EQ(page3.status, 200);
      EXPECT_EQ(rowsOf(page3.json()), std::vector<Row>(want.begin() + std::min<size_t>(100, want.size()),
                                                       want.begin() + std::min<size_t>(150, want.size())));
    }
  };
  check("folded");

  const auto takeNamed = [&](const std::string& no) {
    return one("SELECT \"stockTakeId\" FROM \"stockTake\" WHERE \"stockTakeDocumentNo\" = ?", {no});
  };
  const auto itemCoded = [&](const std::string& code) {
    return one("SELECT \"itemId\" FROM \"item\" WHERE \"itemCode\" = ?", {code});
  };
  // Each write its own transaction, the searches checked after each group.
  const struct {
    std::string what;
    std::string sql;
    std::vector<db::Value> args;
    bool check = false;
  } writes[] = {
      {"a line of a searched item added",
       "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
       "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\") VALUES (?, ?, 2, 9, 500)",
       {takeNamed("TT-48"), itemCoded("WID-05999")}},
      {"an item renamed into the search",
       "UPDATE \"item\" SET \"itemCode\" = 'WID-X1' WHERE \"itemId\" = ?",
       {itemCoded("OTH-06001")}},
      {"an item renamed out of it",
       "UPDATE \"item\" SET \"itemCode\" = 'OLD-3' WHERE \"itemId\" = ?",
       {one("SELECT FIRST 1 \"stockTakeLineItemId\" FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND "
            "\"stockTakeLineSortOrder\" = 3",
            {takeNamed("TT-47")})}},
      {"a draft posted",
       "UPDATE \"stockTake\" SET \"stockTakeStatus\" = 'Posted' WHERE \"stockTakeId\" = ?",
       {takeNamed("TT-44")},
       true},
      {"a line deleted",
       "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND \"stockTakeLineSortOrder\" = 2",
       {takeNamed("TT-49")}},
      {"a take numbered into the search",
       "UPDATE \"stockTake\" SET \"stockTakeDocumentNo\" = 'WID-T' WHERE \"stockTakeId\" = ?",
       {takeNamed("TT-46")},
       true},
      {"a take deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
       {takeNamed("TT-45")},
       true},
      {"a fold", "", {}, true},
  };
  for (const auto& wr : writes) {
    if (wr.sql.empty()) {
      ASSERT_TRUE(foldTallies());
    } else {
      db::Tx tx = db()->begin(ctx());
      tx.exec(ctx(), wr.sql, wr.args);
      tx.commit();
    }
    if (wr.check) check("after " + wr.what);
  }
}

}  // namespace

namespace {

// A page far down the report starts its walk of the takes from a mark kept
// by a server's start or an earlier walk, not from the first take: the
// takes read stay about a mark's span however deep the page. The rows stay
// the lines' after another transaction moves a take's date (no line
// changes), posts a new take, deletes one and a line, and the fold after.
TEST_F(StockTakes, AFarPageWalksFromAKeptMarkNotFromTheFirstTake) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 1600 takes a minute apart (two without a date, which come last), one in
  // seven a draft, two lines each but every fiftieth with one.
  db()->exec(ctx(),
             fmt::format("EXECUTE BLOCK AS DECLARE t INTEGER = 0; DECLARE d INTEGER; BEGIN WHILE (t < 1600) DO BEGIN "
                         "INSERT INTO \"stockTake\" (\"stockTakeDocumentNo\", \"stockTakeDate\", "
                         "\"stockTakeWarehouseId\", \"stockTakeStatus\", \"stockTakeIsDeleted\") VALUES ('DP-' || :t, "
                         "IIF(:t IN (5, 900), NULL, DATEADD(:t MINUTE TO TIMESTAMP '2025-04-01 08:00:00')), {0}, "
                         "IIF(MOD(:t, 7) = 3, 'Draft', 'Posted'), FALSE) RETURNING \"stockTakeId\" INTO :d; "
                         "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", "
                         "\"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\", "
                         "\"stockTakeLineIsDeleted\") VALUES (:d, {1}, 5, 5 + MOD(:t, 3) - 1, 1, FALSE); "
                         "IF (MOD(:t, 50) <> 9) THEN INSERT INTO \"stockTakeLine\" (\"stockTakeId\", "
                         "\"stockTakeLineItemId\", \"stockTakeLineSystemQty\", \"stockTakeLineCountedQty\", "
                         "\"stockTakeLineSortOrder\", \"stockTakeLineIsDeleted\") VALUES (:d, {2}, 3, 3 + "
                         "IIF(MOD(:t, 4) = 0, 2, 0), 2, FALSE); t = t + 1; END END",
                         wh, a, b));
  ASSERT_TRUE(foldTallies());
  // A start: the schema steps without the application, then the read-ahead
  // with it, which marks the takes.
  db::forgetEnsures();
  stock::ensureStocktakeReportIndexes(core::Context::background(), db());
  const core::Context started = handler::withApp(ctx(), app);
  for (const auto& step : stock::module().readAhead) step.run(started, db());
  app.background.drain();

  struct Case {
    const char* name;
    bool variancesOnly;
  };
  // walkFirst: the deepest page is asked first, and walks every take before
  // it once; else the marks are the start's.
  const auto expectThePages = [&](const std::string& when, bool walkFirst = true) {
    for (const Case& tc : {Case{"every line", false}, Case{"variances only", true}}) {
      const std::vector<Row> want = handRows("", tc.variancesOnly, "");
      const json totals = handTotals(tc.variancesOnly, "");
      const size_t last = (want.size() + 19) / 20;
      const std::string base =
          std::string("/api/v1/reports/stocktaking?pageSize=20") + (tc.variancesOnly ? "&variancesOnly=true" : "");
      if (walkFirst) {
        ASSERT_EQ(get(fmt::format("{}&page={}", base, last)).status, 200);
      }
      for (const size_t page : {size_t{40}, size_t{41}, last / 2, last - 3, last - 1, last}) {
        SCOPED_TRACE(fmt::format("{}, {}, page {} of {}", when, tc.name, page, last));
        const auto [r, read] = getReading(fmt::format("{}&page={}", base, page), "stockTake");
        ASSERT_EQ(r.status, 200) << r.res.body;
        json s = r.json()["summary"];
        for (const char* k : {"from", "to", "note"}) s.erase(k);
        EXPECT_EQ(s, totals);
        const size_t begin = std::min(want.size(), (page - 1) * 20);
        const size_t end = std::min(want.size(), page * 20);
        EXPECT_EQ(rowsOf(r.json()), std::vector<Row>(want.begin() + begin, want.begin() + end));
        // A mark every 500 lines: at most some 260 takes walked to the
        // page, against the 1,300 before the last page.
        EXPECT_LE(read, 400) << "take records read";
      }
    }
  };
  // A date range's totals add its takes' kept parts: its first request
  // reads the lines of its page's takes only.
  const auto expectTheRanges = [&](const std::string& when) {
    for (const bool variancesOnly : {false, true})
      for (const char* from : {"2025-04-01", "2025-04-02"}) {
        SCOPED_TRACE(fmt::format("{}, from {}{}", when, from, variancesOnly ? ", variances only" : ""));
        const std::vector<Row> want = handRows("", variancesOnly, from);
        const auto [r, read] = getReading(fmt::format("/api/v1/reports/stocktaking?pageSize=20&from={}{}", from,
                                                      variancesOnly ? "&variancesOnly=true" : ""),
                                          "stockTakeLine");
        ASSERT_EQ(r.status, 200) << r.res.body;
        json s = r.json()["summary"];
        for (const char* k : {"from", "to", "note"}) s.erase(k);
        EXPECT_EQ(s, handTotals(variancesOnly, from));
        EXPECT_EQ(rowsOf(r.json()), std::vector<Row>(want.begin(), want.begin() + std::min<size_t>(20, want.size())));
        EXPECT_LE(read, 50) << "line records read";
      }
  };
  expectThePages("after a start", false);
  expectTheRanges("after a start");

  // Another transaction's writes: a take moved from the newest to among the
  // oldest, its lines unchanged; then a new take first, a take deleted and
  // a line deleted half-way down.
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2025-04-01 08:00:30' AS TIMESTAMP) WHERE "
             "\"stockTakeId\" = ?",
             {takeOf("DP-1598")});
  expectThePages("after a take's date moved");
  const int64_t fresh = postedTake(json::array({line(a, 1, 4), line(b, 2, 2)}));
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2026-01-01 10:00:00' AS TIMESTAMP) WHERE "
             "\"stockTakeId\" = ?",
             {fresh});
  db()->exec(ctx(), "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
             {takeOf("DP-801")});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineItemId\" = ?",
             {takeOf("DP-700"), a});
  expectThePages("after another transaction's writes");
  expectTheRanges("after another transaction's writes");
  ASSERT_TRUE(foldTallies());
  expectThePages("folded again");
  expectTheRanges("folded again");
}

}  // namespace

namespace {

// A search asked before is answered by a new process from the totals kept
// in the database while nothing they read changed: the first request of
// the new process reads its page's lines, not every line of the items it
// names. After another transaction's write (a line added, an item renamed
// into and out of the search, a line and a take deleted) the kept totals
// stand no more: a start sums those searches again ahead of the first
// request, and without that start the request sums them; either way the
// totals and rows are those of the lines.
TEST_F(StockTakes, ANewProcessAnswersASearchAskedBeforeFromItsKeptTotals) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 200 items in the search, 50 outside it; 300 takes (every sixth a
  // draft) an hour apart of 6 lines of the first and 2 of the others.
  addCodedItems(250, 200, "WID-", "OTH-", 4);
  addTakes({.number = "KS-",
            .step = "HOUR",
            .takes = 300,
            .draftEvery = 6,
            .lines = 8,
            .firstCode = "WID-",
            .item = ":i0 + IIF(:k < 6, MOD(:t * 6 + :k, 200), 200 + MOD(:t * 2 + :k, 50))",
            .counted = "5 + MOD(:t + :k, 7) - 1"});
  ASSERT_TRUE(foldTallies());
  const struct {
    std::string search;
    bool variancesOnly;
    std::string from;
  } searches[] = {
      {"wid-", false, ""},
      {"WID-01", true, ""},
      {"wid-", false, "2025-03-10"},
      {"ware 1", false, ""},  // items of both codes
  };
  // Each search's first page after a restart, its totals and rows checked;
  // few: its lines read bounded.
  const auto check = [&](const std::string& after, bool readAhead, bool few) {
    SCOPED_TRACE(after);
    newProcess(readAhead);
    for (const auto& tc : searches) {
      SCOPED_TRACE(tc.search + (tc.variancesOnly ? " variancesOnly" : "") + " " + tc.from);
      std::string query = "search=" + tc.search;
      if (tc.variancesOnly) query += "&variancesOnly=true";
      if (!tc.from.empty()) query += "&from=" + tc.from;
      const std::vector<Row> want = handRows(tc.search, tc.variancesOnly, tc.from);
      const json hand = handTotals(tc.variancesOnly, tc.from.empty() ? "" : tc.from + " 00:00:00", tc.search);
      ASSERT_GT(want.size(), 400u);
      const auto [r, read] = getReading("/api/v1/reports/stocktaking?" + query, "stockTakeLine");
      ASSERT_EQ(r.status, 200) << r.res.body;
      json s = r.json()["summary"];
      for (const char* k : {"from", "to", "note"}) s.erase(k);
      EXPECT_EQ(s, hand);
      EXPECT_EQ(rowsOf(r.json()), std::vector<Row>(want.begin(), want.begin() + 50));
      // The lines are 2,400, the searched items' posted ones 400 and more;
      // the takes of a page hold some 100.
      if (few) {
        EXPECT_LT(read, 200) << "line records read";
      }
    }
    app.background.drain();
  };
  check("asked once", false, false);
  check("a new process", false, true);
  check("a start", true, true);

  const auto itemCoded = [&](const std::string& code) {
    return db()->query_row(ctx(), "SELECT \"itemId\" FROM \"item\" WHERE \"itemCode\" = ?", {code})->get_int64(0);
  };
  const struct {
    std::string what;
    std::string sql;
    std::vector<db::Value> args;
    bool readAhead;
  } writes[] = {
      {"a line of a searched item added",
       "INSERT INTO \"stockTakeLine\" (\"stockTakeId\", \"stockTakeLineItemId\", \"stockTakeLineSystemQty\", "
       "\"stockTakeLineCountedQty\", \"stockTakeLineSortOrder\") VALUES (?, ?, 2, 9, 30)",
       {takeOf("KS-298"), itemCoded("WID-0107")},
       true},
      {"an item renamed into the search",
       "UPDATE \"item\" SET \"itemCode\" = 'WID-X1', \"itemTxt\" = 'Ware 1x' WHERE \"itemId\" = ?",
       {itemCoded("OTH-0201")},
       false},
      {"an item renamed out of it",
       "UPDATE \"item\" SET \"itemCode\" = 'OLD-3', \"itemTxt\" = 'Gone' WHERE \"itemId\" = ?",
       {itemCoded("WID-0103")},
       true},
      {"a line deleted",
       "DELETE FROM \"stockTakeLine\" WHERE \"stockTakeId\" = ? AND \"stockTakeLineSortOrder\" = 2",
       {takeOf("KS-296")},
       false},
      {"a take deleted",
       "UPDATE \"stockTake\" SET \"stockTakeIsDeleted\" = TRUE WHERE \"stockTakeId\" = ?",
       {takeOf("KS-297")},
       true},
  };
  for (const auto& wr : writes) {
    db::Tx tx = db()->begin(ctx());
    tx.exec(ctx(), wr.sql, wr.args);
    tx.commit();
    // A start sums again what the write moved; a request without it sums.
    check(wr.what, wr.readAhead, wr.readAhead);
    check(wr.what + ", again", false, true);
  }
}

}  // namespace

namespace {

// A date range's first requests after a start: the range is a run of the
// undated report's order, whose marks the start kept with the counts
// before each, so its totals are counted from the marks nearest its ends
// and a far page walks from the nearest of them, not from the range's
// first take; its rows and totals are the lines', also after another
// transaction moved a take into the range and deleted a line.
TEST_F(StockTakes, ADateRangeIsCountedAndWalkedFromTheUndatedReportsMarks) {
  ASSERT_EQ(get("/api/v1/reports/stocktaking").status, 200);  // the tables, triggers and indexes
  // 1600 takes a minute apart from 2025-03-01 09:00, one in seven a draft,
  // of two lines with a variance in one of three.
  addCodedItems(2, 2, "DRI-", "", 2);
  addTakes({.number = "DR-",
            .step = "MINUTE",
            .takes = 1600,
            .draftEvery = 7,
            .lines = 2,
            .firstCode = "DRI-",
            .item = ":i0 + :k",
            .counted = "5 + IIF(MOD(:t + :k, 3) = 0, MOD(:t, 4) - 2, 0)"});
  ASSERT_TRUE(foldTallies());
  // The report's rows of the range by hand, and its totals, from the rows.
  const auto inRange = [&](bool variancesOnly, const std::string& from, const std::string& to) {
    std::vector<Row> out;
    for (db::Rows r = db()->query(
             ctx(),
             "SELECT h.\"stockTakeId\", l.\"stockTakeLineItemId\", COALESCE(l.\"stockTakeLineCountedQty\", 0) - "
             "COALESCE(l.\"stockTakeLineSystemQty\", 0) FROM \"stockTake\" h JOIN \"stockTakeLine\" l ON "
             "l.\"stockTakeId\" = h.\"stockTakeId\" WHERE h.\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE AND "
             "UPPER(h.\"stockTakeStatus\") = 'POSTED' AND l.\"stockTakeLineIsDeleted\" IS DISTINCT FROM TRUE AND "
             "h.\"stockTakeDate\" >= CAST(? AS TIMESTAMP) AND h.\"stockTakeDate\" <= CAST(? AS TIMESTAMP) ORDER BY "
             "h.\"stockTakeDate\" DESC, h.\"stockTakeId\" DESC, l.\"stockTakeLineSortOrder\", l.\"stockTakeLineId\"",
             {(from.empty() ? std::string("2000-01-01") : from) + " 00:00:00",
              (to.empty() ? std::string("2100-01-01") : to) + " 23:59:59"});
         r.next();) {
      const double v = r.opt_decimal(2).value_or(core::Decimal()).to_double();
      if (!variancesOnly || v != 0) out.emplace_back(r.get_int64(0), r.get_int64(1), v);
    }
    return out;
  };
  const struct {
    const char* from;
    const char* to;
  } ranges[] = {{"", "2025-03-01"}, {"2025-03-02", ""}, {"2025-03-01", "2025-03-01"}};
  const auto expectThePages = [&](const std::string& when) {
    for (const auto& range : ranges)
      for (const bool variancesOnly : {false, true}) {
        newProcess(true);  // its read-ahead marks the undated report
        const std::vector<Row> want = inRange(variancesOnly, range.from, range.to);
        const size_t last = (want.size() + 19) / 20;
        ASSERT_GE(last, 10u);
        const std::string base = fmt::format("/api/v1/reports/stocktaking?pageSize=20&from={}&to={}{}", range.from,
                                             range.to, variancesOnly ? "&variancesOnly=true" : "");
        std::set<int64_t> takes;
        double plus = 0, minus = 0;
        for (const auto& [take, item, v] : want) {
          takes.insert(take);
          (v > 0 ? plus : minus) += v;
        }
        const json totals{{"rowCount", want.size()},
                          {"takeCount", takes.size()},
                          {"variancePlus", plus},
                          {"varianceMinus", minus}};
        {
          SCOPED_TRACE(fmt::format("{}, from {} to {}{}, its totals", when, range.from, range.to,
                                   variancesOnly ? ", variances only" : ""));
          const auto [r, read] = getReading(base, "stockTake");
          ASSERT_EQ(r.status, 200) << r.res.body;
          json s = r.json()["summary"];
          for (const char* k : {"from", "to", "note"}) s.erase(k);
          EXPECT_EQ(s, totals);
          // The takes after the range's ends to their nearest marks, and the
          // page's, against the range's 700 to 900.
          if (!variancesOnly) {
            EXPECT_LE(read, 400) << "take records read";
          }
        }
        for (const size_t page : {last, last - 1, last / 2, size_t{2}}) {
          SCOPED_TRACE(fmt::format("{}, from {} to {}{}, page {} of {}", when, range.from, range.to,
                                   variancesOnly ? ", variances only" : "", page, last));
          const auto [r, read] = getReading(fmt::format("{}&page={}", base, page), "stockTake");
          ASSERT_EQ(r.status, 200) << r.res.body;
          json s = r.json()["summary"];
          for (const char* k : {"from", "to", "note"}) s.erase(k);
          EXPECT_EQ(s, totals);
          const size_t begin = std::min(want.size(), (page - 1) * 20);
          const size_t end = std::min(want.size(), page * 20);
          EXPECT_EQ(rowsOf(r.json()), std::vector<Row>(want.begin() + begin, want.begin() + end));
          // A mark every 500 lines, some 250 takes: the takes after the
          // range to its nearest and from the page's, against the 700 to
          // 900 of the range before the page (variances only: a mark every
          // 750 takes or so, as far apart as the range's takes).
          if (page == last && !variancesOnly) {
            EXPECT_LE(read, 400) << "take records read";
          }
        }
      }
  };
  expectThePages("after a start");
  db()->exec(ctx(),
             "UPDATE \"stockTake\" SET \"stockTakeDate\" = CAST('2025-03-01 10:00:30' AS TIMESTAMP) WHERE "
             "\"stockTakeId\" = ?",
             {takeOf("DR-1590")});
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineIsDeleted\" = TRUE WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineSortOrder\" = 1",
             {takeOf("DR-400")});
  expectThePages("after another transaction's writes");

  // In the same process: a write moves the marks, the first range asked
  // after it has the undated report walked again in the background, and a
  // range asked after that is counted and walked from the new marks.
  db()->exec(ctx(),
             "UPDATE \"stockTakeLine\" SET \"stockTakeLineCountedQty\" = 11 WHERE \"stockTakeId\" = ? AND "
             "\"stockTakeLineSortOrder\" = 0",
             {takeOf("DR-300")});
  ASSERT_EQ(get("/api/v1/reports/stocktaking?pageSize=20&from=2025-03-02").status, 200);
  app.background.drain();
  const std::vector<Row> want = inRange(false, "", "2025-03-01");
  const size_t last = (want.size() + 19) / 20;
  const auto [r, read] =
      getReading(fmt::format("/api/v1/reports/stocktaking?pageSize=20&to=2025-03-01&page={}", last), "stockTake");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["totalCount"], want.size());
  EXPECT_EQ(rowsOf(r.json()), std::vector<Row>(want.begin() + (last - 1) * 20, want.end()));
  // Its totals and its page at once: the takes to three marks, against the
  // range's 900 and the 800 before the page.
  EXPECT_LE(read, 700) << "take records read";
}

}  // namespace

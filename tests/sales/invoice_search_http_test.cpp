#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/kept_search_counts.hpp"
#include "invoice_writes_fixture.hpp"
#include "post_fixture.hpp"
#include "sales/invoice_schema.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The list's search reads the text index once it is filled; what it answers
// is what CONTAINING over the five texts answered.
class SalesInvoiceSearch : public testsupport::SalesWrites {
 public:
  int64_t invoice(const std::string& no, const db::Value& ref, const std::string& customer, const db::Value& phone1,
                  const db::Value& phone2, const std::string& status, double net, bool deleted = false,
                  int64_t branchID = 0) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceExternalRef\", "
        "\"salesInvoiceCustomerTxt\", \"salesInvoiceCustomerPhone1\", \"salesInvoiceCustomerPhone2\", "
        "\"salesInvoiceStatus\", \"salesInvoiceNetTotal\", \"salesInvoiceIsDeleted\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceDate\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, DATEADD(? MINUTE TO TIMESTAMP '2025-01-01 08:00:00')) "
        "RETURNING \"salesInvoiceId\"",
        {no, ref, customer, phone1, phone2, status, net, deleted,
         branchID > 0 ? db::Value(branchID) : db::Value(branch), static_cast<int64_t>(++minutes)});
  }

  // The ids CONTAINING finds, in the list's order (ties by id), with the
  // order's key of each.
  std::vector<std::pair<int64_t, std::string>> matching(const std::string& search, const std::string& order,
                                                        const std::string& dir, const std::string& also = "") {
    std::vector<std::pair<int64_t, std::string>> out;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        fmt::format(
            "SELECT si.\"salesInvoiceId\", COALESCE(TRIM(TRAILING FROM CAST({0} AS VARCHAR(100))), '') FROM \"salesInvoice\" si "
            "WHERE si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND (si.\"salesInvoiceDocumentNo\" "
            "CONTAINING ? OR si.\"salesInvoiceExternalRef\" CONTAINING ? OR si.\"salesInvoiceCustomerTxt\" "
            "CONTAINING ? OR si.\"salesInvoiceCustomerPhone1\" CONTAINING ? OR "
            "si.\"salesInvoiceCustomerPhone2\" CONTAINING ?){1} ORDER BY {0} {2}, si.\"salesInvoiceId\"",
            order, also, dir),
        {search, search, search, search, search});
    while (r.next()) out.emplace_back(r.get_int64(0), r.get_string(1));
    return out;
  }
  std::vector<int64_t> containing(const std::string& search, const std::string& order, const std::string& dir) {
    std::vector<int64_t> ids;
    for (const auto& [id, key] : matching(search, order, dir)) ids.push_back(id);
    return ids;
  }

  std::vector<int64_t> listed(const std::string& query, int64_t* total) {
    auto r = get("/api/v1/sales-invoices?" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    *total = j.value("totalCount", int64_t{-1});
    std::vector<int64_t> ids;
    for (const auto& it : j["items"]) ids.push_back(it["id"].get<int64_t>());
    return ids;
  }

  // Every sort of the screen, each way, a page of `size` at `page`, against
  // CONTAINING: the count, and the page's invoices in the order's keys
  // (invoices of one key may come in another order where the list read
  // them down an index of the filter, as it always has).
  void expectSameAsContaining(const std::string& search, int size, int page, const std::string& filter = "",
                              const std::string& also = "") {
    struct Sort {
      const char* key;
      const char* order;
    };
    static const Sort sorts[] = {{"", "si.\"salesInvoiceId\""},
                                 {"date", "si.\"salesInvoiceDate\""},
                                 {"total", "COALESCE(si.\"salesInvoiceNetTotal\", 0)"},
                                 {"status", "si.\"salesInvoiceStatus\""},
                                 {"customer", "si.\"salesInvoiceCustomerTxt\""},
                                 {"documentNo", "si.\"salesInvoiceDocumentNo\""}};
    for (const auto& s : sorts) {
      for (const std::string dir : {"asc", "desc"}) {
        SCOPED_TRACE(fmt::format("search '{}' sort '{}' {} page {}{}", search, s.key, dir, page, filter));
        const auto all = matching(search, s.order, dir, also);
        std::map<int64_t, std::string> keyOf(all.begin(), all.end());
        std::vector<std::string> want;
        for (size_t i = static_cast<size_t>((page - 1) * size); i < all.size() && want.size() < size_t(size); ++i)
          want.push_back(all[i].second);
        int64_t total = 0;
        const auto got = listed(fmt::format("search={}&sortBy={}&sortDir={}&pageSize={}&page={}{}", escaped(search),
                                            s.key, dir, size, page, filter),
                                &total);
        EXPECT_EQ(total, static_cast<int64_t>(all.size()));
        std::vector<std::string> keys;
        for (int64_t id : got) keys.push_back(keyOf.contains(id) ? keyOf[id] : "not a match");
        EXPECT_EQ(keys, want);
        EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()).size(), got.size());
        if (s.key == std::string("")) {
          std::vector<int64_t> ids;
          for (size_t i = static_cast<size_t>((page - 1) * size); i < all.size() && ids.size() < size_t(size); ++i)
            ids.push_back(all[i].first);
          EXPECT_EQ(got, ids);
        }
      }
    }
  }

  // 4,000 invoices, nine in ten of the customer 'Filler', dated minutes
  // (of :i, their number) after 2025-02-01; the search's text index and
  // kept counts stand, and its key, before the reads are counted. byDate:
  // with the date's ascending index the server's start makes.
  void seedFillers(const std::string& minutes, bool byDate = false) {
    const core::Context bg = core::Context::background();
    get("/api/v1/sales-invoices");
    sales::ensureSalesInvoiceSearchCounts(bg, inst.db());
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 4000) DO BEGIN "
                    "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
                    "\"salesInvoiceStatus\", \"salesInvoiceBranchId\", \"salesInvoiceDate\") VALUES ('FL-' || :i, "
                    "IIF(MOD(:i, 10) = 3, 'Other', 'Filler'), 'Draft', {1}, DATEADD({0} MINUTE TO TIMESTAMP "
                    "'2025-02-01 00:00:00')); i = i + 1; END END",
                    minutes, branch));
    static constexpr db::QueryIndex kByDate[] = {
        {"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", "salesInvoiceBranchId"}}};
    if (byDate) db::ensureQueryIndexes(inst.ctx(), inst.db(), kByDate);
    db::forgetEnsures();
    sales::ensureSalesInvoiceSearchCounts(bg, inst.db());
    sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
    get("/api/v1/sales-invoices?search=filler");
    app.background.drain();
  }

  int minutes = 0;
};

TEST_F(SalesInvoiceSearch, AnswersAsContainingOverTheFiveTexts) {
  // Written before the index: the filling indexes them.
  const db::Value none;
  const int64_t noor =
      invoice("SI-00101", std::string("ORD-7"), "Al Noor Stores", std::string("0501234567"), none, "Draft", 10);
  const int64_t arabic =
      invoice("SI-00102", none, "محلات النور", std::string("0559876543"), std::string("0112223333"), "Posted", 20);
  const int64_t beta =
      invoice("SI-00103", std::string("REF-ABC"), "beta trading", none, std::string("0500000001"), "Draft", 10);
  invoice("SI-00104", none, "Al Noor Stores", std::string("0501234567"), none, "Draft", 5, true);
  const int64_t longRef =
      invoice("SI-00105", std::string("a reference longer than twenty chars XYZ"), "Gamma", none, none, "Held", 30);
  const int64_t other = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  invoice("SI-00106", none, "Noor North", none, none, "Draft", 7, false, other);
  // Many invoices "10" is found in, and one text they all share.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1500) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
      "\"salesInvoiceStatus\", \"salesInvoiceNetTotal\", \"salesInvoiceBranchId\", \"salesInvoiceDate\") "
      "VALUES ('FL-' || :i, 'Filler', IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), IIF(MOD(:i, 13) = 0, NULL, "
      "MOD(:i, 40)), IIF(MOD(:i, 4) = 0, " +
      std::to_string(other) + ", " + std::to_string(branch) +
      "), DATEADD(MOD(:i, 97) DAY TO TIMESTAMP '2025-02-01 00:00:00')); i = i + 1; END END");
  get("/api/v1/sales-invoices");  // the list's own indexes and kept count
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());

  // Written after: the triggers keep the index.
  json sale = this->sale();
  sale["customerTxt"] = "Delta Noor";
  sale["customerPhone1"] = "0597770000";
  const int64_t routed = created(sale);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'renamed gamma' WHERE \"salesInvoiceId\" = ?", {beta});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {noor});

  struct Case {
    const char* name;
    std::string search;
    std::vector<int64_t> want;  // by id, when the case names them
  };
  const Case cases[] = {
      {"a full number", "SI-00102", {arabic}},
      {"a number in another case", "si-0010", {}},
      {"a reference", "ref-abc", {beta}},
      {"a customer text", "NOOR", {}},
      {"Arabic text", "النور", {arabic}},
      {"the first phone", "0559876543", {arabic}},
      {"the second phone", "2223333", {arabic}},
      {"a phone written after the index", "9777", {routed}},
      {"a text renamed after the index", "beta", {}},
      {"the new text", "GAMMA", {beta, longRef}},
      {"a deleted invoice's text", "ORD-7", {}},
      {"longer than the kept texts", "longer than twenty chars XYZ", {longRef}},
      {"longer, its first characters kept", "longer than twenty chars XYQ", {}},
      {"many invoices", "10", {}},
      {"every filler", "filler", {}},
      {"one character", "9", {}},
      {"nothing", "zz-none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("a text renamed after the index") || c.name == std::string("a deleted invoice's text") ||
        c.name == std::string("longer, its first characters kept") || c.name == std::string("nothing")) {
      EXPECT_TRUE(containing(c.search, "si.\"salesInvoiceId\"", "asc").empty());
    }
    if (!c.want.empty()) {
      std::vector<int64_t> want = c.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(containing(c.search, "si.\"salesInvoiceId\"", "asc"), want);
    }
    expectSameAsContaining(c.search, 50, 1);
  }
  // Later pages, and the branch a branch-bound user's list is filtered by.
  expectSameAsContaining("10", 50, 3);
  expectSameAsContaining("filler", 200, 2);
  for (const std::string s : {"10", "noor", "SI-00106", "filler"}) {
    expectSameAsContaining(s, 50, 1, fmt::format("&branchId={}", other),
                           fmt::format(" AND si.\"salesInvoiceBranchId\" = {}", other));
  }

  // A search few invoices match reads those, not every invoice.
  for (const std::string s : {"SI-00102", "0559876543", "%D8%A7%D9%84%D9%86%D9%88%D8%B1", "gamma"}) {
    SCOPED_TRACE(s);
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto r = get("/api/v1/sales-invoices?search=" + s);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 100);
  }
}

// Writers at once, while the list searches, some giving up: each invoice is
// found once, by what it holds when they are done.
TEST_F(SalesInvoiceSearch, WritersDuringAndAfterTheFillingAreFound) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 2000) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", \"salesInvoiceStatus\") "
      "VALUES ('OLD-' || :i, 'Early', 'Draft'); i = i + 1; END END");
  get("/api/v1/sales-invoices");
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  constexpr int kWriters = 4, kEach = 40;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      const core::Context ctx = core::Context::background();
      for (int i = 0; i < kEach; ++i) {
        db::Tx tx = inst.db()->begin(ctx);
        const int64_t n =
            tx.query_row(ctx,
                         "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
                         "\"salesInvoiceStatus\") VALUES (?, 'Racer', 'Draft') RETURNING \"salesInvoiceId\"",
                         {fmt::format("RACE-{}-{}", t, i)})
                ->get_int64(0);
        // Every other one renamed in a later transaction, every fifth given up.
        if (i % 5 == 4) {
          tx.rollback();
          continue;
        }
        tx.commit();
        if (i % 2 == 1) {
          inst.db()->exec(ctx,
                          "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Renamed racer' WHERE "
                          "\"salesInvoiceId\" = ?",
                          {n});
        }
      }
      ++finished;
    });
  }
  go = true;
  // Searches read meanwhile.
  while (finished < kWriters) {
    auto r = get("/api/v1/sales-invoices?search=race-");
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  for (auto& w : writers) w.join();
  // An early invoice renamed after the filling.
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Renamed early' WHERE "
      "\"salesInvoiceDocumentNo\" = 'OLD-7'");

  const int64_t kept = kWriters * kEach * 4 / 5;
  for (const auto& [search, want] : std::vector<std::pair<std::string, int64_t>>{
           {"race-", kept}, {"renamed racer", kept / 2}, {"racer", kept}, {"early", 2000}, {"renamed", kept / 2 + 1}}) {
    SCOPED_TRACE(search);
    EXPECT_EQ(static_cast<int64_t>(containing(search, "si.\"salesInvoiceId\"", "asc").size()), want);
    expectSameAsContaining(search, 50, 1);
  }
}

// A search most invoices match ("10" in every phone) reads its total from a
// kept count, alone and in a branch; the total stays COUNT(*) of CONTAINING
// after writers of every kind at once (saved and posted through the routes,
// renamed, deleted, moved between branches, rolled back) and folds beside
// them. A post logs nothing: it changes none of what is counted.
TEST_F(SalesInvoiceSearch, ADenseSearchKeepsItsCountExactUnderWriters) {
  const core::Context bg = core::Context::background();
  testsupport::PostMasters m(inst.db());
  exec(
      "UPDATE \"warehouse\" SET \"warehouseSoldId\" = ?, \"warehouseDifferenceId\" = ?, "
      "\"warehouseAccountInventoryId\" = ? WHERE \"warehouseId\" = ?",
      {m.card("revenue"), m.card("COGS"), m.card("inventory"), warehouse});
  exec("UPDATE \"paymentMethod\" SET \"payMethodAccountCardId\" = ? WHERE \"payMethodId\" = ?", {m.card("till"), cash});
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
      "\"itemWarehouseQuantity\") VALUES (?, ?, 100000)",
      {item, warehouse});
  const int64_t other = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  constexpr int kInvoices = 2400, kPhoned = 2200;
  exec(
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                  "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
                  "\"salesInvoiceCustomerPhone1\", \"salesInvoiceStatus\", \"salesInvoiceBranchId\") VALUES ('DN-' || :i, "
                  "'Dense', IIF(:i <= {1}, '0510' || LPAD(:i, 6, '0'), NULL), 'Draft', IIF(MOD(:i, 2) = 0, {2}, {3})); "
                  "i = i + 1; END END",
                  kInvoices, kPhoned, other, branch));
  get("/api/v1/sales-invoices");
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  std::vector<int64_t> seeded;
  for (auto r = inst.db()->query(inst.ctx(),
                                 "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                 "\"salesInvoiceDocumentNo\" STARTING WITH 'DN-'");
       r.next();)
    seeded.push_back(r.get_int64(0));

  auto total = [&](const std::string& query) {
    auto r = get("/api/v1/sales-invoices?" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.res.body;
    return r.json().value("totalCount", int64_t{-1});
  };
  auto expectCounted = [&](const std::string& when) {
    for (const std::string s : {"10", "0510", "x"}) {
      for (const int64_t b : {int64_t{0}, branch, other}) {
        SCOPED_TRACE(fmt::format("{}, search {} branch {}", when, s, b));
        const std::string also = b ? fmt::format(" AND si.\"salesInvoiceBranchId\" = {}", b) : "";
        EXPECT_EQ(total(fmt::format("search={}{}", s, b ? fmt::format("&branchId={}", b) : "")),
                  static_cast<int64_t>(matching(s, "si.\"salesInvoiceId\"", "asc", also).size()));
      }
    }
  };
  auto keys = [&] {
    return count(
        "SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" STARTING WITH 'salesInvoice' "
        "AND \"keptSearchKeyText\" = '10'");
  };
  auto touches = [&] { return count("SELECT COUNT(*) FROM \"salesInvoiceSearchTouch\""); };

  // As the server does when it starts.
  sales::ensureSalesInvoiceSearchCounts(inst.ctx(), inst.db());
  expectCounted("before any key");
  // The first searches count and ask for their keys, made in the background
  // once the older writers ended: alone and in each branch, while saves go
  // on.
  std::atomic<bool> saving{true};
  std::atomic<int> refused{0};
  std::vector<std::thread> savers;
  for (int w = 0; w < 2; ++w) {
    savers.emplace_back([&, w] {
      for (int i = 0; saving; ++i) {
        try {
          inst.db()->exec(bg,
                          "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerPhone1\", "
                          "\"salesInvoiceStatus\", \"salesInvoiceBranchId\") VALUES (?, '0510', 'Draft', ?)",
                          {fmt::format("EW{}-{}", w, i), w ? other : branch});
        } catch (const core::Error& e) {
          ++refused;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (int i = 0; i < 4 && (!db::tableExists(inst.ctx(), inst.db(), "keptSearchKey") || keys() < 3); ++i) {
    for (const std::string& q : std::vector<std::string>{"search=10", fmt::format("search=10&branchId={}", other),
                                                         fmt::format("search=10&branchId={}", branch)}) {
      get("/api/v1/sales-invoices?" + q);
      app.background.drain();
    }
  }
  saving = false;
  for (auto& t : savers) t.join();
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(keys(), 3);
  expectCounted("keys made");

  // A save logs its invoice; a post and a status move change nothing counted.
  json sale = {{"branchId", branch},
               {"currencyId", currency},
               {"customerPhone1", "0510777"},
               {"lines", json::array({itemLine()})},
               {"payLines", json::array({{{"paymentMethodId", cash}, {"amount", 30}}})}};
  app.background.drain();  // no fold prunes the log meanwhile
  const int64_t before = touches();
  const int64_t saved = created(sale);
  EXPECT_EQ(touches(), before + 1);
  auto posted = call("POST", "/api/v1/sales-invoices/" + std::to_string(saved) + "/post");
  ASSERT_EQ(posted.status, 200) << posted.res.body;
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Held', \"salesInvoiceNotes\" = 'n' "
      "WHERE \"salesInvoiceId\" = ?",
      {seeded[0]});
  EXPECT_EQ(touches(), before + 1);
  expectCounted("saved and posted");

  constexpr int kWriters = 4, kRounds = 25;
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(70 + w);
      for (int round = 0; round < kRounds; ++round) {
        db::Tx tx = inst.db()->begin(bg);
        try {
          for (int step = 0; step < 3; ++step) {
            const int64_t s = seeded[rng() % seeded.size()];
            switch (rng() % 8) {
              case 0:
                tx.exec(bg,
                        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerPhone1\", "
                        "\"salesInvoiceStatus\", \"salesInvoiceBranchId\") VALUES (?, ?, 'Draft', ?)",
                        {fmt::format("W{}-{}", w, round * 10 + step), rng() % 2 ? "0510" : "0599",
                         rng() % 2 ? other : branch});
                break;
              case 1:
                tx.exec(bg,
                        "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerPhone1\" = ? WHERE \"salesInvoiceId\" = ?",
                        {rng() % 2 ? db::Value(std::string("0599")) : db::Value(), s});
                break;
              case 2:
                tx.exec(bg, "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = ? WHERE \"salesInvoiceId\" = ?",
                        {rng() % 2 ? "Renamed 10" : "Renamed", s});
                break;
              case 3:
                tx.exec(bg, "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = ? WHERE \"salesInvoiceId\" = ?",
                        {rng() % 3 ? db::Value(true) : db::Value(), s});
                break;
              case 4:
                tx.exec(bg, "UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceId\" = ?",
                        {rng() % 3 ? db::Value(rng() % 2 ? other : branch) : db::Value(), s});
                break;
              case 5:
                tx.exec(bg, "DELETE FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {s});
                break;
              case 6:
                tx.exec(bg, "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?",
                        {s});
                break;
              default:
                tx.exec(bg, "UPDATE \"salesInvoice\" SET \"salesInvoiceExternalRef\" = ? WHERE \"salesInvoiceId\" = ?",
                        {rng() % 2 ? "REF-10" : "REF", s});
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
  // Saved and posted through the routes meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 8; ++i) {
      json body = sale;
      body["customerPhone1"] = i % 2 ? "0510" + std::to_string(i) : "0599";
      body["branchId"] = i % 3 ? branch : other;
      auto r = create(body);
      EXPECT_EQ(r.status, 201) << r.res.body;
      const int64_t n = r.json()["item"].value("id", int64_t{0});
      if (i % 2 == 0) {
        EXPECT_EQ(call("POST", "/api/v1/sales-invoices/" + std::to_string(n) + "/post").status, 200);
      }
    }
  });
  std::thread folder([&] {
    while (writing) {
      try {
        handler::settleKeptSearchCount(bg, inst.db(), sales::salesInvoiceSearchKeptCount());
      } catch (const core::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(get("/api/v1/sales-invoices?search=10").status, 200);
    EXPECT_EQ(get(fmt::format("/api/v1/sales-invoices?search=10&branchId={}", other)).status, 200);
  }
  for (auto& t : threads) t.join();
  writing = false;
  folder.join();
  expectCounted("after the writers");
  const std::string upTo =
      "SELECT MIN(\"keptSearchKeyUpTo\") FROM \"keptSearchKey\" WHERE \"keptSearchKeyTouches\" = "
      "'salesInvoiceSearch'";
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Last 10' WHERE \"salesInvoiceId\" = ?",
       {seeded.back()});
  const int64_t was = count(upTo);
  ASSERT_TRUE(handler::settleKeptSearchCount(bg, inst.db(), sales::salesInvoiceSearchKeptCount()));
  EXPECT_GT(count(upTo), was);
  expectCounted("folded");
  // The page read beside the kept count is the one CONTAINING gives.
  expectSameAsContaining("10", 50, 2, fmt::format("&branchId={}", other),
                         fmt::format(" AND si.\"salesInvoiceBranchId\" = {}", other));
}

// A search most invoices match reads its total from the count the first
// request made, also before its key stands and before this process has
// filled the index, until a write touches an invoice; the touches that
// writes before any key left are dropped when the server starts, so they
// do not keep the count from being kept.
TEST_F(SalesInvoiceSearch, ADenseSearchCountedOnceIsNotCountedAgain) {
  const core::Context bg = core::Context::background();
  constexpr int kInvoices = 1600;
  get("/api/v1/sales-invoices");
  sales::ensureSalesInvoiceSearchCounts(bg, inst.db());
  const auto seed = [&](const std::string& prefix) {
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                    "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerPhone1\", "
                    "\"salesInvoiceStatus\", \"salesInvoiceBranchId\") VALUES ('{1}' || :i, '0510' || LPAD(:i, 6, '0'), "
                    "'Draft', {2}); i = i + 1; END END",
                    kInvoices / 2, prefix, branch));
  };
  // Written by a seed before any key: more touches than a request reads.
  seed("DA-");
  seed("DB-");
  auto touches = [&] { return count("SELECT COUNT(*) FROM \"salesInvoiceSearchTouch\""); };
  ASSERT_GE(touches(), kInvoices);
  // The server starts again.
  db::forgetEnsures();
  sales::ensureSalesInvoiceSearchCounts(bg, inst.db());
  EXPECT_EQ(touches(), 0);

  const int64_t matches = static_cast<int64_t>(containing("10", "si.\"salesInvoiceId\"", "asc").size());
  ASSERT_GE(matches, kInvoices);
  // The reads are the requests' own: background work (the index's filling,
  // other lists' kept counts) neither runs beside them nor starts from them
  // while they are measured.
  const testsupport::HeldBackground held(app.background);
  // An older writer still open holds the key back meanwhile.
  db::Tx older = inst.db()->begin(bg);
  older.exec(bg, "UPDATE \"branch\" SET \"branchTxt\" = \"branchTxt\" WHERE \"branchId\" = ?", {branch});
  struct Step {
    const char* what;
    bool index;     // this process has filled the index
    int64_t added;  // matching invoices written before the request
    bool counts;    // the request reads every match
  };
  // The index is filled (the first search started it) before the second
  // request, whose reads would else count the filling's.
  const Step steps[] = {{"first, before the index", false, 0, true},
                        {"second", true, 0, false},
                        {"after a write", true, 1, true},
                        {"after it", true, 0, false}};
  int64_t want = matches;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.index) sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
    for (int64_t i = 0; i < st.added; ++i)
      exec(
          "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", "
          "\"salesInvoiceBranchId\") VALUES ('DN-10', 'Draft', ?)",
          {branch});
    want += st.added;
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    int64_t total = 0;
    const auto page = listed("search=10", &total);
    const int64_t reads = testsupport::recordReads(inst.db(), "salesInvoice") - before;
    EXPECT_EQ(total, want);
    EXPECT_EQ(page.size(), 50u);
    if (st.counts) {
      EXPECT_GE(reads, want);
    } else {
      // The page's walk and its rows.
      EXPECT_LT(reads, 300);
    }
  }
  older.commit();
}

}  // namespace

namespace {

// A later page of a search most invoices match walks down the order's index
// to it, by id from the nearer end, rather than reading and sorting every
// match the text index names; its rows and total as CONTAINING gives them,
// also after another connection adds, renames and deletes invoices.
TEST_F(SalesInvoiceSearch, ALaterPageOfADenseSearchWalksFromTheNearerEnd) {
  seedFillers(":i");
  const auto expectPages = [&](const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> all = containing("filler", "si.\"salesInvoiceId\"", dir);
      const int64_t pages = (static_cast<int64_t>(all.size()) + 49) / 50;
      ASSERT_GT(pages, 60);
      for (const int64_t page : {pages / 2 + 5, pages - 10, pages, pages + 1}) {
        SCOPED_TRACE(fmt::format("{}: {} page {} of {}", when, dir, page, pages));
        const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
        int64_t total = 0;
        const auto got = listed(fmt::format("search=filler&sortDir={}&pageSize=50&page={}", dir, page), &total);
        // Reading and sorting the matches read all of them.
        EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 2500);
        EXPECT_EQ(total, static_cast<int64_t>(all.size()));
        const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
        EXPECT_EQ(got, std::vector<int64_t>(all.begin() + from, all.begin() + to));
      }
    }
    // Every sort each way, past the middle.
    expectSameAsContaining("filler", 50, 50);
  };
  expectPages("seeded");
  json sale = this->sale();
  sale["customerTxt"] = "Filler Late";
  created(sale);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Other' WHERE MOD(\"salesInvoiceId\", 89) = 5");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE MOD(\"salesInvoiceId\", 97) = 3");
  app.background.drain();
  expectPages("after writes");
}

}  // namespace

namespace {

// A search whose matches lie together at the far end of the order (numbers
// of one run after thousands of others) tests the invoices the text index
// names rather than walking past every earlier invoice; its pages and total
// as CONTAINING gives them, also after another connection adds, renames and
// deletes invoices of the run.
TEST_F(SalesInvoiceSearch, ARunOfNumbersAtTheFarEndIsNotReachedByWalkingPastTheOthers) {
  constexpr int kFiller = 6000, kRun = 600;
  get("/api/v1/sales-invoices");
  exec(
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                  "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
                  "\"salesInvoiceStatus\", \"salesInvoiceBranchId\", \"salesInvoiceDate\") VALUES (IIF(:i > {1}, "
                  "'RUN-' || :i, 'FL-' || :i), 'Walk-in', 'Draft', {2}, DATEADD(:i MINUTE TO TIMESTAMP "
                  "'2025-02-01 00:00:00')); i = i + 1; END END",
                  kFiller + kRun, kFiller, branch));
  db::forgetEnsures();
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  get("/api/v1/sales-invoices?search=run-");
  app.background.drain();
  const auto expectPages = [&](const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> all = containing("run-", "si.\"salesInvoiceId\"", dir);
      ASSERT_GT(all.size(), 500u);
      for (const int64_t page : {1, 2, 3, 12, 13}) {
        SCOPED_TRACE(fmt::format("{}: {} page {}", when, dir, page));
        const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
        int64_t total = 0;
        const auto got = listed(fmt::format("search=run-&sortDir={}&pageSize=50&page={}", dir, page), &total);
        // Walking from the start passed the 6,000 invoices before the run.
        if (page <= 2) {
          EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 4000);
        }
        EXPECT_EQ(total, static_cast<int64_t>(all.size()));
        const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
        EXPECT_EQ(got, std::vector<int64_t>(all.begin() + from, all.begin() + to));
      }
    }
    expectSameAsContaining("run-", 50, 1);
    expectSameAsContaining("run-", 20, 4, "&status=Draft", " AND si.\"salesInvoiceStatus\" = 'Draft'");
  };
  expectPages("seeded");
  json sale = this->sale();
  sale["customerTxt"] = "Run-Late";
  created(sale);
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'X' || \"salesInvoiceDocumentNo\" "
      "WHERE \"salesInvoiceDocumentNo\" STARTING WITH 'RUN-' AND MOD(\"salesInvoiceId\", 7) = 2");
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'GONE-' || \"salesInvoiceId\" "
      "WHERE \"salesInvoiceDocumentNo\" STARTING WITH 'RUN-' AND MOD(\"salesInvoiceId\", 11) = 4");
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" "
      "STARTING WITH 'RUN-' AND MOD(\"salesInvoiceId\", 13) = 6");
  app.background.drain();
  expectPages("after writes");
}

}  // namespace

namespace {

// The same run read in the other sorts of the screen: by date, total,
// status, customer and number the run comes after the other invoices (the
// last of the dates, or tied with them and written after them), so the
// walk down the order's index passes the others by their index entries
// alone, within the ids the text index names. Its pages as CONTAINING
// gives them, with a date range too, also after another connection adds,
// renames into and out of the run and deletes.
TEST_F(SalesInvoiceSearch, ARunOfNumbersLastInAnotherSortIsNotReachedByReadingTheOthers) {
  constexpr int kFiller = 6000, kRun = 600;
  get("/api/v1/sales-invoices");
  exec(
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                  "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerTxt\", "
                  "\"salesInvoiceStatus\", \"salesInvoiceNetTotal\", \"salesInvoiceBranchId\", \"salesInvoiceDate\") "
                  "VALUES (IIF(:i > {1}, 'RUN-' || :i, 'FL-' || :i), 'Walk-in', 'Draft', 25, {2}, "
                  "DATEADD(:i MINUTE TO TIMESTAMP '2025-02-01 00:00:00')); i = i + 1; END END",
                  kFiller + kRun, kFiller, branch));
  db::forgetEnsures();
  sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
  get("/api/v1/sales-invoices?search=run-");
  app.background.drain();
  // Pages as CONTAINING gives them, in a date range and with a status too.
  const auto expectSame = [&] {
    for (const int page : {1, 2, 12, 13}) expectSameAsContaining("run-", 50, page);
    expectSameAsContaining("run-", 20, 3, "&dateFrom=2025-02-05T04:00:00&dateTo=2025-02-05T12:00:00",
                           " AND si.\"salesInvoiceDate\" BETWEEN TIMESTAMP '2025-02-05 04:00:00' AND "
                           "TIMESTAMP '2025-02-05 12:00:00'");
    expectSameAsContaining("run-", 20, 2, "&status=Draft", " AND si.\"salesInvoiceStatus\" = 'Draft'");
  };
  for (const std::string sort : {"date", "total", "status", "customer", "documentNo"}) {
    for (const std::string dir : {"asc", "desc"}) {
      for (const int page : {1, 2}) {
        SCOPED_TRACE(fmt::format("{} {} page {}", sort, dir, page));
        const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
        int64_t total = 0;
        listed(fmt::format("search=run-&sortBy={}&sortDir={}&pageSize=50&page={}", sort, dir, page), &total);
        EXPECT_GT(total, 500);
        // Walking from the first row read the 6,000 invoices before the run.
        EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 2500);
      }
    }
  }
  expectSame();
  // Another connection's writes, each seen by the next page: a run added
  // to, fillers far before it renamed into it, some of it renamed out and
  // deleted.
  json sale = this->sale();
  sale["customerTxt"] = "Run-Late";
  created(sale);
  expectSame();
  const char* writes[] = {
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'RUN-EARLY-' || \"salesInvoiceId\" WHERE "
      "\"salesInvoiceDocumentNo\" IN ('FL-7', 'FL-3001')",
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'OUT-' || \"salesInvoiceId\" WHERE "
      "\"salesInvoiceDocumentNo\" STARTING WITH 'RUN-6' AND MOD(\"salesInvoiceId\", 11) = 4",
      "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" STARTING "
      "WITH 'RUN-6' AND MOD(\"salesInvoiceId\", 13) = 6"};
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    exec(write);
    expectSame();
  }
}

}  // namespace

namespace {

// A later page of a search most invoices match, by date or number,
// reads from the page marks of that search once a walk has kept them: not
// every match before it (nor, on the last page, every match read and
// sorted). Its pages follow another connection's writes, a customer's
// rename alone among them.
TEST_F(SalesInvoiceSearch, ADeepPageOfADenseSearchInAnotherSortReadsFromItsMarks) {
  // Dates that differ and do not follow the ids (4001 is prime).
  seedFillers("MOD(:i * 13, 4001)", true);
  struct Sort {
    const char* key;
    const char* order;
  };
  static const Sort sorts[] = {{"date", "si.\"salesInvoiceDate\""}, {"documentNo", "si.\"salesInvoiceDocumentNo\""}};
  const auto expectPages = [&](const std::string& when) {
    for (const auto& s : sorts) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> all = containing("filler", s.order, dir);
        const int64_t pages = (static_cast<int64_t>(all.size()) + 49) / 50;
        ASSERT_GT(pages, 60);
        const int64_t asked[] = {pages / 2 + 5, pages - 1, pages};
        // The first asks walk the search in the background, keeping its marks.
        for (const bool marked : {false, true}) {
          for (const int64_t page : asked) {
            SCOPED_TRACE(
                fmt::format("{}: {} {} page {} of {}{}", when, s.key, dir, page, pages, marked ? ", marked" : ""));
            const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
            int64_t total = 0;
            const auto got =
                listed(fmt::format("search=filler&sortBy={}&sortDir={}&pageSize=50&page={}", s.key, dir, page), &total);
            // Walked from the first row, page 41 read over 2,200 invoices.
            if (marked) {
              EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 800);
            }
            EXPECT_EQ(total, static_cast<int64_t>(all.size()));
            const size_t from = std::min<size_t>((page - 1) * 50, all.size()),
                         to = std::min<size_t>(from + 50, all.size());
            EXPECT_EQ(got, std::vector<int64_t>(all.begin() + from, all.begin() + to));
          }
          app.background.drain();
        }
      }
    }
  };
  expectPages("seeded");
  // A rename moves none of the other counts of changes.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Other' WHERE MOD(\"salesInvoiceId\", 89) = 5");
  app.background.drain();
  expectPages("after a rename");
  json sale = this->sale();
  sale["customerTxt"] = "Filler Late";
  created(sale);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE MOD(\"salesInvoiceId\", 97) = 3");
  app.background.drain();
  expectPages("after an insert and deletions");
}

}  // namespace

// The searches of the masters (banks, card types, departments, cost centres,
// item groups, units) through
// the real router: a rare search read through the list's text index, a
// dense one's total kept; every page in every order each way the slice of
// the whole containing match, while writers on another connection rename
// rows into and out of the match, delete and insert, and after; and a page
// reads its rows, not the table.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "banking/banking_fixture.hpp"
#include "banking/bank_accounts.hpp"
#include "banking/banks.hpp"
#include "banking/payment_methods.hpp"
#include "banking/card_types.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "catalog/item_groups.hpp"
#include "catalog/lookup_masters.hpp"
#include "ledger/cost_centers.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"
#include "masters/listed_page.hpp"
#include "org/departments.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

struct Sort {
  const char* by;   // sortBy
  const char* key;  // its SQL over from, as text
  bool unique;      // no two live rows share it
};
// The list's search parts: its text index, kept search count and kept
// count of the live rows.
struct Parts {
  const db::TextSearchIndex& (*index)();
  const handler::KeptSearchCount& (*kept)();
  handler::KeptCount (*rows)();
};
template <const org::ListedTable& (*listed)()>
Parts listedParts() {
  return {[]() -> const db::TextSearchIndex& { return *listed().searchIndex; },
          []() -> const handler::KeptSearchCount& { return *listed().keptSearch; },
          [] { return org::listedKeptCount(listed()); }};
}

struct SearchedList {
  const char* path;
  const char* table;
  const char* prefix;  // <prefix>Id, <prefix>IsDeleted, <prefix>Txt
  const char* from;    // the table as g, with what the sorts read
  const char* live;    // more of the live condition (a type), or ""
  std::vector<const char*> searched;
  std::vector<Sort> sorts;
  const char* columns;  // seeded: the name, then the others, over :i
  const char* values;
  json body;  // a create; "#" takes a fresh number
  Parts parts;
};

// Names: "Row 0042", every fourth in Arabic; codes "c-42".
constexpr const char* kName = "IIF(MOD(:i, 4) = 3, 'مصرف ', 'Row ') || LPAD(:i, 4, '0')";

const std::vector<SearchedList>& lists() {
  static const std::vector<SearchedList> l = {
      {"banks",
       "bank",
       "bank",
       "\"bank\" g LEFT JOIN \"bank\" p ON p.\"bankId\" = g.\"bankParentId\" AND p.\"bankIsDeleted\" IS DISTINCT FROM "
       "TRUE",
       "",
       {"bankCode", "bankTxt", "bankSwiftCode"},
       {{"id", "g.\"bankId\"", true},
        {"txt", "g.\"bankTxt\"", true},
        {"code", "COALESCE(g.\"bankCode\", '')", false},
        {"parent", "COALESCE(p.\"bankTxt\", '')", false}},
       "\"bankTxt\", \"bankCode\", \"bankParentId\"",
       "IIF(MOD(:i, 5) = 0, NULL, 'c-' || :i), IIF(MOD(:i, 3) = 0, :first + 2000 + MOD(:i, 7), NULL)",
       {{"txt", "Row x#"}, {"code", "W#"}},
       listedParts<banking::bankListed>()},
      {"bank-card-types",
       "bankCardType",
       "bankCardType",
       "\"bankCardType\" g",
       "",
       {"bankCardTypeTxt"},
       {{"id", "g.\"bankCardTypeId\"", true},
        {"txt", "g.\"bankCardTypeTxt\"", true},
        {"commPercent", "COALESCE(g.\"bankCardTypeCommPercent\", 0)", false},
        {"taxPercent", "COALESCE(g.\"bankCardTypeTaxPercent\", 0)", false}},
       "\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", \"bankCardTypeTaxPercent\"",
       "IIF(MOD(:i, 3) = 0, NULL, MOD(:i, 4) * 1.5), MOD(:i, 2)",
       {{"txt", "Row x#"}},
       listedParts<banking::bankCardTypeListed>()},
      {"departments",
       "department",
       "department",
       "\"department\" g LEFT JOIN \"department\" p ON p.\"departmentId\" = g.\"departmentParentId\" AND "
       "p.\"departmentIsDeleted\" IS DISTINCT FROM TRUE",
       "",
       {"departmentCode", "departmentTxt", "departmentTxt2", "departmentPhone1", "departmentPhone2", "departmentEmail",
        "departmentLocation", "departmentNotes"},
       {{"id", "g.\"departmentId\"", true},
        {"txt", "g.\"departmentTxt\"", true},
        {"code", "COALESCE(g.\"departmentCode\", '')", false},
        {"datetime", "g.\"departmentDateTime\"", false},
        {"parent", "COALESCE(p.\"departmentTxt\", '')", false}},
       "\"departmentTxt\", \"departmentCode\", \"departmentDateTime\", \"departmentParentId\", \"departmentNotes\"",
       "IIF(MOD(:i, 5) = 0, NULL, 'c-' || :i), DATEADD(MOD(:i, 4) DAY TO TIMESTAMP '2026-01-01 08:00:00'), "
       "IIF(MOD(:i, 3) = 0, :first + 2000 + MOD(:i, 7), NULL), IIF(MOD(:i, 9) = 0, 'note ' || :i, NULL)",
       {{"txt", "Row x#"}, {"code", "W#"}},
       listedParts<org::departmentListed>()},
      {"cost-centers",
       "costCenter",
       "costCenter",
       "\"costCenter\" g LEFT JOIN \"costCenter\" p ON p.\"costCenterId\" = g.\"costCenterParentId\" AND "
       "p.\"costCenterIsDeleted\" IS DISTINCT FROM TRUE",
       "",
       {"costCenterTxt"},
       {{"id", "g.\"costCenterId\"", true},
        {"txt", "g.\"costCenterTxt\"", true},
        {"type", "COALESCE(g.\"costCenterType\", '')", false},
        {"parent", "COALESCE(p.\"costCenterTxt\", '')", false}},
       "\"costCenterTxt\", \"costCenterType\", \"costCenterParentId\"",
       "DECODE(MOD(:i, 3), 0, 'main', 1, NULL, 'sub'), IIF(MOD(:i, 3) = 0, :first + 2000 + MOD(:i, 7), NULL)",
       {{"txt", "Row x#"}},
       {ledger::costCenterSearchIndex, ledger::costCenterSearchKeptCount, [] { return ledger::costCenterKeptCount(); }}},
      // Every tenth of another type, which the list leaves out.
      {"i-groups",
       "iGroup",
       "iGroup",
       "\"iGroup\" g LEFT JOIN \"iGroup\" p ON p.\"iGroupId\" = g.\"iGroupParentId\" AND p.\"iGroupIsDeleted\" IS "
       "DISTINCT FROM TRUE AND p.\"iGroupType\" = 0",
       " AND g.\"iGroupType\" = 0",
       {"iGroupTxt"},
       {{"id", "g.\"iGroupId\"", true},
        {"txt", "g.\"iGroupTxt\"", true},
        {"parent", "COALESCE(p.\"iGroupTxt\", '')", false}},
       "\"iGroupTxt\", \"iGroupParentId\", \"iGroupType\"",
       "IIF(MOD(:i, 3) = 0, :first + 2000 + MOD(:i, 7), NULL), IIF(MOD(:i, 10) = 5, 1, 0)",
       {{"txt", "Row x#"}},
       {[]() -> const db::TextSearchIndex& { return org::typedTreeSearch(catalog::iGroupTree()).index; },
        []() -> const handler::KeptSearchCount& { return org::typedTreeSearch(catalog::iGroupTree()).kept; },
        [] { return org::typedTreeKeptCount(catalog::iGroupTree()); }}},
      {"i-units",
       "iUnit",
       "iUnit",
       "\"iUnit\" g",
       "",
       {"iUnitTxt"},
       {{"id", "g.\"iUnitId\"", true}, {"txt", "g.\"iUnitTxt\"", true}},
       "\"iUnitTxt\", \"iUnitUserId\"",
       "NULLIF(:first, :first)",
       {{"txt", "Row x#"}},
       {[]() -> const db::TextSearchIndex& { return org::txtMasterSearch(catalog::iUnitMaster()).index; },
        []() -> const handler::KeptSearchCount& { return org::txtMasterSearch(catalog::iUnitMaster()).kept; },
        [] { return org::txtMasterKeptCount(catalog::iUnitMaster()); }}},
  };
  return l;
}

// Dense (the kept ones first, in another case than stored), a few, one,
// none, Arabic, one character.
const std::vector<std::string> kSearches = {"ROW", "row 0", "C-1", "0042", "zzzq", "مصرف", "مصرف 0043", "7"};
constexpr int kPageSize = 23;

class MasterSearch : public testsupport::BankingRoutes {
 protected:
  void SetUp() override {
    BankingRoutes::SetUp();
    for (const auto& l : lists()) ASSERT_EQ(send("GET", std::string("/") + l.path).status, 200) << l.path;
  }
  static std::string table(const SearchedList& l) { return l.table; }
  static std::string col(const SearchedList& l, const char* c) { return fmt::format("g.\"{}{}\"", l.prefix, c); }
  // n rows, every seventh deleted (or every deletedEvery-th).
  void seed(const SearchedList& l, int n, int deletedEvery = 7) {
    const std::string t = table(l), p = l.prefix;
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE first INTEGER; BEGIN "
                    "SELECT COALESCE(MAX(\"{1}Id\"), 0) + 1 FROM \"{0}\" INTO first; WHILE (i < {2}) DO BEGIN "
                    "INSERT INTO \"{0}\" ({3}, \"{1}IsDeleted\") VALUES ({4}, {5}, MOD(:i, {6}) = {6} - 1); i = i + 1; "
                    "END END",
                    t, p, n, l.columns, kName, l.values, deletedEvery));
  }
  // The live rows matching s, as (id, sort key) in the sort each way
  // (equal keys by id).
  std::string matchWhere(const SearchedList& l) const {
    std::string w = col(l, "IsDeleted") + " IS DISTINCT FROM TRUE" + l.live + " AND (";
    for (size_t i = 0; i < l.searched.size(); ++i)
      w += fmt::format("{}g.\"{}\" CONTAINING CAST(? AS VARCHAR(222))", i ? " OR " : "", l.searched[i]);
    return w + ")";
  }
  std::vector<std::pair<int64_t, std::string>> whole(const SearchedList& l, const std::string& s, const Sort& sort,
                                                     const std::string& dir) {
    std::vector<std::pair<int64_t, std::string>> out;
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::snapshot_read_only());
    for (db::Rows r = tx.query(ctx,
                               fmt::format("SELECT {0}, CAST({1} AS VARCHAR(222)) FROM {2} WHERE {3} ORDER BY {1} "
                                           "{4}, {0} {4}",
                                           col(l, "Id"), sort.key, l.from, matchWhere(l), dir),
                               std::vector<db::Value>(l.searched.size(), db::Value(s)));
         r.next();)
      out.emplace_back(r.get_int64(0), r.is_null(1) ? std::string() : r.get_string(1));
    tx.commit();
    return out;
  }

  // Every search in every order each way: pages 1, 2 and the last are the
  // whole match's slices (ids where the key is unique, else the keys, equal
  // keys in any order), the total its count.
  void expectWholeMatch(const std::string& when) {
    for (const SearchedList& l : lists()) {
      for (const std::string& s : kSearches) {
        for (const Sort& sort : l.sorts) {
          for (const std::string dir : {"asc", "desc"}) {
            const auto want = whole(l, s, sort, dir);
            std::map<int64_t, std::string> keyOf(want.begin(), want.end());
            const int last = std::max<int>(1, (static_cast<int>(want.size()) + kPageSize - 1) / kPageSize);
            for (const int page : {1, 2, last}) {
              const std::string target = fmt::format("/{}?search={}&sortBy={}&sortDir={}&pageSize={}&page={}", l.path,
                                                     urlEncoded(s), sort.by, dir, kPageSize, page);
              SCOPED_TRACE(when + ": " + target);
              const auto r = send("GET", target);
              ASSERT_EQ(r.status, 200) << r.res.body;
              const json body = r.json();
              EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
              const size_t from = std::min<size_t>(static_cast<size_t>(page - 1) * kPageSize, want.size());
              const size_t to = std::min<size_t>(from + kPageSize, want.size());
              std::vector<int64_t> ids, wantIds;
              std::vector<std::string> keys, wantKeys;
              for (const auto& it : body["items"]) {
                const int64_t id = it["id"];
                ids.push_back(id);
                const auto k = keyOf.find(id);
                keys.push_back(k == keyOf.end() ? "<not a match>" : k->second);
              }
              for (size_t i = from; i < to; ++i) {
                wantIds.push_back(want[i].first);
                wantKeys.push_back(want[i].second);
              }
              EXPECT_EQ(keys, wantKeys);
              if (sort.unique) {
                EXPECT_EQ(ids, wantIds);
              }
            }
          }
        }
      }
    }
  }
  int64_t count(const std::string& sql) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx, sql);
    tx.commit();
    return r ? r->get_int64(0) : 0;
  }
};

TEST_F(MasterSearch, PagesInEveryOrderAsTheWholeMatchWithWritersOnAnotherConnection) {
  for (const SearchedList& l : lists()) {
    ASSERT_NO_FATAL_FAILURE(seed(l, 2400)) << l.path;
    handler::settleKeptCount(ctx, mainDb.db(), l.parts.rows(), 0);
  }
  // Before the text indexes (their first filling starts in the background;
  // the lookups' at the start).
  expectWholeMatch("before the indexes");
  const org::TxtMaster* units[] = {&catalog::iUnitMaster()};
  org::warmTxtMasterLists(ctx, mainDb.db(), units);
  app.background.drain();
  // Their first fillings ran; a later one's DDL made this process forget
  // the others, which find their markers again.
  for (const SearchedList& l : lists()) {
    ASSERT_TRUE(
        mainDb.db()->query_row(ctx, fmt::format("SELECT 1 FROM \"{0}\" WHERE \"{0}Kind\" = -1", l.parts.index().table)))
        << l.path;
  }
  for (const SearchedList& l : lists()) db::ensureTextSearchIndex(ctx, mainDb.db(), l.parts.index());
  for (const SearchedList& l : lists()) {
    ASSERT_TRUE(db::textSearchIndexReady(ctx, mainDb.db(), l.parts.index())) << l.path;
  }
  // The dense search is counted once, then kept.
  for (const SearchedList& l : lists()) {
    ASSERT_EQ(send("GET", fmt::format("/{}?search=ROW", l.path)).status, 200);
  }
  app.background.drain();
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" IN ('bank', 'bankCardType', "
                  "'department', 'costCenter', 'iGroupSearch@0', 'iUnitSearch')"),
            6);
  expectWholeMatch("kept");

  {
    // A writer's error fails the test with its text; thrown out of a thread
    // it would abort the whole run.
    const auto reported = [](auto write) {
      return [write] {
        try {
          write();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "writer: " << e.what();
        }
      };
    };
    std::vector<std::jthread> writers;
    for (size_t w = 0; w < lists().size(); ++w) {
      // On another connection: renames out of the match and into it, a
      // deletion, an insert, each committed on its own.
      writers.emplace_back(reported([&, w] {
        const SearchedList& l = lists()[w];
        const std::string t = table(l), p = l.prefix;
        for (int i = 0; i < 6; ++i) {
          exec(fmt::format("UPDATE \"{0}\" SET \"{1}Txt\" = ? WHERE \"{1}Txt\" = ?", t, p),
               {fmt::format("Gone {}", i), fmt::format("Row {:04}", 100 + i)});
          exec(fmt::format("UPDATE \"{0}\" SET \"{1}Txt\" = ? WHERE \"{1}Txt\" = ?", t, p),
               {fmt::format("مصرف back {}", i), fmt::format("Row {:04}", 200 + i)});
          exec(fmt::format("UPDATE \"{0}\" SET \"{1}IsDeleted\" = TRUE WHERE \"{1}Txt\" = ?", t, p),
               {fmt::format("Row {:04}", 300 + i)});
          exec(fmt::format("INSERT INTO \"{0}\" (\"{1}Txt\", \"{1}IsDeleted\") VALUES (?, FALSE)", t, p),
               {fmt::format("ROW new 0042{}", i)});
        }
        exec(fmt::format("UPDATE \"{0}\" SET \"{1}Txt\" = 'Row back' WHERE \"{1}Txt\" = 'Gone 0'", t, p));
      }));
      // Through the routes: creates, and deletions of some.
      writers.emplace_back(reported([&, w] {
        const SearchedList& l = lists()[w];
        for (int i = 0; i < 5; ++i) {
          std::string body = l.body.dump();
          for (size_t at; (at = body.find('#')) != std::string::npos;) body.replace(at, 1, fmt::format("{}x{}", w, i));
          const int64_t id = created(std::string("/") + l.path, json::parse(body));
          if (i % 2 == 1) {
            EXPECT_EQ(send("DELETE", fmt::format("/{}/{}", l.path, id)).status, 200);
          }
          EXPECT_EQ(send("GET", fmt::format("/{}?search=ROW&sortBy=txt&sortDir=desc", l.path)).status, 200);
        }
      }));
    }
  }
  // Read over the kept keys and the writes touched since, then folded.
  expectWholeMatch("after writers");
  app.background.drain();
  for (const SearchedList& l : lists()) handler::settleKeptSearchCount(ctx, mainDb.db(), l.parts.kept());
  expectWholeMatch("folded");

  // A kept dense page and a rare one read a few rows: the old count read
  // all 2,400.
  for (const SearchedList& l : lists()) {
    for (const std::string s : {"ROW", "0042", "مصرف 0043"}) {
      for (const char* sort : {"id", "txt"}) {
        const std::string target = fmt::format("/{}?search={}&sortBy={}&pageSize=10", l.path, urlEncoded(s), sort);
        ASSERT_EQ(send("GET", target).status, 200);
        const int64_t before = testsupport::recordReads(mainDb.db(), table(l));
        const auto r = send("GET", target);
        ASSERT_EQ(r.status, 200);
        EXPECT_GT(r.json()["totalCount"].get<int64_t>(), 0) << target;
        EXPECT_LT(testsupport::recordReads(mainDb.db(), table(l)) - before, 200) << target;
      }
    }
  }
}

// A dense search of a listed table no key was made for yet: its first page
// and total are the plain read's (the first request counts), before writers,
// with a writer's renames, deletions and inserts in flight on another
// connection, and after they commit; and it counts without reading each
// match's row.
TEST_F(MasterSearch, AFirstDenseSearchCountsAsThePlainReadWithWritersInFlight) {
  std::vector<SearchedList> listed;
  for (const SearchedList& l : lists()) {
    const std::string path = l.path;
    if (path == "banks" || path == "bank-card-types" || path == "departments") listed.push_back(l);
  }
  listed.push_back({"payment-methods",
                    "paymentMethod",
                    "payMethod",
                    "\"paymentMethod\" g",
                    "",
                    {"payMethodTxt", "payMethodTxt2", "payMethodType", "payMethodNotes"},
                    {{"id", "g.\"payMethodId\"", true}},
                    "\"payMethodTxt\", \"payMethodNotes\"",
                    "IIF(MOD(:i, 5) = 0, NULL, 'c-' || :i)",
                    {},
                    listedParts<banking::paymentMethodListed>()});
  listed.push_back({"bank-accounts",
                    "bankAccount",
                    "bankAccount",
                    "\"bankAccount\" g",
                    "",
                    {"bankAccountName", "bankAccountNumber", "bankAccountIban"},
                    {{"id", "g.\"bankAccountId\"", true}},
                    "\"bankAccountName\", \"bankAccountNumber\"",
                    "IIF(MOD(:i, 5) = 0, NULL, 'c-' || :i)",
                    {},
                    listedParts<banking::bankAccountListed>()});
  ASSERT_EQ(send("GET", "/payment-methods").status, 200);
  ASSERT_EQ(send("GET", "/bank-accounts").status, 200);
  for (const SearchedList& l : listed) {
    // A search a quarter of the rows or more match reads the table, as
    // before: the dense ones here match fewer, but many more than are
    // deleted.
    ASSERT_NO_FATAL_FAILURE(seed(l, 4000, 50)) << l.path;
    handler::settleKeptCount(ctx, mainDb.db(), l.parts.rows(), 0);
    db::ensureTextSearchIndex(ctx, mainDb.db(), l.parts.index());
  }
  // A first search makes its list's triggers; that DDL and a later
  // filling's made this process forget the others: they find their markers
  // again.
  for (const SearchedList& l : listed) ASSERT_EQ(send("GET", fmt::format("/{}?search=qqqz", l.path)).status, 200);
  app.background.drain();
  for (const SearchedList& l : listed) {
    db::ensureTextSearchIndex(ctx, mainDb.db(), l.parts.index());
    ASSERT_TRUE(db::textSearchIndexReady(ctx, mainDb.db(), l.parts.index())) << l.path;
  }
  const Sort byId{"id", nullptr, true};
  // Each search read once: no key stands for it when it is counted.
  // measured: the background drained first, its reads out of the figure.
  const auto expectPlainRead = [&](const std::string& when, const std::vector<std::string>& searches,
                                   bool measured = true) {
    for (const SearchedList& l : listed) {
      for (const std::string& s : searches) {
        Sort sort = byId;
        const std::string id = col(l, "Id");
        sort.key = id.c_str();
        const auto want = whole(l, s, sort, "asc");
        const std::string target = fmt::format("/{}?search={}&pageSize={}", l.path, urlEncoded(s), kPageSize);
        SCOPED_TRACE(when + ": " + target);
        if (measured) {
          // The list's own steps after DDL or writes (repairs, folds) out
          // of the figure.
          ASSERT_EQ(send("GET", std::string("/") + l.path).status, 200);
          app.background.drain();
        }
        const int64_t before = testsupport::recordReads(mainDb.db(), table(l));
        const auto r = send("GET", target);
        const int64_t reads = testsupport::recordReads(mainDb.db(), table(l)) - before;
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json body = r.json();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
        std::vector<int64_t> ids, wantIds;
        for (const auto& it : body["items"]) ids.push_back(it["id"]);
        for (size_t i = 0; i < std::min<size_t>(kPageSize, want.size()); ++i) wantIds.push_back(want[i].first);
        EXPECT_EQ(ids, wantIds);
        // The page's walk and the deleted rows (80): the count that joined
        // each match read every one. (A search a quarter of the rows match,
        // or one the index's key does not name exactly, reads as before.)
        if (measured && db::textSearchKeyIsExact(s) && want.size() >= 500 && want.size() < 4000 / 4) {
          EXPECT_LT(reads, static_cast<int64_t>(want.size()) / 2) << want.size() << " matches";
        }
      }
    }
  };
  // Dense ones (codes; names: most rows, read as before), a rare one, none,
  // one with a blank (read as before), Arabic.
  expectPlainRead("before writers", {"c-1", "ROW", "0042", "zzzq", "w 1", "مصرف"});
  {
    // A writer on another connection, not committed yet: renames into and
    // out of the match, deletions, an undeletion, an insert, a removal.
    db::Tx writer = mainDb->begin(ctx, db::TxOptions::read_write());
    const auto write = [&](const SearchedList& l) {
      const std::string t = table(l), p = l.prefix,
                        name = fmt::format("\"{}{}\"", p, p == "bankAccount" ? "Name" : "Txt");
      writer.exec(ctx, fmt::format("UPDATE \"{0}\" SET {1} = 'Gone' WHERE {1} IN ('Row 0100', 'Row 0101')", t, name));
      writer.exec(ctx, fmt::format("UPDATE \"{0}\" SET {1} = 'Row back' WHERE {1} = 'مصرف 0203'", t, name));
      writer.exec(ctx, fmt::format("UPDATE \"{0}\" SET \"{1}IsDeleted\" = TRUE WHERE {2} IN ('Row 0300', 'Row 0301')",
                                   t, p, name));
      writer.exec(ctx, fmt::format("UPDATE \"{0}\" SET \"{1}IsDeleted\" = FALSE WHERE {2} = 'Row 0049'", t, p, name));
      writer.exec(ctx, fmt::format("INSERT INTO \"{0}\" ({1}, \"{2}IsDeleted\") VALUES ('ROW new 0042', FALSE)", t,
                                   name, p));
      writer.exec(ctx, fmt::format("DELETE FROM \"{0}\" WHERE {1} = 'Row 0400'", t, name));
    };
    for (const SearchedList& l : listed) write(l);
    expectPlainRead("writer in flight", {"OW", "c-2", "0043"}, false);
    writer.commit();
  }
  expectPlainRead("committed", {"RO", "c-3", "0042", "ROW BACK", "c-10"});
}

}  // namespace

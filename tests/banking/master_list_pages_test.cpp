// The master lists read as page ids with kept totals (banking, departments,
// cost centres, groups and typed trees): every page, order and total equal
// to the whole-match sort of the live rows, with ties, NULLs, deleted and
// missing parents, and again after the counts are folded and after
// concurrent writers.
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
#include "banking/card_types.hpp"
#include "banking/payment_methods.hpp"
#include "catalog/item_groups.hpp"
#include "handler/kept_counts.hpp"
#include "ledger/cost_centers.hpp"
#include "masters/typed_tree.hpp"
#include "org/departments.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// One order of a list, written twice: as the name the route is asked for and as the SQL the
// expected order is built from. The two must mean the same. The SQL also has to spell out how the
// list treats NULL, so a COALESCE left out here would expect the rows without a value in another
// place.
struct Sort {
  const char* by;   // sortBy
  const char* key;  // the sort's SQL over from
};
// One narrowing of a list, again in two forms that must select the same rows. Each is appended as
// it stands, so the query part begins with "&" and the condition with " AND "; two empty strings
// mean no filter.
struct Filter {
  const char* query;  // added to the list's query
  const char* where;  // the same, " AND ..." over from
};
// Everything the test needs to know of one master: where to request it, how to seed it, and the
// SQL that gives the expected pages without using the route. In the SQL the listed row is always
// g, and a joined parent or bank is p or b.
struct MasterList {
  const char* path;
  const char* table;
  const char* prefix;  // <prefix>Id, <prefix>IsDeleted
  const char* from;    // the table as g, with what the sorts read
  const char* live;    // more of the live condition (a type), or ""
  std::vector<Sort> sorts;
  std::vector<Filter> filters;
  // The columns and values must pair up one to one. Values may use :i for the row number, :n for
  // the generated name and :first for the id expected for the first seeded row; the deleted flag
  // is added by the seeding.
  const char* columns;  // seeded, with values over :i
  const char* values;
  json body;  // a create; "#" is replaced by a fresh number
};

// Names tie nowhere among live rows (each master keeps them unique), so ties
// come from NULL names, kinds, flags, figures and times.
const char* kName = "IIF(MOD(:i, 11) = 0, NULL, 'N ' || LPAD(MOD(:i * 37, 101), 3, '0') || ' ' || :i)";

// Built once on first use and then only read, so the writer threads can share it. The order
// matters: banks come before bank accounts, whose seeded bank ids are counted from the lowest bank
// id. Parents can be deleted rows: with i = 24 the parent id is :first + 3, which is row 4 when
// ids run on without gaps; that row is deleted, so the parent sort sees an empty name.
const std::vector<MasterList>& lists() {
  static const std::vector<MasterList> l = {
      {"payment-methods",
       "paymentMethod",
       "payMethod",
       "\"paymentMethod\" g",
       "",
       {{"id", "g.\"payMethodId\""},
        {"txt", "COALESCE(g.\"payMethodTxt\", '')"},
        {"type", "COALESCE(g.\"payMethodType\", '')"},
        {"active", "COALESCE(g.\"payMethodIsActive\", TRUE)"}},
       {{"&search=3",
         " AND (g.\"payMethodTxt\" CONTAINING '3' OR g.\"payMethodType\" CONTAINING '3' OR "
         "g.\"payMethodTxt2\" CONTAINING '3' OR g.\"payMethodNotes\" CONTAINING '3')"},
        {"&activeOnly=true", " AND COALESCE(g.\"payMethodIsActive\", TRUE) = TRUE"}},
       "\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\"",
       "COALESCE(:n, 'P' || :i), DECODE(MOD(:i, 3), 0, 'cash', 1, 'card', NULL), "
       "DECODE(MOD(:i, 4), 0, FALSE, 1, NULL, TRUE)",
       {{"txt", "Method #"}}},
      {"banks",
       "bank",
       "bank",
       "\"bank\" g LEFT JOIN \"bank\" p ON p.\"bankId\" = g.\"bankParentId\" AND p.\"bankIsDeleted\" IS DISTINCT FROM "
       "TRUE",
       "",
       {{"id", "g.\"bankId\""},
        {"txt", "g.\"bankTxt\""},
        {"code", "COALESCE(g.\"bankCode\", '')"},
        {"parent", "COALESCE(p.\"bankTxt\", '')"}},
       {{"&search=3",
         " AND (g.\"bankCode\" CONTAINING '3' OR g.\"bankTxt\" CONTAINING '3' OR g.\"bankSwiftCode\" "
         "CONTAINING '3')"},
        {"&parentId=root", " AND g.\"bankParentId\" IS NULL"}},
       "\"bankTxt\", \"bankCode\", \"bankParentId\"",
       ":n, IIF(MOD(:i, 5) = 0, NULL, 'C' || :i), IIF(MOD(:i, 3) = 0, :first + MOD(:i, 7), NULL)",
       {{"txt", "Bank #"}, {"code", "W#"}}},
      {"bank-accounts",
       "bankAccount",
       "bankAccount",
       "\"bankAccount\" g LEFT JOIN \"bank\" b ON b.\"bankId\" = g.\"bankAccountBankId\" AND b.\"bankIsDeleted\" IS "
       "DISTINCT FROM TRUE",
       "",
       {{"id", "g.\"bankAccountId\""},
        {"name", "COALESCE(g.\"bankAccountName\", '')"},
        {"type", "COALESCE(g.\"bankAccountType\", '')"},
        {"formType", "COALESCE(g.\"bankAccountFormType\", '')"},
        {"bank", "COALESCE(b.\"bankTxt\", '')"}},
       {{"&search=3",
         " AND (g.\"bankAccountName\" CONTAINING '3' OR g.\"bankAccountNumber\" CONTAINING '3' OR "
         "g.\"bankAccountIban\" CONTAINING '3')"}},
       "\"bankAccountName\", \"bankAccountType\", \"bankAccountFormType\", \"bankAccountBankId\"",
       ":n, DECODE(MOD(:i, 3), 0, 'current', 1, NULL, 'saving'), IIF(MOD(:i, 2) = 0, 'box', NULL), "
       "IIF(MOD(:i, 4) = 0, NULL, (SELECT MIN(\"bankId\") FROM \"bank\") + MOD(:i, 9))",
       {{"name", "Account #"}, {"formType", "حساب بنكي"}}},
      {"bank-card-types",
       "bankCardType",
       "bankCardType",
       "\"bankCardType\" g",
       "",
       {{"id", "g.\"bankCardTypeId\""},
        {"txt", "g.\"bankCardTypeTxt\""},
        {"commPercent", "COALESCE(g.\"bankCardTypeCommPercent\", 0)"},
        {"taxPercent", "COALESCE(g.\"bankCardTypeTaxPercent\", 0)"}},
       {{"&search=3", " AND g.\"bankCardTypeTxt\" CONTAINING '3'"}},
       "\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", \"bankCardTypeTaxPercent\"",
       ":n, IIF(MOD(:i, 3) = 0, NULL, MOD(:i, 4) * 1.5), MOD(:i, 2)",
       {{"txt", "Card #"}}},
      {"departments",
       "department",
       "department",
       "\"department\" g LEFT JOIN \"department\" p ON p.\"departmentId\" = g.\"departmentParentId\" AND "
       "p.\"departmentIsDeleted\" IS DISTINCT FROM TRUE",
       "",
       {{"id", "g.\"departmentId\""},
        {"txt", "g.\"departmentTxt\""},
        {"code", "COALESCE(g.\"departmentCode\", '')"},
        {"datetime", "g.\"departmentDateTime\""},
        {"parent", "COALESCE(p.\"departmentTxt\", '')"}},
       {{"&search=3", " AND (g.\"departmentCode\" CONTAINING '3' OR g.\"departmentTxt\" CONTAINING '3')"},
        {"&parentId=root", " AND g.\"departmentParentId\" IS NULL"}},
       "\"departmentTxt\", \"departmentCode\", \"departmentDateTime\", \"departmentParentId\"",
       ":n, IIF(MOD(:i, 5) = 0, NULL, 'D' || :i), DATEADD(MOD(:i, 4) DAY TO TIMESTAMP '2026-01-01 08:00:00'), "
       "IIF(MOD(:i, 3) = 0, :first + MOD(:i, 7), NULL)",
       {{"txt", "Department #"}, {"code", "W#"}}},
      {"cost-centers",
       "costCenter",
       "costCenter",
       "\"costCenter\" g LEFT JOIN \"costCenter\" p ON p.\"costCenterId\" = g.\"costCenterParentId\" AND "
       "p.\"costCenterIsDeleted\" IS DISTINCT FROM TRUE",
       "",
       {{"id", "g.\"costCenterId\""},
        {"txt", "g.\"costCenterTxt\""},
        {"type", "COALESCE(g.\"costCenterType\", '')"},
        {"parent", "COALESCE(p.\"costCenterTxt\", '')"}},
       {{"&search=3", " AND g.\"costCenterTxt\" CONTAINING '3'"},
        {"&parentId=root", " AND g.\"costCenterParentId\" IS NULL"}},
       "\"costCenterTxt\", \"costCenterType\", \"costCenterParentId\"",
       ":n, DECODE(MOD(:i, 3), 0, 'main', 1, NULL, 'sub'), IIF(MOD(:i, 3) = 0, :first + MOD(:i, 7), NULL)",
       {{"txt", "Centre #"}}},
      {"i-groups",
       "iGroup",
       "iGroup",
       "\"iGroup\" g LEFT JOIN \"iGroup\" p ON p.\"iGroupId\" = g.\"iGroupParentId\" AND p.\"iGroupIsDeleted\" IS "
       "DISTINCT FROM TRUE AND p.\"iGroupType\" = 0",
       " AND g.\"iGroupType\" = 0",
       {{"id", "g.\"iGroupId\""}, {"txt", "g.\"iGroupTxt\""}, {"parent", "COALESCE(p.\"iGroupTxt\", '')"}},
       {{"&search=3", " AND g.\"iGroupTxt\" CONTAINING '3'"}, {"&parentId=root", " AND g.\"iGroupParentId\" IS NULL"}},
       "\"iGroupTxt\", \"iGroupParentId\", \"iGroupType\"",
       ":n, IIF(MOD(:i, 3) = 0, :first + MOD(:i, 7), NULL), 0",
       {{"txt", "Group #"}}},
      // Several trees share one table, told apart by their type.
      {"a-group-customers",
       "aGroup",
       "aGroup",
       "\"aGroup\" g LEFT JOIN \"aGroup\" p ON p.\"aGroupId\" = g.\"aGroupParentId\" AND p.\"aGroupIsDeleted\" IS "
       "DISTINCT FROM TRUE AND p.\"aGroupType\" = 2",
       " AND g.\"aGroupType\" = 2",
       {{"id", "g.\"aGroupId\""}, {"txt", "g.\"aGroupTxt\""}, {"parent", "COALESCE(p.\"aGroupTxt\", '')"}},
       {{"&search=3", " AND g.\"aGroupTxt\" CONTAINING '3'"}},
       "\"aGroupTxt\", \"aGroupParentId\", \"aGroupType\"",
       ":n, IIF(MOD(:i, 3) = 0, :first + MOD(:i, 7), NULL), IIF(MOD(:i, 3) = 1, 1, 2)",
       {{"txt", "Customers #"}}},
  };
  return l;
}

class MasterListPages : public testsupport::BankingRoutes {
 protected:
  // The base fixture is set up first because the requests need it. Each list is requested once so
  // that the rows its first request makes exist before the seeding looks for the highest id. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    BankingRoutes::SetUp();
    for (const auto& l : lists()) ASSERT_EQ(send("GET", std::string("/") + l.path).status, 200) << l.path;
  }

  // n rows after those the list's first request made; every ninth deleted.
  void seed(const MasterList& l, int n) {
    const std::string t = l.table, p = l.prefix;
    std::string v = l.values;
    // The short :n becomes the block's variable :name. Moving on by 5, the length of ":name", is
    // what ends the loop, as the replacement itself starts with ":n" and would be found again.
    for (size_t at = 0; (at = v.find(":n", at)) != std::string::npos; at += 5) v.replace(at, 2, ":name");
    // The first id is taken before the loop and is 1 for an empty table. Multiplying by 37 modulo
    // 101 scatters the names, so their order differs from the ids: i = 1 gives 'N 037 1' and i = 3
    // gives 'N 010 3'. Of 60 rows, the five multiples of 11 have a NULL name, and seven (4, 13, 22
    // up to 58) are deleted.
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE name VARCHAR(222); DECLARE first INTEGER; "
                    "BEGIN SELECT COALESCE(MAX(\"{0}Id\"), 0) + 1 FROM \"{1}\" INTO :first; "
                    "WHILE (i <= {2}) DO BEGIN name = {3}; "
                    "INSERT INTO \"{1}\" ({4}, \"{0}IsDeleted\") VALUES ({5}, IIF(MOD(:i, 9) = 4, TRUE, FALSE)); "
                    "i = i + 1; END END",
                    p, t, n, kName, l.columns, v));
  }

  // A NULL flag counts as live, which a plain comparison with FALSE would miss. For typed trees
  // the type is part of the condition, so rows of other trees in the same table stay out.
  std::string live(const MasterList& l) const {
    return fmt::format("g.\"{}IsDeleted\" IS DISTINCT FROM TRUE{}", l.prefix, l.live);
  }

  // The ids of the live matches, and each one's sort key, as one whole sort
  // of them orders them.
  std::vector<std::pair<int64_t, std::string>> whole(const MasterList& l, const Sort& s, const std::string& dir,
                                                     const char* where) {
    std::vector<std::pair<int64_t, std::string>> out;
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    // The key is cast to text only for the comparison, with '(null)' standing for NULL; the ORDER
    // BY uses the uncast key, so figures and times sort by value. No second key is given, so rows
    // with equal keys come in no fixed order and callers must not compare their ids by position.
    for (auto r = tx.query(ctx, fmt::format("SELECT g.\"{0}Id\", COALESCE(CAST({1} AS VARCHAR(300)), '(null)') FROM "
                                            "{2} WHERE {3}{4} ORDER BY {1} {5}",
                                            l.prefix, s.key, l.from, live(l), where, dir));
         r.next();)
      out.emplace_back(r.get_int64(0), r.get_string(1));
    tx.commit();
    return out;
  }

  // Every page of the list in every sort, each way, with each filter: the
  // total is the count of matches, and the pages together hold each match
  // once, in the order of its key.
  void expectPagesAsTheWholeSort(const std::string& when) {
    for (const auto& l : lists()) {
      std::vector<Filter> filters = l.filters;
      // The empty filter goes in front, so the whole list is checked as well as each narrowed one.
      filters.insert(filters.begin(), Filter{"", ""});
      for (const auto& f : filters) {
        for (const auto& s : l.sorts) {
          for (const std::string dir : {"asc", "desc"}) {
            const auto expected = whole(l, s, dir, f.where);
            // Lets the key of a returned row be looked up by its id, since the comparison uses the
            // key computed in SQL and not a field of the reply.
            std::map<int64_t, std::string> keyOf(expected.begin(), expected.end());
            const std::string what = fmt::format("{} {} sortBy={} {} {}", when, l.path, s.by, dir, f.query);
            std::vector<int64_t> seen;
            std::vector<std::string> keys;
            constexpr int kPageSize = 25;
            // The division drops the remainder and one page is added: 53 matches take pages 1 to
            // 3. With exactly 50 there are also three, the last one empty, and it must still
            // report the right total.
            for (int page = 1; page <= static_cast<int>(expected.size()) / kPageSize + 1; ++page) {
              testsupport::Reply r = send("GET", fmt::format("/{}?sortBy={}&sortDir={}&page={}&pageSize={}{}", l.path,
                                                             s.by, dir, page, kPageSize, f.query));
              ASSERT_EQ(r.status, 200) << what << " " << r.res.body;
              const json j = r.json();
              ASSERT_EQ(j["totalCount"].get<int64_t>(), static_cast<int64_t>(expected.size())) << what;
              for (const auto& item : j["items"]) {
                const int64_t id = item["id"].get<int64_t>();
                seen.push_back(id);
                auto it = keyOf.find(id);
                // A row that should not be listed gets a text in place of a key, so it shows up as
                // a difference below and is not passed over.
                keys.push_back(it == keyOf.end() ? "(not a match)" : it->second);
              }
            }
            std::vector<std::string> expectedKeys;
            for (const auto& e : expected) expectedKeys.push_back(e.second);
            // Comparing keys and not ids accepts either order among ties, while a row missing,
            // added or out of order by its key still fails.
            EXPECT_EQ(keys, expectedKeys) << what;
            std::sort(seen.begin(), seen.end());
            // Equal keys could hide a row shown twice in place of another. Once the number of rows
            // is right, all of them are matches and none repeats, each match must have appeared
            // exactly once.
            EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << what << ": a row twice";
          }
        }
      }
    }
  }

  // Folds the pending changes into the kept total of each list in the table above. A list added
  // there needs its own call here, or the "settled" passes would check it without its count being
  // folded.
  void settle() {
    const auto db = mainDb.db();
    handler::settleKeptCount(ctx, db, org::listedKeptCount(banking::paymentMethodListed()), 0);
    handler::settleKeptCount(ctx, db, org::listedKeptCount(banking::bankListed()), 0);
    handler::settleKeptCount(ctx, db, org::listedKeptCount(banking::bankAccountListed()), 0);
    handler::settleKeptCount(ctx, db, org::listedKeptCount(banking::bankCardTypeListed()), 0);
    handler::settleKeptCount(ctx, db, org::listedKeptCount(org::departmentListed()), 0);
    handler::settleKeptCount(ctx, db, ledger::costCenterKeptCount(), 0);
    handler::settleKeptCount(ctx, db, org::typedTreeKeptCount(catalog::iGroupTree()), 0);
    // Type 2 is the one the customers' list selects. The seeding also puts rows of type 1 into
    // this table, which must not enter its total.
    handler::settleKeptCount(ctx, db, org::typedTreeKeptCount({.Table = "aGroup", .Type = 2}), 0);
  }
};

TEST_F(MasterListPages, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  // Seeds in the order of the table, so the banks exist before the accounts that refer to them. A
  // fatal failure inside the call would otherwise end only the call; the macro makes it end the
  // test.
  for (const auto& l : lists()) ASSERT_NO_FATAL_FAILURE(seed(l, 60)) << l.path;
  expectPagesAsTheWholeSort("counted");
  settle();
  expectPagesAsTheWholeSort("settled");

  // Writers on every list at once: creates and deletes through the routes,
  // rows deleted and brought back straight in the database.
  std::vector<std::thread> writers;
  // One thread works on each list. The lists still affect one another: a bank deleted by its
  // writer also empties the name by which the accounts naming it are sorted.
  for (size_t w = 0; w < lists().size(); ++w) {
    writers.emplace_back([&, w] {
      const MasterList& l = lists()[w];
      for (int i = 0; i < 12; ++i) {
        std::string body = l.body.dump();
        // Each "#" is replaced until none is left, which ends because the new text contains none.
        // List 0 at i = 3 sends "Method 0x3"; the pair of numbers keeps the names of all creates
        // apart, as the masters require.
        for (size_t at; (at = body.find('#')) != std::string::npos;) body.replace(at, 1, fmt::format("{}x{}", w, i));
        testsupport::Reply r = call("POST", std::string("/api/v1/") + l.path, tok, body);
        EXPECT_TRUE(r.status == 200 || r.status == 201) << l.path << " " << r.res.body;
        const int64_t id = r.json()["item"].value("id", int64_t{0});
        // Rounds 0, 3, 6 and 9 delete the row just created, so eight of the twelve remain unless a
        // later update flips them.
        if (i % 3 == 0) {
          EXPECT_EQ(call("DELETE", fmt::format("/api/v1/{}/{}", l.path, id), tok).status, 200) << l.path;
        }
        // Flips the flag of the row 2, 7, 12 and so on up to 57 below the highest id, which
        // bypasses the routes and may hit seeded or newly created rows. COALESCE makes a NULL flag
        // turn to TRUE, since NOT NULL would stay NULL. If no row has that id, nothing changes.
        exec(fmt::format("UPDATE \"{0}\" SET \"{1}IsDeleted\" = NOT COALESCE(\"{1}IsDeleted\", FALSE) "
                         "WHERE \"{1}Id\" = (SELECT MAX(\"{1}Id\") FROM \"{0}\") - ?",
                         l.table, l.prefix),
             {int64_t{i * 5 + 2}});
      }
    });
  }
  // All writers must be joined before the comparison, which reads the expected rows and the pages
  // separately, and before the vector goes, as destroying a thread still joinable ends the
  // program.
  for (auto& t : writers) t.join();
  expectPagesAsTheWholeSort("after writers");
  // The pages are checked before and after this call, so the totals have to be right both with the
  // writers' changes pending and with them folded in.
  settle();
  expectPagesAsTheWholeSort("settled after writers");
}

}  // namespace

// The return and debit note lists read down their sort indexes with a kept
// count and a text index: every page and total equal to the whole-table
// sort they replaced, after concurrent writers too, without walking the
// table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credit_docs_fixture.hpp"
#include "db/ensure_once.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

using json = nlohmann::json;

class CreditListHttp : public CreditDocHttp {
 protected:
  void SetUp() override {
    CreditDocHttp::SetUp();
    north = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    sales::ensureSalesReturnListIndexes(inst.ctx(), inst.db());
    sales::ensureSalesDebitNoteListIndexes(inst.ctx(), inst.db());
    sales::ensureSalesReturnSearchIndex(inst.ctx(), inst.db());
    sales::ensureSalesDebitNoteSearchIndex(inst.ctx(), inst.db());
  }

  // n documents with repeated statuses, totals and customers, in two
  // branches and none, some without a number, every ninth deleted.
  void seed(const std::string& t, int n) {
    m->exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {1}) DO BEGIN "
        "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}CustomerId\", \"{0}BranchId\", \"{0}Status\", \"{0}Notes\", "
        "\"{0}NetTotal\", \"{0}IsDeleted\") VALUES (IIF(MOD(:i, 11) = 4, NULL, 'N-' || LPAD(:i, 4, '0')), "
        "DECODE(MOD(:i, 3), 0, {2}, 1, {3}, NULL), DECODE(MOD(:i, 3), 0, {4}, 1, {5}, NULL), "
        "DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Cancelled', 'Draft'), DECODE(MOD(:i, 5), 0, 'late fee', NULL), "
        "DECODE(MOD(:i, 6), 0, 10, 1, 250.5, 2, NULL, 99), MOD(:i, 9) = 0); i = i + 1; END END",
        t, n, customer, other, branch, north));
  }

  static std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }
  // Every match sorted whole, as the list read it before.
  std::vector<int64_t> oldRows(const std::string& t, const std::string& where, const std::string& orderBy) {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(
        inst.ctx(), fmt::format("SELECT d.\"{0}Id\" FROM \"{0}\" d WHERE d.\"{0}IsDeleted\" IS DISTINCT FROM TRUE{1} "
                                "PLAN SORT (d NATURAL) ORDER BY {2}",
                                t, where, orderBy));
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  std::vector<std::string> keysOf(const std::string& t, const std::vector<int64_t>& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const int64_t id : rows) {
      db::Rows r = inst.db()->query(
          inst.ctx(),
          fmt::format("SELECT COALESCE(CAST(d.\"{0}{1}\" AS VARCHAR(100)), '<null>') FROM \"{0}\" d WHERE d.\"{0}Id\" = ?",
                      t, key),
          {id});
      out.push_back(r.next() ? r.get_string(0) : "<none>");
    }
    return out;
  }

  struct Filter {
    std::string query, where;
  };
  std::vector<Filter> filters(const std::string& t) const {
    const std::string b = std::to_string(branch);
    const std::string inBranch = fmt::format(" AND d.\"{}BranchId\" = {}", t, b);
    const auto status = [&](const char* s) { return fmt::format(" AND d.\"{}Status\" = '{}'", t, s); };
    const auto search = [&](const char* s) {
      return fmt::format(" AND (d.\"{0}DocumentNo\" CONTAINING '{1}' OR d.\"{0}Notes\" CONTAINING '{1}')", t, s);
    };
    return {{"", ""},
            {"status=Posted", status("Posted")},
            {"branchId=" + b, inBranch},
            {"status=Draft&branchId=" + b, status("Draft") + inBranch},
            {"search=1", search("1")},
            {"search=N-00", search("N-00")},
            {"search=e%20f&branchId=" + b, search("e f") + inBranch},
            {"search=LATE&status=Cancelled", search("LATE") + status("Cancelled")}};
  }

  // Every sort each way, every filter, two pages: the old page and total.
  void expectPagesAsBefore(const std::string& area, const std::string& t, const std::string& when) {
    const std::pair<const char*, const char*> sorts[] = {{"", "Id"},
                                                         {"documentNo", "DocumentNo"},
                                                         {"status", "Status"},
                                                         {"total", "NetTotal"},
                                                         {"customer", "CustomerId"}};
    for (const auto& f : filters(t)) {
      for (const auto& [by, key] : sorts) {
        for (const char* dir : {"asc", "desc"}) {
          const std::vector<int64_t> all = oldRows(t, f.where, fmt::format("d.\"{}{}\" {}", t, key, dir));
          for (int page : {1, 2}) {
            const std::string target =
                fmt::format("/api/v1/{}?pageSize=7&page={}&sortBy={}&sortDir={}&{}", area, page, by, dir, f.query);
            const json body = get(target).json();
            EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size())) << when << " " << target;
            const size_t from = std::min<size_t>((page - 1) * 7, all.size()),
                         to = std::min<size_t>(from + 7, all.size());
            const std::vector<int64_t> want(all.begin() + from, all.begin() + to), got = ids(body);
            if (std::string_view(key) == "Id") {
              EXPECT_EQ(got, want) << when << " " << target;
              continue;
            }
            // Rows tied on the key come in the order their records lie in:
            // the page holds the whole sort's keys, each row once, each a
            // match.
            EXPECT_EQ(keysOf(t, got, key), keysOf(t, want, key)) << when << " " << target;
            EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()).size(), got.size()) << when << " " << target;
            for (const int64_t id : got)
              EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id << " " << when << " " << target;
          }
        }
      }
    }
  }

  int64_t north = 0;
};

TEST_F(CreditListHttp, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  struct Kind {
    std::string area, table;
  };
  for (const Kind& k : {Kind{"sales-returns", "salesReturn"}, Kind{"sales-debit-notes", "salesDebitNote"}}) {
    seed(k.table, 100);
    expectPagesAsBefore(k.area, k.table, "seeded");
    // Writers at once: creates in both branches, cancels (a move between
    // statuses) and deletions, each in its own transaction.
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
          for (int i = 0; i < 4; ++i) {
            const json body = {{"branchId", w % 2 ? branch : north},
                               {"notes", fmt::format("late w{}", w)},
                               {"lines", {{{"itemTxt", "fee"}, {"qty", 1}, {"unitPrice", 8 + i}}}}};
            const int64_t id = created(k.area, body);
            if (i == 1) {
              EXPECT_EQ(action(k.area, id, "cancel").status, 200);
            } else if (i == 2) {
              EXPECT_EQ(call("DELETE", "/api/v1/" + k.area + "/" + std::to_string(id)).status, 200);
            }
          }
        });
    }
    expectPagesAsBefore(k.area, k.table, "after writers");
  }
}

TEST_F(CreditListHttp, APageReadsItsRowsNotTheTable) {
  seed("salesReturn", 600);
  // The kept count's base is written, and the indexes read, before the
  // reads are counted.
  ASSERT_EQ(get("/api/v1/sales-returns?pageSize=10").status, 200);
  const std::string b = std::to_string(branch);
  for (const std::string& q :
       std::vector<std::string>{"sortBy=id&sortDir=desc", "sortBy=documentNo&sortDir=asc",
                                "sortBy=documentNo&sortDir=desc", "sortBy=status&sortDir=desc",
                                "sortBy=total&sortDir=asc", "sortBy=status&sortDir=asc&branchId=" + b}) {
    const int64_t before = recordReads(inst.db(), "salesReturn");
    const json body = get("/api/v1/sales-returns?pageSize=10&" + q).json();
    const int64_t read = recordReads(inst.db(), "salesReturn") - before;
    ASSERT_EQ(body["items"].size(), 10u) << q;
    // The whole-table count and sort read every one of the 600.
    EXPECT_LT(read, 80) << q;
  }
}

// A search most documents match reads its total from the count the first
// request made, until a write touches a document.
TEST_F(CreditListHttp, ADenseSearchCountedOnceIsNotCountedAgain) {
  const core::Context bg = core::Context::background();
  struct Kind {
    std::string area, table;
  };
  const Kind kinds[] = {{"sales-returns", "salesReturn"}, {"sales-debit-notes", "salesDebitNote"}};
  sales::ensureSalesReturnSearchCounts(bg, inst.db());
  sales::ensureSalesDebitNoteSearchCounts(bg, inst.db());
  for (const Kind& k : kinds) seed(k.table, 1500);
  // The server starts again: the touches of the writes before any key,
  // more than a request reads, are dropped.
  db::forgetEnsures();
  sales::ensureSalesReturnSearchCounts(bg, inst.db());
  sales::ensureSalesDebitNoteSearchCounts(bg, inst.db());
  for (const Kind& k : kinds) {
    EXPECT_EQ(m->count(fmt::format("SELECT COUNT(*) FROM \"{}SearchTouch\"", k.table)), 0);
    // An older writer still open holds the keys back meanwhile.
    db::Tx older = inst.db()->begin(bg);
    older.exec(bg, "UPDATE \"branch\" SET \"branchTxt\" = \"branchTxt\" WHERE \"branchId\" = ?", {north});
    {
      const std::string match =
          fmt::format(" AND (d.\"{0}DocumentNo\" CONTAINING 'N-' OR d.\"{0}Notes\" CONTAINING 'N-')", k.table);
      struct Step {
        const char* what;
        bool write;   // a matching document written before the request
        bool counts;  // the request reads every match
      };
      for (const Step& st : {Step{"first", false, true}, Step{"second", false, false},
                             Step{"after a write", true, true}, Step{"after it", false, false}}) {
        const std::string target = "/api/v1/" + k.area + "?pageSize=10&search=N-";
        SCOPED_TRACE(fmt::format("{} {}", st.what, target));
        if (st.write)
          m->exec(fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}BranchId\", \"{0}Status\") "
                              "VALUES ('N-X', ?, 'Draft')",
                              k.table),
                  {branch});
        const int64_t want = static_cast<int64_t>(oldRows(k.table, match, fmt::format("d.\"{}Id\"", k.table)).size());
        ASSERT_GE(want, 1000);
        const int64_t before = recordReads(inst.db(), k.table);
        const json body = get(target).json();
        const int64_t read = recordReads(inst.db(), k.table) - before;
        EXPECT_EQ(body["totalCount"], want);
        EXPECT_EQ(body["items"].size(), 10u);
        if (st.counts) {
          EXPECT_GE(read, want);
        } else {
          EXPECT_LT(read, 80);
        }
      }
    }
    older.commit();
  }
}

}  // namespace
}  // namespace qorvan::testsupport

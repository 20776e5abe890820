// A search most rows of a list match and no key holds yet: its key is made
// in the background once the writers older than it end, and until then
// every request counted every match. The count a request made is kept in
// memory under its log's mark, so the next ones read about the page; a
// write from another connection, held open and then committed, must count
// again. Over the journals, the customers and the chart: dense, rare,
// none, Arabic and mixed-case searches in each sort each way, their totals
// those of the plain containing count.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ledger/account_card_schema.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

namespace ts = qorvan::testsupport;

// Past the count worth keeping: "10" is in four rows of five.
constexpr int kRows = 1500;

struct ListCase {
  const char* name;
  std::string path;  // ends in '?' or '&'
  std::string table, idColumn;
  std::string live;                  // SQL on "a": a row of the list
  std::vector<std::string> columns;  // the searched columns of "a"
  std::string textColumn;            // a searched column the writer renames
  std::string deletedColumn;
  std::vector<std::string> sorts;
};

const std::vector<ListCase>& lists() {
  static const std::vector<ListCase> cases = {
      {"journals",
       "/api/v1/journals?",
       "journalEntry",
       "journalEntryId",
       "a.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
       {"journalEntryDocumentNo", "journalEntrySourceType", "journalEntryNotes"},
       "journalEntryDocumentNo",
       "journalEntryIsDeleted",
       {"", "docDate", "documentNo"}},
      {"customers",
       "/api/v1/accounts?type=2&",
       "account",
       "accountId",
       "a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountType\" = 2",
       {"accountTxt", "accountCode", "accountBarcode", "accountPhone1", "accountPhone2", "accountPhone3"},
       "accountCode",
       "accountIsDeleted",
       {"", "txt", "code"}},
      {"chart",
       "/api/v1/account-cards?",
       "accountCard",
       "accountCardId",
       "a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
       {"accountCardTxt", "accountCardCode"},
       "accountCardCode",
       "accountCardIsDeleted",
       {"", "txt", "code"}},
  };
  return cases;
}

class CountedSearch : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    for (const auto& l : lists()) ASSERT_EQ(get(l.path + "pageSize=1").status, 200) << l.name;
    // Codes and numbers holding "10" in four rows of five; an Arabic name
    // in one of 97; "Bench" in every row, for a search in another case.
    inst.db()->exec(inst.ctx(),
                    fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < {}) DO BEGIN "
                                "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                                "\"journalEntrySourceType\", \"journalEntryNotes\", \"journalEntryDebitTotal\", "
                                "\"journalEntryCreditTotal\") VALUES (IIF(MOD(:i, 5) < 4, 'JV-10' || :i, 'JV-N' || :i), "
                                "DATEADD(:i MINUTE TO TIMESTAMP '2025-02-01 00:00:00'), 'manualJournal', "
                                "IIF(MOD(:i, 97) = 0, 'قيد حساب', 'Bench entry'), 5, 5); "
                                "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\") VALUES ("
                                "IIF(MOD(:i, 97) = 0, 'حساب عميل ' || :i, 'Bench party ' || :i), 2, "
                                "IIF(MOD(:i, 5) < 4, 'C-10' || :i, 'C-N' || :i)); "
                                "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\") VALUES ("
                                "IIF(MOD(:i, 5) < 4, 'K-10' || :i, 'K-N' || :i), "
                                "IIF(MOD(:i, 97) = 0, 'حساب بنك ' || :i, 'Bench card ' || :i)); "
                                "i = i + 1; END END",
                                kRows));
    // The chart searches through its text index once it stands.
    ensureAccountCardSearch(inst.ctx(), inst.db());
    // Each log holds a key already (as lists in use do): the touches the
    // seed left are folded into it.
    for (const auto& l : lists()) ASSERT_EQ(get(l.path + "search=bench").status, 200) << l.name;
    for (int i = 0; i < 400 && logsKept() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(logsKept(), 3);
  }

  int64_t logsKept() {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT COUNT(DISTINCT \"keptSearchKeyTouches\") FROM \"keptSearchKey\"")
        ->get_int64(0);
  }

  int64_t reference(const ListCase& l, const std::string& search) {
    std::string contains;
    std::vector<db::Value> params;
    for (const auto& c : l.columns) {
      contains += fmt::format("{}a.\"{}\" CONTAINING ?", contains.empty() ? "" : " OR ", c);
      params.emplace_back(search);
    }
    return inst.db()
        ->query_row(inst.ctx(),
                    fmt::format("SELECT COUNT(*) FROM \"{}\" a WHERE {} AND ({})", l.table, l.live, contains), params)
        ->get_int64(0);
  }
  int64_t total(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    return r.status == 200 ? r.json()["totalCount"].get<int64_t>() : -1;
  }
  // Every search in every sort each way, against the containing count.
  void expectTotals(const ListCase& l, const std::string& when) {
    for (const std::string search : {"10", "bench", "JV-1015", "C-1015", "K-1015", "zzzz", "حساب"}) {
      const int64_t want = reference(l, search);
      for (const auto& sort : l.sorts) {
        for (const std::string dir : {"asc", "desc"}) {
          const std::string target = fmt::format("{}search={}&sortBy={}&sortDir={}", l.path, search, sort, dir);
          EXPECT_EQ(total(target), want) << when << ": " << target;
        }
      }
    }
  }
  // A matching row deleted, one renamed out of "10" and one into it.
  void write(db::Tx& tx, const ListCase& l) {
    const auto id = [&](const std::string& where) {
      return tx
          .query_row(inst.ctx(), fmt::format("SELECT FIRST 1 a.\"{}\" FROM \"{}\" a WHERE {} AND {} ORDER BY 1",
                                             l.idColumn, l.table, l.live, where))
          ->get_int64(0);
    };
    const std::string holds = fmt::format("a.\"{}\" CONTAINING '10'", l.textColumn);
    const int64_t gone = id(holds), out = id(holds + " AND a.\"" + l.idColumn + "\" > " + std::to_string(gone) + " + 7");
    const int64_t in = id("NOT (" + holds + ")");
    tx.exec(inst.ctx(),
            fmt::format("UPDATE \"{}\" SET \"{}\" = TRUE WHERE \"{}\" = ?", l.table, l.deletedColumn, l.idColumn),
            {gone});
    tx.exec(inst.ctx(),
            fmt::format("UPDATE \"{}\" SET \"{}\" = 'moved-out-' || ? WHERE \"{}\" = ?", l.table, l.textColumn,
                        l.idColumn),
            {out, out});
    tx.exec(inst.ctx(),
            fmt::format("UPDATE \"{}\" SET \"{}\" = 'in-10-now-' || ? WHERE \"{}\" = ?", l.table, l.textColumn,
                        l.idColumn),
            {in, in});
  }
};

// While a writer of another connection is open, no key is made: the list
// answers from the count it made, reading about a page, and the writer's
// rows count once it commits; then a second writer's too.
TEST_F(CountedSearch, TotalsAsTheContainingCountWhileTheKeyWaitsForAWriter) {
  const core::Context bg = core::Context::background();
  for (const auto& l : lists()) {
    SCOPED_TRACE(l.name);
    {
      db::Tx held = inst.db()->begin(bg);
      write(held, l);
      expectTotals(l, "a writer open");
      const std::string dense = l.path + "search=10";
      const int64_t want = reference(l, "10");
      ASSERT_GT(want, 1000);
      const int64_t before = ts::recordReads(inst.db(), l.table);
      EXPECT_EQ(total(dense), want);
      EXPECT_EQ(total(dense), want);
      // The count reads every match; a page a few hundred rows at most.
      EXPECT_LT(ts::recordReads(inst.db(), l.table) - before, 600) << dense;
      held.commit();
    }
    expectTotals(l, "its write committed");
    {
      db::Tx second = inst.db()->begin(bg);
      write(second, l);
      second.commit();
    }
    expectTotals(l, "a second write committed");
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

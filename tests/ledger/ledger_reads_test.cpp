// Reports and lists of the journal that read their rows down an index, not
// every row stored: over a journal of many entries, the rows the database
// reads for one answer stay a few, and the answer is the one the plain read
// of every row gives (ties, branches and currencies where they count).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "api/modules.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "ledger/aging.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_read.hpp"
#include "ledger/ledger_reports.hpp"
#include "ledger/manual_journals.hpp"
#include "ledger/party_record.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using core::Decimal;

// Records the database has read so far, in its indexes' order or in its
// own (every attachment of the engine).
int64_t recordReads(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The MON$ tables are Firebird's monitoring tables. Their content is fixed at the first look
  // within a transaction, so two readings to be subtracted must not share one. The figures only
  // grow, and work done by any other connection in between counts too.
  auto row = db->query_row(ctx,
                           "SELECT r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS FROM MON$DATABASE d "
                           "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = d.MON$STAT_ID");
  return row->get_int64(0);
}

// Every filler entry has two lines, which makes 800 entries and 1600 lines. A scan of either table
// therefore costs at least 800 reads and cannot pass under kFewReads.
constexpr int kFiller = 800;
// Reads one answer may take over kFiller entries (a page, the fixture's own
// rows, the system tables).
constexpr int64_t kFewReads = 300;

// Every test starts from the same filler journal and adds its own few rows to it. The tests then
// measure one answer with readsOf and compare it with a plain reading or with figures worked out
// by hand.
class LedgerReads : public JournalDb {
 protected:
  void SetUp() override {
    // The tables must stand before the rest of SetUp: the ALTER needs the branch table, the cards
    // need theirs, and the entries need the ids of both cards.
    ensureAccountCardSchema(ctx, db);
    ensureJournalManualSchema(ctx, db);
    ensureJournalListIndexes(ctx, db);
    createBranches();
    db->exec_ddl(ctx, "ALTER TABLE \"branch\" ADD \"branchTxt\" VARCHAR(222)");
    addCurrency(1, "Riyal", "SAR");
    addCurrency(2, "Dollar", "USD");
    addCurrency(3, "Euro", "EUR");
    filler = card("F-1", "Filler", 0);
    other = card("F-2", "Filler two", 0);
    // Entries on cards of no currency, in both branches.
    inTx([&](db::Tx& tx) {
      // Days stay within 1 to 28, so the date exists in any month, and the branches alternate. For
      // i = 27 this gives April 28 in branch 2. Each entry debits filler by 10 and credits other
      // by 10.
      for (int i = 0; i < kFiller; ++i) {
        entryTx(tx, "JV-" + std::to_string(i), {2025, 1 + i % 12, 1 + i % 28, 9}, 1 + i % 2, 1, "Posted",
                {{filler, "10", "0", "10", "0"}, {other, "0", "10", "0", "10"}});
      }
    });
  }
  // A currency of 0 is stored as NULL, which makes a card kept in no currency; the report on
  // foreign balances leaves such cards out.
  int64_t card(const std::string& code, const std::string& txt, int64_t currency, bool deleted = false) {
    return insertID(
        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardIsActive\", "
        "\"accountCardType\", \"accountCardIsDeleted\", \"accountCardUserId\", \"accountCardCurrencyId\") "
        "VALUES (?, ?, TRUE, 'detail', ?, 1, ?) RETURNING \"accountCardId\"",
        {code, txt, deleted, currency > 0 ? db::Value(currency) : db::Value()});
  }
  // Amounts are decimal texts that dec turns into values. The first pair is in the base currency
  // and the second in the entry's own: {usdA, "37.5", "0", "10", "0"} debits 37.5 in base for 10
  // in dollars.
  struct Line {
    int64_t card;
    const char *debit, *credit, *docDebit, *docCredit;
  };
  // Writes the entry and its lines inside the caller's transaction and commits nothing itself. A
  // missing number is stored as NULL, which is not the same row as an empty text. Nothing checks
  // that the debits equal the credits, so the caller must pass lines that balance. The deleted
  // flag goes on the entry only.
  int64_t entryTx(db::Tx& tx, const std::optional<std::string>& number, core::CivilTime date, int64_t branch,
                  int64_t currency, const char* status, const std::vector<Line>& lines, bool deleted = false,
                  const char* source = "Manual") {
    const int64_t id =
        tx.query_row(ctx,
                     "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                     "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryIsDeleted\", "
                     "\"journalEntryUserId\", \"journalEntryStatus\", \"journalEntryBranchId\", "
                     "\"journalEntryCurrencyId\") VALUES (?, ?, ?, 0, ?, 1, ?, ?, ?) "
                     "RETURNING \"journalEntryId\"",
                     {number ? db::Value(*number) : db::Value(), date, source, deleted, status, branch, currency})
            ->get_int64(0);
    // Lines are numbered from 1 in the order given, as the increment comes before the use.
    int order = 0;
    for (const Line& l : lines) {
      tx.exec(ctx,
              "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
              "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineDocDebit\", "
              "\"journalEntryLineDocCredit\", \"journalEntryLineSortOrder\", \"journalEntryLineIsDeleted\") "
              "VALUES (?, ?, ?, ?, ?, ?, ?, FALSE)",
              {id, l.card, dec(l.debit), dec(l.credit), dec(l.docDebit), dec(l.docCredit), ++order});
    }
    return id;
  }
  template <typename F>
  auto readsOf(F&& fn, int64_t* reads) {
    // The result of fn comes back to the caller and the difference of the two readings goes to
    // reads. Whatever fn does is counted, its transaction included, so comparison queries must
    // stay outside it. fn has to return a value.
    const int64_t before = recordReads(ctx, db);
    auto out = fn();
    *reads = recordReads(ctx, db) - before;
    return out;
  }
  int64_t filler = 0, other = 0;
};

// The balances of the cards kept in a currency as the report read them in
// one grouped statement over every line of the range.
std::vector<ForeignCurrencyBalanceRow> foreignBalancesOfEveryLine(const core::Context& ctx, db::Tx& tx,
                                                                  const ReportRange& range, int64_t branch,
                                                                  int64_t currency, const std::string& search) {
  // Credit minus debit, so a card that was debited shows a negative balance. COALESCE keeps a NULL
  // amount from turning its line's difference into NULL.
  constexpr const char* kBase =
      "SUM(COALESCE(l.\"journalEntryLineCredit\", 0) - COALESCE(l.\"journalEntryLineDebit\", 0))";
  // The document amounts count only if the entry is in the card's own currency; otherwise the line
  // adds to the base balance alone. For usdA below, the base is -37.5 - 7.25 + 5 = -39.75, while
  // the foreign balance is -10 - 2 + 0 = -12.
  constexpr const char* kForeign =
      "SUM(CASE WHEN COALESCE(e.\"journalEntryCurrencyId\", 0) = c.\"accountCardCurrencyId\" THEN "
      "COALESCE(l.\"journalEntryLineDocCredit\", 0) - COALESCE(l.\"journalEntryLineDocDebit\", 0) ELSE 0 END)";
  std::string sql = std::string(
                        "SELECT c.\"accountCardId\", c.\"accountCardCode\", c.\"accountCardTxt\", "
                        "c.\"accountCardCurrencyId\", cur.\"currencyTxt\", ") +
                    kBase + ", " + kForeign +
                    " FROM \"accountCard\" c JOIN \"journalEntryLine\" l ON l.\"journalEntryLineAccountCardId\" = "
                    "c.\"accountCardId\" AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE JOIN "
                    "\"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" AND e.\"journalEntryIsDeleted\" "
                    "IS DISTINCT FROM TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM 'Draft' AND "
                    "e.\"journalEntryDate\" >= ? AND e.\"journalEntryDate\" <= ? LEFT JOIN \"currency\" cur ON "
                    "cur.\"currencyId\" = c.\"accountCardCurrencyId\" AND cur.\"currencyIsDeleted\" IS DISTINCT FROM "
                    "TRUE WHERE c.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND "
                    "COALESCE(c.\"accountCardCurrencyId\", 0) > 0 ";
  // The placeholders are bound by position. Start and end come first, and each optional clause
  // below must add its text and its value together, in the same order.
  std::vector<db::Value> params{core::LocalCivil(range.Start), core::LocalCivil(range.End)};
  // For both currency and branch, 0 means no filter.
  if (currency > 0) {
    sql += "AND c.\"accountCardCurrencyId\" = ? ";
    params.emplace_back(currency);
  }
  if (branch > 0) {
    sql += "AND e.\"journalEntryBranchId\" = ? ";
    params.emplace_back(branch);
  }
  // A card stays if either balance is off zero, so one that is even in its own currency but not in
  // base is still listed. Cards of the same code are ordered by id, which keeps the order fixed
  // for the comparison.
  sql += std::string(
             "GROUP BY c.\"accountCardId\", c.\"accountCardCode\", c.\"accountCardTxt\", "
             "c.\"accountCardCurrencyId\", cur.\"currencyTxt\" HAVING ABS(") +
         kBase + ") > 0.000000001 OR ABS(" + kForeign +
         ") > 0.000000001 ORDER BY c.\"accountCardCode\", c.\"accountCardId\"";
  std::vector<ForeignCurrencyBalanceRow> out;
  db::Rows rows = tx.query(ctx, sql, params);
  // The search is applied here and not in the statement: a row passes if its code, its name or its
  // currency's name contains the text in any case. An empty search lets every row through.
  const std::string needle = core::text::to_lower(search);
  while (rows.next()) {
    ForeignCurrencyBalanceRow r{rows.get_int64(0),
                                rows.opt_string(1).value_or(""),
                                rows.opt_string(2).value_or(""),
                                rows.get_int64(3),
                                rows.opt_string(4).value_or(""),
                                rows.opt_decimal(5).value_or(Decimal()),
                                rows.opt_decimal(6).value_or(Decimal())};
    auto has = [&](const std::string& t) { return core::text::to_lower(t).find(needle) != std::string::npos; };
    if (!needle.empty() && !has(r.AccountCardCode) && !has(r.AccountCardTxt) && !has(r.CurrencyTxt)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// Turns the rows into tuples that can be compared as whole lists, order included, with the
// balances in their decimal text.
auto fields(const std::vector<ForeignCurrencyBalanceRow>& rows) {
  std::vector<std::tuple<int64_t, std::string, std::string, int64_t, std::string, std::string, std::string>> out;
  for (const auto& r : rows) {
    out.emplace_back(r.AccountCardID, r.AccountCardCode, r.AccountCardTxt, r.CurrencyID, r.CurrencyTxt,
                     r.BaseBalance.to_string(), r.ForeignBalance.to_string());
  }
  return out;
}

TEST_F(LedgerReads, ForeignCurrencyBalancesAreThoseOfEveryLineReadByTheirCards) {
  // Cards in dollars and euros, two of one code (their ids order them), one
  // deleted, one whose lines cancel out; entries of both branches in the
  // card's currency and in another, a draft, a deleted entry.
  const int64_t usdA = card("FX-1", "Dollar box", 2), usdB = card("FX-1", "Dollar bank", 2);
  // The last argument marks the card FX-3 as deleted, so its line in entry FX-D must not bring it
  // into the report.
  const int64_t eur = card("FX-0", "Euro bank", 3), gone = card("FX-3", "Old dollars", 2, true);
  const int64_t nil = card("FX-4", "Even euros", 3);
  inTx([&](db::Tx& tx) {
    entryTx(tx, "FX-A", {2025, 2, 3, 9}, 1, 2, "Posted",
            {{usdA, "37.5", "0", "10", "0"}, {filler, "0", "37.5", "0", "10"}});
    entryTx(tx, "FX-B", {2025, 2, 20, 9}, 2, 2, "Posted",
            {{usdB, "0", "7.25", "0", "2"}, {usdA, "7.25", "0", "2", "0"}});
    // An entry in currency 1 on a dollar and a euro card: it moves their base balances by 5 and
    // leaves their foreign ones alone.
    entryTx(tx, "FX-C", {2025, 3, 1, 9}, 2, 1, "Posted", {{usdA, "0", "5", "0", "5"}, {eur, "5", "0", "5", "0"}});
    entryTx(tx, "FX-D", {2025, 3, 9, 9}, 1, 3, "Posted", {{eur, "44", "0", "40", "0"}, {gone, "0", "44", "0", "40"}});
    // The draft and the deleted entry below it touch cards that the report does list, so counting
    // either by mistake would change the figures.
    entryTx(tx, "FX-E", {2025, 2, 9, 9}, 1, 3, "Draft", {{eur, "100", "0", "90", "0"}, {usdB, "0", "100", "0", "90"}});
    entryTx(tx, "FX-F", {2025, 2, 9, 9}, 1, 2, "Posted", {{usdB, "9", "0", "9", "0"}, {eur, "0", "9", "0", "9"}}, true);
    // This entry and the next cancel out on the card nil over the whole year. Within February only
    // this one falls, so there the card does appear, with -3.
    entryTx(tx, "FX-G", {2025, 2, 11, 9}, 2, 3, "Posted", {{nil, "3", "0", "3", "0"}, {filler, "0", "3", "0", "3"}});
    entryTx(tx, "FX-H", {2025, 3, 11, 9}, 2, 3, "Posted", {{nil, "0", "3", "0", "3"}, {filler, "3", "0", "3", "0"}});
  });
  // A fixed clock, later than every 2025 entry, keeps the result from depending on the day the
  // test runs.
  const core::Time now = core::TimeFromLocal({2026, 1, 10, 12});
  // The cases cross dates, branch, currency and search. In the last one the start lies after the
  // end; both readings get the same ReportRange, so they must agree on that as well.
  const struct {
    const char *from, *to;
    int64_t branch, currency;
    const char* search;
  } cases[] = {
      {"", "", 0, 0, ""},
      {"2025-02-01", "2025-02-28", 0, 0, ""},
      {"", "", 2, 0, ""},
      {"", "2025-02-28", 1, 0, ""},
      {"", "", 0, 2, ""},
      {"", "", 0, 3, "bank"},
      {"", "", 0, 0, "dollar"},
      {"2025-03-05", "", 0, 0, ""},
      {"2025-04-01", "2025-03-01", 0, 0, ""},
  };
  for (const auto& c : cases) {
    const ReportRange range = reportRangeOf(c.from, c.to, now);
    int64_t reads = 0;
    // Only the report is measured. The plain reading follows outside readsOf, as it goes over
    // every line of the range and would break the limit.
    const auto got = readsOf(
        [&] {
          return inTx([&](db::Tx& tx) {
            return listForeignCurrencyBalances(ctx, tx, range, c.branch, c.currency, c.search).Rows;
          });
        },
        &reads);
    const auto want =
        inTx([&](db::Tx& tx) { return foreignBalancesOfEveryLine(ctx, tx, range, c.branch, c.currency, c.search); });
    const std::string what = std::string("from '") + c.from + "' to '" + c.to + "', branch " + std::to_string(c.branch) +
                             ", currency " + std::to_string(c.currency) + ", '" + c.search + "'";
    EXPECT_EQ(fields(got), fields(want)) << what;
    EXPECT_LT(reads, kFewReads) << what;
  }
  // Guards the comparison itself, since two empty lists would also be equal. The three rows are
  // FX-0 and the two cards of code FX-1; FX-3 is deleted and FX-4 cancels out.
  const auto all =
      inTx([&](db::Tx& tx) { return foreignBalancesOfEveryLine(ctx, tx, reportRangeOf("", "", now), 0, 0, ""); });
  ASSERT_EQ(all.size(), 3u) << "the fixture shows the ties and what is left out";
}

TEST_F(LedgerReads, AStatementReadsItsCardsLinesOnly) {
  const int64_t quiet = card("Q-1", "Quiet", 0);
  inTx([&](db::Tx& tx) {
    entryTx(tx, "Q-A", {2025, 5, 2, 9}, 1, 1, "Posted", {{quiet, "4", "0", "4", "0"}, {filler, "0", "4", "0", "4"}});
    // A draft on the same card: were it counted, the closing balance would be -12 and not -4.
    entryTx(tx, "Q-B", {2025, 6, 2, 9}, 1, 1, "Draft", {{quiet, "8", "0", "8", "0"}, {filler, "0", "8", "0", "8"}});
  });
  const core::Time now = core::TimeFromLocal({2026, 1, 10, 12});
  // The posted debit of 4 gives -4. With the start in June it moves into the opening balance and
  // leaves no lines. In the last case the range ends on the entry's own day, and an entry made at
  // 9 o'clock on that day still belongs to it.
  for (const auto& [from, to, lines, opening, closing] :
       std::vector<std::tuple<const char*, const char*, size_t, double, double>>{
           {"", "", 1, 0, -4}, {"2025-06-01", "", 0, -4, -4}, {"2025-01-01", "2025-05-02", 1, 0, -4}}) {
    int64_t reads = 0;
    const auto st = readsOf(
        [&] {
          return inTx(
              [&](db::Tx& tx) { return listAccountStatement(ctx, tx, quiet, reportRangeOf(from, to, now), ""); });
        },
        &reads);
    EXPECT_EQ(st.Lines.size(), lines) << from << " " << to;
    EXPECT_EQ(st.Summary["openingBalance"].get<double>(), opening) << from << " " << to;
    EXPECT_EQ(st.Summary["closingBalance"].get<double>(), closing) << from << " " << to;
    EXPECT_LT(reads, kFewReads) << from << " " << to;
  }
}

// From the first day, a busy card's opening balance reads none of its
// lines: they are read once, for the statement's own rows. A line dated
// before the first day still counts in it.
TEST_F(LedgerReads, AStatementFromTheFirstDayReadsABusyCardsLinesOnce) {
  ensureJournalDateIndex(ctx, db);
  const core::Time now = core::TimeFromLocal({2026, 1, 10, 12});
  const auto statement = [&](int64_t of, int64_t& reads) {
    return readsOf(
        [&] {
          return inTx([&](db::Tx& tx) { return listAccountStatement(ctx, tx, of, reportRangeOf("", "", now), ""); });
        },
        &reads);
  };
  // The limit below is 2 * 800 + 300 = 1900 reads, that is each line and its entry once with some
  // room. Reading the card's 800 lines again for the opening balance would add at least 800 and go
  // past it.
  int64_t reads = 0;
  auto st = statement(filler, reads);
  EXPECT_EQ(st.Lines.size(), size_t(kFiller));
  EXPECT_EQ(st.Summary["openingBalance"].get<double>(), 0);
  EXPECT_EQ(st.Summary["closingBalance"].get<double>(), -10.0 * kFiller);
  // Each line and its entry once.
  EXPECT_LT(reads, 2 * kFiller + kFewReads);

  const int64_t old = card("O-1", "Old", 0);
  inTx([&](db::Tx& tx) {
    // Dated before the day on which a range without a start begins. The debit of 7 is therefore no
    // line of the statement but its opening balance of -7, and the credit of 2 brings the closing
    // balance to -5.
    entryTx(tx, "O-A", {1969, 12, 30, 9}, 1, 1, "Posted", {{old, "7", "0", "7", "0"}, {other, "0", "7", "0", "7"}});
    entryTx(tx, "O-B", {2025, 3, 2, 9}, 1, 1, "Posted", {{old, "0", "2", "0", "2"}, {other, "2", "0", "2", "0"}});
  });
  st = statement(old, reads);
  EXPECT_EQ(st.Lines.size(), 1u);
  EXPECT_EQ(st.Summary["openingBalance"].get<double>(), -7);
  EXPECT_EQ(st.Summary["closingBalance"].get<double>(), -5);
}

TEST_F(LedgerReads, ThePagesByNumberAreThoseOfTheSortOfEveryEntryTiesAndAll) {
  // Numbers equal but for case or a trailing blank, blank and missing ones,
  // runs of one number on one date, and deleted entries.
  inTx([&](db::Tx& tx) {
    // Nine numbers over 45 entries give five rounds. The day depends on i % 3 and 9 is a multiple
    // of 3, so every entry with the same place in the list has the same date, and only the id can
    // order those five. The deleted ones are i = 0, 11, 22, 33 and 44, which leaves 40 live beside
    // the 800 of the filler.
    const std::optional<std::string> numbers[] = {"N-1", "n-1", "N-1 ", std::nullopt, "", "A-9", "a-9", "Z", "N-1"};
    for (int i = 0; i < 45; ++i) {
      entryTx(tx, numbers[i % 9], {2025, 4, 1 + i % 3, 9}, 1 + i % 2, 1, "Posted",
              {{filler, "1", "0", "1", "0"}, {other, "0", "1", "0", "1"}}, i % 11 == 0, "salesInvoice");
    }
  });
  auto everyEntry = [&](const std::string& dir) {
    // Ties run against the direction of the number: ascending numbers list the newest entry first,
    // descending ones the oldest. The page must follow the same rule or the runs of equal numbers
    // come out reversed.
    const std::string tie = dir == "desc" ? " ASC" : " DESC";
    std::vector<int64_t> out;
    db::Rows rs = db->query(ctx,
                            "SELECT e.\"journalEntryId\" FROM \"journalEntry\" e WHERE e.\"journalEntryIsDeleted\" IS "
                            "DISTINCT FROM TRUE ORDER BY LOWER(COALESCE(e.\"journalEntryDocumentNo\", '')) " +
                                dir + ", e.\"journalEntryDate\"" + tie + ", e.\"journalEntryId\"" + tie);
    while (rs.next()) out.push_back(rs.get_int64(0));
    return out;
  };
  for (const char* dir : {"asc", "desc"}) {
    const auto want = everyEntry(dir);
    // The offsets begin and end pages inside runs of equal numbers. The furthest page ends at 65,
    // well within the 840 live entries, which the slice below needs because it is cut without a
    // bounds check.
    for (const auto& [offset, size] : std::vector<std::pair<int64_t, int64_t>>{{0, 50}, {3, 7}, {10, 10}, {40, 25}}) {
      int64_t reads = 0;
      // Once before: preparing a statement reads the system tables.
      inTx([&](db::Tx& tx) { return listJournalPage(ctx, db::Querier(tx), {}, "documentNo", dir, offset, size); });
      const auto page = readsOf(
          [&] {
            return inTx(
                [&](db::Tx& tx) { return listJournalPage(ctx, db::Querier(tx), {}, "documentNo", dir, offset, size); });
          },
          &reads);
      std::vector<int64_t> got;
      for (const auto& r : page) got.push_back(r.ID);
      const std::vector<int64_t> slice(want.begin() + offset, want.begin() + offset + size);
      EXPECT_EQ(got, slice) << dir << " " << offset << "+" << size;
      EXPECT_LT(reads, kFewReads) << dir << " " << offset << "+" << size;
    }
  }
}

TEST_F(LedgerReads, TheReceivableAgingReadsTheCreditInvoicesOnly) {
  ensureAccountSchema(ctx, db);
  // The table is made by hand with just these columns. The inserts below name no columns, so their
  // values must keep this order.
  db->exec_ddl(ctx,
               "CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
               "\"salesInvoiceCustomerId\" INTEGER, \"salesInvoiceDate\" TIMESTAMP, \"salesInvoiceCreditTotal\" "
               "DECIMAL(18,6), \"salesInvoiceStatus\" VARCHAR(222), \"salesInvoiceIsDeleted\" BOOLEAN)");
  db->exec_ddl(ctx, "CREATE INDEX \"IX_salesInvoice_customerId\" ON \"salesInvoice\" (\"salesInvoiceCustomerId\")");
  const int64_t customer = insertID(
      "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\") VALUES ('C1', 'Customer', 2) "
      "RETURNING \"accountId\"");
  inTx([&](db::Tx& tx) {
    // Cash sales, drafts and deleted ones around three open credit sales.
    for (int i = 1; i <= kFiller; ++i) {
      // With i up to 800, only 300 and 600 are open. Other multiples of 3 carry the same 12.5 but
      // are drafts, as i = 9, and the rest are posted with no credit, as i = 10. Deletion, at
      // multiples of 7, never hits an open one.
      const bool open = i % 300 == 0;
      tx.exec(ctx, "INSERT INTO \"salesInvoice\" VALUES (?, ?, ?, ?, ?, ?)",
              {int64_t(i), customer, core::CivilTime{2024, 5, 1 + i % 28, 9}, dec(open || i % 3 == 0 ? "12.5" : "0"),
               i % 3 == 0 && !open ? "Draft" : "Posted", i % 7 == 0 && !open});
    }
  });
  // A moment in June 2024, later than all the invoices, which are dated in May of that year.
  const core::Time asOf = core::Time::from_unix(1718445600);
  auto report = [&] {
    return inTx([&](db::Tx& tx) { return listAging(ctx, tx, AgingSide::Receivable, asOf, "", "", "asc"); });
  };
  // Taken before the aging indexes exist, to show that they change the cost of the report and not
  // its rows or its summary.
  const auto before = report();
  ensureAgingIndexes(ctx, db);
  int64_t reads = 0;
  const auto after = readsOf(report, &reads);
  EXPECT_EQ(nlohmann::json(after.Rows), nlohmann::json(before.Rows));
  EXPECT_EQ(after.Summary, before.Summary);
  // The invoices 300 and 600 at 12.5 each. The fixed figure also guards against both reports being
  // wrong in the same way.
  EXPECT_EQ(after.Summary["totalOpen"].get<double>(), 25.0);
  EXPECT_LT(reads, kFewReads);
}

// The next number through the route, on a database whose journal was made
// before its number index (the manual journal's schema never ran there).
class JournalNumberHttp : public testsupport::SignedInHttp {};

TEST_F(JournalNumberHttp, SuggestCodeReadsTheGreatestNumberDownItsIndex) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  ensureJournalSchema(ctx, db);
  // The schema step may already have made the index, and dropping one that is absent would fail,
  // hence the check. What was remembered about ensures and indexes is forgotten only after the
  // drop, so that the requests below have to make the index again.
  if (db::indexExists(ctx, db, "IX_journalEntry_nextNo")) db->exec_ddl(ctx, "DROP INDEX \"IX_journalEntry_nextNo\"");
  db::forgetEnsures();
  db::forgetIndexesTriedOn(ctx, db);
  {
    db::Tx tx = db->begin(ctx);
    for (int i = 1; i <= kFiller; ++i) {
      // The numbers go up in threes under two prefixes, so neither a count of entries nor a single
      // prefix gives the right answer. Number 799 is "JV-2397" and live; number 800 is
      // "SI-2025-2400" and deleted.
      tx.exec(ctx,
              "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
              "\"journalEntrySourceType\", \"journalEntryIsDeleted\") VALUES (?, ?, 'salesInvoice', ?)",
              {(i % 5 ? "JV-" : "SI-2025-") + std::to_string(i * 3), core::CivilTime{2025, 1, 1 + i % 28},
               i == kFiller});
    }
    // Committed before the first request, which reads in another transaction and would not see the
    // rows otherwise.
    tx.commit();
  }
  // The first requests make what is missing (a step that saw its own DDL
  // runs once more); the next ones read one key.
  auto first = get("/api/v1/journals/suggest-code");
  ASSERT_EQ(first.status, 200) << first.res.body;
  get("/api/v1/journals/suggest-code");
  // Nothing in the test makes the index after the drop, so it is there because of the requests.
  EXPECT_TRUE(db::indexExists(ctx, db, "IX_journalEntry_nextNo"));
  // Measured by hand around the third request, as readsOf belongs to the other fixture. The
  // difference covers the whole request, with whatever the middleware reads.
  const int64_t before = recordReads(ctx, db);
  auto r = get("/api/v1/journals/suggest-code");
  const int64_t reads = recordReads(ctx, db) - before;
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The greatest live number: the last one is deleted.
  EXPECT_EQ(r.json()["code"], "JE-" + std::to_string((kFiller - 1) * 3 + 1));
  // The first request, which came while the index was still missing, must give the same number:
  // 799 * 3 + 1 = 2398, so "JE-2398".
  EXPECT_EQ(first.json()["code"], r.json()["code"]);
  EXPECT_LT(reads, kFewReads);
}

}  // namespace
}  // namespace qorvan::ledger::testing

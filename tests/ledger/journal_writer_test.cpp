// The shared journal writer and the two-line entry: balanced, stamped
// entries that land whole in the poster's transaction or not at all.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/ensure_once.hpp"
#include "ledger/journal_fixture.hpp"
#include "support/detail_cards.hpp"

namespace qorvan::ledger::testing {
namespace {

// Posts journal entries into a test database and reads the stored rows back to check what the
// writer accepts, completes and refuses. Whole entries go through post and two-line ones through
// postTwoLine, while tests that need a bare transaction call the insert itself after
// ensureJournalSchema. Refusals are compared as text, status then code, and an empty string means
// the call went through. A live entry guards its source type and id, so tests that post repeatedly
// move SourceID on; otherwise the later posts would write nothing.
class JournalWriter : public JournalDb {
 public:
  // The cards the entries below post to.
  void SetUp() override { testsupport::detailCards(ctx, db, {1, 2, 3, 11, 12}); }
  // A three-line entry: 375 on card 1 against 300 and 75.
  static JournalEntryWrite threeLines(JournalCurrencyStamp stamp, std::vector<journalLineDocStamp> docs = {}) {
    // The source is fixed at receiptVoucher 9, so a test that posts this entry twice has to change
    // SourceID first. The lines balance as 375 = 300 + 75, and a test that alters an amount must
    // keep that equality or expect journalUnbalanced.
    JournalEntryWrite e;
    e.DocumentNo = "JE-RV-00009";
    e.Date = kEntryDate;
    e.SourceType = "receiptVoucher";
    e.SourceID = 9;
    e.UserID = 7;
    e.Lines = {{.AccountCardID = 1, .Debit = dec("375")},
               {.AccountCardID = 2, .Credit = dec("300")},
               {.AccountCardID = 3, .Credit = dec("75")}};
    e.Stamp = stamp;
    e.LineDocs = std::move(docs);
    return e;
  }
};

TEST_F(JournalWriter, TwoLineEntryOfADelivery) {
  postTwoLine({});
  auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  const auto& e = all[0];
  EXPECT_EQ(e.ID, 1);
  // The number is the prefix joined to the source id, JE-COD and 41, not to the entry's own id,
  // which is 1 here.
  EXPECT_EQ(e.DocumentNo, "JE-COD-41");
  EXPECT_EQ(e.SourceType, "salesDeliveryCod");
  EXPECT_EQ(e.SourceID, 41);
  EXPECT_EQ(e.DebitTotal, dec("25"));
  EXPECT_EQ(e.CreditTotal, dec("25"));
  // A document's entry has no stored status, so the effective one is worked out from the source
  // type with an empty status passed in.
  EXPECT_EQ(journalEffectiveStatus(e.Status.value_or(""), e.SourceType), "Posted");
  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].SortOrder, 1);
  EXPECT_EQ(e.Lines[0].Card, 11);
  EXPECT_EQ(e.Lines[0].Debit, dec("25"));
  EXPECT_EQ(e.Lines[0].Credit, core::Decimal{});
  EXPECT_EQ(e.Lines[1].SortOrder, 2);
  EXPECT_EQ(e.Lines[1].Card, 12);
  EXPECT_EQ(e.Lines[1].Debit, core::Decimal{});
  EXPECT_EQ(e.Lines[1].Credit, dec("25"));
  // The query needs no WHERE clause because the size check above has established that the table
  // holds a single entry.
  auto row = db->query_row(ctx,
                           "SELECT \"journalEntryDate\", \"journalEntryUserId\", \"journalEntryIsDeleted\" FROM "
                           "\"journalEntry\"");
  EXPECT_EQ(row->get_time(0), kEntryDate);
  EXPECT_EQ(row->get_int64(1), 7);
  EXPECT_FALSE(row->get_bool(2));
}

// Every line of every entry names a live detail card; one that does not
// refuses the whole entry and nothing is written.
TEST_F(JournalWriter, EveryLineNamesALiveDetailCard) {
  // Both cards start as live detail cards and each is then spoiled in one way, so a refusal can
  // only come from the type or from the deleted flag.
  testsupport::detailCards(ctx, db, {21, 22});
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardType\" = 'aggregate' WHERE \"accountCardId\" = 21");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 22");
  const struct {
    const char* name;
    int64_t card;
    std::string want;
  } cases[] = {
      {"missing", 999999, "400 invalidAccountCard"},
      {"aggregate", 21, "400 invalidAccountCard"},
      {"deleted", 22, "400 invalidAccountCard"},
      {"none", 0, "400 invalidAccountCard"},
      {"live detail", 3, ""},
  };
  int64_t source = 500;
  for (const auto& c : cases) {
    JournalEntryWrite e = threeLines({});
    e.SourceID = ++source;
    // Only the third line gets the card under test. The first two stay valid, so an unchanged line
    // count shows that good lines are not kept when a later one is refused.
    e.Lines[2].AccountCardID = c.card;
    const int64_t entriesBefore = entryCount(), linesBefore = lineCount();
    EXPECT_EQ(answerOf([&] { post(e); }), c.want) << c.name;
    EXPECT_EQ(entryCount() - entriesBefore, c.want.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(lineCount() - linesBefore, c.want.empty() ? 3 : 0) << c.name;
  }
  // The two-line entry too.
  TwoLine t;
  // The debit card keeps its live default. Card 21 is a positive id, so it passes the check for a
  // given card and is refused for its type; ids of zero or less get journalAccountRequired on this
  // road instead.
  t.CreditCard = 21;
  EXPECT_EQ(answerOf([&] { postTwoLine(t); }), "400 invalidAccountCard");
}

TEST_F(JournalWriter, WithoutTheTablesNothingIsWrittenOrCreated) {
  // The insert is called directly because postTwoLine brings the tables into being before it
  // writes, which would hide the missing schema.
  std::string err = answerOf([&] {
    inTx([&](db::Tx& tx) {
      insertTwoLineJournalEntryTx(ctx, tx, "JE-COD", "salesDeliveryCod", 41, 11, dec("25"), "", 12, 7, kEntryDate, {});
    });
  });
  EXPECT_EQ(err, "500 journalSchemaMissing");
  // The refusal must leave the database as it was: making tables belongs to the schema step, not
  // to a poster's transaction.
  EXPECT_FALSE(tableThere("journalEntry"));
  EXPECT_FALSE(tableThere("journalEntryLine"));
}

TEST_F(JournalWriter, LinesMustBalanceWithinAMillionth) {
  // The limit is one millionth inclusive. 100 against 100.000002 differs by two millionths and is
  // refused, while 100.000001 against 100.000002 differs by one and is written.
  struct Case {
    const char* debit;
    const char* credit;
    std::string want;
  } cases[] = {
      {"100", "99.99", "400 journalUnbalanced"},
      {"100", "100.000002", "400 journalUnbalanced"},
      {"100.000001", "100.000002", ""},
  };
  int64_t source = 0;
  for (const auto& c : cases) {
    JournalEntryWrite e;
    e.SourceType = "purchaseInvoice";
    e.SourceID = ++source;
    e.Lines = {{.AccountCardID = 1, .Debit = dec(c.debit)}, {.AccountCardID = 2, .Credit = dec(c.credit)}};
    const int64_t before = entryCount();
    EXPECT_EQ(answerOf([&] { post(e); }), c.want) << c.debit << " / " << c.credit;
    EXPECT_EQ(entryCount() - before, c.want.empty() ? 1 : 0) << c.debit << " / " << c.credit;
  }
  // The header totals are the sums of the lines.
  auto last = entries().back();
  // Each side keeps its own sum, so an accepted entry may have header totals that differ by a
  // millionth; neither is adjusted to match the other.
  EXPECT_EQ(last.DebitTotal, dec("100.000001"));
  EXPECT_EQ(last.CreditTotal, dec("100.000002"));
}

TEST_F(JournalWriter, AFailedLineLeavesNothingOnceRolledBack) {
  // The tables must exist before a trigger can be put on one of them, and the direct insert below
  // does not make them.
  ensureJournalSchema(ctx, db);
  // The header and its currency stamp are written in one insert, the lines
  // with their document amounts in the next: fail the second line.
  db->exec_ddl(ctx, "CREATE EXCEPTION \"lineRefused\" 'line refused'");
  db->exec_ddl(ctx,
               "CREATE TRIGGER \"refuseSecondLine\" FOR \"journalEntryLine\" BEFORE INSERT AS BEGIN "
               "IF (NEW.\"journalEntryLineSortOrder\" = 2) THEN EXCEPTION \"lineRefused\"; END");
  // The transaction is held open by the test so that the rows can be counted between the failure
  // and the rollback.
  db::Tx tx = db->begin(ctx);
  EXPECT_THROW(insertTwoLineJournalEntryTx(ctx, tx, "JE-COD", "salesDeliveryCod", 41, 11, dec("25"), "", 12, 7,
                                           kEntryDate, {}),
               core::Error);
  // The failure came after the header; its statement took its first line
  // back with it.
  EXPECT_EQ(tx.query_row(ctx, "SELECT COUNT(*) FROM \"journalEntry\"")->get_int64(0), 1);
  EXPECT_EQ(tx.query_row(ctx, "SELECT COUNT(*) FROM \"journalEntryLine\"")->get_int64(0), 0);
  // The writer leaves the header behind in the open transaction, so undoing it is up to the
  // caller. A poster that caught the error and committed would keep an entry without lines.
  tx.rollback();
  EXPECT_EQ(entryCount(), 0);
  EXPECT_EQ(lineCount(), 0);
}

TEST_F(JournalWriter, TwoLineAmountsAndCards) {
  // The amount is looked at before the cards: 0.0000004 is zero at six decimals and is passed over
  // without an error even though both cards are 0. A negative amount is skipped the same way, and
  // only a positive one gets as far as requiring cards.
  struct Case {
    const char* name;
    double amount;  // as a caller receives it
    int64_t debitCard, creditCard;
    std::string wantError;
    const char* wantAmount;  // nullptr: nothing written
  } cases[] = {
      {"rounds to zero, even without cards", 0.0000004, 0, 0, "", nullptr},
      {"negative", -5, 11, 12, "", nullptr},
      {"rounds half away from zero", 10.0000005, 11, 12, "", "10.000001"},
      {"no debit card", 5, 0, 12, "400 journalAccountRequired", nullptr},
      {"no credit card", 5, 11, -1, "400 journalAccountRequired", nullptr},
  };
  int64_t source = 100;
  for (const auto& c : cases) {
    TwoLine t;
    t.SourceID = ++source;
    t.Amount = core::Decimal::from_double(c.amount);
    t.DebitCard = c.debitCard;
    t.CreditCard = c.creditCard;
    EXPECT_EQ(answerOf([&] { postTwoLine(t); }), c.wantError) << c.name;
    auto all = entries();
    // The entry is looked up by its source id because several cases write nothing, and the last
    // row would then belong to an earlier case.
    auto it = std::find_if(all.begin(), all.end(), [&](const StoredEntry& e) { return e.SourceID == t.SourceID; });
    if (!c.wantAmount) {
      EXPECT_EQ(it, all.end()) << c.name;
      continue;
    }
    ASSERT_NE(it, all.end()) << c.name;
    const core::Decimal want = dec(c.wantAmount);
    EXPECT_EQ(it->DebitTotal, want) << c.name;
    EXPECT_EQ(it->CreditTotal, want) << c.name;
    // With no currency in the stamp the document totals equal the base totals, as at rate 1.
    EXPECT_EQ(it->DocDebitTotal, want) << c.name;
    EXPECT_EQ(it->DocCreditTotal, want) << c.name;
    ASSERT_EQ(it->Lines.size(), 2u) << c.name;
    EXPECT_EQ(it->Lines[0].Debit, want) << c.name;
    EXPECT_EQ(it->Lines[0].DocDebit, want) << c.name;
    EXPECT_EQ(it->Lines[1].Credit, want) << c.name;
    EXPECT_EQ(it->Lines[1].DocCredit, want) << c.name;
  }
}

TEST_F(JournalWriter, OneEntryPerSourceTypeAndId) {
  postTwoLine({});
  postTwoLine({});  // same source: nothing
  TwoLine other;
  // Source types are compared exactly, so this spelling counts as another source and gets its own
  // entry with the same document number.
  other.SourceType = "SalesDeliveryCod";  // differs only in letter case
  postTwoLine(other);
  auto all = entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].SourceType, "SalesDeliveryCod");
  EXPECT_EQ(all[1].DocumentNo, "JE-COD-41");
  // A deleted entry no longer guards its source.
  db->exec(ctx, "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = 1");
  postTwoLine({});
  // The count includes the deleted entry: number 1 is deleted, 2 has the other spelling and 3 is
  // the new one.
  EXPECT_EQ(entryCount(), 3);
  // The writer tells the poster which entry the source already has.
  JournalEntryWrite again;
  // No lines are given, since the existing entry is found by source type and id alone. The answer
  // must be 3, the live entry, and not the deleted 1.
  again.SourceType = "salesDeliveryCod";
  again.SourceID = 41;
  const auto r = post(again);
  EXPECT_TRUE(r.AlreadyPosted);
  EXPECT_EQ(r.ID, 3);
}

TEST_F(JournalWriter, NotesAreTrimmedAndCut) {
  TwoLine t;
  // Trimming has to come before cutting. The 300 letters are cut to 222; cutting first would keep
  // the two leading spaces and leave only 220 letters after the trim.
  t.Notes = "  " + std::string(300, 'n') + "  ";
  postTwoLine(t);
  auto e = entries().at(0);
  EXPECT_EQ(e.Notes, std::string(222, 'n'));
  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].Notes, std::string(222, 'n'));
  EXPECT_EQ(e.Lines[1].Notes, std::string(222, 'n'));
}

TEST_F(JournalWriter, TwoLineStampTakesTheBranchBaseCurrency) {
  createBranches();
  // The currency's own rate of 3.75 must not reach the entry, because amounts in a branch's base
  // currency are stored at rate 1.
  addCurrency(3, "Riyal", "SAR", "3.75");
  addBranch(5, 3);
  addBranch(6, std::nullopt);  // no base currency: posted without one
  // Branch 0 means none given and becomes 5, the first live branch. Branch 99 does not exist, yet
  // its id is stored as given, with no currency found for it.
  struct Case {
    int64_t branch;
    std::optional<int64_t> wantBranch, wantCurrency;
  } cases[] = {{0, 5, 3}, {5, 5, 3}, {6, 6, std::nullopt}, {99, 99, std::nullopt}};
  int64_t source = 0;
  for (const auto& c : cases) {
    TwoLine t;
    t.SourceID = ++source;
    t.Stamp.BranchID = c.branch;
    t.Stamp.ExchangeRate = dec("2");  // replaced: a base currency goes at rate 1
    postTwoLine(t);
    auto e = entries().back();
    EXPECT_EQ(e.BranchID, c.wantBranch) << c.branch;
    EXPECT_EQ(e.CurrencyID, c.wantCurrency) << c.branch;
    if (c.wantCurrency) {
      EXPECT_EQ(e.ExchangeRate, kRateOne) << c.branch;
    }
    // Had the passed rate of 2 been used, the document total would be 12.5. Checking 25 for every
    // case shows that the rate is also dropped where no currency was found.
    EXPECT_EQ(e.DocDebitTotal, dec("25")) << c.branch;
  }
  // Without a branch: rate 1 and the document amounts are the base ones.
  TwoLine none;
  none.SourceID = 50;
  postTwoLine(none);
  auto e = entries().back();
  EXPECT_EQ(e.ExchangeRate, kRateOne);
  EXPECT_EQ(e.Lines[0].DocDebit, dec("25"));
  EXPECT_EQ(e.Lines[0].DocCredit, core::Decimal{});
  EXPECT_EQ(e.Lines[1].DocCredit, dec("25"));
}

// A source that gives no branch posts to the default branch (the first live
// one) in its base currency, through either road; entries written before
// that rule get the same once the schema step meets them.
TEST_F(JournalWriter, AnEntryWhoseSourceGivesNoBranchTakesTheDefaultBranch) {
  createBranches();
  addCurrency(3, "Riyal", "SAR");
  addCurrency(4, "Pound", "EGP", "0.25");
  // This deleted branch has the lowest id and another currency, so picking the default by id alone
  // would give branch 2 and currency 4 instead of 7 and 3.
  db->exec(ctx,
           "INSERT INTO \"branch\" (\"branchId\", \"branchIsDeleted\", \"branchDefaultCurrencyId\") "
           "VALUES (2, TRUE, 4)");
  addBranch(7, 3);
  addBranch(9, 4);
  TwoLine t;
  postTwoLine(t);
  post(threeLines({}));
  JournalCurrencyStamp own;
  own.BranchID = 9;
  own.CurrencyID = 4;
  own.ExchangeRate = dec("0.25");
  auto mine = threeLines(own);
  // threeLines always names source 9, which the post above has already taken.
  mine.SourceID = 10;
  post(mine);
  auto all = entries();
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i].BranchID, 7) << all[i].DocumentNo;
    EXPECT_EQ(all[i].CurrencyID, 3) << all[i].DocumentNo;
    EXPECT_EQ(all[i].ExchangeRate, kRateOne) << all[i].DocumentNo;
  }
  EXPECT_EQ(all[2].BranchID, 9) << "a branch the source gives stays";
  EXPECT_EQ(all[2].CurrencyID, 4);

  // Rows of before: with no branch, with no branch and a currency of their
  // own, and with a branch of their own.
  db->exec(ctx,
           "UPDATE \"journalEntry\" SET \"journalEntryBranchId\" = NULL, \"journalEntryCurrencyId\" = NULL, "
           "\"journalEntryExchangeRate\" = NULL WHERE \"journalEntryId\" = ?",
           {all[0].ID});
  // A stored branch of 0 has to be completed just like NULL, so the two old rows cover one form
  // each.
  db->exec(ctx, "UPDATE \"journalEntry\" SET \"journalEntryBranchId\" = 0 WHERE \"journalEntryId\" = ?", {all[1].ID});
  db->exec(ctx,
           "UPDATE \"journalEntry\" SET \"journalEntryCurrencyId\" = 4, \"journalEntryExchangeRate\" = 0.25 "
           "WHERE \"journalEntryId\" = ?",
           {all[1].ID});
  // The schema step has already run for the earlier posts and is remembered as done. Forgetting
  // that makes the next call run it again over the altered rows.
  db::forgetEnsures();
  ensureJournalSchema(ctx, db);
  all = entries();
  EXPECT_EQ(all[0].BranchID, 7);
  EXPECT_FALSE(all[0].CurrencyID.has_value()) << "the currency stays as stored; the list completes it";
  EXPECT_EQ(all[1].BranchID, 7);
  EXPECT_EQ(all[1].CurrencyID, 4);
  // Only the branch is filled in. The row keeps currency 4 at 0.25 although branch 7 has currency
  // 3, since changing the rate would no longer fit its stored amounts.
  EXPECT_EQ(all[1].ExchangeRate, dec("0.25"));
  EXPECT_EQ(all[2].BranchID, 9);
  for (const auto& e : all) EXPECT_FALSE(e.Status.has_value()) << "a document's entry keeps no status of its own";
}

TEST_F(JournalWriter, StampRatesAndExplicitLineAmounts) {
  struct Case {
    const char* name;
    double rate;
    std::vector<journalLineDocStamp> docs;
    const char* wantRate;
    // document debit or credit of lines 1 to 3; nullptr: NULL
    const char* wantDocs[3];
  } cases[] = {
      {"rate 0", 0, {}, "1", {"375", "300", "75"}},
      {"negative rate", -2, {}, "1", {"375", "300", "75"}},
      {"within a millionth of 1", 1.0000004, {}, "1", {"375", "300", "75"}},
      {"rate 3.75", 3.75, {}, "3.75", {"100", "80", "20"}},
      {"explicit lines 1 and 2",
       3.75,
       {{1, dec("10"), {}}, {2, {}, dec("8")}, {0, dec("1"), {}}},
       "3.75",
       {"10", "8", nullptr}},
  };
  int64_t source = 0;
  for (const auto& c : cases) {
    JournalCurrencyStamp stamp{.BranchID = 0, .CurrencyID = 2, .ExchangeRate = core::Decimal::from_double(c.rate)};
    auto e = threeLines(stamp, c.docs);
    e.SourceID = ++source;
    post(e);
    auto got = entries().back();
    EXPECT_EQ(got.ExchangeRate, dec(c.wantRate)) << c.name;
    EXPECT_EQ(got.CurrencyID, 2) << c.name;
    ASSERT_EQ(got.Lines.size(), 3u) << c.name;
    for (int i = 0; i < 3; ++i) {
      const auto& l = got.Lines[i];
      // A line has its amount on one side, and the other may be stored as zero. A zero debit
      // therefore must not hide the credit.
      const std::optional<core::Decimal> shown = l.DocDebit && l.DocDebit->micros() ? l.DocDebit : l.DocCredit;
      if (!c.wantDocs[i]) {
        EXPECT_FALSE(l.DocDebit.has_value()) << c.name << " line " << i + 1;
        EXPECT_FALSE(l.DocCredit.has_value()) << c.name << " line " << i + 1;
      } else {
        EXPECT_EQ(shown, dec(c.wantDocs[i])) << c.name << " line " << i + 1;
      }
    }
  }
}

TEST_F(JournalWriter, RowsAreWrittenWithTheirFinalValues) {
  ensureJournalSchema(ctx, db);
  // The header's stamp and the lines' document amounts go in with the
  // inserts: an update of either table is refused.
  db->exec_ddl(ctx, "CREATE EXCEPTION \"noUpdate\" 'no update'");
  // The triggers turn a later correcting update into an error, so the post below succeeds only if
  // each row is complete when inserted.
  for (const char* table : {"journalEntry", "journalEntryLine"}) {
    db->exec_ddl(ctx, fmt::format("CREATE TRIGGER \"noUpdateOf{0}\" FOR \"{0}\" BEFORE UPDATE AS BEGIN "
                                  "EXCEPTION \"noUpdate\"; END",
                                  table));
  }
  auto e = threeLines({.BranchID = 0,
                       .CurrencyID = 2,
                       .ExchangeRate = dec("3.75"),
                       .DocDebitTotal = dec("100"),
                       .DocCreditTotal = dec("100")},
                      {{1, dec("100"), {}}});
  post(e);
  const auto got = entries().back();
  EXPECT_EQ(got.CurrencyID, 2);
  EXPECT_EQ(got.ExchangeRate, dec("3.75"));
  EXPECT_EQ(got.DocDebitTotal, dec("100"));
  ASSERT_EQ(got.Lines.size(), 3u);
  EXPECT_EQ(got.Lines[0].DocDebit, dec("100"));
  EXPECT_FALSE(got.Lines[1].DocCredit.has_value());
}

TEST_F(JournalWriter, LongEntriesKeepEveryLineInOrder) {
  // More lines than one insert statement carries.
  const auto units = [](int n) { return core::Decimal::from_int(n); };
  // Each entry has n debit lines and one closing credit, so 21, 22 and 46 lines are written.
  for (int n : {20, 21, 45}) {
    JournalEntryWrite e = threeLines({.CurrencyID = 2});
    e.SourceID = 100 + n;
    e.Lines.clear();
    for (int i = 1; i <= n; ++i) {
      // Amount and note both carry the line's position, so a line lost, repeated or swapped where
      // one statement ends and the next begins shows up in the comparison.
      e.Lines.push_back({.AccountCardID = 1, .Debit = units(i), .Notes = std::to_string(i)});
    }
    // The credit equals the sum of 1 to n, for example 210 for 20 lines, or the entry would be
    // refused as unbalanced.
    e.Lines.push_back({.AccountCardID = 2, .Credit = units(n * (n + 1) / 2)});
    post(e);
    const auto got = entries().back();
    ASSERT_EQ(got.Lines.size(), static_cast<size_t>(n + 1)) << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(got.Lines[i].Debit, units(i + 1)) << n << " line " << i + 1;
      EXPECT_EQ(got.Lines[i].DocDebit, units(i + 1)) << n << " line " << i + 1;
      EXPECT_EQ(got.Lines[i].Notes, std::to_string(i + 1)) << n << " line " << i + 1;
    }
    EXPECT_EQ(got.Lines[n].Credit, units(n * (n + 1) / 2)) << n;
  }
}

TEST_F(JournalWriter, StampOfAnEntryBelowIdOne) {
  // With the tables in place, the refusals below can only be about the id and not about a missing
  // schema.
  ensureJournalSchema(ctx, db);
  EXPECT_EQ(answerOf([&] { inTx([&](db::Tx& tx) { stampJournalEntryTx(ctx, tx, 0, {}); }); }), "400 invalidId");
  EXPECT_EQ(answerOf([&] { inTx([&](db::Tx& tx) { applyJournalLineDocStampTx(ctx, tx, -1, kRateOne, {}); }); }),
            "400 invalidId");
}

TEST(JournalConversions, BaseAndDocumentAmounts) {
  // Going to document amounts divides by the rate and going to base multiplies: 375 at 3.75 gives
  // 100 and 1406.25. Negative amounts become 0, and a rate of zero or less counts as 1. At
  // 1.000001 the two differ: the division treats the rate as 1 and keeps 10, while the
  // multiplication applies it and gives 10.00001.
  struct Case {
    const char* amount;
    const char* rate;
    const char* docFromBase;
    const char* baseFromDoc;
  } cases[] = {
      {"375", "3.75", "100", "1406.25"}, {"0", "3.75", "0", "0"},     {"-5", "2", "0", "0"},
      {"10", "0", "10", "10"},           {"10", "-2", "10", "10"},    {"10", "1.000001", "10", "10.00001"},
      {"1", "3", "0.333333", "3"},       {"2", "3", "0.666667", "6"}, {"9000000", "3.75", "2400000", "33750000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeDocFromBase(dec(c.amount), dec(c.rate)), dec(c.docFromBase)) << c.amount << " at " << c.rate;
    EXPECT_EQ(computeJournalBaseAmount(dec(c.amount), dec(c.rate)), dec(c.baseFromDoc)) << c.amount << " at " << c.rate;
  }
  // Stored document amounts win; else the base amounts, whatever the rate.
  auto shown = journalLineDocAmounts(dec("375"), {}, dec("100"), {}, dec("3.75"));
  EXPECT_EQ(shown.DocDebit, dec("100"));
  // With nothing stored the base 375 is shown as it is; converting it at 3.75 would have given
  // 100.
  shown = journalLineDocAmounts(dec("375"), {}, {}, {}, dec("3.75"));
  EXPECT_EQ(shown.DocDebit, dec("375"));
  shown = journalLineDocAmounts({}, {}, {}, {}, dec("3.75"));
  EXPECT_EQ(shown.DocDebit, core::Decimal{});
  EXPECT_EQ(shown.DocCredit, core::Decimal{});
}

}  // namespace
}  // namespace qorvan::ledger::testing

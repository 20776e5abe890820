// Entries without a currency stamp, completed from their source documents
// when read; nothing is written back.
#include <gtest/gtest.h>

#include "db/thread_statements.hpp"
#include "ledger/journal_fixture.hpp"

namespace qorvan::ledger::testing {
namespace {

// Checks how journal entries that store only base amounts get their branch, currency, rate and
// document totals from the document that caused them. SetUp lays down the currencies, a branch and
// small source tables. Tests then write such an entry with legacyEntry, read it back with load and
// hand the result to the completion under test, singly or as a page. The completion works on the
// loaded struct, so a test that needs an uncompleted copy loads the same id again.
class JournalCompletion : public JournalDb {
 public:
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    createBranches();
    addCurrency(1, "Riyal", "SAR");
    addCurrency(2, "Dollar", "USD", "3.75");
    // Branch 5 has currency 1 as its base. Branch 77, used further down, is never added, so
    // looking up its base currency fails.
    addBranch(5, 1);
    // The source documents with the columns the completion reads.
    for (const char* ddl : {
             "CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER, \"salesInvoiceBranchId\" INTEGER, "
             "\"salesInvoiceCurrencyId\" INTEGER, \"salesInvoiceExchangeRate\" DECIMAL(18,6), "
             "\"salesInvoiceNetTotal\" DECIMAL(18,6))",
             "CREATE TABLE \"salesReturn\" (\"salesReturnId\" INTEGER, \"salesReturnBranchId\" INTEGER, "
             "\"salesReturnOriginalSalesInvoiceId\" INTEGER, \"salesReturnNetTotal\" DECIMAL(18,6))",
             "CREATE TABLE \"posCashSession\" (\"posCashSessionId\" INTEGER, \"posCashSessionBranchId\" INTEGER, "
             "\"posCashSessionVariance\" DECIMAL(18,6))",
             "CREATE TABLE \"account\" (\"accountId\" INTEGER, \"accountBranchId\" INTEGER, "
             "\"accountAccountCardId\" INTEGER)",
             "CREATE TABLE \"accountCard\" (\"accountCardId\" INTEGER, \"accountCardCurrencyId\" INTEGER, "
             "\"accountCardCurrencyRate\" DECIMAL(18,6))",
         }) {
      // No salesDelivery table is created here. The tests of a failing read depend on that, so
      // adding one would change what they prove.
      db->exec_ddl(ctx, ddl);
    }
    // The net total of 80 differs from the entry's 75 on purpose: with no currency on the invoice
    // the completed header must show 75, which proves the 80 was not taken.
    db->exec(ctx, "INSERT INTO \"salesInvoice\" VALUES (1, 5, NULL, NULL, 80)");
    // 20 dollars at 3.75 make 75, the default base amount of legacyEntry, so this document and its
    // entry agree.
    db->exec(ctx, "INSERT INTO \"salesInvoice\" VALUES (2, 5, 2, 3.75, 20)");
    // A return has no currency column and points to its invoice. Invoice 1 has none either, so the
    // branch's base currency applies at rate 1 with the return's own total of 30.
    db->exec(ctx, "INSERT INTO \"salesReturn\" VALUES (3, 5, 1, 30)");
    db->exec(ctx, "INSERT INTO \"posCashSession\" VALUES (4, 5, -12.5)");
    // The card's rate of 0 is not usable. The completed entry is expected at rate 1, not at the
    // 3.75 the Dollar was added with.
    db->exec(ctx, "INSERT INTO \"accountCard\" VALUES (60, 2, 0)");
    // Account 6 has branch 0, so its opening balance has to fall back to the default branch, which
    // is 5.
    db->exec(ctx, "INSERT INTO \"account\" VALUES (6, 0, 60)");
  }

  // An entry written before stamps existed: base amounts only.
  int64_t legacyEntry(const std::string& sourceType, int64_t sourceID, const char* amount = "75") {
    // The branch, currency, rate and document total columns are left out of the insert, which is
    // what makes the entry one to complete.
    const int64_t id = insertID(
        "INSERT INTO \"journalEntry\" (\"journalEntrySourceType\", \"journalEntrySourceId\", "
        "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\") VALUES (?, ?, ?, ?) RETURNING \"journalEntryId\"",
        {sourceType, sourceID, dec(amount), dec(amount)});
    db->exec(ctx,
             "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineDebit\", "
             "\"journalEntryLineCredit\", \"journalEntryLineSortOrder\") VALUES (?, ?, 0, 1)",
             {id, dec(amount)});
    // Sort order 2 puts the credit line after the debit line. Tests rely on it when they take
    // Lines[0] as the debit and Lines[1] as the credit.
    db->exec(ctx,
             "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineDebit\", "
             "\"journalEntryLineCredit\", \"journalEntryLineSortOrder\") VALUES (?, 0, ?, 2)",
             {id, dec(amount)});
    return id;
  }
  // The detail as the journal reader loads it: NULLs as 0, a rate not above
  // 0 as 1.
  journalDetail load(int64_t id) {
    // The id must belong to an existing entry, such as one legacyEntry returned, because the row
    // is read without a check.
    auto h = db->query_row(ctx,
                           "SELECT \"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryBranchId\", "
                           "\"journalEntryCurrencyId\", \"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", "
                           "\"journalEntryDocCreditTotal\", \"journalEntryDebitTotal\", \"journalEntryCreditTotal\" "
                           "FROM \"journalEntry\" WHERE \"journalEntryId\" = ?",
                           {id});
    journalDetail d;
    d.ID = id;
    d.SourceType = h->opt_string(0).value_or("");
    d.SourceID = h->opt_int64(1).value_or(0);
    d.BranchID = h->opt_int64(2).value_or(0);
    d.CurrencyID = h->opt_int64(3).value_or(0);
    const auto rate = h->opt_decimal(4).value_or(core::Decimal{});
    d.ExchangeRate = rate.micros() > 0 ? rate : kRateOne;
    d.DocDebitTotal = h->opt_decimal(5).value_or(core::Decimal{});
    d.DocCreditTotal = h->opt_decimal(6).value_or(core::Decimal{});
    d.DebitTotal = h->opt_decimal(7).value_or(core::Decimal{});
    d.CreditTotal = h->opt_decimal(8).value_or(core::Decimal{});
    db::Rows l = db->query(ctx,
                           "SELECT \"journalEntryLineDebit\", \"journalEntryLineCredit\", "
                           "\"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\" FROM \"journalEntryLine\" "
                           "WHERE \"journalEntryId\" = ? ORDER BY \"journalEntryLineSortOrder\"",
                           {id});
    while (l.next()) {
      journalLineRow r;
      // Base amounts are read as required values since legacyEntry fills both on each line; the
      // document amounts below may be NULL and become 0.
      r.Debit = l.get_decimal(0);
      r.Credit = l.get_decimal(1);
      r.DocDebit = l.opt_decimal(2).value_or(core::Decimal{});
      r.DocCredit = l.opt_decimal(3).value_or(core::Decimal{});
      d.Lines.push_back(r);
    }
    return d;
  }
};

TEST_F(JournalCompletion, FromTheSourceDocument) {
  struct Case {
    const char* name;
    const char* sourceType;
    int64_t sourceID;
    int64_t wantBranch, wantCurrency;
    const char* wantRate;
    const char* wantDocTotal;
    const char* wantCurrencyTxt;
  } cases[] = {
      {"invoice without currency", "salesInvoice", 1, 0, 0, "1", "75", ""},
      {"invoice in dollars", "salesInvoice", 2, 5, 2, "3.75", "20", "Dollar"},
      {"return of an invoice without currency", "salesReturn", 3, 5, 1, "1", "30", ""},
      {"register close with a variance of -12.5", "posCashSessionClose", 4, 5, 1, "1", "12.5", ""},
      {"opening balance on the default branch", "accountOpeningBalance", 6, 5, 2, "1", "75", ""},
      {"missing source row", "salesInvoice", 99, 0, 0, "1", "75", ""},
      {"a kind that carries no currency", "stockTransferFreight", 7, 0, 0, "1", "75", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh entry of 75 on both sides, so a wanted total other than 75 can only
    // come from the source document.
    const int64_t id = legacyEntry(c.sourceType, c.sourceID);
    journalDetail d = load(id);
    enrichJournalFromSource(ctx, db, d);
    EXPECT_EQ(d.BranchID, c.wantBranch) << c.name;
    EXPECT_EQ(d.CurrencyID, c.wantCurrency) << c.name;
    EXPECT_EQ(d.ExchangeRate, dec(c.wantRate)) << c.name;
    EXPECT_EQ(d.DocDebitTotal, dec(c.wantDocTotal)) << c.name;
    EXPECT_EQ(d.DocCreditTotal, dec(c.wantDocTotal)) << c.name;
    EXPECT_EQ(d.CurrencyTxt, c.wantCurrencyTxt) << c.name;
    // The dollar invoice alone expects a currency name. The opening balance ends in currency 2 as
    // well, yet its text stays empty.
    if (*c.wantCurrencyTxt) {
      EXPECT_EQ(d.CurrencySymbol, "USD") << c.name;
    }
    // Lines without document amounts show their base amounts.
    ASSERT_EQ(d.Lines.size(), 2u) << c.name;
    // Lines keep 75 even where the header's document total differs, such as 20 for the dollar
    // invoice or 30 for the return.
    EXPECT_EQ(d.Lines[0].DocDebit, dec("75")) << c.name;
    EXPECT_EQ(d.Lines[1].DocCredit, dec("75")) << c.name;

    // A list row gets the same header.
    journalListRow row = load(id);
    // The row was loaded again after d was completed, so it starts without a currency and shows
    // the list path doing its own work.
    enrichJournalListRow(ctx, db, row);
    EXPECT_EQ(row.CurrencyID, c.wantCurrency) << c.name;
    EXPECT_EQ(row.DocDebitTotal, dec(c.wantDocTotal)) << c.name;
  }
  // Nothing was written back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryCurrencyId\" IS NOT NULL OR "
                  "\"journalEntryDocDebitTotal\" IS NOT NULL"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntryLine\" WHERE \"journalEntryLineDocDebit\" IS NOT NULL"), 0);
}

TEST_F(JournalCompletion, APageIsCompletedAsEachRowAloneInAReadAKind) {
  // Every kind of the cases above four times over, interleaved, with rows
  // that need no completion among them.
  db->exec(ctx, "INSERT INTO \"account\" VALUES (7, 5, NULL)");
  const std::pair<const char*, int64_t> sources[] = {
      {"salesInvoice", 1},        {"salesInvoice", 2},          {"salesReturn", 3},
      {"posCashSessionClose", 4}, {"accountOpeningBalance", 6}, {"accountOpeningBalance", 7},
      {"salesInvoice", 99},       {"stockTransferFreight", 7},  {"Manual", 1},
  };
  std::vector<int64_t> ids;
  // Nine sources in four rounds give 36 entries, with ids[0] to ids[8] in the order of the list
  // above.
  for (int round = 0; round < 4; ++round)
    for (const auto& [type, source] : sources) ids.push_back(legacyEntry(type, source));
  std::vector<journalListRow> alone, page;
  for (const int64_t id : ids) {
    alone.push_back(load(id));
    page.push_back(load(id));
  }
  // The single completions run before the counter is read, so their statements stay out of the
  // page's count.
  for (auto& row : alone) enrichJournalListRow(ctx, db, row);
  const uint64_t before = db::statementsRunOnThisThread();
  // Of the 36 rows, 28 belong to the four kinds with a source table. One read for each of those
  // would far exceed the limit of 7 below.
  enrichJournalListRows(ctx, db, page);
  // A read of each of the four kinds that has a source table, and one of
  // the branch's base currency (the default branch is branch 5 too).
  EXPECT_LE(db::statementsRunOnThisThread() - before, 7u);
  ASSERT_EQ(page.size(), alone.size());
  for (size_t i = 0; i < page.size(); ++i) {
    const std::string name = page[i].SourceType + " " + std::to_string(page[i].SourceID);
    EXPECT_EQ(page[i].BranchID, alone[i].BranchID) << name;
    EXPECT_EQ(page[i].CurrencyID, alone[i].CurrencyID) << name;
    EXPECT_EQ(page[i].ExchangeRate, alone[i].ExchangeRate) << name;
    EXPECT_EQ(page[i].DocDebitTotal, alone[i].DocDebitTotal) << name;
    EXPECT_EQ(page[i].DocCreditTotal, alone[i].DocCreditTotal) << name;
    EXPECT_EQ(page[i].CurrencyTxt, alone[i].CurrencyTxt) << name;
  }
  // Index 4 is account 6 of the first round and index 5 is account 7, which has no card and so
  // takes the currency of branch 5.
  EXPECT_EQ(page[4].CurrencyID, 2);  // the opening balance's card currency
  EXPECT_EQ(page[5].CurrencyID, 1);  // its branch's base currency
  EXPECT_EQ(page[5].BranchID, 5);

  // A kind whose read fails leaves its rows as loaded and completes the others.
  std::vector<journalListRow> mixed = {load(legacyEntry("salesDeliveryCod", 8)), load(ids[1])};
  // The page call must not throw here, unlike enrichJournalFromSource on a single entry of the
  // same kind.
  enrichJournalListRows(ctx, db, mixed);
  EXPECT_EQ(mixed[0].DocDebitTotal, core::Decimal{});
  EXPECT_EQ(mixed[1].CurrencyID, 2);
}

// These entries are built in memory, as the completion should turn back before it needs a stored
// row. The padded lower-case " manual " shows that spaces and case do not matter in the check.
TEST_F(JournalCompletion, ManualStampedAndSourcelessEntriesStayAsLoaded) {
  struct Case {
    const char* name;
    const char* sourceType;
    int64_t sourceID;
    int64_t currency;
  } cases[] = {
      {"manual", " manual ", 1, 0},
      {"source id 0", "salesInvoice", 0, 0},
      {"no source type", "  ", 1, 0},
      {"stamped", "salesInvoice", 2, 1},
  };
  for (const auto& c : cases) {
    journalDetail d;
    d.SourceType = c.sourceType;
    d.SourceID = c.sourceID;
    d.CurrencyID = c.currency;
    d.DebitTotal = d.CreditTotal = dec("75");
    d.Lines.push_back({.Debit = dec("75")});
    // The stamped case points to the dollar invoice but carries currency 1, and must keep 1: an
    // existing stamp wins over the source.
    enrichJournalFromSource(ctx, db, d);
    EXPECT_EQ(d.DocDebitTotal, core::Decimal{}) << c.name;
    EXPECT_EQ(d.CurrencyID, c.currency) << c.name;
    // The line stays at 0 instead of showing its base 75, so the fallback for lines is skipped too
    // when an entry is not completed.
    EXPECT_EQ(d.Lines[0].DocDebit, core::Decimal{}) << c.name;
  }
}

TEST_F(JournalCompletion, AFailedReadLeavesTheEntryAsLoaded) {
  // No salesDelivery table: the read fails.
  const int64_t id = legacyEntry("salesDeliveryCod", 8);
  journalDetail d = load(id);
  // The error reaches the caller, and the checks after it make sure that neither header nor lines
  // were half filled before the throw.
  EXPECT_THROW(enrichJournalFromSource(ctx, db, d), core::Error);
  EXPECT_EQ(d.DocDebitTotal, core::Decimal{});
  EXPECT_EQ(d.Lines[0].DocDebit, core::Decimal{});
  journalListRow row = load(id);
  enrichJournalListRow(ctx, db, row);  // logged, shown as loaded
  EXPECT_EQ(row.DocDebitTotal, core::Decimal{});
  // A branch whose base currency does not resolve fails the same way.
  db->exec(ctx, "INSERT INTO \"posCashSession\" VALUES (9, 77, 3)");
  journalDetail close = load(legacyEntry("posCashSessionClose", 9));
  // Session 9 itself is found; the failure comes from branch 77, whose base currency is needed
  // because a session has no currency of its own.
  EXPECT_EQ(answerOf([&] { enrichJournalFromSource(ctx, db, close); }), "400 branchNotFound");
}

TEST_F(JournalCompletion, StampFromABranchAmount) {
  auto s = inTx([&](db::Tx& tx) { return stampFromBranchAmount(ctx, tx, 5, dec("12.5")); });
  EXPECT_EQ(s.BranchID, 5);
  EXPECT_EQ(s.CurrencyID, 1);
  EXPECT_EQ(s.ExchangeRate, kRateOne);
  EXPECT_EQ(s.DocDebitTotal, dec("12.5"));
  EXPECT_EQ(s.DocCreditTotal, dec("12.5"));
  // Branch 0 means no branch: the amount is still stamped, with currency 0 and without an error,
  // whereas the unknown branch 77 is refused.
  s = stampFromBranchAmount(ctx, db, 0, dec("3"));
  EXPECT_EQ(s.CurrencyID, 0);
  EXPECT_EQ(s.DocDebitTotal, dec("3"));
  EXPECT_EQ(answerOf([&] { stampFromBranchAmount(ctx, db, 77, dec("3")); }), "400 branchNotFound");
}

}  // namespace
}  // namespace qorvan::ledger::testing

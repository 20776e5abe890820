/*
 * Gives journal tests a database with helpers that add rows, post entries and read the stored
 * result back into plain structs. Both posting helpers run the schema ensure on the handle first
 * and then write inside one inTx call, so a test may post into a database that has no journal
 * tables yet. The reads go through the handle rather than the poster's transaction, so they look
 * at what was stored. The branch and currency tables are apart from this: createBranches has to
 * run before addCurrency or addBranch.
 */
#pragma once
// A fresh database for the journal store: entries posted as a poster posts
// them (the ensure on the handle, then one committed transaction), read
// back as stored, and the few branch and currency columns the stamp reads.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/decimal.hpp"
#include "ledger/journal_currency.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "ledger/ledger_fixture.hpp"

namespace qorvan::core {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in Decimal's own
// namespace; a failed comparison then shows the number's text.
inline void PrintTo(const Decimal& d, std::ostream* os) { *os << d.to_string(); }
}  // namespace qorvan::core

namespace qorvan::ledger::testing {

inline core::Decimal dec(const char* text) { return core::Decimal::parse(text); }

inline const core::CivilTime kEntryDate{2024, 3, 5, 10, 30, 0, 0};

struct StoredLine {
  int64_t Card = 0;
  core::Decimal Debit, Credit;
  // Optional so that a NULL document amount stays distinct from a stored zero.
  std::optional<core::Decimal> DocDebit, DocCredit;
  int64_t SortOrder = 0;
  std::string Notes;
};

// entries() fills this by position, so the order of the fields is part of its contract: moving one
// means moving its initializer there too.
struct StoredEntry {
  int64_t ID = 0;
  std::string DocumentNo, SourceType, Notes;
  int64_t SourceID = 0;
  // Unlike the texts above, NULL is kept apart from an empty string here.
  std::optional<std::string> Status;
  core::Decimal DebitTotal, CreditTotal;
  std::optional<int64_t> BranchID, CurrencyID;
  std::optional<core::Decimal> ExchangeRate, DocDebitTotal, DocCreditTotal;
  std::vector<StoredLine> Lines;
};

class JournalDb : public LedgerDb {
 public:
  // The branch columns the stamp reads, and a currency table.
  void createBranches() {
    // No foreign key ties a branch to its currency, so rows can go in either order and a branch
    // can name a currency that has no row.
    db->exec_ddl(ctx,
                 "CREATE TABLE \"branch\" (\"branchId\" INTEGER NOT NULL PRIMARY KEY, \"branchIsDeleted\" BOOLEAN, "
                 "\"branchDefaultCurrencyId\" INTEGER)");
    db->exec_ddl(ctx,
                 "CREATE TABLE \"currency\" (\"currencyId\" INTEGER NOT NULL PRIMARY KEY, \"currencyTxt\" "
                 "VARCHAR(222), \"currencyTxt2\" VARCHAR(222), \"currencyValue\" DECIMAL(18,6), \"currencyType\" "
                 "INTEGER, \"currencyIsDeleted\" BOOLEAN)");
  }
  // Leaves currencyIsDeleted NULL, not FALSE, as the column has no default. The value is passed as
  // text and parsed to a Decimal, so it never goes through a double.
  void addCurrency(int64_t id, const std::string& name, const std::string& symbol, const char* value = "1") {
    db->exec(ctx,
             "INSERT INTO \"currency\" (\"currencyId\", \"currencyTxt\", \"currencyTxt2\", \"currencyValue\", "
             "\"currencyType\") VALUES (?, ?, ?, ?, 0)",
             {id, name, symbol, dec(value)});
  }
  void addBranch(int64_t id, std::optional<int64_t> currency) {
    // Without a currency an empty Value is bound, which stores NULL; branchIsDeleted is not set
    // and stays NULL as well.
    db->exec(ctx, "INSERT INTO \"branch\" (\"branchId\", \"branchDefaultCurrencyId\") VALUES (?, ?)",
             {id, currency ? db::Value(*currency) : db::Value()});
  }

  // The defaults make a complete entry, so a test sets only the fields it is about. There is one
  // Amount, with no separate credit figure.
  struct TwoLine {
    std::string Prefix = "JE-COD";
    std::string SourceType = "salesDeliveryCod";
    int64_t SourceID = 41;
    int64_t DebitCard = 11;
    core::Decimal Amount = core::Decimal::from_int(25);
    std::string Notes = "cash on delivery";
    int64_t CreditCard = 12;
    int64_t User = 7;
    JournalCurrencyStamp Stamp{};
  };
  // The two-line entry as its callers post it.
  void postTwoLine(const TwoLine& t) {
    // Has to come before the transaction opens: the check that runs inside one creates nothing and
    // answers journalSchemaMissing when a table is absent.
    ensureJournalSchema(ctx, db);
    inTx([&](db::Tx& tx) {
      insertTwoLineJournalEntryTx(ctx, tx, t.Prefix, t.SourceType, t.SourceID, t.DebitCard, t.Amount, t.Notes,
                                  t.CreditCard, t.User, kEntryDate, t.Stamp);
    });
  }
  JournalWriteResult post(const JournalEntryWrite& e) {
    ensureJournalSchema(ctx, db);
    return inTx([&](db::Tx& tx) { return writeJournalEntryTx(ctx, tx, e); });
  }

  // A missing table counts as zero, since selecting from it would fail. A test can thus assert
  // that nothing was posted even where no ensure has run.
  int64_t entryCount() { return tableThere("journalEntry") ? count("SELECT COUNT(*) FROM \"journalEntry\"") : 0; }
  int64_t lineCount() {
    return tableThere("journalEntryLine") ? count("SELECT COUNT(*) FROM \"journalEntryLine\"") : 0;
  }

  // Every header in id order with its lines in sort order, as stored.
  std::vector<StoredEntry> entries() {
    std::vector<StoredEntry> out;
    // Rows marked deleted are not filtered out, here or in the line query below.
    db::Rows h = db->query(ctx,
                           "SELECT \"journalEntryId\", \"journalEntryDocumentNo\", \"journalEntrySourceType\", "
                           "\"journalEntrySourceId\", \"journalEntryNotes\", \"journalEntryStatus\", "
                           "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryBranchId\", "
                           "\"journalEntryCurrencyId\", \"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", "
                           "\"journalEntryDocCreditTotal\" FROM \"journalEntry\" ORDER BY \"journalEntryId\"");
    while (h.next()) {
      // The initializers follow StoredEntry's field order, not the SELECT's: notes (column 4) come
      // before the source id (column 3). Texts read as NULL become empty.
      StoredEntry e{h.get_int64(0),
                    h.opt_string(1).value_or(""),
                    h.opt_string(2).value_or(""),
                    h.opt_string(4).value_or(""),
                    h.get_int64(3),
                    h.opt_string(5),
                    h.get_decimal(6),
                    h.get_decimal(7),
                    h.opt_int64(8),
                    h.opt_int64(9),
                    h.opt_decimal(10),
                    h.opt_decimal(11),
                    h.opt_decimal(12),
                    {}};
      // The line id breaks ties between lines of equal sort order, so the sequence is the same on
      // each read.
      db::Rows l = db->query(ctx,
                             "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineDebit\", "
                             "\"journalEntryLineCredit\", \"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\", "
                             "\"journalEntryLineSortOrder\", \"journalEntryLineNotes\" FROM \"journalEntryLine\" "
                             "WHERE \"journalEntryId\" = ? ORDER BY \"journalEntryLineSortOrder\", "
                             "\"journalEntryLineId\"",
                             {e.ID});
      while (l.next()) {
        e.Lines.push_back({l.get_int64(0), l.get_decimal(1), l.get_decimal(2), l.opt_decimal(3), l.opt_decimal(4),
                           l.get_int64(5), l.opt_string(6).value_or("")});
      }
      out.push_back(std::move(e));
    }
    return out;
  }
};

}  // namespace qorvan::ledger::testing

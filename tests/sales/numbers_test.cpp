/*
 * Checks how sales invoices get their document numbers against a test database, from the
 * suggestion alone up to writers inserting at once. A test first puts rows straight into the
 * invoice table, then calls the sales functions and reads the stored number or the row count back.
 * An insert starts from the suggestion and steps on when the unique index refuses a number. Where
 * a NumberTurn is used, it is taken before the transaction begins and outlives it, so the number
 * is committed while the turn is still held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/number_claims.hpp"
#include "db/schema.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales_fixture.hpp"

using namespace qorvan;

namespace {

class SalesNumbers : public testsupport::SalesDb {
 protected:
  // The default lets a case write {"SI-00009"} for a live invoice and {"SI-00011", true} for a
  // soft-deleted one.
  struct Stored {
    std::string no;
    bool deleted = false;
  };
  // Writes the numbers by plain SQL, not through the insert under test, so a table can hold
  // shapes, blanks and deleted rows exactly as given.
  void fillNumbers(const std::vector<Stored>& rows) {
    clearInvoices();
    for (const auto& r : rows) {
      exec("INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceIsDeleted\") VALUES (?, ?)",
           {r.no, r.deleted});
    }
  }
  // An unknown id reads as an empty string, so a comparison fails instead of dereferencing an
  // empty row.
  std::string storedNumber(int64_t id) {
    auto r =
        d()->query_row(ctx,
                       "SELECT \"salesInvoiceDocumentNo\" AS \"n\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                       {id});
    return r ? r->get_string("n") : "";
  }
  // Counts soft-deleted invoices too, as the query has no filter on the flag.
  int64_t invoiceCount() {
    return d()->query_row(ctx, "SELECT COUNT(*) AS \"n\" FROM \"salesInvoice\"")->get_int64("n");
  }
};

// Only live rows of the automatic shape take part: with 9, 10 and INV-77 stored the highest is 10,
// which gives 11 padded to five digits. Padding is a minimum, so 99999 goes on to six digits. The
// suggestion may be a number that a deleted row still holds, and it is the insert that has to deal
// with that.
TEST_F(SalesNumbers, SuggestionIsOneAboveTheHighestLiveAutomaticNumber) {
  struct Case {
    const char* name;
    std::vector<Stored> rows;
    std::string want;
  } cases[] = {
      {"no invoice", {}, "SI-00001"},
      {"typed numbers of other shapes are ignored", {{"SI-00009"}, {"SI-00010"}, {"INV-77"}}, "SI-00011"},
      {"past five digits", {{"SI-99999"}}, "SI-100000"},
      {"a deleted number no longer counts", {{"SI-00010"}, {"SI-00011", true}}, "SI-00011"},
      {"eleven digits read as 64 bits", {{"SI-99999999999"}}, "SI-100000000000"},
      {"a run of 30 digits is ignored", {{"SI-123456789012345678901234567890"}, {"SI-00004"}}, "SI-00005"},
      {"blanks around a number", {{" SI-00020 "}}, "SI-00021"},
      {"letters after the digits", {{"SI-00030A"}, {"SI-"}}, "SI-00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fillNumbers(c.rows);
    EXPECT_EQ(sales::suggestSalesInvoiceDocumentNo(ctx, d()), c.want);
  }
}

// Blanks around the text and the case of the prefix don't matter, but a blank inside, a trailing
// letter, no digits or digits outside ASCII do.
TEST_F(SalesNumbers, AutomaticLookingNumbers) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"SI-12", true},   {"si-12", true},   {" SI-00042 ", true}, {"SI-", false},
               {"SI-12a", false}, {"SI- 12", false}, {"INV-7", false},     {"SI-١٢", false}};
  for (const auto& c : cases) EXPECT_EQ(sales::isAutoSalesInvoiceDocNo(c.text), c.want) << c.text;
}

TEST_F(SalesNumbers, InsertStepsPastClashesOfAutomaticNumbers) {
  // The highest number is soft-deleted: the index still holds it.
  fillNumbers({{"SI-00005"}, {"SI-00006", true}});
  // The highest live number is 5, so the first try is SI-00006; the deleted row clashes with it
  // and the next try is 7.
  auto a = insert(norm());
  EXPECT_EQ(a.documentNo, "SI-00007");
  EXPECT_EQ(storedNumber(a.id), "SI-00007");

  // A typed automatic-looking number that is taken becomes automatic.
  fillNumbers({{"SI-00042"}, {"SI-00050"}});
  // The replacement comes from the highest live number, 50, and not from the typed 42, so it is 51
  // and not 43.
  auto b = insert(norm("SI-00042"));
  EXPECT_EQ(b.documentNo, "SI-00051");

  // A typed number is kept as typed on the first attempt, case and all.
  auto c = insert(norm("si-00077"));
  EXPECT_EQ(c.documentNo, "si-00077");
}

TEST_F(SalesNumbers, TakenTypedNumberOfAnotherShapeFailsAndInsertsNothing) {
  fillNumbers({{"INV-7"}});
  // The transaction is committed after the failure, so the count of one shows that the failed
  // insert itself left no row, not that a rollback removed it.
  db::Tx tx = d()->begin(ctx);
  EXPECT_THROW(sales::insertSalesInvoice(ctx, tx, norm("INV-7"), 1), core::Error);
  tx.commit();
  EXPECT_EQ(invoiceCount(), 1);
}

TEST_F(SalesNumbers, ClashOnTheClientCommandKeyStopsAtOnce) {
  fillNumbers({});
  auto n = norm();
  n.clientCommandKey = "cmd-1";
  insert(n);
  // Another document number can't cure a clash on the command key, so the insert has to pass the
  // unique error on rather than step to the next number.
  const db::NumberTurn turn(ctx, d(), sales::salesInvoiceNumbering(""));
  db::Tx tx = d()->begin(ctx);
  try {
    sales::insertSalesInvoice(ctx, tx, n, 1);
    ADD_FAILURE() << "a repeated client command key was stored";
  } catch (const core::Error& e) {
    EXPECT_TRUE(db::isUniqueConstraintErr(&e)) << e.what();
  }
  tx.rollback();
  EXPECT_EQ(invoiceCount(), 1);
}

TEST_F(SalesNumbers, UpdateWithABlankNumberKeepsTheStoredOne) {
  fillNumbers({});
  auto typed = insert(norm("INV-9"));
  auto blank = norm();
  blank.notes = "changed";
  {
    // No turn is taken here, because the invoice already has a number and the blank one leaves it
    // alone.
    db::Tx tx = d()->begin(ctx);
    sales::updateSalesInvoiceHeader(ctx, tx, typed.id, blank, 1);
    tx.commit();
  }
  EXPECT_EQ(storedNumber(typed.id), "INV-9");
  // A stored blank number becomes automatic, under the numbering's turn.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = NULL WHERE \"salesInvoiceId\" = ?", {typed.id});
  {
    const db::NumberTurn turn(ctx, d(), sales::salesInvoiceNumbering(""));
    db::Tx tx = d()->begin(ctx);
    sales::updateSalesInvoiceHeader(ctx, tx, typed.id, blank, 1);
    tx.commit();
  }
  // The only invoice had its number cleared, so no automatic number is left to count from and
  // numbering starts at one.
  EXPECT_EQ(storedNumber(typed.id), "SI-00001");
}

// Writers that number at the same moment on two handles (two processes in
// effect): those of one handle go in side by side under numbers none of the
// others inside has tried, while those of the other wait for the
// numbering's database lock; each gets a number of its own, and since none
// rolls back, with no gap.
TEST_F(SalesNumbers, ConcurrentBlankNumberedInsertsAllCommitWithDistinctNumbers) {
  fillNumbers({});
  constexpr int kWriters = 16;
  std::vector<std::shared_ptr<db::Database>> handles;
  // Odd writers share d() and even ones go through open_handle(), so turns within one handle and
  // between handles are both tried.
  for (int i = 0; i < kWriters; ++i) handles.push_back(i % 2 ? d() : tdb->open_handle());
  std::vector<std::string> numbers(kWriters);
  std::vector<std::string> errors(kWriters);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      // Each writer spins until all sixteen have arrived, so that they reach the numbering
      // together and not in the order of their creation.
      ready.fetch_add(1);
      while (ready.load() < kWriters) std::this_thread::yield();
      try {
        // Declared before the transaction and so destroyed after it: the turn is given up only
        // once the commit is done.
        const db::NumberTurn turn(ctx, handles[i], sales::salesInvoiceNumbering(""));
        db::Tx tx = handles[i]->begin(ctx, db::TxOptions::with_lock_timeout(2));
        numbers[i] = sales::insertSalesInvoice(ctx, tx, norm(), 1).documentNo;
        tx.commit();
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole test program, so its text is kept and
        // checked after the joins.
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(errors[i], "") << "writer " << i;
  std::set<std::string> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
  EXPECT_EQ(*distinct.begin(), "SI-00001");
  // Sixteen distinct numbers running from SI-00001 to SI-00016 leave no room for a gap. The set
  // sorts them as text, which matches their numeric order because all are padded to the same
  // width.
  EXPECT_EQ(*distinct.rbegin(), fmt::format("SI-{:05d}", kWriters)) << "no number skipped";
  EXPECT_EQ(invoiceCount(), kWriters);
  // Runs only after a wrong count and lists the stored rows beside what each writer was told, to
  // show which insert was lost or doubled.
  if (invoiceCount() != kWriters) {
    db::Rows r = d()->query(
        ctx,
        "SELECT \"salesInvoiceId\", COALESCE(\"salesInvoiceDocumentNo\", '<null>') FROM \"salesInvoice\" ORDER BY 1",
        {});
    while (r.next()) ADD_FAILURE() << "invoice " << r.get_int64(0) << " " << r.get_string(1);
    for (int i = 0; i < kWriters; ++i) ADD_FAILURE() << "writer " << i << " told " << numbers[i];
  }
}

}  // namespace

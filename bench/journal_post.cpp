// Balanced two-line journal entries, one committed transaction each, on an
// embedded database: through the shared journal writer (schema check,
// source guard, header, lines, stamp) at rate 1 and 3.75, and the same rows
// by plain INSERTs through the database layer. 10 000 entries per run,
// spread over the threads; every run starts on a fresh database.
//
//   journal_post --benchmark_filter=Writer
//
// items_per_second is entries per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/core_module.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Total per run, divided among the threads: 1 thread does 10,000 iterations, 8 do 1,250 each. A
// thread count that does not divide it evenly would lose the remainder.
constexpr int kEntries = 10000;
const core::CivilTime kDate{2024, 3, 5, 10, 30, 0, 0};

// State shared by all threads of a run. The database handle is declared after the temporary
// database it came from, so it is also destroyed first. The source counter is atomic because every
// thread draws from it.
struct Run {
  std::unique_ptr<testsupport::TempDb> t;
  std::shared_ptr<db::Database> db;
  std::atomic<int64_t> nextSource{0};
};
Run run;

// A fresh database with the journal tables and the server's query indexes,
// made by thread 0 before the threads start together.
void freshDatabase(benchmark::State& state) {
  // The other threads return at once, perhaps before the database exists. They may touch run.db
  // only inside the benchmark loop, whose start waits for all threads.
  if (state.thread_index() != 0) return;
  // The old handle is let go before the assignment below destroys the temporary database behind
  // it.
  run.db.reset();
  run.t = std::make_unique<testsupport::TempDb>("journal.fdb");
  run.db = run.t->db();
  // Eight matches the highest thread count registered below, as each thread holds one transaction
  // at a time. The equal idle limit lets connections stay open between transactions.
  run.db->set_max_open_conns(8);
  run.db->set_max_idle_conns(8);
  const auto ctx = core::Context::background();
  ledger::ensureJournalSchema(ctx, run.db);
  // The server makes its query indexes best effort once per process: make
  // the journal's on every fresh database.
  for (const auto& ix : handler::documentQueryIndexes()) {
    const std::string table = ix.table;
    if (table != "journalEntry" && table != "journalEntryLine") continue;
    std::string cols = db::quote_ident(ix.columns[0]);
    // A null second column marks an index on one column; otherwise the list becomes two quoted
    // names with a comma between.
    if (ix.columns[1]) cols += ", " + db::quote_ident(ix.columns[1]);
    db::ensureCreateIndexFromDDL(ctx, run.db,
                                 "CREATE INDEX " + db::quote_ident(ix.index) + " ON " + db::quote_ident(table) + " (" +
                                     cols + ")");
  }
  // Source ids start again at 1 on every fresh database, so each run writes the same range, 1 to
  // 10,000.
  run.nextSource = 0;
}

// The library adds up items and counters over the threads. Each thread therefore reports its own
// iterations, but only thread 0 sets the row count, or 8 threads would show 80,000 entries.
void countEntries(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["entries"] = static_cast<double>(
        run.db->query_row(core::Context::background(), "SELECT COUNT(*) FROM \"journalEntry\"")->get_int64(0));
  }
}

void BM_WriterTwoLine(benchmark::State& state, const char* rate) {
  freshDatabase(state);
  const auto ctx = core::Context::background();
  const core::Decimal amount = core::Decimal::parse("375");
  for (auto _ : state) {
    ledger::JournalEntryWrite e;
    // The atomic increment gives each entry its own source id, and so its own document number,
    // whichever thread writes it.
    e.SourceID = ++run.nextSource;
    e.DocumentNo = "JE-BENCH-" + std::to_string(e.SourceID);
    e.Date = kDate;
    e.SourceType = "benchTwoLine";
    e.Notes = "bench";
    e.UserID = 1;
    e.Lines = {{.AccountCardID = 11, .Debit = amount, .Notes = "bench"},
               {.AccountCardID = 12, .Credit = amount, .Notes = "bench"}};
    e.Stamp = {.BranchID = 1, .CurrencyID = 2, .ExchangeRate = core::Decimal::parse(rate)};
    // Both document totals take one converted value, since the two lines balance on the same
    // amount.
    e.Stamp.DocDebitTotal = e.Stamp.DocCreditTotal = ledger::computeDocFromBase(amount, e.Stamp.ExchangeRate);
    // Begin and commit sit inside the timed loop, so the cost of a commit is part of every entry.
    db::Tx tx = run.db->begin(ctx);
    benchmark::DoNotOptimize(ledger::writeJournalEntryTx(ctx, tx, e));
    tx.commit();
  }
  countEntries(state);
}

// The rows the writer leaves at rate 1, by three INSERTs.
void BM_PlainInserts(benchmark::State& state) {
  freshDatabase(state);
  const auto ctx = core::Context::background();
  const core::Decimal amount = core::Decimal::parse("375");
  const core::Decimal zero;
  for (auto _ : state) {
    const int64_t source = ++run.nextSource;
    db::Tx tx = run.db->begin(ctx);
    // The header goes first because both lines need the id it returns. At rate 1 the document
    // totals equal the base totals, so amount is passed for all four.
    const int64_t id =
        tx.query_row(ctx,
                     "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                     "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryNotes\", "
                     "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\", "
                     "\"journalEntryUserId\", \"journalEntryDateTime\", \"journalEntryBranchId\", "
                     "\"journalEntryCurrencyId\", \"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", "
                     "\"journalEntryDocCreditTotal\") VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP, ?, ?, "
                     "?, ?, ?) RETURNING \"journalEntryId\"",
                     {"JE-BENCH-" + std::to_string(source), kDate, "benchTwoLine", source, "bench", amount, amount, 1,
                      1, 2, ledger::kRateOne, amount, amount})
            ->get_int64(0);
    // Side 0 writes card 11 with debit 375, credit 0 and sort order 1; side 1 writes card 12 with
    // the amounts swapped and sort order 2.
    for (int side = 0; side < 2; ++side) {
      const core::Decimal debit = side == 0 ? amount : zero, credit = side == 0 ? zero : amount;
      tx.exec(ctx,
              "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
              "\"journalEntryLineAccountId\", \"journalEntryLineCostCenterId\", \"journalEntryLineDebit\", "
              "\"journalEntryLineCredit\", \"journalEntryLineNotes\", \"journalEntryLineSortOrder\", "
              "\"journalEntryLineIsDeleted\", \"journalEntryLineUserId\", \"journalEntryLineDateTime\", "
              "\"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\") "
              "VALUES (?, ?, NULL, NULL, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP, ?, ?)",
              {id, 11 + side, debit, credit, "bench", side + 1, 1, debit, credit});
    }
    tx.commit();
  }
  countEntries(state);
}

void registerAll() {
  // Iterations are per thread, hence the division. Real time is used because the threads overlap
  // and CPU time would leave out waiting on the database.
  for (int threads : {1, 8}) {
    for (const char* rate : {"1", "3.75"}) {
      benchmark::RegisterBenchmark((std::string("BM_WriterTwoLine/rate:") + rate).c_str(), BM_WriterTwoLine, rate)
          ->Threads(threads)
          ->Iterations(kEntries / threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_PlainInserts", BM_PlainInserts)
        ->Threads(threads)
        ->Iterations(kEntries / threads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Released here, handle first, rather than left to the destruction of globals after main.
  run.db.reset();
  run.t.reset();
  benchmark::Shutdown();
  return 0;
}

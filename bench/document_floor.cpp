// The floor of the document roads: the rows a posted document writes, by
// plain prepared statements through the database layer, one committed
// transaction a document, from THREADS threads at once (each with its own
// attachment), on the database a road bench has just filled, once its
// server has stopped (the embedded engine opens a file in one process
// only), with the server's environment. No HTTP, no session, no checks.
//
//   document_floor <main db> sale <threads> <documents> <branch> <currency> <warehouse> <tax> <cash method>
//                  <own|same> <item ids, comma-separated>
//     a cash sale of 10 Item lines, posted (bench/cash_sale_rows.hpp): the
//     header written as posted, its lines and tender, 10 on-hand changes
//     and movements, the entry of 5 lines; 38 rows in 38 statements. Its
//     cards are those of the road's last posted invoice; with "own" thread
//     i sells items 10i+1 to 10i+10, with "same" every thread the first 10.
//   document_floor <main db> journal <threads> <documents> <branch> <debit card> <credit card>
//     a posted two-line manual journal: the header written as posted, its
//     two lines and the two cards' balance changes its post notes; 5 rows in
//     4 statements.
//
// With DOCUMENT_FLOOR_SPLIT=1 each document is written in the road's two
// transactions instead: the document as Draft, committed, then the status
// update and the posting rows, committed. That is the least any road pays
// that saves and posts in two requests.
//
// Prints one line: documents, threads, seconds, documents/s, p50 and p99 in
// milliseconds, statements per document, failures, and the process's CPU
// time per document while the threads ran.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "cash_sale_rows.hpp"
#include "core/context.hpp"
#include "core/dsn.hpp"
#include "db/database.hpp"

using namespace qorvan;

namespace {

int64_t readID(const core::Context& ctx, db::Database& db, const char* sql, db::Params params) {
  auto row = db.query_row(ctx, sql, std::move(params));
  return row && !row->is_null(0) ? row->get_int64(0) : 0;
}

// The cards of the road's last posted invoice (the floor's numbers begin
// with FL), by the notes of its lines.
bench::CashSaleMasters saleMasters(const core::Context& ctx, db::Database& db, char** argv) {
  bench::CashSaleMasters m{.branch = std::atoll(argv[0]),
                           .currency = std::atoll(argv[1]),
                           .warehouse = std::atoll(argv[2]),
                           .tax = std::atoll(argv[3]),
                           .cash = std::atoll(argv[4])};
  m.box =
      readID(ctx, db, "SELECT \"payMethodBankAccountId\" FROM \"paymentMethod\" WHERE \"payMethodId\" = ?", {m.cash});
  const int64_t invoice =
      readID(ctx, db,
             "SELECT MAX(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted' "
             "AND \"salesInvoiceDocumentNo\" NOT STARTING WITH 'FL'",
             {});
  const auto card = [&](const char* notes) {
    return readID(ctx, db,
                  "SELECT FIRST 1 l.\"journalEntryLineAccountCardId\" FROM \"journalEntry\" e JOIN "
                  "\"journalEntryLine\" l ON l.\"journalEntryId\" = e.\"journalEntryId\" WHERE "
                  "e.\"journalEntrySourceType\" = 'salesInvoice' AND e.\"journalEntrySourceId\" = ? AND "
                  "l.\"journalEntryLineNotes\" = ?",
                  {invoice, notes});
  };
  m.cashCard = card("SI pay Bench cash");
  m.revenue = card("SI revenue");
  m.vat = card("SI tax");
  m.cogs = card("SI COGS");
  m.inventory = card("SI inventory");
  return m;
}

int64_t insertJournal(const core::Context& ctx, db::Tx& tx, int64_t branch, int64_t currency, int64_t debit,
                      int64_t credit, const std::string& number, const char* status) {
  const core::Decimal amount = core::Decimal::parse("100.25");
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                   "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryStatus\", "
                   "\"journalEntryNotes\", \"journalEntryBranchId\", \"journalEntryCurrencyId\", "
                   "\"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", \"journalEntryDocCreditTotal\", "
                   "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\", "
                   "\"journalEntryUserId\", \"journalEntryDateTime\") "
                   "VALUES (?, CURRENT_DATE, 'Manual', 0, ?, 'bench', ?, ?, 1, ?, ?, ?, ?, FALSE, 1, "
                   "CURRENT_TIMESTAMP) RETURNING \"journalEntryId\"",
                   {number, std::string(status), branch, currency, amount, amount, amount, amount})
          ->get_int64(0);
  int sort = 0;
  for (const auto& [card, d, c] : {std::tuple{debit, amount, core::Decimal()}, {credit, core::Decimal(), amount}}) {
    tx.exec(ctx,
            "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
            "\"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\", \"journalEntryLineDebit\", "
            "\"journalEntryLineCredit\", \"journalEntryLineNotes\", \"journalEntryLineSortOrder\", "
            "\"journalEntryLineIsDeleted\", \"journalEntryLineUserId\", \"journalEntryLineDateTime\") "
            "VALUES (?, ?, ?, ?, ?, ?, 'bench', ?, FALSE, 1, CURRENT_TIMESTAMP)",
            {id, card, d, c, d, c, ++sort});
  }
  return id;
}

// What the journal's post writes: its cards' balance changes (and, split,
// the status).
void postJournal(const core::Context& ctx, db::Tx& tx, int64_t id, bool split) {
  if (split) {
    tx.exec(ctx,
            "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Posted', \"journalEntryUserId\" = 1, "
            "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ?",
            {id});
  }
  tx.exec(ctx,
          "INSERT INTO \"accountCardBalanceChange\" (\"accountCardBalanceChangeCardId\") "
          "SELECT DISTINCT \"journalEntryLineAccountCardId\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ?",
          {id});
}

// The process's CPU time, user and system, of all its threads.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <main db> sale|journal <threads> <documents> <ids...>\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[2];
  const int threads = std::max(1, std::atoi(argv[3])), documents = std::max(1, std::atoi(argv[4]));
  const bool sale = kind == "sale";
  const char* splitEnv = std::getenv("DOCUMENT_FLOOR_SPLIT");
  const bool split = splitEnv != nullptr && std::string(splitEnv) == "1";
  if ((sale && argc != 12) || (!sale && (kind != "journal" || argc != 8))) {
    std::fprintf(stderr, "%s: wrong arguments for %s\n", argv[0], kind.c_str());
    return 2;
  }
  const core::Context ctx = core::Context::background();
  auto db = db::Database::open({.dsn = core::firebird::DefaultDSN(argv[1]), .connection_type = "embedded"});

  bench::CashSaleMasters masters;
  std::vector<int64_t> items;
  int64_t currency = 0;
  if (sale) {
    masters = saleMasters(ctx, *db, argv + 5);
    std::stringstream list(argv[11]);
    for (std::string id; std::getline(list, id, ',');) items.push_back(std::atoll(id.c_str()));
    const bool own = std::string(argv[10]) == "own";
    if (items.size() < size_t(own ? threads * 10 : 10) || masters.cashCard == 0 || masters.cogs == 0) {
      std::fprintf(stderr, "%s: %zu items or the road's cards (cash %lld, cost %lld) too few\n", argv[0], items.size(),
                   static_cast<long long>(masters.cashCard), static_cast<long long>(masters.cogs));
      return 2;
    }
    if (!own) items.resize(10);
  } else {
    currency = readID(ctx, *db, "SELECT \"branchDefaultCurrencyId\" FROM \"branch\" WHERE \"branchId\" = ?",
                      {std::atoll(argv[5])});
  }
  // Numbers without "-" count for no document numbering.
  const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() / 1000000);

  std::atomic<int> next{0}, failures{0};
  const uint64_t statementsBefore = db::statementsRun();
  std::mutex mu;
  std::vector<double> all;
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      std::vector<int64_t> mine;
      if (sale) {
        const size_t first = items.size() > 10 ? size_t(t) * 10 : 0;
        mine.assign(items.begin() + first, items.begin() + first + 10);
      }
      std::vector<double> ms;
      for (int i; (i = next.fetch_add(1)) < documents;) {
        const std::string number = "FL" + run + "x" + std::to_string(i);
        const auto s = std::chrono::steady_clock::now();
        try {
          db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
          const char* status = split ? "Draft" : "Posted";
          const int64_t id = sale ? bench::insertCashSaleDocument(ctx, tx, masters, mine, number, status)
                                  : insertJournal(ctx, tx, std::atoll(argv[5]), currency, std::atoll(argv[6]),
                                                  std::atoll(argv[7]), number, status);
          if (split) {
            tx.commit();
            tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
            if (sale) {
              tx.exec(ctx,
                      "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted', "
                      "\"salesInvoiceApprovedByUserId\" = 1, \"salesInvoiceApprovedAt\" = CURRENT_TIMESTAMP "
                      "WHERE \"salesInvoiceId\" = ?",
                      {id});
            }
          }
          if (sale) {
            bench::insertCashSalePosting(ctx, tx, masters, mine, id, number, "salesInvoice");
          } else {
            postJournal(ctx, tx, id, split);
          }
          tx.commit();
          ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
        } catch (const std::exception& e) {
          if (failures.fetch_add(1) == 0) std::fprintf(stderr, "document_floor: %s\n", e.what());
        }
      }
      std::lock_guard lk(mu);
      all.insert(all.end(), ms.begin(), ms.end());
    });
  }
  for (auto& t : ts) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const uint64_t statements = db::statementsRun() - statementsBefore;
  const char* what = sale ? "cash sales" : "journals";
  std::printf(
      "%s%zu %s, %d threads, %.2f s: %.1f %s/s, p50 %.2f ms, p99 %.2f ms, %.1f statements each, failures %d, "
      "CPU %.2f ms each\n",
      split ? "in two transactions: " : "", all.size(), what, threads, secs, all.size() / secs, what,
      quantile(all, 0.50), quantile(all, 0.99), all.empty() ? 0.0 : static_cast<double>(statements) / documents,
      failures.load(), all.empty() ? 0.0 : cpu * 1000 / all.size());
  db->close();
  return 0;
}

#include "ledger/card_period_tallies.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/civil_months.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "db/settled_ids.hpp"
#include "handler/background_once.hpp"
#include "ledger/card_balances.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::ledger {
namespace {

using core::Decimal;

constexpr std::string_view kCreateTally =
    "CREATE TABLE \"accountCardPeriodTally\" ("
    "\"accountCardPeriodTallyCardId\" INTEGER NOT NULL, "
    "\"accountCardPeriodTallyMonth\" INTEGER NOT NULL, "
    "\"accountCardPeriodTallyNet\" DECIMAL(18,6) NOT NULL, "
    "\"accountCardPeriodTallyDebit\" DECIMAL(18,6) NOT NULL, "
    "\"accountCardPeriodTallyCredit\" DECIMAL(18,6) NOT NULL, "
    "CONSTRAINT \"PK_accountCardPeriodTally\" PRIMARY KEY (\"accountCardPeriodTallyCardId\", "
    "\"accountCardPeriodTallyMonth\"))";

// One row: the line and change ids the sums are complete up to.
constexpr std::string_view kCreateFold =
    "CREATE TABLE \"accountCardPeriodFold\" ("
    "\"accountCardPeriodFoldId\" INTEGER NOT NULL, "
    "\"accountCardPeriodFoldLineId\" BIGINT NOT NULL, "
    "\"accountCardPeriodFoldChangeId\" BIGINT NOT NULL, "
    "\"accountCardPeriodFoldDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "CONSTRAINT \"PK_accountCardPeriodFold\" PRIMARY KEY (\"accountCardPeriodFoldId\"))";

// The live line of a live entry; l is the line, e its entry.
constexpr std::string_view kLive =
    "l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE "
    "AND l.\"journalEntryLineAccountCardId\" > 0";
// The debits and the credits of the lines grouped.
constexpr std::string_view kSums =
    "SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), SUM(COALESCE(l.\"journalEntryLineCredit\", 0))";

// Lines per card and month; where is added after the join.
std::string monthSums(std::string_view where) {
  return "SELECT s.\"card\", s.\"month\", SUM(s.\"credit\") - SUM(s.\"debit\"), SUM(s.\"debit\"), "
         "SUM(s.\"credit\") FROM (SELECT "
         "l.\"journalEntryLineAccountCardId\" AS \"card\", EXTRACT(YEAR FROM e.\"journalEntryDate\") * 100 + "
         "EXTRACT(MONTH FROM e.\"journalEntryDate\") AS \"month\", COALESCE(l.\"journalEntryLineCredit\", 0) AS "
         "\"credit\", COALESCE(l.\"journalEntryLineDebit\", 0) AS \"debit\" FROM \"journalEntryLine\" l "
         "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE " +
         std::string(kLive) + " AND e.\"journalEntryDate\" IS NOT NULL AND " + std::string(where) +
         ") s GROUP BY s.\"card\", s.\"month\"";
}

// Rows of a card, its debits and its credits.
void addRows(db::Rows& rs, CardSumsByCard& out) {
  while (rs.next()) {
    CardSums& s = out[rs.get_int64(0)];
    s.debit += rs.opt_decimal(1).value_or(Decimal());
    s.credit += rs.opt_decimal(2).value_or(Decimal());
  }
}

std::unordered_map<int64_t, Decimal> netsOf(const CardSumsByCard& sums) {
  std::unordered_map<int64_t, Decimal> out;
  out.reserve(sums.size());
  for (const auto& [card, s] : sums) out.emplace(card, s.net());
  return out;
}

std::optional<std::pair<int64_t, int64_t>> foldMark(const core::Context& ctx, db::Tx& tx) {
  try {
    auto row = tx.query_row(ctx,
                            "SELECT \"accountCardPeriodFoldLineId\", \"accountCardPeriodFoldChangeId\" "
                            "FROM \"accountCardPeriodFold\" WHERE \"accountCardPeriodFoldId\" = 1");
    if (!row) return std::nullopt;
    return std::pair{row->get_int64(0), row->get_int64(1)};
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return std::nullopt;
  }
}

// The cards whose lines left or moved since the fold's change id.
std::set<int64_t> cardsChangedSince(const core::Context& ctx, db::Tx& tx, int64_t foldChange) {
  std::set<int64_t> changed;
  db::Rows rs = tx.query(ctx,
                         "SELECT DISTINCT \"accountCardBalanceChangeCardId\" FROM \"accountCardBalanceChange\" "
                         "WHERE \"accountCardBalanceChangeId\" > ?",
                         {foldChange});
  while (rs.next()) changed.insert(rs.get_int64(0));
  return changed;
}

}  // namespace

void ensureAccountCardPeriodTallySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "journalEntryLine")) return;
  // The change table the fold reads comes with the card balances.
  ensureAccountCardBalanceSchema(ctx, db);
  // Sums kept before the debits and credits were: dropped with their fold
  // mark, so that reads sum the lines until the next fold writes them anew.
  if (db::tableExists(ctx, db, "accountCardPeriodTally") &&
      !db::columnExists(ctx, db, "accountCardPeriodTally", "accountCardPeriodTallyDebit")) {
    if (db::tableExists(ctx, db, "accountCardPeriodFold")) db::dropTable(ctx, db, "accountCardPeriodFold");
    db::dropTable(ctx, db, "accountCardPeriodTally");
  }
  org::createTableIfMissing(ctx, db, "accountCardPeriodTally", kCreateTally);
  org::createTableIfMissing(ctx, db, "accountCardPeriodFold", kCreateFold);
}

CardSumsByCard accountCardPeriodSumsFullTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                           const core::CivilTime& to) {
  CardSumsByCard out;
  try {
    // The entries join by hash ("+ 0" keeps the keys' indexes out): one pass
    // over each table instead of a look-up per line.
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", " + std::string(kSums) +
                               " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" + 0 = "
                               "l.\"journalEntryId\" + 0 WHERE " +
                               std::string(kLive) +
                               " AND e.\"journalEntryDate\" >= ? AND e.\"journalEntryDate\" <= ? "
                               "GROUP BY l.\"journalEntryLineAccountCardId\"",
                           {from, to});
    addRows(rs, out);
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
  }
  return out;
}

std::unordered_map<int64_t, Decimal> accountCardPeriodNetsFullTx(const core::Context& ctx, db::Tx& tx,
                                                                 const core::CivilTime& from,
                                                                 const core::CivilTime& to) {
  return netsOf(accountCardPeriodSumsFullTx(ctx, tx, from, to));
}

CardPeriodNets accountCardPeriodNetsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to) {
  CardPeriodSums sums = accountCardPeriodSumsTx(ctx, tx, from, to);
  return {netsOf(sums.sums), sums.due};
}

CardPeriodSums accountCardPeriodSumsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to) {
  CardPeriodSums out;
  const auto mark = foldMark(ctx, tx);
  if (!mark) {
    out.sums = accountCardPeriodSumsFullTx(ctx, tx, from, to);
    out.due = !out.sums.empty();
    return out;
  }
  const auto [foldLine, foldChange] = *mark;
  const std::set<int64_t> changed = cardsChangedSince(ctx, tx, foldChange);

  // Lines up to the fold whose entry date lies in [a, b) (or [a, b]); the
  // entry date's index leads, the line id only filters ("+ 0"). The outer
  // join keeps the entries first and "+ 0" keeps the card index out: else
  // Firebird walks every line down the card index for the grouping (its
  // statistics of indexes made on empty tables rate every index alike),
  // 800,000 fetches at 100,000 lines for a range of no line.
  auto addFoldedLines = [&](const core::CivilTime& a, const core::CivilTime& b, bool bIncluded) {
    if (!core::civilBefore(a, b) && !(bIncluded && a == b)) return;
    db::Rows rs =
        tx.query(ctx,
                 "SELECT l.\"journalEntryLineAccountCardId\", " + std::string(kSums) +
                     " FROM \"journalEntry\" e LEFT JOIN \"journalEntryLine\" l ON l.\"journalEntryId\" = "
                     "e.\"journalEntryId\" WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                     "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND "
                     "l.\"journalEntryLineAccountCardId\" + 0 > 0" +
                     " AND e.\"journalEntryDate\" >= ? AND e.\"journalEntryDate\" " + (bIncluded ? "<=" : "<") +
                     " ? AND l.\"journalEntryLineId\" + 0 <= ? GROUP BY l.\"journalEntryLineAccountCardId\"",
                 {a, b, foldLine});
    addRows(rs, out.sums);
  };
  const core::WholeMonths months = core::wholeMonthsOf(from, to);
  if (months.any()) {
    db::Rows rs = tx.query(ctx,
                           "SELECT \"accountCardPeriodTallyCardId\", SUM(\"accountCardPeriodTallyDebit\"), "
                           "SUM(\"accountCardPeriodTallyCredit\") "
                           "FROM \"accountCardPeriodTally\" WHERE \"accountCardPeriodTallyMonth\" >= ? "
                           "AND \"accountCardPeriodTallyMonth\" <= ? GROUP BY \"accountCardPeriodTallyCardId\"",
                           {int64_t(months.first), int64_t(months.last)});
    addRows(rs, out.sums);
    addFoldedLines(from, core::monthStart(months.first), false);
    addFoldedLines(core::monthStart(core::nextMonth(months.last)), to, true);
  } else {
    addFoldedLines(from, to, true);
  }

  // The lines after the fold, read by the line key; the count over every
  // date tells how far the fold is behind.
  int64_t tail = 0;
  {
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", SUM(IIF(e.\"journalEntryDate\" + 0 >= ? AND "
                           "e.\"journalEntryDate\" + 0 <= ?, COALESCE(l.\"journalEntryLineDebit\", 0), 0)), "
                           "SUM(IIF(e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?, "
                           "COALESCE(l.\"journalEntryLineCredit\", 0), 0)), COUNT(*) FROM \"journalEntryLine\" l "
                           "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
                           "WHERE l.\"journalEntryLineId\" > ? AND " +
                               std::string(kLive) + " GROUP BY l.\"journalEntryLineAccountCardId\"",
                           {from, to, from, to, foldLine});
    while (rs.next()) {
      CardSums& s = out.sums[rs.get_int64(0)];
      s.debit += rs.opt_decimal(1).value_or(Decimal());
      s.credit += rs.opt_decimal(2).value_or(Decimal());
      tail += rs.get_int64(3);
    }
  }

  // Cards changed since the fold read every line of the range.
  if (!changed.empty()) {
    const std::vector<int64_t> ids(changed.begin(), changed.end());
    for (int64_t c : ids) out.sums.erase(c);
    db::Rows rs =
        db::query_id_list(tx, ctx,
                          "SELECT l.\"journalEntryLineAccountCardId\", " + std::string(kSums) +
                              " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" "
                              "= l.\"journalEntryId\" WHERE l.\"journalEntryLineAccountCardId\" IN ({ids}) "
                              "AND " +
                              std::string(kLive) +
                              " AND e.\"journalEntryDate\" + 0 >= ? "
                              "AND e.\"journalEntryDate\" + 0 <= ? GROUP BY l.\"journalEntryLineAccountCardId\"",
                          ids, {}, {from, to});
    addRows(rs, out.sums);
  }
  out.due = tail > kPeriodTailLimit || !changed.empty();
  return out;
}

CardPeriodSumsPair accountCardPeriodSumsUpToAndWithinTx(const core::Context& ctx, db::Tx& tx,
                                                        const core::CivilTime& from, const core::CivilTime& to) {
  const core::CivilTime origin{};
  const core::WholeMonths upMonths = core::wholeMonthsOf(origin, to), inMonths = core::wholeMonthsOf(from, to);
  const auto mark = foldMark(ctx, tx);
  // The range's whole months lie among those up to its end; else each alone.
  if (!mark ||
      (inMonths.any() && (!upMonths.any() || inMonths.first < upMonths.first || inMonths.last != upMonths.last))) {
    CardPeriodSums up = accountCardPeriodSumsTx(ctx, tx, origin, to), in = accountCardPeriodSumsTx(ctx, tx, from, to);
    return {std::move(up.sums), std::move(in.sums), up.due || in.due};
  }
  const auto [foldLine, foldChange] = *mark;
  CardPeriodSumsPair out;
  const std::set<int64_t> changed = cardsChangedSince(ctx, tx, foldChange);
  // A row of a card, its debits and credits up to the end, then within
  // (NULL: no line or month of the card counts there).
  auto addPair = [&](const db::Rows& rs) {
    const int64_t card = rs.get_int64(0);
    if (rs.opt_decimal(1) || rs.opt_decimal(2)) {
      CardSums& u = out.upTo[card];
      u.debit += rs.opt_decimal(1).value_or(Decimal());
      u.credit += rs.opt_decimal(2).value_or(Decimal());
    }
    if (rs.opt_decimal(3) || rs.opt_decimal(4)) {
      CardSums& w = out.within[card];
      w.debit += rs.opt_decimal(3).value_or(Decimal());
      w.credit += rs.opt_decimal(4).value_or(Decimal());
    }
  };
  auto addPairs = [&](db::Rows& rs) {
    while (rs.next()) addPair(rs);
  };
  // Debits and credits of the lines whose date passes cond, twice: up to the
  // end (upCond) and within the range (inCond); NULL where no line passes.
  auto pairColumns = [](std::string_view upCond, std::string_view inCond, bool negated = false) {
    auto sum = [negated](std::string_view cond, std::string_view col) {
      return fmt::format("SUM(IIF({}, {}COALESCE(l.\"{}\", 0), NULL))", cond, negated ? "-" : "", col);
    };
    return sum(upCond, "journalEntryLineDebit") + ", " + sum(upCond, "journalEntryLineCredit") + ", " +
           sum(inCond, "journalEntryLineDebit") + ", " + sum(inCond, "journalEntryLineCredit");
  };

  // The range's last days are the kept month less its days after the end
  // when those are fewer (the current month of an all-time balance).
  const int endMonth = upMonths.any() ? core::nextMonth(upMonths.last) : 0;
  const bool endByRest = inMonths.any() && upMonths.any() && core::monthKey(to.year, to.month) == endMonth &&
                         to.day * 2 > core::daysInMonth(to.year, to.month);
  const int lastMonth = endByRest ? endMonth : upMonths.last;
  // Every kept row is read: in its own order and sorted by card ("+ 0"), not
  // down the key, which costs a quarter more.
  if (upMonths.any()) {
    const bool in = inMonths.any();
    db::Rows rs =
        tx.query(ctx,
                 "SELECT \"accountCardPeriodTallyCardId\" + 0, SUM(\"accountCardPeriodTallyDebit\"), "
                 "SUM(\"accountCardPeriodTallyCredit\"), SUM(IIF(\"accountCardPeriodTallyMonth\" >= ? AND "
                 "\"accountCardPeriodTallyMonth\" <= ?, \"accountCardPeriodTallyDebit\", NULL)), "
                 "SUM(IIF(\"accountCardPeriodTallyMonth\" >= ? AND \"accountCardPeriodTallyMonth\" <= ?, "
                 "\"accountCardPeriodTallyCredit\", NULL)) FROM \"accountCardPeriodTally\" WHERE "
                 "\"accountCardPeriodTallyMonth\" >= ? AND \"accountCardPeriodTallyMonth\" <= ? "
                 "GROUP BY 1",
                 {int64_t(in ? inMonths.first : 1), int64_t(in ? lastMonth : 0), int64_t(in ? inMonths.first : 1),
                  int64_t(in ? lastMonth : 0), int64_t(upMonths.first), int64_t(lastMonth)});
    addPairs(rs);
  }

  // Lines up to the fold dated in [a, b] (a excluded when after, b unless
  // bIncluded), each counted where its date passes the conditions; the entry
  // date's index leads, as in accountCardPeriodSumsTx.
  auto addFoldedLines = [&](const core::CivilTime& a, const core::CivilTime& b, bool bIncluded,
                            const std::string& columns, std::vector<db::Value> condParams, bool after = false) {
    if (!core::civilBefore(a, b) && !(bIncluded && !after && a == b)) return;
    condParams.insert(condParams.end(), {db::Value(a), db::Value(b), db::Value(foldLine)});
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", " + columns +
                               " FROM \"journalEntry\" e LEFT JOIN \"journalEntryLine\" l ON l.\"journalEntryId\" = "
                               "e.\"journalEntryId\" WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                               "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND "
                               "l.\"journalEntryLineAccountCardId\" + 0 > 0 AND e.\"journalEntryDate\" " +
                               (after ? ">" : ">=") + " ? AND e.\"journalEntryDate\" " + (bIncluded ? "<=" : "<") +
                               " ? AND l.\"journalEntryLineId\" + 0 <= ? GROUP BY l.\"journalEntryLineAccountCardId\"",
                           condParams);
    addPairs(rs);
  };
  const std::string_view date = "e.\"journalEntryDate\"";
  // Where the months up to the end stop, the lines up to the end begin.
  const core::CivilTime upEdge = upMonths.any() ? core::monthStart(core::nextMonth(upMonths.last)) : origin;
  if (inMonths.any()) {
    // The range's first days (its month is whole among the months up to the
    // end), then its last days, which both count.
    addFoldedLines(from, core::monthStart(inMonths.first), false, pairColumns("1 = 0", "1 = 1"), {});
    if (endByRest) {
      addFoldedLines(to, core::monthStart(core::nextMonth(endMonth)), false, pairColumns("1 = 1", "1 = 1", true), {},
                     true);
    } else {
      addFoldedLines(upEdge, to, true, pairColumns("1 = 1", "1 = 1"), {});
    }
  } else {
    // One read from the earlier of the two starts to the end.
    const core::CivilTime low = core::civilBefore(from, upEdge) ? from : upEdge;
    addFoldedLines(low, to, true,
                   pairColumns(fmt::format("{} >= ?", date), fmt::format("{} >= ? AND {} <= ?", date, date)),
                   {upEdge, upEdge, from, to, from, to});
  }

  // The lines after the fold, read by the line key; the count over every
  // date tells how far the fold is behind.
  int64_t tail = 0;
  {
    db::Rows rs =
        tx.query(ctx,
                 "SELECT l.\"journalEntryLineAccountCardId\", " +
                     pairColumns("e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?",
                                 "e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?") +
                     ", COUNT(*) FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
                     "l.\"journalEntryId\" WHERE l.\"journalEntryLineId\" > ? AND " +
                     std::string(kLive) + " GROUP BY l.\"journalEntryLineAccountCardId\"",
                 {origin, to, origin, to, from, to, from, to, foldLine});
    while (rs.next()) {
      addPair(rs);
      tail += rs.get_int64(5);
    }
  }

  // Cards changed since the fold read every line up to the end.
  if (!changed.empty()) {
    const std::vector<int64_t> ids(changed.begin(), changed.end());
    for (int64_t c : ids) {
      out.upTo.erase(c);
      out.within.erase(c);
    }
    db::Rows rs =
        db::query_id_list(tx, ctx,
                          "SELECT l.\"journalEntryLineAccountCardId\", " +
                              pairColumns("e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?",
                                          "e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?") +
                              " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" "
                              "= l.\"journalEntryId\" WHERE l.\"journalEntryLineAccountCardId\" IN ({ids}) AND " +
                              std::string(kLive) +
                              " AND e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ? GROUP BY "
                              "l.\"journalEntryLineAccountCardId\"",
                          ids, {origin, to, origin, to, from, to, from, to}, {origin, to});
    addPairs(rs);
  }
  out.due = tail > kPeriodTailLimit || !changed.empty();
  return out;
}

bool foldAccountCardPeriodTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  std::chrono::milliseconds wait) {
  ensureAccountCardPeriodTallySchema(ctx, db);
  if (!db::tableExists(ctx, db, "accountCardPeriodFold")) return false;
  int64_t line = 0, change = 0;
  {
    auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
    line = db::issuedIdUpTo(ctx, tx, "journalEntryLine", "journalEntryLineId");
    change = db::issuedIdUpTo(ctx, tx, "accountCardBalanceChange", "accountCardBalanceChangeId");
    tx.commit();
  }
  if (!db::waitForOlderTransactions(ctx, db, wait)) return false;
  try {
    auto tx = db->begin(ctx, db::TxOptions::read_write());
    // The fold row first: a second fold meets its lock and leaves the
    // work to this one.
    auto row = tx.query_row(ctx,
                            "SELECT \"accountCardPeriodFoldLineId\", \"accountCardPeriodFoldChangeId\" "
                            "FROM \"accountCardPeriodFold\" WHERE \"accountCardPeriodFoldId\" = 1 WITH LOCK");
    if (!row) {
      tx.exec(ctx,
              "INSERT INTO \"accountCardPeriodFold\" (\"accountCardPeriodFoldId\", \"accountCardPeriodFoldLineId\", "
              "\"accountCardPeriodFoldChangeId\") VALUES (1, ?, ?)",
              {line, change});
      tx.exec(ctx, "DELETE FROM \"accountCardPeriodTally\"");
      tx.exec(
          ctx,
          "INSERT INTO \"accountCardPeriodTally\" (\"accountCardPeriodTallyCardId\", "
          "\"accountCardPeriodTallyMonth\", \"accountCardPeriodTallyNet\", \"accountCardPeriodTallyDebit\", \"accountCardPeriodTallyCredit\") " +
              monthSums("l.\"journalEntryLineId\" <= ?"),
          {line});
      tx.commit();
      return true;
    }
    const int64_t foldLine = row->get_int64(0), foldChange = row->get_int64(1);
    if (foldLine >= line && foldChange >= change) {
      tx.commit();
      return true;
    }
    std::vector<int64_t> changed;
    {
      db::Rows rs = tx.query(ctx,
                             "SELECT DISTINCT \"accountCardBalanceChangeCardId\" FROM \"accountCardBalanceChange\" "
                             "WHERE \"accountCardBalanceChangeId\" > ? AND \"accountCardBalanceChangeId\" <= ?",
                             {foldChange, change});
      while (rs.next()) changed.push_back(rs.get_int64(0));
    }
    if (!changed.empty()) {
      db::exec_id_list(tx, ctx,
                       "DELETE FROM \"accountCardPeriodTally\" WHERE \"accountCardPeriodTallyCardId\" IN ({ids})",
                       changed);
      db::exec_id_list(
          tx, ctx,
          "INSERT INTO \"accountCardPeriodTally\" (\"accountCardPeriodTallyCardId\", "
          "\"accountCardPeriodTallyMonth\", \"accountCardPeriodTallyNet\", \"accountCardPeriodTallyDebit\", \"accountCardPeriodTallyCredit\") " +
              monthSums("l.\"journalEntryLineAccountCardId\" IN ({ids}) AND l.\"journalEntryLineId\" <= ?"),
          changed, {}, {line});
    }
    if (line > foldLine) {
      tx.exec(ctx,
              "MERGE INTO \"accountCardPeriodTally\" t USING (" +
                  monthSums("l.\"journalEntryLineId\" > ? AND l.\"journalEntryLineId\" <= ? AND NOT EXISTS (SELECT 1 "
                            "FROM \"accountCardBalanceChange\" c WHERE c.\"accountCardBalanceChangeCardId\" = "
                            "l.\"journalEntryLineAccountCardId\" AND c.\"accountCardBalanceChangeId\" > ? "
                            "AND c.\"accountCardBalanceChangeId\" <= ?)") +
                  ") n (\"card\", \"month\", \"net\", \"debit\", \"credit\") ON t.\"accountCardPeriodTallyCardId\" = "
                  "n.\"card\" AND t.\"accountCardPeriodTallyMonth\" = n.\"month\" WHEN MATCHED THEN UPDATE SET "
                  "\"accountCardPeriodTallyNet\" = t.\"accountCardPeriodTallyNet\" + n.\"net\", "
                  "\"accountCardPeriodTallyDebit\" = t.\"accountCardPeriodTallyDebit\" + n.\"debit\", "
                  "\"accountCardPeriodTallyCredit\" = t.\"accountCardPeriodTallyCredit\" + n.\"credit\" "
                  "WHEN NOT MATCHED THEN INSERT (\"accountCardPeriodTallyCardId\", \"accountCardPeriodTallyMonth\", "
                  "\"accountCardPeriodTallyNet\", \"accountCardPeriodTallyDebit\", \"accountCardPeriodTallyCredit\") "
                  "VALUES (n.\"card\", n.\"month\", n.\"net\", n.\"debit\", n.\"credit\")",
              {foldLine, line, foldChange, change});
    }
    tx.exec(ctx,
            "UPDATE \"accountCardPeriodFold\" SET \"accountCardPeriodFoldLineId\" = ?, "
            "\"accountCardPeriodFoldChangeId\" = ?, \"accountCardPeriodFoldDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"accountCardPeriodFoldId\" = 1",
            {std::max(line, foldLine), std::max(change, foldChange)});
    tx.commit();
    return true;
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    // Another fold holds the row: it takes these lines too, or the next does.
    core::log_warn("card period sums: not folded, later: {}", e.what());
    return false;
  }
}

void foldAccountCardPeriodTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                       const std::shared_ptr<db::Database>& db) {
  handler::startOncePerDatabase(ctx, tasks, db, "card period sums", std::chrono::minutes(10),
                                [](const core::Context& tctx, const std::shared_ptr<db::Database>& d) {
                                  foldAccountCardPeriodTallies(tctx, d, std::chrono::seconds(10));
                                });
}

}  // namespace qorvan::ledger

#pragma once
// Sums of the journal lines per card and month (credits less debits of the
// live lines of live entries, whatever the entry's status), so that the
// financial statements do not read the whole journal on each request.
//
// accountCardYearTally, accountCardPeriodTally and accountCardDayTally hold,
// per card and year, month or day, the debits and credits of the lines up
// to the line id of the one row of accountCardPeriodFold (a range reads its
// whole years, then the whole months and days at its ends). Posts never touch
// them: a background fold moves them forward. A read adds the lines after
// that id (a short range of the line key) and reads the cards changed since
// the fold's change id in full; the fold settles ids the same way as the
// card balances (the highest id handed out, then every older transaction
// ended), and a line only leaves or moves between months by a deletion,
// which notes its card in accountCardPeriodChange. The read runs in a
// snapshot transaction, so the fold row, the sums and the lines after them
// are one state of the database.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::ledger {

// The fold's tables, where the journal tables exist. Safe to run again.
void ensureAccountCardPeriodTallySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct CardSums {
  core::Decimal debit, credit;
  core::Decimal net() const { return credit - debit; }
};
using CardSumsByCard = std::unordered_map<int64_t, CardSums>;

struct CardPeriodNets {
  std::unordered_map<int64_t, core::Decimal> nets;  // card: credits less debits
  bool due = false;                                 // a fold would shorten the next read
};

// Credits less debits per card of the lines whose entry date lies in
// [from, to], exact at the read. tx must be a snapshot transaction
// (db::TxOptions::snapshot_read_only()); a database that was never folded
// sums every line. Missing journal tables read no card.
CardPeriodNets accountCardPeriodNetsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to);

// The debits and the credits apart, read the same way.
struct CardPeriodSums {
  CardSumsByCard sums;
  bool due = false;
};
CardPeriodSums accountCardPeriodSumsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to);

// The sums up to to (every line dated up to it) and within [from, to] at
// once, as accountCardPeriodSumsTx reads each: the kept months and the edges
// of the range read once for both (the trial balance's closing and movement).
struct CardPeriodSumsPair {
  CardSumsByCard upTo, within;
  bool due = false;
};
CardPeriodSumsPair accountCardPeriodSumsUpToAndWithinTx(const core::Context& ctx, db::Tx& tx,
                                                        const core::CivilTime& from, const core::CivilTime& to);

// The sums a read takes from the kept tables for one fold row and ranges,
// the same for every read of them: per range the cards in ascending order.
struct KeptCardSums {
  std::vector<std::vector<std::pair<int64_t, CardSums>>> ranges;
  // Where the first range starts at the origin: the last whole day its
  // kept periods hold (a later range up to a nearby day is read from them
  // and the periods between); else 0.
  int upToDay = 0;
  // What a report makes of them, made once and kept with them.
  mutable std::mutex mu;
  mutable std::shared_ptr<const void> made;
};
// accountCardPeriodSumsUpToAndWithinTx with the kept part apart (none
// before the first fold): a card's sums are its kept ones (none where it
// is in replaced) plus the ones of upTo and within, read on every call.
struct CardPeriodSumsOverKept {
  std::shared_ptr<const KeptCardSums> kept;  // the ranges up to and within
  CardSumsByCard upTo, within;
  std::vector<int64_t> replaced;  // ascending
  bool due = false;
};
CardPeriodSumsOverKept accountCardPeriodSumsUpToAndWithinOverKeptTx(const core::Context& ctx, db::Tx& tx,
                                                                    const core::CivilTime& from,
                                                                    const core::CivilTime& to);

// The same from every line, for comparison and before the first fold.
std::unordered_map<int64_t, core::Decimal> accountCardPeriodNetsFullTx(const core::Context& ctx, db::Tx& tx,
                                                                       const core::CivilTime& from,
                                                                       const core::CivilTime& to);
CardSumsByCard accountCardPeriodSumsFullTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                           const core::CivilTime& to);

// Inside a transaction that soft-deletes lines of the entry or the entry,
// or moves it to another date: marks the cards of its lines changed for the
// sums (noteJournalBalanceChangeTx calls it).
void notePeriodSumsChangeTx(const core::Context& ctx, db::Tx& tx, int64_t journalID);

// Folds the lines and changes settled now into the sums, waiting up to wait
// for the transactions running at the start to end. False when the wait ran
// out or another fold held the fold row.
bool foldAccountCardPeriodTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  std::chrono::milliseconds wait);

// Reads the kept rows of the ranges read last on db's handle (a few) for
// the fold row now, so that the first requests after a fold find them.
void readKeptCardSumsAgain(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The card ids up to top (the highest handed out) in about so many slices
// of neighbouring ids, the first and last open; one below a few per reader.
std::vector<std::pair<int64_t, int64_t>> cardIdSlices(int64_t top, int readers);

// Reads the kept rows the trial balance over [from, to] reads (of the
// ranges up to and within it) for the fold row now, in so many snapshots
// at once, each of a slice of the cards, and keeps them for db's handle:
// a start's read-ahead, for the first requests of a fresh process.
void readTrialKeptSumsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                            const core::CivilTime& from, const core::CivilTime& to, int readers);

// Samples how many kept rows a year, a month and a day hold, for the fold
// row now, so that the first read of a new range need not.
void readKeptPeriodWeights(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Queues a fold on the application's task pool, then readKeptCardSumsAgain
// and readKeptPeriodWeights;
// one runs per database at a time.
void foldAccountCardPeriodTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                       const std::shared_ptr<db::Database>& db);

// Lines after the fold that make a read due.
inline constexpr int64_t kPeriodTailLimit = 2000;

}  // namespace qorvan::ledger

#pragma once
// Card balances (credits less debits of the live lines) that do not read a
// card's whole history on each request.
//
// accountCardBalance keeps, per card, the sum of its live lines up to a
// line id; a read adds the lines after that id (a short range of the
// card-and-id index). Posts never touch it: a background refresh moves it
// forward, so no row is written by every post.
//
// Exactness. A refresh covers only ids that no running transaction can
// still commit: it reads the highest line id handed out so far, G, then
// waits until every transaction started before that read has ended (the
// database's oldest active transaction has passed one started after it).
// A line at or below G was handed out before the read, so after the wait
// each one is committed or gone for good. Lines of a card only leave its
// sum when a line or its entry is soft-deleted; every such write adds a row
// to accountCardBalanceChange in its own transaction, and a snapshot is
// used only while no change row of its card is newer than the one it was
// taken after (change ids are bounded by the same wait).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::ledger {

// The snapshot and change tables and the card-and-id index of the lines,
// where the journal tables exist. Safe to run again.
void ensureAccountCardBalanceSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Credits less debits of each card's live lines in live entries, exact at
// the read. Cards without lines read 0. Cards whose snapshot is missing,
// stale by a deletion or far behind are added to due (when given), for
// refreshAccountCardBalances. Missing journal tables read 0.
std::unordered_map<int64_t, core::Decimal> accountCardNetCreditsTx(const core::Context& ctx, db::Tx& tx,
                                                                   std::span<const int64_t> cards,
                                                                   std::vector<int64_t>* due = nullptr);
core::Decimal accountCardNetCredit(const core::Context& ctx, const db::Querier& q, int64_t card,
                                   std::vector<int64_t>* due = nullptr);

// The plain sum over every live line of the card, for comparison.
core::Decimal accountCardNetCreditFullTx(const core::Context& ctx, db::Tx& tx, int64_t card);

// Inside a transaction that soft-deletes lines of the entry, or the entry,
// or posts or unposts it: marks the cards of its lines changed. Call it in
// the same transaction. A post or an unpost (linesStay) moves no line out
// of the sums per period, which count every status, so only the balances
// take it; the others are noted for the period sums too.
void noteJournalBalanceChangeTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, bool linesStay = false);

// Moves the snapshots of the cards forward to what is settled now, waiting
// up to wait for the transactions running at the start to end. Returns the
// snapshots written (0 when the wait ran out or a write met a lock).
int refreshAccountCardBalances(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                               std::span<const int64_t> cards, std::chrono::milliseconds wait);

// Queues the refresh of the due cards on the application's task pool; one
// refresh runs per database at a time and takes what has queued meanwhile.
void refreshAccountCardBalancesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                     const std::shared_ptr<db::Database>& db, std::span<const int64_t> due);

// Lines past its snapshot that make a card due.
inline constexpr int64_t kBalanceTailLimit = 32;

}  // namespace qorvan::ledger

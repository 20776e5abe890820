#include "db/number_claims.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database_lock.hpp"
#include "db/lease_check.hpp"
#include "db/lease_check_internal.hpp"

namespace qorvan::db {
namespace {

std::string turnKey(std::string_view name, int64_t scope) { return fmt::format("{}\x1f{}", name, scope); }

// How often a waiter looks at its context.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// Stands for the calling thread among the owners of tries.
const void* thisThread() noexcept {
  thread_local const char token = 0;
  return &token;
}

// Marks a try that stays until its transaction ends, whoever asks.
const void* const kTryOfATransaction = nullptr;

// A statement on the lock table running in another attachment: a writer of
// another process (or handle) waiting for a key, or taking one now. The
// look of another numbering names the lock table too, but waits for nothing.
constexpr std::string_view kWaitersSQL =
    "SELECT FIRST 1 1 FROM MON$STATEMENTS s WHERE s.MON$STATE = 1 "
    "AND s.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND s.MON$SQL_TEXT CONTAINING 'databaseLock' "
    "AND s.MON$SQL_TEXT NOT CONTAINING 'MON$STATEMENTS'";

// The threads a hold starts to let its lock go or look for waiters: the
// process waits for them as it exits, so that none ends a transaction while
// the database client is being torn down (they last a linger or one read).
class HoldThreads {
 public:
  // Lives for the process (a thread that outlasts the wait still ends on
  // it); the waiter goes at exit, before the client made earlier.
  static HoldThreads& get() {
    static HoldThreads* t = new HoldThreads();
    static const struct Waiter {
      ~Waiter() {
        std::unique_lock lk(t->mu_);
        t->idle_.wait_for(lk, std::chrono::seconds(5), [] { return t->running_ == 0; });
      }
    } waiter;
    return *t;
  }
  template <class F>
  void start(F&& fn) {
    {
      std::lock_guard lk(mu_);
      ++running_;
    }
    try {
      std::thread([this, fn = std::forward<F>(fn)]() mutable {
        try {
          fn();
        } catch (const std::exception& e) {
          core::log_error("numbering lock thread failed: {}", e.what());
        } catch (...) {
          core::log_error("numbering lock thread failed");
        }
        end();
      }).detach();
    } catch (...) {
      end();
      throw;
    }
  }

 private:
  HoldThreads() = default;
  void end() {
    std::lock_guard lk(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace

// A numbering's turn on one handle in this process: the writers inside, the
// database lock they share, and the numbers they have tried.
class NumberHold : public std::enable_shared_from_this<NumberHold> {
 public:
  static std::shared_ptr<NumberHold> of(const std::shared_ptr<Database>& db, const std::string& key) {
    static std::mutex mu;
    static std::map<std::pair<const Database*, std::string>, std::weak_ptr<NumberHold>> holds;
    std::lock_guard lk(mu);
    if (holds.size() > 1024) std::erase_if(holds, [](const auto& e) { return e.second.expired(); });
    auto& slot = holds[{db.get(), key}];
    auto hold = slot.lock();
    // A hold outlives no handle of its own: a new handle at the same address
    // gets a hold of its own.
    if (!hold || hold->db_.lock() != db) {
      hold = std::make_shared<NumberHold>();
      hold->db_ = db;
      slot = hold;
    }
    return hold;
  }

  // Joins the writers inside, taking the database lock when none holds it.
  // detached: the calling thread keeps no attachment, so the lock taken now
  // may be let go by any thread; otherwise it is this writer's alone.
  void enter(const core::Context& ctx, const std::shared_ptr<Database>& db, const Numbering& n, bool detached) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (lock_ && shared_ && !closing_) {
        // Its time up, the lock is handed over once a writer elsewhere is
        // found waiting for it; meanwhile (and when none is) the writers of
        // this process go on joining, up to kNumberKeptAtMost in all.
        const auto now = std::chrono::steady_clock::now();
        if (now - taken_ < kNumberKeptAtMost) {
          if (now - since_ >= kNumberHandOver && !looking_) {
            looking_ = true;
            HoldThreads::get().start([self = shared_from_this()] { self->lookForWaiters(); });
          }
          ++inside_;
          return;
        }
        closing_ = true;
      }
      // Kept past its time with no one inside: let go here, then queue anew.
      if (lock_ && closing_ && inside_ == 0 && !busy_) {
        letGo(lk);
        continue;
      }
      if (!lock_ && !busy_) break;
      if (ctx.done()) throw core::Error(ctx.err());
      cv_.wait_for(lk, kWaitSlice);
    }
    busy_ = true;
    lk.unlock();
    std::unique_ptr<DatabaseLock> taken;
    try {
      // A lock the process shares is kept for seconds: on an attachment
      // beside the pool, so the requests keep all of theirs. One a writer
      // holds alone stays on the attachment it keeps.
      taken = std::make_unique<DatabaseLock>(DatabaseLock::inDatabaseOnly(ctx, detached ? db->side_handle() : db,
                                                                          fmt::format("number:{}", n.name), n.scope));
    } catch (...) {
      lk.lock();
      busy_ = false;
      lk.unlock();
      cv_.notify_all();
      throw;
    }
    lk.lock();
    lock_ = std::move(taken);
    busy_ = false;
    shared_ = detached;
    closing_ = false;
    since_ = taken_ = std::chrono::steady_clock::now();
    ++inside_;
    lk.unlock();
    cv_.notify_all();
  }

  // Leaves. The last one out lets the database lock go, before anyone of
  // this process takes it again (so a writer of another process waiting for
  // it is first in the database's queue): at once when its time is up or it
  // is this writer's own, else after kNumberLinger with no one inside, so
  // that one client's saves in a row do not pay for it each time.
  void leave(const void* owner) {
    std::unique_lock lk(mu_);
    std::erase_if(tries_, [owner](const auto& t) { return t.second == owner; });
    if (--inside_ > 0) return;
    if (shared_ && !closing_) {
      idleSince_ = std::chrono::steady_clock::now();
      const bool start = !reaper_;
      reaper_ = true;
      lk.unlock();
      cv_.notify_all();
      if (start) HoldThreads::get().start([self = shared_from_this()] { self->reap(); });
      return;
    }
    letGo(lk);
  }

  // The first number above greatest that no writer inside has tried (those
  // of owner, unless it is a transaction's, are offered to it again), now
  // tried by owner.
  int64_t claim(int64_t greatest, const void* owner) {
    std::lock_guard lk(mu_);
    int64_t n = greatest + 1;
    for (auto it = tries_.lower_bound(n); it != tries_.end() && it->first == n; ++it) {
      if (owner != kTryOfATransaction && it->second == owner) break;
      ++n;
    }
    tries_.emplace(n, owner);
    return n;
  }

  // Lets the lock go once it has had no one inside for kNumberLinger.
  void reap() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (!lock_ || !shared_) break;
      if (inside_ == 0) {
        const auto due = idleSince_ + kNumberLinger;
        if (std::chrono::steady_clock::now() >= due) {
          reaper_ = false;
          letGo(lk);
          return;
        }
        cv_.wait_until(lk, due);
      } else {
        cv_.wait(lk);
      }
    }
    reaper_ = false;
  }

  // Whether a writer elsewhere waits for the lock, read in a transaction of
  // its own (the monitoring tables are a snapshot per transaction): any
  // statement of another attachment on the lock table that is running
  // counts, whatever its key; a read that fails counts as one. Found, the
  // writers inside drain and the lock is let go; else the process keeps it
  // for another kNumberHandOver.
  void lookForWaiters() {
    bool waited = true;
    if (auto db = db_.lock()) {
      try {
        const core::Context ctx = core::Context::background();
        // Beside the pool, as the lock it looks for.
        Tx tx = db->side_handle()->begin(ctx, TxOptions::fresh_read_only());
        waited = tx.query_row(ctx, kWaitersSQL).has_value();
        tx.rollback();
      } catch (...) {
        waited = true;
      }
    }
    std::unique_lock lk(mu_);
    looking_ = false;
    // Let go meanwhile, or taken again by a writer that holds it alone.
    if (!lock_ || !shared_) return;
    if (!waited) {
      since_ = std::chrono::steady_clock::now();
      return;
    }
    closing_ = true;
    if (inside_ == 0 && !busy_) letGo(lk);
    lk.unlock();
    cv_.notify_all();
  }

  void forget(int64_t n, const void* owner) {
    std::lock_guard lk(mu_);
    if (auto it = tries_.find(n); it != tries_.end() && it->second == owner) tries_.erase(it);
  }

 private:
  // Ends the lock's transaction outside the mutex; lk is held again after.
  void letGo(std::unique_lock<std::mutex>& lk) {
    std::unique_ptr<DatabaseLock> out = std::move(lock_);
    busy_ = true;
    lk.unlock();
    out.reset();
    lk.lock();
    busy_ = false;
    closing_ = false;
    cv_.notify_all();
  }

  std::weak_ptr<Database> db_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<DatabaseLock> lock_;
  bool shared_ = false;   // others may join: the lock is no thread's own
  bool busy_ = false;     // the lock is being taken or let go
  bool closing_ = false;  // held long enough: no one joins until it is let go
  bool reaper_ = false;   // a thread waits to let an idle lock go
  bool looking_ = false;  // a thread looks for writers elsewhere waiting
  int inside_ = 0;
  std::chrono::steady_clock::time_point since_, taken_, idleSince_;
  std::map<int64_t, const void*> tries_;  // number, owner
};

namespace {

struct Held {
  int guards = 0;
  std::shared_ptr<NumberHold> hold;
};

// The turns the calling thread holds.
std::map<std::string, Held>& heldTurns() {
  thread_local std::map<std::string, Held> held;
  return held;
}

std::shared_ptr<NumberHold> heldHold(std::string_view name, int64_t scope) {
  auto& held = heldTurns();
  auto it = held.find(turnKey(name, scope));
  return it == held.end() ? nullptr : it->second.hold;
}

}  // namespace

NumberTurn::NumberTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, Numbering numbering)
    : key_(numbering.blank ? turnKey(numbering.name, numbering.scope) : std::string()) {
  if (key_.empty()) return;
  auto& held = heldTurns();
  if (auto it = held.find(key_); it != held.end()) {
    ++it->second.guards;
    return;
  }
  // Waiting for the turn while the request's transaction is open would keep
  // that transaction's locks from the writers inside.
  if (leaseCheckOn() && requestTransactionOpen()) refuseTurnInsideTransaction(numbering.name);
  auto hold = NumberHold::of(db, key_);
  {
    // The writer gives its attachment back here and takes one again as it
    // goes in: the pool keeps one idle for it meanwhile.
    const Database::Away away(*db);
    // Waiting, the request keeps no attachment: the pool stays free for the
    // writers inside and the requests that are not waiting for a number.
    const OutsideRequestLease waiting;
    hold->enter(ctx, db, numbering, !threadKeepsAttachment());
  }
  held[key_] = Held{1, std::move(hold)};
}

NumberTurn::~NumberTurn() {
  if (key_.empty()) return;
  auto& held = heldTurns();
  auto it = held.find(key_);
  if (it == held.end() || --it->second.guards > 0) return;
  const std::shared_ptr<NumberHold> hold = std::move(it->second.hold);
  held.erase(it);
  hold->leave(thisThread());
}

bool holdsNumberTurn(std::string_view name, int64_t scope) noexcept {
  try {
    return heldTurns().count(turnKey(name, scope)) > 0;
  } catch (...) {
    return false;
  }
}

void requireNumberTurn(std::string_view name, int64_t scope) {
  if (!leaseCheckOn() || holdsNumberTurn(name, scope)) return;
  refuseNumberWithoutTurn(fmt::format("{} (scope {})", name, scope));
}

int64_t nextUntriedNumber(Tx& tx, std::string_view name, int64_t scope, int64_t greatest) {
  requireNumberTurn(name, scope);
  auto hold = heldHold(name, scope);
  // Without the turn (the check off) nothing stands for the other writers.
  if (!hold) return greatest + 1;
  const int64_t n = hold->claim(greatest, kTryOfATransaction);
  tx.on_end([hold = std::move(hold), n] { hold->forget(n, kTryOfATransaction); });
  return n;
}

int64_t nextUntriedNumber(std::string_view name, int64_t scope, int64_t greatest) {
  requireNumberTurn(name, scope);
  auto hold = heldHold(name, scope);
  return hold ? hold->claim(greatest, thisThread()) : greatest + 1;
}

}  // namespace qorvan::db

#include "db/number_claims.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/handle_identity.hpp"
#include "db/lease_check.hpp"
#include "db/lease_check_internal.hpp"

namespace qorvan::db {
namespace {

std::string turnKey(std::string_view name, int64_t scope) { return fmt::format("{}\x1f{}", name, scope); }

// The turns the calling thread holds, each with the guards that hold it.
std::map<std::string, int>& heldTurns() {
  thread_local std::map<std::string, int> held;
  return held;
}

using Key = std::pair<const void*, std::string>;  // handle, numbering

// How often a waiter in the line looks at its context.
constexpr auto kLineSlice = std::chrono::milliseconds(100);

struct Tried {
  std::mutex mu;
  std::map<Key, std::set<int64_t>> bySequence;
};
// Kept past static destruction: a transaction may end while the process does.
Tried& tried() {
  static Tried* t = new Tried();
  return *t;
}

}  // namespace

// The writers of one numbering in this process, in the order they came: the
// first holds the turn (or takes the database's), the second takes its
// attachment meanwhile, the others wait with none. A writer that leaves
// wakes only the two that may move up, not the whole line.
class NumberLine {
 public:
  // Waits until at most ahead places are before who's; false when the
  // context ended first (who left the line).
  bool waitUntil(const core::Context& ctx, const void* who, size_t ahead) {
    std::unique_lock lk(mu_);
    for (;;) {
      size_t before = 0;
      Place* mine = nullptr;
      for (Place& p : line_) {
        if (p.who == who) {
          mine = &p;
          break;
        }
        ++before;
      }
      if (!mine || before <= ahead) return true;
      if (ctx.done()) {
        leaveLocked(who);
        return false;
      }
      mine->cv.wait_for(lk, kLineSlice);
    }
  }
  void join(const void* who) {
    std::lock_guard lk(mu_);
    line_.emplace_back().who = who;
  }
  void leave(const void* who) {
    std::lock_guard lk(mu_);
    leaveLocked(who);
  }

  static std::shared_ptr<NumberLine> of(const std::string& key) {
    static std::mutex mu;
    static std::map<std::string, std::weak_ptr<NumberLine>> lines;
    std::lock_guard lk(mu);
    if (lines.size() > 1024) std::erase_if(lines, [](const auto& e) { return e.second.expired(); });
    auto& slot = lines[key];
    auto line = slot.lock();
    if (!line) {
      line = std::make_shared<NumberLine>();
      slot = line;
    }
    return line;
  }

 private:
  struct Place {
    const void* who = nullptr;
    std::condition_variable cv;
  };
  void leaveLocked(const void* who) {
    line_.remove_if([who](const Place& p) { return p.who == who; });
    size_t woken = 0;
    for (auto it = line_.begin(); it != line_.end() && woken < 2; ++it, ++woken) it->cv.notify_one();
  }
  std::mutex mu_;
  std::list<Place> line_;
};

NumberTurn::NumberTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, Numbering numbering)
    : key_(numbering.blank ? turnKey(numbering.name, numbering.scope) : std::string()) {
  if (key_.empty()) return;
  auto& held = heldTurns();
  if (auto it = held.find(key_); it != held.end()) {
    ++it->second;
    return;
  }
  // Waiting for the turn while the request's transaction is open would keep
  // that transaction's locks from the holder.
  if (leaseCheckOn() && requestTransactionOpen()) refuseTurnInsideTransaction(numbering.name);
  place_ = this;
  {
    // Queued, the request keeps no attachment: the pool stays free for the
    // requests that are not waiting for a number.
    const OutsideRequestLease waiting;
    line_ = NumberLine::of(handleIdentity(ctx, db) + "\x1f" + key_);
    line_->join(place_);
    if (!line_->waitUntil(ctx, place_, 1)) throw core::Error(ctx.err());
  }
  try {
    // Next in line: the attachment now, while the holder finishes.
    db->begin(ctx, TxOptions::read_only()).commit();
    if (!line_->waitUntil(ctx, place_, 0)) throw core::Error(ctx.err());
    lock_.emplace(ctx, db, fmt::format("number:{}", numbering.name), numbering.scope);
  } catch (...) {
    line_->leave(place_);
    throw;
  }
  held[key_] = 1;
}

NumberTurn::~NumberTurn() {
  if (key_.empty()) return;
  auto& held = heldTurns();
  auto it = held.find(key_);
  if (it == held.end() || --it->second > 0 || !line_) return;
  held.erase(it);
  lock_.reset();
  line_->leave(place_);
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
  Key key{tx.handle_token().lock().get(), turnKey(name, scope)};
  int64_t n = greatest + 1;
  {
    Tried& t = tried();
    std::lock_guard lk(t.mu);
    std::set<int64_t>& taken = t.bySequence[key];
    for (auto it = taken.lower_bound(n); it != taken.end() && *it == n; ++it) ++n;
    taken.insert(n);
  }
  tx.on_end([key = std::move(key), n] {
    Tried& t = tried();
    std::lock_guard lk(t.mu);
    auto it = t.bySequence.find(key);
    if (it == t.bySequence.end()) return;
    it->second.erase(n);
    if (it->second.empty()) t.bySequence.erase(it);
  });
  return n;
}

}  // namespace qorvan::db

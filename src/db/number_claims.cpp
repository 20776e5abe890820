#include "db/number_claims.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
  lock_.emplace(ctx, db, fmt::format("number:{}", numbering.name), numbering.scope);
  held[key_] = 1;
}

NumberTurn::~NumberTurn() {
  if (key_.empty()) return;
  auto& held = heldTurns();
  if (auto it = held.find(key_); it != held.end() && --it->second <= 0) held.erase(it);
  lock_.reset();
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

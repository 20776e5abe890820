#include "db/number_claims.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace qorvan::db {
namespace {

using Key = std::pair<const void*, std::string>;  // handle, sequence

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

int64_t nextUntriedNumber(Tx& tx, std::string_view sequence, int64_t greatest) {
  Key key{tx.handle_token().lock().get(), std::string(sequence)};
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

/*
 * Keeps the table that ties a method and a route pattern to the permission tokens the route
 * demands, and finds the row that fits a request path. add turns a wrapper kind into a policy,
 * appends it under the mutex and raises the version. find gets a snapshot from current, which
 * builds a new sorted one when the version has moved on, and then scans the group with the same
 * method and segment count. matchRoutePattern applies the same segment rules to a single pattern,
 * without the table.
 */
#include "auth/explicit_gates.hpp"

#include <algorithm>
#include <stdexcept>

#include "auth/permission_tokens.hpp"
#include "core/text.hpp"
#include "http/text.hpp"

namespace qorvan::auth {

namespace {

std::string_view stripSlashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The views in out point into p, so its text must outlive them. Inner empty segments are kept and
// the list never ends up empty: "/a//b/" gives "a", "", "b", and "/" gives one empty segment.
void splitSegments(std::string_view p, std::vector<std::string_view>& out) {
  out.clear();
  p = stripSlashes(p);
  for (;;) {
    auto slash = p.find('/');
    out.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// An immutable sorted copy of the table with each pattern split once.
// Entries are grouped by method and segment count, since only those can
// match; within a group they keep table order.
struct ExplicitGateTable::Snapshot {
  struct Group {
    std::string method;
    size_t segments = 0;
    std::vector<size_t> entries;
  };
  uint64_t version = 0;
  std::vector<ExplicitGateEntry> entries;
  std::vector<std::vector<std::string>> segments;  // per entry, literal segments lower-cased
  std::vector<Group> groups;
};

ExplicitGateTable::ExplicitGateTable() = default;
ExplicitGateTable::~ExplicitGateTable() = default;

void ExplicitGateTable::add(std::string_view method, std::string_view pattern, GateKind kind,
                            std::vector<std::string> tokens) {
  std::vector<std::string> kept;
  for (auto& t : tokens) {
    if (!core::text::trim_space(t).empty()) kept.push_back(std::move(t));
  }
  PolicyToken policy;
  switch (kind) {
    case GateKind::RequirePermission:
    case GateKind::RequireRestaurantPermission:
      // Counted after the blanks are dropped, so {"a", " "} passes as one token.
      if (kept.size() > 1) throw std::invalid_argument("a single-token permission wrapper holds one token");
      if (!kept.empty()) policy.Token = std::move(kept.front());
      break;
    case GateKind::RequireAnyPermission:
      // One token is stored as Token, several as AnyOf in the given order; with none the policy
      // stays inactive and the row is dropped below.
      if (kept.size() == 1) policy.Token = std::move(kept.front());
      else policy.AnyOf = std::move(kept);
      break;
    case GateKind::RequireUsersView:
      policy.Token = "users.view";
      break;
    case GateKind::RequireUsersManage:
      policy.Token = "users.manage";
      break;
    case GateKind::RequireUsersManageOrOpsSettings:
      policy.AnyOf = {"users.manage", "ops.settings"};
      break;
  }
  if (!policy.Active()) return;
  std::lock_guard lk(mu_);
  added_.push_back(ExplicitGateEntry{upper(method), std::string(pattern), std::move(policy)});
  // Raised after the row is in place and while the lock is held, so a builder that reads this
  // version under the lock also copies the row.
  version_.fetch_add(1, std::memory_order_release);
}

// Rows are added while the route table is built, before requests arrive;
// requests then read one snapshot without taking a lock.
const ExplicitGateTable::Snapshot* ExplicitGateTable::current() const {
  // The acquire pairs with the release store at the end of the build: whoever sees the pointer
  // also sees the finished snapshot.
  const Snapshot* s = snap_.load(std::memory_order_acquire);
  if (s && s->version == version_.load(std::memory_order_acquire)) return s;
  std::lock_guard lk(mu_);
  // Looks again under the lock, since another thread may have built this version while this one
  // waited.
  s = snap_.load(std::memory_order_acquire);
  uint64_t v = version_.load(std::memory_order_acquire);
  if (s && s->version == v) return s;
  auto fresh = std::make_unique<Snapshot>();
  fresh->version = v;
  fresh->entries = added_;
  // The order decides which row wins when several match, as find takes the first. Length counts
  // the bytes of the pattern text, parameter names included: "/api/users/export" (17) comes before
  // "/api/users/:id" (14). The stable sort keeps rows of equal pattern and method in the order
  // they were added.
  std::stable_sort(fresh->entries.begin(), fresh->entries.end(),
                   [](const ExplicitGateEntry& a, const ExplicitGateEntry& b) {
                     if (a.Pattern.size() != b.Pattern.size()) return a.Pattern.size() > b.Pattern.size();
                     if (a.Pattern != b.Pattern) return a.Pattern < b.Pattern;
                     return a.Method < b.Method;
                   });
  std::vector<std::string_view> segs;
  for (const auto& e : fresh->entries) {
    splitSegments(e.Pattern, segs);
    std::vector<std::string> lowered;
    for (auto seg : segs)
      lowered.push_back(!seg.empty() && seg.front() == ':' ? std::string(seg) : core::text::ascii_lower(seg));
    size_t n = lowered.size();
    fresh->segments.push_back(std::move(lowered));
    size_t idx = fresh->segments.size() - 1;
    auto g = std::find_if(fresh->groups.begin(), fresh->groups.end(),
                          [&](const Snapshot::Group& x) { return x.method == e.Method && x.segments == n; });
    if (g == fresh->groups.end()) g = fresh->groups.insert(fresh->groups.end(), Snapshot::Group{e.Method, n, {}});
    g->entries.push_back(idx);
  }
  s = fresh.get();
  // Ownership moves to built_ before the raw pointer is published. The snapshot itself stays put
  // when the vector grows, so entries returned by find survive later builds.
  built_.push_back(std::move(fresh));
  snap_.store(s, std::memory_order_release);
  return s;
}

const ExplicitGateEntry* ExplicitGateTable::find(std::string_view method, std::string_view path) const {
  const Snapshot* s = current();
  if (s->entries.empty()) return nullptr;
  std::string m = upper(method);
  std::vector<std::string_view> segs;
  splitSegments(path, segs);
  for (const auto& g : s->groups) {
    if (g.segments != segs.size() || g.method != m) continue;
    for (size_t i : g.entries) {
      const auto& ps = s->segments[i];
      bool ok = true;
      // Last segments first: the leading ones ("api", "v1") rarely differ.
      for (size_t k = ps.size(); k-- > 0 && ok;) {
        if (!ps[k].empty() && ps[k].front() == ':') continue;
        ok = http::iequals(ps[k], segs[k]);
      }
      if (ok) return &s->entries[i];
    }
    // current makes one group per pair of method and segment count, so no later group can match.
    return nullptr;
  }
  return nullptr;
}

PolicyToken ExplicitGateTable::lookup(std::string_view method, std::string_view path) const {
  const ExplicitGateEntry* e = find(method, path);
  return e ? e->Policy : PolicyToken::skip();
}

std::vector<ExplicitGateEntry> ExplicitGateTable::entries() const { return current()->entries; }

PolicyToken lookupExplicitGate(std::string_view method, std::string_view path, const ExplicitGateTable& table) {
  return table.lookup(method, path);
}

bool matchRoutePattern(std::string_view pattern, std::string_view path) {
  std::vector<std::string_view> ps, qs;
  splitSegments(pattern, ps);
  splitSegments(path, qs);
  if (ps.size() != qs.size()) return false;
  for (size_t i = 0; i < ps.size(); ++i) {
    // A parameter takes any segment, an empty one too: "/a/:x/b" matches "/a//b".
    if (!ps[i].empty() && ps[i].front() == ':') continue;
    if (!http::iequals(ps[i], qs[i])) return false;
  }
  return true;
}

}  // namespace qorvan::auth

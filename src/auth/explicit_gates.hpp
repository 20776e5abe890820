#pragma once
// The tokens that each permission-wrapped route demands, so the route policy
// sees a route's token before the route's own wrapper runs. The route table
// fills its application's table as it registers rows that carry a
// permission or user-administration wrapper.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/route_policy.hpp"

namespace qorvan::auth {

// The wrapper a route row carries.
enum class GateKind {
  RequirePermission,                // one token
  RequireAnyPermission,             // the tokens in order
  RequireRestaurantPermission,      // one token
  RequireUsersView,                 // "users.view"
  RequireUsersManage,               // "users.manage"
  RequireUsersManageOrOpsSettings,  // "users.manage" or "ops.settings"
};

struct ExplicitGateEntry {
  std::string Method;   // upper case
  std::string Pattern;  // full path, ":name" segments are parameters
  PolicyToken Policy;   // Token or AnyOf, never Skip
};

class ExplicitGateTable {
 public:
  ExplicitGateTable();
  ~ExplicitGateTable();
  ExplicitGateTable(const ExplicitGateTable&) = delete;
  ExplicitGateTable& operator=(const ExplicitGateTable&) = delete;

  // Adds the entry of a row. The user-administration kinds ignore tokens;
  // blank tokens are dropped and a row left without tokens adds nothing.
  // Throws std::invalid_argument for a single-token kind given several.
  void add(std::string_view method, std::string_view pattern, GateKind kind, std::vector<std::string> tokens = {});

  // The first entry, in table order, of the upper-cased method whose pattern
  // matches the path; nullptr when none. The entry stays valid for the life
  // of the table.
  const ExplicitGateEntry* find(std::string_view method, std::string_view path) const;
  // find's policy, or a Skip token.
  PolicyToken lookup(std::string_view method, std::string_view path) const;
  // The entries in table order: longest pattern first, then pattern, then
  // method, byte-wise; rows of one method and pattern keep their
  // registration order.
  std::vector<ExplicitGateEntry> entries() const;

  struct Snapshot;

 private:
  const Snapshot* current() const;

  mutable std::mutex mu_;
  std::vector<ExplicitGateEntry> added_;
  std::atomic<uint64_t> version_{0};
  mutable std::atomic<const Snapshot*> snap_{nullptr};
  mutable std::vector<std::unique_ptr<Snapshot>> built_;  // every snapshot handed out, kept alive
};

PolicyToken lookupExplicitGate(std::string_view method, std::string_view path, const ExplicitGateTable& table);

// Leading and trailing "/" ignored; the same number of segments; a ":"
// segment matches any segment; others equal ignoring ASCII case.
bool matchRoutePattern(std::string_view pattern, std::string_view path);

}  // namespace qorvan::auth

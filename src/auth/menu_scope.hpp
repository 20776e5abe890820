#pragma once
// The menu entries a session may use, as the web client shows them: the
// entry's capability or token requirement, the role's menu list (extended by
// the entries every restricted list holds), and the installation's business
// activity. The API grants a row when one of its entries is in this set, so
// a session without a role gets only the entries its own tokens open: an
// entry that needs no token is granted by a role, never by the absence of
// one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/capability_manifest.hpp"
#include "auth/role_menus.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

using MenuSet = std::set<std::string, std::less<>>;

// "sales", "salesMaintenance", "restaurant", "pharmacy", "clinics" or
// "hospital"; "medical" counts as "clinics", anything else as "sales".
std::string menuActivity(std::string_view raw);
// Whether the activity shows the entry.
bool activityAllowsMenu(std::string_view menuID, std::string_view activity);

// Every entry of the menu: the manifest's leaves and the entries that carry
// no requirement of their own.
const std::vector<std::string>& allMenuIDs();

// The allowed entries of a session that is not full access; role is the
// state of the session's role, nothing without a role.
MenuSet allowedMenuIDs(const std::vector<CapabilityManifestLeaf>& leaves, const session::UserInfo& user,
                       const std::optional<RoleMenuState>& role, std::string_view activity);

// Allowed sets by what they depend on (database, role, tokens), for one
// permissions epoch: a new epoch drops them all.
class MenuScopeCache {
 public:
  // The key of a session's set.
  static std::string keyOf(std::string_view dsn, const session::UserInfo& user);
  std::shared_ptr<const MenuSet> find(const std::string& key, uint64_t epoch) const;
  void put(const std::string& key, uint64_t epoch, std::shared_ptr<const MenuSet> set);
  // Forgets every set (what they depend on changed outside the epoch).
  void clear();

 private:
  mutable std::mutex mu_;
  uint64_t epoch_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const MenuSet>> sets_;
};

}  // namespace qorvan::auth

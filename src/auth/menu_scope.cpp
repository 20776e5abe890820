/*
 * Works out the menu entries a session may use and keeps the results for reuse. allowedMenuIDs
 * puts each entry through the token requirement, the role's list and activityAllowsMenu, and an
 * entry has to pass them all. activityAllowsMenu looks at the always-open list first, then at the
 * activities an entry is tied to, and last at the groups it sits under. The tables here are fixed
 * once filled; the state that changes is in MenuScopeCache, guarded by its mutex and belonging to
 * one permissions epoch at a time.
 */
#include "auth/menu_scope.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/text.hpp"

namespace qorvan::auth {
namespace {

// The groups of the web client's menu tree (web/src/menu/tree.ts) that some
// activity hides, with the entries under each; the menu tests compare this
// table with the tree.
struct GroupEntries {
  // The outer groups have to be named as well as the innermost: hiding "services" reaches
  // "patient-list" only because its row starts with "services". No spaces around the commas, since
  // groupsOf cuts the text without trimming.
  std::string_view groups;  // comma-separated, outermost first
  std::vector<std::string_view> entries;
};
// groupsOf takes the first row that holds an id, so an id belongs in one row only. An id in no row
// has no groups, and no activity hides it by group.
const std::vector<GroupEntries>& hidableGroupEntries() {
  static const std::vector<GroupEntries> table = {
      {"services", {"service-list", "medical-operation-list", "service-client-types"}},
      {"services,services-patients", {"patient-list", "patient-groups", "patient-classifications"}},
      {"services,services-reception",
       {"reception", "reception-turns", "doctor-waiting", "reception-exam", "reception-exam-completed",
        "doctor-schedule", "reception-installments"}},
      {"services,services-exam-setup",
       {"exam-vital-fields", "exam-dynamic-fields", "exam-report-templates", "reception-notes", "service-notes"}},
      {"services,services-diagnostics", {"lab-orders", "radiology-orders"}},
      {"services,services-hospital",
       {"admissions", "er-visits", "mar", "surgical-cases", "room-occupancy-board", "hospital-advanced"}},
      {"maintenance-workshop",
       {"maintenance-request-list",
        "maintenance-dispatch-list",
        "maintenance-ticket-list",
        "maintenance-approval-list",
        "maintenance-evaluation-list",
        "customer-device-list",
        "device-types",
        "device-models",
        "device-accessories",
        "maintenance-material-request-list",
        "maintenance-material-approval-list",
        "warehouse-transfer-requests",
        "maintenance-technician-stock-list",
        "maintenance-damage-list",
        "maintenance-workshop-settings",
        "maintenance-reports",
        "maintenance-report-executive-summary",
        "maintenance-report-status-summary",
        "maintenance-report-dispatch-backlog",
        "maintenance-report-sla-overdue",
        "maintenance-report-cycle-times",
        "maintenance-report-technician-performance",
        "maintenance-report-request-register",
        "maintenance-report-ticket-register",
        "maintenance-report-diagnosis-register",
        "maintenance-report-return-unrepaired",
        "maintenance-report-evaluations",
        "maintenance-report-warranty-devices",
        "maintenance-report-invoice-approval-queue",
        "maintenance-report-repair-invoices",
        "maintenance-report-deposits-refunds",
        "maintenance-report-quote-pipeline",
        "maintenance-report-charge-lines",
        "maintenance-report-repair-cost-summary",
        "maintenance-report-material-lines",
        "maintenance-report-material-usage",
        "maintenance-report-material-request-register",
        "maintenance-report-ticket-stock-transfers",
        "maintenance-report-technician-stock",
        "maintenance-report-damages"}},
      {"facilities",
       {"building-list", "room-list", "bed-list", "room-types", "room-categories", "building-categories",
        "building-types", "building-permit-types", "building-models", "building-stages", "building-statuses",
        "building-objectives", "building-filters", "building-stop-reasons"}},
      {"reports-facilities",
       {"report-project-status", "report-room-occupancy", "report-hospital-los", "report-hospital-occupancy-rate",
        "report-hospital-doctor-revenue"}},
      {"reports-restaurant", {"report-production-prep", "report-table-occupancy"}},
      {"services-departments", {"service-department-list"}},
      {"operations-fnb",
       {"dining-floor-board", "dining-table-list", "dining-table-zones", "dining-floor-list", "dining-reservation-list",
        "production-center-list", "pos-cart-notes", "kitchen-setup", "prep-board", "production-kds", "service-board",
        "pickup-board", "delivery-board", "cod-variance-report", "print-queue"}},
  };
  return table;
}

// The entries of the tree that the manifest does not list.
constexpr std::array<std::string_view, 4> kTreeOnlyEntries = {"home", "reception-exam", "translations",
                                                              "system-settings"};

// The keys are the values menuActivity can return; "sales" and "clinics" must stay, as it returns
// them without a lookup. Hiding an outer group is enough to hide what lies under it: "sales" lists
// "services" and so loses "patient-list" without naming "services-patients".
const std::map<std::string_view, std::vector<std::string_view>, std::less<>> kHiddenGroups = {
    {"sales",
     {"services", "facilities", "operations-fnb", "services-departments", "reports-facilities", "reports-restaurant",
      "maintenance-workshop"}},
    {"salesMaintenance",
     {"services", "facilities", "operations-fnb", "services-departments", "reports-facilities", "reports-restaurant",
      "services-patients", "services-reception", "services-exam-setup", "services-diagnostics", "services-hospital"}},
    {"restaurant", {"services", "facilities", "services-departments", "reports-facilities", "maintenance-workshop"}},
    {"pharmacy",
     {"services", "facilities", "operations-fnb", "services-departments", "reports-facilities", "reports-restaurant",
      "maintenance-workshop"}},
    {"clinics", {"operations-fnb", "reports-restaurant", "facilities", "reports-facilities", "maintenance-workshop"}},
    {"hospital", {"operations-fnb", "reports-restaurant", "maintenance-workshop"}},
};

// These pass the activity test before ties and groups are looked at, so "service-department-list"
// shows under "sales" although that activity hides "services-departments". Only the activity test
// is waived: allowedMenuIDs still applies tokens and the role.
constexpr std::array<std::string_view, 8> kAlwaysOpen = {"home",
                                                         "system-settings",
                                                         "translations",
                                                         "menu-favorites",
                                                         "service-department-list",
                                                         "service-department-new",
                                                         "work-shift-list",
                                                         "work-shift-new"};
// Always part of a restricted role list.
constexpr std::array<std::string_view, 4> kRoleListExtras = {"home", "system-settings", "translations",
                                                             "menu-favorites"};

template <size_t N>
bool in(const std::array<std::string_view, N>& a, std::string_view v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}
bool in(const std::vector<std::string_view>& a, std::string_view v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}

// Entries tied to activities whatever their group.
std::optional<std::vector<std::string_view>> tiedActivities(std::string_view id) {
  using V = std::vector<std::string_view>;
  static const std::vector<std::pair<V, V>> ties = {
      {{"drug-ingredients", "drug-admin-routes", "drug-dosage-forms", "drug-doses"},
       {"pharmacy", "clinics", "hospital"}},
      {{"diagnoses", "exam-note-templates", "body-parts"}, {"clinics", "hospital"}},
      {{"reception", "reception-exam", "medical-operation-list"}, {"clinics", "hospital"}},
      {{"pharmacy-orders"}, {"pharmacy", "clinics", "hospital"}},
      {{"warehouse-transfer-requests"}, {"salesMaintenance"}},
      {{"dining-floor-board", "dining-floor", "dining-floor-list"}, {"restaurant"}},
      {{"admissions", "lab-orders", "radiology-orders", "er-visits", "mar", "surgical-cases", "room-occupancy-board",
        "hospital-advanced"},
       {"hospital"}},
  };
  // The first tie that holds the id answers alone, so an id listed in two ties would get only the
  // activities of the earlier one.
  for (const auto& [ids, acts] : ties) {
    if (in(ids, id)) return acts;
  }
  // The workshop's entries are tied through the group table, so an entry added to that row is
  // bound to "salesMaintenance" without a second list to keep in step.
  for (const auto& g : hidableGroupEntries()) {
    if (g.groups == "maintenance-workshop" && in(g.entries, id)) return V{"salesMaintenance"};
  }
  return std::nullopt;
}

// The groups of an entry, outermost first, or none for an entry the table does not hold.
// "patient-new" is not in the table, so it is tried as "patient-list" and gets "services" and
// "services-patients".
std::vector<std::string_view> groupsOf(std::string_view id) {
  std::string_view key = id;
  std::string list;
  // A "-new" entry sits where its list entry sits.
  if (id.size() > 4 && id.substr(id.size() - 4) == "-new") list = std::string(id.substr(0, id.size() - 4)) + "-list";
  // The id itself goes first, so a "-new" entry with a row of its own would keep that row's
  // groups. For other ids the second key is empty and is passed over.
  for (std::string_view k : {key, std::string_view(list)}) {
    if (k.empty()) continue;
    for (const auto& g : hidableGroupEntries()) {
      if (!in(g.entries, k)) continue;
      std::vector<std::string_view> out;
      std::string_view rest = g.groups;
      // "services,services-patients" gives "services" in the first round and "services-patients"
      // in the second, where no comma is left and the rest becomes empty, which ends the loop.
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        out.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
      // The views point into the table's string literals and not into the local list text, so they
      // stay valid after the return.
      return out;
    }
  }
  return {};
}

}  // namespace

// Surrounding blanks are dropped but letter case counts: " hospital " gives "hospital", while
// "Hospital" is not a key and falls back to "sales", as does an empty text.
std::string menuActivity(std::string_view raw) {
  const std::string_view a = core::text::trim_space(raw);
  if (a == "medical") return "clinics";
  if (kHiddenGroups.count(a)) return std::string(a);
  return "sales";
}

bool activityAllowsMenu(std::string_view id, std::string_view rawActivity) {
  const std::string activity = menuActivity(rawActivity);
  if (in(kAlwaysOpen, id)) return true;
  if ((id == "service-department-list" || id == "service-department-new") &&
      (activity == "sales" || activity == "salesMaintenance" || activity == "restaurant" || activity == "pharmacy")) {
    return true;
  }
  // A tie overrides the groups. "lab-orders" lies in groups that "clinics" leaves visible, yet its
  // tie names only "hospital", so it stays hidden there. Testing the groups first would give
  // another answer.
  if (auto tied = tiedActivities(id)) return in(*tied, activity) || (activity == "hospital" && in(*tied, "pharmacy"));
  const auto groups = groupsOf(id);
  // at() cannot throw here, because menuActivity returns only keys of this map.
  const auto& hidden = kHiddenGroups.at(activity);
  // One hidden group is enough to hide the entry, whether it is the outer or an inner one.
  for (auto g : groups) {
    if (in(hidden, g)) return false;
  }
  const bool clinical = in(groups, "services") || in(groups, "services-departments");
  return !clinical || activity == "clinics" || activity == "hospital";
}

const std::vector<std::string>& allMenuIDs() {
  // Built on the first call and kept for the life of the process, so the manifest is read once for
  // this list. The language makes the first call safe to run from several threads.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& leaf : loadCapabilityManifestLeaves()) out.push_back(leaf.MenuID);
    for (auto id : kTreeOnlyEntries) out.emplace_back(id);
    return out;
  }();
  return ids;
}

// Starts from all known ids and drops those that fail a test. A missing role and an unrestricted
// one differ: without a role only entries that need a token can remain, while an unrestricted role
// also opens those that need none, such as "home".
MenuSet allowedMenuIDs(const std::vector<CapabilityManifestLeaf>& leaves, const session::UserInfo& user,
                       const std::optional<RoleMenuState>& role, std::string_view activity) {
  const auto byID = capabilityLeavesByMenuID(leaves);
  // A gate of "always" lifts an entry over the role's list only; its tokens and the activity are
  // still tested.
  MenuSet alwaysGated;
  for (const auto& [id, leaf] : byID) {
    if (core::text::trim_space(leaf.Gate) == "always") alwaysGated.insert(id);
  }
  const bool restricted = role && !role->Unrestricted;
  MenuSet roleList;
  if (restricted) roleList.insert(role->MenuIDs.begin(), role->MenuIDs.end());
  // The leaves passed in may differ from those allMenuIDs loaded, so both are joined; the set also
  // removes ids that occur twice.
  MenuSet ids(allMenuIDs().begin(), allMenuIDs().end());
  for (const auto& [id, leaf] : byID) ids.insert(id);

  MenuSet out;
  for (const auto& id : ids) {
    auto leaf = byID.find(id);
    // An id without a leaf, such as "home", needs no token. It passes the token test below but is
    // dropped for a session without a role.
    const bool needsToken = leaf != byID.end() && !requiredMenuTokens(leaf->second).empty();
    if (leaf != byID.end() && !menuLeafAllowedByTokens(leaf->second, user)) continue;
    // For a restricted role an entry must be in its list, among the extras or always gated. An
    // empty list therefore still leaves the extras, as far as tokens and activity allow them.
    if (restricted && !roleList.count(id) && !in(kRoleListExtras, id) && !alwaysGated.count(id)) continue;
    // Without a role only the session's own tokens open an entry.
    if (!role && !needsToken) continue;
    if (!activityAllowsMenu(id, activity)) continue;
    out.insert(id);
  }
  return out;
}

// The key leaves out the activity and the role's menu list, although the set depends on both. A
// change to either must come with a new epoch or a call to clear(), or the old set is found again.
std::string MenuScopeCache::keyOf(std::string_view dsn, const session::UserInfo& user) {
  // Sorted in a copy, so sessions with the same tokens in another order share one key and the
  // session's own list keeps its order.
  std::vector<std::string> tokens = user.Tokens;
  std::sort(tokens.begin(), tokens.end());
  std::string key(dsn);
  key += '\n';
  // "-" stands for no role, so such a session cannot share a key with one whose role id is a
  // number.
  key += user.RoleID ? std::to_string(*user.RoleID) : "-";
  // Without tokens the role's and the profile's names decide.
  key += '\n' + user.Role + '\n' + user.Permission;
  for (const auto& t : tokens) {
    key += '\n';
    key += t;
  }
  return key;
}

// Null means the set must be computed, either because the key is unknown or because the epoch
// differs. A set already handed out stays alive through its shared pointer even after put or clear
// drops it from the map.
std::shared_ptr<const MenuSet> MenuScopeCache::find(const std::string& key, uint64_t epoch) const {
  std::lock_guard lock(mu_);
  if (epoch != epoch_) return nullptr;
  auto it = sets_.find(key);
  return it == sets_.end() ? nullptr : it->second;
}

void MenuScopeCache::put(const std::string& key, uint64_t epoch, std::shared_ptr<const MenuSet> set) {
  std::lock_guard lock(mu_);
  if (epoch != epoch_) {
    // A set computed under an older epoch may arrive late and must not replace newer ones. With
    // epoch_ at 5, a put for 4 is ignored, and a put for 6 empties the map, moves epoch_ to 6 and
    // is stored.
    if (epoch < epoch_) return;
    sets_.clear();
    epoch_ = epoch;
  }
  sets_[key] = std::move(set);
}

void MenuScopeCache::clear() {
  std::lock_guard lock(mu_);
  // epoch_ stays as it is, so sets for the current epoch can be stored again at once.
  sets_.clear();
}

}  // namespace qorvan::auth

#include "auth/activity_scope.hpp"

#include <algorithm>

#include "auth/activity_kits.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "core/text.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether the activity's rule takes a lower-cased catalog token.
bool activityRuleAccepts(std::string_view activity, std::string_view t) {
  if (activity == "salesMaintenance") return startsWith(t, "maintenance.");
  if (activity == "restaurant") return startsWith(t, "ops.") || startsWith(t, "delivery.");
  if (activity == "pharmacy") return t == "pharmacy.dispense" || t == "reception.pay";
  if (activity == "clinics") return startsWith(t, "reception.") || startsWith(t, "clinic.");
  if (activity == "hospital") {
    return startsWith(t, "hospital.") || t == "pharmacy.clinical" || t == "clinic.doctor" || t == "reception.pay";
  }
  return false;
}

std::string lowerTrimmed(std::string_view s) { return core::text::to_lower(trimmed(s)); }

// The kit's template codes (lower-cased) and profile display names.
struct KitNames {
  std::set<std::string> Codes;
  std::set<std::string> Names;
};
KitNames kitNamesForActivity(std::string_view activity) {
  KitNames out;
  for (const auto& role : kitRolesForActivity(activity)) {
    if (std::string c = lowerTrimmed(role.Permission.TemplateCode); !c.empty()) out.Codes.insert(std::move(c));
    if (std::string n = trimmed(role.Permission.NameAr); !n.empty()) out.Names.insert(std::move(n));
  }
  return out;
}

// One activity's sets, built once per list request.
struct ActivityScope {
  std::string Activity;
  std::set<std::string> Allowed;
  KitNames Kit;
};
ActivityScope scopeOf(std::string_view activity) {
  const std::string a = setup::installsettings::NormalizeActivity(activity);
  return {a, allowedTokensSetForActivity(a), kitNamesForActivity(a)};
}

template <typename M>
const typename M::mapped_type* findIn(const M& m, int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

bool visible(const PermissionProfileMaps& maps, int64_t id, const ActivityScope& s) {
  if (s.Activity.empty()) return false;
  if (permissionRowFullAccessForScope(maps, id)) return true;
  if (const auto* code = findIn(maps.CodeByID, id); code && s.Kit.Codes.count(lowerTrimmed(*code))) return true;
  if (const auto* txt = findIn(maps.TxtByID, id); txt && s.Kit.Names.count(trimmed(*txt))) return true;
  const auto tokens = effectiveTokensForPermissionProfile(maps, id);
  if (tokens.empty()) return false;
  return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return s.Allowed.count(t) > 0; });
}

}  // namespace

const std::vector<std::string>& baseActivityTokens() {
  static const std::vector<std::string> base = {"users.manage", "users.view", "database.backup", "database.restore"};
  return base;
}

std::set<std::string> allowedTokensSetForActivity(std::string_view activity) {
  if (setup::installsettings::NormalizeActivity(activity) != activity || activity.empty()) return {};
  std::set<std::string> out(baseActivityTokens().begin(), baseActivityTokens().end());
  if (activity == "sales") return out;
  for (std::string_view token : opsPermissionCatalogTokens()) {
    std::string t = lowerTrimmed(token);
    if (activityRuleAccepts(activity, t)) out.insert(std::move(t));
  }
  return out;
}

std::string parseUserPermissionListActivityFilter(const http::Ctx& c) {
  const std::string v = trimmed(c.req().query_param("filter.activity").value_or(""));
  if (v.empty()) return {};
  return setup::installsettings::NormalizeActivity(v);
}

std::vector<int64_t> visibleUserPermissionIDsForActivity(const PermissionProfileMaps& maps, std::string_view activity) {
  const ActivityScope s = scopeOf(activity);
  std::vector<int64_t> out;
  if (s.Activity.empty()) return out;
  for (const auto& entry : maps.TxtByID) {
    if (visible(maps, entry.first, s)) out.push_back(entry.first);
  }
  return out;
}

bool userPermissionVisibleForActivity(const PermissionProfileMaps& maps, int64_t permissionID,
                                      std::string_view activity) {
  return visible(maps, permissionID, scopeOf(activity));
}

bool permissionRowFullAccessForScope(const PermissionProfileMaps& maps, int64_t permissionID) {
  std::string csv;
  if (const auto* e = findIn(maps.EffectiveCSV, permissionID)) csv = trimmed(*e);
  if (IsFullAccessPermissionLabel(csv)) return true;
  const auto tokens = linkTokensForPermissionProfile(maps, permissionID, csv);
  return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return trimmed(t) == "*"; });
}

std::vector<std::string> effectiveTokensForPermissionProfile(const PermissionProfileMaps& maps, int64_t permissionID) {
  std::string csv;
  if (const auto* e = findIn(maps.EffectiveCSV, permissionID)) csv = trimmed(*e);
  std::vector<std::string> out;
  for (const auto& t : linkTokensForPermissionProfile(maps, permissionID, csv)) {
    if (std::string n = lowerTrimmed(t); !n.empty()) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace qorvan::auth

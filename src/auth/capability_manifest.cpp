#include "auth/capability_manifest.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kCapabilityTokens = {{
    {"canKds", "ops.kds"},
    {"canFire", "ops.fire"},
    {"canFloor", "restaurant.floor"},
    {"canPrint", "ops.print"},
    {"canSettle", "restaurant.settle"},
    {"canReports", "restaurant.reports"},
    {"canService", "ops.service"},
    {"canDispense", "pharmacy.dispense"},
    {"canUsersView", "users.view"},
    {"canOpsSettings", "ops.settings"},
    {"canUsersManage", "users.manage"},
    {"canDeliveryView", "delivery.view"},
    {"canReceptionPay", "reception.pay"},
    {"canDatabaseBackup", "database.backup"},
    {"canDeliveryAssign", "delivery.assign"},
    {"canDatabaseRestore", "database.restore"},
    {"canReceptionCancel", "reception.cancel"},
    {"canReceptionDelete", "reception.delete"},
    {"canReceptionExamOpen", "reception.exam.open"},
    {"canDeliveryTransition", "delivery.transition"},
}};

std::string textOf(const nlohmann::json& leaf, const char* key) {
  auto it = leaf.find(key);
  return it != leaf.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> textsOf(const nlohmann::json& leaf, const char* key) {
  std::vector<std::string> out;
  auto it = leaf.find(key);
  if (it == leaf.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

[[noreturn]] void unusable(std::string_view why) { throw core::Error("capability manifest " + std::string(why)); }

}  // namespace

std::vector<CapabilityManifestLeaf> loadCapabilityManifestLeaves(std::optional<std::string_view> text) {
  const std::string_view src = text ? *text : embeddedCapabilityManifestText();
  if (trimmed(src).empty()) unusable("absent");
  const nlohmann::json doc = nlohmann::json::parse(src, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) unusable("is not a JSON object");
  std::vector<CapabilityManifestLeaf> leaves;
  auto list = doc.find("menuLeaves");
  if (list == doc.end() || list->is_null()) return leaves;
  if (!list->is_array()) unusable("menuLeaves is not a list");
  leaves.reserve(list->size());
  for (const auto& j : *list) {
    if (!j.is_object()) unusable("holds a leaf that is not an object");
    leaves.push_back({textOf(j, "menuId"), textOf(j, "gate"), textsOf(j, "tokens"), textOf(j, "opsCapability"),
                      textsOf(j, "opsCapabilitiesAny")});
  }
  return leaves;
}

std::string tokenForOpsCapability(std::string_view capability) {
  const std::string name = trimmed(capability);
  for (const auto& [cap, token] : kCapabilityTokens) {
    if (cap == name) return std::string(token);
  }
  return {};
}

std::vector<std::string> requiredMenuTokens(const CapabilityManifestLeaf& leaf) {
  if (!leaf.Tokens.empty()) return leaf.Tokens;
  if (std::string t = tokenForOpsCapability(leaf.OpsCapability); !t.empty()) return {t};
  std::vector<std::string> out;
  for (const auto& cap : leaf.OpsCapabilitiesAny) {
    if (std::string t = tokenForOpsCapability(cap); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Managing users includes viewing them, as the capability reply counts it:
// a screen that needs the view is open to a session that may manage.
bool tokenHeld(const session::UserInfo& user, const std::string& token) {
  return OperationAllowed(user, token) || (token == "users.view" && OperationAllowed(user, "users.manage"));
}

}  // namespace

bool menuLeafAllowedByTokens(const CapabilityManifestLeaf& leaf, const session::UserInfo& user) {
  if (user.FullAccess) return true;
  const std::vector<std::string> needed = requiredMenuTokens(leaf);
  if (needed.empty()) return true;
  if (!leaf.OpsCapabilitiesAny.empty()) {
    for (const auto& cap : leaf.OpsCapabilitiesAny) {
      const std::string t = tokenForOpsCapability(cap);
      if (!t.empty() && tokenHeld(user, t)) return true;
    }
    return false;
  }
  for (const auto& t : needed) {
    if (tokenHeld(user, t)) return true;
  }
  return false;
}

std::map<std::string, CapabilityManifestLeaf> capabilityLeavesByMenuID(const std::vector<CapabilityManifestLeaf>& leaves) {
  std::map<std::string, CapabilityManifestLeaf> out;
  for (const auto& leaf : leaves) {
    std::string id = trimmed(leaf.MenuID);
    if (!id.empty()) out[std::move(id)] = leaf;
  }
  return out;
}

}  // namespace qorvan::auth

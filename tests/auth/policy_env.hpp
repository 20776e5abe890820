#pragma once
// Runs a test with every permission and route-policy setting unset, then
// applies the test's own values; all are restored when it ends.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/env.hpp"

namespace qorvan::auth::testing {

inline const std::vector<std::string>& policySettings() {
  static const std::vector<std::string> names = {
      "QORVAN_ALLOW_ROLE_NAME_BYPASS",
      "QORVAN_STRICT_TOKEN_MATCH",
      "QORVAN_PERMISSION_M8_STRUCTURAL",
      "QORVAN_PERMISSION_TXT_DUAL_READ",
      "QORVAN_ROUTE_POLICY_MODE",
      "QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN",
      "QORVAN_ROUTE_POLICY_ENFORCE_DATABASE",
      "QORVAN_ROUTE_POLICY_ENFORCE_OPS_SETTINGS",
      "QORVAN_ROUTE_POLICY_ENFORCE_MAINTENANCE",
      "QORVAN_ROUTE_POLICY_ENFORCE_RESTAURANT",
      "QORVAN_ROUTE_POLICY_ENFORCE_RECEPTION",
      "QORVAN_ROUTE_POLICY_ENFORCE_DELIVERY",
      "QORVAN_ROUTE_POLICY_ENFORCE_PHARMACY",
      "QORVAN_ROUTE_POLICY_ENFORCE_OPS",
      "QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL",
      "QORVAN_ROUTE_POLICY_ENFORCE_CLINIC",
  };
  return names;
}

using EnvValues = std::vector<std::pair<std::string, std::string>>;

class PolicyEnv {
 public:
  explicit PolicyEnv(const EnvValues& values = {}) {
    for (const auto& n : policySettings()) scoped_.push_back(std::make_unique<core::env::ScopedSet>(n, std::nullopt));
    for (const auto& [k, v] : values) scoped_.push_back(std::make_unique<core::env::ScopedSet>(k, v));
  }
  // Destroyed in reverse, so the first saved values come back last.
  ~PolicyEnv() {
    while (!scoped_.empty()) scoped_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<core::env::ScopedSet>> scoped_;
};

}  // namespace qorvan::auth::testing

#pragma once
// Enforcement waves (the areas of the API where enforce mode refuses, each
// armed by its own switch) and the audit counters of the route policy.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/route_policy.hpp"

namespace qorvan::auth {

class ExplicitGateTable;
struct ExplicitGateEntry;

// A switch arms its wave when it is unset or blank, or when its trimmed
// value is exactly "1"; any other value leaves the wave unarmed.
bool UsersAdminWaveEnforceEnabled();      // QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN
bool DatabaseWaveEnforceEnabled();        // QORVAN_ROUTE_POLICY_ENFORCE_DATABASE
bool OpsSettingsWaveEnforceEnabled();     // QORVAN_ROUTE_POLICY_ENFORCE_OPS_SETTINGS
bool MaintenanceWaveEnforceEnabled();     // QORVAN_ROUTE_POLICY_ENFORCE_MAINTENANCE
bool RestaurantWaveEnforceEnabled();      // QORVAN_ROUTE_POLICY_ENFORCE_RESTAURANT
bool ReceptionWaveEnforceEnabled();       // QORVAN_ROUTE_POLICY_ENFORCE_RECEPTION
bool DeliveryWaveEnforceEnabled();        // QORVAN_ROUTE_POLICY_ENFORCE_DELIVERY
bool PharmacyWaveEnforceEnabled();        // QORVAN_ROUTE_POLICY_ENFORCE_PHARMACY
bool OpsOperationalWaveEnforceEnabled();  // QORVAN_ROUTE_POLICY_ENFORCE_OPS
bool HospitalWaveEnforceEnabled();        // QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL
bool ClinicWaveEnforceEnabled();          // QORVAN_ROUTE_POLICY_ENFORCE_CLINIC

constexpr size_t kEnforceWaveCount = 11;

struct WaveState {
  std::string_view key;  // snapshot key: "usersAdmin", "database", ...
  bool armed = false;
};
// The eleven switch states in wave order.
std::array<WaveState, kEnforceWaveCount> ActiveEnforceWaves();

// True only in enforce mode for a request inside an armed wave.
bool EnforceBlockEnabled(std::string_view method, std::string_view path, const ExplicitGateTable& gates);
// The wave test alone, for a mode already read.
bool EnforceBlockEnabled(Mode mode, std::string_view method, std::string_view path, const ExplicitGateTable& gates);
// The same with the request's gate entry already looked up (nullptr: none).
bool EnforceBlockEnabled(Mode mode, std::string_view method, std::string_view path, const ExplicitGateTable& gates,
                         const ExplicitGateEntry* gate);

struct AuditDenyRow {
  std::string token;  // the policy label
  uint64_t count = 0;
};

// Checks and denials of the route policy. The process has one (below);
// tests make their own.
class PolicyAuditCounters {
 public:
  PolicyAuditCounters();
  ~PolicyAuditCounters();
  PolicyAuditCounters(const PolicyAuditCounters&) = delete;
  PolicyAuditCounters& operator=(const PolicyAuditCounters&) = delete;

  void record(std::string_view label, bool allowed);
  uint64_t totalChecks() const { return total_.load(std::memory_order_relaxed); }
  uint64_t wouldDeny() const { return deny_.load(std::memory_order_relaxed); }
  // Labels with a count above zero, highest count first, then by label.
  std::vector<AuditDenyRow> denyRows() const;

 private:
  // Labels spread over shards, each a read-mostly map of atomic counters:
  // a denial under a known label takes only a shared lock on its shard.
  struct Shard {
    mutable std::shared_mutex mu;
    std::map<std::string, std::unique_ptr<std::atomic<uint64_t>>, std::less<>> counts;
  };
  static constexpr size_t kShards = 16;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> deny_{0};
  std::array<Shard, kShards> shards_;
};

PolicyAuditCounters& policyAuditCounters();
void RecordPolicyAudit(std::string_view label, bool allowed);

struct AuditSnapshot {
  std::string mode;
  std::array<WaveState, kEnforceWaveCount> enforceWaves{};
  uint64_t totalChecks = 0;
  uint64_t wouldDeny = 0;
  std::vector<AuditDenyRow> wouldDenyByToken;
};
AuditSnapshot AuditSnapshotNow();
AuditSnapshot AuditSnapshotNow(const PolicyAuditCounters& counters);
// {"mode", "enforceWaves": {key: bool}, "totalChecks", "wouldDeny",
//  "wouldDenyByToken": [{"token", "count"}]}
void to_json(nlohmann::json& j, const AuditSnapshot& s);

}  // namespace qorvan::auth

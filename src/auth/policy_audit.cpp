/*
 * Tells whether enforce mode may refuse a request, and counts what the route policy checked and
 * denied. A table of waves pairs a snapshot key and an environment switch with a membership test.
 * The block test walks the table, passes over unarmed waves and stops at the first wave that holds
 * the request. Switches are read from the environment on each call, so nothing about them is
 * cached. Counts live in one process-wide object, and a snapshot joins them with the mode and the
 * switch states for JSON.
 */
#include "auth/policy_audit.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "auth/explicit_gates.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace qorvan::auth {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Unset or blank arms the wave: an installation that never heard of the
// switches gets the enforcement; only a set value other than "1" opts out.
bool waveSwitch(std::string_view name) {
  auto v = core::env::lookup(name);
  if (!v) return true;
  // Only a trimmed "1" or a blank value arms: " 1 " does, while "0" and also "true" do not.
  std::string_view t = core::text::trim_space(*v);
  return t.empty() || t == "1";
}

// Tries the gate's single token first, then its alternatives, and one match is enough. A null or
// inactive gate matches nothing, and an empty single token is passed over before the test.
template <typename Pred>
bool gateHasToken(const ExplicitGateEntry* gate, Pred pred) {
  if (!gate || !gate->Policy.Active()) return false;
  if (!gate->Policy.Token.empty() && pred(core::text::trim_space(gate->Policy.Token))) return true;
  for (const auto& t : gate->Policy.AnyOf) {
    if (pred(core::text::trim_space(t))) return true;
  }
  return false;
}

bool gateHasPrefix(const ExplicitGateEntry* gate, std::string_view prefix) {
  return gateHasToken(gate, [&](std::string_view t) { return startsWith(t, prefix); });
}

bool gateIsOpsSettings(const ExplicitGateEntry* gate) {
  return gateHasToken(gate, [](std::string_view t) { return t == "ops.settings"; });
}

// What a wave looks at of a request, worked out once.
struct WaveRequest {
  // The views and the gate table reference belong to the caller, so a WaveRequest must not outlive
  // the call that built it. Only the lower-cased path is owned; the path itself keeps the spelling
  // of the request for the lookups.
  std::string_view method;
  std::string_view path;
  std::string lowered;
  const ExplicitGateTable& gates;
  const ExplicitGateEntry* gate;
};

using Membership = bool (*)(const WaveRequest&);

struct Wave {
  std::string_view key;
  std::string_view env;
  Membership in;
};

// The resource is compared exactly with lower-case names, so it must come from the lowered path:
// "/API/v1/Users/5" still gives "users". A gate with a "users." token brings in routes elsewhere.
bool inUsersAdmin(const WaveRequest& r) {
  return isUsersAdminResource(apiV1Resource(r.lowered)) || gateHasPrefix(r.gate, "users.");
}
// Membership follows from method and path alone. Other paths under the database prefix give a skip
// policy and stay outside this wave.
bool inDatabase(const WaveRequest& r) { return policyTokenForDatabase(r.method, r.path).Active(); }
bool inOpsSettings(const WaveRequest& r) {
  // The prefix is only a first filter; the full classification decides. A plain read of i18n gives
  // a skip policy and stays out unless an active gate covers it, while a write gives
  // "ops.settings" and is in.
  if (startsWith(r.lowered, "/api/v1/i18n") && PolicyTokenFor(r.method, r.path, r.gates).Active()) return true;
  return gateIsOpsSettings(r.gate);
}
// A gate naming "ops.settings" is left to the opsSettings wave, even when its alternatives hold
// other "ops." tokens, so that this switch does not arm it too.
bool inOpsOperational(const WaveRequest& r) { return !gateIsOpsSettings(r.gate) && gateHasPrefix(r.gate, "ops."); }

template <const char* Prefix>
bool inPrefix(const WaveRequest& r) {
  return gateHasPrefix(r.gate, Prefix);
}

// These are named arrays because a string literal cannot be a template argument; each
// instantiation of inPrefix is then a plain function that fits the Membership pointer.
constexpr char kMaintenance[] = "maintenance.";
constexpr char kRestaurant[] = "restaurant.";
constexpr char kReception[] = "reception.";
constexpr char kDelivery[] = "delivery.";
constexpr char kPharmacy[] = "pharmacy.";
constexpr char kHospital[] = "hospital.";
constexpr char kClinic[] = "clinic.";

// The row order is part of the contract: the accessors below pick rows by number, and the snapshot
// array follows the same order. Moving a row means changing those numbers as well.
constexpr std::array<Wave, kEnforceWaveCount> kWaves = {{
    {"usersAdmin", "QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN", inUsersAdmin},
    {"database", "QORVAN_ROUTE_POLICY_ENFORCE_DATABASE", inDatabase},
    {"opsSettings", "QORVAN_ROUTE_POLICY_ENFORCE_OPS_SETTINGS", inOpsSettings},
    {"maintenance", "QORVAN_ROUTE_POLICY_ENFORCE_MAINTENANCE", inPrefix<kMaintenance>},
    {"restaurant", "QORVAN_ROUTE_POLICY_ENFORCE_RESTAURANT", inPrefix<kRestaurant>},
    {"reception", "QORVAN_ROUTE_POLICY_ENFORCE_RECEPTION", inPrefix<kReception>},
    {"delivery", "QORVAN_ROUTE_POLICY_ENFORCE_DELIVERY", inPrefix<kDelivery>},
    {"pharmacy", "QORVAN_ROUTE_POLICY_ENFORCE_PHARMACY", inPrefix<kPharmacy>},
    {"opsOperational", "QORVAN_ROUTE_POLICY_ENFORCE_OPS", inOpsOperational},
    {"hospital", "QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL", inPrefix<kHospital>},
    {"clinic", "QORVAN_ROUTE_POLICY_ENFORCE_CLINIC", inPrefix<kClinic>},
}};

}  // namespace

bool UsersAdminWaveEnforceEnabled() { return waveSwitch(kWaves[0].env); }
bool DatabaseWaveEnforceEnabled() { return waveSwitch(kWaves[1].env); }
bool OpsSettingsWaveEnforceEnabled() { return waveSwitch(kWaves[2].env); }
bool MaintenanceWaveEnforceEnabled() { return waveSwitch(kWaves[3].env); }
bool RestaurantWaveEnforceEnabled() { return waveSwitch(kWaves[4].env); }
bool ReceptionWaveEnforceEnabled() { return waveSwitch(kWaves[5].env); }
bool DeliveryWaveEnforceEnabled() { return waveSwitch(kWaves[6].env); }
bool PharmacyWaveEnforceEnabled() { return waveSwitch(kWaves[7].env); }
bool OpsOperationalWaveEnforceEnabled() { return waveSwitch(kWaves[8].env); }
bool HospitalWaveEnforceEnabled() { return waveSwitch(kWaves[9].env); }
bool ClinicWaveEnforceEnabled() { return waveSwitch(kWaves[10].env); }

std::array<WaveState, kEnforceWaveCount> ActiveEnforceWaves() {
  std::array<WaveState, kEnforceWaveCount> out{};
  for (size_t i = 0; i < kWaves.size(); ++i) out[i] = WaveState{kWaves[i].key, waveSwitch(kWaves[i].env)};
  return out;
}

bool EnforceBlockEnabled(std::string_view method, std::string_view path, const ExplicitGateTable& gates) {
  return EnforceBlockEnabled(CurrentMode(), method, path, gates);
}

namespace {

// The gate comes as a callable so that its lookup, like the lower-casing of the path, is spent
// only in enforce mode and once some wave is armed.
template <typename GateFn>
bool enforceBlock(Mode mode, std::string_view method, std::string_view path, const ExplicitGateTable& gates,
                  GateFn gate) {
  if (mode != Mode::Enforce) return false;
  std::optional<WaveRequest> req;  // built at the first armed wave
  for (const auto& w : kWaves) {
    if (!waveSwitch(w.env)) continue;
    if (!req) req.emplace(WaveRequest{method, path, core::text::ascii_lower(path), gates, gate()});
    if (w.in(*req)) return true;
  }
  return false;
}

}  // namespace

bool EnforceBlockEnabled(Mode mode, std::string_view method, std::string_view path, const ExplicitGateTable& gates) {
  return enforceBlock(mode, method, path, gates, [&] { return gates.find(method, path); });
}

// A null gate here means the lookup found none; it is not repeated.
bool EnforceBlockEnabled(Mode mode, std::string_view method, std::string_view path, const ExplicitGateTable& gates,
                         const ExplicitGateEntry* gate) {
  return enforceBlock(mode, method, path, gates, [gate] { return gate; });
}

PolicyAuditCounters::PolicyAuditCounters() = default;
PolicyAuditCounters::~PolicyAuditCounters() = default;

// The totals rise before the label is looked at, so a denial with an empty label counts in
// wouldDeny but gets no row. Recording ("a", true), ("a", false) and ("", false) gives 3 checks, 2
// denials and one row with count 1.
void PolicyAuditCounters::record(std::string_view label, bool allowed) {
  total_.fetch_add(1, std::memory_order_relaxed);
  if (allowed) return;
  deny_.fetch_add(1, std::memory_order_relaxed);
  if (label.empty()) return;
  Shard& sh = shards_[std::hash<std::string_view>{}(label) % kShards];
  {
    // A shared lock is enough to raise a known counter, since the counter is atomic and the map
    // does not change. The inner block must end before the exclusive lock is taken: a thread still
    // holding the shared one would block itself.
    std::shared_lock lk(sh.mu);
    auto it = sh.counts.find(label);
    if (it != sh.counts.end()) {
      it->second->fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  std::unique_lock lk(sh.mu);
  // Looked up again because another thread may have added the label between the two locks; its
  // counter is then used.
  auto it = sh.counts.find(label);
  if (it == sh.counts.end()) {
    it = sh.counts.emplace(std::string(label), std::make_unique<std::atomic<uint64_t>>(0)).first;
  }
  it->second->fetch_add(1, std::memory_order_relaxed);
}

// Shards are locked one after another, so the rows are not a picture of a single instant while
// denials are being recorded.
std::vector<AuditDenyRow> PolicyAuditCounters::denyRows() const {
  std::vector<AuditDenyRow> rows;
  for (const auto& sh : shards_) {
    std::shared_lock lk(sh.mu);
    for (const auto& [label, n] : sh.counts) {
      uint64_t c = n->load(std::memory_order_relaxed);
      if (c > 0) rows.push_back(AuditDenyRow{label, c});
    }
  }
  std::sort(rows.begin(), rows.end(), [](const AuditDenyRow& a, const AuditDenyRow& b) {
    // Ties fall back to the label, which hides the shard order: b=2, a=2, c=5 comes out as c, a,
    // b.
    if (a.count != b.count) return a.count > b.count;
    return a.token < b.token;
  });
  return rows;
}

PolicyAuditCounters& policyAuditCounters() {
  static PolicyAuditCounters counters;
  return counters;
}

void RecordPolicyAudit(std::string_view label, bool allowed) { policyAuditCounters().record(label, allowed); }

AuditSnapshot AuditSnapshotNow() { return AuditSnapshotNow(policyAuditCounters()); }

// Rows and totals are read in separate steps under no common lock, so under load they can differ
// by the denials recorded in between.
AuditSnapshot AuditSnapshotNow(const PolicyAuditCounters& counters) {
  AuditSnapshot s;
  s.wouldDenyByToken = counters.denyRows();
  s.mode = std::string(ModeName(CurrentMode()));
  s.enforceWaves = ActiveEnforceWaves();
  s.totalChecks = counters.totalChecks();
  s.wouldDeny = counters.wouldDeny();
  return s;
}

void to_json(nlohmann::json& j, const AuditSnapshot& s) {
  j = nlohmann::json::object();
  j["mode"] = s.mode;
  // A plain nlohmann::json object sorts its keys, so the waves appear alphabetically and not in
  // table order.
  nlohmann::json waves = nlohmann::json::object();
  for (const auto& w : s.enforceWaves) waves[std::string(w.key)] = w.armed;
  j["enforceWaves"] = std::move(waves);
  j["totalChecks"] = s.totalChecks;
  j["wouldDeny"] = s.wouldDeny;
  // Created as an array so that a snapshot without denials shows [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& r : s.wouldDenyByToken) rows.push_back({{"token", r.token}, {"count", r.count}});
  j["wouldDenyByToken"] = std::move(rows);
}

}  // namespace qorvan::auth

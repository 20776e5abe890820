#include "session/pool_profile.hpp"

#include <atomic>
#include <climits>
#include <mutex>
#include <shared_mutex>

#include "core/context.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::session {

const core::Error ErrPoolOutOfRange("poolOutOfRange");
const core::Error ErrPoolIdleExceedsOpen("poolIdleExceedsOpen");

namespace {

constexpr std::chrono::nanoseconds kConnectPingTimeout = std::chrono::seconds(30);

constexpr PoolProfile kDefaultProfile{DefaultMaxOpenConns, DefaultMaxIdleConns, DefaultConnMaxLifetime,
                                      DefaultConnMaxIdleTime};
constexpr PoolProfile kEmbeddedProfile{embeddedMaxOpenConns, embeddedMaxIdleConns, DefaultConnMaxLifetime,
                                       embeddedConnMaxIdleTime};

std::shared_mutex profileMu;
PoolProfile activeProfile = kDefaultProfile;

std::mutex connTypeMu;
std::string connType = "embedded";

std::atomic<int64_t> pingTimeoutNs{kConnectPingTimeout.count()};

bool isEmbedded(std::string_view connectionType) { return core::text::trim_space(connectionType) == "embedded"; }

int toInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string resolvedType(std::string_view connectionType) {
  std::string t = core::text::to_lower(core::text::trim_space(connectionType));
  if (t == "server" || t == "client") return t;
  return "embedded";
}

std::string typeFor(std::string_view connectionType) {
  if (core::text::trim_space(connectionType).empty()) return DatabaseConnectionType();
  return resolvedType(connectionType);
}

core::Error asError(const std::exception& e) {
  if (auto* ce = dynamic_cast<const core::Error*>(&e)) return *ce;
  return core::Error(e.what());
}

std::shared_ptr<db::Database> openHandle(std::string_view dsn, std::string_view connectionType) {
  try {
    return db::Database::open({.dsn = std::string(dsn), .connection_type = typeFor(connectionType)});
  } catch (const std::exception& e) {
    throw core::wrapf(asError(e), "open connection: ");
  }
}

// Pings under a fresh time-out that no request can end.
void pingFresh(db::Database& handle) {
  auto ctx = core::Context::with_timeout(core::Context::background(), std::chrono::nanoseconds(pingTimeoutNs.load()));
  try {
    handle.ping(ctx);
  } catch (...) {
    ctx.cancel();
    throw;
  }
  ctx.cancel();
}

void applyProfile(db::Database* handle) {
  if (!handle) return;
  PoolProfile p;
  {
    std::shared_lock lk(profileMu);
    p = activeProfile;
  }
  handle->set_max_open_conns(toInt(p.maxOpenConns));
  handle->set_max_idle_conns(toInt(p.maxIdleConns));
  handle->set_conn_max_lifetime(p.connMaxLifetime);
  handle->set_conn_max_idle_time(p.connMaxIdleTime);
}

}  // namespace

PoolLimits ProfileDefaultLimits(std::string_view connectionType) {
  if (isEmbedded(connectionType)) return {embeddedMaxOpenConns, embeddedMaxIdleConns};
  return {DefaultMaxOpenConns, DefaultMaxIdleConns};
}

ClampedPoolLimits ClampPoolLimits(int64_t maxOpen, int64_t maxIdle) {
  if (maxOpen < PoolMaxOpenMin || maxOpen > PoolMaxOpenMax) return {0, 0, &ErrPoolOutOfRange};
  if (maxIdle < PoolMaxIdleMin) return {0, 0, &ErrPoolOutOfRange};
  if (maxIdle > maxOpen) return {0, 0, &ErrPoolIdleExceedsOpen};
  return {maxOpen, maxIdle, nullptr};
}

void SetActiveProfile(std::string_view connectionType) {
  SetDatabaseConnectionType(connectionType);
  std::string chosen = core::env::trimmed("QORVAN_POOL_PROFILE");
  if (chosen.empty()) chosen = std::string(connectionType);
  const PoolProfile& p = isEmbedded(chosen) ? kEmbeddedProfile : kDefaultProfile;
  std::unique_lock lk(profileMu);
  activeProfile = p;
}

void ApplyManifestPoolOverrides(const ManifestPoolLimits* manifest) {
  if (!manifest) return;
  std::unique_lock lk(profileMu);
  int64_t open = manifest->PoolMaxOpenConns > 0 ? manifest->PoolMaxOpenConns : activeProfile.maxOpenConns;
  int64_t idle = manifest->PoolMaxIdleConns > 0 ? manifest->PoolMaxIdleConns : activeProfile.maxIdleConns;
  ClampedPoolLimits c = ClampPoolLimits(open, idle);
  if (c.err) return;
  activeProfile.maxOpenConns = c.maxOpen;
  activeProfile.maxIdleConns = c.maxIdle;
}

EffectivePoolLimits EffectivePoolLimitsFromManifest(std::string_view connectionType, const ManifestPoolLimits* manifest) {
  PoolLimits prof = ProfileDefaultLimits(connectionType);
  if (!manifest) return {prof.maxOpen, prof.maxIdle, prof.maxOpen, prof.maxIdle, false};
  int64_t open = manifest->PoolMaxOpenConns > 0 ? manifest->PoolMaxOpenConns : prof.maxOpen;
  int64_t idle = manifest->PoolMaxIdleConns > 0 ? manifest->PoolMaxIdleConns : prof.maxIdle;
  bool configured = manifest->PoolMaxOpenConns > 0 && manifest->PoolMaxIdleConns > 0;
  if (ClampPoolLimits(open, idle).err) {
    open = prof.maxOpen;
    idle = prof.maxIdle;
  }
  return {open, idle, prof.maxOpen, prof.maxIdle, configured};
}

PoolProfile ActiveProfile() {
  std::shared_lock lk(profileMu);
  return activeProfile;
}

void ApplyPoolSettings(db::Database* handle) { applyProfile(handle); }

void ApplyFilesPoolSettings(db::Database* handle) { applyProfile(handle); }

void SetDatabaseConnectionType(std::string_view connectionType) {
  std::string t = resolvedType(connectionType);
  std::lock_guard lk(connTypeMu);
  connType = std::move(t);
}

std::string DatabaseConnectionType() {
  std::lock_guard lk(connTypeMu);
  return connType;
}

std::shared_ptr<db::Database> Connect(const core::config::DatabaseConfig& cfg, std::string_view connectionType) {
  std::shared_ptr<db::Database> handle = openHandle(cfg.DSN, connectionType);
  ApplyPoolSettings(handle.get());
  try {
    pingFresh(*handle);
  } catch (const std::exception& e) {
    handle->close();
    throw core::wrapf(asError(e), "ping firebird: ");
  }
  return handle;
}

void PingDSN(std::string_view dsn, std::string_view connectionType) {
  std::shared_ptr<db::Database> handle = openHandle(dsn, connectionType);
  try {
    pingFresh(*handle);
  } catch (const std::exception& e) {
    handle->close();
    throw core::wrapf(asError(e), "ping: ");
  }
  handle->close();
}

void setConnectPingTimeoutForTest(std::chrono::nanoseconds d) {
  pingTimeoutNs.store(d.count() > 0 ? d.count() : kConnectPingTimeout.count());
}

}  // namespace qorvan::session

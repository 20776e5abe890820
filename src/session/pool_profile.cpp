/*
 * Decides the limits and connection type that database handles get, and opens and pings handles
 * outside the shared pools. SetActiveProfile must run before ApplyManifestPoolOverrides, because
 * it replaces the whole profile and would wipe out limits applied earlier. The profile and
 * connection type are guarded by mu_, and the ping time-out is an atomic of its own.
 */
#include "session/pool_profile.hpp"

#include <climits>
#include <mutex>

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

bool isEmbedded(std::string_view connectionType) { return core::text::trim_space(connectionType) == "embedded"; }

// Saturates instead of wrapping: 5000000000 becomes 2147483647 where int has 32 bits.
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

// A core::Error is copied as one, so wrapf extends the original error; any other exception passes
// on just its text.
core::Error asError(const std::exception& e) {
  if (auto* ce = dynamic_cast<const core::Error*>(&e)) return *ce;
  return core::Error(e.what());
}

}  // namespace

PoolLimits ProfileDefaultLimits(std::string_view connectionType) {
  if (isEmbedded(connectionType)) return {embeddedMaxOpenConns, embeddedMaxIdleConns};
  return {DefaultMaxOpenConns, DefaultMaxIdleConns};
}

ClampedPoolLimits ClampPoolLimits(int64_t maxOpen, int64_t maxIdle) {
  // Range is tested before the relation of the two values: 3/5 gives ErrPoolOutOfRange, while
  // 10/12 gives ErrPoolIdleExceedsOpen. maxIdle needs no upper bound of its own, since it may not
  // exceed maxOpen.
  if (maxOpen < PoolMaxOpenMin || maxOpen > PoolMaxOpenMax) return {0, 0, &ErrPoolOutOfRange};
  if (maxIdle < PoolMaxIdleMin) return {0, 0, &ErrPoolOutOfRange};
  if (maxIdle > maxOpen) return {0, 0, &ErrPoolIdleExceedsOpen};
  return {maxOpen, maxIdle, nullptr};
}

EffectivePoolLimits EffectivePoolLimitsFromManifest(std::string_view connectionType,
                                                    const ManifestPoolLimits* manifest) {
  PoolLimits prof = ProfileDefaultLimits(connectionType);
  if (!manifest) return {prof.maxOpen, prof.maxIdle, prof.maxOpen, prof.maxIdle, false};
  // Each unset value is filled from the profile before the pair is checked. For "embedded", a
  // manifest of 12/0 gives 12/4, which passes; 0/10 gives 8/10, which fails and falls back to 8/4.
  int64_t open = manifest->PoolMaxOpenConns > 0 ? manifest->PoolMaxOpenConns : prof.maxOpen;
  int64_t idle = manifest->PoolMaxIdleConns > 0 ? manifest->PoolMaxIdleConns : prof.maxIdle;
  // Tells that the manifest sets both values, not that they were accepted: 100/10 returns the
  // profile's limits with configured true.
  bool configured = manifest->PoolMaxOpenConns > 0 && manifest->PoolMaxIdleConns > 0;
  // A refused pair is replaced as a whole, so a manifest value is not mixed with a profile value
  // it was not checked against.
  if (ClampPoolLimits(open, idle).err) {
    open = prof.maxOpen;
    idle = prof.maxIdle;
  }
  return {open, idle, prof.maxOpen, prof.maxIdle, configured};
}

void PoolSettings::SetActiveProfile(std::string_view connectionType) {
  // Called before lk is taken, because it locks mu_ itself and a shared_mutex must not be locked
  // twice by one thread.
  SetDatabaseConnectionType(connectionType);
  std::string chosen = core::env::trimmed("QORVAN_POOL_PROFILE");
  if (chosen.empty()) chosen = std::string(connectionType);
  const PoolProfile& p = isEmbedded(chosen) ? kEmbeddedProfile : kDefaultProfile;
  std::unique_lock lk(mu_);
  profile_ = p;
}

void PoolSettings::ApplyManifestPoolOverrides(const ManifestPoolLimits* manifest) {
  if (!manifest) return;
  std::unique_lock lk(mu_);
  // Unset values come from the active profile, which may already hold earlier overrides, so a
  // second call builds on the first. The lock spans reading and writing, so the profile cannot be
  // switched in between.
  int64_t open = manifest->PoolMaxOpenConns > 0 ? manifest->PoolMaxOpenConns : profile_.maxOpenConns;
  int64_t idle = manifest->PoolMaxIdleConns > 0 ? manifest->PoolMaxIdleConns : profile_.maxIdleConns;
  ClampedPoolLimits c = ClampPoolLimits(open, idle);
  if (c.err) return;
  profile_.maxOpenConns = c.maxOpen;
  profile_.maxIdleConns = c.maxIdle;
}

PoolProfile PoolSettings::ActiveProfile() const {
  std::shared_lock lk(mu_);
  return profile_;
}

void PoolSettings::ApplyPoolSettings(db::Database* handle) const {
  if (!handle) return;
  // Works on a copy, so the four values belong to one profile and mu_ is not held during calls on
  // the handle.
  const PoolProfile p = ActiveProfile();
  handle->set_max_open_conns(toInt(p.maxOpenConns));
  handle->set_max_idle_conns(toInt(p.maxIdleConns));
  handle->set_conn_max_lifetime(p.connMaxLifetime);
  handle->set_conn_max_idle_time(p.connMaxIdleTime);
}

void PoolSettings::ApplyFilesPoolSettings(db::Database* handle) const { ApplyPoolSettings(handle); }

void PoolSettings::SetDatabaseConnectionType(std::string_view connectionType) {
  std::string t = resolvedType(connectionType);
  std::unique_lock lk(mu_);
  connType_ = std::move(t);
}

std::string PoolSettings::DatabaseConnectionType() const {
  std::shared_lock lk(mu_);
  return connType_;
}

std::string PoolSettings::typeFor(std::string_view connectionType) const {
  if (core::text::trim_space(connectionType).empty()) return DatabaseConnectionType();
  return resolvedType(connectionType);
}

std::shared_ptr<db::Database> PoolSettings::openHandle(std::string_view dsn, std::string_view connectionType) const {
  try {
    return db::Database::open({.dsn = std::string(dsn), .connection_type = typeFor(connectionType)});
  } catch (const std::exception& e) {
    throw core::wrapf(asError(e), "open connection: ");
  }
}

// Pings under a fresh time-out that no request can end.
void PoolSettings::pingFresh(db::Database& handle) const {
  // The time-out is read at each ping, so setConnectPingTimeout affects later checks without
  // taking mu_.
  auto ctx = core::Context::with_timeout(core::Context::background(), std::chrono::nanoseconds(pingTimeoutNs_.load()));
  try {
    handle.ping(ctx);
  } catch (...) {
    ctx.cancel();
    throw;
  }
  ctx.cancel();
}

std::shared_ptr<db::Database> PoolSettings::Connect(const core::config::DatabaseConfig& cfg,
                                                    std::string_view connectionType) const {
  std::shared_ptr<db::Database> handle = openHandle(cfg.DSN, connectionType);
  // The limits are set before the ping, so the check already runs on a configured handle.
  ApplyPoolSettings(handle.get());
  try {
    pingFresh(*handle);
  } catch (const std::exception& e) {
    // The caller has not received the handle yet, so it is closed here before the error leaves.
    handle->close();
    throw core::wrapf(asError(e), "ping firebird: ");
  }
  return handle;
}

void PoolSettings::PingDSN(std::string_view dsn, std::string_view connectionType) const {
  std::shared_ptr<db::Database> handle = openHandle(dsn, connectionType);
  try {
    pingFresh(*handle);
  } catch (const std::exception& e) {
    handle->close();
    throw core::wrapf(asError(e), "ping: ");
  }
  handle->close();
}

void PoolSettings::setConnectPingTimeout(std::chrono::nanoseconds d) {
  pingTimeoutNs_.store(d.count() > 0 ? d.count() : kConnectPingTimeout.count());
}

}  // namespace qorvan::session

#pragma once
// The pool profile: the four limits that every database handle gets (max
// open, max idle, lifetime, idle time), chosen once at start-up from the
// installation's connection type and its manifest limits; and the two ways
// of opening a database outside the shared pools, Connect (open, configure,
// check) and PingDSN (open, check, close).
#include <chrono>
#include <cstdint>
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/error.hpp"
#include "db/fwd.hpp"

namespace qorvan::session {

struct PoolProfile {
  int64_t maxOpenConns = 0;
  int64_t maxIdleConns = 0;
  std::chrono::nanoseconds connMaxLifetime{0};
  std::chrono::nanoseconds connMaxIdleTime{0};
  friend bool operator==(const PoolProfile&, const PoolProfile&) = default;
};

inline constexpr int64_t DefaultMaxOpenConns = 16;
inline constexpr int64_t DefaultMaxIdleConns = 6;
inline constexpr std::chrono::nanoseconds DefaultConnMaxLifetime = std::chrono::minutes(30);
inline constexpr std::chrono::nanoseconds DefaultConnMaxIdleTime = std::chrono::minutes(10);
inline constexpr int64_t embeddedMaxOpenConns = 8;
inline constexpr int64_t embeddedMaxIdleConns = 4;
inline constexpr std::chrono::nanoseconds embeddedConnMaxIdleTime = std::chrono::minutes(10);
inline constexpr int64_t PoolMaxOpenMin = 4;
inline constexpr int64_t PoolMaxOpenMax = 64;
inline constexpr int64_t PoolMaxIdleMin = 1;

// The two refusals of ClampPoolLimits; their texts are client message codes.
// Compare by address: r.err == &ErrPoolOutOfRange.
extern const core::Error ErrPoolOutOfRange;       // "poolOutOfRange"
extern const core::Error ErrPoolIdleExceedsOpen;  // "poolIdleExceedsOpen"

struct PoolLimits {
  int64_t maxOpen = 0;
  int64_t maxIdle = 0;
  friend bool operator==(const PoolLimits&, const PoolLimits&) = default;
};

struct ClampedPoolLimits {
  int64_t maxOpen = 0;
  int64_t maxIdle = 0;
  const core::Error* err = nullptr;  // nullptr, &ErrPoolOutOfRange or &ErrPoolIdleExceedsOpen
};

struct EffectivePoolLimits {
  int64_t maxOpen = 0;
  int64_t maxIdle = 0;
  int64_t profileMaxOpen = 0;
  int64_t profileMaxIdle = 0;
  bool manifestConfigured = false;
  friend bool operator==(const EffectivePoolLimits&, const EffectivePoolLimits&) = default;
};

// 8/4 for exactly "embedded" (after trimming, case-sensitive), else 16/6.
// Reads no setting.
PoolLimits ProfileDefaultLimits(std::string_view connectionType);

// The one validation rule of pool limits: both values unchanged and no
// error, or both 0 with one of the two errors. Never adjusts a value.
ClampedPoolLimits ClampPoolLimits(int64_t maxOpen, int64_t maxIdle);

// The pool limits an installation manifest sets (0 or less: not set).
struct ManifestPoolLimits {
  int64_t PoolMaxOpenConns = 0;
  int64_t PoolMaxIdleConns = 0;
};

// The limits a server of that connection type would run with under that
// manifest; changes nothing.
EffectivePoolLimits EffectivePoolLimitsFromManifest(std::string_view connectionType, const ManifestPoolLimits* manifest);

// The pool profile of one pool registry and how it opens databases: chosen
// once at start-up, then read by every open. Starts as a fresh process
// would: the default profile, embedded opens, a 30 s connect check.
class PoolSettings {
 public:
  PoolSettings() = default;
  PoolSettings(const PoolSettings&) = delete;
  PoolSettings& operator=(const PoolSettings&) = delete;

  // Picks the profile (QORVAN_POOL_PROFILE, trimmed, wins over the argument
  // when set) and replaces all four fields of the active profile. The
  // argument (the manifest's connection type) also becomes the connection
  // type of every open (see DatabaseConnectionType); the environment
  // variable names a profile only.
  void SetActiveProfile(std::string_view connectionType);

  // Replaces max open and max idle of the active profile with the
  // manifest's limits (0 or less: not set) when the pair passes
  // ClampPoolLimits; an invalid pair leaves the profile as it was,
  // silently. nullptr: no manifest.
  void ApplyManifestPoolOverrides(const ManifestPoolLimits* manifest);

  // A copy of the active profile.
  PoolProfile ActiveProfile() const;

  // Sets max open, max idle, lifetime and idle time of the handle from the
  // active profile, in that order. No handle: nothing.
  void ApplyPoolSettings(db::Database* handle) const;
  void ApplyPoolSettings(const std::shared_ptr<db::Database>& handle) const { ApplyPoolSettings(handle.get()); }
  // The same for a handle on a files database, which has no profile of its
  // own.
  void ApplyFilesPoolSettings(db::Database* handle) const;
  void ApplyFilesPoolSettings(const std::shared_ptr<db::Database>& handle) const {
    ApplyFilesPoolSettings(handle.get());
  }

  // How databases are opened: "embedded" (in-process, the default) or
  // "server"/"client" (over TCP to a Firebird server). Set by
  // SetActiveProfile or directly; the text is trimmed and lower-cased, and
  // anything but "server" or "client" counts as "embedded".
  void SetDatabaseConnectionType(std::string_view connectionType);
  std::string DatabaseConnectionType() const;

  // Opens a handle for cfg.DSN, applies the pool settings and pings it
  // under the connect time-out. The caller owns the handle (or hands it to
  // RegisterBootstrapDB). Throws "open connection: ..." or "ping firebird:
  // ..." (the cause stays attached); no handle is left open on failure. An
  // empty connection type means DatabaseConnectionType().
  std::shared_ptr<db::Database> Connect(const core::config::DatabaseConfig& cfg,
                                        std::string_view connectionType = {}) const;

  // Opens a handle for the address, pings it under the connect time-out and
  // closes it on every way out; no pool settings. Throws "open connection:
  // ..." or "ping: ...".
  void PingDSN(std::string_view dsn, std::string_view connectionType = {}) const;

  // The time-out of the checks in Connect and PingDSN (30 s); 0 or less
  // restores the default.
  void setConnectPingTimeout(std::chrono::nanoseconds d);

 private:
  std::string typeFor(std::string_view connectionType) const;
  std::shared_ptr<db::Database> openHandle(std::string_view dsn, std::string_view connectionType) const;
  void pingFresh(db::Database& handle) const;

  mutable std::shared_mutex mu_;
  PoolProfile profile_{DefaultMaxOpenConns, DefaultMaxIdleConns, DefaultConnMaxLifetime, DefaultConnMaxIdleTime};
  std::string connType_ = "embedded";
  std::atomic<int64_t> pingTimeoutNs_{std::chrono::nanoseconds(std::chrono::seconds(30)).count()};
};

}  // namespace qorvan::session

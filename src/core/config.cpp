/*
 * Builds the starting configuration from environment variables, with .env loaded before the first
 * of them is read. Numbers are parsed strictly and, apart from the port, checked against a range;
 * a bad one stops the load with an error naming its variable. The database address comes from the
 * first source that yields one, and one of those sources is a callback that another library
 * registers, kept behind a mutex.
 */
#include "core/config.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "core/dotenv.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::core::config {
namespace {

constexpr const char* kFallbackDatabase = "../data/QORVANDB.FDB";

struct ResolverSlot {
  std::mutex mu;
  std::function<std::string()> fn;
};

// Setter and reader share this one slot; take its mutex before touching fn.
ResolverSlot& resolver_slot() {
  static ResolverSlot s;
  return s;
}

std::string default_dsn_of_relative(std::string_view path) {
  std::string abs;
  try {
    abs = firebird::AbsPath(path);
  } catch (const Error& e) {
    // The prefix names QORVAN_DATABASE for the fallback path as well, since both come through
    // here.
    throw Error("QORVAN_DATABASE: ", e);
  }
  return firebird::DefaultDSN(abs);
}

}  // namespace

std::string ServerConfig::Address() const { return fmt::format("{}:{}", Host, Port); }

std::string getEnv(std::string_view name, std::string_view def) {
  std::string v = env::get(name);
  if (v.empty()) return std::string(def);
  return v;
}

int64_t ParseInt64(std::string_view s) {
  text::IntFault fault{};
  if (auto v = text::parse_int64(s, &fault)) return *v;
  throw Error(fmt::format("parsing {}: {}", text::quote(s),
                          fault == text::IntFault::Range ? "value out of range" : "invalid syntax"));
}

void SetInstallMainPathResolver(std::function<std::string()> fn) {
  auto& s = resolver_slot();
  std::lock_guard lk(s.mu);
  s.fn = std::move(fn);
}

std::string resolveDatabaseDSN() {
  // Trimmed first, so a value of blanks counts as unset and the next source is tried.
  std::string db(text::trim_space(env::get("QORVAN_DATABASE")));
  if (!db.empty()) return default_dsn_of_relative(db);

  std::string dsn(text::trim_space(env::get("FIREBIRD_DSN")));
  if (!dsn.empty()) return dsn;

  std::function<std::string()> resolver;
  {
    auto& s = resolver_slot();
    std::lock_guard lk(s.mu);
    // Copied under the lock and called after it is released, so a slow resolver blocks no one and
    // may itself call SetInstallMainPathResolver without deadlock.
    resolver = s.fn;
  }
  if (resolver) {
    std::string main;
    try {
      main = resolver();
    } catch (const std::exception&) {
      main.clear();  // no installation found: the next source decides
    }
    std::string_view t = text::trim_space(main);
    if (!t.empty()) return firebird::DefaultDSN(t);
  }

  return default_dsn_of_relative(kFallbackDatabase);
}

Config Load() {
  // Must come before the first getEnv, or settings given only in .env would be missed.
  dotenv::Load(".env");

  Config cfg;
  std::string port = getEnv("SERVER_PORT", "8080");
  try {
    cfg.Server.Port = ParseInt64(port);
  } catch (const Error& e) {
    throw Error("invalid SERVER_PORT: ", e);
  }
  struct Number {
    const char* name;
    // A reference into cfg: the loop below writes straight to the field.
    int64_t& value;
    int64_t least, most;
  } numbers[] = {
      {"SERVER_HEADER_TIMEOUT", cfg.Server.HeaderTimeoutSeconds, 1, 86400},
      {"SERVER_IDLE_TIMEOUT", cfg.Server.IdleTimeoutSeconds, 1, 86400},
      {"SERVER_BODY_TIMEOUT", cfg.Server.BodyTimeoutSeconds, 1, 86400},
      {"SERVER_MAX_CONNECTIONS_PER_CLIENT", cfg.Server.MaxConnectionsPerClient, 1, 1 << 30},
      {"SERVER_DESCRIPTOR_RESERVE", cfg.Server.DescriptorReserve, 0, 1 << 30},
  };
  for (auto& n : numbers) {
    std::string v = env::get(n.name);
    // An empty variable leaves the default from ServerConfig, such as 75 for the idle time-out.
    if (v.empty()) continue;
    try {
      n.value = ParseInt64(v);
    } catch (const Error& e) {
      throw Error(fmt::format("invalid {}: ", n.name), e);
    }
    // Both bounds are allowed: SERVER_IDLE_TIMEOUT accepts 1 and 86400 but throws on 0, while
    // SERVER_DESCRIPTOR_RESERVE accepts 0.
    if (n.value < n.least || n.value > n.most) {
      throw Error(fmt::format("invalid {}: {} is outside {}..{}", n.name, n.value, n.least, n.most));
    }
  }
  cfg.Database.DSN = resolveDatabaseDSN();
  cfg.Server.Host = getEnv("SERVER_HOST", "0.0.0.0");
  cfg.CORS.AllowOrigins = getEnv("CORS_ALLOW_ORIGINS", "*");
  return cfg;
}

}  // namespace qorvan::core::config

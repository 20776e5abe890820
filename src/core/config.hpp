#pragma once
// The server's starting configuration, loaded from the environment (and the
// optional .env file of the working folder). Errors are thrown as core::Error.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qorvan::core::config {

struct ServerConfig {
  std::string Host;  // SERVER_HOST, "0.0.0.0" when empty
  int64_t Port = 0;  // SERVER_PORT, 8080 when empty
  // Connection time-outs in seconds and limits (positive; the reserve may be 0).
  int64_t HeaderTimeoutSeconds = 30;      // SERVER_HEADER_TIMEOUT
  int64_t IdleTimeoutSeconds = 75;        // SERVER_IDLE_TIMEOUT
  int64_t BodyTimeoutSeconds = 30;        // SERVER_BODY_TIMEOUT
  int64_t MaxConnectionsPerClient = 256;  // SERVER_MAX_CONNECTIONS_PER_CLIENT
  int64_t DescriptorReserve = 512;        // SERVER_DESCRIPTOR_RESERVE
  // Host ":" Port, e.g. "0.0.0.0:8080".
  std::string Address() const;
};

struct DatabaseConfig {
  std::string DSN;  // the server's own main database
};

struct CORSConfig {
  std::string AllowOrigins;  // CORS_ALLOW_ORIGINS, "*" when empty
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  CORSConfig CORS;
};

// Reads .env (never overriding a set variable), then the settings. Throws
// "invalid SERVER_PORT: ..." (and likewise for the other SERVER_ numbers)
// wrapping the parser's error, or the error of resolveDatabaseDSN.
Config Load();

// The server's database address: QORVAN_DATABASE (made absolute), else
// FIREBIRD_DSN as written, else the installation's main database, else
// ../data/QORVANDB.FDB against the working folder.
std::string resolveDatabaseDSN();

// The variable's value, or def when the value is empty (blanks are a value).
std::string getEnv(std::string_view name, std::string_view def);

// The installation's main database path, for resolveDatabaseDSN. The
// installation library registers it (it builds on this one); it returns the
// resolved main path, "" when there is none, or throws. Without a resolver
// that source is skipped. Pass nullptr to remove it.
void SetInstallMainPathResolver(std::function<std::string()> fn);

// A decimal int64 with an optional sign and nothing else (no blanks).
// Throws core::Error: parsing "<text>": invalid syntax | value out of range.
int64_t ParseInt64(std::string_view s);

}  // namespace qorvan::core::config

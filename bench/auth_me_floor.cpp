// The database floor of GET /api/v1/auth/me: the same statements as one
// "me" (the user's profile reloaded through the shared pool, with the
// embedded profile's limits) from many threads in process, no HTTP.
// bench/login_me.sh runs it on its database once the server has stopped
// (the embedded engine opens a file in one process only).
//
//   auth_me_floor <database path> <user id> <user name> [threads] [seconds]
//
// QORVAN_USER_IDENTITY_KEY must be the server's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/login.hpp"
#include "core/context.hpp"
#include "core/dsn.hpp"
#include "session/pool_profile.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: auth_me_floor <database path> <user id> <user name> [threads] [seconds]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int64_t userID = std::atoll(argv[2]);
  const std::string username = argv[3];
  const int threads = argc > 4 ? std::atoi(argv[4]) : 64;
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 10;

  // The server's application, with its modules' ensures plugged as the
  // server's router plugs them.
  api::App app;
  const auto router = api::NewRouter(app, false, api::serverModules());
  app.pools.SetActiveProfile("embedded");
  const auto creds = core::firebird::DefaultCredentials();
  const std::string dsn = core::firebird::CanonicalDSN(creds.User, creds.Password, "127.0.0.1:3050", path);
  const core::Context bg = core::Context::background();
  try {
    auth::reloadAuthUserProfile(app, bg, dsn, userID, username);  // opens the pool outside the timing
  } catch (const std::exception& e) {
    std::fprintf(stderr, "auth_me_floor: %s\n", e.what());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0}, failed{0};
  std::vector<std::thread> ts;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < threads; ++i) {
    ts.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        try {
          auth::reloadAuthUserProfile(app, bg, dsn, userID, username);
          done.fetch_add(1, std::memory_order_relaxed);
        } catch (const std::exception&) {
          failed.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("auth/me statements in process, %d threads, %ds: %.2f profiles/s%s\n", threads, seconds,
              static_cast<double>(done.load()) / secs,
              failed.load() ? (", failures " + std::to_string(failed.load())).c_str() : "");
  app.pools.ShutdownAllPools();
  return 0;
}

// The first sign-in on a database whose users are all legacy rows (a plain
// name, no lookup, a plain-text password), as an upgrade finds them: the
// time of that POST /auth/login through the real router, of a second
// legacy user's sign-in right after, and of the hashing the background
// tasks do after the reply, for each row count given.
//
//   legacy_first_sign_in [rows ...]     (default: 1000 10000 100000)
//
// Each count runs on a fresh temporary installation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/database.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
namespace ts = qorvan::testsupport;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int signIn(const http::Router& router, const ts::SignInInstall& inst, const std::string& name, const std::string& pw,
           const std::string& ip) {
  ts::Call c{.method = "POST", .target = "/api/v1/auth/login", .body = inst.loginBody(name, pw).dump(), .remote_ip = ip};
  c.headers.push_back({"Content-Type", "application/json"});
  return ts::serve(router, c).status;
}

int64_t plainLeft(const ts::SignInInstall& inst) {
  return inst.db()
      ->query_row(inst.ctx(), "SELECT COUNT(*) FROM \"user\" WHERE \"userPassword\" NOT STARTING WITH '$2'")
      ->get_int64(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000, 100000};
  for (int rows : counts) {
    api::App app;
    ts::SignInInstall inst(app);
    const auto router = api::NewRouter(app, false, api::serverModules());
    // Legacy rows: user0 .. userN-1, each with its own plain password.
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK (n INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN "
                    "WHILE (i < n) DO BEGIN "
                    "INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES ('User' || :i, 'pw-' || :i); "
                    "i = i + 1; END END",
                    {rows});
    auto t0 = Clock::now();
    const int first = signIn(*router, inst, "user0", "pw-0", "10.1.0.1");
    const double firstMs = msSince(t0);
    t0 = Clock::now();
    const int second =
        signIn(*router, inst, "user" + std::to_string(rows / 2), "pw-" + std::to_string(rows / 2), "10.1.0.2");
    const double secondMs = msSince(t0);
    std::printf("%7d legacy rows: first sign-in %d in %.0f ms, another legacy user's %d in %.0f ms\n", rows, first,
                firstMs, second, secondMs);
    // The background hashing, watched for at most a minute.
    t0 = Clock::now();
    int64_t left = plainLeft(inst);
    while (left > 0 && msSince(t0) < 60000) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      left = plainLeft(inst);
    }
    const double bgMs = msSince(t0);
    if (left == 0) {
      std::printf("%7d legacy rows: every password hashed %.1f s after the reply (%.1f rows/s)\n", rows, bgMs / 1000,
                  rows / (bgMs / 1000));
    } else {
      std::printf("%7d legacy rows: %lld passwords hashed in %.0f s (%.1f rows/s), %lld left to the background\n", rows,
                  static_cast<long long>(rows - left), bgMs / 1000, (rows - left) / (bgMs / 1000),
                  static_cast<long long>(left));
    }
    app.background.stop();
  }
  return 0;
}

// The statements of one GET /api/v1/account-cards, and for comparison of one
// GET /api/v1/auth/me (the protected road's own share): the real route table in
// process (sign-in, the protected road and the handler, no transport) on a
// seeded database, counting what the database layer runs. bench/
// account_cards.sh runs it on its database once the server has stopped (the
// embedded engine opens a file in one process only), with the server's
// environment.
//
//   account_cards_statements <user> <password> <main db> <files db> [requests]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/modules.hpp"
#include "core/config.hpp"
#include "db/database.hpp"
#include "session/pools.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: account_cards_statements <user> <password> <main db> <files db> [requests]\n");
    return 2;
  }
  const int requests = argc > 5 ? std::atoi(argv[5]) : 200;
  api::App application;
  auto app = api::NewRouter(application, false, api::serverModules());

  testsupport::Call login;
  login.method = "POST";
  login.target = "/api/v1/auth/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body = nlohmann::json{{"username", argv[1]},
                              {"password", argv[2]},
                              {"clientPlatform", "web"},
                              {"connection", {{"connectionType", "embedded"}, {"database", argv[3]}, {"filesDatabase", argv[4]}}}}
                   .dump();
  auto signedIn = testsupport::serve(*app, login);
  const std::string token = signedIn.json().value("token", "");
  if (token.empty()) {
    std::fprintf(stderr, "account_cards_statements: sign-in failed: %s\n", signedIn.res.body.c_str());
    return 1;
  }
  // Statements per request of the target, the pool and the schema cache
  // warmed up by one request outside the count; -1 when a request fails.
  auto perRequest = [&](const std::string& target) {
    if (testsupport::serve(*app, "GET", target, token).status != 200) return -1.0;
    const uint64_t before = db::statementsRun();
    for (int i = 0; i < requests; ++i) {
      if (testsupport::serve(*app, "GET", target, token).status != 200) return -1.0;
    }
    return static_cast<double>(db::statementsRun() - before) / requests;
  };
  const double cards = perRequest("/api/v1/account-cards");
  const double me = perRequest("/api/v1/auth/me");
  if (cards < 0 || me < 0) {
    std::fprintf(stderr, "account_cards_statements: a request failed\n");
    return 1;
  }
  std::printf("statements per request (%d requests each): GET /api/v1/account-cards %.1f, GET /api/v1/auth/me %.1f\n",
              requests, cards, me);
  application.pools.ShutdownAllPools();
  return 0;
}

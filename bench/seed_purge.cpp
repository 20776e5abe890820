// The operational seed route and the workshop demo purge on an onboarded
// embedded pair, through the real route table in process: POST
// /api/v1/setup/operational-seed for "salesMaintenance" (the workshop demo
// written), then for "restaurant" (its pruning purges the demo), then the
// demo seeded again and POST /api/v1/setup/purge-operational-seed-demo
// alone. Prints the time, the statements and the schema DDL of each request
// (the second round on must run none).
//
//   seed_purge [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "installation/manifest.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

namespace {

struct Span {
  double ms = 0;
  uint64_t statements = 0, ddl = 0;
  int runs = 0;
};

int calls = 0;

// One request from a loopback address of its own (the routes allow five a
// minute per address); false when it does not answer 200.
bool timed(http::Router& router, Span& into, const std::string& method, const std::string& path,
           const std::string& body = {}) {
  testsupport::Call c{.method = method,
                      .target = "/api/v1" + path,
                      .body = body,
                      .remote_ip = "127.0.5." + std::to_string(++calls % 250 + 1)};
  if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
  const auto start = std::chrono::steady_clock::now();
  const uint64_t before = db::statementsRun(), ddlBefore = db::schemaDDLCount();
  const auto reply = testsupport::serve(router, c);
  into.statements += db::statementsRun() - before;
  into.ddl += db::schemaDDLCount() - ddlBefore;
  into.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++into.runs;
  if (reply.status != 200) {
    std::fprintf(stderr, "seed_purge: %s %s answered %d %s\n", method.c_str(), path.c_str(), reply.status,
                 reply.res.body.c_str());
    return false;
  }
  return true;
}

void print(const char* what, const Span& s) {
  std::printf("%-46s %8.0f ms %7.0f statements %6.1f schema DDL (mean of %d)\n", what, s.ms / s.runs,
              static_cast<double>(s.statements) / s.runs, static_cast<double>(s.ddl) / s.runs, s.runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  api::App app;
  testsupport::SignInInstall inst{app, false};
  auto router = api::NewRouter(app, false, api::serverModules());
  const std::filesystem::path root(inst.install().root());
  setup::Manifest m;
  m.InstallDir = root.string();
  m.SystemFolder = (root / "data").string();
  m.OnboardingPending = true;
  m.OnboardingToken = "T";
  setup::WriteFile((root / "install.json").string(), m);

  testsupport::Call countries{.method = "GET", .target = "/api/v1/setup/countries", .remote_ip = "127.0.0.2"};
  const int64_t country = testsupport::serve(*router, countries).json()["items"].at(0)["id"].get<int64_t>();
  const nlohmann::json body = {{"companyName", "شركة القياس"},   {"systemActivity", "sales"}, {"currencyTxt", "ريال"},
                               {"currencySymbol", "ر.س"},        {"currencyValue", 1},        {"countryId", country},
                               {"adminUsername", "owner"},       {"adminPassword", "s3cret"}, {"onboardingToken", "T"},
                               {"seedOperationalDefaults", true}};
  Span onboarding, maintenance, restaurant, reseed, purge;
  if (!timed(*router, onboarding, "POST", "/setup/onboarding", body.dump())) return 1;
  const std::string seedMaintenance = R"({"systemActivity":"salesMaintenance"})";
  for (int i = 0; i < rounds; ++i) {
    if (!timed(*router, maintenance, "POST", "/setup/operational-seed", seedMaintenance)) return 1;
    if (!timed(*router, restaurant, "POST", "/setup/operational-seed", R"({"systemActivity":"restaurant"})")) return 1;
    if (!timed(*router, reseed, "POST", "/setup/operational-seed", seedMaintenance)) return 1;
    if (!timed(*router, purge, "POST", "/setup/purge-operational-seed-demo")) return 1;
  }
  print("onboarding (sales, the defaults)", onboarding);
  print("seed salesMaintenance (the workshop demo)", maintenance);
  print("seed restaurant (its pruning purges the demo)", restaurant);
  print("seed salesMaintenance again", reseed);
  print("purge alone", purge);
  return 0;
}

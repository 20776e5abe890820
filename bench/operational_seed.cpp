// The operational seed on each of the six business activities: onboarding
// with both seed choices (the defaults and the sample catalogue) through
// the real route table on a fresh embedded pair, in process. For each it
// prints the time and the statements of the whole onboarding request, of
// the seed inside its transaction and of the payment-method steps after
// the commit; then the start-up warm-up runs twice on the seeded database
// and its DDL statements are counted (the second run must make none).
//
//   operational_seed
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/host_resolution.hpp"
#include "auth/permission_tokens.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "org/countries.hpp"
#include "setup/module.hpp"
#include "setup/onboarding/wizard_routes.hpp"
#include "setup/seed/seed_writers.hpp"
#include "installation/manifest.hpp"
#include "setup/warmup.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

namespace {

// Runs one complete onboarding per business activity and divides its cost among Spans. timedSeed
// wraps the seed callbacks in measure, and runActivity builds the wizard routes from them, mounts
// those in the router, writes a pending manifest and posts the onboarding request. The whole Span
// encloses the request, so the time in inTx and after is part of it and must not be added to it.
// An activity fails if the seed was not applied or if the second warm-up still issues DDL.
struct Span {
  double ms = 0;
  uint64_t statements = 0;
};

// Adds to the Span instead of overwriting it, so several calls can share one. If fn throws, the
// Span stays unchanged and the exception passes on to the caller.
template <typename Fn>
void measure(Span& into, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t before = db::statementsRun();
  fn();
  into.statements += db::statementsRun() - before;
  into.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The seed with its two timed stages.
setup::OperationalSeed timedSeed(Span& inTx, Span& after) {
  setup::OperationalSeed s = setup::operationalSeed();
  // The original callback is copied out before the member is replaced; a wrapper that called
  // through the member would call itself. The Spans are captured by reference and must outlive the
  // returned seed and the routes built from it.
  auto defaults = s.seedInstallOperationalDefaults;
  s.seedInstallOperationalDefaults = [defaults, &inTx](const core::Context& ctx, const setup::DB& db, db::Tx& tx,
                                                       const setup::operationalSeedParams& p) {
    measure(inTx, [&] { defaults(ctx, db, tx, p); });
  };
  // This callback and the branch linking below report into the same Span, so after holds their
  // sum: 30 ms and 20 ms print as 50 ms.
  auto finalize = s.finalizeOperationalSeedPaymentMethods;
  s.finalizeOperationalSeedPaymentMethods = [finalize, &after](const core::Context& ctx, const setup::DB& db) {
    measure(after, [&] { finalize(ctx, db); });
  };
  auto link = s.linkSeededPaymentMethodsToBranch;
  s.linkSeededPaymentMethodsToBranch = [link, &after](const core::Context& ctx, const setup::DB& db, int64_t branch,
                                                      int64_t currency) {
    measure(after, [&] { link(ctx, db, branch, currency); });
  };
  return s;
}

int runActivity(const std::string& activity) {
  api::App app;
  testsupport::SignInInstall inst{app, false};
  Span whole, inTx, after;
  const setup::WizardRoutes wizard = setup::wizardRoutes(timedSeed(inTx, after));
  api::Modules modules = api::serverModules();
  // Overwrites the last entry of the server's module list, so it relies on the setup module being
  // last there; another module in that place would be dropped. The router is built afterwards
  // because it has to see the replaced entry.
  modules.back() = setup::module({
      .countryTable = org::ensureCountrySchema,
      .operationalSeedSchemas = setup::ensureOperationalSeedSchemas,
      .outboundLocalIPv4 = [] { return auth::outboundLocalIPv4(); },
      .operationAllowed = auth::OperationAllowed,
      .postOnboarding = wizard.postOnboarding,
      .getFirstRun = wizard.getFirstRun,
      .putFirstRun = wizard.putFirstRun,
  });
  auto router = api::NewRouter(app, false, modules);
  const std::filesystem::path root(inst.install().root());
  setup::Manifest m;
  m.InstallDir = root.string();
  m.SystemFolder = (root / "data").string();
  // The manifest must be on disk before the requests, and its token must equal the onboardingToken
  // in the body below.
  m.OnboardingPending = true;
  m.OnboardingToken = "T";
  setup::WriteFile((root / "install.json").string(), m);

  testsupport::Call countries{.method = "GET", .target = "/api/v1/setup/countries", .remote_ip = "127.0.0.2"};
  const auto list = testsupport::serve(*router, countries);
  // The onboarding body needs the id of an existing country, so the first one listed is used.
  // at(0) throws on an empty list, and nothing here catches it.
  const int64_t country = list.json()["items"].at(0)["id"].get<int64_t>();
  const nlohmann::json body = {{"companyName", "شركة القياس"}, {"systemActivity", activity},
                               {"currencyTxt", "ريال"},        {"currencySymbol", "ر.س"},
                               {"currencyValue", 1},           {"countryId", country},
                               {"adminUsername", "owner"},     {"adminPassword", "s3cret"},
                               {"onboardingToken", "T"},       {"seedOperationalDefaults", true},
                               {"seedSampleItems", true}};
  testsupport::Call onboard{.method = "POST",
                            .target = "/api/v1/setup/onboarding",
                            .body = body.dump(),
                            .remote_ip = "127.0.0.3"};
  onboard.headers.push_back({"Content-Type", "application/json"});
  testsupport::Reply reply;
  // Only this request is timed; building the router and reading the countries stay outside.
  measure(whole, [&] { reply = testsupport::serve(*router, onboard); });
  // A 200 alone is not enough, since without an applied seed the seed figures would mean nothing.
  // The status is tested first, so the data of an error reply is never looked up.
  if (reply.status != 200 || !reply.json()["data"]["seedOperationalApplied"].get<bool>()) {
    std::fprintf(stderr, "operational_seed: onboarding %s answered %d %s\n", activity.c_str(), reply.status,
                 reply.res.body.c_str());
    return 1;
  }
  // Taken from the same module list as the router, with the replaced setup module in it.
  const auto steps = api::warmupSteps(modules);
  const uint64_t ddl0 = db::schemaDDLCount();
  // The first pass may still create what onboarding left out. With counter readings of 500, 520
  // and 520 the line ends in "20, then 0" and the activity passes; a last reading of 521 would
  // fail it.
  setup::WarmupCoreSchemas(inst.ctx(), inst.db(), steps);
  const uint64_t ddl1 = db::schemaDDLCount();
  setup::WarmupCoreSchemas(inst.ctx(), inst.db(), steps);
  const uint64_t ddl2 = db::schemaDDLCount();
  std::printf(
      "%-17s onboarding %7.0f ms %6llu statements | seed in its transaction %6.0f ms %5llu statements | "
      "payment methods after %5.0f ms %4llu statements | warm-up DDL %llu, then %llu\n",
      activity.c_str(), whole.ms, static_cast<unsigned long long>(whole.statements), inTx.ms,
      static_cast<unsigned long long>(inTx.statements), after.ms, static_cast<unsigned long long>(after.statements),
      static_cast<unsigned long long>(ddl1 - ddl0), static_cast<unsigned long long>(ddl2 - ddl1));
  return ddl2 == ddl1 ? 0 : 1;
}

}  // namespace

int main() {
  int failures = 0;
  // Each activity gets its own App and install, so none sees another's data. A returned failure
  // does not stop the loop, and the rest are still measured.
  for (const char* activity : {"sales", "restaurant", "pharmacy", "clinics", "hospital", "salesMaintenance"}) {
    failures += runActivity(activity);
  }
  return failures == 0 ? 0 : 1;
}

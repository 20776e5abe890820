// A template pair for the browser check of the first run: the schema
// warm-up and the default bootstrap on an existing embedded main database,
// as the template commands leave it (onboarding done, first run pending).
// The identity key and the template's administrator come from the
// environment.
//
//   template_bootstrap <main database file>
#include <cstdio>
#include <exception>

#include "api/modules.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "install/default_bootstrap.hpp"
#include "setup/warmup.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <main database file>\n", argv[0]);
    return 2;
  }
  try {
    const core::Context ctx = core::Context::background();
    auto db = db::Database::open(
        {.dsn = std::string("sysdba:template@127.0.0.1:3050/") + argv[1], .connection_type = "embedded"});
    setup::WarmupCoreSchemas(ctx, db, api::warmupSteps(api::serverModules()));
    install::ApplyDefaultBootstrap(ctx, db, install::serverBootstrapSteps());
    db->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "template_bootstrap: %s\n", e.what());
    return 1;
  }
  return 0;
}

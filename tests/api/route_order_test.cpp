/*
 * Pins the exact sequence of routes that normal mode and setup mode register. For each mode a
 * router is built over a fresh application from the server's own module list, its routes are read
 * back as "METHOD pattern" strings, and the whole vector is compared with the expected one; no
 * request is sent. A moved, added, dropped or renamed row therefore fails, and a new route needs
 * its string at the very position where it is registered. HEAD rows are left out on reading. The
 * setup rows all occur in the normal list too, but in another order, so neither list can be
 * derived by filtering the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"

using namespace qorvan;

namespace {

// The rows of the built subsystems in registration order, as the route
// table lists them: the public rows in their order, the login row, then the
// protected rows subsystem by subsystem.
const std::vector<std::string> kRows = {
    "POST /api/v1/connection/test",
    "GET /api/v1/connection/bootstrap",
    "GET /api/v1/health",
    "GET /api/v1/diag/currencies-health",
    "GET /api/v1/host/local-ip",
    "GET /api/v1/setup/status",
    "POST /api/v1/auth/login",
    // subsystem 1: code suggestion
    "GET /api/v1/account-cards/suggest-code",
    "GET /api/v1/banks/suggest-code",
    "GET /api/v1/warehouses/suggest-code",
    "GET /api/v1/branches/suggest-code",
    "GET /api/v1/departments/suggest-code",
    "GET /api/v1/dining-tables/suggest-code",
    "GET /api/v1/dining-floors/suggest-code",
    "GET /api/v1/work-shifts/suggest-code",
    "GET /api/v1/print-types/suggest-code",
    "GET /api/v1/production-centers/suggest-code",
    "GET /api/v1/printers/suggest-code",
    "GET /api/v1/exam-vital-fields/suggest-code",
    "GET /api/v1/exam-dynamic-fields/suggest-code",
    "GET /api/v1/beds/suggest-code",
    "GET /api/v1/blood-bank-units/suggest-code",
    "GET /api/v1/care-packages/suggest-code",
    "GET /api/v1/pos/campaigns/suggest-code",
    "GET /api/v1/delivery-zones/suggest-code",
    "GET /api/v1/buildings/suggest-code",
    // subsystem 2: users, authentication and permissions
    "POST /api/v1/auth/logout",
    "GET /api/v1/auth/me",
    "GET /api/v1/users",
    "GET /api/v1/users/:id",
    "POST /api/v1/users",
    "PUT /api/v1/users/:id",
    "DELETE /api/v1/users/:id",
    "GET /api/v1/ops/user-admin-audit",
    // subsystem 3: organisation and master data
    "GET /api/v1/i18n",
    "PUT /api/v1/i18n",
    "PATCH /api/v1/i18n",
    "POST /api/v1/i18n/import",
    "GET /api/v1/taxes",
    "GET /api/v1/taxes/:id",
    "POST /api/v1/taxes",
    "PUT /api/v1/taxes/:id",
    "DELETE /api/v1/taxes/:id",
    "GET /api/v1/countries",
    "POST /api/v1/countries",
    "PUT /api/v1/countries/:id",
    "DELETE /api/v1/countries/:id",
    "GET /api/v1/currencies",
    "POST /api/v1/currencies",
    "PUT /api/v1/currencies/:id",
    "DELETE /api/v1/currencies/:id",
    "GET /api/v1/work-shifts",
    "POST /api/v1/work-shifts",
    "PUT /api/v1/work-shifts/:id",
    "DELETE /api/v1/work-shifts/:id",
    "POST /api/v1/images",
    "GET /api/v1/images/:id",
    "DELETE /api/v1/images/:id",
    "POST /api/v1/files",
    "GET /api/v1/files/:id/meta",
    "GET /api/v1/files/:id",
    "DELETE /api/v1/files/:id",
    // subsystem 4: parties, chart of accounts and journals
    "GET /api/v1/cost-centers",
    "POST /api/v1/cost-centers",
    "PUT /api/v1/cost-centers/:id",
    "DELETE /api/v1/cost-centers/:id",
    "GET /api/v1/account-cards",
    "GET /api/v1/account-cards/default-party-parent",
    "POST /api/v1/account-cards",
    "PUT /api/v1/account-cards/:id",
    "DELETE /api/v1/account-cards/:id",
};

const std::vector<std::string> kSetupRows = {
    "GET /api/v1/health",
    "GET /api/v1/setup/status",
    "GET /api/v1/connection/bootstrap",
    "POST /api/v1/connection/test",
};

std::vector<std::string> registered(bool setupMode) {
  api::App application;
  application.settings.config.CORS.AllowOrigins = "*";
  auto app = api::NewRouter(application, setupMode, api::serverModules());
  std::vector<std::string> out;
  for (const auto& r : app->routes()) {
    if (r.method == "HEAD") continue;  // every GET row answers HEAD too
    out.push_back(r.method + " " + r.pattern);
  }
  return out;
}

TEST(RouteOrder, NormalModeRowsStandInTheDesignedOrder) { EXPECT_EQ(registered(false), kRows); }

TEST(RouteOrder, SetupModeRows) { EXPECT_EQ(registered(true), kSetupRows); }

}  // namespace

#pragma once
// A signed-in session over a fresh main database, driving the real router,
// with SQL helpers for the rows the warehouse and alert tests plant.
#include <nlohmann/json.hpp>

#include <string>

#include "org/org_routes_fixture.hpp"

namespace qorvan::stock::testing {

class StockRoutes : public testsupport::SignedInRoutes {
 protected:
  using json = nlohmann::json;
  json ok(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto r = req(method, target, body);
    EXPECT_EQ(r.status, 200) << method << " " << target << " " << r.res.body;
    return r.json();
  }
};

}  // namespace qorvan::stock::testing

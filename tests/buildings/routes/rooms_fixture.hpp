#pragma once
// The room routes over the building fixture: taxes planted straight into
// their table, room types written through their route.
#include <string>

#include "buildings_fixture.hpp"
#include "org/taxes.hpp"

namespace qorvan::testsupport {

class RoomRoutes : public BuildingRoutes {
 protected:
  int64_t tax(const std::string& name, const std::string& percent) {
    org::ensureTaxSchema(ctx, mainDb.db());
    return insert(
        "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES (?, CAST(? AS DECIMAL(18,6))) "
        "RETURNING \"taxId\"",
        {name, percent});
  }
  int64_t roomType(const json& body) {
    auto r = api("POST", "/room-types", body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
};

}  // namespace qorvan::testsupport

#pragma once
// A signed-in session over the item tables, driving the real router, with
// SQL helpers on the main database. Tables of "forceFail" and the exception
// "eForced" let a test arm triggers; a derived fixture makes its triggers in
// SetUp, before the server's attachments open.
#include <nlohmann/json.hpp>

#include <string>

#include "catalog/item_schema.hpp"
#include "org/org_routes_fixture.hpp"

namespace qorvan::catalog::testing {

class ItemRoutes : public testsupport::SignedInRoutes {
 protected:
  using json = nlohmann::json;
  void SetUp() override {
    SignedInRoutes::SetUp();
    catalog::ensureItemSchema(ctx, mainDb.db());
    exec("CREATE TABLE \"forceFail\" (\"on\" INTEGER)");
    exec("CREATE EXCEPTION \"eForced\" 'forced'");
  }
  int64_t warehouse(const std::string& name, bool deleted = false) {
    return insert(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseIsDeleted\") VALUES (?, ?) "
        "RETURNING \"warehouseId\"",
        {name, deleted});
  }
};

}  // namespace qorvan::catalog::testing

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

class ItemRoutes : public testsupport::OrgRoutes {
 protected:
  using json = nlohmann::json;
  void SetUp() override {
    OrgRoutes::SetUp();
    token = signIn({});
    catalog::ensureItemSchema(ctx, mainDb.db());
    exec("CREATE TABLE \"forceFail\" (\"on\" INTEGER)");
    exec("CREATE EXCEPTION \"eForced\" 'forced'");
  }
  testsupport::Reply req(const std::string& method, const std::string& target, const json& body = nullptr) {
    return call(method, target, token, body.is_null() ? std::string() : body.dump());
  }
  // "<status> <message>" of a reply.
  std::string refusalOf(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto r = req(method, target, body);
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return mainDb.db()->query_row(ctx, sql, p)->get_int64(0); }
  int64_t insert(const std::string& sql, db::Params p = {}) {
    auto tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    const int64_t id = tx.query_row(ctx, sql, p)->get_int64(0);
    tx.commit();
    return id;
  }
  void exec(const std::string& sql, db::Params p = {}) { mainDb.db()->exec(ctx, sql, p); }
  int64_t warehouse(const std::string& name, bool deleted = false) {
    return insert("INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseIsDeleted\") VALUES (?, ?) "
                  "RETURNING \"warehouseId\"",
                  {name, deleted});
  }
  std::string token;
};

}  // namespace qorvan::catalog::testing

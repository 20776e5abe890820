#pragma once
// The building routes through the real router over a main and a files
// database: rows planted straight into the masters and parties the routes
// only read, and the building tree written through the routes.
#include <nlohmann/json.hpp>

#include <string>

#include "buildings/building_schema.hpp"
#include "ledger/party_record.hpp"
#include "org/files_images.hpp"
#include "org/org_routes_fixture.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::testsupport {

class BuildingRoutes : public SignedInRoutes {
 protected:
  using Reply = testsupport::Reply;
  // A request and the "<status> <message>" of its refusal.
  struct RequestCase {
    const char* name;
    std::string method, target;
    std::string body;
    std::string want;
  };
  void SetUp() override {
    SignedInRoutes::SetUp();
    // The building screens belong to the hospital activity.
    auto r = call("PUT", "/api/v1/install/system-activity", signIn({"*"}), json{{"systemActivity", "hospital"}}.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
    ledger::ensureAccountSchema(ctx, mainDb.db());
  }
  // "<status> <message>" of a reply.
  static std::string said(const Reply& r) { return std::to_string(r.status) + " " + r.json().value("message", ""); }
  Reply api(const std::string& method, const std::string& path, const json& body = nullptr) {
    return req(method, "/api/v1" + path, body);
  }
  // A building written through the route; its id.
  int64_t buildingOf(const json& body) {
    auto r = api("POST", "/buildings", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  int64_t building(const std::string& name, std::optional<int64_t> parent = std::nullopt) {
    json body{{"txt", name}};
    if (parent) body["parentId"] = *parent;
    return buildingOf(body);
  }
  void deleteRow(const std::string& table, int64_t id) {
    exec("UPDATE \"" + table + "\" SET \"" + table + "IsDeleted\" = TRUE WHERE \"" + table + "Id\" = ?", {id});
  }
  int64_t party(const std::string& name, int64_t type) {
    return insert("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
                  {name, type});
  }
  // A row of the text master of that route slug.
  int64_t master(const std::string& slug, const std::string& name, int64_t type = 0) {
    const org::TxtMaster& m = org::txtMasterBySlug(slug);
    org::ensureTxtMasterSchema(ctx, mainDb.db(), m);
    return insert("INSERT INTO \"" + m.Table + "\" (\"" + m.txtCol() + "\", \"" + m.typeCol() +
                      "\") VALUES (?, ?) RETURNING \"" + m.idCol() + "\"",
                  {name, type});
  }
  int64_t file(const std::string& name) {
    org::ensureFileSchema(ctx, filesDb.db());
    return inserted(filesDb, "INSERT INTO \"file\" (\"fileData\", \"fileName\") VALUES ('x', ?) RETURNING \"fileId\"",
                    {name});
  }
  void deleteFile(int64_t id) {
    filesDb->exec(ctx, "UPDATE \"file\" SET \"fileIsDeleted\" = TRUE WHERE \"fileId\" = ?", {id});
  }
  static std::string under(int64_t building, const std::string& kind) {
    return "/buildings/" + std::to_string(building) + "/" + kind;
  }
  static std::string under(int64_t building, const std::string& kind, int64_t id) {
    return under(building, kind) + "/" + std::to_string(id);
  }
};

}  // namespace qorvan::testsupport

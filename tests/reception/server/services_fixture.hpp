/*
 * Set-up switches the installation to the clinics activity, calls the services list once, then
 * seeds rows by raw SQL and keeps their ids in the members at the end of the class. Tests build a
 * request body with svc, post it with create, and check the outcome through the routes with read
 * and listed or in the database with count, text and live. The inserts must stay after the list
 * request, which is what makes their tables exist.
 */
#pragma once
// The service routes on a signed-in installation: departments, parties of
// several types, a client type and an item with one unit row, made after a
// first list has ensured their tables.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class ServicesHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    // The catalogue's screens belong to the clinics activity.
    inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = prepareOwnersRole(inst)});
    // The owner's token serves the activity change alone; the later calls pass no token.
    const std::string owner = signInThrough(*router, inst, "owner", "owner-pw-1");
    auto a = serve(*router, "PUT", "/api/v1/install/system-activity", owner, R"({"systemActivity":"clinics"})");
    // A fatal failure in set-up makes GoogleTest skip the test body, so no test runs on
    // half-seeded data.
    ASSERT_EQ(a.status, 200) << a.res.body;
    auto r = get("/api/v1/services");
    ASSERT_EQ(r.status, 200) << r.res.body;
    for (const char* d : {"Lab", "Dental", "Radiology"})
      dept.push_back(id("INSERT INTO \"department\" (\"departmentTxt\") VALUES (?) RETURNING \"departmentId\"", {d}));
    contractParty = party("Insurer", 4);
    customer = party("Walk-in", 2);
    supplier = party("Supplier", 5);
    adults =
        id("INSERT INTO \"serviceClientType\" (\"serviceClientTypeTxt\", \"serviceClientTypeType\") "
           "VALUES ('Adults', 0) RETURNING \"serviceClientTypeId\"");
    item = id("INSERT INTO \"item\" (\"itemTxt\") VALUES ('Gauze') RETURNING \"itemId\"");
    item2 = id("INSERT INTO \"item\" (\"itemTxt\") VALUES ('Swab') RETURNING \"itemId\"");
    box = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('Box') RETURNING \"iUnitId\"");
    // Both unit rows share the one Box but differ in every figure (2, 5, 7 here and 1, 1, 3
    // below), so a mix-up of the two shows in the result.
    unit =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
           "\"itemUnitBuyPrice\", \"itemUnitSalePrice1\") VALUES (?, ?, 2, 5, 7) RETURNING \"itemUnitId\"",
           {item, box});
    unit2 =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
           "\"itemUnitBuyPrice\", \"itemUnitSalePrice1\") VALUES (?, ?, 1, 1, 3) RETURNING \"itemUnitId\"",
           {item2, box});
  }

  int64_t id(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  void exec(const std::string& sql, db::Params params = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(params));
    tx.commit();
  }
  int64_t count(const std::string& sql, db::Params params = {}) {
    // The row is dereferenced unchecked, so the query must yield one, as COUNT does even over an
    // empty table.
    return inst.db()->query_row(inst.ctx(), sql, std::move(params))->get_int64(0);
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  int64_t party(const std::string& name, int type) {
    return id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
              {name, type});
  }

  // A service for every department, with the given keys over the defaults.
  static nlohmann::json svc(const std::string& code, const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json b = {{"code", code}, {"txt", "Service " + code}, {"allDepartments", true}};
    // The merge is shallow: a given key replaces the whole default value, and new keys are added.
    b.update(more);
    return b;
  }
  static std::string path(int64_t id) { return "/api/v1/services/" + std::to_string(id); }
  // Creates the service; its id.
  int64_t create(const nlohmann::json& body) {
    auto r = send("POST", "/api/v1/services", body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  nlohmann::json read(int64_t sid) {
    auto r = get(path(sid));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  // The ids of a list reply's items.
  std::vector<int64_t> listed(const std::string& query) {
    // The query is appended as it stands, so it must bring its own question mark.
    auto r = get("/api/v1/services" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    // The parsed reply needs a name: looping over a member of a temporary would leave the loop
    // reading destroyed data.
    const nlohmann::json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it.value("id", int64_t{0}));
    return out;
  }
  // Live rows of a child table.
  int64_t live(const std::string& table) {
    // The table name is also its column prefix, and a null deleted flag counts as live.
    return count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table + "IsDeleted\" IS DISTINCT FROM TRUE");
  }

  std::vector<int64_t> dept;
  int64_t contractParty = 0, customer = 0, supplier = 0, adults = 0, item = 0, item2 = 0, box = 0, unit = 0, unit2 = 0;
};

}  // namespace qorvan::testsupport

// Departments: names, codes, queue letters, the tree, the list and the
// references, in the core and through the router.
#include "org/departments.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "org/org_fixture.hpp"
#include "org/org_routes_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// Exercises departments through helpers that parse a JSON body, normalize it and store it in one
// transaction, then through HTTP requests in DepartmentRoutes. Refusals surface as thrown errors,
// which errorOf reduces to a message, or to an empty string when nothing was thrown. SetUp clears
// the table so that names, codes and queue letters used by one case cannot clash with those of
// another. The case for older tables works on a database of its own and leaves the shared one
// alone.
class Departments : public testsupport::OrgSuite {
 protected:
  void SetUp() override {
    org::ensureDepartmentSchema(ctx, handle());
    handle()->exec(ctx, "DELETE FROM \"department\"");
  }
  // Expects a body that parses. The refusals tested through this helper come from the later steps,
  // not from reading the JSON.
  static org::DepartmentWriteRequest request(const nlohmann::json& body) {
    auto req = org::DepartmentWriteRequest::fromJSON(body);
    EXPECT_TRUE(req) << body.dump();
    return *req;
  }
  // Normalizing with id 0 marks a new department, so a clash with any live row counts.
  static nlohmann::json create(const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::createDepartment(ctx, tx, 3, org::normalizeDepartmentWrite(ctx, tx, 0, request(body)));
    });
  }
  // The same id goes to both steps, so a department may keep its own name and code in an update.
  static nlohmann::json update(int64_t id, const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::updateDepartment(ctx, tx, 3, id, org::normalizeDepartmentWrite(ctx, tx, id, request(body)));
    });
  }
  static int64_t dept(const std::string& name, std::optional<int64_t> parent = std::nullopt) {
    nlohmann::json body{{"txt", name}};
    if (parent) body["parentId"] = *parent;
    return create(body)["id"];
  }
  // No parent at all (nullopt) asks for departments of every level, which differs from an empty
  // string, read as the top level.
  static std::string listError(const std::optional<std::string>& parent) {
    return errorOf([&] { inTx([&](db::Tx& tx) { org::listDepartments(ctx, tx, {}, parent, false); }); });
  }
  static std::vector<std::string> listNames(const std::optional<std::string>& parent) {
    return testsupport::rowNames(
        inTx([&](db::Tx& tx) { return org::listDepartments(ctx, tx, {}, parent, false); }).Items);
  }
};

// Unlike delivery zones, departments may not share a name: "Surgery" clashes with the stored
// "surgery".
TEST_F(Departments, NamesAndCodesAreUniqueAmongLiveRowsInAnyCase) {
  const int64_t s = create({{"txt", "surgery"}, {"code", " dep-001 "}})["id"];
  // A code that was not sent reads as an empty string, not as null.
  EXPECT_EQ(create({{"txt", "Clinic"}})["code"], "");
  EXPECT_EQ(errorOf([] { create({{"txt", "Surgery"}}); }), "nameExists");
  EXPECT_EQ(errorOf([] { create({{"txt", "Other"}, {"code", "DEP-001"}}); }), "codeExists");
  // Reads the column directly to show what is stored: the spaces are trimmed but the lower case
  // stays, although the clash check ignores case.
  EXPECT_EQ(handle()
                ->query_row(ctx, "SELECT \"departmentCode\" FROM \"department\" WHERE \"departmentId\" = ?", {s})
                ->get_string(0),
            "dep-001");
  EXPECT_EQ(errorOf([] { create({{"txt", " "}}); }), "nameRequired");
}

// Letters are trimmed and stored in upper case. Four characters are too many, and anything but
// ASCII letters and digits is refused. The empty value appears twice because departments without a
// letter must not clash with each other. The last case depends on the first: "Ab" becomes "AB",
// which is already taken.
TEST_F(Departments, QueueLetters) {
  struct Case {
    std::string letter, stored, error;
  } cases[] = {{"ab", "AB", ""},
               {" z9 ", "Z9", ""},
               {"", "", ""},
               {"", "", ""},
               {"ABCD", "", "invalidQueueLetter"},
               {"A-1", "", "invalidQueueLetter"},
               {"é", "", "invalidQueueLetter"},
               {"ب", "", "invalidQueueLetter"},
               {"Ab", "", "queueLetterExists"}};
  // Numbers the names D0, D1 and so on, so that a name clash cannot hide the answer about the
  // letter.
  int n = 0;
  for (const auto& c : cases) {
    nlohmann::json item;
    EXPECT_EQ(errorOf([&] {
                item = create({{"txt", "D" + std::to_string(n++)}, {"queueLetter", c.letter}});
              }),
              c.error)
        << c.letter;
    // After a refusal item is still null and has no letter to compare.
    if (c.error.empty()) {
      EXPECT_EQ(item["queueLetter"], c.stored) << c.letter;
    }
  }
}

// Fields left out of the update return to their defaults, which are not all false: examShowDental
// and isActive go back to true, allowContract to false. The department is created with the
// opposite of each, so a value wrongly kept from before would show.
TEST_F(Departments, APutReplacesEveryField) {
  const int64_t parent = dept("Parent");
  const int64_t id = create({{"txt", "Lab"},
                             {"code", "L1"},
                             {"parentId", parent},
                             {"allowContract", true},
                             {"examShowDental", false},
                             {"isActive", false},
                             {"queueLetter", "L"},
                             {"phone1", "555"}})["id"];
  const nlohmann::json item = update(id, {{"txt", "Lab"}});
  for (const char* key : {"code", "phone1", "queueLetter"}) EXPECT_EQ(item[key], "") << key;
  EXPECT_TRUE(item["parentId"].is_null());
  EXPECT_FALSE(item["allowContract"].get<bool>());
  EXPECT_TRUE(item["examShowDental"].get<bool>());
  EXPECT_TRUE(item["isActive"].get<bool>());
  // Pins the number of fields in a reply. Adding or removing one means changing this count too.
  EXPECT_EQ(item.size(), 38u);
}

// Three levels, one department on each, so each listing has exactly one possible answer.
TEST_F(Departments, TreeRulesAndLevels) {
  const int64_t top = dept("Top");
  const int64_t mid = dept("Mid", top);
  dept("Leaf", mid);
  // Mid already sits under Top, so this would close a loop. The next line tries a department as
  // its own parent.
  EXPECT_EQ(errorOf([&] { update(top, {{"txt", "Top"}, {"parentId", mid}}); }), "invalidParent");
  EXPECT_EQ(errorOf([&] { update(top, {{"txt", "Top"}, {"parentId", top}}); }), "invalidParent");
  // The two refused updates changed nothing, so Top still has Mid below it.
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteDepartment(ctx, tx, 3, top); }); }), "hasChildren");

  // The top level has several spellings, trimmed and in either case. "0" is one of them, whereas
  // the delivery zone list refuses it.
  for (const char* root : {"", "ROOT", "0", " root "}) {
    EXPECT_EQ(listNames(root), std::vector<std::string>{"Top"}) << root;
  }
  EXPECT_EQ(listNames(std::to_string(top)), std::vector<std::string>{"Mid"});
  EXPECT_EQ(listNames(std::nullopt).size(), 3u);
  // "00" is refused although its value is zero, so the text itself is matched and not the number.
  for (const char* bad : {"00", "-3", "abc"}) EXPECT_EQ(listError(bad), "invalidParent") << bad;
}

// Each key points to a row of another table that this database lacks. The lookup must answer with
// the error of that key, not with a database failure, and must not create the table on the way.
TEST_F(Departments, ReferencesWhoseTablesDoNotExistAreRefusedAndNothingIsMade) {
  struct Case {
    std::string key, error, table;
  } cases[] = {{"taxId", "invalidTax", "tax"},
               {"managerId", "invalidKeeper", "account"},
               {"accountId", "invalidAccountCard", "accountCard"},
               {"costCenterId", "invalidCostCenter", "costCenter"},
               {"branchId", "invalidBranch", "branch"},
               {"defaultWarehouseId", "invalidWarehouse", "warehouse"},
               {"typeId", "invalidType", "departmentType"}};
  for (const auto& c : cases) {
    // The name X can be reused because none of these creates succeeds.
    EXPECT_EQ(errorOf([&] { create({{"txt", "X"}, {c.key, 3}}); }), c.error) << c.key;
    EXPECT_FALSE(db::tableExists(ctx, handle(), c.table)) << c.table;
  }
}

// Starts from a table with three columns, as an earlier schema could have left it. Ensuring the
// schema must extend such a table, since finding it present is not enough.
TEST_F(Departments, AnOlderTableGainsTheLaterColumns) {
  testsupport::TempDb older("older.fdb");
  older.db()->exec_ddl(ctx,
                       "CREATE TABLE \"department\" (\"departmentId\" INTEGER NOT NULL PRIMARY KEY, "
                       "\"departmentTxt\" VARCHAR(222), \"departmentIsDeleted\" BOOLEAN)");
  org::ensureDepartmentSchema(ctx, older.db());
  // A sample of the added columns, not the full list.
  for (const char* col : {"departmentQueueLetter", "departmentExamShowOphthalmology", "departmentExamShowDental"}) {
    EXPECT_TRUE(db::columnExists(ctx, older.db(), "department", col)) << col;
  }
}

class DepartmentRoutes : public testsupport::OrgRoutes {};

// Clashes answer 409 here, while delivery zones answer 400, and a successful create answers 200
// instead of 201.
TEST_F(DepartmentRoutes, RepliesOfWritesAndTheImageCheck) {
  const std::string token = signIn({});
  auto r = call("GET", "/api/v1/departments/suggest-code", token);
  EXPECT_EQ(r.json()["code"], "DEP-001");
  r = call("POST", "/api/v1/departments", token, R"({"txt":"Surgery","code":"DEP-001"})");
  // Stops the case on failure, because the clashes below need this row.
  ASSERT_EQ(r.status, 200) << testsupport::statusAndMessage(r);
  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/api/v1/departments", R"({"txt":"surgery"})", 409, "nameExists"},
      {"POST", "/api/v1/departments", R"({"txt":"X","code":"dep-001"})", 409, "codeExists"},
      {"POST", "/api/v1/departments", R"({"txt":"X","imageId":42})", 400, "invalidImage"},
      {"PUT", "/api/v1/departments/999", R"({"txt":"Y"})", 404, "notFound"},
      {"GET", "/api/v1/departments?parentId=-3", "", 400, "invalidParent"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.method, c.target, token, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.json()["message"], c.message) << c.method << " " << c.target;
  }
  r = call("GET", "/api/v1/departments", token);
  EXPECT_EQ(r.status, 200) << testsupport::statusAndMessage(r);
  // Still one department: the refused writes left no row behind.
  EXPECT_EQ(r.json()["totalCount"], 1);

  // The same body gave 400 invalidImage above. When the files database cannot be reached, the
  // image can be neither confirmed nor ruled out, so the answer is 503 and not a complaint about
  // the id.
  auto down = call("POST", "/api/v1/departments", signInFilesDown(), R"({"txt":"X","imageId":42})");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.json(), testsupport::refusal("filesDatabaseUnavailable"));
}

}  // namespace

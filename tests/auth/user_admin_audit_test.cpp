// The user administration audit: its table on first use, the rows it
// stores, the list, and a failed insert that leaves the change standing.
#include <gtest/gtest.h>

#include "auth/user_admin_audit.hpp"
#include "auth/user_admin_fixture.hpp"
#include "db/schema.hpp"
#include "support/log_capture.hpp"

using namespace qorvan;
using namespace qorvan::auth;
using qorvan::auth::testing::actorWith;
using qorvan::auth::testing::errorOf;
using qorvan::auth::testing::UserAdminDb;

namespace {

using LogLines = testsupport::LogCapture;

class UserAdminAudit : public UserAdminDb {
 public:
  // Reads in a transaction of its own, opened after the writes, which ends uncommitted with the
  // scope. An empty action means no filter on it.
  UserAdminAuditPage audit(http::ListQuery q, std::string_view action = "") {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return listUserAdminAudit(ctx, tx, q, action);
  }
  std::vector<std::string> actions(const UserAdminAuditPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.Items) out.push_back(r.Action);
    return out;
  }
};

TEST_F(UserAdminAudit, FirstChangeCreatesTheTableAndBothIndexes) {
  // The fixture's schema set-up does not make this table, so the call below has to.
  ASSERT_FALSE(db::tableExists(ctx, db, "userAdminAudit"));
  LogLines log;
  logUserAdminChange(ctx, db, "create", 7, "", actorWith(0, {}));
  EXPECT_TRUE(db::tableExists(ctx, db, "userAdminAudit"));
  EXPECT_TRUE(db::indexExists(ctx, db, "IX_userAdminAudit_dt"));
  EXPECT_TRUE(db::indexExists(ctx, db, "IX_userAdminAudit_action"));
  // The whole list of lines is compared, so an extra line about a failed insert would fail here
  // too. With an empty detail the line still ends in a space.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"userAdminChange actorId=0 actor=\"actor0\" action=create targetId=7 "});

  // A second change finds them and adds a row.
  logUserAdminChange(ctx, db, "update", 7, "", actorWith(3, {}));
  // The default order is oldest first, so item 0 is the entry of actor 0 and item 1 that of actor
  // 3.
  auto page = audit({});
  ASSERT_EQ(page.Items.size(), 2u);
  EXPECT_EQ(page.Items[0].ID, 1);  // identity without a start offset
  nlohmann::ordered_json first = page.Items[0];
  // An actor id of 0 comes out as null in the JSON, although the log line above prints it as 0.
  EXPECT_TRUE(first["actorUserId"].is_null());
  EXPECT_EQ(first["targetId"], 7);
  EXPECT_FALSE(first["dateTime"].get<std::string>().empty());
  EXPECT_EQ(nlohmann::ordered_json(page.Items[1])["actorUserId"], 3);
}

TEST_F(UserAdminAudit, DetailIsStoredCutTo222Bytes) {
  // The blanks around the action are trimmed before it is stored, while the detail of 300 bytes is
  // cut to 222. OCTET_LENGTH counts bytes, where a character count could differ for other text.
  insertUserAdminAudit(ctx, db, 1, "  roleMenuMatrix  ", 4, std::string(300, 'd'));
  auto row =
      db->query_row(ctx,
                    "SELECT OCTET_LENGTH(\"userAdminAuditDetail\"), \"userAdminAuditAction\" FROM \"userAdminAudit\"");
  EXPECT_EQ(row->get_int64(0), 222);
  EXPECT_EQ(row->get_string(1), "roleMenuMatrix");
}

TEST_F(UserAdminAudit, ListFiltersAndOrder) {
  const char* written[] = {"create", "userRoleCreate", "update", "permissionProfileCreate", "create"};
  // Only the "update" row gets a detail, "created", so that a search for "create" can reach it
  // through the detail alone. Comparing with a std::string compares the text and not the pointers.
  for (const char* a : written) insertUserAdminAudit(ctx, db, 1, a, 0, a == std::string("update") ? "created" : "");

  // action matches the whole name, so "create" finds two rows; search matches a part in any case,
  // so the same word finds all five. "user" is no sort key: the order falls back to id, but the
  // direction stays desc.
  struct Case {
    std::string action, search, sortBy, sortDir;
    std::vector<std::string> want;
    std::string echo;
  } cases[] = {
      {"create", "", "", "asc", {"create", "create"}, "id"},
      {"", "create", "", "asc", {"create", "userRoleCreate", "update", "permissionProfileCreate", "create"}, "id"},
      {"", "PROFILE", "", "asc", {"permissionProfileCreate"}, "id"},
      {"", "", "", "asc", {"create", "userRoleCreate", "update", "permissionProfileCreate", "create"}, "id"},
      {"", "", "Action", "desc", {"userRoleCreate", "update", "permissionProfileCreate", "create", "create"}, "Action"},
      {"", "", "user", "desc", {"create", "permissionProfileCreate", "update", "userRoleCreate", "create"}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + "/" + c.search + "/" + c.sortBy);
    // The list query's default direction is "asc": oldest entries first.
    auto page = audit({.Search = c.search, .SortBy = c.sortBy, .SortDir = c.sortDir}, c.action);
    EXPECT_EQ(actions(page), c.want);
    EXPECT_EQ(page.TotalCount, static_cast<int64_t>(c.want.size()));
    EXPECT_EQ(page.Query.SortBy, c.echo);
  }
  // Rows written in one millisecond tie on the time: only the key and its
  // echo are checked.
  auto byTime = audit({.SortBy = "DateTime", .SortDir = "desc"});
  EXPECT_EQ(byTime.Query.SortBy, "DateTime");
  EXPECT_EQ(byTime.Items.size(), 5u);
  auto all = audit({.All = true}, " create ");
  // With All set, the echoed page size is the number of rows found: two "create" rows, once the
  // blanks around the filter are trimmed.
  EXPECT_EQ(all.Query.PageSize, 2);
}

TEST_F(UserAdminAudit, FailedInsertIsLoggedAndTheChangeStands) {
  // A table of another shape under the audit's name makes every insert fail.
  db->exec_ddl(ctx, "CREATE TABLE \"userAdminAudit\" (\"somethingElse\" INTEGER)");
  const auto actor = actorWith(5, {}, true);
  const int64_t clerk = addRole("Clerk");
  // This commits before the audit is attempted, so a failed audit insert has no open transaction
  // to undo.
  UserRow row = create(&actor, body("nadia", clerk));

  session::PoolRegistry pools;
  session::Manager sessions{pools};
  LogLines log;
  // Must return normally: an exception from the failed insert would end the test here.
  afterUserWriteCommit(ctx, db, sessions, actor, kUserCreateAction, row.ID);
  auto lines = log.lines();
  // The change line comes first and the failure second, so the log still records who did what when
  // the table can't.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "userAdminChange actorId=5 actor=\"actor5\" action=create targetId=" + std::to_string(row.ID) + " ");
  // Only the beginning is compared, because the rest of the line is the error's own text.
  EXPECT_EQ(lines[1].rfind("userAdminAudit insert failed: ", 0), 0u) << lines[1];
  EXPECT_TRUE(live(row.ID));
  EXPECT_EQ(get(row.ID).Username, "nadia");
}

}  // namespace

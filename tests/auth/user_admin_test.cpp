// User administration writes: who may write which user, which rights a
// write may hand out, the last active full-access user, and the codes of
// create, change and delete.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "auth/permission_epoch.hpp"
#include "auth/user_admin_fixture.hpp"
#include "db/schema.hpp"
#include "session/session.hpp"

using namespace qorvan;
using namespace qorvan::auth;
using qorvan::auth::testing::actorWith;
using qorvan::auth::testing::errorOf;
using qorvan::auth::testing::UserAdminDb;

namespace {

// Runs user writes against a test database and compares the error code each one ends with, an
// empty string standing for success. The larger tests walk a table of cases: each builds a request
// body, sends it through the fixture's create, update or remove, and checks the code. Passing
// false as the last argument rolls the write back, so those cases can share one database; without
// it the write stays and later steps build on it. The remaining tests look at the lock around
// full-access writes, a database with no branch table, and what follows a committed write.
class UserAdminWrites : public UserAdminDb {};

TEST_F(UserAdminWrites, ActorAndGrantRules) {
  const int64_t clerk = addRole("Clerk");
  // The spaces and the capital are part of the test: the name counts as full access once trimmed
  // and lower-cased. A direct profile does not take that away, so the manager is refused this role
  // with the admit profile as well as without it.
  const int64_t admin = addRole(" Admin ");
  // This role gets its right from its name alone, with no profile linked. Unlike the Admin role, a
  // direct profile replaces what it implies: Kitchen with the admit profile needs only
  // hospital.admit, which the manager holds.
  const int64_t kitchen = addRole("Kitchen");
  const int64_t owners = addRole("Owners", true);
  const int64_t admit = addProfile("Admissions", {"hospital.admit"});
  // Full access through a token, with no text to go by. The next profile is the reverse: a
  // full-access text and no token at all. Either one must be enough to refuse an actor without
  // full access.
  const int64_t star = addProfile(std::nullopt, {"*"});
  const int64_t label = addProfile("all", {});
  const int64_t lacking = addProfile("Pharmacy", {"pharmacy.dispense"});
  // Holds the very token the manager has, so once the row is marked deleted, only that mark can
  // explain the refusal.
  const int64_t gone = addProfile("Gone", {"hospital.admit"});
  db->exec(ctx, "UPDATE \"userPermission\" SET \"userPermissionIsDeleted\" = TRUE WHERE \"userPermissionId\" = ?",
           {gone});

  addUser("root", owners);  // keeps full access in the database throughout
  const int64_t self = addUser("manager", clerk);
  const int64_t other = addUser("other", clerk);
  // Already a Kitchen user. Moving the cook to another branch leaves the role as it was, yet the
  // manager is refused, because the rights in the written row are weighed even where they do not
  // change.
  const int64_t cook = addUser("cook", kitchen);
  const int64_t boss = addUser("boss", owners);

  const auto manager = actorWith(self, {"users.manage", "hospital.admit"});
  // Same user id as the manager, but with ops.kds in place of hospital.admit, so creating a
  // Kitchen user is refused to one and allowed to the other on that token alone.
  const auto chef = actorWith(self, {"users.manage", "ops.kds"});
  const auto viewer = actorWith(self, {"users.view"});
  const auto full = actorWith(boss, {}, true);

  enum class Op { Create, Update, Delete, Assign };
  struct Case {
    const char* name;
    const session::UserInfo* actor;
    Op op;
    int64_t target;
    int64_t role;
    // Empty means the body carries no permissionId, so the user's rights come from the role.
    std::optional<int64_t> perm;
    int64_t branch;  // 0: the first branch
    bool forbidden;
  } cases[] = {
      {"change oneself without full access", &manager, Op::Update, self, clerk, {}, 0, true},
      {"delete oneself without full access", &manager, Op::Delete, self, 0, {}, 0, true},
      {"change another user", &manager, Op::Update, other, clerk, {}, 0, false},
      {"delete another user", &manager, Op::Delete, other, 0, {}, 0, false},
      {"profile of a token the actor holds", &manager, Op::Create, 0, clerk, admit, 0, false},
      {"profile holding *", &manager, Op::Create, 0, clerk, star, 0, true},
      {"profile whose text is a full-access label", &manager, Op::Create, 0, clerk, label, 0, true},
      {"profile holding a token the actor lacks", &manager, Op::Update, other, clerk, lacking, 0, true},
      {"no live profile", &manager, Op::Assign, 0, 0, gone, 0, true},
      {"no such profile", &manager, Op::Assign, 0, 0, 99999, 0, true},
      {"profile the actor may grant", &manager, Op::Assign, 0, 0, admit, 0, false},
      {"role named ' Admin '", &manager, Op::Create, 0, admin, {}, 0, true},
      {"role named ' Admin ' with a profile", &manager, Op::Create, 0, admin, admit, 0, true},
      {"role with the full-access flag", &manager, Op::Update, other, owners, {}, 0, true},
      {"role Kitchen implies ops.kds", &manager, Op::Create, 0, kitchen, {}, 0, true},
      {"only the branch of a Kitchen user", &manager, Op::Update, cook, kitchen, {}, branch2, true},
      {"a direct profile replaces the role's tokens", &manager, Op::Update, cook, kitchen, admit, 0, false},
      {"Kitchen by an actor holding ops.kds", &chef, Op::Create, 0, kitchen, {}, 0, false},
      {"users.view only: create", &viewer, Op::Create, 0, clerk, {}, 0, true},
      {"users.view only: change", &viewer, Op::Update, other, clerk, {}, 0, true},
      {"users.view only: delete", &viewer, Op::Delete, other, 0, {}, 0, true},
      {"no session", nullptr, Op::Create, 0, clerk, {}, 0, true},
      {"full access: oneself", &full, Op::Update, boss, owners, {}, 0, false},
      {"full access: *", &full, Op::Create, 0, clerk, star, 0, false},
      {"full access: label", &full, Op::Update, other, clerk, label, 0, false},
      {"full access: Admin", &full, Op::Create, 0, admin, {}, 0, false},
      {"full access: Kitchen", &full, Op::Update, cook, kitchen, lacking, branch2, false},
      {"full access: profile grant", &full, Op::Assign, 0, 0, star, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is built for every case, though Delete and Assign do not read it. The counter gives
    // each create a name of its own: new1, new2 and so on.
    nlohmann::json b = body("new" + std::to_string(++n), c.role);
    if (c.perm) b["permissionId"] = *c.perm;
    if (c.branch) b["branchId"] = c.branch;
    // Keeps the target's present name, so an update case is decided by rights and not by a rename.
    if (c.op == Op::Update) b["username"] = get(c.target).Username;
    // Every write is rolled back: each case meets the same database.
    std::string err = errorOf([&] {
      switch (c.op) {
        case Op::Create:
          create(c.actor, b, false);
          break;
        case Op::Update:
          update(c.actor, c.target, b, false);
          break;
        case Op::Delete:
          remove(c.actor, c.target, false);
          break;
        case Op::Assign:
          // Calls the profile check by itself and writes no user, so the refusal cannot come from
          // the role or the target.
          enforceActorCanAssignPermissionID(ctx, db, c.actor, c.perm);
          break;
      }
    });
    // Compares the exact code: a case refused for another reason, such as an invalid branch, fails
    // here too.
    EXPECT_EQ(err, c.forbidden ? "forbiddenOperation" : "");
  }
  // The table includes a permitted deletion of the other user, so finding that user still live
  // shows that the rollback worked.
  EXPECT_TRUE(live(self));
  EXPECT_TRUE(live(other));
}

TEST_F(UserAdminWrites, ViewRight) {
  EXPECT_TRUE(ActorCanViewUsers(actorWith(1, {"users.view"})));
  // The right to manage carries the right to view, without users.view being listed.
  EXPECT_TRUE(ActorCanViewUsers(actorWith(1, {"users.manage"})));
  EXPECT_FALSE(ActorCanViewUsers(actorWith(1, {"hospital.admit"})));
}

TEST_F(UserAdminWrites, RoleNameBypassConfersFullAccess) {
  const RoleGrantFacts supervisor{.Name = "Shift Supervisor"};
  // Has to run before the bypass variable is set below, since the same role is expected to give
  // full access afterwards.
  EXPECT_FALSE(rightsOfRole(supervisor, false).FullAccess);
  EXPECT_TRUE(rightsOfRole({.Name = " ADMINISTRATOR "}, false).FullAccess);
  // The whole name has to match: one letter more than "administrator" and the role is an ordinary
  // one.
  EXPECT_FALSE(rightsOfRole({.Name = "administrators"}, false).FullAccess);
  qorvan::auth::testing::PolicyEnv bypass(qorvan::auth::testing::EnvValues{{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "1"}});
  EXPECT_TRUE(rightsOfRole(supervisor, false).FullAccess);
  const int64_t role = addRole("Shift Supervisor");
  const auto manager = actorWith(0, {"users.manage"});
  // The wider name rule reaches the write path too: the role now means full access, so an actor
  // holding only users.manage may not hand it out.
  EXPECT_EQ(errorOf([&] { create(&manager, body("night", role), false); }), "forbiddenOperation");
}

// The last active full-access user, weighed as the write leaves the users.
TEST(UserAdminLastFullAccess, Cases) {
  // A fixture that can be built as a plain local object. GoogleTest leaves TestBody pure virtual,
  // so it needs an empty body here, and the loop calls SetUp itself because the framework does not
  // run this object.
  struct World : UserAdminDb {
    void TestBody() override {}
  };
  enum class Op { Deactivate, Delete, MoveToClerk, ClearFlag };
  struct Case {
    const char* name;
    int owners;          // active users on the flagged role "Owners"
    bool profileHolder;  // another active user with a full-access profile
    Op op;
    bool forbidden;
  } cases[] = {
      {"deactivate the only one", 1, false, Op::Deactivate, true},
      {"deactivate one of two", 2, false, Op::Deactivate, false},
      {"delete the only one", 1, false, Op::Delete, true},
      {"delete one of two", 2, false, Op::Delete, false},
      {"move the only one to a plain role", 1, false, Op::MoveToClerk, true},
      {"move one while a profile keeps full access", 1, true, Op::MoveToClerk, false},
      {"clear the flag of the only full-access role, one user", 1, false, Op::ClearFlag, true},
      {"clear the flag, two users of the role", 2, false, Op::ClearFlag, true},
      {"clear the flag while a profile keeps full access", 2, true, Op::ClearFlag, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These writes are committed, so every case needs a database of its own: an owner deactivated
    // in one case would change the count in the next.
    World w;
    w.SetUp();
    const int64_t owners = w.addRole("Owners", true);
    const int64_t clerk = w.addRole("Clerk");
    int64_t first = 0;
    for (int i = 0; i < c.owners; ++i) {
      int64_t id = w.addUser("owner" + std::to_string(i), owners);
      // Keeps the id of owner0, which the request bodies below name; zero marks that no owner has
      // been added yet.
      if (!first) first = id;
    }
    w.addUser("retired", owners, std::nullopt, false);  // inactive: never counts
    // Sits on the plain role and has full access only through the profile, so it still counts when
    // the Owners role loses its flag.
    if (c.profileHolder) w.addUser("keeper", clerk, w.addProfile(std::nullopt, {"*"}));
    // Full access keeps the grant rules out of the way, so a refusal comes from the last-user
    // rule. The id 0 belongs to no stored user, so the actor does not count as a remaining one.
    const auto actor = actorWith(0, {}, true);

    std::string err = errorOf([&] {
      switch (c.op) {
        case Op::Deactivate: {
          // Repeats the owner's name and role, leaving the active flag as the only difference.
          auto b = w.body("owner0", owners);
          b["isActive"] = false;
          w.update(&actor, first, b);
          break;
        }
        case Op::Delete:
          w.remove(&actor, first);
          break;
        case Op::MoveToClerk:
          w.update(&actor, first, w.body("owner0", clerk));
          break;
        case Op::ClearFlag: {
          // The role write of the text masters checks before it writes.
          FullAccessWriteLock lock(w.ctx, w.db);
          // Begun once the lock is held, so it sees what an earlier holder committed. The lock is
          // declared first and therefore outlives the transaction.
          db::Tx tx = w.db->begin(w.ctx);
          // Throws before the UPDATE is reached. Clearing the flag takes full access from every
          // user of the role at once: with two owners and no keeper nobody is left, so it is
          // refused, although deactivating one of the two is allowed.
          assertRoleMayClearFullAccess(w.ctx, w.db, tx, lock, owners, false);
          tx.exec(w.ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = FALSE WHERE \"userRoleId\" = ?", {owners});
          tx.commit();
          break;
        }
      }
    });
    EXPECT_EQ(err, c.forbidden ? "forbiddenOperation" : "");
    // A refused write leaves the user as it was.
    if (c.forbidden && c.op != Op::ClearFlag) {
      auto row = w.get(first);
      // The active flag and the role are what Deactivate and MoveToClerk would have changed.
      // ClearFlag is left out because it writes the role, not the user.
      EXPECT_TRUE(row.IsActive);
      EXPECT_EQ(row.RoleID, owners);
    }
  }
}

TEST_F(UserAdminWrites, FullAccessWritesQueuePerDatabase) {
  // Held through a pointer so that it can be released in the middle of the test, while the other
  // thread waits.
  auto first = std::make_unique<FullAccessWriteLock>(ctx, db);
  std::atomic<bool> second{false};
  std::thread t([&] {
    FullAccessWriteLock again(ctx, tdb.open_handle());  // another handle on the same database
    second = true;
  });
  // Gives the second lock time to get through if nothing stops it. A thread that starts late can
  // only let the check below pass, not fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second);
  // Must come before the join: the thread waits for this lock, and joining first would hang the
  // test.
  first.reset();
  t.join();
  EXPECT_TRUE(second);
}

TEST_F(UserAdminWrites, CreateCodes) {
  const int64_t clerk = addRole("Clerk");
  const auto actor = actorWith(0, {}, true);

  // A password of blanks alone counts as no password.
  auto noPassword = body("nopass", clerk, "   ");
  EXPECT_EQ(errorOf([&] { create(&actor, noPassword); }), "passwordRequired");

  UserRow first = create(&actor, body("ahmed", clerk));
  EXPECT_EQ(first.Username, "ahmed");
  EXPECT_EQ(errorOf([&] { create(&actor, body("Ahmed", clerk)); }), "usernameExists");
  // Deletion frees the name, so the next create succeeds with a new row and a new id instead of
  // reviving the old one.
  remove(&actor, first.ID);
  UserRow again = create(&actor, body(" AHMED ", clerk));
  EXPECT_EQ(again.Username, "ahmed");
  EXPECT_NE(again.ID, first.ID);

  // The unique index stands behind the name check (a create that raced it).
  db::ensureUniqueIndex(ctx, db, "UQ_user_userNameLookup",
                        "CREATE UNIQUE INDEX \"UQ_user_userNameLookup\" ON \"user\" (\"userNameLookup\")");
  // Normalized while the name "twin" is still free, so the name check has already passed when the
  // create on the next line takes it. The late insert then meets the unique index, and that
  // failure has to come back under the same code as the check's.
  auto w = normalized(0, body("twin", clerk));
  create(&actor, body("twin", clerk));
  db::Tx tx = db->begin(ctx);
  EXPECT_EQ(errorOf([&] { insertUser(ctx, db, tx, identity, maps(), &actor, w); }), "usernameExists");
  tx.rollback();

  const int64_t north = addWarehouse(branch2);
  const int64_t anyBranch = addWarehouse(std::nullopt);
  // Lies in the body's own branch, so being inactive is the only ground for refusal.
  const int64_t closed = addWarehouse(branch1, false);
  struct Case {
    const char* name;
    nlohmann::json patch;
    std::string err;
  } cases[] = {
      {"warehouse of another branch", {{"technicianWarehouseId", north}}, "technicianWarehouseBranchMismatch"},
      {"warehouse without a branch", {{"technicianWarehouseId", anyBranch}}, ""},
      {"inactive warehouse", {{"technicianWarehouseId", closed}}, "invalidTechnicianWarehouse"},
      {"no role", {{"roleId", nullptr}}, "invalidRole"},
      {"unknown role", {{"roleId", 4242}}, "invalidRole"},
      {"unknown profile", {{"permissionId", 4242}}, "invalidPermission"},
      {"no branch", {{"branchId", 0}}, "invalidBranch"},
      {"unknown department", {{"departmentId", 4242}}, "invalidDepartment"},
      {"no employee", {{"employeeId", nullptr}}, "invalidEmployee"},
      {"blank user name", {{"username", "  "}}, "usernameRequired"},
      {"user name too long", {{"username", std::string(81, 'a')}}, "usernameTooLong"},
      {"id as text", {{"roleId", "1"}}, "invalid request body"},
      {"flag as number", {{"isActive", 1}}, "invalid request body"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = body("case" + std::to_string(++n), clerk);
    // Overwrites keys and keeps a null as a value, so "no role" sends roleId as null rather than
    // leaving the key out.
    b.update(c.patch);
    EXPECT_EQ(errorOf([&] { create(&actor, b, false); }), c.err);
  }
  // A body that is not an object gives an empty result here rather than an exception.
  EXPECT_EQ(UserWriteRequest::fromJSON(nlohmann::json::array()), std::nullopt);
}

TEST(UserAdminMissingOwner, BranchTableMissingAnswersInvalidBranch) {
  qorvan::auth::testing::PolicyEnv env;
  auto ctx = core::Context::background();
  testsupport::TempDb tdb("bare.fdb");
  auto identity = NewUserIdentityFromSecret("user admin test key");
  // No reference table's owner is passed in, so this step leaves the branch table unmade.
  ensureUserAdminSchema(ctx, tdb.db(), identity, qorvan::auth::testing::noneOwned);
  db::Tx tx = tdb->begin(ctx);
  const int64_t clerk =
      tx.query_row(ctx, "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"")
          ->get_int64(0);
  tx.commit();
  UserWriteRequest req;
  req.Username = "amal";
  req.Password = "pw";
  req.RoleID = clerk;
  req.BranchID = 1;
  req.DepartmentID = 1;
  req.EmployeeID = 1;
  // The check runs in a read-only transaction, so it has to answer from the tables that exist.
  db::Tx read = tdb->begin(ctx, db::TxOptions::read_only());
  EXPECT_EQ(errorOf([&] { normalizeUserWrite(ctx, read, identity, 0, true, req); }), "invalidBranch");
  EXPECT_FALSE(db::tableExists(ctx, tdb.db(), "branch"));
}

TEST_F(UserAdminWrites, ChangeReplacesEveryField) {
  const int64_t clerk = addRole("Clerk");
  const int64_t linked = addProfile("Linked", {"hospital.admit"});
  link(clerk, linked);
  // Carries the same token as the role's linked profile, so PermissionSource is what tells the two
  // apart.
  const int64_t direct = addProfile("Direct", {"hospital.admit"});
  const auto actor = actorWith(0, {}, true);

  auto b = body("salma", clerk, "first-pw");
  b["permissionId"] = direct;
  b["isActive"] = false;
  UserRow row = create(&actor, b);
  EXPECT_EQ(row.PermissionSource, "direct");
  EXPECT_FALSE(row.IsActive);
  const std::string hash =
      db->query_row(ctx, "SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = ?", {row.ID})->get_string(0);

  // No permissionId, no isActive, an empty password.
  UserRow changed = update(&actor, row.ID, body("salma", clerk, ""));
  // A change replaces the whole row: a field left out is reset, not kept. Without permissionId the
  // direct profile goes and the rights fall back to the role's, while PermissionTxt stays empty
  // although the linked profile has a text.
  EXPECT_EQ(changed.PermissionID, std::nullopt);
  EXPECT_EQ(changed.PermissionSource, "role");
  EXPECT_EQ(changed.PermissionTxt, "");
  EXPECT_TRUE(changed.IsActive);
  // The password is the exception: empty means keep. Comparing the stored hash itself also rules
  // out a silent rehash.
  EXPECT_EQ(db->query_row(ctx, "SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = ?", {row.ID})->get_string(0),
            hash);

  EXPECT_EQ(errorOf([&] { update(&actor, 4242, body("ghost", clerk)); }), "notFound");
  EXPECT_EQ(errorOf([&] { get(4242); }), "notFound");
  EXPECT_EQ(errorOf([&] { get(0); }), "notFound");
}

TEST_F(UserAdminWrites, DeleteTwiceAnswersNotFound) {
  const int64_t clerk = addRole("Clerk");
  const int64_t id = addUser("gone", clerk);
  const auto actor = actorWith(0, {}, true);
  remove(&actor, id);
  EXPECT_FALSE(live(id));
  EXPECT_EQ(errorOf([&] { remove(&actor, id); }), "notFound");
  EXPECT_EQ(errorOf([&] { remove(&actor, 4242); }), "notFound");
  const std::string tomb =
      db->query_row(ctx, "SELECT \"userNameLookup\" FROM \"user\" WHERE \"userId\" = ?", {id})->get_string(0);
  // The deleted row's lookup value now starts with its own id, for example "del:7:" for user 7.
  // That releases the name, and the id keeps two deleted rows of the same name apart under a
  // unique index.
  EXPECT_EQ(tomb.rfind("del:" + std::to_string(id) + ":", 0), 0u) << tomb;
}

TEST_F(UserAdminWrites, AfterCommitSignsOutChangedUsersAndRaisesTheEpoch) {
  session::UserInfo target;
  target.ID = 4711;
  session::PoolRegistry pools;
  session::Manager sessions{pools};
  auto s1 = sessions.Create(target, std::chrono::minutes(5), "dsn-a", "", "embedded", "", "", 0);
  // The second session belongs to another database, so the test also shows that signing out goes
  // by user id across databases.
  auto s2 = sessions.Create(target, std::chrono::minutes(5), "dsn-b", "", "embedded", "", "", 0);
  const auto actor = actorWith(1, {"users.manage"});

  struct Case {
    std::string_view action;
    bool signsOut;
  } cases[] = {{kUserCreateAction, false}, {kUserUpdateAction, true}};
  // The create case has to stay first: it expects both sessions alive, and the update case ends
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action));
    const uint64_t epoch = permissionepoch::Current();
    afterUserWriteCommit(ctx, db, sessions, actor, c.action, target.ID);
    // Both actions must move the epoch, including the create, which signs nobody out.
    EXPECT_NE(permissionepoch::Current(), epoch);
    for (const auto& s : std::vector{s1, s2}) {
      EXPECT_EQ(errorOf([&] { sessions.Validate(s->Token); }), c.signsOut ? "session not found" : "");
    }
  }
}

}  // namespace

// The user list and the single read: order, search, `all`, and a role with
// more than one live link.
#include <gtest/gtest.h>

#include "auth/user_admin_fixture.hpp"

using namespace qorvan;
using namespace qorvan::auth;
using qorvan::auth::testing::errorOf;
using qorvan::auth::testing::UserAdminDb;

namespace {

class UserList : public UserAdminDb {
 public:
  std::vector<std::string> fullNames(const UserListPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.Items) out.push_back(r.FullName);
    return out;
  }
};

// The employees are added in an order that is not alphabetical, so sorting by id and by name give
// different lists. Each user has an employee of its own because the full name is taken from there.
TEST_F(UserList, SortKeysAndEcho) {
  const int64_t clerk = addRole("Clerk");
  addUser("u1", clerk, std::nullopt, true, addEmployee("Bassem", "E-2"));
  addUser("u2", clerk, std::nullopt, true, addEmployee("Amal", "E-3"));
  addUser("u3", clerk, std::nullopt, true, addEmployee("Zaid", "E-4"));

  // Sort keys ignore case, and "name" stands for fullName. An unknown key such as "password" is
  // echoed as id and keeps its direction: desc gives Zaid, Amal, Bassem, the reverse of creation.
  struct Case {
    std::string sortBy, sortDir;
    std::vector<std::string> names;
    std::string echo;
  } cases[] = {
      {"FULLNAME", "desc", {"Zaid", "Bassem", "Amal"}, "fullName"},
      {"name", "asc", {"Amal", "Bassem", "Zaid"}, "fullName"},
      {"", "asc", {"Bassem", "Amal", "Zaid"}, "id"},
      {"password", "desc", {"Zaid", "Amal", "Bassem"}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortBy + " " + c.sortDir);
    auto page = list({.SortBy = c.sortBy, .SortDir = c.sortDir});
    EXPECT_EQ(fullNames(page), c.names);
    EXPECT_EQ(page.Query.SortBy, c.echo);
    EXPECT_EQ(page.Query.SortDir, c.sortDir);
    EXPECT_EQ(page.TotalCount, 3);
  }
  // Paging.
  auto second = list({.Page = 2, .PageSize = 2});
  // In id order, page 1 holds Bassem and Amal, which leaves Zaid for page 2; the total still
  // counts the rows of both pages.
  EXPECT_EQ(fullNames(second), std::vector<std::string>{"Zaid"});
  EXPECT_EQ(second.TotalCount, 3);
}

// User names are stored enciphered beside a lookup value made from the whole name, so a search can
// match a full name but not a part of it. Role and department names are plain text and match in
// part.
TEST_F(UserList, SearchFindsTheExactUserNameOnly) {
  const int64_t clerk = addRole("Clerk");
  const int64_t huda = addUser("huda.k", clerk);
  const int64_t nurse = addUser("sami", addRole("Night nurse"));
  struct Case {
    std::string search;
    std::vector<int64_t> ids;
  } cases[] = {
      {" HUDA.K ", {huda}},  // any case, blanks around it
      {"huda", {}},          // a part of a user name finds nothing
      {"NIGHT", {nurse}},    // part of the role name
      {"Sales", {huda, nurse}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    auto page = list({.Search = c.search});
    std::vector<int64_t> ids;
    for (const auto& r : page.Items) ids.push_back(r.ID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(page.TotalCount, static_cast<int64_t>(c.ids.size()));
  }
}

// Joining both links would yield the user twice. The link made first has to win in the list, the
// single read and the link reader alike, or they would show different permissions for one user.
TEST_F(UserList, RoleWithTwoLiveLinksListsItsUserOnce) {
  const int64_t role = addRole("Front desk");
  const int64_t first = addProfile("Reception", {"reception.view"});
  const int64_t second = addProfile("Cashier", {"pos.sell"});
  link(role, first);
  link(role, second);
  const int64_t id = addUser("desk", role);

  auto page = list({});
  ASSERT_EQ(page.Items.size(), 1u);
  EXPECT_EQ(page.TotalCount, 1);
  EXPECT_EQ(page.Items[0].PermissionSource, "role");
  EXPECT_EQ(page.Items[0].EffectivePermissionTxt, "Reception");
  // A search counts over the joins.
  auto found = list({.Search = "Front"});
  // The count has to ignore the second link as well, or the total would be 2 for one item.
  EXPECT_EQ(found.TotalCount, 1);
  EXPECT_EQ(found.Items.size(), 1u);
  EXPECT_EQ(get(id).EffectivePermissionTxt, "Reception");
  // The link reader takes the same link.
  auto link = loadRolePermissionLinkWithMaps(ctx, db, role, nullptr);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->PermissionID, first);
}

TEST_F(UserList, AllAnswersOnePageOrAllTooLarge) {
  auto empty = list({.All = true});
  EXPECT_EQ(empty.Query.Page, 1);
  // An empty result still reports a page size of 1, not 0.
  EXPECT_EQ(empty.Query.PageSize, 1);
  EXPECT_TRUE(empty.Items.empty());

  // 10001 converted rows (enciphered name, lookup, bcrypt hash), so the
  // legacy conversion leaves them alone.
  auto name = identity.PrepareUsername("bulk");
  // One block loops inside the database, which spares 10001 separate statements. The name is the
  // same in each row, but the lookup runs from bulk-0 to bulk-10000 and stays distinct. No role,
  // branch or employee is set, so the list must keep rows whose joins find nothing.
  db->exec(ctx,
           "EXECUTE BLOCK (n INTEGER = ?, nm VARCHAR(222) = ?, pw VARCHAR(222) = ?) AS DECLARE i INTEGER = 0; "
           "BEGIN WHILE (i < n) DO BEGIN "
           "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\") VALUES (:nm, 'bulk-' || :i, :pw); "
           "i = i + 1; END END",
           {10001, name.encrypted, security::hash_password("x")});
  EXPECT_EQ(errorOf([&] { list({.All = true}); }), "allTooLarge");
  // Ordinary paging over the same rows still works; only the request for all of them is refused.
  auto page = list({.PageSize = 50});
  EXPECT_EQ(page.Items.size(), 50u);
  EXPECT_EQ(page.TotalCount, 10001);
  EXPECT_EQ(page.Items[0].Username, "bulk");
}

}  // namespace

// The lists sorted by a joined master's name read their pages from the
// names' groups (kept counts per master) instead of sorting every row. Each
// page, each way, must equal the slice of the whole list as the plain join
// sorts it (ties by id ascending), before and after writers on another
// connection rename masters, move, delete and add rows; and a page must not
// walk the list's table.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "core/error.hpp"
#include "db/error.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/party_record.hpp"
#include "org/org_routes_fixture.hpp"
#include "security/password.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A list, its sort by a master's name, and how to plant rows of both.
struct Sorted {
  std::string target;  // the list and its sortBy
  std::string table, id, column, deleted;
  std::string master, masterId, masterTxt, masterDeleted, masterAlso;
  bool coalesced;            // the list sorts COALESCE(name, '')
  std::string insertMaster;  // (name) RETURNING the id
  std::string insertRow;     // (lead..., master id or NULL, deleted) RETURNING the id
  std::vector<db::Value> lead = {};
};

class JoinedNameSorts : public testsupport::SignedInRoutes {
 protected:
  std::vector<int64_t> ids(const std::string& sql) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, sql, {}); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  std::pair<std::vector<int64_t>, int64_t> page(const std::string& target) { return listPage(target); }
  // The whole list as the plain join sorts it.
  std::vector<int64_t> plain(const Sorted& s, const std::string& dir) {
    const std::string name = "m.\"" + s.masterTxt + "\"";
    return ids(fmt::format(
        "SELECT g.\"{0}\" FROM \"{1}\" g LEFT JOIN \"{2}\" m ON m.\"{3}\" = g.\"{4}\" AND m.\"{5}\" IS DISTINCT "
        "FROM TRUE{6} WHERE g.\"{7}\" IS DISTINCT FROM TRUE ORDER BY {8} {9}, g.\"{0}\"",
        s.id, s.table, s.master, s.masterId, s.column, s.masterDeleted, s.masterAlso, s.deleted,
        s.coalesced ? "COALESCE(" + name + ", '')" : name, dir));
  }
  void expectPagesEqualThePlainRead(const Sorted& s, const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      const auto all = plain(s, dir);
      const int64_t size = 7, last = (static_cast<int64_t>(all.size()) + size - 1) / size;
      for (int64_t at : {int64_t{1}, last / 2, last, last + 1}) {
        const std::string target = fmt::format("/api/v1/{}&sortDir={}&pageSize={}&page={}", s.target, dir, size, at);
        const auto [got, total] = page(target);
        EXPECT_EQ(total, static_cast<int64_t>(all.size())) << when << " " << target;
        std::vector<int64_t> want;
        for (int64_t i = (at - 1) * size; i < std::min<int64_t>(at * size, all.size()); ++i) want.push_back(all[i]);
        EXPECT_EQ(got, want) << when << " " << target;
      }
    }
  }
  testsupport::ScopedTestIdentity scopedIdentity;
  // Users each with an employee account of their own: i runs over n, the
  // account's name, type and deletion and the user's employee and deletion
  // are SQL of :i and (the employee) :e, the account made.
  void addEmployees(int n, const std::string& lookup, const std::string& name, const std::string& type,
                    const std::string& accountDeleted, const std::string& employee, const std::string& userDeleted) {
    exec(fmt::format("EXECUTE BLOCK (nm VARCHAR(222) = ?, pw VARCHAR(222) = ?) AS DECLARE i INTEGER = 0; "
                     "DECLARE e INTEGER; BEGIN WHILE (i < {}) DO BEGIN "
                     "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") "
                     "VALUES ({}, {}, {}) RETURNING \"accountId\" INTO :e; "
                     "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", "
                     "\"userEmployeeAccountId\", \"userIsDeleted\") VALUES (:nm, '{}-' || :i, :pw, {}, {}); "
                     "i = i + 1; END END",
                     n, name, type, accountDeleted, lookup, employee, userDeleted),
         {auth::GetUserIdentity()->PrepareUsername(lookup).encrypted, security::hash_password("x")});
  }
  const Sorted usersByName{"users?sortBy=name",
                           "user",
                           "userId",
                           "userEmployeeAccountId",
                           "userIsDeleted",
                           "account",
                           "accountId",
                           "accountTxt",
                           "accountIsDeleted",
                           "",
                           true,
                           "",
                           ""};
  void addRow(const Sorted& s, const db::Value& master, bool deleted) {
    std::vector<db::Value> p = s.lead;
    p.push_back(master);
    p.push_back(deleted);
    insert(s.insertRow, p);
  }
};

TEST_F(JoinedNameSorts, PagesEqualTheSortedJoinAfterWritersAndReadFewRows) {
  token = signIn({"users.view"});
  ASSERT_EQ(req("GET", "/api/v1/users").status, 200);
  const auto identity = auth::GetUserIdentity();
  const std::vector<db::Value> userLead{identity->PrepareUsername("bulk").encrypted, security::hash_password("x")};
  const auto userRow = [](const std::string& column) {
    return "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"" + column +
           "\", \"userIsDeleted\") VALUES (?, 'bulk-' || UUID_TO_CHAR(GEN_UUID()), ?, ?, ?) RETURNING \"userId\"";
  };
  const std::string branchRow = "INSERT INTO \"branch\" (\"branchTxt\") VALUES (?) RETURNING \"branchId\"";
  const std::vector<Sorted> lists{
      {"users?sortBy=role", "user", "userId", "userRoleId", "userIsDeleted", "userRole", "userRoleId", "userRoleTxt",
       "userRoleIsDeleted", "", false, "INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"",
       userRow("userRoleId"), userLead},
      {"users?sortBy=branch", "user", "userId", "userBranchId", "userIsDeleted", "branch", "branchId", "branchTxt",
       "branchIsDeleted", "", false, branchRow, userRow("userBranchId"), userLead},
      {"users?sortBy=department", "user", "userId", "userDepartmentId", "userIsDeleted", "department", "departmentId",
       "departmentTxt", "departmentIsDeleted", "", false,
       "INSERT INTO \"department\" (\"departmentTxt\") VALUES (?) RETURNING \"departmentId\"",
       userRow("userDepartmentId"), userLead},
      {"users?sortBy=name", "user", "userId", "userEmployeeAccountId", "userIsDeleted", "account", "accountId",
       "accountTxt", "accountIsDeleted", "", true,
       "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, 0) RETURNING \"accountId\"",
       userRow("userEmployeeAccountId"), userLead},
      {"bank-accounts?sortBy=bank", "bankAccount", "bankAccountId", "bankAccountBankId", "bankAccountIsDeleted", "bank",
       "bankId", "bankTxt", "bankIsDeleted", "", true,
       "INSERT INTO \"bank\" (\"bankTxt\") VALUES (?) RETURNING \"bankId\"",
       "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountBankId\", \"bankAccountIsDeleted\") "
       "VALUES ('Account ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"bankAccountId\""},
      {"departments?sortBy=type", "department", "departmentId", "departmentTypeId", "departmentIsDeleted",
       "departmentType", "departmentTypeId", "departmentTypeTxt", "departmentTypeIsDeleted",
       " AND m.\"departmentTypeType\" = 0", true,
       "INSERT INTO \"departmentType\" (\"departmentTypeTxt\", \"departmentTypeType\") VALUES (?, 0) "
       "RETURNING \"departmentTypeId\"",
       "INSERT INTO \"department\" (\"departmentTxt\", \"departmentTypeId\", \"departmentIsDeleted\") "
       "VALUES ('Unit ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"departmentId\""},
      {"items?sortBy=group", "item", "itemId", "itemGroupId", "itemIsDeleted", "iGroup", "iGroupId", "iGroupTxt",
       "iGroupIsDeleted", "", true, "INSERT INTO \"iGroup\" (\"iGroupTxt\") VALUES (?) RETURNING \"iGroupId\"",
       "INSERT INTO \"item\" (\"itemTxt\", \"itemGroupId\", \"itemIsDeleted\") "
       "VALUES ('Item ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"itemId\""},
      {"banks?sortBy=parent", "bank", "bankId", "bankParentId", "bankIsDeleted", "bank", "bankId", "bankTxt",
       "bankIsDeleted", "", true, "INSERT INTO \"bank\" (\"bankTxt\") VALUES (?) RETURNING \"bankId\"",
       "INSERT INTO \"bank\" (\"bankTxt\", \"bankParentId\", \"bankIsDeleted\") VALUES ('Child ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) "
       "RETURNING \"bankId\""},
      {"bank-accounts?sortBy=branch", "bankAccount", "bankAccountId", "bankAccountBranchId", "bankAccountIsDeleted",
       "branch", "branchId", "branchTxt", "branchIsDeleted", "", true, branchRow,
       "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountBranchId\", \"bankAccountIsDeleted\") "
       "VALUES ('Account ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"bankAccountId\""},
      {"payment-methods?sortBy=branch", "paymentMethod", "payMethodId", "payMethodBranchId", "payMethodIsDeleted",
       "branch", "branchId", "branchTxt", "branchIsDeleted", "", true, branchRow,
       "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodBranchId\", \"payMethodIsDeleted\") "
       "VALUES ('Method ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"payMethodId\""},
      {"departments?sortBy=parent", "department", "departmentId", "departmentParentId", "departmentIsDeleted",
       "department", "departmentId", "departmentTxt", "departmentIsDeleted", "", true,
       "INSERT INTO \"department\" (\"departmentTxt\") VALUES (?) RETURNING \"departmentId\"",
       "INSERT INTO \"department\" (\"departmentTxt\", \"departmentParentId\", \"departmentIsDeleted\") "
       "VALUES ('Unit ' || UUID_TO_CHAR(GEN_UUID()), ?, ?) RETURNING \"departmentId\""},
  };
  for (const Sorted& s : lists) {
    SCOPED_TRACE(s.target);
    ASSERT_EQ(req("GET", "/api/v1/" + s.target).status, 200);
    // Names out of case order, one below the empty text, an empty one, two
    // masters of one name, one deleted.
    std::vector<int64_t> masters;
    for (const std::string name : {"Delta", "alpha", "Bravo", "", "\tTab", "Bravo", "Gone"}) {
      const std::string named = name.empty() || name == "Bravo" ? name : name + " " + std::to_string(&s - lists.data());
      try {
        masters.push_back(insert(s.insertMaster, {named}));
      } catch (const std::exception&) {
        // Names kept unique among live rows: the one already there.
        masters.push_back(
            ids(fmt::format("SELECT \"{}\" FROM \"{}\" WHERE \"{}\" = '{}' AND \"{}\" IS DISTINCT FROM TRUE",
                            s.masterId, s.master, s.masterTxt, named, s.masterDeleted))
                .at(0));
      }
    }
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = TRUE WHERE \"{}\" = ?", s.master, s.masterDeleted, s.masterId),
         {masters.back()});
    // Rows under each master, under none and under one never made; a few
    // deleted.
    for (int i = 0; i < 240; ++i) {
      const int pick = i % 9;
      db::Value master = pick < 7 ? db::Value(masters[pick]) : pick == 7 ? db::Value() : db::Value(int64_t{987654});
      addRow(s, master, i % 13 == 5);
    }
    expectPagesEqualThePlainRead(s, "seeded");

    // A page reads about its own rows of the table, not all of them.
    const std::string target = "/api/v1/" + s.target + "&sortDir=desc&pageSize=10&page=3";
    page(target);
    app.background.drain();
    {
      const testsupport::HeldBackground held(app.background);  // its own queued work is not the page's reads
      const int64_t before = testsupport::recordReads(mainDb.db(), s.table);
      EXPECT_EQ(page(target).first.size(), 10u);
      EXPECT_LT(testsupport::recordReads(mainDb.db(), s.table) - before, 120);
    }

    // Writers on another connection: a master renamed past the others, a
    // row moved, one deleted, one added, one's master taken away.
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = ? WHERE \"{}\" = ?", s.master, s.masterTxt, s.masterId),
         {"Zulu " + std::to_string(&s - lists.data()), masters[1]});
    const auto some = plain(s, "asc");
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = ? WHERE \"{}\" = ?", s.table, s.column, s.id), {masters[2], some[3]});
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = TRUE WHERE \"{}\" = ?", s.table, s.deleted, s.id), {some[40]});
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = NULL WHERE \"{}\" = ?", s.table, s.column, s.id), {some[100]});
    addRow(s, db::Value(masters[0]), false);
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = TRUE WHERE \"{}\" = ?", s.master, s.masterDeleted, s.masterId),
         {masters[3]});
    expectPagesEqualThePlainRead(s, "after writers");
  }
}

// Past the masters one statement ranks (an employee each), the rows are
// sorted with their one master's name alone: the same order, ties by id.
TEST_F(JoinedNameSorts, ManyMastersSortTheRowsWithTheirNameAlone) {
  token = signIn({"users.view"});
  ASSERT_EQ(req("GET", "/api/v1/users").status, 200);
  const auto identity = auth::GetUserIdentity();
  exec(
      "EXECUTE BLOCK (nm VARCHAR(222) = ?, pw VARCHAR(222) = ?) AS DECLARE i INTEGER = 0; DECLARE e INTEGER; "
      "BEGIN WHILE (i < 700) DO BEGIN "
      "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") "
      "VALUES (IIF(:i = 350, '', 'E ' || MOD(:i * 3, 700)), 0, MOD(:i, 31) = 0) RETURNING \"accountId\" INTO :e; "
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userEmployeeAccountId\", "
      "\"userIsDeleted\") VALUES (:nm, 'many-' || :i, :pw, IIF(MOD(:i, 17) = 0, NULL, :e), MOD(:i, 23) = 0); "
      "i = i + 1; END END",
      {identity->PrepareUsername("many").encrypted, security::hash_password("x")});
  expectPagesEqualThePlainRead({"users?sortBy=name", "user", "userId", "userEmployeeAccountId", "userIsDeleted",
                                "account", "accountId", "accountTxt", "accountIsDeleted", "", true, "", ""},
                               "many masters");
}

// Users by their employee account's name, the names kept beside them:
// the pages stay those of the plain join, first written by the base over
// users already there, then through writers of either side (also two at
// once on other connections), and a page reads its own users only.
TEST_F(JoinedNameSorts, UsersByNameStayThePlainJoinThroughWritersOfEitherSide) {
  token = signIn({"users.view"});
  const auto identity = auth::GetUserIdentity();
  // The users' and the accounts' tables, before the users' list makes its
  // triggers.
  const handler::ReferenceEnsures noRefs;
  auth::ensureUserSchema(ctx, mainDb.db(), *identity, noRefs);
  ledger::ensureAccountSchema(ctx, mainDb.db());
  // Names of up to four accounts each, of as many types (ties across
  // accounts), '' and NULL and spaces, deleted accounts, users of none or
  // of one never made.
  addEmployees(640, "named", "DECODE(:i, 100, '', 101, NULL, 302, '   ', 'E ' || MOD(:i * 7, 200))", ":i / 200",
               "MOD(:i, 29) = 0", "IIF(MOD(:i, 13) = 0, NULL, IIF(MOD(:i, 19) = 0, 900000 + :i, :e))",
               "MOD(:i, 23) = 0");
  const Sorted& s = usersByName;
  expectPagesEqualThePlainRead(s, "before the base");
  app.background.drain();
  expectPagesEqualThePlainRead(s, "based");

  const auto userReads = [&](const std::string& when) {
    for (const std::string at : {"asc&pageSize=10&page=1", "desc&pageSize=10&page=30", "asc&pageSize=10&page=55",
                                 "desc&pageSize=10&page=58"}) {
      const std::string target = "/api/v1/users?sortBy=name&sortDir=" + at;
      const testsupport::HeldBackground held(app.background);
      const int64_t before = testsupport::recordReads(mainDb.db(), "user");
      EXPECT_EQ(page(target).first.size(), 10u) << when << " " << target;
      EXPECT_LT(testsupport::recordReads(mainDb.db(), "user") - before, 40) << when << " " << target;
    }
  };
  userReads("based");

  const auto idOf = [&](const std::string& sql) { return ids(sql).at(0); };
  // The account of a live user, of a type with no '' yet.
  const auto accountOf = [&](int64_t nth) {
    return idOf(fmt::format(
        "SELECT FIRST 1 SKIP {} u.\"userEmployeeAccountId\" FROM \"user\" u JOIN \"account\" a ON a.\"accountId\" = "
        "u.\"userEmployeeAccountId\" WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountIsDeleted\" IS "
        "DISTINCT FROM TRUE AND a.\"accountType\" = 2 ORDER BY u.\"userId\"",
        nth));
  };
  const auto userOf = [&](int64_t nth) {
    return idOf(
        fmt::format("SELECT FIRST 1 SKIP {} \"userId\" FROM \"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE AND "
                    "\"userNameLookup\" STARTING WITH 'named-' ORDER BY \"userId\" DESC",
                    nth));
  };
  const std::string setName = "UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountId\" = ?";
  const std::string setAccount = "UPDATE \"user\" SET \"userEmployeeAccountId\" = ? WHERE \"userId\" = ?";
  exec(setName, {"A first", accountOf(5)});
  exec(setName, {db::Value(), accountOf(6)});
  exec(setName, {"", accountOf(7)});
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {accountOf(8)});
  exec(
      "UPDATE \"account\" SET \"accountIsDeleted\" = FALSE WHERE \"accountIsDeleted\" = TRUE AND \"accountTxt\" = "
      "'E 0'");
  const int64_t gone = insert(
      "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('B gone', 0) "
      "RETURNING \"accountId\"");
  exec(setAccount, {gone, userOf(3)});
  exec("DELETE FROM \"account\" WHERE \"accountId\" = ?", {gone});
  exec("UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userId\" = ?", {userOf(4)});
  exec("DELETE FROM \"user\" WHERE \"userId\" = ?", {userOf(5)});
  exec(setAccount, {int64_t{987000}, userOf(6)});
  exec(setAccount, {accountOf(9), userOf(7)});
  exec("UPDATE \"user\" SET \"userIsDeleted\" = FALSE WHERE \"userNameLookup\" = 'named-23'");
  const int64_t added = insert(
      "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('E 5', 4) "
      "RETURNING \"accountId\"");
  insert(
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userEmployeeAccountId\") "
      "VALUES (?, 'named-added', ?, ?) RETURNING \"userId\"",
      {identity->PrepareUsername("added").encrypted, security::hash_password("x"), added});
  // An account made under the id a user named before it was there.
  insert(
      "INSERT INTO \"account\" (\"accountId\", \"accountTxt\", \"accountType\") VALUES (987000, 'C found', 0) "
      "RETURNING \"accountId\"");
  expectPagesEqualThePlainRead(s, "after writers");
  userReads("after writers");

  // A name below the space sorts before '' as the join pads it: the list
  // sorts by the join while one is there, and reads its index again after.
  exec(setName, {"\tTab", accountOf(10)});
  expectPagesEqualThePlainRead(s, "a name below the space");
  exec(setName, {"Tab", accountOf(10)});
  expectPagesEqualThePlainRead(s, "none below the space");
  userReads("none below the space");

  // A user's writer and the account's writer at once, on two connections,
  // either first: whichever commits, the kept names follow.
  const auto atOnce = [&](const std::string& first, const db::Params& firstParams, const std::string& second,
                          const db::Params& secondParams) {
    db::Tx a = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    a.exec(ctx, first, firstParams);
    db::Tx b = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    try {
      b.exec(ctx, second, secondParams);
      b.commit();
    } catch (const core::Error& e) {
      EXPECT_TRUE(db::is_lock_conflict(e)) << e.what();
      b.rollback();
    }
    a.commit();
  };
  const int64_t raced = accountOf(11);
  atOnce(setAccount, {raced, userOf(8)}, setName, {"A raced", raced});
  expectPagesEqualThePlainRead(s, "a user's writer, then the account's");
  atOnce(setName, {"Z raced", raced}, setAccount, {raced, userOf(9)});
  expectPagesEqualThePlainRead(s, "an account's writer, then a user's");
}

// Far from both ends, a page of users by name reads from the page marks a
// walk of the kept names left: few rows read, the plain join's slice, and
// that slice again once a writer has moved the order.
TEST_F(JoinedNameSorts, UsersByNameFarPagesReadFromPageMarks) {
  token = signIn({"users.view"});
  ASSERT_EQ(req("GET", "/api/v1/users").status, 200);
  addEmployees(2600, "far", "'F ' || MOD(:i * 7, 900)", ":i / 900", "MOD(:i, 31) = 0", "IIF(MOD(:i, 11) = 0, NULL, :e)",
               "FALSE");
  const Sorted& s = usersByName;
  page("/api/v1/users?sortBy=name");
  app.background.drain();
  for (const std::string dir : {"asc", "desc"}) {
    const std::string target = "/api/v1/users?sortBy=name&sortDir=" + dir + "&pageSize=10&page=130";
    page(target);
    app.background.drain();
    const testsupport::HeldBackground held(app.background);
    const int64_t before = testsupport::recordReads(mainDb.db(), "userNameSort");
    EXPECT_EQ(page(target).first.size(), 10u) << target;
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "userNameSort") - before, 300) << target;
  }
  expectPagesEqualThePlainRead(s, "marked");
  exec("UPDATE \"account\" SET \"accountTxt\" = 'A moved' WHERE \"accountTxt\" = 'F 450'");
  expectPagesEqualThePlainRead(s, "after a rename");
  app.background.drain();
  expectPagesEqualThePlainRead(s, "marked again");
}

// Rows of no master at all, beside one master's: each group down the
// (column, id) index, the pages as the plain join sorts them.
TEST_F(JoinedNameSorts, RowsOfNoMasterAloneReadDownTheIndex) {
  ASSERT_EQ(req("GET", "/api/v1/payment-methods").status, 200);
  const int64_t branch = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Harbour') RETURNING \"branchId\"");
  exec(
      "EXECUTE BLOCK (b INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 300) DO BEGIN "
      "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodBranchId\", \"payMethodIsDeleted\") "
      "VALUES ('Way ' || :i, IIF(MOD(:i, 4) = 0, :b, NULL), MOD(:i, 9) = 4); i = i + 1; END END",
      {branch});
  const Sorted s{"payment-methods?sortBy=branch",
                 "paymentMethod",
                 "payMethodId",
                 "payMethodBranchId",
                 "payMethodIsDeleted",
                 "branch",
                 "branchId",
                 "branchTxt",
                 "branchIsDeleted",
                 "",
                 true,
                 "",
                 ""};
  // The counts' base written, as the background does after the first page.
  page("/api/v1/" + s.target);
  app.background.drain();
  expectPagesEqualThePlainRead(s, "no master or one");
  const testsupport::HeldBackground held(app.background);
  const int64_t before = testsupport::recordReads(mainDb.db(), s.table);
  EXPECT_EQ(page("/api/v1/" + s.target + "&sortDir=asc&pageSize=10&page=2").first.size(), 10u);
  EXPECT_LT(testsupport::recordReads(mainDb.db(), s.table) - before, 60);
}

// Bank accounts of deleted banks and of none rank as no name together: a
// group of a few hundred accounts in id order among many more, which the
// plain read sorted whole. The first of each bank's and of none's are read
// down the (bank, id) index and merged; the pages as the plain join sorts
// them, before and after writers.
TEST_F(JoinedNameSorts, AccountsOfSeveralUnnamedBanksMergeTheirFirstRows) {
  ASSERT_EQ(req("GET", "/api/v1/bank-accounts").status, 200);
  const auto bank = [&](const std::string& name) {
    return insert("INSERT INTO \"bank\" (\"bankTxt\") VALUES (?) RETURNING \"bankId\"", {name});
  };
  const int64_t gone = bank("Gone"), closed = bank("Closed"), open = bank("Open"), other = bank("Other");
  exec("UPDATE \"bank\" SET \"bankIsDeleted\" = TRUE WHERE \"bankId\" IN (?, ?)", {gone, closed});
  exec(
      "EXECUTE BLOCK (g INTEGER = ?, c INTEGER = ?, o INTEGER = ?, p INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN "
      "WHILE (i < 20000) DO BEGIN INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountBankId\", "
      "\"bankAccountIsDeleted\") VALUES ('Account ' || :i, DECODE(MOD(:i, 75), 0, :g, 1, :c, 2, NULL, "
      "IIF(MOD(:i, 2) = 0, :o, :p)), MOD(:i, 11) = 3); i = i + 1; END END",
      {gone, closed, open, other});
  const Sorted s{"bank-accounts?sortBy=bank",
                 "bankAccount",
                 "bankAccountId",
                 "bankAccountBankId",
                 "bankAccountIsDeleted",
                 "bank",
                 "bankId",
                 "bankTxt",
                 "bankIsDeleted",
                 "",
                 true,
                 "",
                 ""};
  // The counts' base written, as the background does after the first page.
  page("/api/v1/" + s.target);
  app.background.drain();
  expectPagesEqualThePlainRead(s, "seeded");
  // No name first ascending: some 730 accounts, of which a page reads
  // about its own per bank (the sort read them all).
  const std::string target = "/api/v1/" + s.target + "&sortDir=asc&pageSize=50&page=2";
  const auto all = plain(s, "asc");
  app.background.hold();
  const int64_t before = testsupport::recordReads(mainDb.db(), s.table);
  const auto [got, total] = page(target);
  EXPECT_LT(testsupport::recordReads(mainDb.db(), s.table) - before, 500);
  app.background.release();
  EXPECT_EQ(got, std::vector<int64_t>(all.begin() + 50, all.begin() + 100));
  EXPECT_EQ(total, static_cast<int64_t>(all.size()));
  // Writers on another connection: a bank of no name takes one back, an
  // account moves to none, one of none is deleted, one is added.
  exec("UPDATE \"bank\" SET \"bankIsDeleted\" = FALSE WHERE \"bankId\" = ?", {closed});
  exec("UPDATE \"bankAccount\" SET \"bankAccountBankId\" = NULL WHERE \"bankAccountId\" = ?", {all[900]});
  exec("UPDATE \"bankAccount\" SET \"bankAccountIsDeleted\" = TRUE WHERE \"bankAccountId\" = ?", {all[5]});
  insert(
      "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountBankId\") VALUES ('Late', ?) "
      "RETURNING \"bankAccountId\"",
      {gone});
  expectPagesEqualThePlainRead(s, "after writers");
  exec("UPDATE \"bank\" SET \"bankIsDeleted\" = TRUE WHERE \"bankId\" = ?", {open});
  expectPagesEqualThePlainRead(s, "a bank of many accounts of no name");
}
}  // namespace

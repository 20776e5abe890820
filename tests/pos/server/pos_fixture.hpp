/*
 * Gives each test a seeded installation and short helpers to reach it in two ways: through the
 * HTTP routes, as a signed-in user, and straight through SQL. SetUp signs the users in and keeps
 * what each sign-in returned in a string, which tests hand to as() to choose who is calling. The
 * id-returning helpers feed one another: bankAccount() yields the account that open() puts into a
 * session, and session() turns that session's id into a route target. Everything rests on SetUp
 * having run, since the ids are 0 and the sign-in strings empty before it.
 */
#pragma once
// A signed-in installation for the point-of-sale routes: a branch with a
// cashier (no supervisor rights), a supervisor by the "ops.settings" token,
// a full-access owner, cash-box registers with their ledger cards, and
// direct reads of what the routes stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "banking/bank_accounts.hpp"
#include "db/querier.hpp"
#include "ledger/journal_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "support/detail_cards.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class PosHttp : public SignedInHttp {
 public:
  // The base runs first because the lines after it use inst and router. The branch rows precede
  // the users, as user() stores the branch id with the account.
  void SetUp() override {
    SignedInHttp::SetUp();
    createUserJoinTables(inst.ctx(), inst.db());
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Shop floor') RETURNING \"warehouseId\"");
    cashier = user("cashier", branch, {"sales.view"}, &cashierID);
    supervisor = user("chief", branch, {"ops.settings"}, &supervisorID);
    // The owner is added without user(), so it is given no branch and no permission profile, only
    // the role.
    inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = prepareOwnersRole(inst)});
    owner = signInThrough(*router, inst, "owner", "owner-pw-1");
    banking::ensureBankAccountSchema(inst.ctx(), inst.db());
    ledger::ensureJournalSchema(inst.ctx(), inst.db());
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    // Tests name these cards by number, for instance 100 for a till's account and 901 as the
    // destination of withdrawals.
    detailCards(inst.ctx(), inst.db(), {100, 101, 102, 900, 901, 950});
  }

  int64_t id(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  // Commits before returning, so a route called next reads the change.
  void exec(const std::string& sql, db::Params params = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(params));
    tx.commit();
  }
  // The row is read unchecked, so the query has to return one; a COUNT(*) does so even over an
  // empty table.
  int64_t count(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, std::move(params))->get_int64(0);
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }

  // Signs in a user of the branch (0: none) whose profile, named after the
  // user, holds the tokens.
  std::string user(const std::string& name, int64_t branchID, const std::vector<std::string>& tokens,
                   int64_t* userID = nullptr, const std::string& roleName = "") {
    // The profile row comes first because both the token rows and the user refer to its id.
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) "
           "RETURNING \"userPermissionId\"",
           {name + " desk"});
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    // Password and role name derive from the user name: "chief" gets "chief-pw-1" and, unless
    // roleName is passed, "chief role". Tests spell these strings out, so changing the pattern
    // breaks them.
    NewUser u{.username = name,
              .password = name + "-pw-1",
              .roleID = addEveryMenuRole(inst, roleName.empty() ? name + " role" : roleName),
              .permissionID = profile};
    if (branchID > 0) u.branchID = branchID;
    const int64_t uid = inst.addUser(u);
    if (userID) *userID = uid;
    return signInThrough(*router, inst, name, name + "-pw-1");
  }

  // A null body is sent as an empty string, not as the JSON text "null". The target is given
  // without "/api/v1".
  Reply as(const std::string& tok, const std::string& method, const std::string& target,
           const nlohmann::json& body = nullptr) {
    return serve(*router, method, "/api/v1" + target, tok, body.is_null() ? std::string() : body.dump());
  }

  // A live bank account of the form type with its ledger card (0: none).
  int64_t bankAccount(const std::string& name, int64_t card,
                      const std::string& form = std::string(banking::kFormCashBox)) {
    return id(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", "
        "\"bankAccountAccountCardGLId\", \"bankAccountIsDeleted\") VALUES (?, ?, ?, FALSE) "
        "RETURNING \"bankAccountId\"",
        {name, form, card > 0 ? db::Value(card) : db::Value()});
  }

  // A stored setting row of the branch.
  void setting(int64_t branchID, const std::string& key, const std::string& value) {
    // A plain insert that replaces nothing: a test that changes a key deletes the old row first.
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\") VALUES (?, ?, ?, FALSE)",
        {branchID, key, value});
  }

  nlohmann::json openBody(int64_t account, int64_t shift = 1, double opening = 100,
                          const std::string& device = "till-1") {
    return {{"bankAccountId", account}, {"branchId", branch},        {"workShiftId", shift}, {"warehouseId", warehouse},
            {"profile", "Supermarket"}, {"openingBalance", opening}, {"deviceKey", device}};
  }
  // Opens a session of the register as the user; its id.
  int64_t open(int64_t account, const std::string& tok, double opening = 100, int64_t shift = 1,
               const std::string& device = "till-1") {
    // The check does not stop the test, so a failed opening shows up here first and then again
    // wherever the returned id is used. An item without an id yields 0.
    auto r = as(tok, "POST", "/pos/cash-sessions/open", openBody(account, shift, opening, device));
    EXPECT_TRUE(r.status == 201 || r.status == 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // session(7, "movement") gives "/pos/cash-sessions/7/movement", and session(7) leaves the last
  // part off.
  static std::string session(int64_t id, const std::string& what = "") {
    return "/pos/cash-sessions/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }

  int64_t branch = 0, otherBranch = 0, warehouse = 0, cashierID = 0, supervisorID = 0;
  std::string cashier, supervisor, owner;
};

}  // namespace qorvan::testsupport

// Rights and branch scope over the real invoice handlers: who may write an
// invoice, a tax or the installation's activity, and a user bound to one
// branch who meets only that branch's invoices.
#include <gtest/gtest.h>

#include <set>

#include "auth/role_menus.hpp"
#include "invoice_writes_fixture.hpp"
#include "installation/install_settings.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Tests sign in users with different roles, branches or session tokens and send requests as them
// through the router. Refusals are compared as status plus code, and the tables are then read
// directly to show that a refused request changed nothing.
class InvoiceRights : public testsupport::SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    // A fatal assertion in the base only leaves the base's own function, so without this check the
    // insert below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    second = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  }

  std::string signInAs(const std::string& name, testsupport::NewUser u) {
    return testsupport::addSignedInUser(*router, inst, name, u);
  }
  int64_t role(const std::string& txt, const std::vector<std::string>& menus) {
    return testsupport::addMenuRole(inst, txt, menus);
  }
  // t is the session token from signInAs. A null body sends neither content nor content type,
  // while json::object() sends "{}", so the two are different requests.
  Reply as(const std::string& t, const std::string& method, const std::string& target, const json& body = nullptr) {
    testsupport::Call c{.method = method, .target = target};
    c.headers.push_back({"Authorization", "Bearer " + t});
    if (!body.is_null()) {
      c.body = body.dump();
      c.headers.push_back({"Content-Type", "application/json"});
    }
    return testsupport::serve(*router, c);
  }
  // Counts every row, deleted or not, so an invoice written by a request that should have been
  // refused shows up even if it was flagged as deleted.
  int64_t invoices() { return count("SELECT COUNT(*) FROM \"salesInvoice\""); }
  json inBranch(int64_t b) const {
    json s = sale();
    s["branchId"] = b;
    return s;
  }

  int64_t second = 0;
};

// With neither a role nor a profile, the user still gets what a signed-in session needs: its own
// identity, its allowed menus and the currency list.
TEST_F(InvoiceRights, NoRoleNoProfileReachesOnlyTheOpenRows) {
  const std::string t = signInAs("nobody", {});
  const int64_t before = invoices();
  // Deletion is a flag on the row, so a plain count would not notice a deleted currency; only live
  // rows are counted.
  const std::string liveCurrencies =
      "SELECT COUNT(*) FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE";
  const int64_t currencies = count(liveCurrencies);
  struct Case {
    const char* method;
    std::string target;
    json body;
    std::string want;
  } cases[] = {
      {"POST", "/api/v1/sales-invoices", sale(), "403 forbiddenOperation"},
      {"GET", "/api/v1/reports/trial-balance", nullptr, "403 forbiddenOperation"},
      {"DELETE", "/api/v1/currencies/" + std::to_string(currency), nullptr, "403 forbiddenOperation"},
      {"DELETE", "/api/v1/taxes/" + std::to_string(tax15), nullptr, "403 forbiddenOperation"},
      {"DELETE", "/api/v1/warehouses/" + std::to_string(warehouse), nullptr, "403 forbiddenOperation"},
      {"PUT", "/api/v1/install/system-activity", json{{"systemActivity", "hospital"}}, "403 forbiddenOperation"},
      {"GET", "/api/v1/currencies", nullptr, "200 "},
      {"GET", "/api/v1/auth/me", nullptr, "200 "},
      {"GET", "/api/v1/me/allowed-menus", nullptr, "200 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(as(t, c.method, c.target, c.body)), c.want) << c.method << " " << c.target;
  }
  EXPECT_EQ(invoices(), before);
  EXPECT_EQ(count(liveCurrencies), currencies);
  // The refused PUT asked for "hospital"; the stored setting must still be the one the fixture
  // began with.
  EXPECT_EQ(setup::installsettings::Get(inst.ctx(), inst.db()).SystemActivity, "sales");
}

TEST_F(InvoiceRights, DeliveryTokensWriteNoTaxNorActivity) {
  const std::string t = signInAs("driver", {});
  // The session's own tokens are the only grant without a role.
  auto v = app.sessions.Validate(t);
  // v is a copy, so the new tokens take effect only once UpdateUser writes them back to the
  // session. They replace the user's tokens as a whole.
  v.view.User.Tokens = {"delivery.view", "delivery.assign"};
  app.sessions.UpdateUser(t, v.view.User);
  EXPECT_EQ(refusal(as(t, "PUT", "/api/v1/taxes/" + std::to_string(tax15), json{{"txt", "x"}, {"percent", 0}})),
            "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(t, "POST", "/api/v1/branches", json{{"txt", "Far"}})), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(t, "PUT", "/api/v1/install/system-activity", json{{"systemActivity", "hospital"}})),
            "403 forbiddenOperation");
  // The refused PUT would have set the rate to 0, so one row at 15 shows the tax was not touched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"tax\" WHERE \"taxPercent\" = 15"), 1);
}

// The role holds three sales menus and nothing else; creating, reading and listing invoices must
// work with them alone.
TEST_F(InvoiceRights, SalesInvoiceScreensWriteInvoicesOnly) {
  const std::string t =
      signInAs("desk", {.roleID = role("Sales desk", {"sales-invoice-list", "sales-pos", "sales-returns"})});
  const auto made = as(t, "POST", "/api/v1/sales-invoices", sale());
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t invoice = made.json()["item"].value("id", int64_t{0});
  EXPECT_EQ(as(t, "GET", "/api/v1/sales-invoices/" + std::to_string(invoice)).status, 200);
  EXPECT_EQ(as(t, "GET", "/api/v1/sales-invoices").status, 200);
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/v1/journals/1/post"},
                                                        {"PUT", "/api/v1/taxes/" + std::to_string(tax15)},
                                                        {"POST", "/api/v1/purchase-invoices/1/post"},
                                                        {"GET", "/api/v1/reports/trial-balance"},
                                                        {"POST", "/api/v1/currencies"}}) {
    // The bodies are empty and ids such as journal 1 are made up, yet the answer is 403, so rights
    // are tested before the input or the record is looked at.
    EXPECT_EQ(refusal(as(t, method, target, json::object())), "403 forbiddenOperation") << method << " " << target;
  }
}

TEST_F(InvoiceRights, BranchBoundUserMeetsOnlyItsBranch) {
  // Both invoices are made by the fixture's own full-access user, since the clerk could not create
  // the one in the second branch.
  const int64_t own = created(inBranch(branch));
  const int64_t other = created(inBranch(second));
  // The role has every menu, which leaves the branch as the only possible reason for a refusal.
  const std::string t = signInAs("clerk", {.roleID = testsupport::addEveryMenuRole(inst, "Clerks"), .branchID = branch});
  const int64_t before = invoices();
  const std::string otherPath = "/api/v1/sales-invoices/" + std::to_string(other);
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    json body;
  } refused[] = {
      {"create in another branch", "POST", "/api/v1/sales-invoices", inBranch(second)},
      {"list of another branch", "GET", "/api/v1/sales-invoices?branchId=" + std::to_string(second), nullptr},
      {"read another branch's invoice", "GET", otherPath, nullptr},
      {"edit it", "PUT", otherPath, inBranch(branch)},
      {"post it", "POST", otherPath + "/post", json::object()},
      {"delete it", "DELETE", otherPath, nullptr},
      {"report of another branch", "GET", "/api/v1/reports/trial-balance?branchId=" + std::to_string(second), nullptr},
  };
  for (const auto& c : refused)
    EXPECT_EQ(refusal(as(t, c.method, c.target, c.body)), "403 branchScopeMismatch") << c.name;
  EXPECT_EQ(invoices(), before);
  // The count of rows alone would miss a soft delete or a post, so the target is also checked to
  // be live and still a draft.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" "
                  "IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" = 'Draft'",
                  {other}),
            1);

  // Without a branch the write lands in the user's branch and the list
  // holds that branch only.
  json plain = sale();
  plain.erase("branchId");
  const auto made = as(t, "POST", "/api/v1/sales-invoices", plain);
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t mine = made.json()["item"].value("id", int64_t{0});
  // The count helper returns the first column as a number, so here it reads the branch id itself.
  EXPECT_EQ(count("SELECT \"salesInvoiceBranchId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {mine}), branch);
  const auto list = as(t, "GET", "/api/v1/sales-invoices");
  ASSERT_EQ(list.status, 200) << list.res.body;
  std::set<int64_t> ids;
  const json page = list.json();
  for (const auto& it : page["items"]) ids.insert(it.value("id", int64_t{0}));
  // Exact equality checks both directions: the clerk's two invoices are listed, and the second
  // branch's is not.
  EXPECT_EQ(ids, (std::set<int64_t>{own, mine}));
  EXPECT_EQ(as(t, "GET", "/api/v1/sales-invoices/" + std::to_string(own)).status, 200);
  EXPECT_EQ(as(t, "GET", "/api/v1/reports/trial-balance").status, 200);

  // A full-access user is bound to no branch scope.
  EXPECT_EQ(get(otherPath).status, 200);
}

// Both users share one role, so only who uploaded the file tells them apart.
TEST_F(InvoiceRights, AFileIsDeletedByItsUploaderOrTheSettingsRight) {
  const int64_t clerks = role("Parties", {"customer-list"});
  const std::string a = signInAs("uploader", {.roleID = clerks});
  const std::string b = signInAs("colleague", {.roleID = clerks});
  auto upload = [&](const std::string& t) {
    testsupport::Call c{.method = "POST", .target = "/api/v1/files"};
    c.headers.push_back({"Authorization", "Bearer " + t});
    c.headers.push_back({"Content-Type", "multipart/form-data; boundary=XyZ"});
    // The body is written by hand: its boundary must match the XyZ of the header, and the CRLF
    // line ends belong to the multipart format.
    c.body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: "
        "text/plain\r\n\r\nhello\r\n--XyZ--\r\n";
    auto r = testsupport::serve(*router, c);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed upload yields id 0, which the caller tests for the first file.
    EXPECT_EQ(r.status / 100, 2) << r.res.body;
    return r.json().value("id", int64_t{0});
  };
  const int64_t file = upload(a);
  ASSERT_GT(file, 0);
  const std::string path = "/api/v1/files/" + std::to_string(file);
  EXPECT_EQ(refusal(as(b, "DELETE", path)), "403 forbiddenOperation");
  // Reading the file's details is still open to the colleague, so the refusal above concerns
  // deletion only.
  EXPECT_EQ(as(b, "GET", path + "/meta").status, 200);
  EXPECT_EQ(as(a, "DELETE", path).status, 200);
  // The first file is gone by now, so the owner needs a new one, again uploaded by someone else.
  const int64_t again = upload(a);
  const std::string owner = signInAs("owner", {.roleID = testsupport::addRole(inst, "Owners", true)});
  EXPECT_EQ(as(owner, "DELETE", "/api/v1/files/" + std::to_string(again)).status, 200) << "full access";
}

}  // namespace

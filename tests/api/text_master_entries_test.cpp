// The web client's table of the generic text-master screens checked against
// the server: every entry names a list row the route table registers, whose
// writes its menu entry may call; entries that share a route keep apart by
// type; and on a fresh installation every entry lists, and a row written under
// one classification stays out of the others.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "auth/menu_scope.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// The text masters the generic screen serves. "role-new" opens its list's
// entry with the editor open; "exam-report-templates" waits for its
// subsystem's routes and joins the table once they exist.
const std::vector<std::string> kTextMasters = {"bill-types",
                                               "sales-payment-methods",
                                               "doc-types",
                                               "purchase-doc-types",
                                               "doc-categories",
                                               "doc-sources",
                                               "expense-types",
                                               "money-in-types",
                                               "cashbox-types",
                                               "customer-classifications",
                                               "vendor-classifications",
                                               "employee-classifications",
                                               "patient-classifications",
                                               "role-list",
                                               "role-new",
                                               "service-client-types",
                                               "jobs",
                                               "job-types",
                                               "employers",
                                               "building-types",
                                               "building-models",
                                               "building-permit-types",
                                               "building-categories",
                                               "building-objectives",
                                               "building-stages",
                                               "building-statuses",
                                               "building-stop-reasons",
                                               "building-filters",
                                               "room-categories",
                                               "dining-table-zones",
                                               "drug-ingredients",
                                               "drug-admin-routes",
                                               "drug-dosage-forms",
                                               "drug-doses",
                                               "diagnoses",
                                               "exam-note-templates",
                                               "exam-report-templates",
                                               "body-parts",
                                               "pos-cart-notes",
                                               "reception-notes",
                                               "service-notes",
                                               "device-types",
                                               "device-models",
                                               "device-accessories"};
// Also a member of kTextMasters, so the test expects its entry as soon as its GET row is
// registered, with no change here.
const std::string kPending = "exam-report-templates";

// Parsing runs without exceptions: a missing or malformed file yields a discarded value, which is
// no object, so callers must check is_object() before they use the table. The stream check is an
// EXPECT because a fatal assertion cannot be used in a function that returns a value.
json entryTable() {
  std::ifstream in(std::string(QORVAN_SOURCE_DIR) + "/web/src/screens/txtMasterEntries.json");
  EXPECT_TRUE(in.good()) << "the web client's text-master table is missing";
  return json::parse(in, nullptr, false);
}

// Rows of the normal mode as "METHOD pattern". The strings are built anew for the set, so they
// outlive the router and the application, and the set serves lookups only, as order does not
// matter here.
std::set<std::string> registeredRows() {
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  std::set<std::string> out;
  for (const auto& r : router->routes()) out.insert(r.method + " " + r.pattern);
  return out;
}

// Works in three passes: the table's ids against the list of masters in both directions, then each
// entry against the routes and the rights to write, then the entries that share a route against
// each other.
TEST(TextMasterEntries, EveryEntryNamesARegisteredListRowItsMenuMayWrite) {
  const json table = entryTable();
  ASSERT_TRUE(table.is_object());
  const auto rows = registeredRows();
  // Turns the expectation for the pending entry round: without the list row its entry must be
  // absent, with the row it must be present.
  const bool pendingBuilt = rows.count("GET /api/v1/" + kPending) > 0;

  // Of the 44 names role-new has no entry, so the table holds 43 entries, or 42 while the pending
  // one waits.
  ASSERT_EQ(kTextMasters.size(), 44u);
  for (const auto& id : kTextMasters) {
    if (id == "role-new") {
      EXPECT_TRUE(table.contains("role-list")) << "role-new opens the roles' entry";
      EXPECT_FALSE(table.contains(id)) << "role-new is its list's entry, not one of its own";
    } else if (id == kPending && !pendingBuilt) {
      EXPECT_FALSE(table.contains(id)) << id << " has no list row yet";
    } else {
      EXPECT_TRUE(table.contains(id)) << id << " is missing from the table";
    }
  }
  // The opposite direction: an entry left in the table after its name was taken from the list is
  // caught here.
  for (const auto& [id, _] : table.items()) {
    EXPECT_NE(std::find(kTextMasters.begin(), kTextMasters.end(), id), kTextMasters.end()) << id << " is no text master";
  }

  // Who may write each path (relative to /api/v1).
  std::map<std::string, handler::Rights> writers;
  for (const auto& r : api::protectedRouteRows(api::serverModules())) {
    // The POST row alone stands for a master's writes; rights on PUT and DELETE rows are not
    // looked at.
    if (r.method == "POST") writers[r.path] = r.rights;
  }
  const auto& menuIDs = auth::allMenuIDs();
  const std::set<std::string> known(menuIDs.begin(), menuIDs.end());
  std::map<std::string, std::vector<std::string>> bySlug;
  for (const auto& [id, e] : table.items()) {
    const std::string slug = e.value("slug", "");
    ASSERT_FALSE(slug.empty()) << id;
    // Collects the ids by route for the last pass, which needs all entries read before it can tell
    // which routes are shared.
    bySlug[slug].push_back(id);
    EXPECT_TRUE(rows.count("GET /api/v1/" + slug)) << id << ": no row GET /" << slug;
    EXPECT_TRUE(rows.count("POST /api/v1/" + slug)) << id << ": no row POST /" << slug;
    ASSERT_TRUE(e.contains("columns") && e["columns"].is_array()) << id;
    // An entry of the menu tree opens a screen whose writes it may call,
    // or that a capability of its own guards (the roles: "users.manage").
    if (known.count(id)) {
      // The writers' keys are paths with a leading slash, unlike the slugs. A slug without a POST
      // row gets a default Rights here, after the row check above has already reported it.
      const auto& w = writers["/" + slug];
      EXPECT_TRUE(std::find(w.menus.begin(), w.menus.end(), id) != w.menus.end() || !w.tokens.empty())
          << id << " may not write /" << slug;
    }
  }
  for (const auto& [slug, ids] : bySlug) {
    // A route with a single entry needs no type, since there is nothing to keep it apart from.
    if (ids.size() < 2) continue;
    std::map<int64_t, std::vector<std::string>> byType;
    for (const auto& id : ids) {
      // The order inside the condition matters: the table is const, and indexing a const JSON
      // object by a missing key is undefined, so contains() has to come first.
      ASSERT_TRUE(table[id].contains("type") && table[id]["type"].is_number_integer())
          << id << " shares /" << slug << " and names no type";
      byType[table[id]["type"].get<int64_t>()].push_back(id);
    }
    // Only the document types are one master under two entries.
    for (const auto& [type, same] : byType) {
      if (same.size() > 1) {
        // The exact order can be relied on because the JSON object iterates its keys sorted, which
        // puts "doc-types" before "purchase-doc-types" whatever their order in the file.
        EXPECT_EQ(same, (std::vector<std::string>{"doc-types", "purchase-doc-types"})) << slug;
      }
    }
  }
}

// A full-access user, as the screens are opened by one.
class TextMasterEntriesOnAFreshDatabase : public testsupport::SignedInHttp {
 protected:
  // The base set-up has to run first, as it provides the installation and the router used here.
  // The token is then replaced by that of the new owner, whose role is created in the same
  // statement. If the sign-in fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    SignedInHttp::SetUp();
    inst.addUser({.username = "owner", .password = "pass-word-2", .roleID = testsupport::addRole(inst, "Owners", true)});
    token = testsupport::signInThrough(*router, inst, "owner", "pass-word-2");
    ASSERT_FALSE(token.empty());
  }
};

TEST_F(TextMasterEntriesOnAFreshDatabase, EveryEntryListsAndTypedRowsStayUnderTheirEntry) {
  const json table = entryTable();
  ASSERT_TRUE(table.is_object());
  // Builds an entry's list address the way its type demands: "/api/v1/", the slug and the query,
  // then "&type=" with the number if the entry names one. Entries without a type get the address
  // without that argument.
  const auto target = [&](const std::string& id, const std::string& query = "page=1&pageSize=5") {
    const json& e = table[id];
    std::string t = "/api/v1/" + e["slug"].get<std::string>() + "?" + query;
    if (e.contains("type")) t += "&type=" + std::to_string(e["type"].get<int64_t>());
    return t;
  };
  for (const auto& [id, _] : table.items()) {
    // Only the status and the presence of "items" are checked, so a master that starts with rows
    // of its own passes as well as an empty one.
    const auto r = get(target(id));
    EXPECT_EQ(r.status, 200) << id << ": " << r.res.body;
    EXPECT_TRUE(r.json().contains("items")) << id;
  }

  const json& employees = table["employee-classifications"];
  // Route and type both come from the table, so the write uses the very pair that the screen's
  // entry names.
  const auto made = send("POST", "/api/v1/" + employees["slug"].get<std::string>(),
                         {{"txt", "Night staff"}, {"type", employees["type"]}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const auto names = [&](const std::string& id) {
    std::vector<std::string> out;
    // value() returns a copy, which the loop keeps alive although the reply it was read from is
    // gone. A reply without "items" counts as an empty list.
    for (const auto& item : get(target(id, "search=Night")).json().value("items", json::array()))
      out.push_back(item.value("txt", ""));
    return out;
  };
  // These lookups must precede the writes further down, which add a vendor row with the same
  // words.
  EXPECT_EQ(names("employee-classifications"), std::vector<std::string>{"Night staff"});
  for (const auto* other : {"vendor-classifications", "customer-classifications", "patient-classifications"}) {
    EXPECT_EQ(names(other), std::vector<std::string>{}) << other;
  }
  // The same name is free under another classification, and taken under its own.
  EXPECT_EQ(send("POST", "/api/v1/a-classifications",
                 {{"txt", "night staff"}, {"type", table["vendor-classifications"]["type"]}})
                .status,
            201);
  // Sent in lower case while the stored name is "Night staff", so the refusal also shows that
  // names are compared without regard to case.
  EXPECT_EQ(refusal(send("POST", "/api/v1/a-classifications", {{"txt", "night staff"}, {"type", employees["type"]}})),
            "409 nameExists");
}

}  // namespace

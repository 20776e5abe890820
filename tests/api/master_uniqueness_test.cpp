// Names and codes of master data under concurrent writes, through the real
// route table: six creates of one name (or one code) at one moment leave one
// live row, and the others get the master's own refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/modules.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "handler/module.hpp"
#include "support/log_capture.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

// One row of the table that drives the first two tests. A null nameColumn or codeColumn makes the
// race test skip that half, so delivery zones race on codes alone and taxes on names alone. Table
// and column names go into quoted SQL identifiers, so their case must match the schema exactly.
struct Master {
  const char* name;
  std::string create;  // the POST target
  json body;           // what else a create needs
  const char* table;
  const char* nameColumn;  // nullptr: no rule on names
  const char* codeColumn;  // nullptr: no rule on codes
  // Spliced as it stands into a WHERE clause. IS DISTINCT FROM TRUE also counts a row whose
  // deleted flag is NULL as live, which a plain comparison with FALSE would leave out.
  const char* live;        // a live row of the created kind
  // Status and message in one string, compared whole: a 400 in place of a 409 fails even with the
  // right message. Empty where the matching column is null, and then not compared.
  std::string nameRefusal, codeRefusal;
};

const std::vector<Master>& masters() {
  static const std::vector<Master> all = {
      {"branches", "/api/v1/branches", json::object(), "branch", "branchTxt", "branchCode",
       "\"branchIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", "409 codeExists"},
      {"departments", "/api/v1/departments", json::object(), "department", "departmentTxt", "departmentCode",
       "\"departmentIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", "409 codeExists"},
      {"taxes", "/api/v1/taxes", json::object(), "tax", "taxTxt", nullptr, "\"taxIsDeleted\" IS DISTINCT FROM TRUE",
       "409 nameExists", ""},
      {"delivery zones", "/api/v1/delivery-zones", json::object(), "deliveryZone", nullptr, "deliveryZoneCode",
       "\"deliveryZoneIsDeleted\" IS DISTINCT FROM TRUE", "", "400 codeExists"},
      {"currencies", "/api/v1/currencies", json{{"value", 2.5}}, "currency", "currencyTxt", nullptr,
       "\"currencyIsDeleted\" IS DISTINCT FROM TRUE AND \"currencyType\" = 0", "409 nameExists", ""},
      {"item groups", "/api/v1/i-groups", json::object(), "iGroup", "iGroupTxt", nullptr,
       "\"iGroupIsDeleted\" IS DISTINCT FROM TRUE AND \"iGroupType\" = 0", "409 nameExists", ""},
      {"warehouses", "/api/v1/warehouses", json::object(), "warehouse", "warehouseTxt", "warehouseCode",
       "\"warehouseIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", "409 codeExists"},
      {"items", "/api/v1/items", json::object(), "item", "itemTxt", "itemCode",
       "\"itemIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", "409 codeExists"},
      {"customers", "/api/v1/accounts?type=2", json::object(), "account", "accountTxt", "accountCode",
       "\"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountType\" = 2", "409 nameExists", "409 codeExists"},
      {"work shifts", "/api/v1/work-shifts", json{{"startTime", "08:00"}, {"endTime", "16:00"}}, "workShift",
       "workShiftTxt", "workShiftCode", "\"workShiftIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists",
       "409 codeExists"},
      {"cost centres", "/api/v1/cost-centers", json::object(), "costCenter", "costCenterTxt", nullptr,
       "\"costCenterIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", ""},
      {"banks", "/api/v1/banks", json::object(), "bank", "bankTxt", "bankCode",
       "\"bankIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", "409 codeExists"},
      {"cheque designs", "/api/v1/bank-cheque-designs", json::object(), "bankChequeDesign", "bankChequeDesignTxt",
       nullptr, "\"bankChequeDesignIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", ""},
      {"a text master", "/api/v1/pay-types", json::object(), "payType", "payTypeTxt", nullptr,
       "\"payTypeIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", ""},
      {"item units", "/api/v1/i-units", json::object(), "iUnit", "iUnitTxt", nullptr,
       "\"iUnitIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", ""},
      {"item departments", "/api/v1/i-departments", json::object(), "iDepartment", "iDepartmentTxt", nullptr,
       "\"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE", "409 nameExists", ""},
  };
  return all;
}

// Helpers for racing creates and judging the outcome; MasterRouteTable builds on the same fixture
// for the routes it finds by itself.
class MasterUniqueness : public ts::SignedInHttp {
 protected:
  // The live rows whose column holds value, ignoring case and blanks around it.
  int64_t liveRows(const Master& m, const char* column, const std::string& value) {
    // Identifiers and the live condition cannot be bound as parameters, so they are formatted in
    // from the constant table above, while the value is bound. Only the column side is trimmed:
    // callers pass the value without outer blanks, as "Race name 3", which also finds a row stored
    // as " RACE NAME 3 ".
    return inst.db()
        ->query_row(inst.ctx(),
                    fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE {} AND UPPER(TRIM(\"{}\")) = UPPER(?)", m.table,
                                m.live, column),
                    {value})
        ->get_int64(0);
  }

  // Six creates at one moment; the replies in no particular order.
  std::vector<ts::Reply> race(const Master& m, const std::vector<json>& bodies) {
    // Sized before a thread starts: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<ts::Reply> replies(bodies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i) {
      // The index is captured by value because the loop moves on while the thread runs; the rest
      // is by reference and lives until the join below.
      threads.emplace_back([&, i] { replies[i] = send("POST", m.create, bodies[i]); });
    }
    for (auto& t : threads) t.join();
    return replies;
  }

  // One create answered 2xx, every other the refusal; "" when so.
  static std::string oneWins(const std::vector<ts::Reply>& replies, const std::string& refusal) {
    // The text returned is the failure message itself, so callers compare it with "" and the test
    // output shows what went wrong.
    int won = 0;
    std::string odd;
    for (const auto& r : replies) {
      if (r.status == 200 || r.status == 201) {
        // Either success status counts as a win, as the masters are not held to one of the two.
        ++won;
      } else if (SignedInHttp::refusal(r) != refusal && odd.empty()) {
        odd = std::to_string(r.status) + " " + r.res.body.substr(0, 300);
      }
    }
    // The count is judged first: with two winners the text is "2 creates passed", and an odd
    // refusal is reported only when exactly one create won.
    if (won != 1) return fmt::format("{} creates passed", won);
    return odd;
  }
};

constexpr int kRounds = 20;
// With 20 rounds of 6 writers, a master with both rules gets 240 racing creates, and one with a
// single rule 120.
constexpr int kWriters = 6;

TEST_F(MasterUniqueness, ConcurrentCreatesOfOneNameOrCodeLeaveOneLiveRow) {
  for (const Master& m : masters()) {
    SCOPED_TRACE(m.name);
    // The tables and their indexes are made by the first request, as on a
    // fresh installation.
    ASSERT_NE(get(m.create).status, 500);
    for (int round = 0; round < kRounds; ++round) {
      if (m.nameColumn) {
        // The round number keeps each round's value new. Rows of earlier rounds stay live, and the
        // count of 1 below still holds.
        const std::string name = fmt::format("Race name {}", round);
        std::vector<json> bodies;
        for (int i = 0; i < kWriters; ++i) {
          json b = m.body;
          // Three writers send "Race name 3" and three " RACE NAME 3 ", so the race also needs
          // case and outer blanks to be ignored; a rule on the exact text would let two creates
          // through.
          b["txt"] = i % 2 ? name : fmt::format(" RACE NAME {} ", round);
          bodies.push_back(b);
        }
        EXPECT_EQ(oneWins(race(m, bodies), m.nameRefusal), "") << "name round " << round;
        // Counted in the table as well, because the replies alone would not show a second row
        // written behind a refusal.
        EXPECT_EQ(liveRows(m, m.nameColumn, name), 1) << "name round " << round;
      }
      if (m.codeColumn) {
        const std::string code = fmt::format("RACE-{}", round);
        std::vector<json> bodies;
        for (int i = 0; i < kWriters; ++i) {
          json b = m.body;
          // A different name for each writer, so that only the code can clash and the refusal must
          // be the code's.
          b["txt"] = fmt::format("Code race {} writer {}", round, i);
          b["code"] = i % 2 ? code : fmt::format(" race-{} ", round);
          bodies.push_back(b);
        }
        EXPECT_EQ(oneWins(race(m, bodies), m.codeRefusal), "") << "code round " << round;
        EXPECT_EQ(liveRows(m, m.codeColumn, code), 1) << "code round " << round;
      }
    }
  }
}

// Takes each master through create, delete and the same create again, which passes only if a
// deleted row gives up its name and code. Masters with a code rule then get two records with blank
// codes.
TEST_F(MasterUniqueness, DeletedRowsAndBlankCodesNeverClash) {
  for (const Master& m : masters()) {
    SCOPED_TRACE(m.name);
    json first = m.body;
    first["txt"] = "Twice";
    if (m.codeColumn) first["code"] = "TW-1";
    auto made = send("POST", m.create, first);
    ASSERT_TRUE(made.status == 200 || made.status == 201) << made.res.body;
    const int64_t id = made.json()["item"]["id"];
    // The query is cut off before the id is added: "/api/v1/accounts?type=2" with id 7 gives
    // "/api/v1/accounts/7". Without a '?', find returns npos and substr keeps the whole target.
    const std::string path = std::string(m.create.substr(0, m.create.find('?'))) + "/" + std::to_string(id);
    ASSERT_EQ(call("DELETE", path).status, 200) << path;
    auto again = send("POST", m.create, first);
    EXPECT_TRUE(again.status == 200 || again.status == 201) << again.res.body;
    if (!m.codeColumn) continue;
    for (const char* blank : {"", "  "}) {
      json b = m.body;
      // The length of the blank tells the names apart ("Blank code 0" and "Blank code 2"), so the
      // name rule has no part in the result. The first record is still live when the second is
      // made.
      b["txt"] = fmt::format("Blank code {}", std::string(blank).size());
      b["code"] = blank;
      auto r = send("POST", m.create, b);
      EXPECT_TRUE(r.status == 200 || r.status == 201) << r.res.body;
    }
  }
}

TEST_F(MasterUniqueness, ADatabaseThatHoldsDuplicatesStillServes) {
  // A tax table made before names were unique, with two live rows of one
  // name: the index cannot be made, which is logged once, and the writes and
  // reads go on under the check alone.
  ASSERT_EQ(get("/api/v1/taxes").status, 200);
  // The index has to go before the twins are inserted, since it would refuse the second one.
  inst.db()->exec(inst.ctx(), "DROP INDEX \"IX_tax_liveTxt\"");
  db::forgetIndexesTriedOn(inst.ctx(), inst.db());  // as a new process would
  for (int i = 0; i < 2; ++i) {
    // Written by SQL because the route's own check would refuse the second Twin.
    inst.db()->exec(inst.ctx(), "INSERT INTO \"tax\" (\"taxTxt\", \"taxIsDeleted\") VALUES ('Twin', FALSE)");
  }
  // Capture starts after the preparation, so the count at the end covers only the requests below.
  ts::LogCapture log;
  auto other = send("POST", "/api/v1/taxes", {{"txt", "Other"}});
  EXPECT_EQ(other.status, 201) << other.res.body;
  // Differs from the stored name in case only; with the index gone, this refusal has to come from
  // the check.
  EXPECT_EQ(refusal(send("POST", "/api/v1/taxes", {{"txt", "twin"}})), "409 nameExists");
  EXPECT_EQ(send("POST", "/api/v1/taxes", {{"txt", "Third"}}).status, 201);
  auto listed = get("/api/v1/taxes");
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  // Two Twins, Other and Third; the refused "twin" adds nothing.
  EXPECT_EQ(listed.json()["totalCount"], 4);
  EXPECT_EQ(log.matching("IX_tax_liveTxt").size(), 1u);
}

}  // namespace

// Every master of the route table: a row that creates a record from a name
// or a code declares its live-unique rules (or that names may repeat), the
// handler makes each declared index, and creates at one moment leave one
// live row of a value, whatever the master.
namespace {

// Collections whose create needs more than a name and a code, and what it
// needs (some made first through the routes).
using Post = std::function<ts::Reply(const std::string& target, const json& body)>;
// Paths are written without "/api/v1", as in the route table, because creates() matches them by
// equality. A collection that is not listed gets just the name and code the test supplies.
struct CreateNeeds {
  std::string path;
  // Called once for every body built, and may post other records first; the object it returns is
  // merged into the body.
  std::function<json(const Post&)> extra;
  std::string query = {};
  std::string nameKey = "txt";
};

// Takes the id from "item" first, then from the top level, and gives 0 when neither is there, as
// for a refusal.
int64_t createdID(const ts::Reply& r) {
  const json j = r.json();
  if (j.contains("item") && j["item"].contains("id")) return j["item"]["id"].get<int64_t>();
  return j.value("id", int64_t{0});
}

const std::vector<CreateNeeds>& createNeeds() {
  // The lambda holds its own copy of the object, so it stays valid in the static table after this
  // function returns.
  const auto fixed = [](json extra) { return [extra](const Post&) { return extra; }; };
  static const std::vector<CreateNeeds> all = {
      {"/currencies", fixed({{"value", 2.5}})},
      {"/work-shifts", fixed({{"startTime", "08:00"}, {"endTime", "16:00"}})},
      {"/accounts", fixed(json::object()), "?type=2"},
      {"/blood-bank-units", fixed({{"bloodType", "A+"}})},
      {"/bank-accounts", fixed(json::object()), "", "name"},
      {"/pos/campaigns", fixed({{"kind", "Promo"}, {"percent", 10}, {"appliesToAllCatalog", true}})},
      {"/printers", fixed({{"connectionType", "USB"}})},
      {"/services", fixed({{"allDepartments", true}})},
      {"/medical-operations",
       [](const Post& post) {
         // Services have unique names and codes of their own, so each call needs a new pair:
         // "Theatre 1" with "TH-1", then "Theatre 2" with "TH-2". A plain int is enough because
         // bodies are built on the test's thread before the writers start.
         static int made = 0;
         ++made;
         auto service = post("/api/v1/services", {{"txt", fmt::format("Theatre {}", made)},
                                                  {"code", fmt::format("TH-{}", made)},
                                                  {"allDepartments", true}});
         return json{{"allDepartments", true}, {"services", json::array({{{"serviceId", createdID(service)}}})}};
       }},
      {"/beds",
       [](const Post& post) {
         static int made = 0;
         // Every bed body gets a new room, so beds that race for one name stand in different
         // rooms.
         auto room = post("/api/v1/rooms", {{"txt", fmt::format("Ward {}", ++made)}});
         return json{{"roomId", createdID(room)}};
       }},
  };
  return all;
}

class MasterRouteTable : public MasterUniqueness {
 protected:
  void SetUp() override {
    // The base set-up comes first, as the inserts and the sign-in below use its database and
    // router.
    MasterUniqueness::SetUp();
    const int64_t branch =
        inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    token =
        ts::addSignedInUser(*router, inst, "owner", {.roleID = ts::addRole(inst, "Owners", true), .branchID = branch});
  }

  // Holds pointers, not copies: route points into modules_ and needs into the static table. A Row
  // is valid only while the fixture lives and modules_ stays unchanged.
  struct Row {
    const handler::Route* route;
    std::string target;
    const CreateNeeds* needs;
  };
  // The protected creates of listed collections: POST rows without a path
  // parameter whose path also has a GET row.
  std::vector<Row> creates() {
    std::vector<Row> out;
    // Gathered in a pass of its own, since a path's GET row may come after its POST row or in
    // another module.
    std::set<std::string> listed;
    for (const auto& m : modules_) {
      for (const auto& r : m.routes) {
        if (r.layer == handler::Layer::Protected && r.method == "GET") listed.insert(r.path);
      }
    }
    for (const auto& m : modules_) {
      for (const auto& r : m.routes) {
        if (r.layer != handler::Layer::Protected || r.method != "POST" || r.path.find(':') != std::string::npos ||
            !listed.contains(r.path))
          continue;
        const CreateNeeds* needs = nullptr;
        for (const auto& n : createNeeds()) {
          if (n.path == r.path) needs = &n;
        }
        // For example, "/accounts" becomes "/api/v1/accounts?type=2".
        out.push_back({&r, "/api/v1" + r.path + (needs ? needs->query : ""), needs});
      }
    }
    return out;
  }
  // The body of a create: the name under the master's own key.
  json body(const Row& row, json b) {
    // For "/bank-accounts", {"txt": "Twin 5"} becomes {"name": "Twin 5"}; a body without "txt" is
    // left alone.
    if (row.needs && row.needs->nameKey != "txt" && b.contains("txt")) {
      b[row.needs->nameKey] = b["txt"];
      b.erase("txt");
    }
    if (row.needs) {
      // On a shared key the extra value replaces the caller's. For beds and medical operations
      // this line also sends a request, so building a body changes the database.
      b.update(
          row.needs->extra([this](const std::string& target, const json& body) { return send("POST", target, body); }));
    }
    return b;
  }
  static bool created(const ts::Reply& r) { return r.status == 200 || r.status == 201; }

  // Live rows that share the rule's value.
  int64_t duplicateValues(const handler::LiveUnique& rule) {
    // The inner query keeps one row per value held more than once, so values A, A, B count as 1.
    // Rows for which the rule's expression is NULL are left out and may be many. The whole table
    // is examined, not just the value last raced.
    auto row =
        inst.db()->query_row(inst.ctx(),
                             fmt::format("SELECT COUNT(*) FROM (SELECT {0} AS \"v\" FROM \"{1}\" WHERE {0} IS NOT NULL "
                                         "GROUP BY 1 HAVING COUNT(*) > 1)",
                                         rule.Value, rule.Table));
    return row->get_int64(0);
  }

  api::Modules modules_ = api::serverModules();
};

}  // namespace

// Probes each create with a bare name and code. A route that declares nothing passes only if it
// refuses such a body; a route with rules must accept it, and then its indexes must exist.
TEST_F(MasterRouteTable, EveryCreateOfANameOrCodeDeclaresItsRule) {
  int probe = 0;
  for (const Row& row : creates()) {
    const std::string name = row.route->method + " " + row.route->path;
    SCOPED_TRACE(name);
    ++probe;
    const auto r = send("POST", row.target,
                        body(row, {{"txt", fmt::format("Probe {}", probe)}, {"code", fmt::format("PRB-{}", probe)}}));
    const bool declared = !row.route->unique.empty() || row.route->namesMayRepeat;
    if (!declared) {
      EXPECT_FALSE(created(r)) << "a record made from a name or code, with no live-unique rule declared";
      continue;
    }
    // For these routes the probe's outcome does not matter, and neither indexes nor codes are
    // looked at.
    if (row.route->namesMayRepeat) continue;
    if (!created(r)) {
      ADD_FAILURE() << "a declared master refused its probe: " << r.status << " " << r.res.body.substr(0, 300) << " to "
                    << body(row, {{"txt", "Probe"}}).dump();
      continue;
    }
    for (const auto& rule : row.route->unique) {
      EXPECT_TRUE(db::indexExists(inst.ctx(), inst.db(), rule.Index)) << rule.Index;
      // The race test below takes every code other than "nameExists" for a code rule, so a third
      // kind would be raced with the wrong body.
      EXPECT_TRUE(rule.Code == "nameExists" || rule.Code == "codeExists") << rule.Index;
    }
  }
}

TEST_F(MasterRouteTable, ConcurrentCreatesOfEveryDeclaredMasterLeaveOneLiveValue) {
  constexpr int kTableRounds = 2;
  constexpr int kTableWriters = 4;
  // Runs on across all routes and rules and is never reset, so no value returns, even where two
  // routes write to one table.
  int run = 0;
  for (const Row& row : creates()) {
    SCOPED_TRACE(row.route->path);
    for (const auto& rule : row.route->unique) {
      SCOPED_TRACE(rule.Index);
      const bool byName = rule.Code == "nameExists";
      for (int round = 0; round < kTableRounds; ++round) {
        ++run;
        std::vector<json> bodies;
        for (int i = 0; i < kTableWriters; ++i) {
          // A name race gives all writers "Twin 5"; a code race gives them "TW-5" under four
          // different names.
          json b = byName
                       ? json{{"txt", fmt::format("Twin {}", run)}}
                       : json{{"txt", fmt::format("Coded {} writer {}", run, i)}, {"code", fmt::format("TW-{}", run)}};
          // Built before any thread starts: the records a body depends on are posted here, outside
          // the race.
          bodies.push_back(body(row, std::move(b)));
        }
        std::vector<ts::Reply> replies(bodies.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < bodies.size(); ++i) {
          threads.emplace_back([&, i] { replies[i] = send("POST", row.target, bodies[i]); });
        }
        for (auto& t : threads) t.join();
        int won = 0;
        for (const auto& r : replies) {
          if (created(r)) {
            ++won;
          } else {
            // Any 4xx status will do, since masters differ between 400 and 409, but the message
            // must be that of the rule being raced.
            EXPECT_TRUE(r.status >= 400 && r.status < 500 && r.json().value("message", "") == rule.Code)
                << r.status << " " << r.res.body.substr(0, 300);
          }
        }
        EXPECT_EQ(won, 1) << "round " << round;
        EXPECT_EQ(duplicateValues(rule), 0) << "round " << round;
      }
      if (byName) continue;
      // Creates with no code at one moment: a code the master gives steps
      // past one taken meanwhile.
      ++run;
      std::vector<json> bodies;
      for (int i = 0; i < kTableWriters; ++i)
        bodies.push_back(body(row, {{"txt", fmt::format("Uncoded {} writer {}", run, i)}}));
      std::vector<std::thread> threads;
      std::vector<ts::Reply> replies(kTableWriters);
      for (int i = 0; i < kTableWriters; ++i) {
        threads.emplace_back([&, i] { replies[i] = send("POST", row.target, bodies[i]); });
      }
      for (auto& t : threads) t.join();
      // No winner is counted here: a master may accept all of these or refuse them with a 4xx, but
      // a server error fails.
      for (const auto& r : replies) EXPECT_LT(r.status, 500) << r.res.body.substr(0, 300);
      EXPECT_EQ(duplicateValues(rule), 0) << "no code given";
    }
  }
}

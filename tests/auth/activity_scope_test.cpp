// Which permission profiles an activity shows: the rules on a snapshot
// (one table of cases), and the profile list narrowed by filter.activity
// through the real router, paged over more ids than one IN list holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "auth/activity_scope.hpp"
#include "auth/permission_store.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

using Tokens = std::vector<std::string>;

// One profile as a test describes it: its text, its template code and its token rows. The same
// shape feeds the hand-made snapshot and the real tables.
struct Profile {
  std::string txt;
  std::string code;
  Tokens rows;
};

// Builds the snapshot without a database. Ids count from 1 in the order given, which is why a case
// with a single profile asks for id 1.
auth::PermissionProfileMaps mapsOf(const std::vector<Profile>& profiles) {
  auth::PermissionProfileMaps m;
  int64_t id = 0;
  for (const auto& p : profiles) {
    ++id;
    m.TxtByID[id] = p.txt;
    m.CodeByID[id] = p.code;
    // Token rows win over the text: "Till" with two rows gets "pharmacy.dispense,reception.pay" as
    // its effective list, while "Night shift" without rows gets its own text. A profile with
    // neither has no entry at all.
    if (!p.rows.empty()) {
      m.TokensByPerm[id] = p.rows;
      std::string csv;
      for (const auto& t : p.rows) csv += (csv.empty() ? "" : ",") + t;
      m.EffectiveCSV[id] = csv;
    } else if (!p.txt.empty()) {
      m.EffectiveCSV[id] = p.txt;
    }
  }
  return m;
}

// An activity left out of visibleFor is expected to hide the profile, so each case also checks the
// activities it does not name.
struct ScopeCase {
  const char* why;
  Profile profile;
  std::vector<std::string> visibleFor;  // of the six
};

const std::vector<std::string> kSix = {"sales", "clinics", "hospital", "pharmacy", "restaurant", "salesMaintenance"};

TEST(ActivityScope, WhichProfilesEachActivityShows) {
  // One foreign token is enough to hide a profile: adding hospital.admit to the pharmacy pair
  // hides it from both pharmacy and hospital. A kit code or kit name decides before the tokens do,
  // so restaurant.settle does not move the sales supervisor to the restaurant.
  const std::vector<ScopeCase> cases = {
      {"full access by its row", {"Owners", "", {"*"}}, kSix},
      {"full access by its label", {"Full Access", "", {}}, kSix},
      {"base tokens everywhere", {"Admins", "", {"users.manage", "Database.Backup"}}, kSix},
      {"pharmacy pair", {"Till", "", {"pharmacy.dispense", "reception.pay"}}, {"pharmacy"}},
      {"one hospital token hides it from the pharmacy",
       {"Till", "", {"pharmacy.dispense", "reception.pay", "hospital.admit"}},
       {}},
      {"restaurant cashier by its code, restaurant.settle notwithstanding",
       {"Front", "cashier", {"ops.fire", "restaurant.settle", "reception.*"}},
       {"restaurant"}},
      {"restaurant cashier by its kit name", {"صلاحية كاشير مطعم", "", {"restaurant.settle"}}, {"restaurant"}},
      {"sales supervisor by its kit name", {"صلاحية مشرف مبيعات", "", {"restaurant.settle"}}, {"sales"}},
      {"sales cashier kit profile", {"صلاحية كاشير مبيعات", "", {"users.view"}}, kSix},
      {"restaurant tokens", {"Floor", "", {"ops.fire", "delivery.view"}}, {"restaurant"}},
      {"no token, code or kit name", {"", "", {}}, {}},
      {"a display name read as words", {"Night shift", "", {}}, {}},
      {"capitals", {"Bench", "", {"MAINTENANCE.TICKET.WORK"}}, {"salesMaintenance"}},
      {"workshop kit code", {"Desk", "maintenance-reception", {"restaurant.settle"}}, {"salesMaintenance"}},
      {"clinic tokens", {"Doctor", "", {"clinic.doctor", "reception.exam.open"}}, {"clinics"}},
  };
  for (const auto& c : cases) {
    const auto maps = mapsOf({c.profile});
    for (const auto& activity : kSix) {
      const bool want = std::find(c.visibleFor.begin(), c.visibleFor.end(), activity) != c.visibleFor.end();
      // The check of one id and the list of visible ids must agree, so both are held to the same
      // expectation.
      EXPECT_EQ(auth::userPermissionVisibleForActivity(maps, 1, activity), want) << c.why << " / " << activity;
      EXPECT_EQ(auth::visibleUserPermissionIDsForActivity(maps, activity).size(), want ? 1u : 0u) << c.why;
    }
    // Here an unknown or empty activity shows nothing, not even a full-access profile. The HTTP
    // list differs: it drops an unknown filter and shows every profile.
    EXPECT_TRUE(auth::visibleUserPermissionIDsForActivity(maps, "bakery").empty()) << c.why;
    EXPECT_TRUE(auth::visibleUserPermissionIDsForActivity(maps, "").empty()) << c.why;
  }
}

TEST(ActivityScope, AllowedTokenSets) {
  // Sales has the four base tokens and no more; the others add their own, so the restaurant's set
  // has 4 + 8 = 12. The sums hold only while no added token repeats a base one.
  EXPECT_EQ(auth::allowedTokensSetForActivity("sales").size(), 4u);
  EXPECT_EQ(auth::allowedTokensSetForActivity("salesMaintenance").size(), 4u + 27u);
  EXPECT_TRUE(auth::allowedTokensSetForActivity("salesMaintenance").count("maintenance.materialrequest.create"));
  EXPECT_EQ(auth::allowedTokensSetForActivity("restaurant").size(), 4u + 8u);
  EXPECT_EQ(auth::allowedTokensSetForActivity("pharmacy").size(), 4u + 2u);
  EXPECT_EQ(auth::allowedTokensSetForActivity("clinics").size(), 4u + 6u);
  EXPECT_EQ(auth::allowedTokensSetForActivity("hospital").size(), 4u + 7u);
  EXPECT_TRUE(auth::allowedTokensSetForActivity("bakery").empty());
}

// A full-access administrator and profiles written as rows.
class ScopeHttp : public ::testing::Test {
 protected:
  // The order matters: the owners role must exist before root is given it, and both the router and
  // root before the sign-in. The token table is made here because addProfiles writes to it.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    const int64_t owners = ts::prepareOwnersRole(inst);
    auth::ensureUserPermissionTokenSchema(inst.ctx(), inst.db());
    inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
    admin = ts::signInThrough(*router, inst, "root", "root-pw");
  }

  // Profiles with their rows, in one transaction.
  std::vector<int64_t> addProfiles(const std::vector<Profile>& profiles) {
    // The ids come back in the order of the input, so ids[2] belongs to the third profile. One
    // transaction also spares the paging test a commit for each of its 2030 profiles.
    const auto& ctx = inst.ctx();
    db::Tx tx = inst.db()->begin(ctx);
    std::vector<int64_t> ids;
    for (const auto& p : profiles) {
      const int64_t id = tx.query_row(ctx,
                                      "INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionCode\") "
                                      "VALUES (?, ?) RETURNING \"userPermissionId\"",
                                      {p.txt, p.code})
                             ->get_int64(0);
      for (const auto& t : p.rows) {
        tx.exec(ctx,
                "INSERT INTO \"userPermissionToken\" (\"userPermissionTokenUserPermissionId\", "
                "\"userPermissionTokenToken\") VALUES (?, ?)",
                {id, t});
      }
      ids.push_back(id);
    }
    tx.commit();
    return ids;
  }
  json list(const std::string& query) {
    // The query goes into the address as it is, so the caller encodes it: a blank is written %20.
    // The expected "200 " is the status followed by an empty message.
    auto r = ts::serve(*router, "GET", "/api/v1/user-permissions?" + query, admin, "");
    EXPECT_EQ(ts::statusAndMessage(r), "200 ");
    return r.json();
  }
  static std::vector<int64_t> idsOf(const json& page) {
    // Keeps the order of the page, so comparing with a vector checks the sorting as well as the
    // choice.
    std::vector<int64_t> out;
    for (const auto& i : page["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }

  // Declared before inst, which is built from it: members are made from top to bottom and
  // destroyed in reverse, so app outlives both inst and the router.
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  std::string admin;
};

TEST_F(ScopeHttp, TheListIsNarrowedToTheActivity) {
  // Asked before any profile is added, so the answer is an empty second page and not an error.
  const json empty = list("filter.activity=clinics&page=2&pageSize=10");
  EXPECT_EQ(empty["totalCount"], 0);
  EXPECT_TRUE(empty["items"].empty());
  EXPECT_EQ(empty["page"], 2) << "the request's paging is answered back";
  const auto ids = addProfiles({{"Till", "", {"pharmacy.dispense", "reception.pay"}},
                                {"Ward till", "", {"pharmacy.dispense", "reception.pay", "hospital.admit"}},
                                {"Owners", "", {"*"}},
                                {"صلاحية كاشير مطعم", "cashier", {"restaurant.settle"}}});
  // "Ward till" is left out because of its hospital token; "Owners" is shown because of its "*".
  EXPECT_EQ(idsOf(list("filter.activity=pharmacy&all=true")), (std::vector<int64_t>{ids[0], ids[2]}));
  EXPECT_EQ(idsOf(list("filter.activity=%20Restaurant%20&all=true")), (std::vector<int64_t>{ids[2], ids[3]}));
  const json unknown = list("filter.activity=bakery&all=true");
  EXPECT_EQ(unknown["totalCount"], 4) << "an unknown activity filters nothing";
  // Sales sees only "Owners" of the four, so a search for "Till" finds nothing although such a
  // profile exists.
  EXPECT_EQ(list("filter.activity=sales&search=Till")["totalCount"], 0) << "the search narrows the visible ones";
  EXPECT_EQ(list("filter.activity=pharmacy&search=Till")["totalCount"], 1);
}

TEST_F(ScopeHttp, TwoThousandVisibleProfilesAreCountedAndPaged) {
  std::vector<Profile> profiles;
  // users.view is shown by every activity and ops.kds by the restaurant alone, so sales must count
  // 2000 and the restaurant 2000 + 30 = 2030.
  for (int i = 0; i < 2000; ++i) profiles.push_back({"Clerk " + std::to_string(i), "", {"users.view"}});
  for (int i = 0; i < 30; ++i) profiles.push_back({"Cook " + std::to_string(i), "", {"ops.kds"}});
  const auto ids = addProfiles(profiles);
  const json page = list("filter.activity=sales&page=40&pageSize=50");
  EXPECT_EQ(page["totalCount"], 2000);
  // Page 40 of 50 skips 39 * 50 = 1950 profiles and holds the last fifty clerks. A page cut short,
  // or ids lost between two batches, would show here.
  const std::vector<int64_t> want(ids.begin() + 1950, ids.begin() + 2000);
  EXPECT_EQ(idsOf(page), want);
  EXPECT_EQ(list("filter.activity=restaurant&pageSize=50")["totalCount"], 2030);
}

}  // namespace

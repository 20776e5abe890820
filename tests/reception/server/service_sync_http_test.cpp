// An update writes the child lists as sent: rows kept by id, new ones
// inserted, the rest soft-deleted with their own children; a delete takes
// every child kind with it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "services_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class ServiceSync : public testsupport::ServicesHttp {
 protected:
  // A service with a Choice component (two choices, one rule), a contract
  // price and two phases of one material each.
  json full() {
    // In rows this makes two components, three choices, one rule, one contract price, two phases
    // and two materials. The deleted counts in the tests below are worked out from these numbers,
    // so a change here changes them too.
    return svc("FULL", {{"resultComponents",
                         {{{"txt", "Group"},
                           {"resultType", "Choice"},
                           {"choices", {{{"txt", "A"}}, {{"txt", "B"}}}},
                           {"rules", {{{"serviceClientTypeId", adults}, {"ageUnit", "Year"}, {"ageTo", 99}}}}},
                          {{"txt", "Rh"}, {"resultType", "Choice"}, {"choices", {{{"txt", "+"}}}}}}},
                        {"contractPrices", {{{"contractAccountId", contractParty}, {"price", 50}}}},
                        {"phases",
                         {{{"txt", "One"},
                           {"phaseNumber", 1},
                           {"executionOrder", 1},
                           {"materials", {{{"itemId", item}, {"itemUnitId", unit}, {"qty", 1}}}}},
                          {{"txt", "Two"},
                           {"phaseNumber", 2},
                           {"executionOrder", 2},
                           {"materials", {{{"itemId", item2}, {"itemUnitId", unit2}, {"qty", 3}}}}}}}});
  }
  // The column name is built from the table name, as in servicePhase and servicePhaseIsDeleted, so
  // it works for tables named that way. IS TRUE leaves out rows where the flag is null.
  int64_t deleted(const std::string& table) {
    return count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table + "IsDeleted\" IS TRUE");
  }
};

// The order is fixed: deletedAfter gives its numbers by position in this list.
const std::vector<std::string> kKinds = {
    "serviceResultComponent", "serviceResultComponentChoice", "serviceResultComponentRule", "serviceContractPrice",
    "servicePhase",           "servicePhaseMaterial"};

// All cases edit one service in turn, and soft-deleted rows stay in the tables, so the counts add
// up from case to case. Moving or removing a case changes the numbers of those after it.
TEST_F(ServiceSync, AnUpdateKeepsReplacesAndDropsRowsAsSent) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;  // of the item as read
    std::string want;
    std::vector<int64_t> deletedAfter;  // per kind, in kKinds order, cumulative
  };
  const int64_t sid = create(full());
  // Sending Group without its id drops the old component with its two choices and one rule, giving
  // 1, 2, 1. The refused case leaves those numbers alone. Turning Rh into a Value drops its single
  // choice, so choices go from 2 to 3. An empty phase list drops two phases and their two
  // materials.
  const std::vector<Case> cases = {
      {"exactly what was read", [](json&) {}, "200 ", {0, 0, 0, 0, 0, 0}},
      {"a component sent without its id",
       [](json& s) {
         // The ids of the children must go as well: they belong to the component being replaced,
         // and a child id of another component is refused, as the next case shows.
         json& c = s["resultComponents"][0];
         c.erase("id");
         for (auto& ch : c["choices"]) ch.erase("id");
         for (auto& r : c["rules"]) r.erase("id");
       },
       "200 ",
       {1, 2, 1, 0, 0, 0}},
      {"a choice id of another component, with a new name",
       [](json& s) {
         // The name is changed along with the bad id so that the loop can see whether any part of
         // a refused update was written.
         s["txt"] = "Not kept";
         s["resultComponents"][0]["choices"][0]["id"] = s["resultComponents"][1]["choices"][0]["id"];
       },
       "400 invalidChildId",
       {1, 2, 1, 0, 0, 0}},
      {"Choice to Value",
       [](json& s) {
         // Rh is found by name because the component inserted earlier may have changed the
         // positions. Its choices are still in the body and must be dropped all the same.
         for (auto& c : s["resultComponents"])
           if (c["txt"] == "Rh") c["resultType"] = "Value";
       },
       "200 ",
       {1, 3, 1, 0, 0, 0}},
      {"no phases", [](json& s) { s["phases"] = json::array(); }, "200 ", {1, 3, 1, 0, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, since an earlier one may have replaced rows and given them new
    // ids.
    json s = read(sid);
    const std::string before = s.dump();
    c.edit(s);
    auto r = send("PUT", path(sid), s);
    // A success carries no message, so it reads as the status and a trailing space.
    EXPECT_EQ(refusal(r), c.want) << r.res.body;
    for (size_t k = 0; k < kKinds.size(); ++k) EXPECT_EQ(deleted(kKinds[k]), c.deletedAfter[k]) << kKinds[k];
    if (r.status != 200) {
      EXPECT_EQ(read(sid)["txt"], "Service FULL");  // the header was not kept either
      continue;
    }
    const json after = read(sid);
    // True just for the unchanged round trip; the later cases have a deleted component. Comparing
    // the whole dump shows that ids and order are kept too.
    if (c.deletedAfter[0] == 0) {
      EXPECT_EQ(after.dump(), before);
    }
  }
  // The old Group is deleted and its replacement is live, so with Rh there are still two.
  EXPECT_EQ(live("serviceResultComponent"), 2);
  EXPECT_EQ(read(sid)["resultComponents"].size(), 2u);
}

TEST_F(ServiceSync, ADeleteTakesEveryChildKindOnce) {
  const int64_t sid = create(full());
  // A rule deleted by an earlier update keeps its own user and time.
  json s = read(sid);
  // An empty list removes the one rule, so the service's deletion later meets a row that is
  // already deleted.
  s["resultComponents"][0]["rules"] = json::array();
  ASSERT_EQ(send("PUT", path(sid), s).status, 200);
  // No WHERE is needed, as the table holds this single rule. The values are ones the delete would
  // not write itself, so a second stamping of the row would show.
  exec(
      "UPDATE \"serviceResultComponentRule\" SET \"serviceResultComponentRuleUserId\" = 77, "
      "\"serviceResultComponentRuleDateTime\" = TIMESTAMP '2020-01-02 03:04:05'");
  ASSERT_EQ(call("DELETE", path(sid)).status, 200);
  for (const auto& k : kKinds) EXPECT_EQ(live(k), 0) << k;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"serviceResultComponentRule\" WHERE \"serviceResultComponentRuleUserId\" = 77 "
                  "AND \"serviceResultComponentRuleDateTime\" = TIMESTAMP '2020-01-02 03:04:05'"),
            1);
  EXPECT_EQ(refusal(call("DELETE", path(sid))), "404 notFound");
  EXPECT_EQ(refusal(get(path(sid))), "404 notFound");
}

TEST_F(ServiceSync, TwoUpdatesAtOnceNeverMixTheirLists) {
  const int64_t sid = create(full());
  // The phases carry no ids, so each update inserts four new ones and must drop whatever is live
  // at that moment. Two updates working from the same old list would leave eight phases, or some
  // of each tag.
  const auto lists = [&](const std::string& tag) {
    json b = svc("FULL");
    b["phases"] = json::array();
    for (int i = 1; i <= 4; ++i)
      b["phases"].push_back({{"txt", tag + std::to_string(i)}, {"phaseNumber", i}, {"executionOrder", i}});
    return b;
  };
  // Whether the two requests really overlap depends on timing, so they are sent in several rounds.
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (const char* tag : {"a", "b"})
      threads.emplace_back([&, tag] {
        if (send("PUT", path(sid), lists(tag)).status == 200) ++ok;
      });
    for (auto& t : threads) t.join();
    // Both must succeed: the one that comes second has to wait or try again, not fail.
    EXPECT_EQ(ok.load(), 2);
    const json phases = read(sid)["phases"];
    ASSERT_EQ(phases.size(), 4u);
    // Either update may be the last, so the tag is taken from the first phase and the others are
    // compared with it. The size was asserted before, which keeps the index valid.
    const char first = phases[0]["txt"].get<std::string>()[0];
    for (const auto& p : phases) EXPECT_EQ(p["txt"].get<std::string>()[0], first);
  }
}

}  // namespace

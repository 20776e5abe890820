/*
 * Drives the dining-table routes, and briefly the dining-floor ones, and compares the HTTP status,
 * the refusal code and the stored values with what each rule demands. Rows come from the create
 * route where its checks are wanted, and from direct SQL where a test needs a state that the route
 * refuses or has no part in. Requests run either in the session of one branch or as north, the
 * session of another, so uniqueness across branches and isolation between them can both be seen.
 * Steps within a test build on each other: a delete frees a name for the next create, and schema
 * counters are read only after warm-up requests.
 */
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "dining_fixture.hpp"
#include "pos/restaurant_ops/dining_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class DiningTablesHttp : public testsupport::DiningHttp {};

TEST_F(DiningTablesHttp, NamesAreUniqueAmongLiveTablesOfEveryBranchAndCodesAmongLiveTables) {
  const int64_t patio = table({{"txt", "Patio"}, {"code", "T-1"}});
  // The first table belongs to the other session's branch, yet north is refused: the name check
  // spans branches. It also trims and ignores case, so " pATIO  " equals "Patio".
  EXPECT_EQ(refusal(post("/dining-tables", {{"txt", " pATIO  "}}, north)), "409 nameExists");
  // "Window" is a free name, which leaves the code as the one thing that can collide.
  EXPECT_EQ(refusal(post("/dining-tables", {{"txt", "Window"}, {"code", " t-1 "}}, north)), "409 codeExists");
  // Its own name and code pass on update.
  auto same = as(waiter, "PUT", "/dining-tables/" + std::to_string(patio), {{"txt", "Patio"}, {"code", "T-1"}});
  EXPECT_EQ(same.status, 200) << same.res.body;
  ASSERT_EQ(as(waiter, "DELETE", "/dining-tables/" + std::to_string(patio)).status, 200);
  // Both values are free again once their holder is deleted. This new row is also what the direct
  // insert below collides with, as 'patio' differs from its name only in case.
  EXPECT_EQ(post("/dining-tables", {{"txt", " pATIO  "}, {"code", "T-1"}}, north).status, 201);
  // The index keeps the rule where two writes pass the check at one time.
  EXPECT_ANY_THROW(id("INSERT INTO \"diningTable\" (\"diningTableTxt\") VALUES ('patio') RETURNING \"diningTableId\""));
}

TEST_F(DiningTablesHttp, AWriteStoresTrimmedValuesAndRefusesWhatItCannotStore) {
  const int64_t zone =
      id("INSERT INTO \"diningTableZone\" (\"diningTableZoneTxt\") VALUES ('Garden') "
         "RETURNING \"diningTableZoneId\"");
  // This zone exists and is live, but its type differs from that of the zone above, so a table may
  // not use it.
  const int64_t zoneOfType =
      id("INSERT INTO \"diningTableZone\" (\"diningTableZoneTxt\", \"diningTableZoneType\") "
         "VALUES ('Other', 1) RETURNING \"diningTableZoneId\"");
  struct Case {
    const char* name;
    json body;
    std::string want;  // refusal, or "" for 201
  } cases[] = {
      {"English shape", {{"txt", "A"}, {"shape", "square"}}, "400 invalidShape"},
      {"blank name", {{"txt", "  "}}, "400 nameRequired"},
      {"no live zone", {{"txt", "B"}, {"zoneId", 999}}, "400 invalidZone"},
      {"zone of another type", {{"txt", "C"}, {"zoneId", zoneOfType}}, "400 invalidZone"},
      {"x beyond 100", {{"txt", "D"}, {"layoutX", 100.5}}, "400 layoutOutOfRange"},
      {"y below 0", {{"txt", "E"}, {"layoutY", -0.1}}, "400 layoutOutOfRange"},
      {"no such floor", {{"txt", "F"}, {"floorId", 999}}, "400 invalidFloor"},
      {"broken body", {{"txt", 5}}, "400 invalid request body"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(post("/dining-tables", c.body)), c.want) << c.name;
  // The count covers the whole table, so a single refused case that still stored its row would
  // show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTable\""), 0);

  // 100 and 0 are the inclusive ends of the layout range; 100.5 and -0.1 were refused above.
  const int64_t t = table({{"txt", " Terrace "},
                           {"shape", " مربع "},
                           {"seats", 0},
                           {"minGuests", 6},
                           {"maxGuests", 2},
                           {"zoneId", zone},
                           {"layoutX", 100},
                           {"layoutY", 0},
                           {"number", " 7 "}});
  const json row = listed(t);
  EXPECT_EQ(row["txt"], "Terrace");
  EXPECT_EQ(row["shape"], "مربع");
  // A seat count of 0 is accepted but reads back as no value.
  EXPECT_EQ(row["seats"], nullptr);
  // The two guest limits are not compared with each other: a minimum of 6 passes beside a maximum
  // of 2.
  EXPECT_EQ(row["minGuests"], 6);
  EXPECT_EQ(row["maxGuests"], 2);
  EXPECT_EQ(row["zoneTxt"], "Garden");
  // The body names no branch, so the row took that of the session.
  EXPECT_EQ(row["branchId"], branch);
  EXPECT_EQ(row["layoutX"], 100.0);
  EXPECT_EQ(row["layoutY"], 0.0);
  EXPECT_EQ(row["number"], "7");
  EXPECT_EQ(row["isActive"], true);
  EXPECT_EQ(row["isReservable"], false);
  // A negative seat count does not refuse the write either. Only the creation is checked, not what
  // is stored for it.
  EXPECT_EQ(table({{"txt", "Bar stool"}, {"seats", -3}}) > 0, true);
}

TEST_F(DiningTablesHttp, LayoutPatchWritesBothCoordinatesAndAnUpdateKeepsThoseItLacks) {
  const int64_t t = table({{"txt", "Corner"}, {"layoutX", 10}, {"layoutY", 20}});
  const std::string path = "/dining-tables/" + std::to_string(t);
  // The body carries neither coordinate, so the stored 10 and 20 must survive the update.
  auto put = as(waiter, "PUT", path, {{"txt", "Corner"}, {"seats", 4}});
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["item"]["layoutX"], 10.0);
  EXPECT_EQ(put.json()["item"]["layoutY"], 20.0);
  EXPECT_EQ(put.json()["item"]["seats"], 4);
  // A coordinate that is sent is still range-checked on update.
  EXPECT_EQ(refusal(as(waiter, "PUT", path, {{"txt", "Corner"}, {"layoutY", 101}})), "400 layoutOutOfRange");

  // Unlike the update, the patch writes the pair as a whole: the missing layoutY becomes null and
  // the stored 20 is gone.
  auto patched = as(waiter, "PATCH", path + "/layout", {{"layoutX", 55.25}});
  ASSERT_EQ(patched.status, 200) << patched.res.body;
  EXPECT_EQ(patched.json()["item"]["layoutX"], 55.25);
  EXPECT_EQ(patched.json()["item"]["layoutY"], nullptr);
  EXPECT_EQ(refusal(as(waiter, "PATCH", path + "/layout", {{"layoutX", -1}})), "400 layoutOutOfRange");
  EXPECT_EQ(refusal(as(waiter, "PATCH", path + "/layout", json::array())), "400 invalid request body");
  // Id 0 is refused as an invalid id, whereas a positive id without a row gives 404.
  EXPECT_EQ(refusal(as(waiter, "PATCH", "/dining-tables/0/layout", json::object())), "400 invalid id");
}

TEST_F(DiningTablesHttp, ATableLinksItsFloorByIdOrByNameAndShowsTheFloorsCurrentName) {
  const int64_t shared = floorRow("Roof", std::nullopt);
  const int64_t ground = floorRow("Ground", branch);
  floorRow("Ground", otherBranch, 0, true);  // deleted: never linked
  const int64_t northFloor = floorRow("North hall", otherBranch);

  const int64_t onRoof = table({{"txt", "R1"}, {"floorId", shared}});
  EXPECT_EQ(table({{"txt", "N1"}, {"floorId", shared}}, north) > 0, true);  // a floor without branch fits any table
  EXPECT_EQ(refusal(post("/dining-tables", {{"txt", "X"}, {"floorId", northFloor}})), "400 branchMismatch");
  // The text is matched to a live floor without regard to case or outer blanks, so the row gets
  // that floor's id and shows its spelling.
  const int64_t byName = table({{"txt", "G1"}, {"floor", " ground "}});
  // No floor has this name, so the trimmed text is kept on the table without a link.
  const int64_t freeText = table({{"txt", "M1"}, {"floor", " Mezzanine "}});

  json g = listed(byName);
  EXPECT_EQ(g["floorId"], ground);
  EXPECT_EQ(g["floor"], "Ground");
  EXPECT_EQ(g["floorTxt"], "Ground");
  json m = listed(freeText);
  EXPECT_EQ(m["floorId"], nullptr);
  EXPECT_EQ(m["floor"], "Mezzanine");
  // floorTxt comes from a linked floor alone, while floor falls back to the table's own text.
  EXPECT_EQ(m["floorTxt"], "");

  // The rename touches only the floor's row, so "Sky" can reach the table's listing only through
  // the link.
  exec("UPDATE \"diningFloor\" SET \"diningFloorTxt\" = 'Sky' WHERE \"diningFloorId\" = ?", {shared});
  EXPECT_EQ(listed(onRoof)["floor"], "Sky");
  exec("UPDATE \"diningFloor\" SET \"diningFloorIsDeleted\" = TRUE WHERE \"diningFloorId\" = ?", {shared});
  json r = listed(onRoof);
  EXPECT_EQ(r["floorTxt"], "");
  // With the floor deleted, the table falls back to the name it stored when it was linked, "Roof"
  // and not the later "Sky".
  EXPECT_EQ(r["floor"], "Roof");
}

TEST_F(DiningTablesHttp, AnotherBranchsTableIsMissingToEveryWrite) {
  const int64_t t = table({{"txt", "Mine"}, {"layoutX", 5}});
  const std::string path = "/dining-tables/" + std::to_string(t);
  // The last id is above 2147483647, the largest 32-bit INTEGER, and still answers like an absent
  // row.
  const std::vector<testsupport::RequestCase> cases = {
      {"put", "PUT", path, json{{"txt", "Theirs"}}.dump(), "404 notFound"},
      {"patch", "PATCH", path + "/layout", json{{"layoutX", 1}}.dump(), "404 notFound"},
      {"delete", "DELETE", path, "", "404 notFound"},
      {"id beyond INTEGER", "DELETE", "/dining-tables/9999999999", "", "404 notFound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(as(north, c.method, c.target, c.body.empty() ? json() : json::parse(c.body))), c.want) << c.name;
  }
  json row = listed(t);
  EXPECT_EQ(row["txt"], "Mine");
  EXPECT_EQ(row["layoutX"], 5.0);
  EXPECT_EQ(refusal(as(waiter, "PUT", "/dining-tables/9999", {{"txt", "Gone"}})), "404 notFound");
}

TEST_F(DiningTablesHttp, AnOpenVisitBlocksTheDeleteAndFreeOnlyLeavesItsTableOut) {
  const int64_t busy = table({{"txt", "Busy"}});
  const int64_t closed = table({{"txt", "Closed"}});
  table({{"txt", "Idle"}});
  visitRow(busy, std::nullopt);  // no status counts as Open
  visitRow(closed, "Closed");
  // The closed visit does not occupy its table, so "Closed" is listed as free.
  EXPECT_EQ(names("/dining-tables?freeOnly=1&sortBy=txt"), (std::vector<std::string>{"Closed", "Idle"}));
  EXPECT_EQ(refusal(as(waiter, "DELETE", "/dining-tables/" + std::to_string(busy))), "409 tableHasOpenVisit");
  EXPECT_EQ(as(waiter, "DELETE", "/dining-tables/" + std::to_string(closed)).status, 200);
  EXPECT_EQ(names("/dining-tables?sortBy=txt"), (std::vector<std::string>{"Busy", "Idle"}));
}

TEST_F(DiningTablesHttp, ListsSortFilterAndPage) {
  // C has order 0 and leads. A and B tie on 1, so only between them can the descending name show:
  // B comes before A.
  const int64_t a = floorRow("A floor", branch, 1);
  const int64_t b = floorRow("B floor", branch, 1);
  const int64_t c = floorRow("C floor", branch, 0);
  table({{"txt", "on A"}, {"floorId", a}, {"sortOrder", 1}});
  table({{"txt", "on B"}, {"floorId", b}, {"sortOrder", 3}, {"isActive", false}});
  table({{"txt", "on C"}, {"floorId", c}, {"sortOrder", 2}, {"code", "find-me"}});
  table({{"txt", "Away"}}, north);
  // The direction applies to the floor's name only: the floors' order stays ascending.
  EXPECT_EQ(names("/dining-tables?sortBy=floor&sortDir=desc"), (std::vector<std::string>{"on C", "on B", "on A"}));
  // The sort key is matched without regard to case, and here the direction does apply to the order
  // itself: 3, 2, 1.
  EXPECT_EQ(names("/dining-tables?sortBy=SortOrder&sortDir=desc"), (std::vector<std::string>{"on B", "on C", "on A"}));
  EXPECT_EQ(names("/dining-tables?floorId=" + std::to_string(b) + "&sortBy=txt"), (std::vector<std::string>{"on B"}));
  EXPECT_EQ(names("/dining-tables?activeOnly=true&sortBy=txt"), (std::vector<std::string>{"on A", "on C"}));
  // The search also covers the code: "on C" matches through "find-me", not through its name.
  EXPECT_EQ(names("/dining-tables?search=FIND"), (std::vector<std::string>{"on C"}));
  // An unknown sort key falls back to the id. Page 2 with two rows a page leaves the third of
  // three tables.
  auto r = as(waiter, "GET", "/dining-tables?sortBy=nothing&pageSize=2&page=2");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["sortBy"], "id");
  EXPECT_EQ(r.json()["totalCount"], 3);  // the session's branch only
  ASSERT_EQ(r.json()["items"].size(), 1u);
  EXPECT_EQ(r.json()["items"][0]["txt"], "on C");
  auto none = as(north, "GET", "/dining-tables?all=1&search=zzz");
  // With all=1 the page size follows the rows found, but stays at 1 when there are none.
  EXPECT_EQ(none.json()["pageSize"], 1);
  EXPECT_EQ(none.json()["items"], json::array());
}

TEST_F(DiningTablesHttp, SuggestedCodesFollowTheLiveCodes) {
  auto first = as(waiter, "GET", "/dining-tables/suggest-code");
  ASSERT_EQ(first.status, 200) << first.res.body;
  EXPECT_EQ(first.json()["code"], "DT-001");
  table({{"txt", "One"}, {"code", "DT-001"}});
  EXPECT_EQ(as(waiter, "GET", "/dining-tables/suggest-code").json()["code"], "DT-002");
  // Floors count on their own: the table code in use does not move their first suggestion.
  EXPECT_EQ(as(waiter, "GET", "/dining-floors/suggest-code").json()["code"], "DF-001");
}

TEST_F(DiningTablesHttp, SteadyRequestsRunNoSchemaWork) {
  ASSERT_EQ(as(waiter, "GET", "/dining-tables").status, 200);
  ASSERT_EQ(as(waiter, "GET", "/dining-floors").status, 200);
  // The requests above may still do schema work, so the counters are read after them. The create
  // below is part of the steady traffic.
  const uint64_t ddl = db::schemaDDLCount(), probes = db::schemaProbeCount();
  table({{"txt", "Steady"}});
  EXPECT_EQ(as(waiter, "GET", "/dining-tables?freeOnly=1").status, 200);
  EXPECT_EQ(as(waiter, "GET", "/dining-floors").status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(db::schemaProbeCount(), probes);
}

// A table the seed once stored as "square" is saved from its editor as it
// is, once the dining schema has brought it into line.
TEST_F(DiningTablesHttp, ATableSeededSquareSavesAsItIs) {
  // Direct SQL is needed here, because the create route refuses "square" as invalidShape.
  const int64_t seeded =
      id("INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableBranchId\", "
         "\"diningTableShape\") VALUES ('Seeded', ?, 'square') RETURNING \"diningTableId\"",
         {branch});
  restaurant::repairSeededTableShapes(inst.ctx(), inst.db());
  const json stored = listed(seeded);
  ASSERT_FALSE(stored.is_null());
  EXPECT_EQ(stored["shape"], "مربع");
  // The shape goes back exactly as it was listed. Without the repair this would send "square" and
  // be refused.
  auto r =
      as(waiter, "PUT", "/dining-tables/" + std::to_string(seeded), {{"txt", "Seeded"}, {"shape", stored["shape"]}});
  EXPECT_EQ(r.status, 200) << r.res.body;
}

}  // namespace

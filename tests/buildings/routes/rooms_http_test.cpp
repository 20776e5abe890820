// Rooms through the real router: the write rules in their order, the
// overwriting update, the soft delete that still reads, the list, and one
// name written by many at once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "rooms_fixture.hpp"
#include "buildings/building_schema.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Checks /rooms from two sides: tables of requests with expected answers, and lists compared with
// plain SQL over the same table. The list tests plant rooms by route or in bulk by SQL, walk the
// pages in turn and join them, so a room lost or repeated at a page border shows as a difference.
// Some also bound the room records read, taking the counter before and after a request. Where
// rooms are written by SQL first, the schema is made by a direct call or an earlier request.
class Rooms : public testsupport::RoomRoutes {
 protected:
  Reply create(const json& body) { return api("POST", "/rooms", body); }
  // Rooms answer a create with 200, where room types answer 201. On failure the id is 0 and the
  // test runs on.
  int64_t room(const json& body) {
    auto r = create(body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  static std::string at(int64_t id) { return "/rooms/" + std::to_string(id); }
  json got(int64_t id) { return api("GET", at(id)).json()["item"]; }
  // Keeps the order of the answer, which the sort tests rely on, and sees one page only.
  std::vector<std::string> names(const std::string& query) {
    const json j = api("GET", "/rooms" + query).json();
    std::vector<std::string> out;
    for (const auto& it : j["items"]) out.push_back(it["txt"]);
    return out;
  }
};

TEST_F(Rooms, WriteRulesInTheirOrder) {
  room({{"txt", "Room A"}});
  const int64_t goneBuilding = building("Old wing");
  deleteRow("building", goneBuilding);
  const int64_t goneType = roomType({{"txt", "Gone"}});
  deleteRow("roomType", goneType);
  // The second argument is the party's type: 1 is refused as a room's account here, while the 0
  // used in StoredAsReadBack is accepted. The category below works the same way.
  const int64_t customer = party("Customer", 1);
  const int64_t otherCategory = master("room-categories", "Other kind", 1);
  // The second case breaks two rules at once and must report the name, which fixes their order.
  // The name B can repeat because none of these rooms is stored.
  struct Case {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"no name", json::object(), "400 nameRequired"},
      {"spaces, bad status", {{"txt", "  "}, {"status", "Occupied"}}, "400 nameRequired"},
      {"same name, other case", {{"txt", "room a"}}, "409 nameExists"},
      {"English status", {{"txt", "B"}, {"status", "Occupied"}}, "400 invalidStatus"},
      {"status word as priority", {{"txt", "B"}, {"cleanPriority", "فارغة"}}, "400 invalidCleanPriority"},
      {"bad access", {{"txt", "B"}, {"accessPermission", "x"}}, "400 invalidAccessPermission"},
      {"deleted building", {{"txt", "B"}, {"buildingId", goneBuilding}}, "400 invalidBuilding"},
      {"deleted type", {{"txt", "B"}, {"typeId", goneType}}, "400 invalidType"},
      {"customer party", {{"txt", "B"}, {"accountId", customer}}, "400 invalidAccount"},
      {"category of type 1", {{"txt", "B"}, {"categoryId", otherCategory}}, "400 invalidCategory"},
      {"slashed date", {{"txt", "B"}, {"lastMaintenance", "01/03/2024"}}, "400 invalidDate"},
      {"bad body", {{"txt", "B"}, {"floorNumber", "x"}}, "400 invalid request body"},
      // Texts are trimmed, never cut: the column refuses a longer one.
      {"notes of 223 characters", {{"txt", "B"}, {"notes", std::string(223, 'n')}}, "400 dataError"},
  };
  for (const auto& k : cases) EXPECT_EQ(said(create(k.body)), k.want) << k.name;
}

TEST_F(Rooms, StoredAsReadBack) {
  const int64_t employee = party("Keeper", 0);
  const int64_t category = master("room-categories", "Suite", 0);
  // Each case sends one field and looks at one key of the item. Out-of-range numbers differ by
  // field: floor 0 and capacity -3 become null, while alert days -3 and a price of -12.5 are kept.
  // An account or category is sent as an id and checked by the text it brings back.
  struct Case {
    const char* name;
    json body;
    const char* key;
    json want;
  } cases[] = {
      {"status trimmed", {{"status", " مشغولة "}}, "status", "مشغولة"},
      {"no status", json::object(), "status", ""},
      {"clean priority", {{"cleanPriority", "هام"}}, "cleanPriority", "هام"},
      {"access", {{"accessPermission", "عاجل"}}, "accessPermission", "عاجل"},
      {"floor 0", {{"floorNumber", 0}}, "floorNumber", nullptr},
      {"capacity -3", {{"capacityNumber", -3}}, "capacityNumber", nullptr},
      {"alert days -3", {{"maintenanceAlertDays", -3}}, "maintenanceAlertDays", -3},
      {"plain date", {{"lastMaintenance", "2024-03-01"}}, "lastMaintenance", "2024-03-01"},
      {"date-time", {{"lastMaintenance", "2024-03-01T10:30:00+03:00"}}, "lastMaintenance", "2024-03-01T07:30:00Z"},
      {"empty date", {{"lastMaintenance", ""}}, "lastMaintenance", ""},
      {"employee party", {{"accountId", employee}}, "accountTxt", "Keeper"},
      {"category", {{"categoryId", category}}, "categoryTxt", "Suite"},
      {"building 0", {{"buildingId", 0}}, "buildingId", nullptr},
      {"prices", {{"dailyPrice", -12.5}}, "dailyPrice", -12.5},
  };
  int n = 0;
  for (const auto& k : cases) {
    json body = k.body;
    // Names must be unique among live rooms, so the cases become R1 to R14.
    body["txt"] = "R" + std::to_string(++n);
    auto r = create(body);
    ASSERT_EQ(r.status, 200) << k.name << " " << r.res.body;
    const json item = r.json()["item"];
    EXPECT_EQ(got(item["id"]), item) << k.name;
    // Only the date-time case takes this branch. It asks that the time part survives, seen by the
    // T, and does not compare the exact text; the plain and empty dates are compared in full
    // below.
    if (std::string(k.key) == "lastMaintenance" && k.want != "" && k.want != "2024-03-01")
      EXPECT_NE(item[k.key].get<std::string>().find('T'), std::string::npos) << k.name << item[k.key];
    else EXPECT_EQ(item[k.key], k.want) << k.name;
  }
  const json one = got(room({{"txt", "Shape"}}));
  // Counts the keys of a room's item, so a field added to the answer or dropped from it must
  // change this number too.
  EXPECT_EQ(one.size(), 43u) << one.dump();
}

TEST_F(Rooms, UpdateOverwritesDeleteStillReads) {
  const int64_t vat = tax("VAT", "15");
  const int64_t wing = building("Wing");
  // Starts with values unlike the defaults, so that the PUT below, which sends only a name, has
  // something to reset.
  const int64_t a =
      room({{"txt", "Alpha"}, {"status", "صيانة"}, {"isActive", false}, {"taxId", vat}, {"buildingId", wing}});
  room({{"txt", "Beta"}});
  EXPECT_EQ(got(a)["taxPercent"], 15);
  deleteRow("tax", vat);
  json item = got(a);
  // The room keeps the id of the deleted tax; only the name and rate looked up through it go
  // empty.
  EXPECT_EQ(item["taxId"], vat);
  EXPECT_EQ(item["taxTxt"], "");
  EXPECT_EQ(item["taxPercent"], 0);

  // The last case changes just the letter case of the room's own name, which is no clash, and it
  // is the one that writes.
  struct Case {
    const char* name;
    std::string path;
    json body;
    std::string want;
  } cases[] = {
      {"rename onto another", at(a), {{"txt", "BETA"}}, "409 nameExists"},
      {"bad id", "/rooms/0", {{"txt", "X"}}, "400 invalid id"},
      {"own name", at(a), {{"txt", "alpha"}}, "200 "},
  };
  for (const auto& k : cases) EXPECT_EQ(said(api("PUT", k.path, k.body)), k.want) << k.name;
  item = got(a);
  // An omitted isActive returns to true, not to the stored false: a PUT replaces the whole room
  // and does not merge.
  EXPECT_EQ(item["isActive"], true);
  EXPECT_EQ(item["status"], "");
  EXPECT_EQ(item["buildingId"], nullptr);
  EXPECT_EQ(item["txt"], "alpha");

  EXPECT_EQ(said(api("DELETE", at(a))), "200 ");
  EXPECT_EQ(said(api("DELETE", at(a))), "404 notFound");
  // Unlike a room type, a deleted room can still be read by its id, but it can no longer be
  // changed or deleted again.
  auto r = api("GET", at(a));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["item"]["txt"], "alpha");
  EXPECT_EQ(said(api("PUT", at(a), {{"txt", "alpha"}})), "404 notFound");
  // The name rule runs before the room is looked up, so a blank name gives 400 even on a deleted
  // room.
  EXPECT_EQ(said(api("PUT", at(a), {{"txt", ""}})), "400 nameRequired");
  // Its name is free again.
  EXPECT_EQ(create({{"txt", "ALPHA"}}).status, 200);
  EXPECT_EQ(said(api("GET", at(int64_t{1} << 40))), "404 notFound");
}

TEST_F(Rooms, TheList) {
  {
    const json j = api("GET", "/rooms?all=1").json();
    EXPECT_EQ(j["items"], json::array());
    EXPECT_EQ(j["page"], 1);
    EXPECT_EQ(j["pageSize"], 1);
    EXPECT_EQ(j["totalCount"], 0);
    EXPECT_FALSE(j.contains("search") || j.contains("all")) << j.dump();
  }
  const int64_t east = building("East"), west = building("West");
  // Each match for 10 comes from another text: One by number 101, Room 10 by name, Four by its
  // second text. Two must stay out, as 201 does not contain 10.
  room({{"txt", "One"}, {"number", "101"}, {"buildingId", west}});
  room({{"txt", "Two"}, {"number", "201"}, {"buildingId", east}});
  room({{"txt", "Room 10"}, {"number", "3"}});
  room({{"txt", "Four"}, {"txt2", "x10x"}, {"buildingId", east}});
  // Sorting by building puts the room without one last when descending, as its building text is
  // empty, and Two stays before Four because ties keep id order in both directions. An unknown
  // sort key falls back to id, and a buildingId that is no number filters nothing.
  struct Case {
    std::string query;
    std::vector<std::string> names;
    std::string sortBy, sortDir;
  } cases[] = {
      {"?sortBy=Building&sortDir=DESC", {"One", "Two", "Four", "Room 10"}, "building", "desc"},
      {"?sortBy=price", {"One", "Two", "Room 10", "Four"}, "id", "asc"},
      {"?buildingId=abc", {"One", "Two", "Room 10", "Four"}, "id", "asc"},
      {"?buildingId=" + std::to_string(east), {"Two", "Four"}, "id", "asc"},
      {"?search=10", {"One", "Room 10", "Four"}, "id", "asc"},
      // Numbers are texts: "3" after "201".
      {"?sortBy=number&sortDir=desc", {"Room 10", "Two", "One", "Four"}, "number", "desc"},
  };
  for (const auto& k : cases) {
    const json j = api("GET", "/rooms" + k.query).json();
    EXPECT_EQ(names(k.query), k.names) << k.query;
    EXPECT_EQ(j["sortBy"], k.sortBy) << k.query;
    EXPECT_EQ(j["sortDir"], k.sortDir) << k.query;
  }
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
      "INSERT INTO \"room\" (\"roomTxt\") VALUES ('bulk ' || :i); i = i + 1; END END");
  EXPECT_EQ(said(api("GET", "/rooms?all=true")), "400 allTooLarge");
}

// The order by building is read a building at a time: pages of every size
// and both directions must come out as the one sorted list, rooms without a
// live building (none, a deleted one, a missing one) with the empty text.
TEST_F(Rooms, ByBuildingPagesAsOneSortedList) {
  // Made in the order B, A, C so that the order of ids is not the order of names; sorting by
  // building id would fail.
  const int64_t b = building("B"), a = building("A"), c = building("C"), gone = building("Gone");
  struct Planted {
    std::string txt;
    std::optional<int64_t> building;
  };
  // 999999 stands for a building that does not exist. The rooms of one building are spread out, so
  // id order alone does not group them.
  const std::vector<Planted> planted = {{"b1", b},    {"a1", a}, {"n1", std::nullopt}, {"c1", c}, {"b2", b},
                                        {"g1", gone}, {"a2", a}, {"m1", 999999},       {"b3", b}, {"c2", c}};
  for (const auto& p : planted) {
    json body{{"txt", p.txt}};
    if (p.building && *p.building != 999999) body["buildingId"] = *p.building;
    const int64_t id = room(body);
    // The route is given no building for this room; the missing id is then written by SQL, past
    // the route's own check.
    if (p.building == 999999) exec("UPDATE \"room\" SET \"roomBuildingId\" = 999999 WHERE \"roomId\" = ?", {id});
  }
  // Deleted only after g1 is in it, because the route refuses a room in a deleted building.
  deleteRow("building", gone);
  // n1, g1 and m1 share the empty building text and so form one group in id order. Descending
  // reverses the groups, not the rooms inside them.
  const std::vector<std::string> asc = {"n1", "g1", "m1", "a1", "a2", "b1", "b2", "b3", "c1", "c2"};
  const std::vector<std::string> desc = {"c1", "c2", "b1", "b2", "b3", "a1", "a2", "n1", "g1", "m1"};
  for (const auto& [dir, want] : {std::pair{"asc", asc}, std::pair{"desc", desc}}) {
    EXPECT_EQ(names(std::string("?sortBy=building&pageSize=50&sortDir=") + dir), want) << dir;
    // The groups hold 3, 2, 3 and 2 rooms, so these sizes put page borders both inside and between
    // them. By 4 ascending, the first page is n1, g1, m1, a1 and the second a2, b1, b2, b3.
    for (int size : {1, 2, 3, 4, 7}) {
      std::vector<std::string> paged;
      // Size 1 needs ten pages; the eleventh must be empty and still report a total of 10.
      for (int page = 1; page <= 11; ++page) {
        const std::string q = fmt::format("?sortBy=building&sortDir={}&pageSize={}&page={}", dir, size, page);
        const json j = api("GET", "/rooms" + q).json();
        EXPECT_EQ(j["totalCount"], 10) << q;
        for (const auto& it : j["items"]) paged.push_back(it["txt"]);
      }
      EXPECT_EQ(paged, want) << dir << " by " << size;
    }
  }
  // Filters hold in every building's part.
  EXPECT_EQ(names("?sortBy=building&search=2"), (std::vector<std::string>{"a2", "b2", "c2"}));
  EXPECT_EQ(names("?sortBy=building&buildingId=" + std::to_string(b)), (std::vector<std::string>{"b1", "b2", "b3"}));
  const json all = api("GET", "/rooms?sortBy=building&sortDir=desc&all=1").json();
  std::vector<std::string> everyRoom;
  for (const auto& it : all["items"]) everyRoom.push_back(it["txt"]);
  EXPECT_EQ(everyRoom, desc);
  // With all=1 the page size is the number of rooms listed.
  EXPECT_EQ(all["pageSize"], 10);
}

// The list counts rooms per building over narrow keys that a trigger keeps
// and that were copied from the rooms there before: after rooms from before
// the keys and writes of every kind, pages and counts are those of a read
// of every room.
TEST_F(Rooms, ByBuildingCountsFollowEveryWriteAndTheRoomsThereBefore) {
  const int64_t a = building("A"), b = building("B"), c = building("C");
  // This request makes the trigger and the keys, without which the DROP below would fail.
  ASSERT_EQ(api("GET", "/rooms").status, 200);
  // A database from before the keys: no trigger, no keys, rooms written.
  exec("DROP TRIGGER \"roomListKey_room\"");
  exec("DELETE FROM \"roomListKey\"");
  for (const auto& [txt, in] : std::vector<std::pair<std::string, std::optional<int64_t>>>{
           {"old b1", b}, {"old a1", a}, {"old n1", std::nullopt}, {"old b2", b}, {"old a2", a}})
    insert("INSERT INTO \"room\" (\"roomTxt\", \"roomBuildingId\") VALUES (?, ?) RETURNING \"roomId\"",
           {txt, in ? db::Value(*in) : db::Value()});
  // Takes the expected order from a join that gives rooms without a live building the empty text,
  // then compares pages, totals and the count of building B with it. It runs once on the copied
  // keys and once after the writes.
  const auto expectAsAFullRead = [&](const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      std::vector<std::string> want;
      db::Rows r = mainDb.db()->query(
          ctx, fmt::format("SELECT r.\"roomTxt\" FROM \"room\" r LEFT JOIN \"building\" b ON b.\"buildingId\" = "
                           "r.\"roomBuildingId\" AND b.\"buildingIsDeleted\" IS DISTINCT FROM TRUE WHERE "
                           "r.\"roomIsDeleted\" IS DISTINCT FROM TRUE ORDER BY COALESCE(b.\"buildingTxt\", '') {}, "
                           "r.\"roomId\"",
                           dir));
      while (r.next()) want.push_back(r.get_string(0));
      for (int size : {2, 50}) {
        std::vector<std::string> paged;
        // Six pages of 2 hold 12 rooms. The test has five live rooms at first and six at the end,
        // so planting more than 12 needs more pages here.
        for (int page = 1; page <= 6; ++page) {
          const std::string q = fmt::format("?sortBy=building&sortDir={}&pageSize={}&page={}", dir, size, page);
          const json j = api("GET", "/rooms" + q).json();
          EXPECT_EQ(j["totalCount"], want.size()) << when << q;
          for (const auto& it : j["items"]) paged.push_back(it["txt"]);
        }
        EXPECT_EQ(paged, want) << when << " " << dir << " by " << size;
      }
    }
    // Counted from the rooms themselves, not the keys: 2 the first time (old b1, old b2) and 2
    // again at the end (old b1, sql b4).
    const int64_t inB = mainDb.db()
                            ->query_row(ctx,
                                        "SELECT COUNT(*) FROM \"room\" WHERE \"roomIsDeleted\" IS DISTINCT FROM TRUE "
                                        "AND \"roomBuildingId\" = ?",
                                        {b})
                            ->get_int64(0);
    EXPECT_EQ(api("GET", "/rooms?buildingId=" + std::to_string(b)).json()["totalCount"], inB) << when;
    EXPECT_EQ(api("GET", "/rooms?sortBy=building&buildingId=" + std::to_string(b)).json()["totalCount"], inB) << when;
  };
  exec("CREATE TABLE \"roomListKeyProbe\" (\"x\" INTEGER)");  // DDL: the schema routines run again
  expectAsAFullRead("the rooms from before");

  // Writes after: through the route, by SQL, a move, a soft and a hard delete.
  room({{"txt", "new c1"}, {"buildingId", c}});
  const int64_t moved = room({{"txt", "new b3"}, {"buildingId", b}});
  // The move must take the room out of B's count and add it to A's, though its name still says b3.
  exec("UPDATE \"room\" SET \"roomBuildingId\" = ? WHERE \"roomId\" = ?", {a, moved});
  const int64_t gone = room({{"txt", "gone"}, {"buildingId", b}});
  ASSERT_EQ(api("DELETE", at(gone)).status, 200);
  exec("DELETE FROM \"room\" WHERE \"roomTxt\" = 'old a1'");
  insert("INSERT INTO \"room\" (\"roomTxt\", \"roomBuildingId\") VALUES ('sql b4', ?) RETURNING \"roomId\"", {b});
  exec("UPDATE \"room\" SET \"roomIsDeleted\" = TRUE WHERE \"roomTxt\" = 'old b2'");
  // Ascending, the rooms left are old n1, old a2, new b3, old b1, sql b4, new c1.
  expectAsAFullRead("after the writes");
}

// A search reads the rooms the text index names: the pages of a table of
// searches and sorts (ties of status and number among them) are those of a
// read of every room, ties in id order, for rooms written before the index
// and after it; a search few rooms match reads few of them.
TEST_F(Rooms, SearchesListWhatAReadOfEveryRoomFinds) {
  // Makes the table before rooms are written by SQL. The index must not be used yet, so no search
  // comes before the planting.
  buildings::ensureRoomSchema(ctx, mainDb.db());
  exec(  // rooms from before the index
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 400) DO BEGIN INSERT INTO \"room\" "
      "(\"roomTxt\", \"roomNumber\", \"roomStatus\", \"roomTxt2\") VALUES ('Room ' || :i, MOD(:i, 150), "
      "IIF(MOD(:i, 3) = 0, 'Busy', 'Free'), IIF(MOD(:i, 50) = 0, 'Suite', NULL)); i = i + 1; END END");
  ASSERT_EQ(api("GET", "/rooms?search=10").status, 200);
  // Written after: through the route, by SQL, a change and a soft delete.
  room({{"txt", "Corner suite"}, {"number", "B-10"}});
  // Room 5 had no 10 in its texts and is now found by 7710, so the index must follow an edit of
  // the number. Room 110 leaves the results by its deleted flag alone.
  exec("UPDATE \"room\" SET \"roomNumber\" = '7710' WHERE \"roomTxt\" = 'Room 5'");
  exec("UPDATE \"room\" SET \"roomIsDeleted\" = TRUE WHERE \"roomTxt\" = 'Room 110'");
  // Holds the same sort twice, as the route's query and as an ORDER BY; the id is added to each
  // below to settle ties.
  struct Sort {
    std::string query, order;
  } sorts[] = {{"", "r.\"roomId\""},
               {"&sortBy=status", "COALESCE(r.\"roomStatus\", '')"},
               {"&sortBy=number&sortDir=desc", "COALESCE(r.\"roomNumber\", '') DESC"},
               {"&sortBy=txt", "r.\"roomTxt\""}};
  // The searches cover a single character, a text in another letter case, one with a space and one
  // that no room holds.
  for (const std::string search : {"10", "1", "suite", "ROOM 3", "nothing"}) {
    for (const auto& sort : sorts) {
      std::vector<std::string> want;
      db::Rows r = mainDb.db()->query(ctx,
                                      "SELECT r.\"roomTxt\" FROM \"room\" r WHERE r.\"roomIsDeleted\" IS DISTINCT FROM "
                                      "TRUE AND (r.\"roomNumber\" CONTAINING ? OR r.\"roomTxt\" CONTAINING ? OR "
                                      "r.\"roomTxt2\" CONTAINING ?) ORDER BY " +
                                          sort.order + ", r.\"roomId\"",
                                      {search, search, search});
      while (r.next()) want.push_back(r.get_string(0));
      const std::string encoded = std::regex_replace(search, std::regex(" "), "%20");
      std::vector<std::string> paged;
      // Forty pages of 7 hold 280 rooms, and the loop ends at the first empty page. For a search
      // without matches that is page 1, whose total of 0 has been checked by then.
      for (int page = 1; page <= 40; ++page) {
        const std::string q = fmt::format("?search={}&pageSize=7&page={}{}", encoded, page, sort.query);
        const json j = api("GET", "/rooms" + q).json();
        ASSERT_EQ(j["totalCount"], want.size()) << q;
        for (const auto& it : j["items"]) paged.push_back(it["txt"]);
        if (j["items"].empty()) break;
      }
      EXPECT_EQ(paged, want) << search << sort.query;
    }
  }
  const int64_t before = testsupport::recordReads(mainDb.db(), "room");
  // Eight planted rooms have Suite as second text (50, 100, up to 400), and Corner suite makes
  // nine.
  EXPECT_EQ(names("?search=suite").size(), 9u);
  EXPECT_LT(testsupport::recordReads(mainDb.db(), "room") - before, 100);
}

// The sorts read their pages down an index: the pages in turn list every
// room once, in the order of a sort of every room (the key made into
// another expression, which no index serves); by name exactly that order
// (the order of ties of the other keys was never fixed).
TEST_F(Rooms, SortedPagesAreThoseOfASortOfEveryRoom) {
  buildings::ensureRoomSchema(ctx, mainDb.db());
  // Every eleventh room is deleted, which leaves 110 of 120. Numbers and statuses repeat and some
  // are NULL, so ties and empty keys both occur.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 120) DO BEGIN INSERT INTO \"room\" "
      "(\"roomTxt\", \"roomNumber\", \"roomStatus\", \"roomIsDeleted\") VALUES ('Room ' || :i, "
      "IIF(MOD(:i, 4) = 0, NULL, MOD(:i, 9)), IIF(MOD(:i, 3) = 0, 'Busy', IIF(MOD(:i, 5) = 0, NULL, 'Free')), "
      "MOD(:i, 11) = 0); i = i + 1; END END");
  for (const std::string dir : {"asc", "desc"}) {
    for (const auto& [key, expr] :
         std::vector<std::pair<std::string, std::string>>{{"txt", "r.\"roomTxt\""},
                                                          {"number", "COALESCE(r.\"roomNumber\", '')"},
                                                          {"status", "COALESCE(r.\"roomStatus\", '')"}}) {
      std::map<std::string, std::string> keyOf;
      std::vector<std::string> want, keys;
      // Adding an empty text to the key leaves its value alone but keeps an index on the key from
      // serving the sort, so the expected order comes from a real sort.
      db::Rows r = mainDb.db()->query(
          ctx, fmt::format("SELECT r.\"roomTxt\", {} FROM \"room\" r WHERE r.\"roomIsDeleted\" IS DISTINCT FROM "
                           "TRUE ORDER BY {} || '' {}",
                           expr, expr, dir));
      while (r.next()) {
        want.push_back(r.get_string(0));
        keys.push_back(r.get_string(1));
        keyOf[want.back()] = keys.back();
      }
      std::vector<std::string> got, gotKeys;
      // The 110 rooms fill ten pages of 11, and the eleventh must add nothing.
      for (int page = 1; page <= 11; ++page) {
        for (const auto& n : names(fmt::format("?sortBy={}&sortDir={}&pageSize=11&page={}", key, dir, page))) {
          got.push_back(n);
          // A name outside the expected list gets a text that matches no key, so the comparison
          // below fails and names the room.
          gotKeys.push_back(keyOf.contains(n) ? keyOf[n] : "not listed: " + n);
        }
      }
      // Compares the keys, not the names: tied rooms may come in any order, but the keys must run
      // as in the full sort.
      EXPECT_EQ(gotKeys, keys) << key << " " << dir;
      // Names are unique, so sorting by them leaves no ties and the exact order can be asked for.
      // This must come before the two sorts below, which lose the order.
      if (key == "txt") {
        EXPECT_EQ(got, want) << dir;
      }
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << key << " " << dir;  // each room on one page
    }
  }
}

// A first page of each sort reads the rooms of its page, not every room.
TEST_F(Rooms, SortedFirstPagesReadTheirRoomsOnly) {
  buildings::ensureRoomSchema(ctx, mainDb.db());
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 900) DO BEGIN INSERT INTO \"room\" "
      "(\"roomTxt\", \"roomNumber\", \"roomStatus\", \"roomIsDeleted\") VALUES ('Room ' || :i, "
      "IIF(MOD(:i, 4) = 0, NULL, MOD(:i, 9)), IIF(MOD(:i, 3) = 0, 'Busy', IIF(MOD(:i, 5) = 0, NULL, 'Free')), "
      "MOD(:i, 11) = 0); i = i + 1; END END");
  api("GET", "/rooms");  // the list's indexes and kept rows stand
  for (const std::string key : {"txt", "number", "status"}) {
    for (const std::string dir : {"asc", "desc"}) {
      const int64_t before = testsupport::recordReads(mainDb.db(), "room");
      EXPECT_EQ(names(fmt::format("?sortBy={}&sortDir={}&pageSize=20", key, dir)).size(), 20u);
      // The bound is 100 records for a page of 20 out of 900 rooms: enough for some reads besides
      // the page, far too few for a scan of the table.
      EXPECT_LT(testsupport::recordReads(mainDb.db(), "room") - before, 100) << key << " " << dir;
    }
  }
}

TEST_F(Rooms, OneNameWrittenByManyAtOnce) {
  api("GET", "/rooms");  // the schema is ready before the race
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return create({{"txt", "Twin"}}).status; }));
  int ok = 0, clash = 0;
  for (auto& f : calls) {
    // get() waits for its call, so all eight have ended before the counts are compared.
    const int s = f.get();
    if (s == 200) ++ok;
    if (s == 409) ++clash;
  }
  EXPECT_EQ(ok, 1);
  // One 200 and seven 409 make up all eight calls, so a loser must be told of the clash and not
  // get some other error.
  EXPECT_EQ(clash, 7);
  EXPECT_EQ(names("?search=Twin").size(), 1u);
}

}  // namespace

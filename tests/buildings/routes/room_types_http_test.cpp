// Room types through the real router: the name rule, the capacity and tax
// rules, the overwriting update, the soft delete and the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rooms_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Drives /room-types through requests and compares status, message and stored item with tables of
// cases. The first test covers what a create refuses and what it stores, the second follows one
// type through a full update, the loss of its tax and its deletion, and the third covers sorting,
// searching and the refusal of too long a list. Refusals are compared as one text of status and
// message, while accepted writes are read back with a second request.
class RoomTypes : public testsupport::RoomRoutes {
 protected:
  Reply create(const json& body) { return api("POST", "/room-types", body); }
  int64_t type(const json& body) { return roomType(body); }
  static std::string at(int64_t id) { return "/room-types/" + std::to_string(id); }
  json got(int64_t id) { return api("GET", at(id)).json()["item"]; }
};

TEST_F(RoomTypes, WriteRules) {
  const int64_t suite = type({{"txt", "suite"}});
  const int64_t liveTax = tax("VAT", "15");
  const int64_t goneTax = tax("Old", "5");
  deleteRow("tax", goneTax);
  // Several cases share the name A, which works because each is refused and leaves no row; an
  // accepted one could turn the next into 409 nameExists.
  struct Case {
    const char* name;
    json body;
    std::string want;  // "<status> <message>", or "201" and the checks below
  } cases[] = {
      {"blank name", {{"txt", "   "}}, "400 nameRequired"},
      {"same name, other case and blanks", {{"txt", " Suite "}}, "409 nameExists"},
      {"negative capacity", {{"txt", "A"}, {"capacityNumber", -1}}, "400 invalidCapacity"},
      {"deleted tax", {{"txt", "A"}, {"taxId", goneTax}}, "400 invalidTax"},
      {"tax beyond INTEGER", {{"txt", "A"}, {"taxId", int64_t{1} << 40}}, "400 invalid request body"},
      {"bad body", {{"txt", 5}}, "400 invalid request body"},
      // Texts are trimmed, never cut: the column refuses a longer one.
      {"name of 223 characters", {{"txt", std::string(223, 'n')}}, "400 dataError"},
  };
  for (const auto& k : cases) {
    auto r = create(k.body);
    EXPECT_EQ(said(r), k.want) << k.name << " " << r.res.body;
  }

  // Here nullptr means JSON null. Capacity 0 is stored as null while -1 is refused above; for the
  // tax both 0 and -1 mean none.
  struct Stored {
    const char* name;
    json body;
    json capacity, taxId;
  } stored[] = {
      {"capacity 0", {{"txt", "C0"}, {"capacityNumber", 0}}, nullptr, nullptr},
      {"no capacity", {{"txt", "C1"}}, nullptr, nullptr},
      {"capacity 4", {{"txt", "C2"}, {"capacityNumber", 4}}, 4, nullptr},
      {"tax 0", {{"txt", "T0"}, {"taxId", 0}}, nullptr, nullptr},
      {"tax -1", {{"txt", "T1"}, {"taxId", -1}}, nullptr, nullptr},
      {"live tax", {{"txt", "T2"}, {"taxId", liveTax}}, nullptr, liveTax},
  };
  for (const auto& k : stored) {
    auto r = create(k.body);
    ASSERT_EQ(r.status, 201) << k.name << r.res.body;
    const json item = got(r.json()["item"]["id"]);
    EXPECT_EQ(item["capacityNumber"], k.capacity) << k.name;
    EXPECT_EQ(item["taxId"], k.taxId) << k.name;
    // The answer to the create must equal a fresh read, so the route cannot echo values that the
    // table does not hold.
    EXPECT_EQ(item, r.json()["item"]) << k.name;
  }

  // The name is free again once its holder is deleted.
  EXPECT_EQ(api("DELETE", at(suite)).status, 200);
  EXPECT_EQ(create({{"txt", " Suite "}}).status, 201);
}

TEST_F(RoomTypes, UpdateOverwritesAndDeleteHides) {
  const int64_t vat = tax("VAT", "15");
  // Gives every writable field a value other than its empty one, so that the later PUT with only a
  // name shows each being reset.
  const int64_t a = type({{"txt", "Alpha"},
                          {"txt2", "a2"},
                          {"dailyCost", 120.5},
                          {"capacityNumber", 3},
                          {"description", "d"},
                          {"notes", "n"},
                          {"taxId", vat},
                          {"isIncludeMedicalIsolation", true}});
  type({{"txt", "Beta"}});
  json item = got(a);
  EXPECT_EQ(item["dailyCost"], 120.5);
  EXPECT_EQ(item["taxTxt"], "VAT");
  EXPECT_EQ(item["taxPercent"], 15);
  EXPECT_EQ(item["isIncludeMedicalIsolation"], true);

  // A tax deleted later: the reference stays, its name and rate go.
  deleteRow("tax", vat);
  item = got(a);
  EXPECT_EQ(item["taxId"], vat);
  EXPECT_EQ(item["taxTxt"], "");
  EXPECT_EQ(item["taxPercent"], 0);

  // A taken name is reported before a missing id: 9999 with beta gives 409, with the free name
  // Gamma 404. All five are refused, so Alpha still has its values when the real update comes.
  struct Case {
    const char* name;
    std::string path;
    json body;
    std::string want;
  } cases[] = {
      {"missing id, free name", at(9999), {{"txt", "Gamma"}}, "404 notFound"},
      {"missing id, taken name", at(9999), {{"txt", "beta"}}, "409 nameExists"},
      {"rename onto another", at(a), {{"txt", "BETA"}}, "409 nameExists"},
      {"bad id", "/room-types/x", {{"txt", "Gamma"}}, "400 invalid id"},
      {"blank name", at(a), {{"txt", ""}}, "400 nameRequired"},
  };
  for (const auto& k : cases) EXPECT_EQ(said(api("PUT", k.path, k.body)), k.want) << k.name;

  // The type keeps its own name, which must not count as a clash with itself.
  auto r = api("PUT", at(a), {{"txt", "Alpha"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // What an omitted field becomes: texts turn empty, the cost 0, capacity and tax null, the flag
  // false.
  const json want{{"id", a},
                  {"txt", "Alpha"},
                  {"txt2", ""},
                  {"dailyCost", 0},
                  {"capacityNumber", nullptr},
                  {"description", ""},
                  {"notes", ""},
                  {"taxId", nullptr},
                  {"taxTxt", ""},
                  {"taxPercent", 0},
                  {"isIncludeMedicalIsolation", false}};
  EXPECT_EQ(r.json()["item"], want);
  EXPECT_EQ(got(a), want);

  EXPECT_EQ(said(api("DELETE", at(a))), "200 ");
  EXPECT_EQ(said(api("DELETE", at(a))), "404 notFound");
  EXPECT_EQ(said(api("GET", at(a))), "404 notFound");
  // 1 << 40 does not fit a 32-bit INTEGER. In a path it is simply not found, while as a taxId in a
  // body it is refused with 400.
  EXPECT_EQ(said(api("GET", at(int64_t{1} << 40))), "404 notFound");
}

TEST_F(RoomTypes, TheList) {
  {
    // An empty list asked for whole still reports page size 1, not 0.
    const json j = api("GET", "/room-types?all=1").json();
    EXPECT_EQ(j["page"], 1);
    EXPECT_EQ(j["pageSize"], 1);
    EXPECT_EQ(j["totalCount"], 0);
    EXPECT_EQ(j["items"], json::array());
    EXPECT_TRUE(j.contains("search") && j.contains("all")) << j.dump();
  }
  // The costs 10, 90, 50 make the order by cost differ from both the order by name and the order
  // by id, so a sort on the wrong column shows.
  type({{"txt", "Cheap"}, {"dailyCost", 10}, {"notes", "NEAR THE LIFT"}});
  type({{"txt", "Dear"}, {"dailyCost", 90}});
  type({{"txt", "Mid"}, {"dailyCost", 50}});
  // An unknown sort key falls back to id but keeps the asked direction, hence Mid, Dear, Cheap.
  // The search for lift finds Cheap through its notes, whatever their case.
  struct Case {
    std::string query;
    std::vector<std::string> names;
    std::string sortBy;
  } cases[] = {
      {"?sortBy=DAILYCOST&sortDir=desc", {"Dear", "Mid", "Cheap"}, "dailyCost"},
      {"?sortBy=nonsense&sortDir=desc", {"Mid", "Dear", "Cheap"}, "id"},
      {"?sortBy=txt", {"Cheap", "Dear", "Mid"}, "txt"},
      {"?search=lift", {"Cheap"}, "id"},
  };
  for (const auto& k : cases) {
    const json j = api("GET", "/room-types" + k.query).json();
    std::vector<std::string> names;
    for (const auto& it : j["items"]) names.push_back(it["txt"]);
    EXPECT_EQ(names, k.names) << k.query;
    EXPECT_EQ(j["sortBy"], k.sortBy) << k.query;
  }

  // With the three types above this makes 10004 rows, more than all=true will answer at once. It
  // comes last because the bulk rows would disturb the lists above.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
      "INSERT INTO \"roomType\" (\"roomTypeTxt\") VALUES ('bulk ' || :i); i = i + 1; END END");
  EXPECT_EQ(said(api("GET", "/room-types?all=true")), "400 allTooLarge");
}

}  // namespace

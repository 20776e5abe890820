// Surgical cases and the room occupancy board through the real router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Runs surgical cases through the router from scheduling to completion and listing, then checks
// the room occupancy board. SetUp gives each surgery test an episode, a surgeon, a theatre and two
// operations, and schedule() posts a case that falls back on the episode and the first operation.
// Scheduling also creates a sterilisation order and marks the room as taken; completing charges
// the episode and may free the room, so the order in which cases complete matters. The board test
// uses the base fixture directly and builds its own rooms, beds and occupants.
class Surgery : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    episode = openEpisode();
    surgeon = party("Dr Karim", 0);
    operation =
        id("INSERT INTO \"medicalOperation\" (\"medicalOperationCode\", \"medicalOperationTxt\") "
           "VALUES ('MO-001', 'Appendectomy') RETURNING \"medicalOperationId\"");
    // The text is two blanks, which leads to the fallback name of the sterilisation order.
    unnamed =
        id("INSERT INTO \"medicalOperation\" (\"medicalOperationCode\", \"medicalOperationTxt\") "
           "VALUES ('MO-002', '  ') RETURNING \"medicalOperationId\"");
    theatre = room({.number = "OR-1"});
  }
  // Fills in the episode and operation when the body lacks them, so a test can override either
  // one. The body has to be an object, since value() throws on other types. The right side of each
  // assignment is evaluated first, so value() sees the missing key before operator[] inserts it as
  // null. Returns 0 if the reply has no id.
  int64_t schedule(json body) {
    body["episodeId"] = body.value("episodeId", episode);
    body["medicalOperationId"] = body.value("medicalOperationId", operation);
    auto r = send("POST", "/api/v1/surgical-cases", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  int64_t episode = 0, surgeon = 0, operation = 0, unnamed = 0, theatre = 0;
};

TEST_F(Surgery, SchedulingStoresTheTimeTeamAndSterilisationOrder) {
  struct Case {
    const char* name;
    json body;
    std::string scheduledPrefix;  // "" for the request day
    std::string set;
  } cases[] = {
      {"a minute given", {{"scheduledAt", "2025-03-01 09:30:45"}}, "2025-03-01 09:30:00", "Appendectomy"},
      {"not a date", {{"scheduledAt", "x"}}, "", "Appendectomy"},
      {"an operation without text", {{"medicalOperationId", unnamed}}, "", "Surgical set"},
  };
  for (const auto& c : cases) {
    const int64_t cid = schedule(c.body);
    ASSERT_GT(cid, 0) << c.name;
    const std::string at =
        text("SELECT CAST(\"surgicalCaseScheduledAt\" AS VARCHAR(30)) FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ?",
             {cid});
    // For the fallback only the day is compared, since the time of day is not known in advance.
    // Otherwise 19 characters cover date and time up to the seconds and leave out the fraction.
    if (c.scheduledPrefix.empty()) {
      EXPECT_EQ(at.substr(0, 10), text("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE")) << c.name;
    } else {
      EXPECT_EQ(at.substr(0, 19), c.scheduledPrefix) << c.name;
    }
    // Joining the columns lets one query check four of them, as in "Appendectomy|1|Requested|Auto
    // from OR case". A NULL in one of them would make the whole text NULL and fail the comparison.
    EXPECT_EQ(text("SELECT \"cssdOrderItemTxt\" || '|' || CAST(\"cssdOrderQty\" AS INTEGER) || '|' || "
                   "\"cssdOrderStatus\" || '|' || \"cssdOrderNotes\" FROM \"cssdOrder\" WHERE "
                   "\"cssdOrderSurgicalCaseId\" = ?",
                   {cid}),
              c.set + "|1|Requested|Auto from OR case")
        << c.name;
  }
  // Two members are sent and one is stored: employee id 0 drops the second, although it has a role
  // and a share.
  const int64_t teamed =
      schedule({{"team", json::array({{{"employeeId", surgeon}, {"roleTxt", " Lead "}, {"shareAmount", 100}},
                                      {{"employeeId", 0}, {"roleTxt", "nobody"}, {"shareAmount", 5}}})}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"surgicalCaseTeam\" WHERE \"surgicalCaseTeamCaseId\" = ?", {teamed}), 1);
  EXPECT_EQ(text("SELECT \"surgicalCaseTeamRoleTxt\" FROM \"surgicalCaseTeam\" WHERE \"surgicalCaseTeamCaseId\" = ?",
                 {teamed}),
            "Lead");
  // These bodies are written out by hand because schedule() would fill in the very fields whose
  // absence is tested. A missing episode has its own code, while a missing operation falls under
  // invalidBody.
  expectRefusals({
      {"no episode", "POST", "/api/v1/surgical-cases", json{{"medicalOperationId", operation}}.dump(),
       "400 episodeRequired"},
      {"an unknown episode", "POST", "/api/v1/surgical-cases",
       json{{"medicalOperationId", operation}, {"episodeId", 987654}}.dump(), "400 invalidEpisode"},
      {"no operation", "POST", "/api/v1/surgical-cases", json{{"episodeId", episode}}.dump(), "400 invalidBody"},
      {"team not a list", "POST", "/api/v1/surgical-cases",
       json{{"episodeId", episode}, {"medicalOperationId", operation}, {"team", 3}}.dump(), "400 invalidBody"},
  });
}

TEST_F(Surgery, CompletionChargesReleasesAndInvoices) {
  noInvoices();
  const int64_t stayed = room({.number = "OR-2"});
  // Two cases share the theatre and a third has its own room. Just the first brings an amount and
  // a team share.
  const int64_t first = schedule({{"orRoomId", theatre},
                                  {"amount", 500},
                                  {"team", json::array({{{"employeeId", surgeon}, {"shareAmount", 100}}})}});
  const int64_t second = schedule({{"orRoomId", theatre}});
  const int64_t held = schedule({{"orRoomId", stayed}});
  // The stay shares the room with the third case and remains open, so completing that case must
  // not free the room.
  openStay(stayed, patient2);
  // "مشغولة" means occupied and "فارغة" empty. Scheduling alone has already taken the theatre,
  // before either case completes.
  EXPECT_EQ(roomStatus(theatre), "مشغولة");
  struct Case {
    const char* name;
    int64_t caseID, room;
    std::string roomAfter;
  } cases[] = {
      {"one of two completes", first, theatre, "مشغولة"},
      {"the last completes", second, theatre, "فارغة"},
      {"an open stay keeps the room", held, stayed, "مشغولة"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", path("surgical-cases", c.caseID, "/complete"));
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json().value("episodeId", int64_t{0}), episode) << c.name;
    // A failed invoice does not undo the completion: the reply is still 200 and reports the
    // failure in its own fields.
    EXPECT_TRUE(r.json().value("invoiceFailed", false)) << c.name;
    EXPECT_EQ(r.json().value("invoiceError", ""), "noApprovedCharges") << c.name;
    EXPECT_EQ(roomStatus(c.room), c.roomAfter) << c.name;
  }
  // The list covers the whole episode, so it also shows that the two cases without amount and team
  // added no line, not even one of 0.
  EXPECT_EQ(lines(episode), (std::vector<std::string>{"SurgicalCase MedicalOperation 500 x1 Operation",
                                                      "SurgicalCaseTeam ManualCharge 100 x1 Surgical team share"}));
  // The first case was completed in the loop above, so a repeat is refused instead of charging the
  // 500 and 100 again.
  expectRefusals({
      {"completed twice", "POST", path("surgical-cases", first, "/complete"), "", "400 alreadyCompleted"},
      {"unknown", "POST", path("surgical-cases", 55555, "/complete"), "", "404 notFound"},
      {"bad id", "POST", "/api/v1/surgical-cases/0/complete", "", "400 invalidId"},
  });
}

TEST_F(Surgery, TheListSearchesOperationSurgeonAndId) {
  const int64_t named12 =
      id("INSERT INTO \"medicalOperation\" (\"medicalOperationTxt\") VALUES ('Graft 12 layers') "
         "RETURNING \"medicalOperationId\"");
  // Cases 1..112 exist; case 12, case 112 and the one of the operation named
  // with 12 match.
  for (int i = 1; i <= 112; ++i) {
    // Rows are inserted directly, so the id equals the loop counter as long as this test creates
    // no case before the loop. The literal ids expected below depend on that.
    exec(
        "INSERT INTO \"surgicalCase\" (\"surgicalCaseEpisodeId\", \"surgicalCaseMedicalOperationId\", "
        "\"surgicalCaseStatus\", \"surgicalCaseIsDeleted\") VALUES (?, ?, 'Scheduled', FALSE)",
        {episode, i == 50 ? named12 : operation});
  }
  // A page of 100 holds all the matches, so paging cannot hide one of them.
  auto r = get("/api/v1/surgical-cases?search=12&pageSize=100");
  ASSERT_EQ(r.status, 200) << r.res.body;
  std::vector<int64_t> ids;
  const json found = r.json();
  for (const auto& it : found["items"]) ids.push_back(it.value("id", int64_t{0}));
  // Highest id first. Case 50 matches through its operation's text, the other two through their
  // ids.
  EXPECT_EQ(ids, (std::vector<int64_t>{112, 50, 12})) << r.res.body;
  EXPECT_EQ(r.json().value("totalCount", 0), 3);
  auto page = get("/api/v1/surgical-cases?pageSize=10&page=2").json();
  // Of 112 cases, newest first, page 1 holds 112 to 103, so page 2 starts at 102.
  EXPECT_EQ(page["items"][0].value("id", int64_t{0}), 102);
  EXPECT_EQ(page["items"][0].value("medicalOperationTxt", ""), "Appendectomy");
  // Every case here is Scheduled. The default -1 keeps a missing count from passing as 0.
  EXPECT_EQ(get("/api/v1/surgical-cases?status=Completed").json().value("totalCount", -1), 0);
}

TEST_F(ClinicHttp, TheBoardShowsWhoIsInEachRoom) {
  const int64_t bA = id("INSERT INTO \"building\" (\"buildingTxt\") VALUES ('A') RETURNING \"buildingId\"");
  const int64_t bB = id("INSERT INTO \"building\" (\"buildingTxt\") VALUES ('B') RETURNING \"buildingId\"");
  const int64_t inB = room({.number = "B1", .building = bB});
  const int64_t shared = room({.number = "A1", .daily = 50, .building = bA});
  // Marked occupied by its status alone, with no admission or stay behind it.
  const int64_t theatre = room({.number = "A2", .building = bA, .status = "مشغولة"});
  const int64_t stay = room({.number = "0-1"});
  room({.number = "0-2", .active = false});
  // NULL instead of false: the room has to be shown and reported as active, while 0-2 above is
  // left out.
  const int64_t nullActive = room({.number = "0-3", .active = db::Value()});
  const int64_t first = admitID(patient, shared), second = admitID(patient2, shared);
  const int64_t booking = openStay(stay, patient2);
  const int64_t busy = bed(inB, "مشغولة"), free = bed(inB);
  bed(inB);
  admitID(patient, inB, {{"bedId", free}});
  // The admitted patient's bed is set back to empty, so it can count as occupied only through the
  // admission. With the bed marked occupied that makes 2 of 3.
  exec("UPDATE \"bed\" SET \"bedStatus\" = 'فارغة' WHERE \"bedId\" = ?", {free});
  (void)busy;

  auto r = get("/api/v1/room-occupancy");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json items = r.json()["items"];
  std::vector<std::string> order;
  for (const auto& it : items) order.push_back(it.value("number", ""));
  // Rooms without a building come first, then building A, then B, by number within each. B1 was
  // created first and still comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"0-1", "0-3", "A1", "A2", "B1"}));
  // The whole array is compared, so rooms without a building must not add an entry of their own.
  EXPECT_EQ(r.json()["buildings"],
            json::parse(R"([{"id":)" + std::to_string(bA) + R"(,"txt":"A","roomCount":2},{"id":)" + std::to_string(bB) +
                        R"(,"txt":"B","roomCount":1}])"));
  // An unlisted room gives a null value, on which value() throws, so its absence fails the test
  // instead of passing on defaults.
  auto item = [&](int64_t rid) {
    for (const auto& it : items)
      if (it.value("id", int64_t{0}) == rid) return it;
    return json();
  };
  const json a1 = item(shared);
  EXPECT_EQ(a1.value("currentOccupancy", 0), 2);
  EXPECT_EQ(a1.value("patientTxt", ""), "Ali Hassan · Mona Said");
  // The room's own admission id is the latest one, whereas the list of occupants starts with the
  // earliest.
  EXPECT_EQ(a1.value("admissionId", int64_t{0}), second);
  ASSERT_EQ(a1["occupants"].size(), 2u);
  EXPECT_EQ(a1["occupants"][0].value("admissionId", int64_t{0}), first);
  EXPECT_EQ(a1["occupants"][0].value("kind", ""), "admission");
  const json a2 = item(theatre);
  // The status alone makes the room count one occupant, though there is no name and no entry in
  // the list.
  EXPECT_EQ(a2.value("currentOccupancy", 0), 1);
  EXPECT_EQ(a2.value("patientTxt", "?"), "");
  EXPECT_TRUE(a2["occupants"].empty());
  const json s = item(stay);
  EXPECT_EQ(s.value("currentOccupancy", 0), 1);
  EXPECT_EQ(s.value("receptionBookingId", int64_t{0}), booking);
  EXPECT_EQ(s["occupants"][0].value("kind", ""), "receptionStay");
  EXPECT_EQ(s.value("patientTxt", ""), "Mona Said");
  const json b1 = item(inB);
  EXPECT_EQ(b1.value("bedsTotal", 0), 3);
  EXPECT_EQ(b1.value("bedsOccupied", 0), 2);
  EXPECT_EQ(b1.value("buildingTxt", ""), "B");
  EXPECT_TRUE(item(nullActive).value("isActive", false));

  // Any of the four rights opens the board; none does not.
  for (const char* token_ : {"hospital.admit", "reception.exam.open", "reception.pay", "reception.cancel", ""}) {
    const std::string want = std::string(token_).empty() ? "403 forbiddenOperation" : "200 ";
    // The requests that follow run as this new user, who holds the one right of this round or, in
    // the last round, none.
    token = user(std::string("user-") + (*token_ ? token_ : "none"),
                 *token_ ? std::vector<std::string>{token_} : std::vector<std::string>{});
    auto res = get("/api/v1/room-occupancy");
    EXPECT_EQ(res.status == 200 ? "200 " : refusal(res), want) << token_;
  }
}

}  // namespace
}  // namespace qorvan::testsupport

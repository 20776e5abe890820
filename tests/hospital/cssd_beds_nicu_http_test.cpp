// Sterilisation orders, bed upkeep and NICU growth readings through the
// router.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/dbtime.hpp"

#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Drives three ward routes and compares each reply, as status and error code, with what the tables
// or lists then hold. Sterilisation orders are created, moved between statuses and raised by a
// surgical case. Beds are edited and retired, with admissions deciding whether a bed is free, once
// also from two threads. Growth readings are posted with times in several forms and read back in
// order. Many case tables run in sequence on the same rows, so a case may depend on the one before
// it.
class WardUpkeep : public WardHttp {};

TEST_F(WardUpkeep, SterilisationOrdersMoveThroughTheirStatuses) {
  // The source is trimmed and read in any case, so " or " is the operating room and needs a
  // surgical case. Only the last row is stored.
  struct Create {
    const char* name;
    json body;
    std::string want;
  } creates[] = {
      {"blank item", {{"itemTxt", "   "}}, "400 invalidBody"},
      {"not an object", json::array(), "400 invalidBody"},
      {"operating room without case", {{"itemTxt", "Set A"}, {"source", " or "}}, "400 surgicalCaseRequired"},
      {"ward needs no case", {{"itemTxt", "Ward set"}, {"source", "ward"}, {"qty", -2}}, "200"},
  };
  for (const Create& c : creates) EXPECT_EQ(outcome(post("/cssd-orders", c.body)), c.want) << c.name;
  // A quantity of 0 is stored as 1, like the -2 above, and the item name is trimmed.
  auto made = post("/cssd-orders", {{"itemTxt", " Tray "}, {"qty", 0}, {"notes", "urgent"}, {"surgicalCaseId", 0}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  const int64_t order = made.json().value("id", int64_t{0});

  auto list = read("/cssd-orders").json()["items"];
  // Two orders, the ward set and the tray: the refused creates left no row.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], order);  // newest first
  EXPECT_EQ(list[0]["itemTxt"], "Tray");
  EXPECT_EQ(list[0]["qty"], 1);
  EXPECT_EQ(list[0]["status"], "Requested");
  EXPECT_EQ(list[0]["surgicalCaseId"], 0);
  EXPECT_EQ(list[1]["itemTxt"], "Ward set");
  EXPECT_EQ(list[1]["qty"], 1);

  const std::string status = "/cssd-orders/" + std::to_string(order) + "/status";
  // Each step starts from the status the previous one stored. Statuses are trimmed but must match
  // in case, and an order may go back from Returned to Requested. A refused step leaves the stored
  // status alone.
  struct Step {
    json body;
    std::string want, stored;
  } steps[] = {
      {{{"status", "sterilized"}}, "400 invalidStatus", "Requested"},
      {{{"status", " Issued "}}, "200", "Issued"},
      {{{"status", "Returned"}}, "200", "Returned"},
      {{{"status", "Requested"}}, "200", "Requested"},
      {json::array(), "400 invalidBody", "Requested"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(outcome(post(status, s.body)), s.want) << s.body.dump();
    EXPECT_EQ(text("SELECT \"cssdOrderStatus\" FROM \"cssdOrder\" WHERE \"cssdOrderId\" = ?", {order}), s.stored);
  }
  EXPECT_EQ(outcome(post("/cssd-orders/0/status", {{"status", "Open"}})), "400 invalidId");
  // An order id that does not exist is still answered with 200; only an id that is not valid is
  // refused.
  EXPECT_EQ(outcome(post("/cssd-orders/98765/status", {{"status", "Open"}})), "200");

  // A new surgical case asks for its set by itself.
  const int64_t sc = surgicalCase(openEpisode(), operation("Knee arthroscopy"));
  // The newest order is now the one raised by the case, named after the operation and linked to
  // it.
  list = read("/cssd-orders").json()["items"];
  EXPECT_EQ(list[0]["itemTxt"], "Knee arthroscopy");
  EXPECT_EQ(list[0]["notes"], "Auto from OR case");
  EXPECT_EQ(list[0]["surgicalCaseId"], sc);
}

TEST_F(WardUpkeep, BedEditKeepsLiveCodesApart) {
  const int64_t r1 = room({.number = "W1"}), r2 = room({.number = "W2"});
  // Checks with EXPECT because the lambda returns the id and an ASSERT could not leave it.
  auto made = [&](const std::string& code) {
    auto r = post("/beds", {{"roomId", r1}, {"code", code}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  };
  const int64_t bed1 = made("BED-1"), bed2 = made("BED-2"), gone = made("BED-9");
  // Retired before the cases run, so that its code is free and its id can stand for a deleted bed.
  ASSERT_EQ(call("DELETE", "/api/v1/beds/" + std::to_string(gone)).status, 200);
  const std::string p2 = "/beds/" + std::to_string(bed2);
  // The first case moves bed1 to room W2 and keeps its code as "bed-1". The second then tries that
  // code for bed2 in room W1 and is refused, so codes are compared across rooms, trimmed and
  // without regard to case. A bed does not clash with itself or with a deleted bed.
  struct Case {
    const char* name;
    std::string target;
    json body;
    std::string want;
  } cases[] = {
      {"its own code", "/beds/" + std::to_string(bed1), {{"roomId", r2}, {"code", "bed-1"}}, "200"},
      {"another's code in other letters", p2, {{"roomId", r1}, {"code", " bed-1 "}}, "400 codeExists"},
      {"a deleted bed's code", p2, {{"roomId", r1}, {"code", "BED-9"}}, "200"},
      {"no room", p2, {{"code", "X"}}, "400 invalidBody"},
      {"active not a flag", p2, {{"roomId", r1}, {"isActive", "yes"}}, "400 invalidBody"},
      {"bad id", "/beds/abc", {{"roomId", r1}}, "400 invalidId"},
      {"deleted bed", "/beds/" + std::to_string(gone), {{"roomId", r1}}, "404 notFound"},
      {"unknown bed", "/beds/55555", {{"roomId", r1}}, "404 notFound"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(put(c.target, c.body)), c.want) << c.name;
  // The code from the third case stands; the refusals after it changed nothing.
  EXPECT_EQ(text("SELECT \"bedCode\" FROM \"bed\" WHERE \"bedId\" = ?", {bed2}), "BED-9");
  EXPECT_EQ(count("SELECT \"bedRoomId\" FROM \"bed\" WHERE \"bedId\" = ?", {bed1}), r2);

  ASSERT_EQ(put(p2, {{"roomId", r1}, {"code", "  "}, {"isActive", false}, {"kind", "ICU"}}).status, 200);
  EXPECT_EQ(text("SELECT \"bedKind\" FROM \"bed\" WHERE \"bedId\" = ?", {bed2}), "ICU");
  // The flag is turned into a word so that the text helper can compare it.
  EXPECT_EQ(text("SELECT TRIM(CASE WHEN \"bedIsActive\" THEN 'on' ELSE 'off' END) FROM \"bed\" WHERE \"bedId\" = ?",
                 {bed2}),
            "off");
  // A blank code never clashes; no kind is Standard, no flag is active.
  ASSERT_EQ(put("/beds/" + std::to_string(bed1), {{"roomId", r1}, {"code", ""}}).status, 200);
  // An edit replaces the whole bed: with only the room sent, the ICU kind and the inactive flag
  // from the edit above go back to their defaults.
  ASSERT_EQ(put(p2, {{"roomId", r1}}).status, 200);
  EXPECT_EQ(text("SELECT \"bedKind\" FROM \"bed\" WHERE \"bedId\" = ?", {bed2}), "Standard");
  EXPECT_EQ(text("SELECT TRIM(CASE WHEN \"bedIsActive\" THEN 'on' ELSE 'off' END) FROM \"bed\" WHERE \"bedId\" = ?",
                 {bed2}),
            "on");
}

TEST_F(WardUpkeep, BedRetiresOnlyWhenNoPatientHoldsIt) {
  noInvoices();
  const int64_t r = room({.number = "W3", .daily = 50});
  const int64_t b = bed(r);
  const std::string del = "/api/v1/beds/" + std::to_string(b);
  const int64_t first = admitID(patient, r, {{"bedId", b}});
  // Leaves a finished stay on the bed. The second admission can take it, so only a current stay
  // holds a bed.
  ASSERT_EQ(call("POST", path("admissions", first, "/discharge")).status, 200);
  const int64_t second = admitID(patient2, r, {{"bedId", b}});
  EXPECT_EQ(outcome(call("DELETE", del)), "400 bedOccupied");
  // The refused delete must not have marked the bed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bed\" WHERE \"bedId\" = ? AND \"bedIsDeleted\" IS TRUE", {b}), 0);
  ASSERT_EQ(call("POST", path("admissions", second, "/discharge")).status, 200);
  EXPECT_EQ(outcome(call("DELETE", del)), "200");
  // Retiring also switches the bed off, besides marking it deleted.
  EXPECT_EQ(text("SELECT TRIM(CASE WHEN \"bedIsActive\" THEN 'on' ELSE 'off' END) FROM \"bed\" WHERE \"bedId\" = ?",
                 {b}),
            "off");
  // A second delete finds no live bed, while an id of 0 is refused before that as invalid.
  EXPECT_EQ(outcome(call("DELETE", del)), "404 notFound");
  EXPECT_EQ(outcome(call("DELETE", "/api/v1/beds/0")), "400 invalidId");
  // A retired bed takes no patient.
  EXPECT_EQ(outcome(send("POST", "/api/v1/admissions", {{"patientId", patient}, {"roomId", r}, {"bedId", b}})),
            "400 invalidBed");
}

TEST_F(WardUpkeep, AdmissionRacingTheRetireNeverLeavesARetiredBedHeld) {
  noInvoices();
  const int64_t r = room({.number = "W4", .daily = 50});
  // Repeated because one round may not make the two requests overlap. Each round has a new bed,
  // since a retired one cannot be used again.
  for (int i = 0; i < 20; ++i) {
    const int64_t b = bed(r);
    // Declared outside the threads, one reply for each, and read only after both joins.
    testsupport::Reply admitted, retired;
    std::thread t1([&] {
      admitted = send("POST", "/api/v1/admissions", {{"patientId", patient}, {"roomId", r}, {"bedId", b}});
    });
    std::thread t2([&] { retired = call("DELETE", "/api/v1/beds/" + std::to_string(b)); });
    t1.join();
    t2.join();
    const int64_t held = count(
        "SELECT COUNT(*) FROM \"admission\" WHERE \"admissionBedId\" = ? AND "
        "\"admissionStatus\" = 'Admitted'",
        {b});
    const int64_t gone = count("SELECT COUNT(*) FROM \"bed\" WHERE \"bedId\" = ? AND \"bedIsDeleted\" IS TRUE", {b});
    // Either request may win, but a bed must not end up both held and retired. The message gives
    // the round and both replies.
    EXPECT_FALSE(held > 0 && gone > 0) << i << " " << outcome(admitted) << " " << outcome(retired);
    // The rows must also agree with the replies: a request that was answered with 200 left its
    // mark, and a refused one left none.
    EXPECT_EQ(held, admitted.status == 200 ? 1 : 0) << i;
    EXPECT_EQ(gone, retired.status == 200 ? 1 : 0) << i;
    // The same patient is admitted in the next round, so a stay that won is ended here.
    if (held > 0) {
      ASSERT_EQ(call("POST", path("admissions", admitted.json().value("id", int64_t{0}), "/discharge")).status, 200);
    }
  }
}

TEST_F(WardUpkeep, NicuReadingsKeepWhatWasSent) {
  const std::string p = "/admissions/4242/nicu-growth";  // no such admission: stored all the same
  // A time without a zone, a date alone and unreadable text are not refused; they are stored with
  // the same time as a reading sent without one.
  struct Case {
    const char* name;
    json body;
    std::string at;
  } cases[] = {
      {"no time",
       {{"weightKg", 2.125}, {"lengthCm", 48}, {"headCm", 33.5}, {"notes", " first "}, {"bedId", 7}},
       "2024-05-01 09:00:00.0000"},
      {"no zone", {{"at", "2024-04-30 08:00"}, {"weightKg", -1}}, "2024-05-01 09:00:00.0000"},
      {"a date alone", {{"at", "2024-04-30"}}, "2024-05-01 09:00:00.0000"},
      {"unreadable", {{"at", "yesterday"}}, "2024-05-01 09:00:00.0000"},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    auto r = post(p, c.body);
    ASSERT_EQ(r.status, 200) << c.name << r.res.body;
    ids.push_back(r.json().value("id", int64_t{0}));
  }
  // With a zone: the server's clock reading of that instant, listed first.
  const std::string zoned = core::formatDBTimeRFC3339(core::TimeFromLocal({2024, 4, 30, 6, 15, 0}));
  auto z = post(p, {{"at", zoned}, {"weightKg", 2}});
  ASSERT_EQ(z.status, 200) << z.res.body;
  auto list = read(p);
  ASSERT_EQ(list.status, 200) << list.res.body;
  const json items = list.json()["items"];
  // Four readings from the table and the one with a zone.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["at"], "2024-04-30 06:15:00.0000");
  // The zoned reading is a day earlier and takes place 0, which shifts the others by one.
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(items[i + 1]["id"], ids[i]) << "same time, creation order";
    EXPECT_EQ(items[i + 1]["at"], cases[i].at) << cases[i].name;
  }
  // The weight keeps its three decimals and the notes are trimmed; below, a weight of -1 is stored
  // as sent and a missing bed reads as 0.
  EXPECT_EQ(items[1]["weightKg"], 2.125);
  EXPECT_EQ(items[1]["headCm"], 33.5);
  EXPECT_EQ(items[1]["notes"], "first");
  EXPECT_EQ(items[1]["bedId"], 7);
  EXPECT_EQ(items[2]["weightKg"], -1);
  EXPECT_EQ(items[2]["bedId"], 0);

  // An admission without readings gives an empty list, not an error.
  EXPECT_EQ(read("/admissions/4243/nicu-growth").json()["items"], json::array());
  EXPECT_EQ(outcome(read("/admissions/x/nicu-growth")), "400 invalidId");
  EXPECT_EQ(outcome(post("/admissions/0/nicu-growth", json::object())), "400 invalidId");
  EXPECT_EQ(outcome(post(p, json::array())), "400 invalidBody");
  // A weight that is not a number is refused, unlike a time that cannot be read.
  EXPECT_EQ(outcome(post(p, {{"weightKg", "heavy"}})), "400 invalidBody");
}

}  // namespace
}  // namespace qorvan::hospital::testing

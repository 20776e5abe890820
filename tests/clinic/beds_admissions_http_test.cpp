// Beds and admissions through the real router on a signed-in hospital
// installation: the tables made once, the bed list and code check, the
// admission's rate and charge lines, transfers and discharges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinic/admissions.hpp"
#include "core/error.hpp"
#include "db/schema.hpp"
#include "support/detail_cards.hpp"
#include "vouchers/voucher_records.hpp"
#include "reception/server/hooks.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// The flag is set in the constructor because GoogleTest runs that before SetUp, so it is already
// in place when the fixture is prepared.
class FreshClinic : public ClinicHttp {
 protected:
  FreshClinic() { makeTables = false; }
};

// The order matters: the first request must be the one that finds no tables, and the DDL count is
// taken only after each target has been called once.
TEST_F(FreshClinic, TheFirstCallMakesTheTablesOnceAndSuggestsTheFirstBedCode) {
  auto r = get("/api/v1/beds/suggest-code");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json().value("code", ""), "BED-001") << r.res.body;
  // A request about beds alone makes the admission and surgery tables too.
  for (const char* t : {"bed", "admission", "surgicalCase", "surgicalCaseTeam"})
    EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), t)) << t;
  for (const char* c : {"admissionBillingMode", "admissionHours"})
    EXPECT_TRUE(db::columnExists(inst.ctx(), inst.db(), "admission", c)) << c;
  // No sterilisation table yet: the ensure did not fail for it.
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "cssdOrder"));
  const char* targets[] = {"/api/v1/beds", "/api/v1/admissions", "/api/v1/surgical-cases", "/api/v1/room-occupancy",
                           "/api/v1/visit-episodes/1/charge-lines"};
  // Episode 1 has not been made, yet its charge lines answer 200. This round also makes the visit
  // tables checked next.
  for (const char* target : targets) EXPECT_EQ(get(target).status, 200) << target;
  for (const char* t : {"visitEpisode", "visitChargeLine"}) EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), t)) << t;
  // Taken after the first round, so it includes the DDL that round needed. A second round over the
  // same targets must leave it unchanged, or requests would go on altering the schema.
  const uint64_t ddl = db::schemaDDLCount();
  for (const char* target : targets) {
    auto again = get(target);
    EXPECT_EQ(again.status, 200) << target << " " << again.res.body;
  }
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST_F(ClinicHttp, BedsListCreateAndRefuse) {
  const int64_t r1 = room({.number = "101"}), r2 = room({.number = "102"});
  // The code is stored without its blanks, and an empty kind becomes Standard.
  auto made = send("POST", "/api/v1/beds", json{{"roomId", r1}, {"code", " B-01 "}, {"kind", ""}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  EXPECT_EQ(made.json().value("code", ""), "B-01");
  EXPECT_EQ(made.json().value("kind", ""), "Standard");
  // Inserted by SQL so that the bed is deleted from the start; its code X-9 is then asked for
  // again below.
  const int64_t gone =
      id("INSERT INTO \"bed\" (\"bedRoomId\", \"bedCode\", \"bedIsDeleted\") VALUES (?, 'X-9', TRUE) "
         "RETURNING \"bedId\"",
         {r2});
  (void)gone;
  // The cases run in order and the beds they make stay. A code is unique over all rooms, ignoring
  // case: b-01 is refused in the second room because B-01 is in the first. Without a code, or with
  // blanks only, the server has to find a free one each time, so the second such case must not
  // collide with the first.
  struct Case {
    const char* name;
    json body;
    std::string want;  // "" for made
  } cases[] = {
      {"same code in another case, blanks around", {{"roomId", r2}, {"code", "b-01"}}, "400 codeExists"},
      {"a deleted bed's code is free", {{"roomId", r2}, {"code", "x-9"}}, ""},
      {"no code", {{"roomId", r2}}, ""},
      {"no code again", {{"roomId", r2}, {"code", "  "}}, ""},
      {"no room", {{"code", "Z"}}, "400 invalidBody"},
      {"room of the wrong type", {{"roomId", "abc"}}, "400 invalidBody"},
  };
  for (const auto& c : cases) {
    auto r = send("POST", "/api/v1/beds", c.body);
    EXPECT_EQ(r.status == 200 ? "" : refusal(r), c.want) << c.name << " " << r.res.body;
  }
  auto all = get("/api/v1/beds?roomId=abc");
  ASSERT_EQ(all.status, 200);
  // B-01, x-9 and the two beds without a given code; the deleted X-9 is left out. A room id that
  // is no number, or 0, counts as no filter.
  EXPECT_EQ(all.json()["items"].size(), 4u);
  EXPECT_EQ(get("/api/v1/beds?roomId=0").json()["items"].size(), 4u);
  auto one = get("/api/v1/beds?roomId=" + std::to_string(r1)).json()["items"];
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].value("kind", ""), "Standard");
  // Statuses are Arabic words in the data: فارغة is vacant and مشغولة is occupied. They have to
  // match exactly.
  EXPECT_EQ(one[0].value("status", ""), "فارغة");
  EXPECT_EQ(one[0].value("roomNumber", ""), "101");
  EXPECT_TRUE(one[0].value("isActive", false));

  // A session without the admitting right.
  token = user("clerk", {"ops.service"});
  // The new token applies to each request from here on, so this part stays at the end of the test.
  for (const char* target : {"/api/v1/beds", "/api/v1/beds/suggest-code", "/api/v1/admissions"})
    EXPECT_EQ(refusal(get(target)), "403 forbiddenOperation") << target;
  EXPECT_EQ(refusal(get("/api/v1/room-occupancy")), "403 forbiddenOperation");
}

TEST_F(ClinicHttp, AdmissionsTakeTheirRateAndChargeLines) {
  // One room with a price per day, one with a price per hour and one with none, so each case shows
  // where its rate comes from.
  const int64_t daily = room({.number = "201", .daily = 300}), hourly = room({.number = "202", .hourly = 12.5}),
                bare = room({.number = "203"});
  // The booking and its episode are made apart and linked by hand, ready for the admission further
  // down that has to join them.
  const int64_t booking = openStay(bare, patient);
  const int64_t bookedEpisode = openEpisode();
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingVisitEpisodeId\" = ? WHERE \"receptionBookingId\" = ?",
       {bookedEpisode, booking});
  // The rate is what the admission row holds, and the hourly price is kept in the same daily rate
  // column. A line reads as source, kind, amount, quantity and note. The given rate 120.004 is
  // stored unchanged while its charge line is rounded to 120. A room without a price gets no room
  // line, but a companion amount is still charged.
  struct Case {
    const char* name;
    json body;
    double rate;
    std::vector<std::string> lines;
  } cases[] = {
      {"no rate into a room at 300", {{"roomId", daily}}, 300, {"Admission RoomCharge 300 x1 Admission daily rate"}},
      {"hourly with hours 0",
       {{"roomId", hourly}, {"billingMode", " hourly "}, {"hours", 0}},
       12.5,
       {"Admission RoomCharge 12.5 x1 Admission hourly rate"}},
      {"a given rate wins",
       {{"roomId", daily}, {"dailyRate", 120.004}},
       120.004,
       {"Admission RoomCharge 120 x1 Admission daily rate"}},
      {"no price at all", {{"roomId", bare}}, 0, {}},
      {"companion 40",
       {{"roomId", bare}, {"companionAmount", 40}},
       0,
       {"AdmissionCompanion ManualCharge 40 x1 Companion"}},
      {"companion with notes",
       {{"roomId", bare}, {"companionAmount", 15}, {"companionNotes", "  Mother  "}},
       0,
       {"AdmissionCompanion ManualCharge 15 x1 Mother"}},
  };
  for (const auto& c : cases) {
    json body = c.body;
    // The body is copied because the cases are const and leave out the patient they all share.
    body["patientId"] = patient;
    const json reply = admit(body);
    const int64_t aid = reply.value("id", int64_t{0});
    ASSERT_GT(aid, 0) << c.name;
    EXPECT_EQ(reply.value("episodeId", int64_t{0}), episodeOf(aid)) << c.name;
    EXPECT_DOUBLE_EQ(money("SELECT \"admissionDailyRate\" FROM \"admission\" WHERE \"admissionId\" = ?", {aid}), c.rate)
        << c.name;
    // The whole list is compared, so an extra line fails too. The same patient is admitted in each
    // case, so this also shows that every admission without a booking opens an episode of its own.
    EXPECT_EQ(lines(reply.value("episodeId", int64_t{0})), c.lines) << c.name;
  }
  // The hours were sent as 0 and are stored as 1, in line with the single unit charged. Only one
  // admission went into this room, so the query finds one row.
  EXPECT_EQ(count("SELECT \"admissionHours\" FROM \"admission\" WHERE \"admissionRoomId\" = ?", {hourly}), 1);
  EXPECT_EQ(roomStatus(daily), "مشغولة");

  // A booking with an episode: the admission joins it.
  auto joined = admit({{"patientId", patient}, {"roomId", bare}, {"receptionBookingId", booking}});
  EXPECT_EQ(joined.value("episodeId", int64_t{0}), bookedEpisode);
  // A booking without one gets one, linked.
  const int64_t other = openStay(bare, patient2);
  // The booking had no episode, so the admission makes one and writes its id back to the booking.
  auto linked = admit({{"patientId", patient2}, {"roomId", bare}, {"receptionBookingId", other}});
  EXPECT_EQ(count("SELECT \"receptionBookingVisitEpisodeId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?",
                  {other}),
            linked.value("episodeId", int64_t{0}));
  EXPECT_EQ(text("SELECT \"visitEpisodeOrigin\" FROM \"visitEpisode\" WHERE \"visitEpisodeId\" = ?",
                 {linked.value("episodeId", int64_t{0})}),
            "Reception");

  expectRefusals({
      {"patient 0", "POST", "/api/v1/admissions", json{{"patientId", 0}, {"roomId", daily}}.dump(), "400 invalidBody"},
      {"no room", "POST", "/api/v1/admissions", json{{"patientId", patient}}.dump(), "400 invalidBody"},
      {"not JSON", "POST", "/api/v1/admissions", "{", "400 invalidBody"},
  });
}

TEST_F(ClinicHttp, AFailingChargeLineLeavesNoAdmission) {
  const int64_t r = room({.number = "301", .daily = 100});
  // Counted beforehand and compared later, so the test does not depend on the fixture starting
  // without episodes.
  const int64_t episodes = count("SELECT COUNT(*) FROM \"visitEpisode\"");
  // Throws when the companion line is charged. The room has a price as well, so the admission, its
  // episode and its charges must all be undone together, and the room must stay vacant.
  clinic::testing::setChargeLineFault([](std::string_view kind) {
    if (kind == "AdmissionCompanion") throw core::Error("injected");
  });
  auto res = send("POST", "/api/v1/admissions", json{{"patientId", patient}, {"roomId", r}, {"companionAmount", 40}});
  // Cleared right after the request, before anything is checked, because the fault is not part of
  // the fixture and would otherwise reach the companion charges of later tests.
  clinic::testing::setChargeLineFault(nullptr);
  EXPECT_EQ(res.status, 500) << res.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"admission\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitEpisode\""), episodes);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\""), 0);
  EXPECT_EQ(roomStatus(r), "فارغة");
}

TEST_F(ClinicHttp, TransfersChargeOrRefundTheDifference) {
  noInvoices();
  // Moving from 300 a day to 200 makes a difference of -100, the amount expected wherever no
  // charge is given.
  const int64_t dear = room({.number = "401", .daily = 300}), cheap = room({.number = "402", .daily = 200});
  const int64_t b1 = bed(dear), b2 = bed(cheap);
  const int64_t method = 0;
  // A given transfer charge replaces the computed difference: 50 instead of -100. A cash refund
  // without a payment method does not undo the transfer; the reply is still 200 and reports the
  // failed refund beside it.
  struct Case {
    const char* name;
    json body;
    std::string line;
    std::string refund;  // "" none; else the key expected
  } cases[] = {
      {"down without charge",
       {{"roomId", cheap}, {"bedId", b2}},
       "AdmissionTransfer ManualCharge -100 x1 Room refund / downgrade",
       ""},
      {"a given charge",
       {{"roomId", cheap}, {"transferCharge", 50}},
       "AdmissionTransfer ManualCharge 50 x1 Room transfer / upgrade",
       ""},
      {"refund without a method",
       {{"roomId", cheap}, {"cashRefund", true}},
       "AdmissionTransfer ManualCharge -100 x1 Room refund / downgrade",
       "paymentMethodRequired"},
  };
  for (const auto& c : cases) {
    // Each case admits the patient anew into the dear room and the same bed, so each starts with
    // an episode of its own.
    const int64_t aid = admitID(patient, dear, {{"bedId", b1}});
    auto r = send("POST", path("admissions", aid, "/transfer-room"), c.body);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    // The local variable hides the method of the same name, hence the explicit this.
    const auto lines = this->lines(episodeOf(aid));
    // The first line is the room charge from the admission, the second the transfer.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1], c.line) << c.name;
    // The new room's rate applies in every case, even where the transfer charge was given by hand.
    EXPECT_EQ(r.json().value("dailyRate", 0.0), 200) << c.name;
    if (c.refund.empty()) {
      EXPECT_FALSE(r.json().contains("cashRefundFailed")) << c.name;
    } else {
      EXPECT_TRUE(r.json().value("cashRefundFailed", false)) << c.name;
      EXPECT_EQ(r.json().value("cashRefundError", ""), c.refund) << c.name;
    }
    EXPECT_EQ(count("SELECT \"admissionRoomId\" FROM \"admission\" WHERE \"admissionId\" = ?", {aid}), cheap);
    // Discharge it so the next case starts with the dear room free.
    ASSERT_EQ(call("POST", path("admissions", aid, "/discharge")).status, 200) << c.name;
  }
  (void)method;
  // Each round ended with a discharge, so nothing may still be held: neither the bed left behind
  // nor either room.
  EXPECT_EQ(bedStatus(b1), "فارغة");
  EXPECT_EQ(roomStatus(dear), "فارغة");
  EXPECT_EQ(roomStatus(cheap), "فارغة");
}

TEST_F(ClinicHttp, ACashRefundPostsAPaymentVoucher) {
  // The refund posts a real voucher, so its surroundings come first: the voucher tables, two
  // account cards, a branch, a currency, a till on card 700 and a cash method that points to that
  // till. The patient's account gets card 900.
  vouchers::ensurePaymentVoucherSchema(inst.ctx(), inst.db());
  testsupport::detailCards(inst.ctx(), inst.db(), {700, 900});
  const int64_t branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
  id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Riyal', 0) RETURNING \"currencyId\"");
  exec("UPDATE \"account\" SET \"accountAccountCardId\" = 900 WHERE \"accountId\" = ?", {patient});
  const int64_t box =
      id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", "
         "\"bankAccountStatus\", \"bankAccountAccountCardGLId\") VALUES ('Till', 'صندوق مالية (خزنة)', "
         "'نشط', 700) RETURNING \"bankAccountId\"");
  const int64_t cash =
      id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
         "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
         {box});
  const int64_t dear = room({.number = "451", .daily = 300}), cheap = room({.number = "452", .daily = 200});
  // The branch is handed over with the user, so it has to exist before this line. The admission
  // and the transfer below are both sent with this token.
  token = user("ward", {"hospital.admit", "hospital.discharge"}, branch);
  const int64_t aid = admitID(patient, dear);
  auto r = send("POST", path("admissions", aid, "/transfer-room"),
                {{"roomId", cheap}, {"cashRefund", true}, {"paymentMethodId", cash}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The transfer answers 200 even when its refund fails, so the status alone does not prove that
  // the money was paid out.
  EXPECT_FALSE(r.json().contains("cashRefundFailed")) << r.res.body;
  const int64_t pv = r.json().value("paymentVoucherId", int64_t{0});
  ASSERT_GT(pv, 0) << r.res.body;
  EXPECT_FALSE(r.json().value("paymentDocumentNo", "").empty());
  EXPECT_EQ(text("SELECT \"paymentVoucherStatus\" FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?", {pv}),
            "Posted");
  // 300 less 200 is 100. The voucher holds the amount as a positive number, whereas the charge
  // line for the same move is -100.
  EXPECT_DOUBLE_EQ(money("SELECT SUM(\"paymentVoucherPayLineAmount\") FROM \"paymentVoucherPayLine\" WHERE "
                         "\"paymentVoucherId\" = ?",
                         {pv}),
                   100);
}

TEST_F(ClinicHttp, DischargeReleasesOnlyWhatNobodyElseHolds) {
  noInvoices();
  // The first room gets two admissions; the second gets one admission with a bed and also an open
  // stay of another patient. Both kinds of holder must keep a room occupied.
  const int64_t shared = room({.number = "501", .daily = 10}), stayed = room({.number = "502", .daily = 10});
  const int64_t first = admitID(patient, shared), second = admitID(patient2, shared);
  const int64_t b = bed(stayed);
  const int64_t third = admitID(patient, stayed, {{"bedId", b}});
  openStay(stayed, patient2);
  EXPECT_EQ(bedStatus(b), "مشغولة");

  // The order of the cases matters: the shared room stays occupied after the first discharge only
  // because the second patient is still in it, and becomes vacant after the next.
  struct Case {
    const char* name;
    int64_t admission, room;
    std::string roomAfter;
  } cases[] = {
      {"one of two leaves", first, shared, "مشغولة"},
      {"the last leaves", second, shared, "فارغة"},
      {"an open stay keeps the room", third, stayed, "مشغولة"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", path("admissions", c.admission, "/discharge"));
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json().value("episodeId", int64_t{0}), episodeOf(c.admission)) << c.name;
    // Each admission carries one room line at 10, so the total shows that a discharge adds up its
    // own episode and not the room's other patient.
    EXPECT_EQ(r.json().value("approvedChargesTotal", 0.0), 10) << c.name;
    EXPECT_FALSE(r.json().contains("salesInvoiceId")) << c.name;
    EXPECT_EQ(roomStatus(c.room), c.roomAfter) << c.name;
    EXPECT_EQ(text("SELECT \"visitEpisodeStatus\" FROM \"visitEpisode\" WHERE \"visitEpisodeId\" = ?",
                   {episodeOf(c.admission)}),
              "Closed")
        << c.name;
  }
  // The bed was held by the admission alone, so it is vacant even though the open stay keeps its
  // room occupied.
  EXPECT_EQ(bedStatus(b), "فارغة");
  // 99999999999 does not fit an INTEGER and is answered like an unknown id instead of failing in
  // the database. The last case uses an admission that is already discharged and still gets
  // invalidBody, so the body is checked before the status.
  expectRefusals({
      {"discharged twice", "POST", path("admissions", first, "/discharge"), "", "400 notAdmitted"},
      {"a discharged one moves", "POST", path("admissions", first, "/transfer-room"), json{{"roomId", shared}}.dump(),
       "400 notAdmitted"},
      {"unknown", "POST", path("admissions", 999999, "/discharge"), "", "404 notFound"},
      {"beyond INTEGER", "POST", path("admissions", 99999999999, "/discharge"), "", "404 notFound"},
      {"bad id", "POST", "/api/v1/admissions/x/discharge", "", "400 invalidId"},
      {"transfer without room", "POST", path("admissions", second, "/transfer-room"), "{}", "400 invalidBody"},
  });
  auto listed = get("/api/v1/admissions?status=Discharged").json()["items"];
  // The list runs from the newest admission to the oldest: the third comes first and the first
  // comes last.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].value("id", int64_t{0}), third);
  EXPECT_EQ(listed[2].value("patientTxt", ""), "Ali Hassan");
  EXPECT_FALSE(listed[0].value("dischargeAt", "").empty());
}

TEST_F(ClinicHttp, AnInvoiceThatFailsKeepsThePatientAdmitted) {
  const int64_t r = room({.number = "601", .daily = 80});
  const int64_t aid = admitID(patient, r);
  int calls = 0;
  // Stands in for the invoice issuer and fails only on its first call. Both answers carry the id
  // 5, so it is the error text that decides whether the discharge goes on. The counter is captured
  // by reference and must outlive the calls made below.
  reception::replaceReceptionHooks(
      app, {.issueVisitInvoice = [&](const core::Context&, const std::shared_ptr<db::Database>&, int64_t,
                                     std::string_view, int64_t, int64_t) {
        ++calls;
        return calls == 1 ? reception::VisitInvoice{5, "creditLimitExceeded"} : reception::VisitInvoice{5, ""};
      }});
  auto failed = call("POST", path("admissions", aid, "/discharge"));
  EXPECT_EQ(refusal(failed), "400 invoiceFailed");
  EXPECT_EQ(failed.json().value("detail", ""), "creditLimitExceeded");
  // The failed invoice has to leave all as it was, admission and room alike; otherwise the second
  // attempt would be refused as not admitted.
  EXPECT_EQ(text("SELECT \"admissionStatus\" FROM \"admission\" WHERE \"admissionId\" = ?", {aid}), "Admitted");
  EXPECT_EQ(roomStatus(r), "مشغولة");
  auto retried = call("POST", path("admissions", aid, "/discharge"));
  ASSERT_EQ(retried.status, 200) << retried.res.body;
  EXPECT_EQ(retried.json().value("salesInvoiceId", int64_t{0}), 5);
  // One call per discharge request: the failed one is not repeated behind the scenes.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qorvan::testsupport

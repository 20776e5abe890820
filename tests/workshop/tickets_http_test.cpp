// Technicians, dispatch and reassignment, the ticket lists and read, the
// technician's edit and transitions, and the custody that a return gives back,
// through the real router.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Adds what only these tests need: a second branch, settings of the first branch, and items.
class Tickets : public testsupport::WorkshopTickets {
 protected:
  void SetUp() override {
    WorkshopTickets::SetUp();
    branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  }
  // The ids keep the order of the reply, so comparing with a vector checks the sorting as well as
  // the members.
  std::vector<int64_t> listed(const std::string& tok, const std::string& query) {
    auto r = as(tok, "GET", "/maintenance/technicians" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> ids;
    // Kept in a local, since before C++23 a range-for straight over r.json()["items"] would not
    // keep alive a json returned by value.
    const json body = r.json();
    for (const auto& it : body["items"]) ids.push_back(it["id"].get<int64_t>());
    return ids;
  }
  void setting(const std::string& key, const std::string& value) {
    // The table has to exist before the insert, and the base set-up is not relied on to have made
    // it.
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, ?, ?)",
        {branch, key, value});
  }
  int64_t item(const std::string& code) {
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    return id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?) RETURNING \"itemId\"",
              {code, code + " part"});
  }
  int64_t branch2 = 0;
};

// Each user differs from an eligible technician in one way: no party, a party with a blank code,
// not active, another branch, or a token other than the work token. The list and the dispatch must
// agree on who is eligible.
TEST_F(Tickets, TechniciansFollowTheTokenRule) {
  const std::vector<std::string> work = {"maintenance.ticket.work"};
  const auto noParty = tech("noparty", nullptr, nullptr, branch, work);
  const auto blank = tech("blank", " ", nullptr, branch, work);
  const auto inactive = tech("inactive", "EMP-3", "Sami", branch, work, false);
  const auto north = tech("northtech", "EMP-4", "Nour", branch2, work);
  // The wildcard token counts as the work token, and a party with only a code is enough.
  const auto star = tech("star", "EMP-5", nullptr, branch, {"*"});
  const auto damage = tech("damage", "EMP-7", "Hadi", branch, {"maintenance.damage.read"});
  // In the order the users were made. The coordinator holds maintenance.ticket.work too, yet is
  // not expected here.
  const std::vector<int64_t> dispatchable = {ali.id, star.id};
  EXPECT_EQ(listed(coord, ""), dispatchable);
  EXPECT_EQ(listed(coord, "?purpose=dispatch"), dispatchable);
  // %20 decodes to a blank, so the purpose is matched without outer blanks and in any letter case.
  // Both this and "all" also admit the user whose only token is maintenance.damage.read.
  EXPECT_EQ(listed(coord, "?purpose=%20FILTER%20"), (std::vector<int64_t>{ali.id, star.id, damage.id}));
  EXPECT_EQ(listed(coord, "?purpose=all"), (std::vector<int64_t>{ali.id, star.id, damage.id}));
  auto names = as(coord, "GET", "/maintenance/technicians");
  // Code and name are joined by a dash; with no name the code stands alone, without the dash.
  EXPECT_EQ(names.json()["items"][0]["txt"], "EMP-1 \u2014 Ali");
  EXPECT_EQ(names.json()["items"][1]["txt"], "EMP-5");
  const int64_t r = request(dev, "Received", 1);
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance/technicians?purpose=any")), "400 invalidFilter");
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance/technicians?maintenanceRequestId=x")), "400 invalidId");
  EXPECT_EQ(listed(coord, "?maintenanceRequestId=" + std::to_string(r)), dispatchable);
  // The owner's session has no branch, and the list cannot be drawn up without one.
  EXPECT_EQ(refusal(as(owner, "GET", "/maintenance/technicians")), "403 sessionBranchRequired");
  // Left out of the list is not enough: posting the id directly must be refused as well. The
  // damage user shows that being in the wider lists gives no right to be dispatched.
  for (int64_t bad : {noParty.id, blank.id, inactive.id, north.id, damage.id})
    EXPECT_EQ(refusal(as(coord, "POST", req(r, "dispatch"), {{"technicianUserId", bad}})), "400 technicianNotEligible")
        << bad;
  // An id of 0 counts as no technician given, which is a different refusal from an ineligible one.
  EXPECT_EQ(refusal(as(coord, "POST", req(r, "dispatch"), {{"technicianUserId", 0}})), "400 technicianRequired");
  // None of the refusals above may leave a ticket behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\""), 0);
}

// Follows one ticket from dispatch to the point where it can no longer change hands, with a second
// request of the same device in between to show how a running repair guarantee is picked up.
TEST_F(Tickets, DispatchMakesTheOneTicketAndReassignmentMovesIt) {
  const auto bilal = tech("bilal", "EMP-2", "Bilal", branch, {"maintenance.ticket.work"});
  const int64_t r = request(dev, "Received", 1);
  auto d = as(coord, "POST", req(r, "dispatch"), {{"technicianUserId", ali.id}});
  ASSERT_EQ(d.status, 200) << d.res.body;
  const int64_t t = d.json()["maintenanceTicketId"].get<int64_t>();
  EXPECT_EQ(ticketStatus(t), "Assigned");
  EXPECT_EQ(requestStatus(r), "Dispatched");
  EXPECT_EQ(text("SELECT \"maintenanceTicketWarrantySource\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ?",
                 {t}),
            "None");
  const int64_t cancelled = request(dev, "Cancelled", 2);
  // Has the work token but no employee party, so the technician is what fails in the case that
  // uses it.
  const auto plain = tech("plain", nullptr, nullptr, branch, {"maintenance.ticket.work"});
  struct Case {
    const char* name;
    int64_t request, tech;
    std::string want;
  };
  // The third case has two faults, a cancelled request and an ineligible technician, and its
  // answer fixes that the technician is checked first. 99999999999 is above 2147483647, the
  // largest INTEGER, and must read as an unknown request and not as a database error.
  const std::vector<Case> cases = {
      {"dispatched again", r, ali.id, "400 requestNotDispatchable"},
      {"cancelled", cancelled, ali.id, "400 requestNotDispatchable"},
      {"ineligible before the status", cancelled, plain.id, "400 technicianNotEligible"},
      {"beyond INTEGER", 99999999999, ali.id, "404 notFound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(as(coord, "POST", req(c.request, "dispatch"), {{"technicianUserId", c.tech}})), c.want) << c.name;
  EXPECT_EQ(refusal(as(coord, "POST", "/maintenance-requests/x/dispatch", {{"technicianUserId", ali.id}})),
            "400 invalidId");

  // An earlier repair of the device still under guarantee.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestRepairGuaranteeEndsAt\" = DATEADD(5 DAY TO "
      "CURRENT_TIMESTAMP) WHERE \"maintenanceRequestId\" = ?",
      {r});
  // The first request is still only Dispatched, so the link to its ticket rests on the guarantee
  // date set above, five days ahead. The first ticket had no such earlier repair and got the
  // source None.
  const int64_t again = request(dev, "Received", 3);
  const int64_t t2 = dispatch(again, ali.id);
  auto read = as(coord, "GET", tk(t2));
  ASSERT_EQ(read.status, 200) << read.res.body;
  EXPECT_EQ(read.json()["maintenanceTicket"]["priorTicketId"], t);
  EXPECT_EQ(read.json()["maintenanceTicket"]["warrantySource"], "RepairGuarantee");
  EXPECT_EQ(read.json()["maintenanceTicket"]["warrantyChargeTarget"], "branch");

  // Reassignment.
  ASSERT_EQ(as(coord, "POST", tk(t, "assign"), {{"technicianUserId", bilal.id}}).status, 200);
  // The same ticket row gets the new technician, and its status does not move.
  EXPECT_EQ(count("SELECT \"maintenanceTicketTechnicianUserId\" FROM \"maintenanceTicket\" WHERE "
                  "\"maintenanceTicketId\" = ?",
                  {t}),
            bilal.id);
  EXPECT_EQ(ticketStatus(t), "Assigned");
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'InWork' WHERE \"maintenanceTicketId\" = ?", {t});
  // A line without an item is enough to tie the ticket to bilal: moving it to ali is refused,
  // while naming bilal again is still accepted.
  material(t, 0, 1, 1, 0, 0, bilal.id);
  EXPECT_EQ(refusal(as(coord, "POST", tk(t, "assign"), {{"technicianUserId", ali.id}})),
            "400 technicianHasMaterialLines");
  EXPECT_EQ(as(coord, "POST", tk(t, "assign"), {{"technicianUserId", bilal.id}}).status, 200);
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted' WHERE \"maintenanceTicketId\" = ?",
       {t});
  // Once submitted, even the technician it already has is refused, so here the status decides and
  // not the material line.
  EXPECT_EQ(refusal(as(coord, "POST", tk(t, "assign"), {{"technicianUserId", bilal.id}})), "400 ticketNotAssignable");
  EXPECT_EQ(refusal(as(coord, "POST", tk(999, "assign"), {{"technicianUserId", bilal.id}})), "404 notFound");
}

// Two dispatches of one request race through the router. Twenty rounds, each with a fresh request,
// give the overlap a chance to happen.
TEST_F(Tickets, TwoDispatchesAtOnceLeaveOneTicket) {
  for (int round = 0; round < 20; ++round) {
    const int64_t r = request(dev, "Received", round + 1);
    // Raised from both threads, hence atomic.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&] {
        auto res = as(coord, "POST", req(r, "dispatch"), {{"technicianUserId", ali.id}});
        if (res.status == 200) ++ok;
      });
    // Joined inside the round, because the threads hold references to r and ok, which end with it.
    for (auto& th : threads) th.join();
    // Only the number of successes is fixed, as either thread may win. The ticket count below also
    // catches a second ticket made by a call that was refused.
    EXPECT_EQ(ok.load(), 1) << round;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\" WHERE \"maintenanceTicketMaintenanceRequestId\" = ?",
                    {r}),
              1)
        << round;
    EXPECT_EQ(requestStatus(r), "Dispatched");
  }
}

// One ticket for ali and one for bilal; what a user sees of them depends on the tokens held.
TEST_F(Tickets, ListsFollowTheScopeOfTheUser) {
  const auto bilal = tech("bilal", "EMP-2", "Bilal", branch, {"maintenance.ticket.work"});
  const auto viewerTech = tech("vt", "EMP-8", "Vera", branch, {"maintenance.ticket.work", "maintenance.ticket.view"});
  const int64_t mine = dispatch(request(dev, "Received", 1), ali.id);
  const int64_t theirs = dispatch(request(dev, "Received", 2), bilal.id);
  const auto ids = [&](const std::string& tok, const std::string& q) {
    auto r = as(tok, "GET", "/maintenance-tickets" + q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    const json body = r.json();
    for (const auto& it : body["items"]) out.push_back(it["id"].get<int64_t>());
    return out;
  };
  // With the work token alone a technician sees just the tickets dispatched to them.
  EXPECT_EQ(ids(ali.tok, ""), (std::vector<int64_t>{mine}));
  // The view token opens the list of the branch, even to a technician who has no ticket of their
  // own.
  EXPECT_EQ(ids(viewerTech.tok, ""), (std::vector<int64_t>{mine, theirs}));
  EXPECT_EQ(ids(coord, "?sortBy=id&sortDir=desc"), (std::vector<int64_t>{theirs, mine}));
  EXPECT_EQ(ids(coord, "?status=Assigned").size(), 2u);
  // The status filter minds the letter case, and an unknown value gives an empty list and no
  // refusal.
  EXPECT_TRUE(ids(coord, "?status=assigned").empty());
  // With all=true the reply gives a page size of 0 and page 1, also when nothing matches.
  auto none = as(coord, "GET", "/maintenance-tickets?status=InWork&all=true");
  EXPECT_EQ(none.json()["pageSize"], 0);
  EXPECT_EQ(none.json()["page"], 1);
  // EMP-2 is the code of bilal's party, so the search reaches the technician and not only the
  // ticket's own fields.
  EXPECT_EQ(ids(coord, "?search=EMP-2"), (std::vector<int64_t>{theirs}));

  // Filled in so that the blanks expected in the list row below come from the list and not from
  // empty columns.
  exec(
      "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWorkNotes\" = 'notes', \"maintenanceTicketPriorTicketId\" = 7 "
      "WHERE \"maintenanceTicketId\" = ?",
      {mine});
  auto row = as(coord, "GET", "/maintenance-tickets?status=Assigned").json()["items"][0];
  // The list carries these fields blank or null; the read of the single ticket further down gives
  // the real notes and assignment time.
  EXPECT_EQ(row["workNotes"], "");
  EXPECT_EQ(row["assignedAt"], "");
  EXPECT_TRUE(row["priorTicketId"].is_null());
  EXPECT_TRUE(row["agentPartyAccountId"].is_null());
  EXPECT_EQ(row["technicianTxt"], "EMP-1 \u2014 Ali");
  EXPECT_EQ(row["requestStatus"], "Dispatched");

  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE, \"maintenanceRequestReceiptNo\" = "
      "'MR-000001' WHERE \"maintenanceRequestId\" = ?",
      {requestOf(mine)});
  // A deleted request takes its ticket out of the list, but the ticket can still be read by its
  // id.
  EXPECT_EQ(ids(coord, ""), (std::vector<int64_t>{theirs}));
  auto read = as(coord, "GET", tk(mine));
  ASSERT_EQ(read.status, 200) << read.res.body;
  EXPECT_EQ(read.json()["maintenanceTicket"]["requestReceiptNo"], "MR-000001");
  EXPECT_EQ(read.json()["maintenanceTicket"]["workNotes"], "notes");
  EXPECT_EQ(read.json()["maintenanceTicket"]["warrantyChargeTarget"], "customer");
  EXPECT_FALSE(read.json()["maintenanceTicket"]["assignedAt"].get<std::string>().empty());
  // An id of 0 is malformed, while one too large for the column is simply not found.
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance-tickets/0")), "400 invalidId");
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance-tickets/99999999999")), "404 notFound");
}

// The PUT replaces the whole set of work fields, and the decision time is stamped only when the
// warranty fields really change. The time is cleared by SQL between the steps, so any value found
// later must be a new stamp; comparing two times could miss one made within the same tick.
TEST_F(Tickets, EditReplacesTheWorkFieldsAndStampsTheDecision) {
  const auto bilal = tech("bilal", "EMP-2", "Bilal", branch, {"maintenance.ticket.work"});
  const auto decider =
      tech("decider", "EMP-9", "Dina", branch, {"maintenance.ticket.work", "maintenance.warranty.decide"});
  const int64_t t = dispatch(request(dev, "Received", 1), decider.id);
  // Reads the time as text; a column without a value comes back as "<null>".
  const auto decidedAt = [&] {
    return text(
        "SELECT CAST(\"maintenanceTicketWarrantyDecidedAt\" AS VARCHAR(40)) FROM \"maintenanceTicket\" WHERE "
        "\"maintenanceTicketId\" = ?",
        {t});
  };
  const json full = {{"workNotes", " n "},      {"diagnosedFault", "d"}, {"actionsTaken", "a"},
                     {"testResult", "Passed"},  {"testNotes", "tn"},     {"warrantySource", "ShopWarranty"},
                     {"warrantyScope", "Full"}, {"warrantyReason", "r"}};
  ASSERT_EQ(as(decider.tok, "PUT", tk(t), full).status, 200);
  const std::string first = decidedAt();
  EXPECT_NE(first, "<null>");
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantyDecidedAt\" = NULL WHERE \"maintenanceTicketId\" = ?",
       {t});
  json blanks = full;
  // Blanks around the values are trimmed before the comparison, so this is the same decision and
  // the cleared time stays empty.
  blanks["warrantySource"] = "  ShopWarranty ";
  blanks["warrantyReason"] = " r ";
  ASSERT_EQ(as(decider.tok, "PUT", tk(t), blanks).status, 200);
  EXPECT_EQ(decidedAt(), "<null>") << "the same decision with blanks";
  json cased = full;
  // Letter case is not evened out, so this counts as a new decision and is stamped.
  cased["warrantySource"] = "shopwarranty";
  ASSERT_EQ(as(decider.tok, "PUT", tk(t), cased).status, 200);
  EXPECT_NE(decidedAt(), "<null>") << "another letter case";
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantyDecidedAt\" = NULL WHERE \"maintenanceTicketId\" = ?",
       {t});
  // Fields that are not sent are cleared, some to NULL and the two notes-like ones to an empty
  // string. Dropping the warranty is a change of decision too, hence the new stamp, and the
  // coordinator may do it without holding maintenance.warranty.decide.
  ASSERT_EQ(as(coord, "PUT", tk(t), {{"workNotes", " only "}}).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ? AND "
                  "\"maintenanceTicketWorkNotes\" = 'only' AND \"maintenanceTicketDiagnosedFault\" IS NULL AND "
                  "\"maintenanceTicketActionsTaken\" IS NULL AND \"maintenanceTicketTestResult\" IS NULL AND "
                  "\"maintenanceTicketTestNotes\" = '' AND \"maintenanceTicketWarrantySource\" IS NULL AND "
                  "\"maintenanceTicketWarrantyScope\" IS NULL AND \"maintenanceTicketWarrantyReason\" = '' AND "
                  "\"maintenanceTicketWarrantyDecidedAt\" IS NOT NULL",
                  {t}),
            1);

  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  };
  // The ticket is decider's, so bilal and ali both come to a ticket that is not theirs; the
  // coordinator is let through and refused only for the shape of the body.
  const std::vector<Case> cases = {
      {"another technician", bilal.tok, {{"workNotes", "x"}}, "403 forbiddenOperation"},
      {"a decision without the right", ali.tok, {{"warrantySource", "Goodwill"}}, "403 forbiddenOperation"},
      {"not an object", coord, json::array(), "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(as(c.tok, "PUT", tk(t), c.body)), c.want) << c.name;
  const int64_t own = dispatch(request(dev, "Received", 2), bilal.id);
  // The ticket's own technician at work decides its warranty, also by
  // saving a diagnosis without sending the warranty fields again.
  EXPECT_EQ(as(bilal.tok, "PUT", tk(own), {{"diagnosedFault", "board"}}).status, 200);
  EXPECT_EQ(as(bilal.tok, "PUT", tk(own), {{"warrantySource", "Goodwill"}}).status, 200);
  // A decision can be changed again, here from Goodwill back to None, along with other fields.
  EXPECT_EQ(as(bilal.tok, "PUT", tk(own), {{"warrantySource", "None"}, {"workNotes", "kept"}}).status, 200);
  // A result of 223 characters must come back as a refusal, neither cut short nor saved.
  EXPECT_EQ(refusal(as(coord, "PUT", tk(own), {{"testResult", std::string(223, 'x')}})), "400 dataError");
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted' WHERE \"maintenanceTicketId\" = ?",
       {own});
  // The status outweighs the right to edit: even the coordinator cannot change a submitted ticket.
  EXPECT_EQ(refusal(as(coord, "PUT", tk(own), {{"workNotes", "late"}})), "400 ticketNotEditable");
}

// Each submit fails on the next check in turn, as the fields are filled in one step at a time:
// diagnosis, actions, test result, then pending material requests.
TEST_F(Tickets, StartAndSubmitCheckTheWork) {
  const auto bilal = tech("bilal", "EMP-2", "Bilal", branch, {"maintenance.ticket.work", "maintenance.ticket.submit"});
  const int64_t r = request(dev, "Received", 1);
  const int64_t t = dispatch(r, ali.id);
  // A ticket that is dispatched but not started cannot be submitted.
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(t, "submit"))), "400 ticketNotSubmittable");
  // Has the same work and submit tokens that ali has, so only the ticket's assignment can refuse
  // him.
  EXPECT_EQ(refusal(as(bilal.tok, "POST", tk(t, "start-work"))), "403 forbiddenOperation");
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "start-work")).status, 200);
  EXPECT_EQ(ticketStatus(t), "InWork");
  EXPECT_EQ(requestStatus(r), "InRepair");
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(t, "start-work"))), "400 ticketNotStartable");
  // Kept for the comparison at the end of the test.
  const std::string inRepairAt = text(
      "SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(40)) FROM \"maintenanceRequest\" WHERE "
      "\"maintenanceRequestId\" = ?",
      {r});
  EXPECT_NE(inRepairAt, "<null>");

  // A failed ASSERT leaves only this lambda, not the test. Each body repeats the earlier fields,
  // because the PUT clears what is not sent.
  const auto work = [&](const json& body) { ASSERT_EQ(as(coord, "PUT", tk(t), body).status, 200); };
  // A success reads as "200 ", the status and a blank with no error code after it, so one helper
  // serves both outcomes.
  const auto submit = [&] { return refusal(as(ali.tok, "POST", tk(t, "submit"))); };
  // A diagnosis of blanks alone counts as none.
  work({{"diagnosedFault", "  "}});
  EXPECT_EQ(submit(), "400 diagnosisRequired");
  work({{"diagnosedFault", "board"}});
  EXPECT_EQ(submit(), "400 actionsRequired");
  // Blanks and capitals around the word still switch the setting on.
  setting("maintenance.repair.requireTestPassed", " TRUE ");
  // "passed" in small letters does not meet the setting, which shows that the result is compared
  // exactly.
  work({{"diagnosedFault", "board"}, {"actionsTaken", "swap"}, {"testResult", "passed"}});
  EXPECT_EQ(submit(), "400 testPassedRequired");
  const int64_t mreq =
      id("INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceTicketId\", "
         "\"maintenanceMaterialRequestStatus\") VALUES (?, 'Pending') RETURNING "
         "\"maintenanceMaterialRequestId\"",
         {t});
  // NotApplicable satisfies the test rule as well, so the submit gets past it to the pending
  // material request.
  work({{"diagnosedFault", "board"}, {"actionsTaken", "swap"}, {"testResult", "NotApplicable"}});
  EXPECT_EQ(submit(), "400 pendingMaterialRequest");
  exec(
      "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Approved' WHERE "
      "\"maintenanceMaterialRequestId\" = ?",
      {mreq});
  EXPECT_EQ(submit(), "200 ");
  EXPECT_EQ(ticketStatus(t), "Submitted");
  EXPECT_EQ(requestStatus(r), "Submitted");

  // Sent back to work by a rejection, started again: the first time stays.
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Assigned' WHERE \"maintenanceTicketId\" = ?",
       {t});
  // Only the ticket was set back; its request still says Submitted, and the start is accepted all
  // the same.
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "start-work")).status, 200);
  EXPECT_EQ(text("SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(40)) FROM \"maintenanceRequest\" WHERE "
                 "\"maintenanceRequestId\" = ?",
                 {r}),
            inRepairAt);
}

// The word "on" does not switch the test rule on, unlike "TRUE" in the test before. The second
// part races two starts of one ticket.
TEST_F(Tickets, SettingWordOnIsOffAndTwoStartsAtOnceStartOnce) {
  setting("maintenance.repair.requireTestPassed", "on");
  const int64_t t = inWork(1);
  // No test result is sent, so the submit below would be refused if the setting counted as on.
  ASSERT_EQ(as(coord, "PUT", tk(t), {{"diagnosedFault", "d"}, {"actionsTaken", "a"}}).status, 200);
  EXPECT_EQ(as(ali.tok, "POST", tk(t, "submit")).status, 200);

  for (int round = 0; round < 5; ++round) {
    const int64_t next = dispatch(request(dev, "Received", 10 + round), ali.id);
    // Sized before the threads start, so each writes to its own element and nothing moves or needs
    // a lock.
    std::vector<std::string> got(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] { got[i] = refusal(as(ali.tok, "POST", tk(next, "start-work"))); });
    for (auto& th : threads) th.join();
    // Either thread may win; sorting puts "200 " before the refusal whichever it was.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"200 ", "400 ticketNotStartable"})) << round;
  }
}

// Returning a ticket adds its live material lines to the technician's stock and deletes them, and
// closes both the ticket and its request.
TEST_F(Tickets, ReturnGivesTheMaterialsBackToCustody) {
  // Ticket 999 does not exist, so the answer fixes that the reason is checked before the ticket is
  // looked up. A reason of blanks counts as none.
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(999, "return-unrepaired"), {{"returnReason", "  "}})),
            "400 returnReasonRequired");
  const int64_t part = item("P1"), other = item("P2");
  const int64_t t = inWork(1);
  // Custody starts at 1 of P1, so the return must add to an existing row and not replace it.
  exec(
      "INSERT INTO \"maintenanceTechnicianStock\" (\"maintenanceTechnicianStockBranchId\", "
      "\"maintenanceTechnicianStockTechnicianUserId\", \"maintenanceTechnicianStockItemId\", "
      "\"maintenanceTechnicianStockQty\") VALUES (?, ?, ?, 1)",
      {branch, ali.id, part});
  material(t, part, 2, 2, 10, 0, ali.id);
  // Names no technician; its half piece is expected to go to ali, the technician of the ticket.
  material(t, part, 0.5, 0.5, 10, 0, 0);
  const int64_t zero = material(t, other, 0, 0, 10, 0, ali.id);
  auto r = as(ali.tok, "POST", tk(t, "return-unrepaired"), {{"returnReason", " no parts "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // 1 in stock, plus 2 and 0.5 from the two P1 lines, makes 3.5, shown with six decimals.
  EXPECT_EQ(text("SELECT CAST(\"maintenanceTechnicianStockQty\" AS VARCHAR(30)) FROM \"maintenanceTechnicianStock\" WHERE "
                 "\"maintenanceTechnicianStockItemId\" = ?",
                 {part}),
            "3.500000");
  // Lines are deleted by a flag, and IS DISTINCT FROM TRUE also counts rows whose flag is NULL.
  // The one line left live is the one with quantity 0, which gives nothing back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicketMaterialLine\" WHERE \"maintenanceTicketMaterialLineIsDeleted\" "
                  "IS DISTINCT FROM TRUE"),
            1);
  EXPECT_EQ(count("SELECT \"maintenanceTicketMaterialLineId\" FROM \"maintenanceTicketMaterialLine\" WHERE "
                  "\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE"),
            zero);
  EXPECT_EQ(ticketStatus(t), "ReturnedUnrepaired");
  EXPECT_EQ(requestStatus(requestOf(t)), "ReturnedUnrepaired");
  EXPECT_EQ(
      text("SELECT \"maintenanceRequestReturnedReason\" FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?",
           {requestOf(t)}),
      "no parts");
  // A second return is refused, so the same materials cannot be added to custody twice.
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(t, "return-unrepaired"), {{"returnReason", "again"}})),
            "400 ticketNotReturnable");

  // A never-started ticket returns too.
  const int64_t r2 = request(dev, "Received", 2);
  const int64_t t2 = dispatch(r2, ali.id);
  // The coordinator may return a ticket dispatched to somebody else, straight from Assigned.
  ASSERT_EQ(as(coord, "POST", tk(t2, "return-unrepaired"), {{"returnReason", "declined"}}).status, 200);
  EXPECT_EQ(requestStatus(r2), "ReturnedUnrepaired");
}

}  // namespace

// The repair request routes through the real router: intake numbers per
// branch, the intake's refusals, the reads with their filters and cost rule,
// the edit and cancel gates, the quote confirmation, the branch scope and
// the deposit refund's refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "banking/payment_method_schema.hpp"
#include "support/temp_db.hpp"
#include "workshop/server/requests.hpp"
#include "workshop_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Two branches with one user each. desk and north hold the same request rights, but only desk also
// has maintenance.cost.view. dev is the device that intake() pairs with customer, while dev2 is
// created for customer2, so a body naming dev2 with the default customer is a mismatch.
class Requests : public testsupport::WorkshopHttp {
 protected:
  void SetUp() override {
    WorkshopHttp::SetUp();
    // The branch row has to exist before north is created, because the user is tied to its id.
    branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    north = user("north", branch2,
                 {"maintenance.request.create", "maintenance.request.cancel", "maintenance.quote.confirm",
                  "maintenance.deposit.refund"});
    desk = user("desk", branch,
                {"maintenance.request.create", "maintenance.request.cancel", "maintenance.quote.confirm",
                 "maintenance.deposit.refund", "maintenance.cost.view"});
    // The insert below needs the paymentMethod table, so its schema is ensured first.
    banking::ensurePaymentMethodSchema(inst.ctx(), inst.db());
    // A method of the credit type. An intake that offers it for a deposit is answered
    // depositRequiresPaidMethod, so refusal cases use it where a cash method would go through.
    credit =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\") VALUES "
           "('On account', 'آجل (Credit)', TRUE) RETURNING \"payMethodId\"");
    dev = create(device("REQ1"));
    dev2 = create(device("REQ2", {{"customerId", customer2}}));
  }
  // The smallest body the intake accepts, with the caller's keys laid over it. update() replaces a
  // key of the same name and adds the others, so {{"customerId", 0}} overwrites the customer and
  // {{"depositAmount", 10}} extends the body. It only reads members, which lets several threads
  // call it at once.
  json intake(const json& more = json::object()) const {
    json b = {{"customerId", customer}, {"customerDeviceId", dev}, {"problemDescription", "no power"}};
    b.update(more);
    return b;
  }
  // Takes an intake through the real route and returns the new request's id; the branch follows
  // from the user behind tok. It checks with EXPECT because ASSERT cannot be used in a function
  // that returns a value, so after a failed intake the test runs on, with id 0 if the reply
  // carries none.
  int64_t take(const std::string& tok, const json& body, std::string* receipt = nullptr) {
    auto r = as(tok, "POST", "/maintenance-requests", body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    if (receipt) *receipt = r.json().value("receiptNo", "");
    return r.json().value("id", int64_t{0});
  }
  // Builds a request's path: req(7) gives /maintenance-requests/7 and req(7, "cancel") gives
  // /maintenance-requests/7/cancel.
  static std::string req(int64_t id, const std::string& what = "") {
    return "/maintenance-requests/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }
  int64_t branch2 = 0, credit = 0, dev = 0, dev2 = 0;
  std::string north, desk;
};

TEST_F(Requests, IntakeNumbersCountPerBranch) {
  std::string a, b, c;
  // Both branches start at 1, so the same receipt number appears twice, once in each branch. A
  // receipt number alone does not identify a request.
  take(desk, intake(), &a);
  take(north, intake(), &b);
  EXPECT_EQ(a, "MR-000001");
  EXPECT_EQ(b, "MR-000001");
  // The desk branch's one request is moved to sequence 41 and marked deleted. The next intake must
  // still get 42, so deleted rows count when the next number is chosen and a used number is not
  // handed out again.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestSeq\" = 41, \"maintenanceRequestIsDeleted\" = TRUE WHERE "
      "\"maintenanceRequestBranchId\" = ?",
      {branch});
  take(desk, intake(), &c);
  EXPECT_EQ(c, "MR-000042");
  // After 42 was taken the suggestion is 43.
  auto s = as(desk, "GET", "/maintenance-requests/suggest-receipt-no");
  ASSERT_EQ(s.status, 200) << s.res.body;
  EXPECT_EQ(s.json()["receiptNo"], "MR-000043");
  // Six digits is the minimum width, not a limit: the seven-digit 1000000 is printed whole and not
  // cut.
  EXPECT_EQ(workshop::maintenanceReceiptNo(1000000), "MR-1000000");
  // The owner is refused because numbers count per branch and his session gives none to count in.
  EXPECT_EQ(refusal(as(owner, "GET", "/maintenance-requests/suggest-receipt-no")), "400 branchRequired");
}

TEST_F(Requests, IntakeStoresWhatItIsGiven) {
  const int64_t acc =
      id("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\") VALUES ('Pen') RETURNING "
         "\"deviceAccessoryId\"");
  // Values that cannot be used do not stop the intake. A receivedAt that is no date becomes the
  // present time, such an expectedDeliveryAt becomes NULL, and a deposit of 0 creates no invoice.
  // The lower-case "onsite" passes without a visitAddress and is stored as written, whereas "
  // OnSite " with a blank address is refused in IntakeRefusals.
  const int64_t onsite = take(desk, intake({{"serviceLocationKind", "onsite"},
                                            {"receivedAt", "soon"},
                                            {"expectedDeliveryAt", "later"},
                                            {"depositAmount", 0},
                                            {"accessoryTxtIds", {acc, 0, acc}}}));
  EXPECT_EQ(text("SELECT \"maintenanceRequestServiceLocationKind\" FROM \"maintenanceRequest\" WHERE "
                 "\"maintenanceRequestId\" = ?",
                 {onsite}),
            "onsite");
  // The received time is compared with the database's own clock, and the one-hour window leaves
  // room for a slow run while still ruling out an old or empty date.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "\"maintenanceRequestReceivedAt\" > DATEADD(-1 HOUR TO CURRENT_TIMESTAMP) AND "
                  "\"maintenanceRequestExpectedDeliveryAt\" IS NULL AND \"maintenanceRequestDepositSalesInvoiceId\" IS "
                  "NULL AND \"maintenanceRequestStatus\" = 'Received'",
                  {onsite}),
            1);
  // Three entries were sent, one of them 0 and one a repeat; two rows remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequestAccessory\" WHERE "
                  "\"maintenanceRequestAccessoryMaintenanceRequestId\" = ?",
                  {onsite}),
            2);
  // With no serviceLocationKind in the body the stored kind falls back to InShop.
  const int64_t plain = take(desk, intake());
  EXPECT_EQ(text("SELECT \"maintenanceRequestServiceLocationKind\" FROM \"maintenanceRequest\" WHERE "
                 "\"maintenanceRequestId\" = ?",
                 {plain}),
            "InShop");
}

TEST_F(Requests, IntakeRefusals) {
  // want is the text refusal() makes of a reply: the status, a space and the error code.
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  };
  // Some cases break two rules at once and so fix the order of the checks. The owner has no
  // branch, yet with dev2 he hears of the device first. The shop warranty case offers the credit
  // method, yet the warranty is named first. The padded, lower-case " shopwarranty " shows that
  // the kind is trimmed and matched without regard to case.
  const std::vector<Case> cases = {
      {"no customer", desk, intake({{"customerId", 0}}), "400 customerRequired"},
      {"no device", desk, intake({{"customerDeviceId", 0}}), "400 customerDeviceRequired"},
      {"on site without address", desk, intake({{"serviceLocationKind", " OnSite "}, {"visitAddress", " "}}),
       "400 visitAddressRequired"},
      {"deposit on a shop warranty", desk,
       intake({{"depositAmount", 10}, {"warrantyKind", " shopwarranty "}, {"paymentMethodId", credit}}),
       "400 depositNotAllowedForWarranty"},
      {"deposit without method", desk, intake({{"depositAmount", 10}}), "400 paymentMethodRequired"},
      {"another customer's device, before the branch", owner, intake({{"customerDeviceId", dev2}}),
       "400 customerDeviceMismatch"},
      {"no branch", owner, intake(), "400 branchRequired"},
      {"deposit on account", desk, intake({{"depositAmount", 10}, {"paymentMethodId", credit}}),
       "400 depositRequiresPaidMethod"},
      {"without the right", viewer, intake(), "403 forbiddenOperation"},
      {"body of the wrong shape", desk, json::array(), "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(as(c.tok, "POST", "/maintenance-requests", c.body)), c.want) << c.name;
  // No case in the table succeeds, so the totals over whole tables must be zero: a refused intake
  // leaves no request, no accessory row and no invoice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequestAccessory\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);
}

TEST_F(Requests, ConcurrentIntakesTakeTheirOwnNumbers) {
  std::vector<std::thread> threads;
  // Atomic because eight threads raise it without a lock; it is read only after all of them are
  // joined.
  std::atomic<int> made{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (as(desk, "POST", "/maintenance-requests", intake()).status == 201) ++made;
    });
  }
  for (auto& t : threads) t.join();
  // All eight must succeed. Two intakes reaching for the same number may not surface to the user
  // as a refusal.
  EXPECT_EQ(made.load(), 8);
  // Eight different receipts together with a highest sequence of 8 mean that the numbers 1 to 8
  // were each used once, without a gap.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"maintenanceRequestReceiptNo\") FROM \"maintenanceRequest\""), 8);
  EXPECT_EQ(count("SELECT MAX(\"maintenanceRequestSeq\") FROM \"maintenanceRequest\""), 8);
}

TEST_F(Requests, GuaranteeWarningOnIntake) {
  const int64_t first = take(desk, intake());
  // The ticket is inserted directly and linked to the first request, since the warning is expected
  // to name the ticket and not the request.
  const int64_t ticket =
      id("INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\") VALUES (?) "
         "RETURNING \"maintenanceTicketId\"",
         {first});
  // The earlier repair is made delivered, with a guarantee that runs for ten more days. Both are
  // set in the table, so the test does not have to walk the request through its whole course.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestRepairGuaranteeEndsAt\" = DATEADD(10 DAY TO "
      "CURRENT_TIMESTAMP), \"maintenanceRequestStatus\" = 'Delivered' WHERE \"maintenanceRequestId\" = ?",
      {first});
  // The default body names the same device again, which is what ties this intake to the earlier
  // guarantee. It is a warning and no refusal: the reply is still 201.
  auto r = as(desk, "POST", "/maintenance-requests", intake());
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json w = r.json()["warnings"];
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["code"], "priorGuaranteeActive");
  EXPECT_EQ(w[0]["ticketId"], ticket);
  EXPECT_FALSE(w[0].value("endsAt", "").empty());
}

TEST_F(Requests, ReadingFiltersOrdersAndHidesCosts) {
  const int64_t a = take(desk, intake({{"estimatedCost", 75}}));
  const int64_t b = take(desk, intake());
  // A third request on the same device, but in the other branch. The lists and the history count
  // below must leave it out.
  take(north, intake());
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'InRepair' WHERE \"maintenanceRequestId\" = ?",
       {b});
  // Returns the ids in the order of the reply, so comparing with a vector checks the sorting as
  // well as the filter.
  const auto ids = [&](const std::string& tok, const std::string& q) {
    auto r = as(tok, "GET", "/maintenance-requests" + q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    // The parsed reply is kept in a variable so that it outlives the loop over its items.
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it["id"]);
    return out;
  };
  // Status takes a comma-separated list, and without a sort a comes before b.
  EXPECT_EQ(ids(desk, "?status=Received,InRepair"), (std::vector<int64_t>{a, b}));
  // Status values are matched by exact case, unlike sortBy two checks further down.
  EXPECT_TRUE(ids(desk, "?status=received").empty());
  // A list of nothing but empty entries counts as no filter, so both requests come back instead of
  // none.
  EXPECT_EQ(ids(desk, "?status=,").size(), 2u);
  // a holds MR-000001 and b MR-000002, so descending receipts give b first. The column name is
  // accepted in capitals.
  EXPECT_EQ(ids(desk, "?sortBy=RECEIPTNO&sortDir=desc"), (std::vector<int64_t>{b, a}));
  EXPECT_EQ(ids(north, "").size(), 1u);  // branch 2 never lists branch 1

  // The clerk reads the same two requests, but a's estimate of 75 arrives as 0. The cost fields
  // stay in the reply with a zero value, so a client cannot tell a hidden cost from a real 0; the
  // edit tests below depend on this.
  auto r = as(clerk, "GET", "/maintenance-requests");
  ASSERT_EQ(r.status, 200);
  const json hidden = r.json();
  ASSERT_EQ(hidden["items"].size(), 2u);
  for (const auto& it : hidden["items"]) {
    EXPECT_EQ(it["estimatedCost"], 0);
    EXPECT_TRUE(it.contains("depositAppliedAmount"));
  }
  r = as(desk, "GET", req(a));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["maintenanceRequest"]["estimatedCost"], 75);
  EXPECT_EQ(r.json()["maintenanceRequest"]["customerDeviceLabel"], "REQ1 \u2014 X1");
  // Pins the number of fields in the reply. Adding or dropping one means changing this figure on
  // purpose.
  EXPECT_EQ(r.json()["maintenanceRequest"].size(), 50u);
  EXPECT_EQ(as(clerk, "GET", req(a)).json()["maintenanceRequest"]["repairAmount"], 0);

  EXPECT_EQ(refusal(as(desk, "GET", "/maintenance-requests/history")), "400 customerDeviceRequired");
  // Three requests name this device, one of them taken in the north branch; the desk user's
  // history counts his branch's two.
  EXPECT_EQ(as(desk, "GET", "/maintenance-requests/history?customerDeviceId=" + std::to_string(dev)).json()["totalCount"],
            2);
  // An id that is no number is a bad request, while a number too large for a 32-bit column is
  // simply not found and must not end in a database error.
  EXPECT_EQ(refusal(as(desk, "GET", "/maintenance-requests/abc")), "400 invalidId");
  EXPECT_EQ(refusal(as(desk, "GET", "/maintenance-requests/99999999999")), "404 notFound");
  EXPECT_EQ(refusal(as(north, "GET", req(a))), "403 forbiddenOperation");
}

TEST_F(Requests, AccessoriesOfADeletedMasterShowTheirId) {
  // The master row is already deleted when the intake names it. The intake still accepts the id.
  const int64_t acc =
      id("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\", \"deviceAccessoryIsDeleted\") "
         "VALUES ('Gone', TRUE) RETURNING \"deviceAccessoryId\"");
  const int64_t r = take(desk, intake({{"accessoryTxtIds", {acc}}}));
  const json j = as(desk, "GET", req(r)).json();
  // With the master deleted, its text 'Gone' is not shown; the id in digits takes its place. The
  // id list still carries the accessory, so an edit form can send it back.
  EXPECT_EQ(j["accessories"][0]["txt"], std::to_string(acc));
  EXPECT_EQ(j["accessoryTxtIds"], json::array({acc}));
}

TEST_F(Requests, EditCancelAndQuoteGates) {
  const int64_t acc =
      id("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\") VALUES ('Bag') RETURNING "
         "\"deviceAccessoryId\"");
  const int64_t r = take(desk, intake({{"accessoryTxtIds", {acc}}, {"estimatedCost", 100}}));
  // The first confirmation needs the estimate of 100 from the intake; a second one is refused
  // rather than passed over in silence.
  ASSERT_EQ(as(desk, "POST", req(r, "quote/confirm")).status, 200);
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "quote/confirm"))), "400 quoteAlreadyConfirmed");
  // No estimate is a change of a confirmed quote; the same one passes.
  EXPECT_EQ(refusal(as(desk, "PUT", req(r), {{"customerDeviceId", dev}})), "400 quoteLocked");
  // The reason is written straight into the table so that the edit below has a stored value to
  // leave alone.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestWarrantyOverrideReason\" = 'kept' WHERE "
      "\"maintenanceRequestId\" = ?",
      {r});
  // 100.0000004 differs from the confirmed 100 by less than a millionth and counts as the same
  // estimate, so the quote lock does not stop the edit. Comparing the two numbers exactly would
  // refuse it.
  auto e = as(desk, "PUT", req(r),
              {{"customerDeviceId", dev},
               {"estimatedCost", 100.0000004},
               {"warrantyOverrideReason", "new"},
               {"warrantyKind", "None"}});
  ASSERT_EQ(e.status, 200) << e.res.body;
  // The edit sent no accessoryTxtIds, and the bag from the intake is gone: an edit replaces the
  // whole set, so a client has to send the ids it wants to keep.
  EXPECT_TRUE(e.json()["accessories"].empty());
  // The reason sent as "new" is ignored in this edit, though the edit itself succeeds.
  EXPECT_EQ(e.json()["maintenanceRequest"]["warrantyOverrideReason"], "kept");
  EXPECT_EQ(e.json()["maintenanceRequest"]["warrantyKind"], "None");
  // The estimate is repeated as 100 so that quoteLocked cannot be the answer and the device of the
  // other customer is what gets refused.
  EXPECT_EQ(refusal(as(desk, "PUT", req(r), {{"customerDeviceId", dev2}, {"estimatedCost", 100}})),
            "400 customerDeviceMismatch");

  const int64_t z = take(desk, intake());
  EXPECT_EQ(refusal(as(desk, "POST", req(z, "quote/confirm"))), "400 estimatedCostRequired");
  // For this action a malformed id is answered notFound, whereas reading a request with the same
  // id gives invalidId.
  EXPECT_EQ(refusal(as(desk, "POST", "/maintenance-requests/abc/quote/confirm")), "400 notFound");

  // Dispatched closes all three gates, each with its own code. z has no estimate either, yet the
  // confirmation now names the status, so the status is checked before the estimate.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Dispatched' WHERE \"maintenanceRequestId\" = ?",
       {z});
  EXPECT_EQ(refusal(as(desk, "PUT", req(z), {{"customerDeviceId", dev}})), "400 requestNotEditable");
  EXPECT_EQ(refusal(as(desk, "POST", req(z, "cancel"), {{"cancelReason", "x"}})), "400 requestNotCancellable");
  EXPECT_EQ(refusal(as(desk, "POST", req(z, "quote/confirm"))), "400 quoteNotConfirmable");

  const int64_t c = take(desk, intake());
  // The status is written in lower case to show that the cancel gate accepts it regardless of
  // case.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'received' WHERE \"maintenanceRequestId\" = ?",
       {c});
  EXPECT_EQ(refusal(as(desk, "POST", req(c, "cancel"), {{"cancelReason", " "}})), "400 cancelReasonRequired");
  // A reason of 300 characters is accepted and cut to 222 when stored, as the length check below
  // shows; the user gets no error for it.
  ASSERT_EQ(as(desk, "POST", req(c, "cancel"), {{"cancelReason", std::string(300, 'r')}}).status, 200);
  // A second cancel has a code of its own and does not fall under requestNotCancellable.
  EXPECT_EQ(refusal(as(desk, "POST", req(c, "cancel"), {{"cancelReason", "again"}})), "400 alreadyCancelled");
  EXPECT_EQ(count("SELECT CHAR_LENGTH(\"maintenanceRequestCancelReason\") FROM \"maintenanceRequest\" WHERE "
                  "\"maintenanceRequestId\" = ?",
                  {c}),
            222);
}

// A user who is shown the costs as 0 sends 0 back: his edit keeps the
// stored estimate, a confirmed one too, while a user who sees it sets it.
TEST_F(Requests, AnEditWithoutCostViewKeepsTheEstimate) {
  // This user may edit requests but lacks maintenance.cost.view, so the estimate reaches him as 0.
  const std::string counter = user("counter", branch, {"maintenance.request.create", "maintenance.quote.confirm"});
  // A null estimate leaves the key out of the body, while 0 sends it; for an editor without the
  // cost view both must keep the stored 250. want is the estimate expected in the table
  // afterwards.
  struct Case {
    const char* name;
    bool confirmed;
    std::string editor;
    json estimate;
    double want;
  } cases[] = {
      {"no cost view, open estimate", false, counter, 0, 250},
      {"no cost view, estimate left out", false, counter, nullptr, 250},
      {"no cost view, confirmed estimate", true, counter, 0, 250},
      {"cost view sets it", false, desk, 90, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t r = take(desk, intake({{"estimatedCost", 250}}));
    if (c.confirmed) {
      // desk confirms, so the case tests nothing but the editor's own change. Sending 0 on the
      // confirmed 250 must not be taken for a new price and refused with quoteLocked.
      ASSERT_EQ(as(desk, "POST", req(r, "quote/confirm")).status, 200);
    }
    // The description changes in every case. Without it, an edit that did nothing at all would
    // also leave the estimate at 250 and pass.
    json body = {{"customerDeviceId", dev}, {"problemDescription", "no image"}};
    if (!c.estimate.is_null()) body["estimatedCost"] = c.estimate;
    auto e = as(c.editor, "PUT", req(r), body);
    ASSERT_EQ(e.status, 200) << e.res.body;
    // The estimates in the cases are whole numbers, so the cast to INTEGER loses nothing and lets
    // count() read the column.
    EXPECT_EQ(count("SELECT CAST(\"maintenanceRequestEstimatedCost\" AS INTEGER) FROM \"maintenanceRequest\" WHERE "
                    "\"maintenanceRequestId\" = ?",
                    {r}),
              c.want);
    EXPECT_EQ(text("SELECT \"maintenanceRequestProblemDescription\" FROM \"maintenanceRequest\" WHERE "
                   "\"maintenanceRequestId\" = ?",
                   {r}),
              "no image");
  }
}

// A figure sent by a user who sees no costs is his estimate: on a confirmed
// quote it moves only with the adjust right, never silently dropped.
TEST_F(Requests, AConfirmedQuoteMovesOnlyWithTheAdjustRight) {
  // This local user hides the fixture's member of the same name for the rest of the test. Neither
  // of the two users here has maintenance.cost.view; they differ in the right to adjust.
  const std::string clerk = user("quoteclerk", branch, {"maintenance.request.create", "maintenance.quote.confirm"});
  const std::string adjuster =
      user("quoteadjuster", branch, {"maintenance.request.create", "maintenance.invoice.adjust"});
  // An empty refusal means that the edit must succeed. want is the stored estimate afterwards: 120
  // when the edit was refused, 130 when it went through.
  struct Case {
    const char* name;
    bool confirmed;
    std::string editor;
    std::string refusal;
    int want;
  } cases[] = {
      {"confirmed, no adjust right", true, clerk, "400 quoteLocked", 120},
      {"confirmed, adjust right", true, adjuster, "", 130},
      {"open estimate", false, clerk, "", 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t r = take(desk, intake({{"estimatedCost", 120}}));
    if (c.confirmed) {
      ASSERT_EQ(as(desk, "POST", req(r, "quote/confirm")).status, 200);
    }
    // A figure other than 0 cannot be the hidden cost sent back, so 130 counts as the editor's
    // own. That is the difference from the test above, where 0 left the estimate alone.
    auto e = as(c.editor, "PUT", req(r), {{"customerDeviceId", dev}, {"estimatedCost", 130}});
    if (c.refusal.empty()) {
      EXPECT_EQ(e.status, 200) << e.res.body;
    } else {
      // The name means the fixture's function here; the expected code is the struct's field.
      EXPECT_EQ(refusal(e), c.refusal);
    }
    EXPECT_EQ(count("SELECT CAST(\"maintenanceRequestEstimatedCost\" AS INTEGER) FROM \"maintenanceRequest\" WHERE "
                    "\"maintenanceRequestId\" = ?",
                    {r}),
              c.want);
  }
}

TEST_F(Requests, BranchScope) {
  const int64_t r = take(desk, intake());
  testsupport::TempDb bare;  // no workshop tables: the read fails
  // sessionBranch 0 stands for a session without a branch, and onBare sends the read to the
  // database that has no workshop tables.
  struct Case {
    const char* name;
    int64_t sessionBranch, id;
    bool onBare;
    std::string want;
  };
  // 99999999999 lies above 2147483647, the largest INTEGER, and must end as notFound like any id
  // that does not exist, not as the dataError of a failed read.
  const std::vector<Case> cases = {
      {"no session branch", 0, r, false, "403 sessionBranchRequired"},
      {"other branch", branch2, r, false, "403 requestBranchMismatch"},
      {"missing", branch, 987654, false, "404 notFound"},
      {"beyond INTEGER", branch, 99999999999, false, "404 notFound"},
      {"read failure", branch, r, true, "500 dataError"},
      {"same branch", branch, r, false, "ok"},
  };
  for (const auto& c : cases) {
    // Stays "ok" when nothing is thrown, which is how the check reports that the request belongs
    // to the branch.
    std::string got = "ok";
    try {
      // Called directly and not through a route, since that allows any session branch and the bare
      // database to be passed in.
      workshop::assertMaintenanceRequestInBranch(c.sessionBranch, inst.ctx(), c.onBare ? bare.db() : inst.db(), c.id);
    } catch (const core::Error& e) {
      // An error without a status would show up as "0 code" and fail the comparison instead of
      // throwing here.
      got = std::to_string(e.status().value_or(0)) + " " + e.code();
      // No refusal carries a detail, and that includes the failed read: the text of the database
      // error must not travel with it.
      EXPECT_TRUE(e.detail().empty()) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(Requests, RefundRefusals) {
  const int64_t r = take(desk, intake());
  // Puts the request into a given deposit state without any posting; an invoice of 0 or less is
  // stored as NULL. No invoice with id 5 is ever created, so the refusals below have to come from
  // the request's own columns and the body.
  const auto setDeposit = [&](int64_t invoice, double amount, double refunded, const char* status) {
    exec(
        "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestDepositSalesInvoiceId\" = ?, "
        "\"maintenanceRequestDepositAmount\" = ?, \"maintenanceRequestDepositRefundedAmount\" = ?, "
        "\"maintenanceRequestStatus\" = ? WHERE \"maintenanceRequestId\" = ?",
        {invoice > 0 ? db::Value(invoice) : db::Value(), amount, refunded, status, r});
  };
  const auto refund = [&](const std::string& tok, const json& body) {
    return refusal(as(tok, "POST", req(r, "deposit/refund"), body));
  };
  // An amount of 200 without an invoice is not refundable: the link to the deposit invoice
  // decides, not the figure.
  setDeposit(0, 200, 0, "Received");
  EXPECT_EQ(refund(desk, {{"paymentMethodId", credit}}), "400 depositNotRefundable");
  // 200 paid less 50 refunded leaves 150, so 160 is too much, while 10 passes that check and gets
  // as far as the missing payment method.
  setDeposit(5, 200, 50, "Received");
  EXPECT_EQ(refund(desk, {{"amount", 160}, {"paymentMethodId", credit}}), "400 depositRefundExceedsAvailable");
  EXPECT_EQ(refund(desk, {{"amount", 10}}), "400 paymentMethodRequired");
  // north has the refund right, but his branch is not the request's.
  EXPECT_EQ(refund(north, {{"amount", 10}, {"paymentMethodId", credit}}), "403 forbiddenOperation");
  // The body names no amount, which asks for all that is left: 200 - 200 = 0, so there is nothing
  // to pay.
  setDeposit(5, 200, 200, "Received");
  EXPECT_EQ(refund(desk, {{"paymentMethodId", credit}}), "400 depositNothingToRefund");
  // The full 200 is still open here, so only the status can refuse. It is written in lower case
  // and still counts as cancelled.
  setDeposit(5, 200, 0, "cancelled");
  EXPECT_EQ(refund(desk, {{"paymentMethodId", credit}}), "400 depositRefundNotAllowed");
  EXPECT_EQ(refusal(as(desk, "POST", "/maintenance-requests/abc/deposit/refund", json::object())), "400 notFound");
  // An array as the body is answered dataError here, whereas the intake calls the same mistake
  // invalidBody.
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "deposit/refund"), json::array())), "400 dataError");
}

}  // namespace

namespace {

using namespace qorvan;
using json = nlohmann::json;

// A cash box with its card, a cash method paying into it, revenue by the
// seed code "41", a currency, and customers with their receivable card.
class DepositMoney : public Requests {
 protected:
  void SetUp() override {
    Requests::SetUp();
    setUpMoney();
  }
  // An intake with a cash deposit; its reply.
  json depositIntake(double amount, const json& collect = {{"sourceBankAccountId", 0}}) {
    // The default collect carries a bank account id of 0, which a cash deposit must get through.
    // The whole reply is returned because the tests need the request's id as well as its receipt
    // and invoice.
    auto r = as(desk, "POST", "/maintenance-requests",
                intake({{"depositAmount", amount}, {"paymentMethodId", cash}, {"collect", collect}}));
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json();
  }
};

TEST_F(DepositMoney, DepositIsOnePostedInvoiceOfTheIntake) {
  // A seeded request with sequence 41 makes the deposit's receipt 42, a number that is easy to
  // find again in the invoice line's text.
  exec("INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\") VALUES (41, ?)",
       {branch});
  // The blank instrumentRef is passed over and the wallet code, trimmed to W-7, becomes the
  // reference on the payment line.
  const json made = depositIntake(150, {{"instrumentRef", " "}, {"walletCode", " W-7 "}});
  EXPECT_EQ(made["receiptNo"], "MR-000042");
  const int64_t inv = made.value("depositSalesInvoiceId", int64_t{0});
  // The checks below all look rows up by this id, so the test stops here without one.
  ASSERT_GT(inv, 0);
  // The invoice has to be posted and settled on the spot: the net total is 150 and nothing of it
  // stays on credit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceStatus\" = "
                  "'Posted' AND \"salesInvoiceSalesChannel\" = 'MaintenanceDeposit' AND \"salesInvoiceNetTotal\" = 150 "
                  "AND \"salesInvoiceCreditTotal\" = 0",
                  {inv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? AND "
                  "\"salesInvoiceLineKind\" = 'ManualCharge' AND \"salesInvoiceLineTxt\" = 'Maintenance deposit "
                  "MR-000042' AND \"salesInvoiceLineQty\" = 1 AND \"salesInvoiceLineUnitPrice\" = 150",
                  {inv}),
            1);
  EXPECT_EQ(text("SELECT \"salesInvoicePayLineInstrumentRef\" FROM \"salesInvoicePayLine\" WHERE "
                 "\"salesInvoiceId\" = ?",
                 {inv}),
            "W-7");
  // The link is stored on exactly one request; the seeded one stays without a deposit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDepositSalesInvoiceId\" = ?",
                  {inv}),
            1);
  EXPECT_EQ(as(desk, "GET", req(made["id"])).json()["maintenanceRequest"]["depositSalesInvoiceDocumentNo"],
            text("SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}));
}

TEST_F(DepositMoney, TwoDepositIntakesAtOnceBothSucceed) {
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<std::string> receipts(2);
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      auto r = as(desk, "POST", "/maintenance-requests", intake({{"depositAmount", 10}, {"paymentMethodId", cash}}));
      EXPECT_EQ(r.status, 201) << r.res.body;
      receipts[i] = r.json().value("receiptNo", "");
    });
  for (auto& t : threads) t.join();
  // Either thread may be first, so the receipts are sorted before they are compared.
  std::sort(receipts.begin(), receipts.end());
  EXPECT_EQ(receipts, (std::vector<std::string>{"MR-000001", "MR-000002"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted'"), 2);
}

TEST_F(DepositMoney, RefundsPayOutWhatIsLeftOnce) {
  exec("INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\") VALUES (41, ?)",
       {branch});
  const json made = depositIntake(200);
  const int64_t r = made.value("id", int64_t{0});
  // A part of the deposit: 40 of 200, which leaves 160 for the rest of the test.
  auto pay = as(desk, "POST", req(r, "deposit/refund"), {{"amount", 40}, {"paymentMethodId", cash}});
  ASSERT_EQ(pay.status, 200) << pay.res.body;
  const int64_t pv = pay.json().value("paymentVoucherId", int64_t{0});
  EXPECT_FALSE(pay.json().value("paymentVoucherDocumentNo", "").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ? AND \"paymentVoucherStatus\" = "
                  "'Posted' AND \"paymentVoucherNotes\" = 'Maintenance deposit refund MR-000042'",
                  {pv}),
            1);
  // rfind with position 0 can only match at the start, so a result of 0 means that the note begins
  // with this prefix; what follows it is left open.
  EXPECT_EQ(text("SELECT \"paymentVoucherAllocLineNotes\" FROM \"paymentVoucherAllocLine\" WHERE "
                 "\"paymentVoucherId\" = ?",
                 {pv})
                .rfind("maintenanceDepositRefund ", 0),
            0u);
  // The request keeps the running sum, the number of refunds and the last voucher. The sum is what
  // later refunds are measured against.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "\"maintenanceRequestDepositRefundedAmount\" = 40 AND \"maintenanceRequestDepositRefundCount\" = 1 AND "
                  "\"maintenanceRequestLastDepositRefundPaymentVoucherId\" = ?",
                  {r, pv}),
            1);
  // The rest, twice at once: one voucher.
  std::vector<std::thread> threads;
  std::atomic<int> paid{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      // Neither call names an amount, so both ask for the remaining 160. If both read the refunded
      // sum before either had written it, the customer would get 160 twice.
      if (as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}}).status == 200) ++paid;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paid.load(), 1);
  // One voucher for the 40 and one for the 160; the refused call leaves none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\""), 2);
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}})),
            "400 depositNothingToRefund");
  // A vendor payee is not a sales customer.
  const int64_t other = depositIntake(30).value("id", int64_t{0});
  // The account's type is changed only after the deposit was taken, so it is the refund that meets
  // the changed type.
  exec("UPDATE \"account\" SET \"accountType\" = 1 WHERE \"accountId\" = ?", {customer});
  EXPECT_EQ(refusal(as(desk, "POST", req(other, "deposit/refund"), {{"paymentMethodId", cash}})), "400 invalidCustomer");
}

// A cancelled request takes no refund, so a cancel waits until the deposit
// is back with the customer; a deposit that cannot be refunded holds nothing.
TEST_F(DepositMoney, ACancelWaitsUntilTheDepositIsRefunded) {
  const int64_t r = depositIntake(50).value("id", int64_t{0});
  // Cancel is sent several times in the test with the same body; only the state of the deposit
  // changes in between.
  const auto cancel = [&] { return as(desk, "POST", req(r, "cancel"), {{"cancelReason", "customer left"}}); };
  const auto statusOf = [&] {
    return text("SELECT \"maintenanceRequestStatus\" FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?",
                {r});
  };
  EXPECT_EQ(refusal(cancel()), "400 depositRefundBeforeCancel");
  // 30 of 50 is paid back and 20 is still held, so a refund of a part does not open the way to
  // cancel.
  ASSERT_EQ(as(desk, "POST", req(r, "deposit/refund"), {{"amount", 30}, {"paymentMethodId", cash}}).status, 200);
  EXPECT_EQ(refusal(cancel()), "400 depositRefundBeforeCancel");
  EXPECT_EQ(statusOf(), "Received");
  // Without an amount the remaining 20 go out, and the same cancel now succeeds.
  ASSERT_EQ(as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}}).status, 200);
  auto done = cancel();
  ASSERT_EQ(done.status, 200) << done.res.body;
  EXPECT_EQ(statusOf(), "Cancelled");

  const int64_t unposted = take(desk, intake());
  // The amount is set but no deposit invoice is linked. A refund of it would be answered
  // depositNotRefundable, so waiting for one would block the cancel for good.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestDepositAmount\" = 20 WHERE \"maintenanceRequestId\" = ?",
       {unposted});
  EXPECT_EQ(as(desk, "POST", req(unposted, "cancel"), {{"cancelReason", "no invoice"}}).status, 200);
}

TEST_F(DepositMoney, ACreditMethodLeavesNothing) {
  auto r = as(desk, "POST", "/maintenance-requests", intake({{"depositAmount", 10}, {"paymentMethodId", credit}}));
  EXPECT_EQ(refusal(r), "400 depositRequiresPaidMethod");
  // The refusal takes the whole intake with it: the request itself is not kept without its
  // deposit, and neither an invoice nor a journal entry remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\""), 0);
}

// The repair invoice counts the deposit the customer paid and was not given
// back: the customer pays the rest and revenue is the repair, once.
TEST_F(DepositMoney, TheRepairInvoiceTakesTheUnrefundedDeposit) {
  const std::string approver = user("approver", branch, {"maintenance.invoice.approve"});
  // The net of one card over every journal: debit minus credit.
  const auto net = [&](int64_t card) {
    return text(
        "SELECT CAST(CAST(COALESCE(SUM(\"journalEntryLineDebit\" - \"journalEntryLineCredit\"), 0) AS "
        "NUMERIC(18,2)) AS VARCHAR(30)) FROM \"journalEntryLine\" WHERE \"journalEntryLineAccountCardId\" = ?",
        {card});
  };
  // count() returns the query's integer, here used to fetch the id of the revenue card.
  const int64_t revenue = count("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '41'");
  // The amounts are texts because the columns are read back as VARCHAR with six decimals. An empty
  // cash skips the journal checks for that case.
  struct Case {
    const char* name;
    double refunded;
    const char *applied, *collected, *cash;
  };
  // Only the first case's journals are checked: a refund books against the
  // customer's card, not against the deposit's revenue.
  const std::vector<Case> cases = {
      {"nothing refunded", 0, "100.000000", "250.000000", "350.00"},
      {"part refunded", 40, "60.000000", "290.000000", ""},
      {"all refunded", 100, "0.000000", "350.000000", ""},
  };
  for (const auto& c : cases) {
    const int64_t r = depositIntake(100).value("id", int64_t{0});
    // The case with 0 must skip the call, because a refund with amount 0 pays back the whole
    // deposit, as the trial balance test below shows.
    if (c.refunded > 0) {
      ASSERT_EQ(as(desk, "POST", req(r, "deposit/refund"), {{"amount", c.refunded}, {"paymentMethodId", cash}}).status,
                200)
          << c.name;
    }
    // The status is set in the table to reach the point where the invoice can be approved, without
    // going through the repair itself.
    exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Submitted' WHERE \"maintenanceRequestId\" = ?",
         {r});
    auto preview = as(approver, "GET", req(r, "invoice-preview"));
    ASSERT_EQ(preview.status, 200) << preview.res.body;
    // The default of -1 makes a missing field fail. With a default of 0 it would pass unnoticed in
    // the case where everything was refunded.
    EXPECT_DOUBLE_EQ(preview.json().value("depositApplied", -1.0), 100 - c.refunded) << c.name;
    auto res = as(approver, "POST", req(r, "invoice/approve"), {{"repairAmount", 350}, {"paymentMethodId", cash}});
    ASSERT_EQ(res.status, 200) << c.name << " " << res.res.body;
    const int64_t inv = res.json()["repairSalesInvoiceId"].get<int64_t>();
    EXPECT_EQ(text("SELECT CAST(\"salesInvoicePayLineAmount\" AS VARCHAR(30)) FROM \"salesInvoicePayLine\" WHERE "
                   "\"salesInvoiceId\" = ?",
                   {inv}),
              c.collected)
        << c.name;
    EXPECT_EQ(text("SELECT CAST(\"maintenanceRequestDepositAppliedAmount\" AS VARCHAR(30)) FROM \"maintenanceRequest\" "
                   "WHERE \"maintenanceRequestId\" = ?",
                   {r}),
              c.applied)
        << c.name;
    // Tests the first character, which is the terminator in an empty string. net() sums over all
    // journals so far, so its figures fit only the first case, before later ones add their own.
    if (*c.cash == 0) continue;
    // Revenue is the repair once, the till holds 100 + 250 and the customer
    // owes nothing and is owed nothing.
    EXPECT_EQ(net(revenue), "-350.00") << c.name;
    EXPECT_EQ(net(cashCard), c.cash) << c.name;
    EXPECT_EQ(net(receivable), "0.00") << c.name;
  }
  // A second request's deposit is its own: nothing is left to refund once
  // it paid for the repair.
  const int64_t r = depositIntake(100).value("id", int64_t{0});
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Submitted' WHERE \"maintenanceRequestId\" = ?",
       {r});
  // The repair of 60 is smaller than the deposit of 100. The invoice cannot take more than its own
  // total, so the surplus has to go back to the customer first.
  EXPECT_EQ(refusal(as(approver, "POST", req(r, "invoice/approve"), {{"repairAmount", 60}, {"paymentMethodId", cash}})),
            "400 depositRefundRequired");
  // Refunding 50 leaves 50, which fits into the 60, and the same approval now goes through.
  ASSERT_EQ(as(desk, "POST", req(r, "deposit/refund"), {{"amount", 50}, {"paymentMethodId", cash}}).status, 200);
  auto small = as(approver, "POST", req(r, "invoice/approve"), {{"repairAmount", 60}, {"paymentMethodId", cash}});
  ASSERT_EQ(small.status, 200) << small.res.body;
  // Of the 100, 50 were refunded and 50 went into the repair. The part that was applied must count
  // as used up, or the customer would get it back as well.
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}})),
            "400 depositNothingToRefund");
}

}  // namespace

namespace {

using DepositMoneyMore = DepositMoney;

// Repeats the race for one whole deposit twenty times, since a clash of two threads depends on
// timing and a single round can miss it.
TEST_F(DepositMoneyMore, RoundsOfTwoWholeRefundsAtOncePayOnce) {
  for (int round = 0; round < 20; ++round) {
    const int64_t r = depositIntake(25).value("id", int64_t{0});
    // Counted anew for each round, so a double payment in one cannot be hidden by a failure in
    // another.
    std::atomic<int> paid{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&] {
        if (as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}}).status == 200) ++paid;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(paid.load(), 1) << "round " << round;
  }
  // One voucher per round over the whole run. A second payment that answered with an error but
  // left its voucher behind would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\""), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDepositRefundedAmount\" = 25 "
                  "AND \"maintenanceRequestDepositRefundCount\" = 1"),
            20);
}

TEST_F(DepositMoneyMore, APostingFailureLeavesNoVoucherAndTheRequestAsItWas) {
  const int64_t r = depositIntake(60).value("id", int64_t{0});
  // The exception has to exist before the trigger that raises it. The trigger stops only journals
  // of payment vouchers, so the refund fails at the posting of its payout.
  inst.db()->exec_ddl(inst.ctx(), "CREATE EXCEPTION \"testNoPayoutJournal\" 'no payout journal'");
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TRIGGER \"testNoPayoutJournal\" FOR \"journalEntry\" BEFORE INSERT AS BEGIN IF "
                      "(NEW.\"journalEntrySourceType\" = 'paymentVoucher') THEN EXCEPTION \"testNoPayoutJournal\"; END");
  auto pay = as(desk, "POST", req(r, "deposit/refund"), {{"amount", 20}, {"paymentMethodId", cash}});
  EXPECT_EQ(pay.status, 400) << pay.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\""), 0);
  // COALESCE treats NULL and 0 alike: either way, no refund has been recorded on the request.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0) = 0 AND "
                  "COALESCE(\"maintenanceRequestDepositRefundCount\", 0) = 0 AND "
                  "\"maintenanceRequestLastDepositRefundPaymentVoucherId\" IS NULL",
                  {r}),
            1);
}

TEST_F(DepositMoneyMore, EightDepositIntakesAtOnceTakeTheirOwnNumbers) {
  std::vector<std::thread> threads;
  // Counts the intakes answered with 201. The checks below compare the tables with this count and
  // not with 8, so an intake may be refused under load, but it must then leave no rows.
  std::atomic<int> made{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = as(desk, "POST", "/maintenance-requests", intake({{"depositAmount", 5}, {"paymentMethodId", cash}}));
      if (r.status == 201) ++made;
    });
  for (auto& t : threads) t.join();
  // Each one kept has its number and its invoice; none left half.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"maintenanceRequestReceiptNo\") FROM \"maintenanceRequest\""), made.load());
  // A request without an invoice would be an intake that was stored without its deposit.
  EXPECT_EQ(count(
                "SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDepositSalesInvoiceId\" IS NULL"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted'"), made.load());
  // Without this, a run in which every intake failed would pass, since 0 equals 0 in the checks
  // above.
  EXPECT_GE(made.load(), 1);
}

// Intakes of one customer's device at once from two branches, one of them
// refused for its credit method: each kept intake has its branch's next
// receipt, none skipped, and a posted deposit invoice of its own that names
// that receipt; the invoices' numbers all differ; the refused one leaves
// nothing.
TEST_F(DepositMoneyMore, SixteenDepositIntakesOfOneDeviceAtOnce) {
  // Seventeen threads start. Odd ones post as north and even ones as desk, which gives 8 kept
  // intakes to each branch; the last, number 16, is even and so goes to desk with the credit
  // method.
  constexpr int kKept = 16;
  std::vector<std::thread> threads;
  // Sized in advance with a slot for each thread, so the threads write side by side without a
  // lock.
  std::vector<std::string> answers(kKept + 1);
  for (int i = 0; i <= kKept; ++i)
    threads.emplace_back([&, i] {
      auto r = as(i % 2 ? north : desk, "POST", "/maintenance-requests",
                  intake({{"depositAmount", 5}, {"paymentMethodId", i == kKept ? credit : cash}}));
      answers[i] = r.status == 201 ? "201" : refusal(r);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kKept; ++i) EXPECT_EQ(answers[i], "201") << i;
  EXPECT_EQ(answers[kKept], "400 depositRequiresPaidMethod");
  // Eight different sequences within 1 to 8 can only be all of them, so this one count rules out
  // both gaps and repeats. The refused intake ran in the desk branch and must not have used up a
  // number there.
  for (int64_t b : {branch, branch2})
    EXPECT_EQ(count("SELECT COUNT(DISTINCT \"maintenanceRequestSeq\") FROM \"maintenanceRequest\" WHERE "
                    "\"maintenanceRequestBranchId\" = ? AND \"maintenanceRequestSeq\" BETWEEN 1 AND ?",
                    {b, kKept / 2}),
              kKept / 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\""), kKept);
  // A request counts only if its invoice is posted in the same branch and both the invoice's note
  // and its line name the request's own receipt. Counting distinct invoice ids also catches two
  // requests sharing one invoice.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT r.\"maintenanceRequestDepositSalesInvoiceId\") FROM \"maintenanceRequest\" r "
                  "JOIN \"salesInvoice\" i ON i.\"salesInvoiceId\" = r.\"maintenanceRequestDepositSalesInvoiceId\" "
                  "AND i.\"salesInvoiceStatus\" = 'Posted' AND i.\"salesInvoiceBranchId\" = "
                  "r.\"maintenanceRequestBranchId\" AND i.\"salesInvoiceNotes\" = 'Maintenance deposit ' || "
                  "r.\"maintenanceRequestReceiptNo\" JOIN \"salesInvoiceLine\" l ON l.\"salesInvoiceId\" = "
                  "i.\"salesInvoiceId\" AND l.\"salesInvoiceLineTxt\" = i.\"salesInvoiceNotes\" AND "
                  "l.\"salesInvoiceLineNotes\" = i.\"salesInvoiceNotes\""),
            kKept);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"salesInvoiceDocumentNo\") FROM \"salesInvoice\""), kKept);
  // With the refused intake leaving nothing, there are exactly as many invoices as kept requests,
  // so none stands without its request.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), kKept);
}

// The refund gives the deposit's revenue back by a return of its invoice
// and pays the cash out: the trial balance ends as if the unrefunded part
// alone had been taken, revenue and the customer's card with it.
TEST_F(DepositMoneyMore, TheRefundTakesTheDepositOutOfTheTrialBalance) {
  // Each card's closing debit less its credit, by code; cards that close at
  // zero are left out.
  const auto closing = [&] {
    // The report comes in pages; a large page size keeps all of the cards in one reply, since a
    // card on a second page would be missed.
    auto tb = as(owner, "GET", "/reports/trial-balance?pageSize=500");
    EXPECT_EQ(tb.status, 200) << tb.res.body;
    std::map<std::string, double> out;
    const json body = tb.json();
    for (const auto& row : body["items"]) {
      const double net = row.value("closingDebit", 0.0) - row.value("closingCredit", 0.0);
      // Doubles rarely cancel out to an exact zero, so anything within a millionth counts as
      // closed.
      if (std::abs(net) > 1e-6) out[row.value("accountCardCode", "")] = net;
    }
    return out;
  };
  struct Case {
    const char* name;
    double refund;
    std::map<std::string, double> after;
  };
  // A refund of 0 asks for the whole deposit and must leave no trace on any card. With 40 of 100
  // returned, 60 stay in cash on card 111 and 60 as revenue on card 41, the latter negative
  // because it is a credit.
  const std::vector<Case> cases = {
      {"the whole deposit", 0, {}},
      {"a part of it", 40, {{"111", 60}, {"41", -60}}},
  };
  // What the cards moved by since before.
  const auto moved = [&](const std::map<std::string, double>& before) {
    // operator[] starts a missing card at 0, so a card that was open before and is closed now
    // still shows its movement. Cards that did not move are then dropped, which allows a plain
    // comparison with the expected map.
    std::map<std::string, double> out;
    for (const auto& [code, net] : closing()) out[code] = net;
    for (const auto& [code, net] : before) out[code] -= net;
    std::erase_if(out, [](const auto& kv) { return std::abs(kv.second) <= 1e-6; });
    return out;
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, because the cases share one database and a refund of a part
    // leaves its balances behind.
    const auto before = closing();
    const int64_t r = depositIntake(100).value("id", int64_t{0});
    // Checks the deposit on its own first: 100 into cash against 100 revenue, and no other card
    // moved, the customer's included.
    EXPECT_EQ(moved(before), (std::map<std::string, double>{{"111", 100}, {"41", -100}})) << c.name;
    auto pay = as(desk, "POST", req(r, "deposit/refund"), {{"amount", c.refund}, {"paymentMethodId", cash}});
    ASSERT_EQ(pay.status, 200) << c.name << " " << pay.res.body;
    EXPECT_EQ(moved(before), c.after) << c.name;
    // One posted return against this request's own deposit invoice, for the refund of a part just
    // as for the whole.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesReturn\" WHERE \"salesReturnStatus\" = 'Posted' AND "
                    "\"salesReturnOriginalSalesInvoiceId\" = (SELECT \"maintenanceRequestDepositSalesInvoiceId\" FROM "
                    "\"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?)",
                    {r}),
              1)
        << c.name;
  }
  // A refund whose voucher cannot be posted leaves no return either.
  const int64_t r = depositIntake(60).value("id", int64_t{0});
  // The cases above have already left returns behind, so the failed refund is measured against
  // this count and not against zero.
  const int64_t returns = count("SELECT COUNT(*) FROM \"salesReturn\"");
  inst.db()->exec_ddl(inst.ctx(), "CREATE EXCEPTION \"testNoPayoutJournal\" 'no payout journal'");
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TRIGGER \"testNoPayoutJournal\" FOR \"journalEntry\" BEFORE INSERT AS BEGIN IF "
                      "(NEW.\"journalEntrySourceType\" = 'paymentVoucher') THEN EXCEPTION \"testNoPayoutJournal\"; END");
  // The payout's journal is stopped by the trigger. A return that outlived it would take back the
  // revenue while the cash stayed in the till, so both have to be undone together.
  EXPECT_EQ(as(desk, "POST", req(r, "deposit/refund"), {{"paymentMethodId", cash}}).status, 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesReturn\""), returns);
}

}  // namespace

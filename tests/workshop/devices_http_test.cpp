// The customer device routes through the real router: the refusals of the
// registry, serials, owners, the warranty rules, the list and concurrent
// registrations of one serial.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "workshop_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;
using testsupport::WorkshopHttp;

using Devices = WorkshopHttp;

// Each case is a single request whose answer must be one status and one message code. TAKEN1 is
// the only device registered here, so the row count at the end shows that none of the refused
// calls stored anything.
TEST_F(Devices, RefusalsOfTheRegistry) {
  // The row exists and is merely flagged deleted, so the company cases test the flag and not an
  // unknown id.
  const int64_t gone =
      id("INSERT INTO \"iCompany\" (\"iCompanyTxt\", \"iCompanyIsDeleted\") VALUES ('Old', TRUE) "
         "RETURNING \"iCompanyId\"");
  // Has to exist before the cases run: " taken1 " collides with it once blanks are cut and letters
  // are upper-cased.
  create(device("TAKEN1"));
  struct Case {
    const char* name;
    std::string tok, method, target;
    json body;
    // Status, a blank and the message code, the form in which refusal() gives an answer back.
    std::string want;
  };
  // Several cases settle an order or a limit. " ab " is four characters long but two without its
  // blanks, which is too short, while the next test registers "abc". With a wrong kind and a
  // deleted company together, the kind is reported. A path id that is no number gives 400, whereas
  // 99999999999 is a number above the INTEGER limit of 2147483647 and gives 404, as an unknown id
  // would.
  const std::vector<Case> cases = {
      {"short serial with blanks", clerk, "POST", "/customer-devices", device(" ab "), "400 serialRequired"},
      {"no customer", clerk, "POST", "/customer-devices", device("ABC9", {{"customerId", 0}}), "400 customerRequired"},
      {"body of the wrong shape", clerk, "POST", "/customer-devices", json::array(), "400 invalidBody"},
      {"serial of a live device, other case and blanks", clerk, "POST", "/customer-devices", device(" taken1 "),
       "400 serialExists"},
      {"kind and company both wrong", clerk, "POST", "/customer-devices",
       device("ABC1", {{"warrantyKind", "Lifetime"}, {"companyId", gone}}), "400 invalidWarrantyKind"},
      {"deleted company", clerk, "POST", "/customer-devices", device("ABC2", {{"companyId", gone}}),
       "400 invalidCompany"},
      {"unknown agent party", clerk, "POST", "/customer-devices", device("ABC3", {{"agentPartyAccountId", 987654}}),
       "400 invalidAgentPartyAccount"},
      {"without the create right", viewer, "POST", "/customer-devices", device("ABC4"), "403 forbiddenOperation"},
      {"path id not a number", clerk, "GET", "/customer-devices/abc", nullptr, "400 invalidId"},
      {"path id beyond INTEGER", clerk, "GET", "/customer-devices/99999999999", nullptr, "404 notFound"},
      {"update of an id beyond INTEGER", clerk, "PUT", "/customer-devices/99999999999", device("ABC5"), "404 notFound"},
      {"short serial looked up", clerk, "GET", "/customer-devices/by-serial?serial=%20ab", nullptr,
       "400 serialRequired"},
      {"unknown serial", clerk, "GET", "/customer-devices/by-serial?serial=nope", nullptr, "404 notFound"},
  };
  // The cases share this one line, so the name in the failure text is what tells them apart.
  for (const auto& c : cases) EXPECT_EQ(refusal(as(c.tok, c.method, c.target, c.body)), c.want) << c.name;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"customerDevice\""), 1);
}

// Follows one serial through registration, reading, update, lookup, deletion and a second
// registration. The steps build on each other: the serial is free again only after the delete.
TEST_F(Devices, SerialsAreStoredUpperCasedAndFreedByADelete) {
  const int64_t type = id("INSERT INTO \"deviceType\" (\"deviceTypeTxt\") VALUES ('Tablet') RETURNING \"deviceTypeId\"");
  // A zero reference means none: typeTxtId 0 must read back as null and, as the column check below
  // shows, be stored as NULL.
  const int64_t d = create(device("abc", {{"typeTxtId", 0}, {"companyId", company}, {"imageId", 0}}));
  auto r = asClerk("GET", path(d));
  // Stops the test here on a failure, because the lines below index into the body.
  ASSERT_EQ(r.status, 200) << r.res.body;
  json j = r.json();
  EXPECT_EQ(j["customerDevice"]["serial"], "ABC");
  EXPECT_EQ(j["customerDevice"]["typeTxtId"], nullptr);
  EXPECT_EQ(j["customerDevice"]["companyTxt"], "ACME");
  EXPECT_EQ(j["customerDevice"]["warrantyKind"], "None");
  EXPECT_EQ(j["summary"]["priorMaintenanceCount"], 0);
  // Reads the column itself, since a stored 0 could also be shown as null by the route. text()
  // gives "<null>" for NULL.
  EXPECT_EQ(text("SELECT \"customerDeviceTypeTxtId\" FROM \"customerDevice\" WHERE \"customerDeviceId\" = ?", {d}),
            "<null>");

  // The update keeps its own serial; company 0 clears the company.
  r = asClerk("PUT", path(d), device(" abc ", {{"typeTxtId", type}, {"companyId", 0}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["customerDevice"]["typeTxt"], "Tablet");
  EXPECT_EQ(r.json()["customerDevice"]["companyId"], nullptr);

  // The query decodes to " abc " and still finds the device stored as "ABC", so the lookup cleans
  // the serial as registration does.
  r = asClerk("GET", "/customer-devices/by-serial?serial=%20abc%20");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["customerDevice"]["id"], d);

  // The device is still live, so its serial is taken. The same serial is accepted after the delete
  // below.
  EXPECT_EQ(refusal(asClerk("POST", "/customer-devices", device(" abc "))), "400 serialExists");
  ASSERT_EQ(asClerk("DELETE", path(d)).status, 200);
  // A deleted device answers like one that never existed.
  EXPECT_EQ(refusal(asClerk("DELETE", path(d))), "404 notFound");
  const int64_t again = create(device("ABC"));
  // A higher id shows that a new row was made and the deleted one was not revived.
  EXPECT_GT(again, d);
}

// A Delivered request ties the device to its customer and forbids its deletion. Cancelled and
// deleted requests do neither, which the second device shows with one of each.
TEST_F(Devices, OwnersAndHistoryLockTheDevice) {
  const int64_t delivered = create(device("DLV1"));
  request(delivered, "Delivered", 1);
  const int64_t cancelled = create(device("CNC1"));
  request(cancelled, "Cancelled", 2);
  request(cancelled, "Approved", 3);
  // The Approved request is flagged deleted by its sequence number, so the device keeps a history
  // that must not count.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE WHERE \"maintenanceRequestSeq\" = 3");

  // Serial and device stay the same and just the customer differs, so the refusal comes from the
  // owner change. The next call repeats the update with the old owner and passes.
  EXPECT_EQ(refusal(asClerk("PUT", path(delivered), device("DLV1", {{"customerId", customer2}}))),
            "400 customerDeviceCustomerLocked");
  EXPECT_EQ(asClerk("PUT", path(delivered), device("DLV1")).status, 200);  // same owner
  auto r = asClerk("PUT", path(cancelled), device("CNC1", {{"customerId", customer2}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["customerDevice"]["customerTxt"], "Omar");

  EXPECT_EQ(refusal(asClerk("DELETE", path(delivered))), "400 customerDeviceInUse");
  r = asClerk("GET", path(delivered));
  // The Delivered request that locks the device is also the one counted as prior maintenance.
  EXPECT_EQ(r.json()["summary"]["priorMaintenanceCount"], 1);
  EXPECT_EQ(asClerk("DELETE", path(cancelled)).status, 200);
}

// Registers one device per case and compares either the refusal or the values read back, then
// follows a device that changes from agent to shop warranty.
TEST_F(Devices, WarrantyRules) {
  // Odd case and blanks on purpose: the invoice must still count as posted in the case that has no
  // other proof.
  const int64_t posted = invoice(customer, "  posted ");
  const int64_t draft = invoice(customer, "Draft");
  // Posted as well, so its case can fail only because the invoice belongs to another customer.
  const int64_t others = invoice(customer2, "Posted");
  struct Case {
    const char* name;
    // Passed to device() as the keys that make the case; the serial is set by the loop.
    json keys;
    std::string want;  // "201" or the refusal
    json stored;       // keys of the device read that must hold
  };
  // Dates are read in several forms and given back in one: "2031-02-03 10:00:00" becomes
  // "2031-02-03T10:00:00Z" and "2031/02/03" becomes midnight of that day. An unreadable start is
  // dropped, but an unreadable end counts as missing and refuses an agent warranty. Start and end
  // may be equal. A shop warranty needs an end or a posted invoice; a source text alone is no
  // proof, and an unposted invoice is refused even beside a valid end.
  const std::vector<Case> cases = {
      {"kind in lower case with blanks",
       {{"warrantyKind", " shopwarranty "}, {"shopWarrantyEndsAt", "2031-01-01"}},
       "201",
       {{"warrantyKind", "ShopWarranty"}, {"warrantyEndsAt", "2031-01-01T00:00:00Z"}}},
      {"empty kind clears what is sent",
       {{"warrantyKind", ""}, {"agentWarrantyEndsAt", "2031-01-01"}, {"shopWarrantySource", "till"}},
       "201",
       {{"warrantyKind", "None"}, {"agentWarrantyEndsAt", ""}, {"shopWarrantySource", ""}}},
      {"agent with an end only",
       {{"warrantyKind", "AgentWarranty"}, {"agentWarrantyEndsAt", "2031-02-03 10:00:00"}},
       "201",
       {{"agentWarrantyStartsAt", ""}, {"warrantyEndsAt", "2031-02-03T10:00:00Z"}}},
      {"agent start not a date",
       {{"warrantyKind", "AgentWarranty"}, {"agentWarrantyStartsAt", "x"}, {"agentWarrantyEndsAt", "2031/02/03"}},
       "201",
       {{"agentWarrantyStartsAt", ""}, {"agentWarrantyEndsAt", "2031-02-03T00:00:00Z"}}},
      {"agent end not a date",
       {{"warrantyKind", "AgentWarranty"}, {"agentWarrantyEndsAt", "x"}},
       "400 agentWarrantyEndRequired",
       nullptr},
      {"agent start after end",
       {{"warrantyKind", "AgentWarranty"},
        {"agentWarrantyStartsAt", "2031-03-01"},
        {"agentWarrantyEndsAt", "2031-02-01"}},
       "400 warrantyStartAfterEnd",
       nullptr},
      {"equal start and end",
       {{"warrantyKind", "ShopWarranty"}, {"shopWarrantyStartsAt", "2031-03-01"}, {"shopWarrantyEndsAt", "2031-03-01"}},
       "201",
       {{"warrantyStartsAt", "2031-03-01T00:00:00Z"}}},
      {"shop with a posted invoice only",
       {{"warrantyKind", "ShopWarranty"}, {"shopWarrantySalesInvoiceId", posted}},
       "201",
       {{"shopWarrantySalesInvoiceId", posted}, {"shopWarrantyEndsAt", ""}}},
      {"shop without proof",
       {{"warrantyKind", "ShopWarranty"}, {"shopWarrantySource", "receipt"}},
       "400 shopWarrantyProofRequired",
       nullptr},
      {"shop end with an unposted invoice",
       {{"warrantyKind", "ShopWarranty"}, {"shopWarrantyEndsAt", "2031-01-01"}, {"shopWarrantySalesInvoiceId", draft}},
       "400 shopWarrantyProofRequired",
       nullptr},
      {"another customer's invoice",
       {{"warrantyKind", "ShopWarranty"}, {"shopWarrantySalesInvoiceId", others}},
       "400 shopWarrantyInvoiceCustomerMismatch",
       nullptr},
  };
  // Gives the serials WAR1, WAR2 and so on; with one shared serial the cases after the first
  // accepted one would be refused as serialExists.
  int n = 0;
  for (const auto& c : cases) {
    auto r = asClerk("POST", "/customer-devices", device("WAR" + std::to_string(++n), c.keys));
    if (c.want != "201") {
      EXPECT_EQ(refusal(r), c.want) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 201) << c.name << " " << r.res.body;
    const json row = asClerk("GET", path(r.json()["id"])).json()["customerDevice"];
    // value() with a default turns a missing key into a plain mismatch with "<absent>" instead of
    // passing over it.
    for (const auto& [k, v] : c.stored.items()) EXPECT_EQ(row.value(k, json("<absent>")), v) << c.name << " " << k;
  }

  // Agent to shop erases the agent values.
  const int64_t d = create(device("SWITCH", {{"warrantyKind", "AgentWarranty"},
                                             {"agentWarrantySource", "maker"},
                                             {"agentWarrantyEndsAt", "2031-01-01"}}));
  ASSERT_EQ(asClerk("PUT", path(d),
                    device("SWITCH", {{"warrantyKind", "ShopWarranty"}, {"shopWarrantyEndsAt", "2032-01-01"}}))
                .status,
            200);
  // Asks the columns for NULL, because an erased value is read as an empty string and would not
  // show what is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"customerDevice\" WHERE \"customerDeviceId\" = ? AND "
                  "\"customerDeviceAgentWarrantyEndsAt\" IS NULL AND \"customerDeviceAgentWarrantySource\" IS NULL",
                  {d}),
            1);
  // A stored device without a kind reads "None" and no period.
  exec(
      "UPDATE \"customerDevice\" SET \"customerDeviceWarrantyKind\" = NULL, \"customerDeviceShopWarrantyEndsAt\" = NULL "
      "WHERE \"customerDeviceId\" = ?",
      {d});
  const json row = asClerk("GET", path(d)).json()["customerDevice"];
  EXPECT_EQ(row["warrantyKind"], "None");
  // For a device without a warranty the period keys are left out of the body altogether, not sent
  // empty.
  EXPECT_FALSE(row.contains("warrantyStartsAt"));
  EXPECT_FALSE(row.contains("warrantyEndsAt"));
}

// Two devices that differ in company, customer and model show which filter finds which. A bulk
// insert then takes the list far beyond a usual page.
TEST_F(Devices, ListFiltersSearchesAndTakesEveryDeviceWithAll) {
  create(device("LISTA", {{"companyId", company}}));
  create(device("LISTB", {{"customerId", customer2}, {"model", "Pixel"}}));
  // Gives the serials in the order of the answer, so one comparison covers both filter and
  // sorting. It uses EXPECT because an ASSERT cannot stand in a lambda that returns a value.
  auto ids = [&](const std::string& q) {
    auto r = asClerk("GET", "/customer-devices" + q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<std::string> out;
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it["serial"]);
    return out;
  };
  // "acme" occurs in the company name and not in the serial, so the match comes from the joined
  // company and ignores case.
  EXPECT_EQ(ids("?search=acme"), std::vector<std::string>{"LISTA"});
  EXPECT_EQ(ids("?q=pix"), std::vector<std::string>{"LISTB"});
  EXPECT_EQ(ids("?customerId=" + std::to_string(customer2)), std::vector<std::string>{"LISTB"});
  // A customerId that is no number is ignored rather than refused, so both devices come back, and
  // the sort key is accepted in upper case.
  EXPECT_EQ(ids("?customerId=x&sortBy=SERIAL&sortDir=desc"), (std::vector<std::string>{"LISTB", "LISTA"}));
  EXPECT_EQ(ids("?sortBy=customer"), (std::vector<std::string>{"LISTA", "LISTB"}));  // Hala before Omar

  // One block on the server adds 11998 rows, i from 0 to 11997. With LISTA and LISTB that makes
  // 12000.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 11998) DO BEGIN "
      "INSERT INTO \"customerDevice\" (\"customerDeviceCustomerId\", \"customerDeviceSerial\", "
      "\"customerDeviceWarrantyKind\") VALUES (" +
      std::to_string(customer) + ", 'BULK' || :i, 'None'); i = i + 1; END END");
  // all=true outweighs pageSize=10: the answer is a single page that reports its real size of
  // 12000.
  auto r = asClerk("GET", "/customer-devices?all=true&pageSize=10");
  ASSERT_EQ(r.status, 200) << r.res.body.substr(0, 200);
  const json j = r.json();
  EXPECT_EQ(j["items"].size(), 12000u);
  EXPECT_EQ(j["pageSize"], 12000);
  EXPECT_EQ(j["page"], 1);
  EXPECT_EQ(j["totalCount"], 12000);
  // Sorting both sides makes the order of the keys irrelevant while a missing or an extra key
  // still fails.
  const std::vector<std::string> keys = {"status", "items", "totalCount", "page", "pageSize"};
  std::vector<std::string> got;
  for (const auto& [k, v] : j.items()) got.push_back(k);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = keys;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Eight threads register the same serial at once. One must get 201 and the other seven the
// ordinary serialExists refusal; any other answer, such as a raw database conflict, is a failure.
TEST_F(Devices, ConcurrentRegistrationsOfOneSerialLeaveOneDevice) {
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = asClerk("POST", "/customer-devices", device("RACE1"));
      if (r.status == 201) ++created;
      else if (refusal(r) == "400 serialExists") ++refused;
      else ADD_FAILURE() << r.status << " " << r.res.body;
    });
  }
  // The threads write to the counters by reference, so all of them must end before the counts are
  // read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"customerDevice\" WHERE \"customerDeviceSerial\" = 'RACE1'"), 1);
}

// The hint names a ticket of the device whose repair guarantee still runs. With two such tickets
// the higher ticket id wins, and without any the key is absent.
TEST_F(Devices, RepairGuaranteeHint) {
  const int64_t d = create(device("GRT1"));
  // Inserts the ticket straight into the table and returns its id, so the test decides in which
  // order the ids are given.
  auto ticketFor = [&](int64_t req) {
    return id(
        "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
        "\"maintenanceTicketStatus\") VALUES (?, 'Submitted') RETURNING \"maintenanceTicketId\"",
        {req});
  };
  const auto hint = [&](const std::string& q) {
    return asClerk("GET", "/maintenance-requests/repair-guarantee-hint" + q);
  };
  EXPECT_EQ(refusal(hint("?customerDeviceId=x")), "400 customerDeviceRequired");
  EXPECT_EQ(refusal(hint("")), "400 customerDeviceRequired");
  EXPECT_EQ(refusal(as(viewer, "GET", "/maintenance-requests/repair-guarantee-hint?customerDeviceId=1")),
            "403 forbiddenOperation");
  auto r = hint("?customerDeviceId=" + std::to_string(d));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_FALSE(r.json().contains("hint"));

  const int64_t first = request(d, "Delivered", 1), second = request(d, "Delivered", 2),
                past = request(d, "Delivered", 3);
  ticketFor(first);
  // The ticket of the expired guarantee is made after this one, so choosing the newest ticket
  // without looking at the end date would give a wrong id.
  const int64_t higher = ticketFor(second);
  ticketFor(past);
  // Dates relative to now keep the test valid on any day. Both requests get their end from one
  // statement, so the end date does not favour either.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestRepairGuaranteeEndsAt\" = DATEADD(30 DAY TO "
      "CURRENT_TIMESTAMP) WHERE \"maintenanceRequestId\" IN (?, ?)",
      {first, second});
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestRepairGuaranteeEndsAt\" = DATEADD(-1 DAY TO "
      "CURRENT_TIMESTAMP) WHERE \"maintenanceRequestId\" = ?",
      {past});
  r = hint("?customerDeviceId=" + std::to_string(d));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["hint"]["ticketId"], higher);
  EXPECT_FALSE(r.json()["hint"].value("endsAt", "").empty());
}

}  // namespace

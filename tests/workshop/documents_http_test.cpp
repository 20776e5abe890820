// Request and ticket documents, the intake receipt and the job card, through
// the real router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Adds nothing of its own; it gives these tests their name over the ticket fixture.
class Documents : public testsupport::WorkshopTickets {};

// Walks one document through its life. Writing is possible while the request is Received and
// refused once it is Dispatched, but reading stays open.
TEST_F(Documents, RequestDocumentsChangeOnlyAtTheCounter) {
  const int64_t r = request(dev, "Received", 1);
  const std::string docs = req(r, "documents");
  EXPECT_EQ(refusal(asClerk("POST", docs, {{"txt", "photo"}})), "400 fileRequired");
  // The missing file is reported before the unknown request 999; with a file in the body, the next
  // line gets 404.
  EXPECT_EQ(refusal(asClerk("POST", req(999, "documents"), {{"txt", "photo"}})), "400 fileRequired");
  EXPECT_EQ(refusal(asClerk("POST", req(999, "documents"), {{"fileId", 5}})), "404 notFound");
  EXPECT_TRUE(asClerk("GET", docs).json()["items"].empty());
  auto made = asClerk("POST", docs, {{"txt", " front "}, {"fileId", 5}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  EXPECT_EQ(made.json()["item"]["txt"], "front");
  const int64_t doc = made.json()["item"]["id"].get<int64_t>();
  const std::string one = docs + "/" + std::to_string(doc);
  auto upd = asClerk("PUT", one, {{"txt", "back"}});
  ASSERT_EQ(upd.status, 200) << upd.res.body;
  EXPECT_EQ(upd.json()["item"]["fileId"], 5) << "a caption-only update keeps the file";
  const int64_t r2 = request(dev, "Received", 2);
  // The document exists but belongs to the first request, so addressing it through the second one
  // must not reach it.
  EXPECT_EQ(refusal(asClerk("PUT", req(r2, "documents/" + std::to_string(doc)), {{"txt", "x"}})), "404 notFound");
  EXPECT_EQ(refusal(asClerk("DELETE", req(r2, "documents/" + std::to_string(doc)))), "404 notFound");
  // An update under an unknown request answers 400 with notFound, unlike the 404 that a new
  // document gets there.
  EXPECT_EQ(refusal(asClerk("PUT", req(999, "documents/" + std::to_string(doc)), {{"txt", "x"}})), "400 notFound");
  // An empty caption is a real value and is stored, whereas a caption missing from the body would
  // leave things as they are only for the file.
  ASSERT_EQ(asClerk("PUT", one, {{"txt", ""}}).status, 200);
  auto listed = asClerk("GET", docs).json()["items"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["txt"], "");
  EXPECT_EQ(listed[0]["requestId"], r);

  // The status is set in the table, without the dispatch route, so nothing but the status can
  // cause the refusals.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Dispatched' WHERE \"maintenanceRequestId\" = ?",
       {r});
  EXPECT_EQ(refusal(asClerk("POST", docs, {{"fileId", 6}})), "400 requestNotEditable");
  EXPECT_EQ(refusal(asClerk("PUT", one, {{"fileId", 6}})), "400 requestNotEditable");
  EXPECT_EQ(refusal(asClerk("DELETE", one)), "400 requestNotEditable");
  EXPECT_EQ(asClerk("GET", docs).json()["items"].size(), 1u);
  // Going back to Received opens the documents again: the rule looks at the present status and
  // keeps no separate lock.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Received' WHERE \"maintenanceRequestId\" = ?",
       {r});
  EXPECT_EQ(asClerk("DELETE", one).status, 200);
  EXPECT_EQ(refusal(asClerk("DELETE", one)), "404 notFound");
  EXPECT_EQ(refusal(asClerk("GET", "/maintenance-requests/x/documents")), "400 invalidId");
}

// Documents can be added from the start of work on, by the ticket's own technician; the
// coordinator may change them too.
TEST_F(Documents, TicketDocumentsBelongToTheTicketInWork) {
  // Holds the work right in the same branch but is not the ticket's technician, so his refusal is
  // about whose ticket it is.
  const auto bilal = tech("bilal", "EMP-2", "Bilal", branch, {"maintenance.ticket.work"});
  const int64_t t = dispatch(request(dev, "Received", 1), ali.id);
  const std::string docs = tk(t, "documents");
  // The ticket is dispatched but not started. The same technician may add a document after
  // start-work.
  EXPECT_EQ(refusal(as(ali.tok, "POST", docs, {{"fileId", 3}})), "400 ticketNotEditable");
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "start-work")).status, 200);
  EXPECT_EQ(refusal(as(bilal.tok, "POST", docs, {{"fileId", 3}})), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(ali.tok, "POST", docs, {{"txt", "x"}})), "400 fileRequired");
  auto made = as(ali.tok, "POST", docs, {{"txt", "test report"}, {"fileId", 3}});
  ASSERT_EQ(made.status, 200) << made.res.body;
  EXPECT_EQ(made.json()["item"]["type"], "Attachment");
  const int64_t doc = made.json()["item"]["id"].get<int64_t>();
  const std::string one = docs + "/" + std::to_string(doc);
  ASSERT_EQ(as(ali.tok, "PUT", one, {{"txt", "photo"}, {"type", "Photo"}}).status, 200);
  // Leaves out both type and file. The type falls back from "Photo" to "Attachment", while the
  // file stays 3, so an update treats the two differently.
  auto upd = as(coord, "PUT", one, {{"txt", "photo 2"}});
  ASSERT_EQ(upd.status, 200) << upd.res.body;
  EXPECT_EQ(upd.json()["item"]["type"], "Attachment");
  EXPECT_EQ(upd.json()["item"]["fileId"], 3);
  auto listed = as(ali.tok, "GET", docs).json()["items"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["type"], "Attachment");
  EXPECT_EQ(listed[0]["maintenanceTicketId"], t);
  EXPECT_EQ(as(ali.tok, "DELETE", one).status, 200);
  EXPECT_EQ(refusal(as(ali.tok, "DELETE", one)), "404 notFound");
  EXPECT_EQ(refusal(as(ali.tok, "GET", tk(999, "documents"))), "404 notFound");
}

// Compares the receipt of a user with the print right alone with that of the coordinator, then
// checks accessories and the branch rule.
TEST_F(Documents, ReceiptPrintsWhatTheCustomerTakesHome) {
  const std::string printer = user("printer", branch, {"maintenance.request.print"});
  // Given a company as well as a free-text brand, to show that the receipt prints the company name
  // as the brand.
  const int64_t shiny = create(device("TK2", {{"companyId", company}}));
  exec("UPDATE \"customerDevice\" SET \"customerDeviceBrand\" = 'Free text' WHERE \"customerDeviceId\" = ?", {shiny});
  const int64_t r = request(shiny, "Received", 1);
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestEstimatedCost\" = 80, \"maintenanceRequestDepositAmount\" = "
      "20, \"maintenanceRequestReceiptNo\" = 'MR-000001' WHERE \"maintenanceRequestId\" = ?",
      {r});
  auto plain = as(printer, "GET", req(r, "receipt-print"));
  ASSERT_EQ(plain.status, 200) << plain.res.body;
  const json rc = plain.json()["receipt"];
  EXPECT_EQ(rc["requestId"], r);
  EXPECT_EQ(rc["receiptNo"], "MR-000001");
  // Without the right to see costs the amounts are printed as 0, not left out; the coordinator
  // reads 80 and 20 from the same row.
  EXPECT_EQ(rc["estimatedCost"], 0);
  EXPECT_EQ(rc["depositAmount"], 0);
  // No accessories gives null, not an empty array.
  EXPECT_TRUE(rc["accessories"].is_null());
  EXPECT_EQ(rc["branchName"], "Main");
  EXPECT_EQ(rc["deviceBrand"], "ACME");
  EXPECT_EQ(rc["customerName"], "Hala");
  auto costly = as(coord, "GET", req(r, "receipt-print")).json()["receipt"];
  EXPECT_EQ(costly["estimatedCost"], 80);
  EXPECT_EQ(costly["depositAmount"], 20);

  const int64_t pen =
      id("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\") VALUES ('Pen') RETURNING "
         "\"deviceAccessoryId\"");
  const int64_t blank =
      id("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\") VALUES (' ') RETURNING "
         "\"deviceAccessoryId\"");
  // The pen is added twice and the blank one once. The receipt lists "Pen" two times: repeats are
  // kept and texts of blanks alone are dropped.
  for (int64_t a : {pen, blank, pen})
    exec(
        "INSERT INTO \"maintenanceRequestAccessory\" (\"maintenanceRequestAccessoryMaintenanceRequestId\", "
        "\"maintenanceRequestAccessoryTxtId\") VALUES (?, ?)",
        {r, a});
  // 777 is simply not the printer's branch. The request is moved back afterwards so that the
  // accessories can be read.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestBranchId\" = 777 WHERE \"maintenanceRequestId\" = ?", {r});
  // Another branch's receipt is not printed.
  EXPECT_EQ(refusal(as(printer, "GET", req(r, "receipt-print"))), "403 forbiddenOperation");
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestBranchId\" = ? WHERE \"maintenanceRequestId\" = ?",
       {branch, r});
  auto moved = as(printer, "GET", req(r, "receipt-print")).json()["receipt"];
  // Two plain strings make a JSON array here; the library builds an object only from a list of
  // pairs.
  EXPECT_EQ(moved["accessories"], json({"Pen", "Pen"}));
  EXPECT_EQ(refusal(as(printer, "GET", req(9999, "receipt-print"))), "404 notFound");
  EXPECT_EQ(refusal(as(viewer, "GET", req(r, "receipt-print"))), "403 forbiddenOperation");
}

// The job card shows materials and charges as the ticket gains them, hides prices from a user
// without the cost right and follows the branch of the request.
TEST_F(Documents, JobCardFollowsTheTicket) {
  // Must come before the insert below, which needs the item table.
  catalog::ensureItemSchema(inst.ctx(), inst.db());
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t t = inWork(1);
  // Has view and work rights in the branch but no right to costs, so the charge of 30 reads as 0
  // for this user.
  const std::string bench = user("bench", branch, {"maintenance.ticket.view", "maintenance.ticket.work"});
  auto empty = as(bench, "GET", tk(t, "job-card-print"));
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_TRUE(empty.json()["jobCard"]["materials"].is_null());
  EXPECT_TRUE(empty.json()["jobCard"]["charges"].is_null());
  EXPECT_EQ(empty.json()["jobCard"]["technicianTxt"], "EMP-1 \u2014 Ali");
  material(t, part, 2, 2, 50, 0, ali.id);
  ASSERT_EQ(as(coord, "POST", tk(t, "charge-lines"), {{"txt", "Labour"}, {"unitPrice", 30}}).status, 200);
  const json card = as(coord, "GET", tk(t, "job-card-print")).json()["jobCard"];
  ASSERT_EQ(card["materials"].size(), 1u);
  // Compares the whole object, so a price slipping into a material line would fail the test even
  // for the coordinator.
  EXPECT_EQ(card["materials"][0], json({{"itemCode", "P1"}, {"itemTxt", "Screen"}, {"qty", 2}}));
  EXPECT_EQ(card["charges"][0]["unitPrice"], 30);
  EXPECT_EQ(as(bench, "GET", tk(t, "job-card-print")).json()["jobCard"]["charges"][0]["unitPrice"], 0)
      << "without cost view";
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "return-unrepaired"), {{"returnReason", "no"}}).status, 200);
  // After the device is returned unrepaired, the card has no materials left, and the list is null
  // again.
  EXPECT_TRUE(as(coord, "GET", tk(t, "job-card-print")).json()["jobCard"]["materials"].is_null());

  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // Without a WHERE this moves every request, the one behind the ticket included. The card's
  // branch rule therefore reads the request.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestBranchId\" = ?", {north});
  EXPECT_EQ(refusal(as(bench, "GET", tk(t, "job-card-print"))), "403 forbiddenOperation");
  // The same rights as the bench user but branch 0, which ties the user to no branch, so the card
  // opens.
  const std::string anywhere = user("anywhere", 0, {"maintenance.ticket.view", "maintenance.ticket.work"});
  EXPECT_EQ(as(anywhere, "GET", tk(t, "job-card-print")).status, 200);
  EXPECT_EQ(refusal(as(bench, "GET", "/maintenance-tickets/x/job-card-print")), "400 invalidId");
}

}  // namespace

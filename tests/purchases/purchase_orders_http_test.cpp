// Purchase orders through the real route table: the write checks, the
// status moves, the numbers and the list.
#include <gtest/gtest.h>

#include <thread>

#include "purchases/documents.hpp"
#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"

namespace qorvan::purchases::testing {
namespace {

// Serves as the list and create address, and as the base that path() extends with an id for GET,
// PUT and DELETE.
constexpr const char* kOrders = "/api/v1/purchase-orders";

// Adds nothing to the shared fixture; a class of its own gives these tests their own suite name.
class PurchaseOrdersHttp : public PurchaseHttp {};

// Each row holds a label, the method, the path, the body and the expected "status code" text.
// Every body is the accepted default order with one thing changed, so a refusal can only come from
// that change. The rows share the two drafts created first.
TEST_F(PurchaseOrdersHttp, WritesAreRefusedWithTheirCodes) {
  const json draft = order();
  const json other = order();
  // PUT rows aim at this draft. It has to stay a Draft through the whole table, because a locked
  // order would answer documentLocked before the check under test.
  const std::string put = path(kOrders, draft["id"]);
  // Belongs to the other draft, so sending it in an edit of the first one must be refused rather
  // than move or overwrite that line.
  const json otherLine = other["lines"][0]["id"];
  // Replaces the default lines as a whole, so the array passed in is all the order has.
  auto withLines = [&](json lines) { return orderBody({{"lines", lines}}).dump(); };
  expectRefusals({
      {"create confirmed", "POST", kOrders, orderBody({{"status", "Confirmed"}}).dump(), "400 invalidStatus"},
      {"unknown status", "POST", kOrders, orderBody({{"status", "Open"}}).dump(), "400 invalidStatus"},
      {"lower-case confirmed", "PUT", put, orderBody({{"status", "confirmed"}}).dump(), "400 invalidStatusTransition"},
      {"draft to closed", "PUT", put, orderBody({{"status", "Closed"}}).dump(), "400 invalidStatusTransition"},
      {"customer as vendor", "POST", kOrders, orderBody({{"vendorId", customer}}).dump(), "400 invalidVendor"},
      {"no vendor", "POST", kOrders, orderBody({{"vendorId", nullptr}}).dump(), "400 vendorRequired"},
      {"huge vendor id", "POST", kOrders, orderBody({{"vendorId", int64_t{1} << 40}}).dump(), "400 invalidVendor"},
      {"no lines", "POST", kOrders, orderBody({{"lines", json::array()}}).dump(), "400 linesRequired"},
      {"bad date", "POST", kOrders, orderBody({{"docDate", "2024-13-01"}}).dump(), "400 invalidDate"},
      {"bad delivery date", "POST", kOrders, orderBody({{"expectedDeliveryDate", "soon"}}).dump(),
       "400 invalidExpectedDeliveryDate"},
      {"negative rate", "POST", kOrders, orderBody({{"exchangeRate", -1}}).dump(), "400 negativeNotAllowed"},
      {"missing warehouse", "POST", kOrders, orderBody({{"warehouseId", 999}}).dump(), "400 invalidWarehouse"},
      {"missing doc type", "POST", kOrders, orderBody({{"docTypeId", 999}}).dump(), "400 invalidDocType"},
      {"unknown item without name", "POST", kOrders, withLines({{{"itemId", 9999}, {"qty", 1}}}), "400 itemTxtRequired"},
      {"zero quantity", "POST", kOrders, withLines({line(0)}), "400 invalidQty"},
      {"other item's unit", "POST", kOrders, withLines({{{"itemId", dated}, {"qty", 1}, {"itemUnitId", boxUnit}}}),
       "400 invalidItemUnit"},
      {"unit differs from item unit", "POST", kOrders,
       withLines({line(1, 1, {{"itemUnitId", boxUnit}, {"unitId", piece}})}), "400 unitMismatch"},
      {"discount above gross", "POST", kOrders, withLines({line(1, 5, {{"discountAmount", 6}})}),
       "400 discountExceedsGross"},
      {"another order's line", "PUT", put, withLines({line(1, 1, {{"id", otherLine}})}), "400 invalidLine"},
      {"text id", "GET", path(kOrders, 0), "", "400 invalid id"},
      {"not a number", "GET", std::string(kOrders) + "/x1", "", "400 invalid id"},
      {"missing order", "GET", path(kOrders, 424242), "", "404 notFound"},
      {"body of wrong shape", "POST", kOrders, R"({"vendorId":"one"})", "400 invalid request body"},
  });
  // The refused edit left the lines as they were.
  EXPECT_EQ(get(put).json()["item"]["linesCount"], 1);
  // The refused edit named this line with quantity 1. Still reading the default 3 shows that
  // nothing was written through the foreign id.
  EXPECT_EQ(get(path(kOrders, other["id"])).json()["item"]["lines"][0]["qty"], 3.0);
}

// The four lines cover a discounted line with a defaulted tax rate, a line with its own rate, free
// text without a known item, and a box unit. The subtotal and total of 999 in the body must lose
// to the computed figures.
TEST_F(PurchaseOrdersHttp, LinesAreResolvedAndTotalsComputed) {
  // A rate of 0 counts as not given and is stored as 1, which is why baseTotal equals total
  // further down.
  const json o = order({{"exchangeRate", 0},
                        {"subtotal", 999},
                        {"total", 999},
                        {"lines", json::array({line(3, 10, {{"taxId", tax}, {"taxPercent", 0}, {"discountPercent", 10}}),
                                               line(2, 5, {{"taxId", tax}, {"taxPercent", 5}}),
                                               {{"itemId", 9999}, {"itemTxt", "Loose goods"}, {"qty", 1}},
                                               line(1, 1, {{"itemUnitId", boxUnit}, {"sortOrder", 0}})})}});
  // Checked before the lines, since the base total depends on it.
  EXPECT_EQ(o["exchangeRate"], 1.0);
  const json& l = o["lines"];
  ASSERT_EQ(l.size(), 4u);
  // Sort order 0 stays 0 and reads first.
  EXPECT_EQ(l[0]["itemUnitId"], boxUnit);
  // Only itemUnitId was sent; the unit, its text and its conversion rate are filled in from the
  // item unit.
  EXPECT_EQ(l[0]["unitId"], box);
  EXPECT_EQ(l[0]["unitTxt"], "Box");
  EXPECT_EQ(l[0]["conversionRate"], 12.0);
  // Quantity 1 times the conversion rate 12 gives 12 base pieces.
  EXPECT_EQ(l[0]["qtyBase"], 12.0);
  EXPECT_EQ(l[1]["taxPercent"], 15.0);  // 0 takes the tax's
  // 3 × 10 = 30, less 10 percent is 27, and 15 percent of 27 is 4.05: tax is taken after the
  // discount.
  EXPECT_EQ(l[1]["taxAmount"], 4.05);
  EXPECT_EQ(l[1]["taxTxt"], "VAT");
  // This line was sent first without a sort order and gets 1, so the box line with its explicit 0
  // comes before it although it was sent last.
  EXPECT_EQ(l[1]["sortOrder"], 1);
  EXPECT_EQ(l[1]["itemCode"], "C-Rice");
  EXPECT_EQ(l[1]["warehouseId"], warehouse);  // the header's
  // A rate other than 0 is kept as sent, even though the tax itself carries 15.
  EXPECT_EQ(l[2]["taxPercent"], 5.0);
  // The item id is unknown, but a line that brings its own text is accepted; without the text the
  // same id is refused with itemTxtRequired.
  EXPECT_EQ(l[3]["itemTxt"], "Loose goods");
  // 27 + 10 + 0 + 1 = 38. The free-text line has no price and adds nothing.
  EXPECT_EQ(o["subtotal"], 38.0);
  // 4.05 from the first line plus 5 percent of 10, which is 0.50.
  EXPECT_EQ(o["taxAmount"], 4.55);
  EXPECT_EQ(o["total"], 42.55);
  EXPECT_EQ(o["baseTotal"], 42.55);
  EXPECT_EQ(o["vendorTxt"], "Al Noor Trading");
  EXPECT_EQ(o["status"], "Draft");
}

// Follows one order from Draft to Confirmed to Closed, trying edits and moves at each stage. The
// steps build on each other, so their order matters.
TEST_F(PurchaseOrdersHttp, StatusMoves) {
  const json o = order({{"notes", "first"}});
  const std::string put = path(kOrders, o["id"]);
  // A draft edit replaces the lines: the one left out is soft-deleted.
  auto r = send("PUT", put, orderBody({{"notes", "second"}, {"lines", json::array({line(5, 2)})}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["notes"], "second");
  // Counts the row left behind by the original line; the replacement line is live and not counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseOrderLine\" WHERE \"purchaseOrderId\" = ? "
                  "AND \"purchaseOrderLineIsDeleted\" = TRUE",
                  {o["id"].get<int64_t>()}),
            1);
  ASSERT_EQ(send("PUT", put, orderBody({{"status", "Confirmed"}, {"notes", "second"}})).status, 200);
  // Naming the current status again is an edit, not a move, so the lock answers.
  EXPECT_EQ(refusal(send("PUT", put, orderBody({{"status", "Confirmed"}, {"notes", "x"}}))), "400 documentLocked");
  EXPECT_EQ(refusal(send("PUT", put, orderBody({{"notes", "x"}}))), "400 documentLocked");
  EXPECT_EQ(refusal(call("DELETE", put)), "400 documentLocked");
  // A move out of Confirmed takes only the status. The new notes and the empty lines are dropped
  // without being checked; an empty array on a create would be refused with linesRequired.
  r = send("PUT", put, orderBody({{"status", "Closed"}, {"notes", "ignored"}, {"lines", json::array()}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Closed");
  EXPECT_EQ(r.json()["item"]["notes"], "second");
  EXPECT_EQ(r.json()["item"]["linesCount"], 1);
  // Closed has no way back. Sending a different status is judged as a move, sending Closed again
  // as an edit, hence the two different codes.
  EXPECT_EQ(refusal(send("PUT", put, orderBody({{"status", "Confirmed"}}))), "400 invalidStatusTransition");
  EXPECT_EQ(refusal(send("PUT", put, orderBody({{"status", "Closed"}}))), "400 documentLocked");

  // A draft goes away with its lines.
  const json gone = order();
  ASSERT_EQ(call("DELETE", path(kOrders, gone["id"])).status, 200);
  EXPECT_EQ(refusal(get(path(kOrders, gone["id"]))), "404 notFound");
  // IS DISTINCT FROM TRUE also counts rows whose flag is NULL, so zero means every line is flagged
  // deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseOrderLine\" WHERE \"purchaseOrderId\" = ? "
                  "AND \"purchaseOrderLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {gone["id"].get<int64_t>()}),
            0);
}

// Calls the status write directly, because over HTTP the read and the write happen in one request
// and another writer could not be placed between them.
TEST_F(PurchaseOrdersHttp, AChangeBehindTheReadIsAConflict) {
  const json o = order();
  const int64_t id = o["id"];
  ASSERT_EQ(send("PUT", path(kOrders, id), orderBody({{"status", "Confirmed"}})).status, 200);
  // Seen Confirmed, closed by another writer before the cancel is written.
  db::Tx tx = inst.db()->begin(inst.ctx());
  // Committed before the second transaction begins, so the guarded write meets a Closed row.
  tx.exec(inst.ctx(), "UPDATE \"purchaseOrder\" SET \"purchaseOrderStatus\" = 'Closed' WHERE \"purchaseOrderId\" = ?",
          {id});
  tx.commit();
  db::Tx write = inst.db()->begin(inst.ctx());
  try {
    // The last argument is the status the caller saw. The row no longer has it, so the write must
    // throw instead of turning Closed into Cancelled.
    setPurchaseOrderStatus(inst.ctx(), write, id, 1, "Cancelled", "Confirmed");
    // Needed because the rollback below would undo a write that went through, and the final status
    // check would still pass.
    ADD_FAILURE() << "the guarded write went through";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.code(), ErrConcurrentModification);
  }
  write.rollback();
  EXPECT_EQ(get(path(kOrders, id)).json()["item"]["status"], "Closed");
}

TEST_F(PurchaseOrdersHttp, Numbers) {
  // A reply without the field reads as an empty string, so it shows up as a failed comparison
  // rather than an exception.
  auto suggestion = [&] { return get(std::string(kOrders) + "/suggest-document-no").json().value("documentNo", ""); };
  EXPECT_EQ(suggestion(), "PO-00001");
  // All six are accepted as manual numbers, yet only 12 sets the highest. The lower-case prefix,
  // the trailing letter and the 19-digit number are passed over, otherwise the suggestion would
  // not be PO-00013.
  for (const char* no : {"PO-00012", "PO-12", "po-13", "PO-13A", " PO-5 ", "PO-1234567890123456789"}) {
    ASSERT_EQ(send("POST", kOrders, orderBody({{"documentNo", no}})).status, 201) << no;
  }
  EXPECT_EQ(suggestion(), "PO-00013");
  // The highest deleted: the suggestion repeats it, an explicit create of it
  // meets the unique index, a blank create takes the next.
  const json top = order();
  EXPECT_EQ(top["documentNo"], "PO-00013");
  ASSERT_EQ(call("DELETE", path(kOrders, top["id"])).status, 200);
  // The suggestion looks at live orders only, so deleting 13 brings it back.
  EXPECT_EQ(suggestion(), "PO-00013");
  EXPECT_EQ(send("POST", kOrders, orderBody({{"documentNo", "PO-00013"}})).status, 500);
  const json next = order();
  EXPECT_EQ(next["documentNo"], "PO-00014");
  // The two highest deleted: a blank create still finds a free number.
  ASSERT_EQ(call("DELETE", path(kOrders, next["id"])).status, 200);
  // 13 and 14 are both taken by deleted rows, so the create has to step past more than one used
  // number to reach 15.
  EXPECT_EQ(order()["documentNo"], "PO-00015");
  // A blank number on an update takes the next too.
  const json edited = order({{"documentNo", "MANUAL-1"}});
  auto r = send("PUT", path(kOrders, edited["id"]), orderBody({{"documentNo", ""}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  // MANUAL-1 does not fit the pattern and plays no part; the highest live number is 15, so the
  // update gets 16.
  EXPECT_EQ(r.json()["item"]["documentNo"], "PO-00016");
}

// Both requests may work out the same next number. The one that loses the race has to end in 201
// with another number, not in an error.
TEST_F(PurchaseOrdersHttp, TwoBlankCreatesAtOnceBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    // Each thread writes its own variable, and both are read only after the joins, so no lock is
    // needed.
    int a = 0, b = 0;
    std::thread t1([&] { a = send("POST", kOrders, orderBody()).status; });
    std::thread t2([&] { b = send("POST", kOrders, orderBody()).status; });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 201);
    EXPECT_EQ(b, 201);
  }
  // Five rounds of two creates give ten orders, and ten distinct numbers means none was shared.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"purchaseOrderDocumentNo\") FROM \"purchaseOrder\""), 10);
}

// Three orders in March, April and May, one of them from the other vendor, let each filter be told
// by its count.
TEST_F(PurchaseOrdersHttp, List) {
  order({{"externalRef", "REF-A"}, {"docDate", "2024-03-01"}});
  order({{"vendorId", otherVendor}, {"docDate", "2024-04-01"}});
  order({{"docDate", "2024-05-01"}});
  auto r = get(std::string(kOrders) + "?sortBy=date&sortDir=desc&pageSize=2");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json body = r.json();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The exact number of keys is pinned, so a field added to the reply fails here; search and all
  // are absent when not asked for.
  EXPECT_EQ(keys.size(), 7u) << body.dump();
  EXPECT_FALSE(body.contains("search"));
  EXPECT_FALSE(body.contains("all"));
  EXPECT_EQ(body["totalCount"], 3);
  EXPECT_EQ(body["sortBy"], "date");
  ASSERT_EQ(body["items"].size(), 2u);
  EXPECT_EQ(body["items"][0]["docDate"].get<std::string>().substr(0, 7), "2024-05");
  EXPECT_EQ(body["items"][1]["docDate"].get<std::string>().substr(0, 7), "2024-04");
  // List rows carry an empty lines array and give the real number in linesCount.
  EXPECT_EQ(body["items"][0]["lines"], json::array());
  EXPECT_EQ(body["items"][0]["linesCount"], 1);
  const json second = get(std::string(kOrders) + "?sortBy=date&sortDir=desc&pageSize=2&page=2").json();
  ASSERT_EQ(second["items"].size(), 1u);
  // The oldest of the three lands alone on page 2 when sorted newest first.
  EXPECT_EQ(second["items"][0]["externalRef"], "REF-A");
  const std::string v = std::to_string(otherVendor);
  EXPECT_EQ(get(std::string(kOrders) + "?vendorId=" + v).json()["totalCount"], 1);
  // A vendor id that is not a number is ignored and all three orders return, while a bad date
  // below is refused.
  EXPECT_EQ(get(std::string(kOrders) + "?vendorId=abc").json()["totalCount"], 3);
  // Matches REF-A, so the search ignores case.
  EXPECT_EQ(get(std::string(kOrders) + "?search=ref-a").json()["totalCount"], 1);
  EXPECT_EQ(get(std::string(kOrders) + "?search=delta").json()["totalCount"], 1);
  EXPECT_EQ(get(std::string(kOrders) + "?dateFrom=2024-04-01&dateTo=2024-04-30").json()["totalCount"], 1);
  EXPECT_EQ(get(std::string(kOrders) + "?status=Draft").json()["totalCount"], 3);
  EXPECT_EQ(refusal(get(std::string(kOrders) + "?dateFrom=2024-13-01")), "400 invalidDateFrom");
  EXPECT_EQ(refusal(get(std::string(kOrders) + "?dateTo=x")), "400 invalidDateTo");
  const json all = get(std::string(kOrders) + "?all=true&status=None").json();
  EXPECT_EQ(all["page"], 1);
  // With all=true and no matching order the page size is 1, not 0, and items is an empty array
  // rather than null.
  EXPECT_EQ(all["pageSize"], 1);
  EXPECT_EQ(all["items"], json::array());
}

}  // namespace
}  // namespace qorvan::purchases::testing

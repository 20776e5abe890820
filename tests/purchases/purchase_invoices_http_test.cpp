// Purchase invoice entry through the real route table: the write checks,
// the draft's changes, numbers and lots, an edit racing a cancel, and
// invoices made from a confirmed order.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <thread>

#include "purchases/purchase_fixture.hpp"
#include "support/held_number.hpp"

namespace qorvan::purchases::testing {
namespace {

// Drives purchase invoices over HTTP against a real database and checks both the answers and the
// stored rows. Tests build invoices and orders with the base fixture's helpers, send changes
// through the routes, then read back by route or by SQL where JSON would lose digits. State the
// routes do not set directly, such as an order line's invoiced quantity, is written straight into
// the tables first. Numbers are expected from the first one up, so the order of creates within a
// test matters. Two tests run requests on several threads and read their results after the threads
// are joined.
constexpr const char* kInvoices = "/api/v1/purchase-invoices";
constexpr const char* kOrders = "/api/v1/purchase-orders";

// Adds to the base fixture the route that turns an order into an invoice, an exact text form for
// decimal columns, and a direct write of what an order line has been invoiced.
class PurchaseInvoicesHttp : public PurchaseHttp {
 protected:
  std::string fromOrder(int64_t orderID) const {
    return std::string(kInvoices) + "/from-purchase-order/" + std::to_string(orderID);
  }
  // The first n decimals of a row as text, " | " after the first split.
  static std::string decimalsOf(const db::Row& r, int n, int split) {
    // The bar takes the place of the space before column number split, counted from 0: with n 5
    // and split 4 the text reads "a b c d | e". Comparing text rather than doubles makes a
    // difference in the last decimal fail the test.
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += i == split ? " | " : " ";
      out += r.get_decimal(db::Col(i)).to_string();
    }
    return out;
  }
  // Writes the column directly, so a partly or fully invoiced order line needs no earlier invoice.
  // Tests that count invoices depend on that.
  void setInvoiced(int64_t orderLine, double qty) {
    exec("UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineQtyInvoiced\" = ? WHERE \"purchaseOrderLineId\" = ?",
         {qty, orderLine});
  }
};

TEST_F(PurchaseInvoicesHttp, EntryChecks) {
  // Cancelled, not deleted: its supplier number must stay taken. The case below sends " inv-1 "
  // for the same vendor and is still refused, so blanks and letter case do not make a number
  // different.
  const json cancelled = invoice({{"externalRef", "INV-1"}});
  ASSERT_EQ(send("PUT", path(kInvoices, cancelled["id"]), json{{"status", "Cancelled"}}).status, 200);
  const json draftOrder = order();
  auto withLines = [&](json lines, json extra = json::object()) {
    json b = invoiceBody({{"lines", lines}});
    b.update(extra);
    return b.dump();
  };
  // A line for the item that needs shelf-life dates, valid but for the dates. Each date case
  // merges its own dates over a copy, so no case sees those of another.
  const json datedLine = {{"itemId", dated}, {"qty", 1}, {"unitPrice", 1}};
  auto dates = [&](json extra) {
    json l = datedLine;
    l.update(extra);
    return withLines({l});
  };
  // Each row gives a name, method, path, body and the expected status and message as one text. The
  // bodies start from a valid invoice and spoil one thing, so a refusal with another message means
  // that a different check answered first.
  expectRefusals({
      {"create posted", "POST", kInvoices, invoiceBody({{"status", "Posted"}}).dump(), "400 invalidStatus"},
      {"create cancelled", "POST", kInvoices, invoiceBody({{"status", "Cancelled"}}).dump(), "400 invalidStatus"},
      {"lower-case type", "POST", kInvoices, invoiceBody({{"invoiceType", "standard"}}).dump(), "400 invalidInvoiceType"},
      {"supplier number of a cancelled invoice", "POST", kInvoices, invoiceBody({{"externalRef", " inv-1 "}}).dump(),
       "400 supplierInvoiceNoExists"},
      {"negative rate", "POST", kInvoices, invoiceBody({{"exchangeRate", -1}}).dump(), "400 negativeNotAllowed"},
      {"no vendor", "POST", kInvoices, invoiceBody({{"vendorId", 0}}).dump(), "400 vendorRequired"},
      {"customer", "POST", kInvoices, invoiceBody({{"vendorId", customer}}).dump(), "400 invalidVendor"},
      {"missing branch", "POST", kInvoices, invoiceBody({{"branchId", 999}}).dump(), "400 invalidBranch"},
      {"missing currency", "POST", kInvoices, invoiceBody({{"currencyId", 999}}).dump(), "400 invalidCurrency"},
      {"missing tax", "POST", kInvoices, invoiceBody({{"taxId", 999}}).dump(), "400 invalidTax"},
      {"missing building", "POST", kInvoices, invoiceBody({{"buildingId", 999}}).dump(), "400 invalidBuilding"},
      {"missing department", "POST", kInvoices, invoiceBody({{"departmentId", 999}}).dump(), "400 invalidDepartment"},
      {"missing cost centre", "POST", kInvoices, invoiceBody({{"costCenterId", 999}}).dump(), "400 invalidCostCenter"},
      {"missing order", "POST", kInvoices, invoiceBody({{"purchaseOrderId", 999}}).dump(), "400 invalidPurchaseOrder"},
      {"draft order", "POST", kInvoices, invoiceBody({{"purchaseOrderId", draftOrder["id"]}}).dump(),
       "400 purchaseOrderNotConfirmed"},
      {"bad due date", "POST", kInvoices, invoiceBody({{"dueDate", "2024-02-30x"}}).dump(), "400 invalidDueDate"},
      {"no lines", "POST", kInvoices, invoiceBody({{"lines", json::array()}}).dump(), "400 linesRequired"},
      {"not for buying", "POST", kInvoices, withLines({{{"itemId", notBuyable}, {"qty", 1}}}), "400 itemNotPurchasable"},
      {"blocked", "POST", kInvoices, withLines({{{"itemId", blocked}, {"qty", 1}}}), "400 itemNotPurchasable"},
      {"unknown item", "POST", kInvoices, withLines({{{"itemId", 9999}, {"itemTxt", "x"}, {"qty", 1}}}),
       "400 invalidItem"},
      {"no production date", "POST", kInvoices, dates({{"expiryDate", "2025-01-01"}}), "400 productionDateRequired"},
      {"no expiry date", "POST", kInvoices, dates({{"productionDate", "2025-01-01"}}), "400 expiryDateRequired"},
      {"produced after expiry", "POST", kInvoices,
       dates({{"productionDate", "2025-02-01"}, {"expiryDate", "2025-01-01"}}), "400 invalidShelfLifeDates"},
      {"bad expiry", "POST", kInvoices, dates({{"expiryDate", "tomorrow"}}), "400 invalidExpiryDate"},
      {"negative alert days", "POST", kInvoices, withLines({line(1, 1, {{"expireAlertDays", -1}})}),
       "400 negativeNotAllowed"},
      {"zero quantity", "POST", kInvoices, withLines({line(0)}), "400 invalidQty"},
      {"percent above 100", "POST", kInvoices, withLines({line(1, 1, {{"discountPercent", 101}})}),
       "400 invalidDiscountPercent"},
  });
  // Another vendor may use the same supplier number; dates may be equal.
  EXPECT_EQ(invoice({{"vendorId", otherVendor}, {"externalRef", "INV-1"}})["externalRef"], "INV-1");
  // The boundary of the shelf-life check: production on 2025-02-01 with expiry on 2025-01-01 is
  // refused above, while the same day for both is accepted.
  const json sameDay = created(kInvoices, invoiceBody({{"lines", json::array({{{"itemId", dated},
                                                                               {"qty", 1},
                                                                               {"unitPrice", 1},
                                                                               {"productionDate", "2025-01-01"},
                                                                               {"expiryDate", "2025-01-01"}}})}}));
  EXPECT_TRUE(sameDay["lines"][0]["hasExpireDate"]);
  // Compares the ten characters of the date, so a time after it in the answer does not matter.
  EXPECT_EQ(sameDay["lines"][0]["expiryDate"].get<std::string>().substr(0, 10), "2025-01-01");
}

TEST_F(PurchaseInvoicesHttp, LinesAndTotals) {
  // The amounts sit on a rounding edge: 0.000001 at the rate 1.5 is 0.0000015, halfway between two
  // storable values. The second line sends conversion rate 0 in the box unit, and the third sends
  // a production date for an item without shelf life.
  const json inv = invoice(
      {{"exchangeRate", 1.5},
       {"supplierInvoiceUuid", "  " + std::string(220, 'a') + "éé  "},
       {"lines", json::array({line(1, 0.000001), line(1, 0.000001, {{"itemUnitId", boxUnit}, {"conversionRate", 0}}),
                              line(1, 1, {{"productionDate", "2025-01-01"}, {"lotNo", " L1 "}})})}});
  const json& l = inv["lines"];
  ASSERT_EQ(l.size(), 3u);
  // 0.0000015 rounds away from zero to 0.000002. Cutting it, or passing through a double just
  // under the half, would give 0.000001.
  EXPECT_EQ(l[0]["baseLineTotal"], 0.000002);
  EXPECT_EQ(l[1]["baseLineTotal"], 0.000002);
  EXPECT_EQ(l[1]["conversionRate"], 12.0);  // rate 0 takes the item unit's
  // One box at the unit's rate of 12 gives 12 in the base unit.
  EXPECT_EQ(l[1]["qtyBase"], 12.0);
  EXPECT_EQ(l[2]["productionDate"], "");  // no shelf life: dates dropped, lot kept
  EXPECT_EQ(l[2]["lotNo"], "L1");
  EXPECT_EQ(l[0]["warehouseId"], warehouse);
  // 0.000001 + 0.000001 + 1.
  EXPECT_EQ(inv["total"], 1.000002);
  // The header total times the rate: 1.000002 x 1.5 = 1.500003. Adding up the rounded base lines,
  // 0.000002 + 0.000002 + 1.5, would give 1.500004, so the two must not be swapped.
  EXPECT_EQ(inv["baseTotal"], 1.500003);
  EXPECT_EQ(inv["vendorTxt"], "Al Noor Trading");
  // Cut at 222 bytes, never inside a character.
  EXPECT_EQ(inv["supplierInvoiceUuid"], std::string(220, 'a') + "é");

  // The same rule without a large line to hide it: the base lines add up to 0.000004, but the base
  // total is 0.000002 x 1.5 = 0.000003.
  const json small = invoice({{"exchangeRate", 1.5}, {"lines", json::array({line(1, 0.000001), line(1, 0.000001)})}});
  EXPECT_EQ(small["lines"][0]["baseLineTotal"], 0.000002);
  EXPECT_EQ(small["lines"][1]["baseLineTotal"], 0.000002);
  EXPECT_EQ(small["total"], 0.000002);
  EXPECT_EQ(small["baseTotal"], 0.000003);
  EXPECT_EQ(small["exchangeRate"], 1.5);
}

// Lines, rates and totals keep every digit a DECIMAL(18,6) column holds:
// each step is exact and rounded half away from zero once, never a double.
TEST_F(PurchaseInvoicesHttp, AmountsAndRatesKeepEveryDigitSent) {
  // The body is put together as text because a JSON number object would hold the amounts as
  // doubles, which cannot carry 18 digits exactly. The pieces end in commas, so a case's extra
  // header fields fit between head and the lines.
  const std::string head =
      R"({"vendorId":)" + std::to_string(vendor) + R"(,"warehouseId":)" + std::to_string(warehouse) + ",";
  const std::string it = R"({"itemId":)" + std::to_string(item) + ",";
  // The last two cases tell one rounding from two. 3 x 0.3333333 is 0.9999999 and rounds to 1,
  // while the stored price 0.333333 would give 0.999999. 3 x 1.0000005 is 3.0000015 and rounds to
  // 3.000002, while the stored 1.000001 would give 3.000003.
  const struct {
    const char* name;
    std::string extra, line;
    // Stored line qty, unit price, discount, tax, line total, base line
    // total; then the header's total and base total.
    const char* want;
    // The total as the JSON answer is read here, a double. It can hide a wrong last digit in the
    // large cases, so the stored columns are compared as well.
    double answeredTotal;
  } cases[] = {
      {"18 digits", "", R"("qty":1,"unitPrice":123456789012.345678})",
       "1 123456789012.345678 0 0 123456789012.345678 123456789012.345678 | 123456789012.345678 123456789012.345678",
       123456789012.345678},
      {"tax on 18 digits", "", R"("qty":1,"unitPrice":123456789012.345678,"taxPercent":15})",
       "1 123456789012.345678 0 18518518351.851852 141975307364.19753 141975307364.19753 | 141975307364.19753 "
       "141975307364.19753",
       141975307364.19753},
      {"an 18-digit rate", R"("exchangeRate":123456789012.345678,)", R"("qty":2,"unitPrice":1})",
       "2 1 0 0 2 246913578024.691356 | 2 246913578024.691356", 2},
      {"a rate of many places", R"("exchangeRate":12345678.901234,)", R"("qty":3,"unitPrice":3.333333})",
       "3 3.333333 0 0 9.999999 123456776.666661 | 9.999999 123456776.666661", 9.999999},
      {"0.1 + 0.2 as a client sends it", "", R"("qty":0.30000000000000004,"unitPrice":10})", "0.3 10 0 0 3 3 | 3 3", 3},
      {"half a millionth", "", R"("qty":1,"unitPrice":2.0000005,"discountAmount":0.0000005})",
       "1 2.000001 0.000001 0 2 2 | 2 2", 2},
      // The price as sent enters the product, which is rounded once; the
      // stored price keeps the places its column holds.
      {"a gross of 0.9999999", "", R"("qty":3,"unitPrice":0.3333333})", "3 0.333333 0 0 1 1 | 1 1", 1},
      {"a gross of 3.0000015", "", R"("qty":3,"unitPrice":1.0000005})",
       "3 1.000001 0 0 3.000002 3.000002 | 3.000002 3.000002", 3.000002},
  };
  for (const auto& c : cases) {
    auto r = call("POST", kInvoices, head + c.extra + R"("lines":[)" + it + c.line + "]}");
    ASSERT_EQ(r.status, 201) << c.name << " " << r.res.body;
    const json inv = r.json()["item"];
    // Both sides are the double nearest to the same decimal, so plain equality is right here.
    EXPECT_EQ(inv["total"].get<double>(), c.answeredTotal) << c.name;
    // The columns are read in the order of the wanted text, six of the line and then two of the
    // header. Each case has one line, so the join gives one row.
    auto stored = inst.db()->query_row(
        inst.ctx(),
        "SELECT l.\"purchaseInvoiceLineQty\", l.\"purchaseInvoiceLineUnitPrice\", "
        "l.\"purchaseInvoiceLineDiscountAmount\", l.\"purchaseInvoiceLineTaxAmount\", "
        "l.\"purchaseInvoiceLineLineTotal\", l.\"purchaseInvoiceLineBaseLineTotal\", h.\"purchaseInvoiceTotal\", "
        "h.\"purchaseInvoiceBaseTotal\" FROM \"purchaseInvoice\" h JOIN \"purchaseInvoiceLine\" l "
        "ON l.\"purchaseInvoiceId\" = h.\"purchaseInvoiceId\" WHERE h.\"purchaseInvoiceId\" = ?",
        {inv["id"].get<int64_t>()});
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(decimalsOf(*stored, 8, 6), c.want) << c.name;
  }
}

// A blank-numbered create whose next number another writer holds
// uncommitted waits for that writer, then takes the next number or the one
// given back, and the invoice it names is there.
TEST_F(PurchaseInvoicesHttp, ACreateWaitsForTheWriterHoldingItsNumber) {
  for (const bool holderCommits : {true, false}) {
    SCOPED_TRACE(holderCommits ? "the holder commits" : "the holder rolls back");
    // Asked before the holder inserts, so this is the number a blank create would take next.
    const std::string held = get(std::string(kInvoices) + "/suggest-document-no").json().value("documentNo", "");
    // The digits after the last dash as a number, so PI-00012 gives 12.
    const int64_t heldNo = std::stoll(held.substr(held.rfind('-') + 1));
    // The insert stays uncommitted: a create can clash with the number but cannot read the row, so
    // it has to wait to learn whether the number is taken.
    db::Tx holder = inst.db()->begin(inst.ctx());
    holder.exec(inst.ctx(),
                "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceStatus\") "
                "VALUES (?, 'Draft')",
                {held});
    const testsupport::HeldOutcome o = testsupport::whileHolding(holder, holderCommits, std::chrono::milliseconds(600),
                                                                 [&] { return send("POST", kInvoices, invoiceBody()); });
    EXPECT_TRUE(o.waited) << "the create did not wait for the holder: " << o.reply.res.body;
    ASSERT_EQ(o.reply.status, 201) << o.reply.res.body;
    const json item = o.reply.json()["item"];
    const std::string number = item.value("documentNo", "");
    // If the holder of number 5 commits, the create must move on to 6; if it rolls back, 5 is free
    // again and must be used, leaving no gap.
    EXPECT_EQ(std::stoll(number.substr(number.rfind('-') + 1)), holderCommits ? heldNo + 1 : heldNo);
    // Looks for the id and the number together, so an answer naming a number that was not stored
    // with that invoice fails.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceId\" = ? AND "
                    "\"purchaseInvoiceDocumentNo\" = ?",
                    {item.value("id", int64_t{0}), number}),
              1);
  }
}

TEST_F(PurchaseInvoicesHttp, DraftChanges) {
  // These two take PI-00001 and PI-00002, which is why the edit below, sent without a number, ends
  // up with PI-00003.
  const json a = invoice({{"lines", json::array({line(1), line(2)})}});
  const json b = invoice();
  const std::string put = path(kInvoices, a["id"]);
  // An omitted line is soft-deleted; a blank number takes the next.
  auto r = send("PUT", put, invoiceBody({{"lines", json::array({line(4, 10, {{"id", a["lines"][1]["id"]}})})}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["linesCount"], 1);
  EXPECT_EQ(r.json()["item"]["lines"][0]["qty"], 4.0);
  EXPECT_EQ(r.json()["item"]["documentNo"], "PI-00003");
  // Another invoice's line: nothing changes.
  EXPECT_EQ(refusal(send("PUT", put,
                         invoiceBody({{"documentNo", "PI-00003"},
                                      {"lines", json::array({line(9, 1, {{"id", b["lines"][0]["id"]}})})}}))),
            "400 invalidLine");
  // Both invoices are read again: the refused edit must have changed neither its own line, still
  // 4, nor the other invoice's line, still 3.
  EXPECT_EQ(get(put).json()["item"]["lines"][0]["qty"], 4.0);
  EXPECT_EQ(get(path(kInvoices, b["id"])).json()["item"]["lines"][0]["qty"], 3.0);
  // Posting has its own endpoint, so an edit cannot bring a draft to Posted.
  EXPECT_EQ(refusal(send("PUT", put, json{{"status", "Posted"}})), "400 usePostEndpoint");
  // Cancelled ignores everything else.
  r = send("PUT", put, json{{"status", "Cancelled"}, {"notes", "ignored"}, {"lines", json::array()}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Cancelled");
  // The empty list sent with the cancel must not count as removing the lines; the one line stays.
  EXPECT_EQ(r.json()["item"]["linesCount"], 1);
  // A cancelled invoice refuses an edit and a deletion as locked, while an explicit return to
  // Draft is refused as a status change, with its own message.
  EXPECT_EQ(refusal(send("PUT", put, invoiceBody())), "400 documentLocked");
  EXPECT_EQ(refusal(send("PUT", put, invoiceBody({{"status", "Draft"}}))), "400 invalidStatusTransition");
  EXPECT_EQ(refusal(call("DELETE", put)), "400 documentLocked");
  // The other invoice is still a draft, so it can be deleted. From then on reading it and deleting
  // it again both answer as if it did not exist.
  ASSERT_EQ(call("DELETE", path(kInvoices, b["id"])).status, 200);
  EXPECT_EQ(refusal(get(path(kInvoices, b["id"]))), "404 notFound");
  EXPECT_EQ(refusal(call("DELETE", path(kInvoices, b["id"]))), "404 notFound");
}

TEST_F(PurchaseInvoicesHttp, NumbersAndLots) {
  ASSERT_EQ(send("POST", kInvoices, invoiceBody({{"documentNo", "PI-00007"}})).status, 201);
  // Deleted below, yet its number still counts: the next is PI-00010, not PI-00008. PI-7A, whose
  // ending is not a plain number, does not disturb the result.
  const json nine = invoice({{"documentNo", "PI-00009"}});
  ASSERT_EQ(send("POST", kInvoices, invoiceBody({{"documentNo", "PI-7A"}})).status, 201);
  ASSERT_EQ(call("DELETE", path(kInvoices, nine["id"])).status, 200);
  EXPECT_EQ(get(std::string(kInvoices) + "/suggest-document-no").json()["documentNo"], "PI-00010");
  EXPECT_EQ(invoice()["documentNo"], "PI-00010");
  EXPECT_EQ(get(std::string(kInvoices) + "/suggest-lot-no").json()["lotNo"], "LOT-000001");
  // The highest lot number is 41, found despite its lower-case prefix; LOT-7 is lower and X-99 has
  // another prefix. The next is therefore 42, padded to six digits.
  invoice({{"lines", json::array({line(1, 1, {{"lotNo", "lot-000041"}}), line(1, 1, {{"lotNo", "LOT-7"}}),
                                  line(1, 1, {{"lotNo", "X-99"}})})}});
  EXPECT_EQ(get(std::string(kInvoices) + "/suggest-lot-no").json()["lotNo"], "LOT-000042");

  // Blank-numbered creates at once all get distinct numbers: one retry
  // after a clash let only two or three of a burst through.
  constexpr int kCreators = 8;
  // Sized before the threads start, so each thread writes its own element and needs no lock.
  std::vector<int> statuses(kCreators);
  std::vector<std::string> numbers(kCreators);
  {
    // The threads join when this block ends, so the checks after it read finished results.
    std::vector<std::jthread> creators;
    for (int i = 0; i < kCreators; ++i)
      creators.emplace_back([&, i] {
        auto r = send("POST", kInvoices, invoiceBody());
        statuses[i] = r.status;
        if (r.status == 201) numbers[i] = r.json()["item"].value("documentNo", "");
      });
  }
  for (int i = 0; i < kCreators; ++i) EXPECT_EQ(statuses[i], 201) << i;
  // unique compares neighbours, so equal numbers have to be brought together by sorting first.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

TEST_F(PurchaseInvoicesHttp, AnEditRacingACancelNeverRewritesTheCancel) {
  // Which request wins depends on timing, so the race is run many times to meet different orders
  // of the two writes.
  for (int round = 0; round < 50; ++round) {
    const json inv = invoice({{"notes", "before"}});
    const std::string put = path(kInvoices, inv["id"]);
    // Each variable is written by one thread and read after both joins, so no lock is needed.
    int edit = 0, cancel = 0;
    std::string editMessage;
    std::thread t1([&] {
      // Sends the invoice's own number back, since a blank one would make the edit take a new
      // number as well.
      auto r = send("PUT", put, invoiceBody({{"documentNo", inv["documentNo"]}, {"notes", "edited"}}));
      edit = r.status;
      editMessage = r.json().value("message", "");
    });
    std::thread t2([&] { cancel = send("PUT", put, json{{"status", "Cancelled"}}).status; });
    t1.join();
    t2.join();
    // The edit may succeed, lose to a change made while it ran (409), or find the invoice already
    // cancelled (400). Another answer means the race leaked out as a different error.
    EXPECT_TRUE(edit == 200 || (edit == 409 && editMessage == "concurrentModification") ||
                (edit == 400 && editMessage == "documentLocked"))
        << edit << " " << editMessage;
    const json after = get(put).json()["item"];
    // The cancel may lose the race too, and then there is nothing to check. If both succeed the
    // status must still be Cancelled, and the notes may hold the edited text because the edit came
    // first.
    if (cancel == 200) {
      EXPECT_EQ(after["status"], "Cancelled");
      // An edit written after the cancel would have changed the notes.
      if (edit != 200) {
        EXPECT_EQ(after["notes"], "before");
      }
    }
  }
}

TEST_F(PurchaseInvoicesHttp, FromAConfirmedOrder) {
  // Four lines for four cases: partly invoiced, fully invoiced, partly invoiced with a fixed
  // discount, and untouched with a percent discount and no warehouse.
  const json o =
      confirmedOrder({{"externalRef", "PO-REF"},
                      {"lines", json::array({line(10, 2), line(10, 3), line(4, 5, {{"discountAmount", 10}}),
                                             line(4, 5, {{"discountPercent", 10}, {"warehouseId", nullptr}})})}});
  const json& ol = o["lines"];
  setInvoiced(ol[0]["id"], 4);
  setInvoiced(ol[1]["id"], 10);
  setInvoiced(ol[2]["id"], 1);
  auto r = call("POST", fromOrder(o["id"]));
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json inv = r.json()["item"];
  // A fresh invoice answers 201 without this field; the same call answers 200 with it set to true
  // once a draft exists.
  EXPECT_FALSE(r.json().contains("reused"));
  EXPECT_EQ(inv["purchaseOrderId"], o["id"]);
  EXPECT_EQ(inv["purchaseOrderDocumentNo"], o["documentNo"]);
  EXPECT_EQ(inv["externalRef"], "PO-REF");
  EXPECT_EQ(inv["status"], "Draft");
  ASSERT_EQ(inv["lines"].size(), 3u);
  EXPECT_EQ(inv["lines"][0]["qty"], 6.0);
  EXPECT_EQ(inv["lines"][0]["purchaseOrderLineId"], ol[0]["id"]);
  EXPECT_EQ(inv["lines"][1]["qty"], 3.0);
  // The fixed discount follows the open share: 10 x 3 / 4 = 7.5.
  EXPECT_EQ(inv["lines"][1]["discountAmount"], 7.5);
  EXPECT_EQ(inv["lines"][2]["discountPercent"], 10.0);
  // A percent discount is worked out on the open quantity: 10 percent of 4 x 5 is 2.
  EXPECT_EQ(inv["lines"][2]["discountAmount"], 2.0);
  // The order line was sent without a warehouse, but the invoice line must have one.
  EXPECT_EQ(inv["lines"][2]["warehouseId"], warehouse);

  // While the draft lives it is handed back, also after the order was cancelled.
  r = call("POST", fromOrder(o["id"]));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["reused"], true);
  EXPECT_EQ(r.json()["item"]["id"], inv["id"]);
  ASSERT_EQ(send("PUT", path(kOrders, o["id"]), json{{"status", "Cancelled"}}).status, 200);
  r = call("POST", fromOrder(o["id"]));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["reused"], true);
  // The repeated calls made no second invoice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseInvoice\""), 1);
}

// An invoice made from an order takes the order's amounts with every digit
// its rows hold: they are read as decimals, not through the record's doubles.
TEST_F(PurchaseInvoicesHttp, FromAnOrderKeepsEveryDigitOfItsAmounts) {
  const json o = confirmedOrder({{"lines", json::array({line(3, 1)})}});
  exec("UPDATE \"purchaseOrder\" SET \"purchaseOrderExchangeRate\" = 2 WHERE \"purchaseOrderId\" = ?",
       {o["id"].get<int64_t>()});
  // Bound as decimals, since a double could not carry the 18-digit price into the column
  // unchanged.
  exec(
      "UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineUnitPrice\" = ?, \"purchaseOrderLineQtyInvoiced\" = ? "
      "WHERE \"purchaseOrderLineId\" = ?",
      {core::Decimal::parse("123456789012.345678"), core::Decimal::parse("0.999999"),
       o["lines"][0]["id"].get<int64_t>()});
  auto r = call("POST", fromOrder(o["id"]));
  ASSERT_EQ(r.status, 201) << r.res.body;
  auto stored = inst.db()->query_row(
      inst.ctx(),
      "SELECT l.\"purchaseInvoiceLineQty\", l.\"purchaseInvoiceLineUnitPrice\", l.\"purchaseInvoiceLineLineTotal\", "
      "l.\"purchaseInvoiceLineBaseLineTotal\", h.\"purchaseInvoiceExchangeRate\" FROM \"purchaseInvoice\" h "
      "JOIN \"purchaseInvoiceLine\" l ON l.\"purchaseInvoiceId\" = h.\"purchaseInvoiceId\" "
      "WHERE h.\"purchaseInvoiceId\" = ?",
      {r.json()["item"]["id"].get<int64_t>()});
  ASSERT_TRUE(stored);
  // 2.000001 open at the price, at the rate 2.
  EXPECT_EQ(decimalsOf(*stored, 5, 4), "2.000001 123456789012.345678 246913701481.480368 493827402962.960736 | 2");
}

TEST_F(PurchaseInvoicesHttp, FromAnOrderRefusals) {
  const json closed = confirmedOrder();
  ASSERT_EQ(send("PUT", path(kOrders, closed["id"]), json{{"status", "Closed"}}).status, 200);
  const json draft = order();
  const json done = confirmedOrder();
  // A value just under 3, finer than a millionth; the order must still count as fully invoiced,
  // with no trace of a quantity left to invoice.
  setInvoiced(done["lines"][0]["id"], 2.9999999);
  // The order is accepted without shelf-life dates, but an invoice line for this item needs them,
  // so the conversion must refuse instead of making an invoice without them.
  const json datedOrder = confirmedOrder({{"lines", json::array({{{"itemId", dated}, {"qty", 1}}})}});
  expectRefusals({
      {"closed", "POST", fromOrder(closed["id"]), "", "400 purchaseOrderNotConfirmed"},
      {"draft", "POST", fromOrder(draft["id"]), "", "400 purchaseOrderNotConfirmed"},
      {"nothing open", "POST", fromOrder(done["id"]), "", "400 noRemainingQty"},
      {"expiry-dated item", "POST", fromOrder(datedOrder["id"]), "", "400 productionDateRequired"},
      {"missing", "POST", fromOrder(99999), "", "404 notFound"},
      {"bad id", "POST", std::string(kInvoices) + "/from-purchase-order/0", "", "400 invalid id"},
  });
  // A refusal must leave nothing behind, not even a header without lines.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseInvoice\""), 0);
}

TEST_F(PurchaseInvoicesHttp, List) {
  // Three invoices: one made from an order and two entered directly, one of them for the other
  // vendor. The source filter below splits them 1 and 2.
  const json o = confirmedOrder();
  ASSERT_EQ(call("POST", fromOrder(o["id"])).status, 201);
  invoice({{"externalRef", "SUP-77"}, {"docDate", "2024-02-01"}});
  invoice({{"vendorId", otherVendor}, {"docDate", "2024-03-01"}});
  const json body = get(std::string(kInvoices) + "?sortBy=docDate&sortDir=asc").json();
  // Counts the top-level fields of the answer, so adding or removing one fails here and shows the
  // change to the contract.
  EXPECT_EQ(body.size(), 7u) << body.dump();
  EXPECT_EQ(body["totalCount"], 3);
  EXPECT_EQ(body["sortBy"], "docDate");
  EXPECT_EQ(body["items"][0]["externalRef"], "SUP-77");
  // The list leaves lines empty even for an invoice that has some; they come with the single
  // invoice.
  EXPECT_EQ(body["items"][0]["lines"], json::array());
  EXPECT_EQ(get(std::string(kInvoices) + "?source=purchaseOrder").json()["totalCount"], 1);
  EXPECT_EQ(get(std::string(kInvoices) + "?source=direct").json()["totalCount"], 2);
  // Part of the supplier number in lower case finds SUP-77.
  EXPECT_EQ(get(std::string(kInvoices) + "?search=sup-7").json()["totalCount"], 1);
  EXPECT_EQ(get(std::string(kInvoices) + "?vendorId=" + std::to_string(otherVendor)).json()["totalCount"], 1);
  EXPECT_EQ(refusal(get(std::string(kInvoices) + "?dateFrom=2024-13-01")), "400 invalidDateFrom");
}

}  // namespace
}  // namespace qorvan::purchases::testing

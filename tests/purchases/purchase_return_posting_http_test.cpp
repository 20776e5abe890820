// Purchase return posting and cancel through the real route table: the
// mirror entry, the stock out and its checks, the average leaving the
// returned cost, the order opening again, all or nothing, and posts that
// race each other or the stock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "purchases/purchase_return_fixture.hpp"
#include "purchases/purchase_return_posting.hpp"

namespace qorvan::purchases::testing {
namespace {

// Posts an invoice, drafts a return of some of its lines, then posts or cancels that return over
// HTTP and reads the journal, movement, stock, cost and order rows back from the database. Tests
// that need a state the routes would not give them change rows with plain SQL between the draft
// and the post, so the order of those steps matters. Invoices and returns share the journal and
// movement tables, and this source type, paired with the return's id, picks out the rows a return
// wrote. One test calls the average cost arithmetic directly, without the server.
constexpr const char* kSource = "purchaseReturn";

class PurchaseReturnPostingHttp : public PurchaseReturnHttp {
 protected:
  // The column name is joined into the SQL text, so callers pass it already quoted. COALESCE turns
  // a NULL card into 0, which makes 0 mean that no account was recorded on the line.
  int64_t returnCard(int64_t id, const char* column) {
    return count(std::string("SELECT COALESCE(") + column +
                     ", 0) FROM \"purchaseReturnLine\" WHERE \"purchaseReturnId\" = ?",
                 {id});
  }
};

TEST_F(PurchaseReturnPostingHttp, TheExampleEntryStockAndSnapshots) {
  // One piece at 50 with 7.5 tax gives the line total of 57.5 in the invoice's currency. At a rate
  // of 2 the same amounts become 100, 15 and 115 in the journal lines checked below.
  const json inv = postedInvoice({{"exchangeRate", 2}, {"lines", json::array({line(1, 50, {{"taxId", tax}})})}});
  ASSERT_EQ(inv["lines"][0]["lineTotal"], 57.5);
  const auto costsBefore = costs(item);
  const json d = draftReturn(inv, json::array({rline(inv, 1)}));
  // Both drafts ask for the only piece on the invoice and both are accepted, since a draft holds
  // no quantity. This one has to be made before the first is posted, while the piece is still
  // there to return.
  const json cancelled = draftReturn(inv, json::array({rline(inv, 1)}));
  ASSERT_EQ(d["documentNo"], "PR-00001");
  const int64_t id = d["id"];
  auto r = postReturn(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json posted = r.json()["item"];
  EXPECT_EQ(posted["status"], "Posted");
  EXPECT_FALSE(posted["approvedAt"].get<std::string>().empty());
  // Posting records on the return the accounts it used: the vendor's on the head, inventory and
  // tax on the line.
  EXPECT_EQ(posted["vendorAccountCardId"], cardV);
  EXPECT_EQ(posted["lines"][0]["inventoryAccountCardId"], cardW);
  EXPECT_EQ(posted["lines"][0]["taxAccountCardId"], cardT);

  auto head =
      inst.db()->query_row(inst.ctx(),
                           "SELECT \"journalEntryDocumentNo\", \"journalEntryNotes\", \"journalEntryDocDebitTotal\", "
                           "\"journalEntryDocCreditTotal\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
                           "AND \"journalEntrySourceId\" = ?",
                           {std::string(kSource), id});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_string(0), "JE-PR-" + std::to_string(id));
  EXPECT_EQ(head->get_string(1), "Purchase return PR-00001");
  // The head totals stay in the document's currency, 57.5, while the lines below carry the amounts
  // times the rate: 57.5 * 2 = 115.
  EXPECT_EQ(head->get_decimal(2), D("57.5"));
  EXPECT_EQ(head->get_decimal(3), D("57.5"));
  const auto lines = entryLines(id, kSource);
  ASSERT_EQ(lines.size(), 3u);
  // The vendor is debited for the whole 115 and the goods and tax are credited, 100 + 15, so the
  // entry balances. The vendor's line names the party; the inventory line has 0 there.
  EXPECT_EQ(lines[0].card, cardV);
  EXPECT_EQ(lines[0].party, vendor);
  EXPECT_EQ(lines[0].debit, D("115"));
  EXPECT_EQ(lines[0].notes, "Vendor");
  EXPECT_EQ(lines[1].card, cardW);
  EXPECT_EQ(lines[1].credit, D("100"));
  EXPECT_EQ(lines[1].party, 0);
  EXPECT_EQ(lines[2].card, cardT);
  EXPECT_EQ(lines[2].credit, D("15"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].sort, i + 1);

  EXPECT_EQ(onHand(item, warehouse), D("0"));
  auto mv = inst.db()->query_row(inst.ctx(),
                                 "SELECT \"inventoryMovementQtyBase\", \"inventoryMovementDirection\", "
                                 "\"inventoryMovementNotes\" FROM \"inventoryMovement\" WHERE "
                                 "\"inventoryMovementSourceType\" = ? AND \"inventoryMovementSourceId\" = ?",
                                 {std::string(kSource), id});
  ASSERT_TRUE(mv);
  EXPECT_EQ(mv->get_decimal(0), D("1"));
  EXPECT_EQ(mv->get_string(1), "Out");
  EXPECT_EQ(mv->get_string(2), "PR PR-00001");
  // Nothing remains: the average stays, the last cost is not a return's.
  EXPECT_EQ(costs(item), costsBefore);

  // Posting a posted return answers 200 again and adds nothing, so a client may repeat the
  // request. The counts of 1 below are what prove it, not the status.
  auto again = postReturn(id);
  EXPECT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(movements(id, kSource), 1);
  EXPECT_EQ(entries(id, kSource), 1);
  // Cancelling is final for posting: the cancelled draft is refused and moves no stock.
  ASSERT_EQ(cancelReturn(cancelled["id"]).status, 200);
  EXPECT_EQ(refusal(postReturn(cancelled["id"])), "400 invalidStatus");
  EXPECT_EQ(movements(cancelled["id"], kSource), 0);
}

TEST_F(PurchaseReturnPostingHttp, ChecksBeforeAndDuringThePost) {
  const int64_t euro =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\", \"currencyType\") "
         "VALUES ('Euro', 1, 0) RETURNING \"currencyId\"");
  // The make function is called in the loop just before its return is posted, not when the table
  // is built, so a case's changes to shared rows are in force for its own post.
  struct Case {
    const char* name;
    std::function<int64_t()> make;
    std::string want;
  };
  // Each call posts an invoice of its own, so the quantity returned in one case does not use up
  // what another may return.
  auto returnOf = [&](json extra, double qty = 1) {
    const json inv = postedInvoice();
    return draftReturn(inv, json::array({rline(inv, qty)}), std::move(extra))["id"].get<int64_t>();
  };
  // Writes straight to the draft's row, past the routes, so that the post meets a value that
  // changed after the draft was made. The column name becomes part of the SQL; the value and the
  // id are bound.
  auto setColumn = [&](int64_t ret, const std::string& column, db::Value v) {
    exec("UPDATE \"purchaseReturn\" SET \"" + column + "\" = ? WHERE \"purchaseReturnId\" = ?", {v, ret});
  };
  const std::vector<Case> cases = {
      {"blank credit note number",
       [&] {
         return returnOf({{"externalRef", " "}});
       },
       "400 creditNoteNoRequired"},
      {"no credit note date",
       [&] {
         return returnOf({{"creditNoteDate", ""}});
       },
       "400 creditNoteDateRequired"},
      {"blank reason",
       [&] {
         return returnOf({{"creditNoteReason", "  "}});
       },
       "400 creditNoteReasonRequired"},
      {"number taken since by another draft",
       [&] {
         const int64_t r = returnOf({{"externalRef", "CN-X"}});
         // The other return is still a draft and its number differs only in case, cn-x against
         // CN-X. The refusal shows that drafts count as holders of a number and that the
         // comparison ignores case.
         setColumn(returnOf(json::object()), "purchaseReturnExternalRef", std::string("cn-x"));
         return r;
       },
       "400 creditNoteNoExists"},
      {"source invoice unposted since",
       [&] {
         const json inv = postedInvoice();
         const int64_t r = draftReturn(inv, json::array({rline(inv, 1)}))["id"];
         // Only the status changes; the stock and the journal entry of the invoice stay. The post
         // must therefore read the invoice's status again and not rely on what held when the draft
         // was made.
         exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'Draft' WHERE \"purchaseInvoiceId\" = ?",
              {inv["id"].get<int64_t>()});
         return r;
       },
       "400 sourceInvoiceNotPosted"},
      {"another vendor",
       [&] {
         const int64_t r = returnOf(json::object());
         setColumn(r, "purchaseReturnVendorId", otherVendor);
         return r;
       },
       "400 vendorMismatch"},
      {"another currency",
       [&] {
         const int64_t r = returnOf(json::object());
         setColumn(r, "purchaseReturnCurrencyId", euro);
         return r;
       },
       "400 currencyMismatch"},
      {"more than left after a posted return",
       [&] {
         const json inv = postedInvoice();
         // The draft takes all 3 pieces while 3 are left. The posted return of 1 then leaves 2, so
         // the quantity has to be checked again at posting: 3 > 2.
         const int64_t r = draftReturn(inv, json::array({rline(inv, 3)}))["id"];
         postedReturn(inv, json::array({rline(inv, 1)}));
         return r;
       },
       "400 qtyExceedsRemaining"},
      {"two lines of one pair, each within the stock, together above",
       [&] {
         const json inv = postedInvoice({{"lines", json::array({line(3, 10), line(3, 10)})}});
         // Earlier cases left stock of the same item behind, so the quantity is set outright. Each
         // line's 3 fits within 4, but the two need 6, so a check line by line against the
         // starting stock would let them through.
         exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 4 WHERE \"itemWarehouseItemId\" = ?", {item});
         return draftReturn(inv, json::array({rline(inv, 3, 0), rline(inv, 3, 1)}))["id"].get<int64_t>();
       },
       "400 insufficientStock"},
      {"no stock row",
       [&] {
         const int64_t r = returnOf(json::object());
         // A missing stock row counts as nothing on hand and gives the same refusal as too little
         // stock, not a server error.
         exec("DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {item});
         return r;
       },
       "400 insufficientStock"},
  };
  for (const auto& c : cases) {
    const int64_t r = c.make();
    // Whichever check refuses, the return stays a draft without a movement or an entry, so it can
    // be corrected and posted later.
    EXPECT_EQ(refusal(postReturn(r)), c.want) << c.name;
    EXPECT_EQ(movements(r, kSource), 0) << c.name;
    EXPECT_EQ(entries(r, kSource), 0) << c.name;
    EXPECT_EQ(returnStatus(r), "Draft") << c.name;
  }
  EXPECT_EQ(refusal(call("POST", std::string(kReturns) + "/x/post")), "400 invalid id");
  EXPECT_EQ(refusal(call("POST", std::string(kReturns) + "/999/post")), "404 notFound");
}

// A return takes stock out by the item's own rule, the one the sales post
// follows: an item that accepts negative stock goes below zero.
TEST_F(PurchaseReturnPostingHttp, AnItemThatAcceptsNegativeStockReturnsWithoutStock) {
  const json inv = postedInvoice();
  const int64_t r = draftReturn(inv, json::array({rline(inv, 1)}))["id"];
  // With no stock row left, the post has to start from zero and write a row itself: 0 - 1 = -1.
  exec("DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {item});
  exec("UPDATE \"item\" SET \"itemIsAcceptNegativeSelling\" = TRUE WHERE \"itemId\" = ?", {item});
  const auto reply = postReturn(r);
  ASSERT_EQ(reply.status, 200) << reply.res.body;
  EXPECT_EQ(onHand(item, warehouse), D("-1"));
  EXPECT_EQ(movements(r, kSource), 1);
}

TEST(ReverseAverageCost, TheReturnedCostLeavesTheAverage) {
  struct Case {
    const char *qty, *avg, *q, *c, *want;
  };
  // Returning all 10 leaves nothing to divide by: an average of 5 is then kept, but one of -1
  // becomes 0. While stock remains a negative result stands, as in (50 - 60) / 5 = -2. Returning 0
  // changes nothing.
  const Case cases[] = {
      {"10", "5", "4", "5", "5"},   {"10", "5", "10", "5", "5"}, {"10", "5", "5", "12", "-2"},
      {"10", "-1", "10", "3", "0"}, {"10", "5", "0", "9", "5"},  {"5", "2.5", "1.5", "4.006667", "1.854286"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reverseAverageCost(D(c.qty), D(c.avg), D(c.q), D(c.c)), D(c.want))
        << c.qty << " at " << c.avg << " less " << c.q << " at " << c.c;
  }
}

// Amounts of 18 significant digits sent as JSON text post to the journal,
// the stock and the costs exactly, and so does the return of all of it: the
// posts read them from the rows, never through a double.
TEST_F(PurchaseReturnPostingHttp, EighteenDigitAmountsPostAndReturnExactly) {
  // Opens a line object and leaves it unclosed. The case's own members follow, and the request
  // text closes both the object and the array.
  const std::string it = R"({"itemId":)" + std::to_string(item) + ",";
  const struct {
    const char* name;
    // These are pasted into the request as raw JSON, so they must be valid JSON text. Holding them
    // as numbers would round them to a double's 15 to 17 digits.
    std::string rate, line, returnQty;
    // The invoice entry's lines by sort order (debit or credit, whichever
    // is set), then the movement's base quantity and the unit cost.
    std::vector<const char*> entry;
    const char *movedQty, *unitCost;
  } cases[] = {
      {"an 18-digit price with tax",
       "1",
       R"("qty":1,"unitPrice":123456789012.345678,"taxId":)" + std::to_string(tax),
       "1",
       {"123456789012.345678", "18518518351.851852", "141975307364.19753"},
       "1",
       "123456789012.345678"},
      {"an 18-digit rate",
       "123456789012.345678",
       R"("qty":2,"unitPrice":1)",
       "2",
       {"246913578024.691356", "246913578024.691356"},
       "2",
       "123456789012.345678"},
      {"an 18-digit quantity",
       "1",
       R"("qty":123456789012.345678,"unitPrice":1)",
       "123456789012.345678",
       {"123456789012.345678", "123456789012.345678"},
       "123456789012.345678",
       "1"},
  };
  // A body as JSON with members of raw text appended, so no digit passes
  // through a double on the way.
  auto withRaw = [](json b, const std::string& raw) {
    // Drops the closing brace, appends the raw members and puts the brace back. The object must
    // not be empty, or the text would start with a stray comma, and must not already hold a member
    // of the same name; that is why lines is erased before both calls.
    std::string text = b.dump();
    text.pop_back();
    return text + "," + raw + "}";
  };
  // Amounts are compared as text, so every digit counts. Trailing zeros are absent from that text:
  // 123456789012.345678 plus tax of 18518518351.851852 ends in .19753, not .197530.
  auto amountsOf = [](const std::vector<EntryLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back((l.debit.is_zero() ? l.credit : l.debit).to_string());
    return out;
  };
  auto movedQty = [&](int64_t sourceID, const std::string& source) {
    return dec(
        "SELECT \"inventoryMovementQtyBase\" FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? "
        "AND \"inventoryMovementSourceId\" = ?",
        {source, sourceID});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json head =
        invoiceBody({{"branchId", branch}, {"currencyId", currency}, {"externalRef", "S-" + std::to_string(++refs)}});
    head.erase("lines");
    auto made =
        call("POST", kInvoices, withRaw(head, R"("exchangeRate":)" + c.rate + R"(,"lines":[)" + it + c.line + "}]"));
    ASSERT_EQ(made.status, 201) << made.res.body;
    const json inv = made.json()["item"];
    const int64_t invID = inv["id"];
    auto posted = post(invID);
    ASSERT_EQ(posted.status, 200) << posted.res.body;
    std::vector<std::string> want(c.entry.begin(), c.entry.end());
    EXPECT_EQ(amountsOf(entryLines(invID)), want);
    EXPECT_EQ(movedQty(invID, "purchaseInvoice").to_string(), c.movedQty);
    const auto [average, last] = costs(item);
    // Nothing was on hand before this invoice, since each round returns all it bought, so the
    // average equals this purchase's unit cost. A round that left stock behind would blend its
    // cost into the next one's average.
    EXPECT_EQ(average.to_string() + " " + last.to_string(), std::string(c.unitCost) + " " + c.unitCost);

    json rb = returnBody(inv, json::array());
    rb.erase("lines");
    auto ret = call("POST", kReturns,
                    withRaw(rb, R"("lines":[{"purchaseInvoiceLineId":)" + std::to_string(lineOf(inv)) + R"(,"qty":)" +
                                    c.returnQty + "}]"));
    ASSERT_EQ(ret.status, 201) << ret.res.body;
    const int64_t retID = ret.json()["item"]["id"];
    auto r = postReturn(retID);
    ASSERT_EQ(r.status, 200) << r.res.body;
    // The mirror: the vendor first, then inventory and tax.
    std::rotate(want.rbegin(), want.rbegin() + 1, want.rend());
    // The rotation through reverse iterators moves the last amount to the front: goods, tax, total
    // becomes total, goods, tax. Only amounts and their order are compared here, because amountsOf
    // drops which side they stand on.
    EXPECT_EQ(amountsOf(entryLines(retID, kSource)), want);
    EXPECT_EQ(movedQty(retID, kSource).to_string(), c.movedQty);
    EXPECT_EQ(onHand(item, warehouse), D("0"));
  }
}

TEST_F(PurchaseReturnPostingHttp, AverageCostThroughAPost) {
  // 10 at 5 on hand, 10 bought at 12: 20 at 8.5; 5 returned at 12 leave
  // (170 - 60) / 15.
  seedPrior(item, "10", "5");
  const json inv = postedInvoice({{"lines", json::array({line(10, 12)})}});
  ASSERT_EQ(costs(item), std::make_pair(D("8.5"), D("12")));
  postedReturn(inv, json::array({rline(inv, 5)}));
  // Here 110 / 15 is kept to six decimals. The second value, the last purchase cost, stays 12,
  // because a return lowers or raises only the average.
  EXPECT_EQ(costs(item), std::make_pair(D("7.333333"), D("12")));
  EXPECT_EQ(onHand(item, warehouse), D("15"));
}

TEST_F(PurchaseReturnPostingHttp, OrderQuantities) {
  // Runs an order through to a posted invoice and gives back both. The supplier's number is
  // written into the row before posting, made from the invoice id so that repeated calls do not
  // collide, and the invoice is read again afterwards to show its posted state.
  auto fromOrder = [&] {
    const json order = confirmedOrder({{"branchId", branch}, {"currencyId", currency}});
    auto made =
        call("POST", std::string(kInvoices) + "/from-purchase-order/" + std::to_string(order["id"].get<int64_t>()));
    EXPECT_EQ(made.status, 201) << made.res.body;
    const int64_t invID = made.json()["item"]["id"];
    exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceExternalRef\" = ? WHERE \"purchaseInvoiceId\" = ?",
         {"S-O-" + std::to_string(invID), invID});
    EXPECT_EQ(post(invID).status, 200);
    return std::make_pair(order, get(path(kInvoices, invID)).json()["item"]);
  };
  // Pairs the order's status with the invoiced quantity of its first line, so one comparison
  // catches either of them moving alone.
  auto orderState = [&](const json& order) {
    return std::make_pair(
        inst.db()
            ->query_row(inst.ctx(),
                        "SELECT \"purchaseOrderStatus\" FROM \"purchaseOrder\" WHERE \"purchaseOrderId\" = ?",
                        {order["id"].get<int64_t>()})
            ->get_string(0),
        dec("SELECT \"purchaseOrderLineQtyInvoiced\" FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ?",
            {order["lines"][0]["id"].get<int64_t>()}));
  };
  {
    const auto [order, inv] = fromOrder();
    ASSERT_EQ(orderState(order), std::make_pair(std::string("Closed"), D("3")));
    // Without the reopen flag, a return leaves the order alone: the goods go back, yet all 3 still
    // count as invoiced.
    postedReturn(inv, json::array({rline(inv, 1)}));
    EXPECT_EQ(orderState(order), std::make_pair(std::string("Closed"), D("3")));
  }
  {
    const auto [order, inv] = fromOrder();
    // With the flag, the returned piece comes off the invoiced quantity, 3 - 1 = 2, and the closed
    // order is confirmed again because a piece is open.
    postedReturn(inv, json::array({rline(inv, 1)}), {{"reopenPurchaseOrderQty", true}});
    EXPECT_EQ(orderState(order), std::make_pair(std::string("Confirmed"), D("2")));
  }
  {
    const auto [order, inv] = fromOrder();
    // Less is recorded as invoiced than is about to be returned. The result stops at zero: 0.5 - 1
    // gives 0, not -0.5.
    exec("UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineQtyInvoiced\" = 0.5 WHERE \"purchaseOrderLineId\" = ?",
         {order["lines"][0]["id"].get<int64_t>()});
    postedReturn(inv, json::array({rline(inv, 1)}), {{"reopenPurchaseOrderQty", true}});
    EXPECT_EQ(orderState(order), std::make_pair(std::string("Confirmed"), D("0")));
  }
}

TEST_F(PurchaseReturnPostingHttp, AFailingPostLeavesNothing) {
  const json order = confirmedOrder(
      {{"branchId", branch}, {"currencyId", currency}, {"lines", json::array({line(3, 10, {{"taxId", tax}})})}});
  auto made =
      call("POST", std::string(kInvoices) + "/from-purchase-order/" + std::to_string(order["id"].get<int64_t>()));
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t invID = made.json()["item"]["id"];
  exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceExternalRef\" = 'S-F' WHERE \"purchaseInvoiceId\" = ?", {invID});
  ASSERT_EQ(post(invID).status, 200);
  const json inv = get(path(kInvoices, invID)).json()["item"];
  // The reopen flag gives the post an order to change as well, so the checks below cover the order
  // along with the stock, the costs and the account cards.
  const int64_t ret = draftReturn(inv, json::array({rline(inv, 2)}), {{"reopenPurchaseOrderQty", true}})["id"];
  // The journal fails after the stock went out.
  exec("UPDATE \"tax\" SET \"taxAccountCardId\" = NULL WHERE \"taxId\" = ?", {tax});
  const auto before = costs(item);
  EXPECT_EQ(refusal(postReturn(ret)), "400 taxAccountRequired");
  EXPECT_EQ(movements(ret, kSource), 0);
  // All 3 pieces are back although the post had taken 2 out, so stock, costs, order and journal
  // have to share one transaction. Work committed before the journal step would survive the
  // refusal.
  EXPECT_EQ(onHand(item, warehouse), D("3"));
  EXPECT_EQ(costs(item), before);
  EXPECT_EQ(dec("SELECT \"purchaseOrderLineQtyInvoiced\" FROM \"purchaseOrderLine\" WHERE \"purchaseOrderLineId\" = ?",
                {order["lines"][0]["id"].get<int64_t>()}),
            D("3"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseOrder\" WHERE \"purchaseOrderId\" = ? AND \"purchaseOrderStatus\" = "
                  "'Closed'",
                  {order["id"].get<int64_t>()}),
            1);
  EXPECT_EQ(count("SELECT COALESCE(\"purchaseReturnVendorAccountCardId\", 0) FROM \"purchaseReturn\" "
                  "WHERE \"purchaseReturnId\" = ?",
                  {ret}),
            0);
  EXPECT_EQ(returnCard(ret, "\"purchaseReturnLineInventoryAccountCardId\""), 0);
  EXPECT_EQ(returnStatus(ret), "Draft");
}

TEST_F(PurchaseReturnPostingHttp, AnEntryAlreadyWrittenIsNotWrittenAgain) {
  // A posted return set back to a draft outside posting (its entry and
  // card snapshots kept): posting again writes no second entry and keeps
  // the cards it holds.
  const json inv = postedInvoice({{"lines", json::array({line(3, 10, {{"taxId", tax}})})}});
  const int64_t ret = postedReturn(inv, json::array({rline(inv, 1)}))["id"];
  exec("UPDATE \"purchaseReturn\" SET \"purchaseReturnStatus\" = 'Draft' WHERE \"purchaseReturnId\" = ?", {ret});
  // Without this account a new entry for a taxed line would be refused with taxAccountRequired.
  // The 200 below therefore shows that the existing entry was found and the entry was not built a
  // second time.
  exec("UPDATE \"tax\" SET \"taxAccountCardId\" = NULL WHERE \"taxId\" = ?", {tax});
  auto r = postReturn(ret);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(entries(ret, kSource), 1);
  EXPECT_EQ(r.json()["item"]["vendorAccountCardId"], cardV);
  EXPECT_EQ(r.json()["item"]["lines"][0]["inventoryAccountCardId"], cardW);
  EXPECT_EQ(r.json()["item"]["lines"][0]["taxAccountCardId"], cardT);
}

TEST_F(PurchaseReturnPostingHttp, Cancel) {
  const json inv = postedInvoice();
  const json posted = postedReturn(inv, json::array({rline(inv, 1)}));
  EXPECT_EQ(refusal(cancelReturn(posted["id"])), "400 documentLocked");
  const int64_t d = draftReturn(inv, json::array({rline(inv, 1)}))["id"];
  // The second cancel answers like the first, so repeating the request does no harm. A posted
  // return, in contrast, is locked against cancelling.
  for (int i = 0; i < 2; ++i) {
    auto r = cancelReturn(d);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["item"]["status"], "Cancelled");
  }
  EXPECT_EQ(refusal(call("POST", std::string(kReturns) + "/x/cancel")), "400 invalid id");
  EXPECT_EQ(refusal(call("POST", std::string(kReturns) + "/999/cancel")), "404 notFound");
}

TEST_F(PurchaseReturnPostingHttp, PostsThatRace) {
  // Two posts of one return: one posts, the stock goes out once.
  {
    const json inv = postedInvoice();
    const int64_t ret = draftReturn(inv, json::array({rline(inv, 1)}))["id"];
    // Sized before the threads start, because each one writes through a pointer to its own
    // element, and growing the vector would move the elements. The threads join at the end of the
    // inner block, before the replies are read.
    std::vector<ts::Reply> replies(2);
    {
      std::vector<std::jthread> threads;
      for (auto& r : replies) threads.emplace_back([&, p = &r] { *p = postReturn(ret); });
    }
    int ok = 0;
    for (const auto& r : replies) {
      if (r.status == 200) {
        ++ok;
        continue;
      }
      const std::string got = refusal(r);
      EXPECT_TRUE(got == "409 concurrentModification" || got == "409 recordLocked") << got;
    }
    // Two successes are allowed: a request that arrives after the other has finished finds the
    // return posted and answers 200. A request that overlaps may get either 409 instead. The
    // single movement and entry carry the real check.
    EXPECT_GE(ok, 1);
    EXPECT_EQ(movements(ret, kSource), 1);
    EXPECT_EQ(entries(ret, kSource), 1);
    EXPECT_EQ(onHand(item, warehouse), D("2"));
  }
  // Two returns of two invoices that together take more than is on hand:
  // one posts, the other finds the stock gone.
  const int64_t sugar = newItem("Sugar", true, false, false);
  auto sugarInvoice = [&] {
    return postedInvoice({{"lines", json::array({{{"itemId", sugar}, {"qty", 2}, {"unitPrice", 4}}})}});
  };
  const json a = sugarInvoice(), b = sugarInvoice();
  // Of the 4 bought, 3 stay on hand. Either return of 2 fits by itself, but after one of them only
  // 1 is left for the other.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 3 WHERE \"itemWarehouseItemId\" = ?", {sugar});
  const int64_t ra = draftReturn(a, json::array({rline(a, 2)}))["id"];
  const int64_t rb = draftReturn(b, json::array({rline(b, 2)}))["id"];
  ts::Reply pa, pb;
  {
    std::jthread ta([&] { pa = postReturn(ra); });
    std::jthread tb([&] { pb = postReturn(rb); });
  }
  EXPECT_EQ((pa.status == 200) + (pb.status == 200), 1) << pa.res.body << pb.res.body;
  // Which request wins is left open, so the loser is picked by status. It must be told that stock
  // is short, not that a record was locked or changed, which means its check sees the stock the
  // winner left.
  EXPECT_EQ(refusal(pa.status == 200 ? pb : pa), "400 insufficientStock");
  EXPECT_EQ(onHand(sugar, warehouse), D("1"));
}

}  // namespace
}  // namespace qorvan::purchases::testing

/*
 * Drives the route that turns a confirmed sales order into a draft invoice: what the draft takes
 * from the order, when an existing draft is answered again, and which orders are refused. The
 * tests save and confirm orders through the HTTP routes, convert them, and use direct SQL for
 * states such as a posted invoice or a zero quantity. The reply's status tells the outcome, 201
 * for a new draft and 200 with a reused mark for an existing one. An order converts to one live
 * invoice, so checks of a new draft start from a fresh order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "commercial_fixture.hpp"
#include "sales/invoice_from_order.hpp"

using namespace qorvan;
using nlohmann::json;
using qorvan::testsupport::Reply;

namespace {

class InvoiceFromOrder : public testsupport::SalesCommHttp {
 public:
  // A confirmed order of the two lines.
  int64_t confirmedOrder(json body = {}) {
    // An omitted body arrives as a null json and stands for the two standard lines.
    const int64_t id = saved(kOrders, body.is_null() ? twoLines() : body)["id"];
    EXPECT_EQ(step(kOrders, id, "confirm").status, 200);
    return id;
  }
  // Takes the id as text so that the refusals can send path parts that are not numbers.
  Reply convert(const std::string& id) { return call("POST", "/api/v1/sales-invoices/from-sales-order/" + id); }
  Reply convert(int64_t id) { return convert(std::to_string(id)); }
  // Writes the status straight to the table, so none of the work of a real posting or cancelling
  // happens.
  void setInvoiceStatus(int64_t invoice, const std::string& status) {
    exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ? WHERE \"salesInvoiceId\" = ?", {status, invoice});
  }
};

TEST_F(InvoiceFromOrder, DraftInvoiceOfAConfirmedOrder) {
  const int64_t order = confirmedOrder();
  const std::string orderNo = read(kOrders, order).json()["item"]["documentNo"];
  auto first = convert(order);
  ASSERT_EQ(first.status, 201) << first.res.body;
  const json inv = first.json()["item"];
  // A new draft leaves the key out altogether; it is not sent as false.
  EXPECT_FALSE(first.json().contains("reused"));
  EXPECT_EQ(inv["status"], "Draft");
  EXPECT_EQ(inv["externalRef"], orderNo);
  EXPECT_EQ(inv["salesChannel"], "SalesOrder");
  EXPECT_EQ(inv["profileCode"], "standard");
  EXPECT_EQ(inv["salesOrderId"], order);
  EXPECT_EQ(inv["salesOrderDocumentNo"], orderNo);
  EXPECT_EQ(inv["customerId"], acme);
  EXPECT_EQ(inv["currencyId"], count("SELECT MIN(\"currencyId\") FROM \"currency\""));
  ASSERT_EQ(inv["lines"].size(), 2u);
  EXPECT_EQ(inv["lines"][0]["lineKind"], "Item");
  EXPECT_EQ(inv["lines"][0]["code"], "IT-1");
  EXPECT_DOUBLE_EQ(inv["netTotal"].get<double>(), 17.5);

  // Again: the same draft, reused; so too once the order is cancelled.
  auto again = convert(order);
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["reused"], true);
  EXPECT_EQ(again.json()["item"]["id"], inv["id"]);
  // A cancelled order is no longer confirmed, yet its draft is still answered: the existing
  // invoice has to be looked up before the order's status is judged.
  ASSERT_EQ(step(kOrders, order, "cancel").status, 200);
  EXPECT_EQ(convert(order).json()["item"]["id"], inv["id"]);

  // Posted: no second bill. Cancelled: a fresh draft with its own number.
  const int64_t next = confirmedOrder();
  const int64_t billed = convert(next).json()["item"]["id"];
  setInvoiceStatus(billed, "Posted");
  EXPECT_EQ(refusal(convert(next)), "400 alreadyInvoiced");
  // Cancelling the invoice frees the order, so the next conversion makes a new draft where the
  // posted one was refused.
  setInvoiceStatus(billed, "Cancelled");
  auto fresh = convert(next);
  ASSERT_EQ(fresh.status, 201) << fresh.res.body;
  EXPECT_NE(fresh.json()["item"]["id"], billed);
  EXPECT_NE(fresh.json()["item"]["documentNo"], inv["documentNo"]);
}

TEST_F(InvoiceFromOrder, ConcurrentConversionsShareOneDraft) {
  for (int round = 0; round < 3; ++round) {
    // Each round needs a new order, as one already converted would answer with its draft and no
    // race would take place.
    const int64_t order = confirmedOrder();
    constexpr int kCalls = 4;
    // Sized before the threads start, so each writes only its own slot and no lock is needed.
    std::vector<Reply> replies(kCalls);
    std::vector<std::thread> ts;
    // i is captured by value because the loop changes it while threads run; the rest is by
    // reference, which holds because all are joined before the round ends.
    for (int i = 0; i < kCalls; ++i) ts.emplace_back([&, i] { replies[i] = convert(order); });
    for (auto& t : ts) t.join();
    std::set<int64_t> ids;
    int created = 0;
    for (const auto& r : replies) {
      ASSERT_TRUE(r.status == 201 || r.status == 200) << r.res.body;
      if (r.status == 201) ++created;
      else EXPECT_EQ(r.json()["reused"], true);
      ids.insert(r.json()["item"]["id"].get<int64_t>());
    }
    // With four calls, one reply is 201 and the other three are 200 with the same id. The row
    // count below also catches a second invoice that no reply mentions.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceSalesOrderId\" = ?", {order}), 1);
  }
}

TEST_F(InvoiceFromOrder, LinesAndCurrency) {
  // A stored sort order of 0 in third place takes its position, 2; a
  // negative one its position too.
  json a = line(item, 1, 1), b = line(item, 1, 2), third = line(item2, 1, 9);
  a["sortOrder"] = -2;
  b["sortOrder"] = -1;
  const int64_t order = confirmedOrder(doc({a, b, third}));
  exec(
      "UPDATE \"salesOrderLine\" SET \"salesOrderLineSortOrder\" = 0 WHERE \"salesOrderId\" = ? "
      "AND \"salesOrderLineSortOrder\" = 3",
      {order});
  auto r = convert(order);
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json inv = r.json();
  std::map<double, int64_t> sortByPrice;
  for (const auto& l : inv["item"]["lines"]) sortByPrice[l["unitPrice"].get<double>()] = l["sortOrder"].get<int64_t>();
  // Lines at positions 0, 1 and 2 held -2, -1 and 0 and come out as 0, 1 and 2.
  EXPECT_EQ(sortByPrice, (std::map<double, int64_t>{{1.0, 0}, {2.0, 1}, {9.0, 2}}));

  // The branch's default currency, else the lowest live one, else none.
  const int64_t usd =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('USD', 0) "
         "RETURNING \"currencyId\"");
  // Every currency check converts a newly confirmed order; an old one would return its draft with
  // the currency it already has.
  exec("UPDATE \"branch\" SET \"branchDefaultCurrencyId\" = ? WHERE \"branchId\" = ?", {usd, branch});
  EXPECT_EQ(convert(confirmedOrder()).json()["item"]["currencyId"], usd);
  exec("UPDATE \"branch\" SET \"branchDefaultCurrencyId\" = NULL");
  const int64_t lowest = count("SELECT MIN(\"currencyId\") FROM \"currency\"");
  EXPECT_EQ(convert(confirmedOrder()).json()["item"]["currencyId"], lowest);
  // Without live currencies (the route's ensure seeds them again, so the
  // rule is asked directly).
  const sales::SalesCommRow row = sales::loadSalesOrder(inst.ctx(), inst.db(), confirmedOrder());
  // The order was confirmed and loaded while currencies were still live, and this write precedes
  // the transaction below, so the builder finds none.
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE");
  db::Tx tx = inst.db()->begin(inst.ctx());
  try {
    sales::buildSalesInvoiceFromSalesOrder(inst.ctx(), tx, row);
    ADD_FAILURE() << "built without a currency";
  } catch (const core::Error& e) {
    EXPECT_TRUE(e.is("currencyRequired")) << e.what();
  }
}

TEST_F(InvoiceFromOrder, Refusals) {
  const int64_t draft = saved(kOrders, twoLines())["id"];
  json noBranch = twoLines();
  noBranch.erase("branchId");
  json noWarehouse = twoLines();
  noWarehouse.erase("warehouseId");
  // Confirmed with real quantities and set to 0 afterwards. The line rows still exist, but lines
  // without quantity do not count, hence linesRequired.
  const int64_t empty = confirmedOrder();
  exec("UPDATE \"salesOrderLine\" SET \"salesOrderLineQty\" = 0 WHERE \"salesOrderId\" = ?", {empty});
  struct Case {
    std::string target;
    std::string want;
  };
  // Words and 0 fail as ids before any order is looked up, while 999999 is a valid id with no
  // order. Orders without a branch or a warehouse can be confirmed; only the conversion demands
  // them.
  const Case cases[] = {
      {"post", "400 invalid id"},
      {"abc", "400 invalid id"},
      {"0", "400 invalid id"},
      {"999999", "404 notFound"},
      {std::to_string(draft), "400 salesOrderNotConfirmed"},
      {std::to_string(confirmedOrder(noBranch)), "400 branchRequired"},
      {std::to_string(confirmedOrder(noWarehouse)), "400 warehouseRequired"},
      {std::to_string(empty), "400 linesRequired"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(convert(c.target)), c.want) << c.target;
  // No refusal may leave an invoice behind. This has to come before the conversion below, which
  // succeeds.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);

  // A confirmed order in small letters converts.
  const int64_t lower = saved(kOrders, twoLines())["id"];
  exec("UPDATE \"salesOrder\" SET \"salesOrderStatus\" = 'confirmed' WHERE \"salesOrderId\" = ?", {lower});
  EXPECT_EQ(convert(lower).status, 201);
}

}  // namespace

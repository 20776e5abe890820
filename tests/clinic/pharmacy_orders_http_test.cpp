// The pharmacy's order routes: orders entered by hand with their lines,
// lines added and edited against what is already dispensed, and the
// shared look-ups and loaders the order routes stand on.
#include <gtest/gtest.h>

#include <string>

#include "clinic/clinical_orders.hpp"
#include "clinical_order_fixture.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Sends orders and lines through the HTTP routes, then checks the reply, a second read over HTTP
// or the stored row. Items and orders come from the inherited helpers; where a test needs a state
// such as a closed order or a partly dispensed line, it writes that state to the row by UPDATE
// before the request. Accepted and refused requests share one table per test, a refusal being
// compared as status plus code. The last test leaves HTTP aside and calls the look-ups and loaders
// directly with the instance's context and database.
class PharmacyOrders : public ClinicalOrdersHttp {
 protected:
  // Reads the line back through the order's own GET, so a value seen here was stored and not
  // merely echoed by the POST. Returning by value keeps the row usable after the reply is gone.
  json lineRow(int64_t orderID, size_t i) {
    auto r = get(path("pharmacy-orders", orderID));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["lines"][i];
  }
};

// Four lines go in and three come out: a line with item id 0 is dropped although it has a text and
// a quantity, and the others keep their order.
TEST_F(PharmacyOrders, AHandOrderKeepsItsValidLinesWithTheirDefaults) {
  const int64_t aspirin = item("Aspirin 100", 4.5);
  // Quantities 0 and -1 both become 1, while 2.5 stays as sent. A line without a text takes the
  // item's name, and " Own name " is trimmed but wins over that name.
  auto r = post("/api/v1/pharmacy-orders", {{"patientAccountId", patient},
                                            {"notes", "  walk in  "},
                                            {"lines",
                                             {{{"itemId", 0}, {"itemTxt", "dropped"}, {"qty", 2}},
                                              {{"itemId", aspirin}, {"qty", 0}},
                                              {{"itemId", aspirin},
                                               {"itemTxt", " Own name "},
                                               {"qty", -1},
                                               {"doseTxt", "1x3"},
                                               {"doseBody", "one\nthree times"}},
                                              {{"itemId", aspirin}, {"qty", 2.5}}}}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item["status"], "Submitted");
  EXPECT_EQ(item["notes"], "walk in");
  EXPECT_EQ(item["patientTxt"], "Ali Hassan");
  EXPECT_EQ(item["episodeId"], 0);
  // The create reply carries the order's head alone, which is why the lines are fetched with a
  // second request.
  EXPECT_FALSE(item.contains("lines"));
  const int64_t id = item["id"];
  auto got = get(path("pharmacy-orders", id)).json();
  // Fatal on purpose: the loop below indexes three lines, and a shorter array must stop the test
  // before that.
  ASSERT_EQ(got["lines"].size(), 3u);
  struct Want {
    std::string txt;
    double qty;
    std::string dose, body;
  };
  const Want want[] = {{"Aspirin 100", 1, "", ""},
                       {"Own name", 1, "1x3", "one\nthree times"},
                       {"Aspirin 100", 2.5, "", ""}};
  for (size_t i = 0; i < 3; ++i) {
    const json& l = got["lines"][i];
    SCOPED_TRACE(i);
    EXPECT_EQ(l["itemTxt"], want[i].txt);
    EXPECT_EQ(l["qty"], want[i].qty);
    EXPECT_EQ(l["doseTxt"], want[i].dose);
    EXPECT_EQ(l["doseBody"], want[i].body);
    EXPECT_EQ(l["status"], "Submitted");
    // The item does have a price, 4.5, so a 0 here shows that it was not copied to the line.
    EXPECT_EQ(l["unitPrice"], 0) << "a hand order's lines carry no price";
    EXPECT_EQ(l["dispensedQty"], 0);
  }

  // Without lines, and the refusals before and after the database.
  auto bare = post("/api/v1/pharmacy-orders", {{"patientAccountId", patient}});
  EXPECT_EQ(bare.status, 201) << bare.res.body;
  // No lines means an empty array in the reply, not null and not a missing key.
  EXPECT_EQ(get(path("pharmacy-orders", bare.json()["item"]["id"])).json()["lines"], json::array());
  // 4294967296 is 2^32. As a patient id in the body it is refused as invalidBody, yet as an order
  // id in the path it is an ordinary id that finds nothing. A quantity sent as the text "2" is not
  // converted to a number.
  expectRefusals({
      {"patient 0", "POST", "/api/v1/pharmacy-orders", R"({"patientAccountId":0})", "400 patientRequired"},
      {"unknown patient", "POST", "/api/v1/pharmacy-orders", R"({"patientAccountId":99999})", "400 invalidPatient"},
      {"patient beyond INTEGER", "POST", "/api/v1/pharmacy-orders", R"({"patientAccountId":4294967296})",
       "400 invalidBody"},
      {"not an object", "POST", "/api/v1/pharmacy-orders", "[1]", "400 invalidBody"},
      {"text quantity", "POST", "/api/v1/pharmacy-orders", R"({"patientAccountId":1,"lines":[{"itemId":1,"qty":"2"}]})",
       "400 invalidBody"},
      {"order id 0", "GET", "/api/v1/pharmacy-orders/0", "", "400 invalidId"},
      {"no such order", "GET", "/api/v1/pharmacy-orders/4294967296", "", "404 notFound"},
  });
}

TEST_F(PharmacyOrders, AddingALineFollowsTheOrderStatusAndTakesTheDoseFromItsBody) {
  const int64_t drug = item("Amoxicillin", 12.25);
  struct Case {
    std::string name, status;
    json body;
    std::string want;
  };
  // The first body exercises three defaults at once: the blank text falls back to the item's name,
  // quantity 0 becomes 1, and " a\r\nb " is trimmed to "a\r\nb", whose first line "a" becomes the
  // short dose without the carriage return. " Closed " must be refused like "Closed", so padding
  // in a stored status does not open an order.
  const Case cases[] = {
      {"submitted order, dose from the body",
       "Submitted",
       {{"itemId", drug}, {"itemTxt", "   "}, {"qty", 0}, {"doseBody", " a\r\nb "}},
       "200"},
      {"partial order", "Partial", {{"itemId", drug}, {"qty", 1}}, "200"},
      {"open order", "Open", {{"itemId", drug}, {"qty", 1}}, "200"},
      {"dispensed order", "Dispensed", {{"itemId", drug}}, "400 orderClosed"},
      {"closed order, padded", " Closed ", {{"itemId", drug}}, "400 orderClosed"},
      {"no item", "Submitted", {{"itemTxt", "free text"}}, "400 itemRequired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new order without lines for each case, so the line added below is at index 0 when it is
    // read back.
    const int64_t o = order({});
    exec("UPDATE \"pharmacyOrder\" SET \"pharmacyOrderStatus\" = ? WHERE \"pharmacyOrderId\" = ?", {c.status, o});
    auto r = post(path("pharmacy-orders", o, "/lines"), c.body);
    // Success is folded into "200" so that one expected string covers both outcomes.
    EXPECT_EQ(r.status == 200 ? "200" : refusal(r), c.want) << r.res.body;
    // Checked before the early continue, so it holds for refused requests too, including the
    // padded status, which must keep its blanks.
    EXPECT_EQ(orderStatus(o), c.status) << "adding leaves the order's status";
    if (r.status != 200) continue;
    const json l = r.json()["item"];
    // Unlike the lines sent along with a new hand order, which start as Submitted at price 0, a
    // line added later is Open and takes the item's price.
    EXPECT_EQ(l["status"], "Open");
    EXPECT_EQ(l["itemTxt"], "Amoxicillin");
    EXPECT_EQ(l["qty"], 1);
    EXPECT_EQ(l["unitPrice"], 12.25);
    // No interval was sent, and the reply leaves the key out instead of giving null or 0.
    EXPECT_FALSE(l.contains("freqHours"));
    if (c.name.starts_with("submitted")) {
      EXPECT_EQ(l["doseTxt"], "a");
      EXPECT_EQ(l["doseBody"], "a\r\nb");
      EXPECT_EQ(lineRow(o, 0)["doseTxt"], "a");
    }
  }
  EXPECT_EQ(refusal(post("/api/v1/pharmacy-orders/99999/lines", {{"itemId", drug}})), "404 notFound");
}

TEST_F(PharmacyOrders, AnEditIsHeldToTheDispensedQuantity) {
  const int64_t drug = item("Paracetamol", 3), other = item("Ibuprofen", 5);
  struct Case {
    std::string name;
    Drug stored;
    std::string storedStatus;
    double qty;
    std::string want, status;
  };
  // Two separate things close a line to edits: the status Dispensed, even with 1 of 5 handed out,
  // and a dispensed quantity that has reached the ordered one, even if the status says Partial.
  // Otherwise the new quantity may go down to the dispensed one but not below: with 3 dispensed, 2
  // is refused and 3 passes. An accepted edit sets the status anew, Open with nothing dispensed
  // and Partial with something.
  const Case cases[] = {
      {"nothing dispensed", {.item = drug, .qty = 5}, "Submitted", 8, "200", "Open"},
      {"below the dispensed", {.item = drug, .qty = 5, .dispensed = 3}, "Partial", 2, "400 qtyBelowDispensed", ""},
      {"equal to the dispensed", {.item = drug, .qty = 5, .dispensed = 3}, "Partial", 3, "200", "Partial"},
      {"stored as dispensed", {.item = drug, .qty = 5, .dispensed = 1}, "Dispensed", 9, "400 lineFullyDispensed", ""},
      {"every unit dispensed", {.item = drug, .qty = 4, .dispensed = 4}, "Partial", 9, "400 lineFullyDispensed", ""},
      {"a quantity of 0 is 1", {.item = drug, .qty = 5}, "Open", 0, "200", "Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t o = order({c.stored});
    // The line that order() has just stored; the list goes on growing from case to case.
    const int64_t line = lineIDs.back();
    exec("UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineStatus\" = ? WHERE \"pharmacyOrderLineId\" = ?",
         {c.storedStatus, line});
    // The edit also swaps the item, so the text and price checks below can tell a fresh look-up
    // (5) from the old line's value (3).
    auto r = send("PUT", path("pharmacy-orders", o, "/lines/") + std::to_string(line),
                  {{"itemId", other}, {"qty", c.qty}, {"freqHours", 8}});
    EXPECT_EQ(r.status == 200 ? "200" : refusal(r), c.want) << r.res.body;
    if (r.status != 200) continue;
    const json l = r.json()["item"];
    EXPECT_EQ(l["status"], c.status);
    EXPECT_EQ(l["itemTxt"], "Ibuprofen");
    EXPECT_EQ(l["unitPrice"], 5) << "the new item's price";
    EXPECT_EQ(l["freqHours"], 8);
    EXPECT_EQ(l["qty"], c.qty > 0 ? c.qty : 1);
    // The stored dispensed quantity has to survive the edit; the expected text goes through
    // Decimal to get the database value's format.
    EXPECT_EQ(lineState(line), core::Decimal::from_double(c.stored.dispensed).to_string() + " " + c.status);
  }
  const int64_t o = order({{.item = drug}});
  const std::string base = path("pharmacy-orders", o, "/lines/");
  // front() is a line of the loop's first order. It exists, but under this order's path it has to
  // count as not found, or a line could be edited through a foreign order.
  expectRefusals({
      {"line 0", "PUT", base + "0", R"({"itemId":1})", "400 invalidId"},
      {"another order's line", "PUT", base + std::to_string(lineIDs.front()), R"({"itemId":1})", "404 notFound"},
      {"no item", "PUT", base + std::to_string(lineIDs.back()), R"({"qty":1})", "400 itemRequired"},
  });
}

TEST_F(PharmacyOrders, ListsAreExactOnStatusAndKeepOrdersOfMissingPatients) {
  const int64_t a = order({}), b = order({});
  // No patient has this id, so a list that insisted on a matching patient would lose the order. It
  // must stay, with an empty name.
  exec("UPDATE \"pharmacyOrder\" SET \"pharmacyOrderPatientAccountId\" = 987654 WHERE \"pharmacyOrderId\" = ?", {b});
  auto all = get("/api/v1/pharmacy-orders").json()["items"];
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], b) << "newest first";
  EXPECT_EQ(all[0]["patientTxt"], "");
  EXPECT_EQ(all[1]["id"], a);
  EXPECT_EQ(get("/api/v1/pharmacy-orders?status=Submitted").json()["items"].size(), 2u);
  // The filter is case-sensitive: the same word in lower case matches neither order.
  EXPECT_EQ(get("/api/v1/pharmacy-orders?status=submitted").json()["items"].size(), 0u);
}

TEST_F(PharmacyOrders, LookUpsNeverFailAndTheWarehouseNeedsALiveBranchWithOne) {
  const auto& c = inst.ctx();
  const int64_t priced = item("Priced", 7.5), unpriced = item("Unpriced", db::Value()), gone = item("Gone", 9);
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {gone});
  EXPECT_EQ(clinic::lookupItemSalePrice1(c, inst.db(), priced).to_double(), 7.5);
  // A NULL price, a deleted item that still stores 9, id 0 and an id of 2^32 all give 0 instead of
  // an error.
  for (int64_t id : {unpriced, gone, int64_t{0}, int64_t{4294967296}})
    EXPECT_EQ(clinic::lookupItemSalePrice1(c, inst.db(), id).to_double(), 0) << id;
  EXPECT_EQ(clinic::lookupItemTxtByID(c, inst.db(), gone), "");
  EXPECT_EQ(clinic::lookupItemTxtByID(c, inst.db(), priced), "Priced");
  EXPECT_EQ(clinic::lookupServiceTxtByID(c, inst.db(), 0), "");

  EXPECT_EQ(clinic::resolveBranchDefaultWarehouseID(c, inst.db(), branch), warehouse);
  const int64_t none = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('None') RETURNING \"branchId\"");
  const int64_t zero =
      id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultWarehouseId\") VALUES ('Zero', 0) "
         "RETURNING \"branchId\"");
  // This branch points to a valid warehouse, so the deletion flag alone must make it fail.
  const int64_t deleted =
      id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultWarehouseId\", \"branchIsDeleted\") "
         "VALUES ('Deleted', ?, TRUE) RETURNING \"branchId\"",
         {warehouse});
  for (int64_t b : {none, zero, deleted, int64_t{0}}) {
    // Returning normally counts as a failure here. A different exception type is not caught and
    // fails the test as well.
    try {
      clinic::resolveBranchDefaultWarehouseID(c, inst.db(), b);
      ADD_FAILURE() << b;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.code(), "warehouseRequired") << b;
    }
  }
  // Lines of an order without any load as a list; deleted lines never show.
  const int64_t o = order({{.item = priced}});
  // The order keeps its one line as a row, so the empty list below comes from the deletion flag
  // and not from a missing line.
  exec("UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineIsDeleted\" = TRUE WHERE \"pharmacyOrderLineOrderId\" = ?",
       {o});
  EXPECT_EQ(clinic::loadPharmacyOrderLines(c, inst.db(), o), json::array());
  EXPECT_EQ(clinic::loadLabOrderLines(c, inst.db(), o), json::array());
}

}  // namespace
}  // namespace qorvan::testsupport

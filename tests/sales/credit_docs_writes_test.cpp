// Writing sales returns and debit notes through the routes: the refusals in
// their order, the stored values, numbers, statuses, the list and the
// return proposed from a posted invoice.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "credit_docs_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Drives the return and debit note routes and checks the replies and, where digits matter, the
// stored rows as well. Refusals are compared as one string of status and error code, such as "400
// invalidLine". Both document kinds share most rules, so many cases run for each area, while the
// warehouse and the sold quantities bind returns alone. A return is created as a Draft and moves
// on through the post and cancel actions, not through the status in its body. Posting makes it
// count against its invoice, and updates are refused once it is posted or cancelled.
class CreditDocWrites : public testsupport::CreditDocHttp {
 protected:
  // A refusal case: a body changed from a valid return of the invoice.
  struct BodyCase {
    const char* name;
    std::function<void(json&)> edit;
    std::string want;
  };
  // Each case edits a fresh valid body of quantity 1, so the refusal comes from that edit alone.
  // Where an edit breaks two rules at once, the expected code shows which rule is checked first.
  void expectBodies(const std::string& area, int64_t invoiceID, const std::vector<BodyCase>& cases) {
    for (const auto& c : cases) {
      json b = returnBody(invoiceID, 1);
      c.edit(b);
      EXPECT_EQ(refusal(create(area, b)), c.want) << area << ": " << c.name;
    }
  }
};

// The status is matched exactly: another case or a trailing blank is refused, and so is Posted,
// which a document reaches only by its action. A missing and a deleted invoice give the same code,
// while one that exists but is not posted gives another.
TEST_F(CreditDocWrites, RefusalsInTheirOrder) {
  const int64_t posted = soldInvoice();
  const int64_t deleted = soldInvoice();
  m->exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {deleted});
  const int64_t draft = invoice({{item, 5, 1, 50}}, "Draft");
  const int64_t held = invoice({{item, 5, 1, 50}}, "Held");
  const int64_t cancelled = invoice({{item, 5, 1, 50}}, "Cancelled");
  const std::vector<BodyCase> both = {
      {"status Posted", [](json& b) { b["status"] = "Posted"; }, "400 invalidStatus"},
      {"status draft", [](json& b) { b["status"] = "draft"; }, "400 invalidStatus"},
      {"status with a blank", [](json& b) { b["status"] = "Draft "; }, "400 invalidStatus"},
      {"no lines before the invoice",
       [&](json& b) {
         // Both the lines and the invoice are wrong here, and the answer must name the lines.
         b["lines"] = json::array();
         b["originalSalesInvoiceId"] = deleted;
       },
       "400 linesRequired"},
      {"deleted invoice", [&](json& b) { b["originalSalesInvoiceId"] = deleted; }, "400 invalidSalesInvoice"},
      {"missing invoice", [&](json& b) { b["originalSalesInvoiceId"] = 987654; }, "400 invalidSalesInvoice"},
      {"draft invoice", [&](json& b) { b["originalSalesInvoiceId"] = draft; }, "400 sourceInvoiceNotPosted"},
      {"held invoice", [&](json& b) { b["originalSalesInvoiceId"] = held; }, "400 sourceInvoiceNotPosted"},
      {"cancelled invoice", [&](json& b) { b["originalSalesInvoiceId"] = cancelled; }, "400 sourceInvoiceNotPosted"},
      {"another customer", [&](json& b) { b["customerId"] = other; }, "400 customerMismatch"},
      {"qty 0", [](json& b) { b["lines"][0]["qty"] = 0; }, "400 invalidLine"},
      {"negative price", [](json& b) { b["lines"][0]["unitPrice"] = -0.01; }, "400 invalidLine"},
      {"blank text", [](json& b) { b["lines"][0]["itemTxt"] = "   "; }, "400 invalidLine"},
      {"negative discount", [](json& b) { b["discountTotal"] = -1; }, "400 invalidTotal"},
      {"discount above goods and tax",
       [](json& b) {
         // Goods of 1 × 8 plus tax of 1 make 9, so a discount of 10 would take the net below zero.
         // A discount of exactly 9 is accepted in the rounding test below.
         b["lines"][0]["unitPrice"] = 8;
         b["taxTotal"] = 1;
         b["discountTotal"] = 10;
       },
       "400 invalidTotal"},
      {"id beyond the column", [](json& b) { b["customerId"] = 99999999999; }, "400 invalidBody"},
  };
  // The same table runs against both areas, so a rule changed for one kind only shows up here.
  expectBodies("sales-returns", posted, both);
  expectBodies("sales-debit-notes", posted, both);
  // These rules hold for returns alone. An item the invoice never sold has nothing left to return,
  // so it gets the same code as a quantity that is too high.
  expectBodies("sales-returns", posted,
               {{"item without warehouse", [](json& b) { b.erase("warehouseId"); }, "400 warehouseRequired"},
                {"more than sold", [](json& b) { b["lines"][0]["qty"] = 6; }, "400 qtyExceedsRemaining"},
                {"an item not sold", [&](json& b) { b["lines"][0]["itemId"] = m->item(wh, 1); },
                 "400 qtyExceedsRemaining"}});
  // A debit note needs no warehouse and is not held to the quantities.
  json note = returnBody(posted, 60);
  note.erase("warehouseId");
  EXPECT_EQ(create("sales-debit-notes", note).status, 201);

  // An id that is no positive number is a bad request, while a well-formed id with no document is
  // not found. The list's status filter is as strict about case as the body is.
  expectRefusals({
      {"id abc", "GET", "/api/v1/sales-returns/abc", "", "400 invalidId"},
      {"id 0", "GET", "/api/v1/sales-debit-notes/0", "", "400 invalidId"},
      {"missing", "GET", "/api/v1/sales-returns/4242", "", "404 notFound"},
      {"list status", "GET", "/api/v1/sales-returns?status=posted", "", "400 invalidStatus"},
      {"preview id", "GET", "/api/v1/sales-returns/from-invoice/x", "", "400 invalidId"},
      {"not json", "POST", "/api/v1/sales-returns", "{", "400 invalidBody"},
  });
}

// Line totals are rounded to six places from the price as typed: 2 × 3.3333333 = 6.6666666 becomes
// 6.666667, where a price rounded first would give 6.666666. A given line total wins unless it is
// negative. A rate that is absent, null or 0 becomes 1, and 12.0000004 rounds to 12.
TEST_F(CreditDocWrites, StoredValuesFollowTheRounding) {
  struct Case {
    const char* name;
    json line;
    double wantTotal, wantRate;
  };
  const std::vector<Case> cases = {
      {"typed values", {{"qty", 2}, {"unitPrice", 3.3333333}}, 6.666667, 1},
      {"line total given", {{"qty", 2}, {"unitPrice", 3.3333333}, {"lineTotal", 5}}, 5, 1},
      {"negative line total computed", {{"qty", 2}, {"unitPrice", 3.3333333}, {"lineTotal", -1}}, 6.666667, 1},
      {"price 0", {{"qty", 1}, {"unitPrice", 0}}, 0, 1},
      {"rate rounded", {{"qty", 1}, {"unitPrice", 1}, {"conversionRate", 12.0000004}}, 1, 12},
      {"rate 0", {{"qty", 1}, {"unitPrice", 1}, {"conversionRate", 0}}, 1, 1},
      {"rate null", {{"qty", 1}, {"unitPrice", 1}, {"conversionRate", nullptr}}, 1, 1},
  };
  for (const auto& c : cases) {
    json line = c.line;
    // The blanks around the text, and around the notes in the next statement, must be gone when
    // the document is read back.
    line["itemTxt"] = "  free text  ";
    const int64_t id = created("sales-returns", {{"notes", " n "}, {"lines", {line}}});
    const json got = item_("sales-returns", id);
    EXPECT_EQ(got["lines"][0]["lineTotal"], c.wantTotal) << c.name;
    EXPECT_EQ(got["lines"][0]["conversionRate"], c.wantRate) << c.name;
    EXPECT_EQ(got["lines"][0]["itemTxt"], "free text") << c.name;
    EXPECT_EQ(got["subtotal"], c.wantTotal) << c.name;
    EXPECT_EQ(got["notes"], "n") << c.name;
    EXPECT_EQ(got["status"], "Draft") << c.name;
  }
  // Discount 9 on 8 with tax 1 nets 0.
  const json zero =
      create("sales-debit-notes",
             {{"discountTotal", 9}, {"taxTotal", 1}, {"lines", {{{"itemTxt", "fee"}, {"qty", 1}, {"unitPrice", 8}}}}})
          .json()["item"];
  EXPECT_EQ(zero["netTotal"], 0.0);
  // The returns created above do not move this number: debit notes are numbered on their own.
  EXPECT_EQ(zero["documentNo"], "SDN-001");
  EXPECT_FALSE(zero["lines"][0].contains("conversionRate"));
}

// The totals and a given line total keep every digit a DECIMAL(18,6) column
// holds: a double on the way keeps about 15 of the 18.
TEST_F(CreditDocWrites, AmountsKeepEveryDigitSent) {
  // The body is sent as raw text because a json value built here would turn these numbers into
  // doubles and lose their last digits before the route saw them.
  auto r = call("POST", "/api/v1/sales-returns",
                R"({"discountTotal":23456789012.345677,"taxTotal":100000000000.000001,"lines":[{"itemTxt":"fee",)"
                R"("qty":1,"unitPrice":1,"lineTotal":123456789012.345678,"conversionRate":1.000001}]})");
  ASSERT_EQ(r.status, 201) << r.res.body;
  const int64_t id = r.json()["item"]["id"];
  // The amounts are cast to text by the database, so the comparison does not pass through a double
  // either. The net is 123456789012.345678 + 100000000000.000001 - 23456789012.345677 =
  // 200000000000.000002.
  auto stored = inst.db()->query_row(
      inst.ctx(),
      "SELECT CAST(h.\"salesReturnDiscountTotal\" AS VARCHAR(40)) || ' ' || CAST(h.\"salesReturnTaxTotal\" AS "
      "VARCHAR(40)) || ' ' || CAST(h.\"salesReturnNetTotal\" AS VARCHAR(40)) || ' ' || CAST(l.\"salesReturnLineLineTotal\" "
      "AS VARCHAR(40)) FROM \"salesReturn\" h JOIN \"salesReturnLine\" l ON l.\"salesReturnId\" = h.\"salesReturnId\" "
      "WHERE h.\"salesReturnId\" = ?",
      {id});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get_string(0), "23456789012.345677 100000000000.000001 200000000000.000002 123456789012.345678");
}

// A line's quantity and price are kept as typed and their product rounded
// once, every digit of 18 kept: none of it passes through a double.
TEST_F(CreditDocWrites, LineQuantityTimesPriceIsExact) {
  // Quantity and price are each stored rounded to six places, halves going up: 2.0000005 becomes
  // 2.000001. The line total comes from the typed values, so price 3.3333333 is stored as 3.333333
  // while twice it is stored as 6.666667. A product of 0.0000005 likewise rounds up to 0.000001.
  const struct {
    const char* name;
    const char* line;
    const char* want;  // stored quantity, unit price, line total, subtotal
  } cases[] = {
      {"18 digits", R"("qty":1,"unitPrice":123456789012.345678)",
       "1 123456789012.345678 123456789012.345678 123456789012.345678"},
      {"18 digits from a price times 3", R"("qty":3,"unitPrice":41152263004.115226)",
       "3 41152263004.115226 123456789012.345678 123456789012.345678"},
      {"0.1 + 0.2 as a client sends it", R"("qty":0.30000000000000004,"unitPrice":10)", "0.3 10 3 3"},
      {"typed price times 2", R"("qty":2,"unitPrice":3.3333333)", "2 3.333333 6.666667 6.666667"},
      {"half a millionth", R"("qty":1,"unitPrice":2.0000005)", "1 2.000001 2.000001 2.000001"},
      {"half a millionth from the product", R"("qty":0.5,"unitPrice":0.000001)", "0.5 0.000001 0.000001 0.000001"},
  };
  for (const auto& c : cases) {
    // The case's text is spliced in unparsed, so the route receives its digits exactly as written.
    auto r = call("POST", "/api/v1/sales-returns", std::string(R"({"lines":[{"itemTxt":"fee",)") + c.line + "}]}");
    ASSERT_EQ(r.status, 201) << c.name << " " << r.res.body;
    const int64_t id = r.json()["item"]["id"];
    auto stored = inst.db()->query_row(
        inst.ctx(),
        "SELECT l.\"salesReturnLineQty\", l.\"salesReturnLineUnitPrice\", l.\"salesReturnLineLineTotal\", "
        "h.\"salesReturnSubtotal\" FROM \"salesReturn\" h JOIN \"salesReturnLine\" l "
        "ON l.\"salesReturnId\" = h.\"salesReturnId\" WHERE h.\"salesReturnId\" = ?",
        {id});
    ASSERT_TRUE(stored) << c.name;
    std::string got;
    for (int i = 0; i < 4; ++i) got += (i ? " " : "") + stored->get_decimal(i).to_string();
    EXPECT_EQ(got, c.want) << c.name;
    // The reply is read as a double here, so it is held only to the double nearest the stored
    // decimal; the exact digits are checked on the row above.
    EXPECT_EQ(item_("sales-returns", id)["lines"][0]["lineTotal"].get<double>(), stored->get_decimal(2).to_double())
        << c.name;
  }
}

TEST_F(CreditDocWrites, NumbersAndStatuses) {
  const json line = {{"itemTxt", "fee"}, {"qty", 1}, {"unitPrice", 8}};
  // Asking for a number does not take it: the first create below still gets SR-001.
  auto r = get("/api/v1/sales-returns/suggest-code");
  EXPECT_EQ(r.json()["code"], "SR-001");
  EXPECT_EQ(r.json()["documentNo"], "SR-001");
  EXPECT_EQ(get("/api/v1/sales-debit-notes/suggest-code").json()["documentNo"], "SDN-001");

  const int64_t first = created("sales-returns", {{"lines", {line}}});
  const int64_t typed = created("sales-returns", {{"documentNo", " X-7 "}, {"lines", {line}}});
  EXPECT_EQ(item_("sales-returns", first)["documentNo"], "SR-001");
  EXPECT_EQ(item_("sales-returns", typed)["documentNo"], "X-7");
  // This one is numbered SR-002, since the typed X-7 does not have the prefix and is not counted.
  EXPECT_EQ(created("sales-returns", {{"lines", {line}}}) > 0, true);
  // A number in use: 500 and nothing stored.
  const int64_t before = count("SELECT COUNT(*) FROM \"salesReturn\"");
  EXPECT_EQ(create("sales-returns", {{"documentNo", "SR-001"}, {"lines", {line}}}).status, 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesReturn\""), before);
  // Each of the three returns has one line, so live lines and headers are equal in number. A line
  // left behind by the refused create would break that. IS DISTINCT FROM TRUE also counts rows
  // whose flag is NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesReturnLine\" WHERE \"salesReturnLineIsDeleted\" IS DISTINCT FROM TRUE"),
            before);

  // Update: a blank number keeps the stored one, the lines are replaced.
  r = send("PUT", "/api/v1/sales-returns/" + std::to_string(typed),
           {{"lines", {line, {{"itemTxt", "b"}, {"qty", 2}, {"unitPrice", 1}}}}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["documentNo"], "X-7");
  EXPECT_EQ(r.json()["item"]["linesCount"], 2);
  // The subtotal follows the new lines: 1 × 8 + 2 × 1 = 10.
  EXPECT_EQ(r.json()["item"]["subtotal"], 10.0);

  // Cancel twice, then every write is locked.
  EXPECT_EQ(action("sales-returns", typed, "cancel").status, 200);
  // Cancelling again is no error and leaves the status as it was, so a client may repeat the call.
  r = action("sales-returns", typed, "cancel");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["item"]["status"], "Cancelled");
  const std::string path = "/api/v1/sales-returns/" + std::to_string(typed);
  // Posting a cancelled return is refused for its status, while update and delete are refused
  // because the document is locked; the codes differ on purpose of the caller telling them apart.
  expectRefusals({
      {"update cancelled", "PUT", path, json{{"lines", {line}}}.dump(), "400 documentLocked"},
      {"delete cancelled", "DELETE", path, "", "400 documentLocked"},
      {"post cancelled", "POST", path + "/post", "", "400 invalidStatus"},
  });
  // Delete of a Draft: gone for every read, its number kept.
  EXPECT_EQ(call("DELETE", "/api/v1/sales-returns/" + std::to_string(first)).status, 200);
  EXPECT_EQ(refusal(get("/api/v1/sales-returns/" + std::to_string(first))), "404 notFound");
  // A deleted document is looked up before its status is judged, so the answer is not found and
  // not a lock.
  EXPECT_EQ(refusal(action("sales-returns", first, "cancel")), "404 notFound");
  // The highest prefixed number is the SR-002 of the third create, so SR-003 comes next.
  EXPECT_EQ(get("/api/v1/sales-returns/suggest-code").json()["code"], "SR-003");
}

// Sixteen blank-numbered creates at once, a few rounds, of returns and of
// debit notes: each steps past the numbers the others took.
TEST_F(CreditDocWrites, ConcurrentBlankNumberedCreatesGetDistinctNumbers) {
  constexpr int kClients = 16, kRounds = 3;
  const json body = {{"lines", {{{"itemTxt", "fee"}, {"qty", 1}, {"unitPrice", 8}}}}};
  for (const std::string area : {"sales-returns", "sales-debit-notes"}) {
    std::set<int64_t> ids;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<testsupport::Reply> replies(kClients);
      std::vector<std::thread> clients;
      // The index is captured by value and each thread writes its own slot of a vector sized
      // beforehand, so the threads need no lock. The replies are read only after every join.
      for (int i = 0; i < kClients; ++i) clients.emplace_back([&, i] { replies[i] = create(area, body); });
      for (auto& t : clients) t.join();
      for (const auto& r : replies) {
        ASSERT_EQ(r.status, 201) << area << ": " << r.res.body;
        ids.insert(r.json()["item"]["id"].get<int64_t>());
      }
    }
    // The numbers are read back from the stored documents. The sets drop duplicates, so a repeated
    // id or number leaves fewer than 16 × 3 = 48 and fails the check.
    std::set<std::string> numbers;
    for (int64_t id : ids) numbers.insert(item_(area, id)["documentNo"].get<std::string>());
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kRounds)) << area;
  }
}

TEST_F(CreditDocWrites, ListFiltersSortsAndEchoes) {
  // The creation order 30, 10, 20 differs from both orders by total, so the expected lists below
  // tell a sort by id from a sort by total.
  for (double price : {30.0, 10.0, 20.0}) {
    created("sales-debit-notes", {{"notes", price == 10 ? "late fee" : ""},
                                  {"lines", {{{"itemTxt", "x"}, {"qty", 1}, {"unitPrice", price}}}}});
  }
  // Returns the net totals in the order listed, with the whole reply for the echoed fields. List
  // rows carry null for their lines; those come with the single document only.
  auto totals = [&](const std::string& query) {
    auto r = get("/api/v1/sales-debit-notes" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    std::vector<double> out;
    for (const auto& i : body["items"]) {
      out.push_back(i["netTotal"].get<double>());
      EXPECT_TRUE(i["lines"].is_null());
    }
    return std::make_pair(out, body);
  };
  auto [byTotal, j] = totals("?sortBy=Total&sortDir=desc");
  EXPECT_EQ(byTotal, (std::vector<double>{30, 20, 10}));
  EXPECT_EQ(j["sortBy"], "Total");
  EXPECT_EQ(j["sortDir"], "desc");
  EXPECT_EQ(j["totalCount"], 3);
  EXPECT_FALSE(j.contains("search"));
  // A sort name the list does not know is no error: it falls back to id, ascending when no
  // direction is given, and the reply echoes the sort actually used.
  auto [byDate, k] = totals("?sortBy=date");
  EXPECT_EQ(byDate, (std::vector<double>{30, 10, 20}));
  EXPECT_EQ(k["sortBy"], "id");
  // The search ignores case and looks in the notes, which only the document of 10 has filled.
  EXPECT_EQ(totals("?search=LATE").first, (std::vector<double>{10}));
  EXPECT_EQ(totals("?status=Posted").first, std::vector<double>{});
  // With all=true and no match the reply still reports page 1 and a page size of 1, not 0, and the
  // items are an empty array.
  auto [none, all] = totals("?status=Cancelled&all=true");
  EXPECT_EQ(all["page"], 1);
  EXPECT_EQ(all["pageSize"], 1);
  EXPECT_EQ(all["items"], json::array());
}

// Of 5 sold, drafts of 2 and 4 can stand side by side because neither counts yet. Once the 2 are
// posted, 3 are left, so another 4 is refused and 3 is accepted.
TEST_F(CreditDocWrites, ReturnsCountOnlyPostedReturnsOfTheInvoice) {
  const int64_t sold = soldInvoice(5);
  const int64_t earlier = created("sales-returns", returnBody(sold, 2));
  created("sales-returns", returnBody(sold, 4));  // drafts do not count
  ASSERT_EQ(action("sales-returns", earlier, "post").status, 200);
  EXPECT_EQ(refusal(create("sales-returns", returnBody(sold, 4))), "400 qtyExceedsRemaining");
  EXPECT_EQ(create("sales-returns", returnBody(sold, 3)).status, 201);
  // Units: 2 boxes of 12 sold 24 pieces.
  const int64_t boxes = invoice({{item, 2, 12, 120}});
  json pieces = returnBody(boxes, 30, 10);
  EXPECT_EQ(refusal(create("sales-returns", pieces)), "400 qtyExceedsRemaining");
  // Exactly the 24 pieces sold may come back; the limit itself is allowed.
  pieces["lines"][0]["qty"] = 24;
  EXPECT_EQ(create("sales-returns", pieces).status, 201);
  // A posted return cannot be changed.
  EXPECT_EQ(refusal(send("PUT", "/api/v1/sales-returns/" + std::to_string(earlier), returnBody(sold, 1))),
            "400 documentLocked");
}

// Quantities are compared in base units and shown in the sold unit: 24 - 6 = 18 pieces left,
// divided by 12, is 1.5 boxes, and the 6 returned are 0.5. The line total is 1.5 × 120 = 180.
TEST_F(CreditDocWrites, PreviewProposesWhatIsLeftInTheSoldUnit) {
  // 2 boxes of 12 at 120, then 6 pieces returned: 1.5 boxes left.
  const int64_t boxes = invoice({{item, 2, 12, 120}});
  const int64_t back = created("sales-returns", returnBody(boxes, 6, 10));
  ASSERT_EQ(action("sales-returns", back, "post").status, 200);
  auto r = get("/api/v1/sales-returns/from-invoice/" + std::to_string(boxes));
  ASSERT_EQ(r.status, 200) << r.res.body;
  json p = r.json()["item"];
  EXPECT_EQ(p["originalSalesInvoiceId"], boxes);
  EXPECT_EQ(p["customerId"], customer);
  // The proposal carries Posted, a status that create refuses, so a body built from it has to drop
  // or change that field.
  EXPECT_EQ(p["status"], "Posted");
  ASSERT_EQ(p["linesCount"], 1);
  const json l = p["lines"][0];
  EXPECT_EQ(l["qty"], 1.5);
  EXPECT_EQ(l["remainingQty"], 1.5);
  EXPECT_EQ(l["soldQty"], 2.0);
  EXPECT_EQ(l["returnedQty"], 0.5);
  EXPECT_EQ(l["conversionRate"], 12.0);
  EXPECT_EQ(l["lineTotal"], 180.0);

  // Two lines of one item take the first positive price; a fully returned
  // item is left out.
  const int64_t pen = m->item(wh, 10);
  // The item's three lines merge into one of 1 + 2 + 1 = 4. The first is priced 0 and is passed
  // over, so the price is the 9 of the second and not the later 4.
  const int64_t mixed = invoice({{item, 1, 1, 0}, {pen, 1, 1, 7}, {item, 2, 1, 9}, {item, 1, 1, 4}});
  json penBack = returnBody(mixed, 1, 7);
  penBack["lines"][0]["itemId"] = pen;
  ASSERT_EQ(action("sales-returns", created("sales-returns", penBack), "post").status, 200);
  p = get("/api/v1/sales-returns/from-invoice/" + std::to_string(mixed)).json()["item"];
  ASSERT_EQ(p["lines"].size(), 1u);
  EXPECT_EQ(p["lines"][0]["itemId"], item);
  EXPECT_EQ(p["lines"][0]["qty"], 4.0);
  EXPECT_EQ(p["lines"][0]["unitPrice"], 9.0);

  // Fully returned: no lines.
  const int64_t one = invoice({{item, 1, 1, 5}});
  ASSERT_EQ(action("sales-returns", created("sales-returns", returnBody(one, 1, 5)), "post").status, 200);
  p = get("/api/v1/sales-returns/from-invoice/" + std::to_string(one)).json()["item"];
  // A fully returned invoice is still answered with a proposal, one with an empty array of lines,
  // and is not refused.
  EXPECT_EQ(p["lines"], json::array());
  EXPECT_EQ(p["linesCount"], 0);

  const int64_t deleted = soldInvoice();
  m->exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {deleted});
  // A deleted invoice is not found here because it is the resource in the path, whereas a create
  // naming it in the body gets 400 invalidSalesInvoice. Draft and held invoices give the same code
  // in both places.
  expectRefusals({
      {"draft", "GET", "/api/v1/sales-returns/from-invoice/" + std::to_string(invoice({{item, 1, 1, 5}}, "Draft")), "",
       "400 sourceInvoiceNotPosted"},
      {"held", "GET", "/api/v1/sales-returns/from-invoice/" + std::to_string(invoice({{item, 1, 1, 5}}, "Held")), "",
       "400 sourceInvoiceNotPosted"},
      {"deleted", "GET", "/api/v1/sales-returns/from-invoice/" + std::to_string(deleted), "", "404 notFound"},
  });
}

}  // namespace

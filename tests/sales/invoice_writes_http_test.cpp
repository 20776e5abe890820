/*
 * Drives the sales invoice HTTP routes against a test database and checks replies, refusals and
 * stored rows for create, read, update, delete and list. Tests start from the fixture's ready-made
 * sale body, change a field or two, send it, then compare the reply or count rows through a direct
 * connection. Rule checks are tables of cases that share one runner, while the concurrency tests
 * start client threads or hold a rival transaction open. Rows and numbers pile up within a test,
 * so the order of its steps matters: several expectations depend on which invoices were made
 * earlier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "invoice_writes_fixture.hpp"
#include "support/held_number.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// One change to the sale, and what the create answers.
struct HeaderCase {
  // Shown through the trace when a case fails, so it should say what is special about the sale.
  const char* name;
  std::function<void(json&, testsupport::SalesWrites&)> change;
  std::string refusal;                     // "" when it is created
  std::function<void(const json&)> check;  // on the created item
};

// Adds the table runner to the shared fixture. A case's change receives the fixture itself, so it
// can use ids that exist only after set-up, such as the payment methods, without capturing them.
class SalesInvoiceWrites : public testsupport::SalesWrites {
 public:
  // Each case changes the sale and creates it.
  template <size_t N>
  void runCases(const HeaderCase (&cases)[N]) {
    // Every case starts from a fresh sale body but shares the test's database, so invoices created
    // by earlier cases are still there. A wrong refusal is reported and the loop goes on, whereas
    // a create that should succeed and does not ends the run, leaving the later cases untried.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      json b = sale();
      c.change(b, *this);
      auto r = create(b);
      // An empty refusal text means the case must be created; otherwise the text is the status and
      // error code together, such as "400 invalidGuests", and the case's check is not run.
      if (!c.refusal.empty()) {
        EXPECT_EQ(refusal(r), c.refusal) << r.res.body;
        continue;
      }
      ASSERT_EQ(r.status, 201) << r.res.body;
      // Cases written with {} hold an empty function, and calling one would throw, hence the test
      // before the call.
      if (c.check) c.check(r.json()["item"]);
    }
  }
};

TEST_F(SalesInvoiceWrites, CreateAnswersTheNormalisedInvoice) {
  auto r = create(sale());
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item.value("documentNo", ""), "SI-00001");
  EXPECT_EQ(item.value("status", ""), "Draft");
  EXPECT_EQ(item.value("fulfillmentMode", ""), "Immediate");
  EXPECT_EQ(item.value("invoiceClassification", ""), "Simplified");
  ASSERT_EQ(item["lines"].size(), 1u);
  const json line = item["lines"][0];
  // The amounts hang together: 15 percent of a net 27 is 4.05, and 27 + 4.05 gives the line total
  // of 31.05. With a single line and no credit, the same figure must come back as the invoice's
  // net total and its paid total.
  EXPECT_DOUBLE_EQ(line.value("lineTax", 0.0), 4.05);
  EXPECT_DOUBLE_EQ(line.value("lineTotal", 0.0), 31.05);
  EXPECT_DOUBLE_EQ(line.value("taxPercent", 0.0), 15);
  EXPECT_EQ(line.value("taxTxt", ""), "VAT 15");
  EXPECT_EQ(line.value("code", ""), "IT-1");
  EXPECT_DOUBLE_EQ(item.value("netTotal", 0.0), 31.05);
  EXPECT_DOUBLE_EQ(item.value("paidTotal", 0.0), 31.05);
  ASSERT_EQ(item["payLines"].size(), 1u);
  EXPECT_EQ(item["payLines"][0].value("bankAccountId", int64_t{0}), cashBox);
  EXPECT_EQ(item["payLines"][0].value("glAccountCardId", int64_t{0}), 51);
  // The read route answers the same invoice.
  auto g = get("/api/v1/sales-invoices/" + std::to_string(item.value("id", 0)));
  ASSERT_EQ(g.status, 200) << g.res.body;
  EXPECT_EQ(g.json()["item"].value("documentNo", ""), "SI-00001");
}

TEST_F(SalesInvoiceWrites, ClientCommandKeyReplaysTheFirstInvoice) {
  json first = sale();
  first["clientCommandKey"] = "till-7:42";
  const int64_t id = created(first);
  json other = sale();
  // The blanks around the key must not make it a new one. The repeat is recognised by key alone:
  // its different notes are ignored, the first invoice's id comes back, and the status is 200
  // instead of 201 because nothing was created.
  other["clientCommandKey"] = " till-7:42 ";
  other["notes"] = "another body";
  auto again = create(other);
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["item"].value("id", 0), id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 1);

  // The key of a deleted invoice is spent.
  ASSERT_EQ(call("DELETE", "/api/v1/sales-invoices/" + std::to_string(id)).status, 200);
  // Deleting the invoice does not free its key. The same body now gets a conflict, so a late
  // resend from a client cannot bring a deleted sale back as a new invoice.
  EXPECT_EQ(refusal(create(first)), "409 concurrentModification");
}

TEST_F(SalesInvoiceWrites, ConcurrentCreates) {
  // Runs n creates at once and returns their statuses and document numbers by client index. The
  // vectors get their full size before the first thread starts and each thread writes only its own
  // element, so no lock is needed; growing them inside the threads would break that.
  auto together = [&](int n, const std::function<json(int)>& body) {
    std::vector<int> statuses(n);
    std::vector<std::string> numbers(n);
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i) {
      ts.emplace_back([&, i] {
        auto r = create(body(i));
        statuses[i] = r.status;
        // A refused create has no item to read, so its number stays empty and would show up as a
        // missing distinct number below.
        if (r.status < 300) numbers[i] = r.json()["item"].value("documentNo", "");
      });
    }
    for (auto& t : ts) t.join();
    return std::make_pair(statuses, numbers);
  };
  auto [sameKey, _] = together(8, [&](int) {
    json b = sale();
    b["clientCommandKey"] = "one-command";
    return b;
  });
  // Which request wins the race is open: the winner gets 201, a later one may get the stored
  // invoice with 200, and one that collides may get 409. The fixed outcome is the single stored
  // row checked next.
  for (int s : sameKey) EXPECT_TRUE(s == 201 || s == 200 || s == 409) << s;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceClientCommandKey\" = 'one-command'"), 1);

  // These sales carry no command key, so identical bodies must become 16 separate invoices, each
  // with its own number.
  auto [statuses, numbers] = together(16, [&](int) { return sale(); });
  std::set<std::string> distinct;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(statuses[i], 201) << i;
    distinct.insert(numbers[i]);
  }
  EXPECT_EQ(distinct.size(), 16u);
}

// More clients than the pool has attachments: each takes the numbering's
// turn beside the others, every create is answered 201 and names a live invoice
// under the number it was told, the numbers follow one another without a gap
// or a double, and no invoice is stored for a request answered as failed.
TEST_F(SalesInvoiceWrites, ThirtyTwoClientsNeverShareANumber) {
  constexpr int kClients = 32, kEach = 4;
  // One list of replies for each client, filled only by that client's thread and read after all
  // the joins. Checks wait until then, so the 32 × 4 = 128 creates run against each other without
  // count queries in between.
  std::vector<std::vector<testsupport::Reply>> replies(kClients);
  std::vector<std::thread> ts;
  for (int i = 0; i < kClients; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) replies[i].push_back(create(sale()));
    });
  }
  for (auto& t : ts) t.join();
  // A local counter that hides the fixture's helper of the same name for the rest of this test.
  int created = 0;
  std::set<int64_t> told;
  for (int i = 0; i < kClients; ++i) {
    for (const auto& r : replies[i]) {
      EXPECT_EQ(r.status, 201) << "client " << i << ": " << r.res.body;
      if (r.status != 201) continue;
      ++created;
      const json item = r.json()["item"];
      const std::string number = item.value("documentNo", "");
      // Id and number are matched together, so a reply that names a real invoice under another
      // invoice's number fails as well.
      EXPECT_EQ(
          count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceDocumentNo\" = ? "
                "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                {item.value("id", int64_t{0}), number}),
          1)
          << number << " answered but not live";
      // Takes the digits after the last dash, so "SI-00042" gives 42. Comparing as integers lets
      // the gap check below subtract the lowest from the highest.
      told.insert(std::stoll(number.substr(number.rfind('-') + 1)));
    }
  }
  ASSERT_EQ(told.size(), static_cast<size_t>(created)) << "a number told twice";
  // With no doubles proved just above, the span alone shows gaps: 128 invoices numbered 1 to 128
  // give 128 - 1 + 1 = 128, while one skipped number would make the span 129.
  EXPECT_EQ(*told.rbegin() - *told.begin() + 1, created) << "a number skipped";
  // Live rows must equal the successful replies. A higher count would mean that a client was told
  // of a failure although its invoice had been stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE"),
            created);
  // Looks for doubles in the table itself, ignoring case and outer blanks, so "SI-00007" and "
  // si-00007" would count as the same number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT LOWER(TRIM(\"salesInvoiceDocumentNo\")) AS \"n\" FROM \"salesInvoice\" "
                  "WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE GROUP BY 1 HAVING COUNT(*) > 1)"),
            0);
}

// A create whose next number another writer holds uncommitted waits for that
// writer instead of being refused at once (a refusal checked while the holder
// commits can keep the refused row): it takes the number given back, or the
// next one past the holder's, and its reply names a live invoice.
// Well within the numbered write's wait (handler::kNumberedWriteWaitSeconds).
constexpr int kHoldMs = 700;
TEST_F(SalesInvoiceWrites, ACreateWaitsForTheWriterHoldingItsNumber) {
  for (const bool holderCommits : {true, false}) {
    SCOPED_TRACE(holderCommits ? "the holder commits" : "the holder rolls back");
    const std::string last = create(sale()).json()["item"].value("documentNo", "");
    // Works out the number the next create would choose. If the last invoice is SI-00001, the
    // holder inserts SI-00002; the create must then answer SI-00003 when the holder commits and
    // SI-00002 when it rolls back.
    const int64_t heldNo = std::stoll(last.substr(last.rfind('-') + 1)) + 1;
    const std::string held = fmt::format("SI-{:05d}", heldNo);
    db::Tx holder = inst.db()->begin(inst.ctx());
    holder.exec(inst.ctx(),
                "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", "
                "\"salesInvoiceIsDeleted\") VALUES (?, 'Draft', FALSE)",
                {held});
    // The create has to run while the holder's transaction is still open, and the helper ends that
    // transaction by commit or rollback after the hold time. The outcome carries both the reply
    // and whether the create really waited; without the latter, a create that ran too late would
    // pass unnoticed.
    const testsupport::HeldOutcome o =
        testsupport::whileHolding(holder, holderCommits, std::chrono::milliseconds(kHoldMs),
                                  [&] { return create(sale()); });
    const testsupport::Reply& made = o.reply;
    EXPECT_TRUE(o.waited) << "the create did not wait for the holder: " << made.res.body;
    ASSERT_EQ(made.status, 201) << made.res.body;
    const json item = made.json()["item"];
    EXPECT_EQ(item.value("documentNo", ""), fmt::format("SI-{:05d}", holderCommits ? heldNo + 1 : heldNo));
    // Checks the reply against the table: an invoice answered with 201 must exist, undeleted,
    // under the very number it was told.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                    "AND \"salesInvoiceDocumentNo\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                    {item.value("id", int64_t{0}), item.value("documentNo", "")}),
              1);
  }
}

TEST_F(SalesInvoiceWrites, CreateFailingAtItsDeliveryLeavesNothing) {
  const int64_t zone =
      id("INSERT INTO \"deliveryZone\" (\"deliveryZoneTxt\", \"deliveryZoneMinFee\") VALUES ('North', 10) "
         "RETURNING \"deliveryZoneId\"");
  json b = sale();
  b["fulfillmentMode"] = "Delivery";
  // The fee of 8 is below the zone's minimum of 10, so the refusal comes from the delivery part of
  // an otherwise valid sale. Header, lines and delivery must all be absent afterwards, which holds
  // only if they are written as one unit.
  b["delivery"] = {{"deliveryZoneId", zone}, {"fee", 8}};
  EXPECT_EQ(refusal(create(b)), "400 deliveryFeeBelowMin");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesDelivery\""), 0);
  auto r = create(sale());
  ASSERT_EQ(r.status, 201) << r.res.body;
  // The failed create must not use up a number: the next invoice still gets the first one.
  EXPECT_EQ(r.json()["item"].value("documentNo", ""), "SI-00001");
}

TEST_F(SalesInvoiceWrites, HeaderAndTotals) {
  const int64_t vendor = party(1, "Vendor");
  const int64_t patient = party(6, "Patient P", "0500");
  const HeaderCase cases[] = {
      {"no status is a draft", [](json&, auto&) {}, "", [](const json& i) { EXPECT_EQ(i["status"], "Draft"); }},
      {"held in small letters", [](json& b, auto&) { b["status"] = "held"; }, "400 invalidStatus", {}},
      {"posted", [](json& b, auto&) { b["status"] = "Posted"; }, "400 usePostOrCancelEndpoint", {}},
      {"date with slashes", [](json& b, auto&) { b["docDate"] = "2024/03/01"; }, "",
       [](const json& i) { EXPECT_EQ(i.value("docDate", "").substr(0, 7), "2024-03") << i["docDate"]; }},
      {"date day first", [](json& b, auto&) { b["docDate"] = "01-03-2024"; }, "400 invalidDate", {}},
      {"vendor as customer", [&](json& b, auto&) { b["customerId"] = vendor; }, "400 invalidCustomer", {}},
      {"patient as customer", [&](json& b, auto&) { b["customerId"] = patient; }, "",
       [](const json& i) {
         // The sale sends only the customer's id; name, phone and address are filled in from the
         // party's record.
         EXPECT_EQ(i["customerTxt"], "Patient P");
         EXPECT_EQ(i["customerPhone1"], "0500");
         EXPECT_EQ(i["customerAddress"], "Street 1");
       }},
      {"typed name kept",
       [&](json& b, auto&) {
         b["customerId"] = patient;
         b["customerTxt"] = "Walk-in";
       },
       "",
       [](const json& i) {
         // A name sent with the sale wins over the one on record, yet the phone is still filled in
         // from the party. Each field is decided by itself.
         EXPECT_EQ(i["customerTxt"], "Walk-in");
         EXPECT_EQ(i["customerPhone1"], "0500");
       }},
      {"no branch", [](json& b, auto&) { b.erase("branchId"); }, "400 branchRequired", {}},
      {"no currency", [](json& b, auto&) { b.erase("currencyId"); }, "400 currencyRequired", {}},
      {"rate 0", [](json& b, auto&) { b["exchangeRate"] = 0; }, "400 invalidExchangeRate", {}},
      {"guests 0", [](json& b, auto&) { b["guests"] = 0; }, "",
       [](const json& i) { EXPECT_TRUE(i["guests"].is_null()); }},
      {"guests -1", [](json& b, auto&) { b["guests"] = -1; }, "400 invalidGuests", {}},
      {"no lines", [](json& b, auto&) { b["lines"] = json::array(); }, "400 linesRequired", {}},
      {"no tenders", [](json& b, auto&) { b["payLines"] = json::array(); }, "",
       [](const json& i) { EXPECT_DOUBLE_EQ(i.value("paidTotal", -1.0), 0); }},
      {"invoice discount 23 on 230",
       [](json& b, auto& f) {
         json l = f.itemLine(1, 100);
         l["taxPercent"] = 15;
         b["lines"] = json::array({l, l});
         b["invoiceDiscountAmount"] = 23;
         b["payLines"] = json::array();
       },
       "",
       [](const json& i) {
         // Two lines of 100 at 15 percent come to 230, so a discount of 23 is a tenth. The tax
         // shrinks in step, from 30 to 27, and the total becomes 180 + 27 = 207.
         EXPECT_DOUBLE_EQ(i.value("discountTotal", 0.0), 23);
         EXPECT_DOUBLE_EQ(i.value("taxTotal", 0.0), 27);
         EXPECT_DOUBLE_EQ(i.value("netTotal", 0.0), 207);
       }},
      {"discount above net",
       [](json& b, auto&) {
         b["invoiceDiscountAmount"] = 500;
         b["payLines"] = json::array();
       },
       "",
       [](const json& i) {
         // A discount larger than the invoice stops at zero and does not turn the total negative.
         // The fallback of -1 makes a missing field fail, where a fallback of 0 would let it pass.
         EXPECT_DOUBLE_EQ(i.value("netTotal", -1.0), 0);
         EXPECT_DOUBLE_EQ(i.value("taxTotal", -1.0), 0);
       }},
      {"cash and credit",
       [](json& b, auto& f) {
         b["payLines"] = json::array(
             {{{"paymentMethodId", f.cash}, {"amount", 50}}, {{"paymentMethodId", f.credit}, {"amount", 70}}});
       },
       "",
       [](const json& i) {
         // Credit is a promise to pay, so its 70 is kept apart from the 50 paid in cash. The two
         // tenders together exceed the sale's total, and the create still accepts them.
         EXPECT_DOUBLE_EQ(i.value("paidTotal", 0.0), 50);
         EXPECT_DOUBLE_EQ(i.value("creditTotal", 0.0), 70);
       }},
      {"sent paid total wins",
       [](json& b, auto& f) {
         b["payLines"] = json::array(
             {{{"paymentMethodId", f.cash}, {"amount", 50}}, {{"paymentMethodId", f.credit}, {"amount", 70}}});
         b["paidTotal"] = 60;
       },
       "", [](const json& i) { EXPECT_DOUBLE_EQ(i.value("paidTotal", 0.0), 60); }},
  };
  runCases(cases);
}

// A line's price enters its product as sent, every digit a DECIMAL(18,6)
// column holds kept, and the product is rounded once; the stored price
// keeps what its column holds. So for a user bound to the branch too, whose
// body the branch stage writes its branch into.
TEST_F(SalesInvoiceWrites, LinePricesKeepEveryDigitSent) {
  // A second user tied to one branch, so that the same prices also travel the path where the
  // server rewrites the body. Passing the digits through a floating point value during that
  // rewrite would lose some of them.
  inst.addUser({.username = "badr",
                .password = "pass-word-2",
                .roleID = testsupport::addEveryMenuRole(inst, "Till"),
                .branchID = branch});
  auto in = call("POST", "/api/v1/auth/login", inst.loginBody("badr", "pass-word-2").dump(), false);
  ASSERT_EQ(in.status, 200) << in.res.body;
  const std::string bound = in.json().value("token", "");
  // The expected texts tell one rounding from two. For 3 × 0.3333333 the product 0.9999999 rounds
  // to 1, but rounding the price first would give 0.999999. Likewise 3 × 1.0000005 is 3.0000015
  // and rounds to 3.000002, not 3.000003. The value 1.00000049999999999 lies only 1e-17 below the
  // rounding point, closer than a double can tell apart near 1.
  const struct {
    const char* name;
    std::string qty, price;
    const char* want;  // stored price, line total and the invoice's total
  } cases[] = {
      {"18 digits", "1", "123456789012.345678", "123456789012.345678 123456789012.345678 123456789012.345678"},
      {"rounded once", "1", "1.00000049999999999", "1 1 1"},
      {"a gross of 0.9999999", "3", "0.3333333", "0.333333 1 1"},
      {"a gross of 3.0000015", "3", "1.0000005", "1.000001 3.000002 3.000002"},
  };
  const std::string fixtureToken = token;
  for (const std::string& who : {fixtureToken, bound}) {
    token = who;
    for (const auto& c : cases) {
      // The body is put together as text because a JSON number object would hold the price as a
      // double and drop digits before the request was even sent.
      const std::string body = R"({"branchId":)" + std::to_string(branch) + R"(,"currencyId":)" +
                               std::to_string(currency) + R"(,"lines":[{"lineKind":"ManualCharge","txt":"Fee","qty":)" +
                               c.qty + R"(,"unitPrice":)" + c.price + R"(}],"payLines":[]})";
      auto r = call("POST", "/api/v1/sales-invoices", body);
      ASSERT_EQ(r.status, 201) << c.name << " " << r.res.body;
      const int64_t id = r.json()["item"].value("id", int64_t{0});
      auto row = inst.db()->query_row(
          inst.ctx(),
          "SELECT l.\"salesInvoiceLineUnitPrice\", l.\"salesInvoiceLineTotal\", h.\"salesInvoiceNetTotal\" FROM "
          "\"salesInvoice\" h JOIN \"salesInvoiceLine\" l ON l.\"salesInvoiceId\" = h.\"salesInvoiceId\" WHERE "
          "h.\"salesInvoiceId\" = ?",
          {id});
      ASSERT_TRUE(row) << c.name;
      EXPECT_EQ(fmt::format("{} {} {}", row->get_decimal(0).to_string(), row->get_decimal(1).to_string(),
                            row->get_decimal(2).to_string()),
                c.want)
          << c.name << (who == bound ? " (bound to the branch)" : "");
      // The reply writes what is stored, every digit.
      const std::string price = c.want;
      // Searches the raw reply, since parsing it would round the 18-digit price. Only the first of
      // the three expected values is the price, so the text is cut at the first blank. The match
      // covers the start of the number, not its end.
      EXPECT_NE(r.res.body.find(R"("unitPrice":)" + price.substr(0, price.find(' '))), std::string::npos)
          << c.name << " " << r.res.body;
    }
  }
  token = fixtureToken;
}

TEST_F(SalesInvoiceWrites, LinesAndTenders) {
  const int64_t zone15 =
      id("INSERT INTO \"deliveryZone\" (\"deliveryZoneCode\", \"deliveryZoneTxt\", \"deliveryZoneFee\") "
         "VALUES ('Z1', 'East', 15) RETURNING \"deliveryZoneId\"");
  const int64_t idleBox =
      id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountStatus\", "
         "\"bankAccountAccountCardGLId\") VALUES ('Old box', 'موقوف', 42) RETURNING \"bankAccountId\"");
  const int64_t bareCash = method("Bare cash", "نقدي (Cash)", 0, 0);
  // The reception catalogue's own table, made by the write's first ensure:
  // service 4 names no row, a deleted one is refused.
  const int64_t service =
      id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\") VALUES ('S1', 'Wash') RETURNING \"serviceId\"");
  const int64_t gone =
      id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceIsDeleted\") "
         "VALUES ('S2', 'Gone', TRUE) RETURNING \"serviceId\"");
  // Replaces all lines with the given one and removes the tenders, so a refusal can only come from
  // the line under test. The line is captured by value because the returned function runs long
  // after this call has ended.
  auto onlyLine = [](json l) {
    return [l](json& b, auto&) {
      b["lines"] = json::array({l});
      b["payLines"] = json::array();
    };
  };
  auto firstLine = [](const std::function<void(const json&)>& f) { return [f](const json& i) { f(i["lines"][0]); }; };
  // Keeps the sale's own line and swaps the tenders for one. The tender is built when the case
  // runs, as it needs the fixture's payment method ids.
  auto onlyTender = [](std::function<json(testsupport::SalesWrites&)> t) {
    return [t](json& b, auto& f) { b["payLines"] = json::array({t(f)}); };
  };
  // Lines that leave out the kind are treated as items, which is why the one without a warehouse
  // is refused. A manual charge may be negative only while it is untaxed: -20 passes alone and
  // fails with 5 percent. The two cost cases send the same line except for the custody mark, which
  // is recognised despite its blanks and leaves the cost at 0 instead of 54.
  const HeaderCase cases[] = {
      {"lower-case kind",
       onlyLine({{"lineKind", "item"}, {"sourceId", item}, {"qty", 1}, {"unitPrice", 1}, {"warehouseId", warehouse}}),
       "400 invalidLineKind",
       {}},
      {"negative manual charge",
       onlyLine({{"lineKind", "ManualCharge"}, {"txt", "Refund"}, {"qty", 1}, {"unitPrice", -20}}), "",
       firstLine([](const json& l) { EXPECT_DOUBLE_EQ(l.value("lineTotal", 0.0), -20); })},
      {"negative manual charge with tax",
       onlyLine({{"lineKind", "ManualCharge"}, {"txt", "Refund"}, {"qty", 1}, {"unitPrice", -20}, {"taxPercent", 5}}),
       "400 negativeNotAllowed",
       {}},
      {"cost from the average",
       onlyLine({{"sourceId", item}, {"qty", 2}, {"unitPrice", 10}, {"conversionRate", 6}, {"warehouseId", warehouse}}),
       "", firstLine([](const json& l) { EXPECT_DOUBLE_EQ(l.value("cost", 0.0), 54); })},
      {"custody keeps its cost",
       onlyLine({{"sourceId", item},
                 {"qty", 2},
                 {"unitPrice", 10},
                 {"conversionRate", 6},
                 {"warehouseId", warehouse},
                 {"posMeta", " maintCustody "}}),
       "", firstLine([](const json& l) { EXPECT_DOUBLE_EQ(l.value("cost", -1.0), 0); })},
      {"item without warehouse",
       onlyLine({{"sourceId", item}, {"qty", 1}, {"unitPrice", 1}}),
       "400 warehouseRequired",
       {}},
      {"service not in the catalogue",
       onlyLine({{"lineKind", "Service"}, {"sourceId", 4}, {"qty", 1}, {"unitPrice", 1}}),
       "400 invalidService",
       {}},
      {"a deleted service",
       onlyLine({{"lineKind", "Service"}, {"sourceId", gone}, {"qty", 1}, {"unitPrice", 1}}),
       "400 invalidService",
       {}},
      {"service needs no warehouse",
       onlyLine({{"lineKind", "Service"}, {"sourceId", service}, {"qty", 1}, {"unitPrice", 1}}), "",
       firstLine([](const json& l) { EXPECT_EQ(l["txt"], "Wash"); })},
      {"zone fee prices the line",
       onlyLine({{"lineKind", "DeliveryFee"}, {"sourceId", zone15}, {"qty", 1}, {"unitPrice", 0}}), "",
       firstLine([](const json& l) {
         // A price of 0 asks for the zone's own fee, here 15, and the zone's name becomes the line
         // text. The next case sends 10, which is kept even though the zone says 15.
         EXPECT_DOUBLE_EQ(l.value("unitPrice", 0.0), 15);
         EXPECT_EQ(l["txt"], "East");
       })},
      {"typed price stays", onlyLine({{"lineKind", "DeliveryFee"}, {"sourceId", zone15}, {"qty", 1}, {"unitPrice", 10}}),
       "", firstLine([](const json& l) { EXPECT_DOUBLE_EQ(l.value("lineTotal", 0.0), 10); })},
      {"fee without zone", onlyLine({{"lineKind", "DeliveryFee"}, {"qty", 1}, {"unitPrice", 5}}), "",
       firstLine([](const json& l) { EXPECT_EQ(l["txt"], "Delivery Fee"); })},
      {"tax 5 sent is kept",
       onlyLine({{"sourceId", item},
                 {"qty", 1},
                 {"unitPrice", 100},
                 {"warehouseId", warehouse},
                 {"taxId", tax15},
                 {"taxPercent", 5}}),
       "", firstLine([](const json& l) {
         // The percentage sent wins over the one of the tax record: 5 percent of 100 is 5. The tax
         // name still comes from the record, so the line reads "VAT 15" while being taxed at 5.
         EXPECT_DOUBLE_EQ(l.value("lineTax", 0.0), 5);
         EXPECT_EQ(l["taxTxt"], "VAT 15");
       })},
      {"cash without a box",
       onlyTender([=](auto&) {
         return json{{"paymentMethodId", bareCash}, {"amount", 31.05}};
       }),
       "400 bankAccountRequired",
       {}},
      {"box not active",
       onlyTender([=](auto& f) {
         // Naming a box on the tender does not get round its status; an inactive one is refused
         // even when the payment method itself is fine.
         return json{{"paymentMethodId", f.cash}, {"amount", 31.05}, {"bankAccountId", idleBox}};
       }),
       "400 bankAccountNotActive",
       {}},
      {"credit needs no box", onlyTender([](auto& f) {
         return json{{"paymentMethodId", f.credit}, {"amount", 31.05}};
       }),
       "", [](const json& i) { EXPECT_DOUBLE_EQ(i.value("creditTotal", 0.0), 31.05); }},
      {"gift card tag is the wallet code",
       onlyTender([](auto& f) {
         // The wallet code has no field of its own in this tender: it is read from the bracketed
         // tag in the notes. The next case sends the same tender without notes and is refused.
         return json{{"paymentMethodId", f.giftCard}, {"amount", 31.05}, {"notes", "[giftCard:GC-100:50]"}};
       }),
       "",
       {}},
      {"gift card without a code",
       onlyTender([](auto& f) {
         return json{{"paymentMethodId", f.giftCard}, {"amount", 31.05}};
       }),
       "400 walletCodeRequired",
       {}},
      {"card commission", onlyTender([](auto& f) {
         return json{{"paymentMethodId", f.card}, {"amount", 200}};
       }),
       "",
       [](const json& i) {
         const json p = i["payLines"][0];
         // The commission is 2.5 percent of the 200 paid, which is 5, and its tax is 15 percent of
         // that commission, not of the payment: 0.75.
         EXPECT_DOUBLE_EQ(p.value("commissionAmount", 0.0), 5);
         EXPECT_DOUBLE_EQ(p.value("commissionTaxAmount", 0.0), 0.75);
       }},
  };
  runCases(cases);
}

TEST_F(SalesInvoiceWrites, UpdateAndDelete) {
  const int64_t posted = created(sale());
  // The status is set by SQL because the write route refuses "Posted" in a body.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {posted});
  json bad = sale();
  bad["status"] = "nonsense";  // refused before it is normalised
  // The lock is looked at before the body: an unknown status would otherwise be answered as
  // invalidStatus.
  EXPECT_EQ(refusal(send("PUT", "/api/v1/sales-invoices/" + std::to_string(posted), bad)), "400 documentLocked");

  // An order link the update no longer carries is dropped.
  const int64_t draft = created(sale());
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceSalesOrderId\" = 9 WHERE \"salesInvoiceId\" = ?", {draft});
  json edit = sale();
  edit["notes"] = "edited";
  auto u = send("PUT", "/api/v1/sales-invoices/" + std::to_string(draft), edit);
  ASSERT_EQ(u.status, 200) << u.res.body;
  EXPECT_EQ(u.json()["item"]["notes"], "edited");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                  "AND \"salesInvoiceSalesOrderId\" IS NULL",
                  {draft}),
            1);
  // An update must leave one live line, not add the new line beside the old. Deleted rows are left
  // out of the count, so replaced lines may remain in the table as deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                  "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {draft}),
            1);

  // A post holding the row lock: the update does not wait.
  {
    db::Tx post = inst.db()->begin(inst.ctx());
    // Takes the row lock in a transaction that this same thread releases only after the PUT has
    // answered. An update that waited for the lock without limit would therefore hang the test.
    post.query_row(inst.ctx(), "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? WITH LOCK",
                   {draft});
    EXPECT_EQ(refusal(send("PUT", "/api/v1/sales-invoices/" + std::to_string(draft), edit)), "409 recordLocked");
    post.rollback();
  }

  json held = sale();
  held["status"] = "Held";
  const int64_t heldID = created(held);
  EXPECT_EQ(call("DELETE", "/api/v1/sales-invoices/" + std::to_string(heldID)).status, 200);
  EXPECT_EQ(refusal(get("/api/v1/sales-invoices/" + std::to_string(heldID))), "404 notFound");
  // The invoice posted earlier is now cancelled, to show that this state blocks deletion too,
  // unlike Draft and Held.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Cancelled' WHERE \"salesInvoiceId\" = ?", {posted});
  expectRefusals({
      {"cancelled", "DELETE", "/api/v1/sales-invoices/" + std::to_string(posted), "", "400 documentLocked"},
      {"letters", "GET", "/api/v1/sales-invoices/abc", "", "400 invalid id"},
      {"letters put", "PUT", "/api/v1/sales-invoices/abc", sale().dump(), "400 invalid id"},
      {"bad body", "POST", "/api/v1/sales-invoices", "[1]", "400 invalid request body"},
  });
}

TEST_F(SalesInvoiceWrites, List) {
  json small = sale();
  small["docDate"] = "2024-12-31T08:00:00";
  json big = sale();
  // Thirty units make this invoice's total the larger one, so it must lead the descending sort
  // although it was created second.
  big["lines"][0]["qty"] = 30;
  big["payLines"] = json::array();
  big["docDate"] = "2024-12-31T18:00:00";
  const int64_t a = created(small);
  const int64_t b = created(big);
  auto r = get("/api/v1/sales-invoices?sortBy=NetTotal&sortDir=DESC");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["sortBy"], "NetTotal");
  EXPECT_EQ(j["sortDir"], "desc");
  EXPECT_FALSE(j.contains("search"));
  EXPECT_FALSE(j.contains("all"));
  EXPECT_EQ(j["totalCount"], 2);
  ASSERT_EQ(j["items"].size(), 2u);
  EXPECT_EQ(j["items"][0]["id"], b);
  EXPECT_EQ(j["items"][1]["id"], a);
  // List items carry an empty lines array even for invoices that have lines; those come with the
  // single invoice route.
  EXPECT_TRUE(j["items"][0]["lines"].empty());

  // A date alone is its midnight: both invoices of that day are later.
  auto day = get("/api/v1/sales-invoices?dateTo=2024-12-31&dateFrom=2024-12-30");
  ASSERT_EQ(day.status, 200) << day.res.body;
  EXPECT_EQ(day.json()["totalCount"], 0);
  // Noon falls between the two invoices, dated 08:00 and 18:00, so only the first one counts.
  auto upTo = get("/api/v1/sales-invoices?dateTo=2024-12-31T12:00:00");
  EXPECT_EQ(upTo.json()["totalCount"], 1);
  expectRefusals({{"day first", "GET", "/api/v1/sales-invoices?dateFrom=31-12-2024", "", "400 invalidDateFrom"}});

  // Fills the table in one server-side block, which avoids 10000 separate requests. With the two
  // invoices above there are 10002 rows, too many for a request that asks for all of them at once.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\") VALUES ('Draft'); i = i + 1; END END");
  EXPECT_EQ(refusal(get("/api/v1/sales-invoices?all=1")), "400 allTooLarge");
}

// The sorts by status and by total (keys that repeat, a NULL total among
// them) read their pages down an index: page after page lists every live
// invoice once, in the keys' order, and a first page reads the invoices of
// its page, not every invoice.
TEST_F(SalesInvoiceWrites, SortedPagesListEveryInvoiceOnceReadingThePageOnly) {
  // The remainders mix the cases: every 13th total is NULL, the others run from 0 to 97.5 in steps
  // of 2.5 and so repeat, and every 17th row is deleted. That makes 88 deleted and 1412 live
  // invoices. A number divisible by both 3 and 7, such as 21, is Posted because that test comes
  // first.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1500) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceNetTotal\", \"salesInvoiceIsDeleted\") "
      "VALUES (IIF(MOD(:i, 3) = 0, 'Posted', IIF(MOD(:i, 7) = 0, 'Held', 'Draft')), "
      "IIF(MOD(:i, 13) = 0, NULL, MOD(:i, 40) * 2.5), MOD(:i, 17) = 0); i = i + 1; END END");
  struct Sort {
    const char* key;
    const char* expr;  // the key as the list orders by it, made into another expression
  };
  // A NULL total is ordered as 0, so row 13 with no total and row 40 with a total of 0 are ties.
  const Sort sorts[] = {{"status", "si.\"salesInvoiceStatus\" || ''"},
                        {"total", "CAST(COALESCE(si.\"salesInvoiceNetTotal\", 0) AS VARCHAR(40))"}};
  get("/api/v1/sales-invoices");  // the list's indexes and kept rows stand
  for (const auto& sort : sorts) {
    for (const std::string dir : {"asc", "desc"}) {
      SCOPED_TRACE(fmt::format("{} {}", sort.key, dir));
      // The expected key of every live invoice, read straight from the table, against which the
      // pages are judged.
      std::map<int64_t, std::string> keyOf;
      std::vector<std::string> want;
      db::Rows r =
          inst.db()->query(inst.ctx(), fmt::format("SELECT si.\"salesInvoiceId\", {} FROM \"salesInvoice\" si WHERE "
                                                   "si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                                                   sort.expr));
      while (r.next()) keyOf[r.get_int64(0)] = r.get_string(1);
      // Reads on until a page comes back empty: 1412 invoices at 200 a page fill eight pages, and
      // the ninth ends the loop. A failed reply has no matching totalCount, so the assertion
      // leaves the test instead of looping on.
      for (int page = 1;; ++page) {
        const json j =
            get(fmt::format("/api/v1/sales-invoices?sortBy={}&sortDir={}&pageSize=200&page={}", sort.key, dir, page))
                .json();
        ASSERT_EQ(j["totalCount"], keyOf.size());
        if (j["items"].empty()) break;
        for (const auto& it : j["items"]) want.push_back(std::to_string(it["id"].get<int64_t>()));
      }
      std::vector<std::string> keys, sortedKeys, ids;
      // Translates the ids to keys while they are still in page order, so this must come before
      // the ids are sorted below. An id that is not live becomes "gone" and spoils the comparison.
      for (const auto& id : want) keys.push_back(keyOf.contains(std::stoll(id)) ? keyOf[std::stoll(id)] : "gone");
      for (const auto& [id, key] : keyOf) {
        sortedKeys.push_back(key);
        ids.push_back(std::to_string(id));
      }
      const auto number = [&](const std::string& k) { return sort.key == std::string("total") ? std::stod(k) : 0.0; };
      // Totals were read as text and have to be compared as numbers, since "10" sorts before "2.5"
      // as text. Only the sequence of keys is compared with the pages, so invoices with equal keys
      // may come in either order.
      std::stable_sort(sortedKeys.begin(), sortedKeys.end(), [&](const std::string& a, const std::string& b) {
        const bool less = sort.key == std::string("total") ? number(a) < number(b) : a < b;
        const bool more = sort.key == std::string("total") ? number(b) < number(a) : b < a;
        return dir == "asc" ? less : more;
      });
      EXPECT_EQ(keys, sortedKeys);
      // Both lists are sorted as text in the same way, which leaves a plain comparison of
      // contents: an invoice listed twice or left out makes them differ.
      std::sort(want.begin(), want.end());
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(want, ids);  // each invoice on one page

      // Takes the table's read counter before and after one request, so only the difference
      // counts. The request names no page size and gets 50 items; the bound of 300 leaves room for
      // some extra reads but is far below the 1412 live rows that a full scan and sort would
      // touch.
      const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
      EXPECT_EQ(get(fmt::format("/api/v1/sales-invoices?sortBy={}&sortDir={}", sort.key, dir)).json()["items"].size(),
                50u);
      EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 300);
    }
  }
}

}  // namespace

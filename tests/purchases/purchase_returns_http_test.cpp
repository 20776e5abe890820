// Purchase returns through the real route table: their numbers, list and
// reads, the source preview of what an invoice still offers, and the entry
// of drafts (pro-rata amounts, the remaining quantity, the copied header,
// credit note numbers, locks).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "purchases/purchase_return_fixture.hpp"
#include "purchases/purchase_returns.hpp"

namespace qorvan::purchases::testing {
namespace {

// Drives the purchase return routes through a running fixture and checks both the replies and the
// rows left in the database; the last test calls the pro-rata split directly, with no server. The
// base SetUp must run first, since it provides the instance on which the return schema is then
// ensured, and the SQL helpers need those tables. The tests mostly start from a posted invoice,
// build returns from its lines and move them on by posting, cancelling or deleting. The order of
// those steps matters: a posted return lowers what later returns may take, while drafts and
// cancelled ones do not.
class PurchaseReturnsHttp : public PurchaseReturnHttp {
 protected:
  void SetUp() override {
    PurchaseReturnHttp::SetUp();
    ensurePurchaseReturnSchema(inst.ctx(), inst.db());
  }
  // Writes a bare row by SQL, without invoice or lines, so a test can plant numbers of odd forms
  // without passing the checks of the create route.
  void storeNumber(const std::string& no, bool deleted = false) {
    exec("INSERT INTO \"purchaseReturn\" (\"purchaseReturnDocumentNo\", \"purchaseReturnIsDeleted\") VALUES (?, ?)",
         {no, deleted});
  }
  std::string suggestion() {
    // A reply object without the field gives "", which fails the comparison instead of throwing.
    return get(std::string(kReturns) + "/suggest-document-no").json().value("documentNo", "");
  }
  // Deleted returns are counted too, so a refused create that left even a soft-deleted row would
  // show.
  int64_t returnRows() { return count("SELECT COUNT(*) FROM \"purchaseReturn\""); }
};

TEST_F(PurchaseReturnsHttp, DocumentNumbers) {
  EXPECT_EQ(suggestion(), "PR-00001");
  const json inv = postedInvoice();
  // The return is deleted right away, yet the next suggestion is 6: a deleted number still counts
  // towards the highest one.
  const json five = draftReturn(inv, json::array({rline(inv, 1)}), {{"documentNo", "PR-00005"}});
  ASSERT_EQ(call("DELETE", path(kReturns, five["id"])).status, 200);
  EXPECT_EQ(suggestion(), "PR-00006");
  // None of these three moves the suggestion. Reading the leading digits of "PR-7A" would give
  // PR-00008, and matching the prefix in mid-text would give PR-00091 from "XPR-00090".
  storeNumber("PR-7A");
  storeNumber(" PR-00003 ");
  storeNumber("XPR-00090");
  EXPECT_EQ(suggestion(), "PR-00006");
  // A sent number once used, even by a deleted return, is refused whole.
  const int64_t rows = returnRows();
  auto clash = createReturn(returnBody(inv, json::array({rline(inv, 1)}), {{"documentNo", "PR-00005"}}));
  EXPECT_EQ(clash.status, 500) << clash.res.body;
  EXPECT_EQ(returnRows(), rows);
  // IS DISTINCT FROM TRUE takes FALSE and NULL alike as live. The count is 0 because the one
  // earlier return was deleted together with its line, and the refused create must add none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseReturnLine\" WHERE \"purchaseReturnLineIsDeleted\" IS DISTINCT "
                  "FROM TRUE"),
            0);
  // Beyond the INTEGER range the numbering goes on; a run no 64-bit number
  // holds is ignored.
  storeNumber("PR-99999999999", true);
  // The eleven nines count although their row is deleted, so the next number is 99999999999 + 1,
  // written in full beyond the usual five digits. The thirty nines would overflow and must not
  // disturb that.
  storeNumber("PR-" + std::string(30, '9'));
  EXPECT_EQ(suggestion(), "PR-100000000000");
  EXPECT_EQ(draftReturn(inv, json::array({rline(inv, 1)}))["documentNo"], "PR-100000000000");

  // Blank-numbered creates at once all get distinct numbers.
  constexpr int kCreators = 4;
  // Both vectors get their full size before the threads start and each thread writes only its own
  // slot, so no lock is needed and no element moves.
  std::vector<int> statuses(kCreators);
  std::vector<std::string> numbers(kCreators);
  {
    // The jthreads join when this inner block ends. Without the block, the checks below would read
    // results still being written.
    std::vector<std::jthread> creators;
    for (int i = 0; i < kCreators; ++i) {
      // Built on the test's own thread and captured by value along with i, because both go out of
      // scope while the thread may still be running.
      const json body = returnBody(inv, json::array({rline(inv, 1)}));
      creators.emplace_back([&, i, body] {
        auto r = createReturn(body);
        statuses[i] = r.status;
        // A failed create leaves its number empty. Two failures would then also look like
        // duplicates, but the status checks below name them.
        if (r.status == 201) numbers[i] = r.json()["item"].value("documentNo", "");
      });
    }
  }
  for (int i = 0; i < kCreators; ++i) EXPECT_EQ(statuses[i], 201) << i;
  // std::unique only finds neighbours that are equal, so the numbers must be sorted first. Getting
  // end() back means it removed nothing.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

TEST_F(PurchaseReturnsHttp, ListAndGet) {
  auto empty = get(std::string(kReturns) + "?all=true");
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_EQ(empty.json()["page"], 1);
  // With all=true the page size follows the number of rows but is reported as 1, not 0, for an
  // empty list.
  EXPECT_EQ(empty.json()["pageSize"], 1);
  EXPECT_EQ(empty.json()["items"], json::array());

  const json mine = postedInvoice();
  const json theirs = postedInvoice({{"vendorId", otherVendor}});
  const json a = draftReturn(mine, json::array({rline(mine, 1)}));
  const json b = draftReturn(theirs, json::array({rline(theirs, 1)}));
  auto sorted = get(std::string(kReturns) + "?sortBy=Vendor&sortDir=DESC");
  ASSERT_EQ(sorted.status, 200) << sorted.res.body;
  EXPECT_EQ(sorted.json()["sortBy"], "Vendor");
  // The direction is sent in capitals and echoed in lower case.
  EXPECT_EQ(sorted.json()["sortDir"], "desc");
  ASSERT_EQ(sorted.json()["items"].size(), 2u);
  EXPECT_EQ(sorted.json()["items"][0]["vendorTxt"], "Delta Supply");
  // List items leave their lines empty and give only the count; the lines themselves come with a
  // read by id.
  EXPECT_EQ(sorted.json()["items"][0]["lines"], json::array());
  EXPECT_EQ(sorted.json()["items"][0]["linesCount"], 1);

  struct Filter {
    std::string query;
    std::vector<int64_t> want;
  };
  // An unreadable vendorId is ignored and yields both returns, whereas an unreadable date is
  // refused further down. The ids are compared in order, so the unsorted list must also give a
  // before b.
  const std::vector<Filter> filters = {
      {"vendorId=" + std::to_string(otherVendor), {b["id"]}},
      {"vendorId=abc", {a["id"], b["id"]}},
      {"purchaseInvoiceId=" + std::to_string(mine["id"].get<int64_t>()), {a["id"]}},
      {"search=" + theirs["documentNo"].get<std::string>(), {b["id"]}},
      {"status=Posted", {}},
  };
  for (const auto& f : filters) {
    auto r = get(std::string(kReturns) + "?" + f.query);
    ASSERT_EQ(r.status, 200) << f.query << r.res.body;
    // Held in a local so that the parsed reply outlives the loop over its items.
    const json reply = r.json();
    std::vector<int64_t> got;
    for (const auto& it : reply["items"]) got.push_back(it["id"]);
    EXPECT_EQ(got, f.want) << f.query;
  }
  expectRefusals({
      {"unreadable date", "GET", std::string(kReturns) + "?dateFrom=31-12-2024", "", "400 invalidDateFrom"},
      {"id not a number", "GET", std::string(kReturns) + "/abc", "", "400 invalid id"},
      {"no such return", "GET", std::string(kReturns) + "/999", "", "404 notFound"},
  });

  // Deletes the lines behind the API's back while the header stays live. The return must still be
  // readable, with deleted lines neither listed nor counted.
  exec("UPDATE \"purchaseReturnLine\" SET \"purchaseReturnLineIsDeleted\" = TRUE WHERE \"purchaseReturnId\" = ?",
       {a["id"].get<int64_t>()});
  auto lineless = get(path(kReturns, a["id"]));
  ASSERT_EQ(lineless.status, 200) << lineless.res.body;
  EXPECT_EQ(lineless.json()["item"]["lines"], json::array());
  EXPECT_EQ(lineless.json()["item"]["linesCount"], 0);
}

TEST_F(PurchaseReturnsHttp, SourcePreview) {
  const json inv = postedInvoice({{"lines", json::array({line(3, 10, {{"taxId", tax}}), line(2, 5)})}});
  // Returns the raw reply, so the same helper serves the successful previews and the refusals at
  // the end.
  auto preview = [&](int64_t invID) { return get(std::string(kReturns) + "/source/" + std::to_string(invID)); };
  // A draft and a cancelled return take nothing.
  draftReturn(inv, json::array({rline(inv, 3)}));
  const json cancelled = draftReturn(inv, json::array({rline(inv, 3)}));
  ASSERT_EQ(cancelReturn(cancelled["id"]).status, 200);
  // Only this return takes anything: 3 invoiced less 1 leaves 2. Counting the draft or the
  // cancelled return, 3 each, would leave nothing to offer.
  postedReturn(inv, json::array({rline(inv, 1)}));

  auto r = preview(inv["id"]);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json p = r.json()["item"];
  // The preview has the shape of a return not yet saved: status Draft, line ids 0 and no approval
  // field.
  EXPECT_EQ(p["creditNoteType"], "Standard");
  EXPECT_EQ(p["status"], "Draft");
  EXPECT_EQ(p["purchaseInvoiceDocumentNo"], inv["documentNo"]);
  EXPECT_EQ(p["vendorId"], vendor);
  EXPECT_FALSE(p.contains("approvedAt"));
  EXPECT_EQ(p["linesCount"], 2);
  const json partly = p["lines"][0];
  EXPECT_EQ(partly["id"], 0);
  EXPECT_EQ(partly["purchaseInvoiceLineId"], inv["lines"][0]["id"]);
  EXPECT_EQ(partly["qty"], 2);
  EXPECT_EQ(partly["remainingQty"], 2);
  EXPECT_EQ(partly["returnedQty"], 1);
  // The amounts are those of the whole invoice line, 3 x 10 = 30 plus 4.5 tax, although the
  // quantity offered is only the 2 that are left.
  EXPECT_EQ(partly["lineTotal"], 34.5);
  EXPECT_EQ(partly["taxAmount"], 4.5);
  EXPECT_EQ(p["lines"][1]["returnedQty"], 0);

  // Everything returned: no line is offered.
  postedReturn(inv, json::array({rline(inv, 2, 0), rline(inv, 2, 1)}));
  auto none = preview(inv["id"]);
  ASSERT_EQ(none.status, 200) << none.res.body;
  EXPECT_EQ(none.json()["item"]["lines"], json::array());
  EXPECT_EQ(none.json()["item"]["linesCount"], 0);

  // Two separate drafts, because an unposted invoice and a deleted one are refused differently.
  const int64_t draftInvoice = draft()["id"];
  const int64_t deletedInvoice = draft()["id"];
  ASSERT_EQ(call("DELETE", path(kInvoices, deletedInvoice)).status, 200);
  EXPECT_EQ(refusal(preview(draftInvoice)), "400 sourceInvoiceNotPosted");
  EXPECT_EQ(refusal(preview(deletedInvoice)), "404 notFound");
  EXPECT_EQ(refusal(get(std::string(kReturns) + "/source/x")), "400 invalid id");
}

TEST_F(PurchaseReturnsHttp, ThirdsOfALineAddUpToIt) {
  const json inv = postedInvoice({{"lines", json::array({line(3, 10, {{"taxId", tax}})})}});
  // A line whose amounts do not split evenly into thirds.
  exec(
      "UPDATE \"purchaseInvoiceLine\" SET \"purchaseInvoiceLineTaxAmount\" = 1, \"purchaseInvoiceLineLineTotal\" = 31 "
      "WHERE \"purchaseInvoiceLineId\" = ?",
      {lineOf(inv)});
  // The first two returns take 1/3 and 31/3 cut to six places. The last takes the rest, 1 -
  // 0.666666 = 0.333334 and 31 - 20.666666 = 10.333334, so the three add up to the line exactly.
  const char* wantTax[] = {"0.333333", "0.333333", "0.333334"};
  const char* wantTotal[] = {"10.333333", "10.333333", "10.333334"};
  for (int i = 0; i < 3; ++i) {
    // Each return has to be posted before the next is made, as only posted ones count as taken.
    // Three drafts would each get the plain third.
    const json r = postedReturn(inv, json::array({rline(inv, 1)}));
    ASSERT_EQ(r.value("status", ""), "Posted") << r.dump();
    // The JSON number goes back to a Decimal so that the sixth place is compared exactly and not
    // as a binary fraction.
    EXPECT_EQ(Decimal::from_double(r["lines"][0]["taxAmount"]), D(wantTax[i])) << i;
    EXPECT_EQ(Decimal::from_double(r["lines"][0]["lineTotal"]), D(wantTotal[i])) << i;
    EXPECT_EQ(Decimal::from_double(r["subtotal"]), D("10")) << i;
    EXPECT_EQ(Decimal::from_double(r["total"]), D(wantTotal[i])) << i;
  }
}

TEST_F(PurchaseReturnsHttp, EntryChecks) {
  const json inv = postedInvoice();
  const json other = postedInvoice();
  const json draftInvoice = draft();
  postedReturn(inv, json::array({rline(inv, 1)}));  // leaves 2
  // Needed only for its row: its credit note number stays reserved for the vendor even though the
  // draft holds no quantity.
  const json onDraft = draftReturn(inv, json::array({rline(inv, 1)}), {{"externalRef", "CN-DRAFT"}});
  const json onCancelled = draftReturn(inv, json::array({rline(inv, 1)}), {{"externalRef", "CN-GONE"}});
  ASSERT_EQ(cancelReturn(onCancelled["id"]).status, 200);
  const int64_t invoiceLine = lineOf(inv);
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // Takes json rather than an array, so that one case can send a string in place of the lines.
  auto body = [&](json lines, json extra = json::object()) {
    return returnBody(inv, std::move(lines), std::move(extra));
  };
  // The bodies differ from an acceptable one in a single point, so each refusal has one cause. "
  // cn-draft " shows that blanks and letter case are ignored when credit note numbers are
  // compared. The same line twice asks for 1 + 1 = 2, which would fit what is left, so it is
  // refused for the repetition and not for the quantity.
  const std::vector<Case> cases = {
      {"status Posted on create", body(json::array({rline(inv, 1)}), {{"status", "Posted"}}), "400 invalidStatus"},
      {"status in lower case", body(json::array({rline(inv, 1)}), {{"status", "draft"}}), "400 invalidStatus"},
      {"type in lower case", body(json::array({rline(inv, 1)}), {{"creditNoteType", "standard"}}),
       "400 invalidCreditNoteType"},
      {"unreadable date", body(json::array({rline(inv, 1)}), {{"docDate", "soon"}}), "400 invalidDate"},
      {"unreadable credit note date", body(json::array({rline(inv, 1)}), {{"creditNoteDate", "13/13"}}),
       "400 invalidCreditNoteDate"},
      {"no invoice", body(json::array({rline(inv, 1)}), {{"purchaseInvoiceId", 0}}), "400 purchaseInvoiceRequired"},
      {"missing invoice", body(json::array({rline(inv, 1)}), {{"purchaseInvoiceId", 9999}}),
       "400 invalidPurchaseInvoice"},
      {"draft invoice", returnBody(draftInvoice, json::array({rline(draftInvoice, 1)})), "400 sourceInvoiceNotPosted"},
      {"number on a draft return of the vendor", body(json::array({rline(inv, 1)}), {{"externalRef", " cn-draft "}}),
       "400 creditNoteNoExists"},
      {"no lines", body(json::array()), "400 linesRequired"},
      {"line id 0", body(json::array({{{"purchaseInvoiceLineId", 0}, {"qty", 1}}})), "400 invalidPurchaseInvoiceLine"},
      {"another invoice's line", body(json::array({rline(other, 1)})), "400 invalidPurchaseInvoiceLine"},
      {"one invoice line twice", body(json::array({rline(inv, 1), rline(inv, 1)})), "400 duplicatePurchaseInvoiceLine"},
      {"quantity 0", body(json::array({rline(inv, 0)})), "400 invalidQty"},
      {"a millionth above what is left", body(json::array({rline(inv, 2.000001)})), "400 qtyExceedsRemaining"},
      {"lines not an array", body("x"), "400 invalid request body"},
  };
  const int64_t rows = returnRows();
  for (const auto& c : cases) EXPECT_EQ(refusal(createReturn(c.body)), c.want) << c.name;
  EXPECT_EQ(returnRows(), rows);

  // What passes: all that is left (drafts hold nothing), a number held by a
  // cancelled return, a blank type kept blank.
  std::string longReason;
  for (int i = 0; i < 200; ++i) longReason += "\xC3\xA9";  // 400 bytes of two-byte letters
  auto exact =
      createReturn(body(json::array({{{"purchaseInvoiceLineId", invoiceLine}, {"qty", 2}, {"id", 77}}}),
                        {{"externalRef", "CN-GONE"}, {"creditNoteType", ""}, {"creditNoteReason", longReason}}));
  ASSERT_EQ(exact.status, 201) << exact.res.body;
  const json made = exact.json()["item"];
  EXPECT_EQ(made["status"], "Draft");
  EXPECT_EQ(made["creditNoteType"], "");
  // Of the 400 bytes the first 222 stay, which is 111 whole letters, so the cut does not split a
  // letter.
  EXPECT_EQ(made["creditNoteReason"], longReason.substr(0, 222));
  // An id sent on create is not taken over; the new line gets its own.
  EXPECT_NE(made["lines"][0]["id"], 77);
  EXPECT_EQ(made["vendorId"], vendor);
  EXPECT_EQ(made["warehouseId"], warehouse);
  EXPECT_EQ(made["currencyId"], currency);
  EXPECT_EQ(made["lines"][0]["itemId"], item);
  EXPECT_EQ(made["lines"][0]["unitPrice"], 10);
  EXPECT_EQ(made["lines"][0]["lineTotal"], 20);
  EXPECT_EQ(made["creditNoteDate"].get<std::string>().substr(0, 4), "2025");
  (void)onDraft;
}

TEST_F(PurchaseReturnsHttp, DraftChanges) {
  const json inv = postedInvoice({{"lines", json::array({line(3, 10), line(2, 4)})}});
  postedReturn(inv, json::array({rline(inv, 1)}));  // leaves 2 of the first line
  // Takes all that is left of the first line and one of the second; the third argument of rline
  // picks the invoice line.
  const json d = draftReturn(inv, json::array({rline(inv, 2), rline(inv, 1, 1)}));
  const int64_t id = d["id"];
  const int64_t kept = d["lines"][0]["id"];
  const int64_t dropped = d["lines"][1]["id"];

  // Its own lines never count against what is left; Posted stays Draft; a
  // blank number takes the next one; a left-out line goes.
  json edit =
      returnBody(inv, json::array({{{"id", kept}, {"purchaseInvoiceLineId", inv["lines"][0]["id"]}, {"qty", 2}}}),
                 {{"status", "Posted"}, {"documentNo", ""}, {"externalRef", d["externalRef"]}});
  auto r = send("PUT", path(kReturns, id), edit);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Draft");
  // The posted return and this draft took numbers 1 and 2. A blank number on an edit does not keep
  // the draft's own number but draws a new one, 3.
  EXPECT_EQ(r.json()["item"]["documentNo"], "PR-00003");
  ASSERT_EQ(r.json()["item"]["lines"].size(), 1u);
  EXPECT_EQ(r.json()["item"]["lines"][0]["id"], kept);
  // 2 x 10 from the line that was kept; the dropped line no longer counts.
  EXPECT_EQ(r.json()["item"]["total"], 20);

  // A dropped line of the same return comes back by its id; another
  // return's line id is "invalidLine" and changes nothing.
  edit["lines"].push_back({{"id", dropped}, {"purchaseInvoiceLineId", inv["lines"][1]["id"]}, {"qty", 2}});
  r = send("PUT", path(kReturns, id), edit);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["lines"].size(), 2u);
  EXPECT_EQ(r.json()["item"]["lines"][1]["id"], dropped);
  const json other = draftReturn(inv, json::array({rline(inv, 1)}));
  json foreign = edit;
  // Only the id of the second line is swapped, so the rest of the body stays acceptable.
  foreign["lines"][1]["id"] = other["lines"][0]["id"];
  EXPECT_EQ(refusal(send("PUT", path(kReturns, id), foreign)), "400 invalidLine");
  EXPECT_EQ(get(path(kReturns, id)).json()["item"]["lines"].size(), 2u);

  // An invoice at rate 0 gives returns at rate 1.
  exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceExchangeRate\" = 0 WHERE \"purchaseInvoiceId\" = ?",
       {inv["id"].get<int64_t>()});
  // The body is the same as before, so the invoice's rate is the only thing that has changed.
  r = send("PUT", path(kReturns, id), edit);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["exchangeRate"], 1);
  EXPECT_EQ(r.json()["item"]["baseTotal"], r.json()["item"]["total"]);

  // Posted or cancelled returns are locked; a deleted one is gone.
  const json posted = postedReturn(inv, json::array({rline(inv, 1, 1)}));
  EXPECT_EQ(refusal(send("PUT", path(kReturns, posted["id"]), edit)), "400 documentLocked");
  EXPECT_EQ(refusal(call("DELETE", path(kReturns, posted["id"]))), "400 documentLocked");
  ASSERT_EQ(cancelReturn(other["id"]).status, 200);
  EXPECT_EQ(refusal(send("PUT", path(kReturns, other["id"]), edit)), "400 documentLocked");
  ASSERT_EQ(call("DELETE", path(kReturns, id)).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"purchaseReturnLine\" WHERE \"purchaseReturnId\" = ? "
                  "AND \"purchaseReturnLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {id}),
            0);
  // A deleted return is reported as missing for both requests, not as locked.
  EXPECT_EQ(refusal(send("PUT", path(kReturns, id), edit)), "404 notFound");
  EXPECT_EQ(refusal(call("DELETE", path(kReturns, id))), "404 notFound");
}

// The tax column is traced for an invoice line of tax 1. One of 3 gives 1/3 = 0.333333; the last
// piece gets 1 - 0.666666 = 0.333334; after 1.2 was taken the rest would be -0.2 and becomes 0. In
// the fourth row 2 + 1.000001 goes above 3 and is refused.
TEST(ProportionReturnAmounts, SharesAndTheRest) {
  struct Case {
    const char* name;
    const char *invoiceQty, *r, *takenQty, *takenTax;
    const char* wantTax;
    std::string wantError;
  };
  // An invoice line of tax 1.
  const std::vector<Case> cases = {
      {"a third", "3", "1", "0", "0", "0.333333", ""},
      {"the rest after two thirds", "3", "1", "2", "0.666666", "0.333334", ""},
      {"the rest, over-taken before, is floored at 0", "3", "1", "2", "1.2", "0", ""},
      {"a millionth over", "3", "1.000001", "2", "0", "", "qtyExceedsRemaining"},
      {"nothing returned", "3", "0", "0", "0", "", "invalidQty"},
      {"a line of nothing", "0", "1", "0", "0", "", "invalidQty"},
  };
  for (const auto& c : cases) {
    try {
      // The empty braces leave the other amounts already taken at their defaults, and the 1 in the
      // last group is the invoice line's tax.
      const ReturnAmounts a = proportionReturnAmounts(D(c.invoiceQty), D(c.r), {D(c.takenQty), {}, D(c.takenTax), {}},
                                                      {D("0"), D("1"), D("0")});
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.wantError, "") << c.name;
      EXPECT_EQ(a.tax, D(c.wantTax)) << c.name;
    } catch (const core::Error& e) {
      // Rows that expect success have an empty wantError, so an unexpected refusal fails with its
      // code shown.
      EXPECT_EQ(e.code(), c.wantError) << c.name;
    }
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing

// A ticket's charge lines, its suggested amount and the request's invoice
// preview, through the real router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "org/currencies.hpp"
#include "org/taxes.hpp"
#include "sales/till/branch_settings.hpp"
#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Fixture for tests that drive charge lines over HTTP. Its helpers fail the test through EXPECT
// when a call is not answered 200 but let it run on, so one bad status may be followed by further
// failures in the same test.
class ChargeLines : public testsupport::WorkshopTickets {
 protected:
  void SetUp() override {
    WorkshopTickets::SetUp();
    // The four schemas must exist before the inserts below and before setting() writes a branch
    // setting. The base SetUp comes first because it provides the instance and the branch used
    // here.
    org::ensureTaxSchema(inst.ctx(), inst.db());
    org::ensureCurrencySchema(inst.ctx(), inst.db());
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    vat = id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('VAT', 14) RETURNING \"taxId\"");
    id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    // Pia holds both the work and the price right but is not the technician of the tickets used
    // here, so a refusal she gets for a valid price comes from the ticket and not from a lacking
    // right.
    pricer = tech("pricer", "EMP-2", "Pia", branch, {"maintenance.ticket.work", "maintenance.price.edit"});
  }
  // MATCHING on branch and key makes a second call for the same key overwrite the value, so a test
  // can change a setting midway without leaving two rows.
  void setting(const std::string& key, const std::string& value) {
    exec(
        "UPDATE OR INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, ?, ?) MATCHING (\"posBranchSettingBranchId\", \"posBranchSettingKey\")",
        {branch, key, value});
  }
  int64_t line(const std::string& tok, int64_t t, const json& body) {
    auto r = as(tok, "POST", tk(t, "charge-lines"), body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  json lines(int64_t t) {
    auto r = as(coord, "GET", tk(t, "charge-lines"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["items"];
  }
  json preview(const std::string& tok, int64_t request) {
    auto r = as(tok, "GET", req(request, "invoice-preview"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  int64_t vat = 0;
  Tech pricer;
};

TEST_F(ChargeLines, LinesAreStoredAndListedByTheirRules) {
  const int64_t t = inWork(1);
  // Every field here is one the server has to settle: quantity 0 is stored as 1, a blank kind as
  // Labor, and the text is trimmed. A price of 0 is open to Ali, while the 5 in the next call
  // needs the price right.
  const int64_t free = line(ali.tok, t, {{"qty", 0}, {"kind", "  "}, {"txt", " bench "}, {"unitPrice", 0}});
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(t, "charge-lines"), {{"unitPrice", 5}})), "403 forbiddenOperation");
  // Pia is not this ticket's technician, yet both bad amounts answer 400 and only the valid 5
  // answers 403: the amount is checked before her tie to the ticket. The tiny price is refused
  // too, though it is above zero.
  EXPECT_EQ(refusal(as(pricer.tok, "POST", tk(t, "charge-lines"), {{"unitPrice", 0.0000000001}})), "400 invalidAmount");
  EXPECT_EQ(refusal(as(pricer.tok, "POST", tk(t, "charge-lines"), {{"unitPrice", -1}})), "400 invalidAmount");
  EXPECT_EQ(refusal(as(pricer.tok, "POST", tk(t, "charge-lines"), {{"unitPrice", 5}})), "403 forbiddenOperation")
      << "not the ticket's technician";
  EXPECT_EQ(refusal(as(ali.tok, "POST", tk(t, "charge-lines"), {{"qty", "x"}})), "400 dataError");
  // A line posted without a tax takes the branch's labour tax, here 7, while the one that names
  // tax 3 keeps it. Neither id has to exist for the line to be stored.
  setting("maintenance.repair.laborTaxId", "7");
  line(coord, t, {{"qty", 1}, {"unitPrice", 1}});
  line(coord, t, {{"qty", 1}, {"unitPrice", 1}, {"taxId", 3}});
  setting("maintenance.repair.laborTaxId", std::to_string(vat));
  // With the 14 percent tax now configured, 2 x 50 is 100, less the discount of 10 is 90, and 90 x
  // 1.14 gives the line total of 102.6 expected below.
  line(coord, t, {{"qty", 2}, {"unitPrice", 50}, {"discountAmount", 10}, {"kind", "Parts"}});
  const json items = lines(t);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], free);
  EXPECT_EQ(items[0]["kind"], "Labor");
  EXPECT_EQ(items[0]["txt"], "bench");
  EXPECT_EQ(items[0]["qty"], 1);
  // The first line was posted before any labour tax was set and stays at 0, and the second keeps 7
  // after the setting moved to the VAT row. The tax id is fixed when the line is made, so later
  // setting changes do not reach it.
  EXPECT_EQ(items[0]["taxId"], 0);
  EXPECT_EQ(items[0]["taxPercent"], 0);
  EXPECT_EQ(items[1]["taxId"], 7);
  EXPECT_EQ(items[1]["taxPercent"], 0) << "a tax row that does not exist";
  EXPECT_EQ(items[2]["taxId"], 3);
  EXPECT_EQ(items[3]["taxId"], vat);
  EXPECT_DOUBLE_EQ(items[3]["lineTotal"].get<double>(), 102.6);

  EXPECT_EQ(as(ali.tok, "DELETE", tk(t, "charge-lines/" + std::to_string(free))).status, 200);
  EXPECT_EQ(refusal(as(ali.tok, "DELETE", tk(t, "charge-lines/" + std::to_string(free)))), "404 notFound");
  // A real line addressed through another ticket's path is reported as missing, so a delete has to
  // match the ticket as well as the line id.
  const int64_t other = inWork(2);
  const int64_t kept = items[1]["id"].get<int64_t>();
  EXPECT_EQ(refusal(as(ali.tok, "DELETE", tk(other, "charge-lines/" + std::to_string(kept)))), "404 notFound");
  EXPECT_EQ(refusal(as(ali.tok, "DELETE", tk(t, "charge-lines/x"))), "400 invalidId");

  // The status is written straight to the table to test the editing rule alone. Even the
  // coordinator can then neither add nor remove lines, but reading still works: four were made and
  // one deleted, which leaves three.
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted' WHERE \"maintenanceTicketId\" = ?",
       {t});
  EXPECT_EQ(refusal(as(coord, "POST", tk(t, "charge-lines"), {{"unitPrice", 0}})), "400 ticketNotEditable");
  EXPECT_EQ(refusal(as(coord, "DELETE", tk(t, "charge-lines/" + std::to_string(kept)))), "400 ticketNotEditable");
  EXPECT_EQ(lines(t).size(), 3u);
}

// The workshop's seeded coordinator holds no ticket work: he prices the
// lines of a ticket in work all the same; a reader may not write them.
TEST_F(ChargeLines, TheCoordinatorPricesWithoutTicketWork) {
  const int64_t t = inWork(1);
  const std::string pricing = user("pricing", branch, {"maintenance.dispatch.assign", "maintenance.price.edit"});
  // The reader has the price right and posts a price of 0, so the refusal can only be about
  // writing to the ticket, not about pricing.
  const std::string reader = user("reader", branch, {"maintenance.ticket.view", "maintenance.price.edit"});
  const int64_t made = line(pricing, t, {{"kind", "Inspection"}, {"qty", 1}, {"unitPrice", 150}});
  EXPECT_EQ(refusal(as(reader, "POST", tk(t, "charge-lines"), {{"unitPrice", 0}})), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(reader, "DELETE", tk(t, "charge-lines/" + std::to_string(made)))), "403 forbiddenOperation");
  ASSERT_EQ(lines(t).size(), 1u);
  EXPECT_EQ(lines(t)[0]["kind"], "Inspection");
  EXPECT_EQ(as(pricing, "DELETE", tk(t, "charge-lines/" + std::to_string(made))).status, 200);
  EXPECT_TRUE(lines(t).empty());
}

TEST_F(ChargeLines, SuggestionAddsMaterialAndChargeLines) {
  const int64_t t = inWork(1);
  const auto suggest = [&] {
    auto r = as(coord, "GET", tk(t, "suggest-repair-amount"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["suggestRepairAmount"].get<double>();
  };
  EXPECT_EQ(suggest(), 0);
  // The material comes to 2 x 50 - 10 = 90, and the charge line of 30 brings the suggestion to
  // 120. No labour tax is set in this test, so nothing is added on top.
  material(t, 1, 2, 2, 50, 10, ali.id);
  line(coord, t, {{"qty", 1}, {"unitPrice", 30}});
  EXPECT_EQ(suggest(), 120);
  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // The stranger has the right to view tickets but sits in another branch, which is enough to
  // refuse both reads.
  const std::string stranger = user("stranger", north, {"maintenance.ticket.view"});
  EXPECT_EQ(refusal(as(stranger, "GET", tk(t, "suggest-repair-amount"))), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(stranger, "GET", tk(t, "charge-lines"))), "403 forbiddenOperation");
}

TEST_F(ChargeLines, PreviewComposesTheInvoiceAndWritesNothing) {
  const std::string approver = user("approver", branch, {"maintenance.invoice.approve"});
  // A request without ticket lines still previews, but as not itemized and with zero amounts. Its
  // estimate of 100 against a repair of 0 gives a variance of 0, not of minus 100.
  const int64_t bare = request(dev, "Received", 1);
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestEstimatedCost\" = 100 WHERE \"maintenanceRequestId\" = ?",
       {bare});
  json p = preview(coord, bare);
  EXPECT_EQ(p["itemized"], false);
  EXPECT_EQ(p["repairAmount"], 0);
  EXPECT_EQ(p["netTotal"], 0);
  EXPECT_EQ(p["estimateVariancePercent"], 0);
  EXPECT_FALSE(p.contains("lines"));

  const int64_t t = inWork(2);
  const int64_t r = requestOf(t);
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestEstimatedCost\" = 100, \"maintenanceRequestReceiptNo\" = "
      "'MR-000002' WHERE \"maintenanceRequestId\" = ?",
      {r});
  line(coord, t, {{"qty", 1}, {"unitPrice", 125}, {"txt", "Labour"}});
  // Taken before the previews and compared at the end of the test, so an invoice stored by any of
  // them would show.
  const int64_t before = count("SELECT COUNT(*) FROM \"salesInvoice\"");
  struct Case {
    const char* name;
    std::string threshold;
    bool warn;
    int64_t percent;
  };
  // The repair of 125 is 25 percent above the estimate of 100. That passes the default threshold
  // of 20 but not 30. For 12.5 the warning would be true either way, so the reported percent of 20
  // is what shows that the default was used.
  const std::vector<Case> cases = {{"no setting", "", true, 20},
                                   {"threshold 30", "30", false, 30},
                                   {"a fraction counts as unset", "12.5", true, 20}};
  for (const auto& c : cases) {
    setting("maintenance.repair.estimateVarianceWarnPercent", c.threshold);
    p = preview(coord, r);
    EXPECT_EQ(p["itemized"], true) << c.name;
    EXPECT_EQ(p["repairAmount"], 125) << c.name;
    EXPECT_EQ(p["netTotal"], 125) << c.name;
    EXPECT_EQ(p["estimateVariancePercent"], 25) << c.name;
    EXPECT_EQ(p["estimateVarianceWarn"], c.warn) << c.name;
    EXPECT_EQ(p["estimateVarianceWarnPercent"], c.percent) << c.name;
  }
  ASSERT_EQ(p["lines"].size(), 1u);
  EXPECT_EQ(p["lines"][0]["lineKind"], "ManualCharge");
  EXPECT_EQ(p["lines"][0]["txt"], "Labour");
  EXPECT_TRUE(p["lines"][0].contains("cost"));
  EXPECT_EQ(p["warrantyChargeTarget"], "customer");
  EXPECT_FALSE(preview(approver, r)["lines"][0].contains("cost")) << "without cost view";

  // The update has no WHERE because this test has a single charge line. At 90 the repair is below
  // the estimate of 100, and the variance is reported as 0 rather than as minus 10.
  exec("UPDATE \"maintenanceTicketChargeLine\" SET \"maintenanceTicketChargeLineUnitPrice\" = 90");
  p = preview(coord, r);
  EXPECT_EQ(p["repairAmount"], 90);
  EXPECT_EQ(p["estimateVariancePercent"], 0);
  EXPECT_EQ(p["estimateVarianceWarn"], false);

  // Material lines keep their cost; covered lines are discounted in full.
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  // The last two arguments give the line a warehouse and a unit cost of 20, so its cost is 2 x 20
  // = 40. The same call with warehouse 0 further down makes the preview fail.
  material(t, part, 2, 2, 50, 10, ali.id, 1, 20);
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantyScope\" = 'PartsOnly' WHERE \"maintenanceTicketId\" = ?",
       {t});
  p = preview(coord, r);
  ASSERT_EQ(p["lines"].size(), 2u) << p.dump();
  EXPECT_EQ(p["lines"][0]["lineKind"], "Item");
  EXPECT_EQ(p["lines"][0]["code"], "P1");
  EXPECT_EQ(p["lines"][0]["cost"], 40);
  EXPECT_EQ(p["lines"][0]["lineNet"], 0);
  // The repair amount counts the material before its discount: 90 labour + 2 x 50 = 190. Taking
  // off the discount of 10 and the 90 borne by the warranty leaves a net total of 90, the labour
  // alone.
  EXPECT_EQ(p["repairAmount"], 190);
  EXPECT_EQ(p["warrantyCostAmount"], 90);
  EXPECT_EQ(p["netTotal"], 90);
  material(t, part, 1, 1, 5, 0, ali.id, 0, 1);
  EXPECT_EQ(refusal(as(coord, "GET", req(r, "invoice-preview"))), "400 warehouseRequired");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), before);
  // Both answers carry notFound, but an id that is not a number gives 400 and a well-formed id
  // with no request gives 404.
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance-requests/x/invoice-preview")), "400 notFound");
  EXPECT_EQ(refusal(as(coord, "GET", "/maintenance-requests/9999/invoice-preview")), "404 notFound");
}

}  // namespace

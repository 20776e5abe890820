// Technician custody, damages with their journal, ticket material lines and
// the post of a material request's transfer, through the real router (the
// custody change itself also called directly).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "materials_fixture.hpp"
#include "support/http_call.hpp"
#include "workshop/server/ticket_material_lines.hpp"
#include "workshop/server/tickets.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Fixture with a part, its stock and a ticket in work for Tariq. Custody can be changed in two
// ways: delta() and hold() call the stock function directly to set a scene, while the tests of
// damages, ticket lines and transfers reach it through the routes.
class Custody : public testsupport::WorkshopMaterials {
 protected:
  void SetUp() override {
    WorkshopMaterials::SetUp();
    // The part sells at 5 and has an average cost of 2.5, the two figures from which later prices,
    // damage costs and journal amounts follow. With 100 in the supply warehouse, expected stock
    // can be read as 100 less what was moved.
    bolt = part("BOLT", 5, &boltUnit, 2.5);
    stockOf(bolt, supply, 100);
    repairID = repair("InRepair", 15, tariq.id, "InWork", &ticket);
  }
  // Each call is a transaction of its own, and the commit is reached only when the change was
  // accepted. The lock timeout lets threads that touch the same row wait for each other instead of
  // failing at once.
  void delta(int64_t branchID, int64_t techID, int64_t item, double d) {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(5));
    workshop::applyMaintenanceTechnicianStockDeltaTx(inst.ctx(), tx, branchID, techID, item,
                                                     core::Decimal::from_double(d), 1);
    tx.commit();
  }
  // Gives the refusal's text, or an empty string when the change went through and was committed.
  // Other kinds of exception are not caught and fail the test.
  std::string deltaError(double d) {
    try {
      delta(branch, tariq.id, bolt, d);
      return "";
    } catch (const core::Error& e) {
      return e.text();
    }
  }
  // Tariq holds qty of bolts, through a posted request.
  void hold(double qty) { delta(branch, tariq.id, bolt, qty); }
  std::string lines(int64_t t) { return std::to_string(t) + "/material-lines"; }
  json materialLines(const std::string& tok, int64_t t) {
    auto r = as(tok, "GET", tk(t, "material-lines"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["items"];
  }
  // IS DISTINCT FROM TRUE counts rows whose deleted flag is NULL as live too, which a plain
  // comparison with FALSE would miss.
  int64_t liveLines(int64_t t) {
    return count(
        "SELECT COUNT(*) FROM \"maintenanceTicketMaterialLine\" WHERE "
        "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND \"maintenanceTicketMaterialLineIsDeleted\" "
        "IS DISTINCT FROM TRUE",
        {t});
  }
  int64_t bolt = 0, boltUnit = 0, repairID = 0, ticket = 0;
};

TEST_F(Custody, DeltaRoundsRefusesBelowZeroAndKeepsOneRow) {
  EXPECT_EQ(deltaError(-1), "insufficientTechnicianStock") << "a first negative change";
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTechnicianStock\""), 0);
  // Quantities are kept to six decimals. 0.0000004 rounds to 0 and must not even create a row,
  // while 0.0000005 rounds up to 0.000001.
  hold(0.0000004);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTechnicianStock\""), 0);
  hold(0.0000005);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 0.000001);
  // This fills the balance up to exactly 2, so taking 2 must end at exactly 0. A leftover from
  // binary fractions would show either as a refusal or as a balance that is not zero.
  hold(2 - 0.000001);
  hold(-2);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTechnicianStock\""), 1) << "the emptied row stays";
  EXPECT_EQ(deltaError(-0.000001), "insufficientTechnicianStock");
  // A change with no branch, no technician or no item does nothing at all. The -5 shows it: were
  // the ids accepted and the +5 lost, it would be refused as below zero.
  for (auto [b, t, i] :
       {std::tuple<int64_t, int64_t, int64_t>{0, tariq.id, bolt}, {branch, 0, bolt}, {branch, tariq.id, 0}}) {
    delta(b, t, i, 5);
    delta(b, t, i, -5);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTechnicianStock\""), 1);
  auto list = as(tariq.tok, "GET", "/maintenance/technician-stock");
  ASSERT_EQ(list.status, 200) << list.res.body;
  EXPECT_EQ(list.json()["items"], json::array()) << "a row of 0 is not listed";

  // Eight first inserts of one triple at once make one row.
  const int64_t nut = part("NUT");
  std::vector<std::thread> ts;
  // All eight may find no row yet, so those that lose the race to insert must add to the winner's
  // row. One row holding 8 shows that no change was lost or doubled.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { delta(branch, tariq.id, nut, 1); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTechnicianStock\" WHERE \"maintenanceTechnicianStockItemId\" = ?",
                  {nut}),
            1);
  EXPECT_DOUBLE_EQ(custody(tariq.id, nut), 8);
}

TEST_F(Custody, ListKeepsToTheUserAndPages) {
  // Omar holds 7 bolts, Tariq 3 bolts and 1 nut, so the list has three rows and sorting by
  // quantity downwards must give 7, 3, 1.
  const auto other = tech("other", "EMP-11", "Omar", branch, {"maintenance.ticket.work"});
  const std::string lead = user("lead", branch, {"maintenance.warehouse.techIssues.read"});
  const int64_t nut = part("NUT");
  hold(3);
  delta(branch, tariq.id, nut, 1);
  delta(branch, other.id, bolt, 7);
  const auto listed = [&](const std::string& tok, const std::string& q) {
    auto r = as(tok, "GET", "/maintenance/technician-stock" + q);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  };
  // Omar has no right to read other technicians' custody. His filter for Tariq is not refused but
  // replaced by himself, so he gets his own row.
  const json own = listed(other.tok, "?technicianUserId=" + std::to_string(tariq.id));
  ASSERT_EQ(own["items"].size(), 1u);
  EXPECT_EQ(own["items"][0]["technicianUserId"], other.id);
  EXPECT_EQ(own["items"][0]["technicianTxt"], "EMP-11 \u2014 Omar");
  EXPECT_EQ(listed(lead, "")["totalCount"], 3);
  const json byQty = listed(lead, "?sortBy=Qty&sortDir=desc");
  EXPECT_EQ(byQty["items"][0]["qty"], 7);
  EXPECT_EQ(byQty["items"][2]["qty"], 1);
  // A sort key the list does not know falls back to ascending id instead of failing.
  const json byID = listed(lead, "?sortBy=price");
  EXPECT_LT(byID["items"][0]["id"].get<int64_t>(), byID["items"][1]["id"].get<int64_t>());
  EXPECT_EQ(listed(lead, "?search=nut")["totalCount"], 1);
  EXPECT_EQ(listed(lead, "?search=omar")["totalCount"], 1) << "the technician's employee name";
  // The users' stored names (ciphertext) and lookups (a hash) are no text of
  // the list: a piece of each finds nothing.
  for (const char* column : {"userName", "userNameLookup"}) {
    const auto stored =
        inst.db()->query_row(inst.ctx(), fmt::format("SELECT \"{}\" FROM \"user\" WHERE \"userId\" = ?", column),
                             {other.id});
    ASSERT_TRUE(stored && !stored->is_null(0)) << column;
    // Six characters from the middle of the stored value are long enough not to match ordinary
    // text by chance. They are URL-encoded because the stored form may hold characters with a
    // meaning in a query string.
    const std::string piece = stored->get_string(0).substr(4, 6);
    EXPECT_EQ(listed(lead, "?search=" + testsupport::urlEncoded(piece))["totalCount"], 0) << column << " " << piece;
  }
  // A technician with no employee shows as the user's name, never as the
  // name's stored ciphertext.
  exec("UPDATE \"user\" SET \"userEmployeeAccountId\" = NULL WHERE \"userId\" = " + std::to_string(other.id));
  const json unnamed = listed(lead, "?sortBy=Qty&sortDir=desc");
  EXPECT_EQ(unnamed["items"][0]["technicianUserId"], other.id);
  EXPECT_EQ(unnamed["items"][0]["technicianTxt"], "other");
  // With all=true and nothing found the page size is 1, not 0, so a client that divides by it gets
  // no division by zero.
  const json none = listed(lead, "?all=true&itemId=999999");
  EXPECT_EQ(none["page"], 1);
  EXPECT_EQ(none["pageSize"], 1);
  EXPECT_EQ(none["items"], json::array());
  // A loop inside the database saves 10001 round trips. All the rows share one branch, technician
  // and item, which the table accepts, so it is the stock function and not a unique key that keeps
  // one row per triple.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN INSERT INTO "
      "\"maintenanceTechnicianStock\" (\"maintenanceTechnicianStockBranchId\", "
      "\"maintenanceTechnicianStockTechnicianUserId\", \"maintenanceTechnicianStockItemId\", "
      "\"maintenanceTechnicianStockQty\") VALUES (" +
      std::to_string(branch) + ", 424242, " + std::to_string(nut) + ", 1); i = i + 1; END END");
  EXPECT_EQ(refusal(as(lead, "GET", "/maintenance/technician-stock?all=true&technicianUserId=424242")),
            "400 allTooLarge");
}

// The cost of a damage is the quantity as typed times the average cost,
// rounded once, every digit of 18 kept.
TEST_F(Custody, DamageCostIsExact) {
  const std::string lead =
      user("lead", branch,
           {"maintenance.damage.create", "maintenance.cost.view", "maintenance.warehouse.techIssues.read"});
  hold(100);
  const struct {
    const char* name;
    const char* averageCost;
    const char* qty;
    const char* wantQty;
    const char* wantCost;
  } cases[] = {
      {"18 digits", "123456789012.345678", "1", "1", "123456789012.345678"},
      {"18 digits from a cost times 3", "41152263004.115226", "3", "3", "123456789012.345678"},
      {"0.1 + 0.2 as a client sends it", "0.1", "0.30000000000000004", "0.3", "0.03"},
      {"half a millionth", "1.000001", "0.5", "0.5", "0.500001"},
      {"a typed third", "3", "0.3333333", "0.333333", "1"},
  };
  for (const auto& c : cases) {
    // The cost is sent as text and cast by the database, so it never passes through a double on
    // its way in.
    exec("UPDATE \"item\" SET \"itemAverageCost\" = CAST(? AS DECIMAL(18,6)) WHERE \"itemId\" = ?",
         {std::string(c.averageCost), bolt});
    // The body is put together as text so that the quantity reaches the server digit for digit as
    // written in the case.
    auto r = asText(lead, "POST", "/maintenance/damages",
                    R"({"itemId":)" + std::to_string(bolt) + R"(,"qty":)" + c.qty + R"(,"technicianUserId":)" +
                        std::to_string(tariq.id) + "}");
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    auto stored = inst.db()->query_row(inst.ctx(),
                                       "SELECT \"maintenanceDamageQty\", \"maintenanceDamageCostAmount\" FROM "
                                       "\"maintenanceDamage\" WHERE \"maintenanceDamageId\" = ?",
                                       {r.json()["id"].get<int64_t>()});
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->get_decimal(0).to_string(), c.wantQty) << c.name;
    EXPECT_EQ(stored->get_decimal(1).to_string(), c.wantCost) << c.name;
    EXPECT_EQ(r.json()["costAmount"].get<double>(), core::Decimal::parse(c.wantCost).to_double()) << c.name;
  }
}

TEST_F(Custody, DamagesWriteOffAtAverageCost) {
  const std::string lead =
      user("lead", branch,
           {"maintenance.warehouse.techIssues.read", "maintenance.damage.create", "maintenance.cost.view"});
  const int64_t free = part("FREE");  // no average cost
  delta(branch, tariq.id, free, 5);
  hold(10);
  const auto damage = [&](const std::string& tok, const json& b) { return as(tok, "POST", "/maintenance/damages", b); };
  // The refusals are run while Tariq holds exactly 10 bolts, so 10.000001 is one smallest step too
  // many. The owner fails for another reason: his session has no branch to book the damage in.
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  } cases[] = {
      {"no item", tariq.tok, {{"qty", 1}}, "400 damageItemRequired"},
      {"no quantity", tariq.tok, {{"itemId", bolt}, {"qty", 0}}, "400 damageQtyRequired"},
      {"another technician's",
       tariq.tok,
       {{"itemId", bolt}, {"qty", 1}, {"technicianUserId", ali.id}},
       "403 forbiddenOperation"},
      {"no session branch", owner, {{"itemId", bolt}, {"qty", 1}}, "400 branchRequired"},
      {"above custody", tariq.tok, {{"itemId", bolt}, {"qty", 10.000001}}, "400 insufficientTechnicianStock"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(damage(c.tok, c.body)), c.want) << c.name;

  // A part without a cost has nothing to book, so neither flag is sent: journalSkipped is kept for
  // a damage that has a cost but finds no cards. Custody still drops, from 5 to 4.
  auto plain = damage(tariq.tok, {{"itemId", free}, {"qty", 1}});
  ASSERT_EQ(plain.status, 200) << plain.res.body;
  EXPECT_FALSE(plain.json().contains("journalPosted"));
  EXPECT_FALSE(plain.json().contains("journalSkipped"));
  EXPECT_DOUBLE_EQ(custody(tariq.id, free), 4);

  // A cost without the cards (the seed chart's inventory card out of use):
  // stored, no entry.
  exec("UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE TRIM(\"accountCardCode\") IN ('52', '114')");
  // Without the cards the damage is still recorded, with its cost of 3 x 2.5 = 7.5, and the answer
  // says that the entry was left out.
  auto skipped = damage(lead, {{"itemId", bolt}, {"qty", 3}, {"technicianUserId", tariq.id}});
  ASSERT_EQ(skipped.status, 200) << skipped.res.body;
  EXPECT_EQ(skipped.json()["journalSkipped"], true);
  EXPECT_EQ(skipped.json()["costAmount"], 7.5);
  EXPECT_EQ(text("SELECT CAST(\"maintenanceDamageCostAmount\" AS VARCHAR(20)) FROM \"maintenanceDamage\" WHERE "
                 "\"maintenanceDamageId\" = ?",
                 {skipped.json()["id"].get<int64_t>()}),
            "7.500000");

  // Both cards: the entry.
  const int64_t expense = card("52", "Damage expense"), inventory = card("114", "Inventory");
  auto posted = damage(tariq.tok, {{"itemId", bolt}, {"qty", 3}, {"notes", " dropped "}});
  ASSERT_EQ(posted.status, 200) << posted.res.body;
  EXPECT_EQ(posted.json()["journalPosted"], true);
  EXPECT_FALSE(posted.json().contains("costAmount")) << "no cost view";
  const int64_t d = posted.json()["id"].get<int64_t>();
  // count() serves here to read a single whole number, the id of the journal entry linked to the
  // damage.
  const int64_t je = count(
      "SELECT \"maintenanceDamageJournalEntryId\" FROM \"maintenanceDamage\" WHERE "
      "\"maintenanceDamageId\" = ?",
      {d});
  EXPECT_EQ(
      text("SELECT \"journalEntryDocumentNo\" || '|' || \"journalEntrySourceType\" FROM \"journalEntry\" WHERE \"journalEntryId\" = ?",
           {je}),
      "JE-MDMG-" + std::to_string(d) + "|maintenanceDamage");
  // The inner query sorts the lines before LIST joins them. The first line debits the damage
  // expense with 7.5 and the second credits the inventory with the same amount, so the entry
  // balances.
  EXPECT_EQ(
      text("SELECT LIST(\"journalEntryLineAccountCardId\" || ':' || CAST(\"journalEntryLineDebit\" AS VARCHAR(20)) || "
           "':' || CAST(\"journalEntryLineCredit\" AS VARCHAR(20)), ' ') FROM (SELECT * FROM \"journalEntryLine\" WHERE "
           "\"journalEntryId\" = ? ORDER BY \"journalEntryLineSortOrder\")",
           {je}),
      std::to_string(expense) + ":7.500000:0.000000 " + std::to_string(inventory) + ":0.000000:7.500000");
  EXPECT_EQ(text("SELECT \"journalEntryNotes\" FROM \"journalEntry\" WHERE \"journalEntryId\" = ?", {je}),
            "Maintenance damage #" + std::to_string(d) + " \u2014 dropped");
  // A third of a part at 3 costs 1.
  exec("UPDATE \"item\" SET \"itemAverageCost\" = 3 WHERE \"itemId\" = ?", {bolt});
  auto third = damage(lead, {{"itemId", bolt}, {"qty", 0.3333333}, {"technicianUserId", tariq.id}});
  EXPECT_EQ(third.json()["costAmount"], 1);
  // The list hides amounts without cost view.
  const json hidden = as(tariq.tok, "GET", "/maintenance/damages").json();
  // The four that were accepted: the part without cost, the skipped entry, the posted one and the
  // third of a bolt. The refused calls left no rows. Without cost view the link to the journal
  // entry is blanked to 0 along with the amount.
  ASSERT_EQ(hidden["items"].size(), 4u);
  for (const auto& it : hidden["items"]) {
    EXPECT_EQ(it["journalEntryId"], 0);
    EXPECT_EQ(it["costAmount"], 0);
  }
  EXPECT_EQ(as(lead, "GET", "/maintenance/damages?sortBy=cost&sortDir=desc").json()["items"][0]["costAmount"], 7.5);

  // Reversal: once, in the branch, custody back even when the entry is gone.
  const double before = custody(tariq.id, bolt);
  // With the entry already deleted the reversal has nothing left to undo in the journal, and it
  // must give the three bolts back all the same.
  exec("UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?", {je});
  ASSERT_EQ(as(tariq.tok, "POST", "/maintenance/damages/" + std::to_string(d) + "/reverse").status, 200);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), before + 3);
  // The second reversal finds no live damage and answers 404. The unchanged custody is the real
  // point, as a repeated click must not hand out another three bolts.
  EXPECT_EQ(refusal(as(tariq.tok, "POST", "/maintenance/damages/" + std::to_string(d) + "/reverse")), "404 notFound");
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), before + 3);
  const int64_t branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  const std::string north = user("north", branch2, {"maintenance.warehouse.techIssues.read"});
  EXPECT_EQ(refusal(as(north, "POST",
                       "/maintenance/damages/" + std::to_string(third.json()["id"].get<int64_t>()) + "/reverse")),
            "403 forbiddenOperation");
}

// Twenty rounds give the threads many chances to meet in a bad order. Every round sets the
// balances back to zero first, so its figures do not depend on the one before.
TEST_F(Custody, RacingDamagesAndReversalsKeepCustody) {
  for (int round = 0; round < 20; ++round) {
    exec("UPDATE \"maintenanceTechnicianStock\" SET \"maintenanceTechnicianStockQty\" = 0");
    hold(5);
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        auto r = as(tariq.tok, "POST", "/maintenance/damages", json{{"itemId", bolt}, {"qty", 1}});
        if (r.status == 200) {
          ++ok;
        } else {
          // A loser may be told that the custody is short or may get a 409. Whatever the mix,
          // exactly five of the eight can succeed with five bolts at hand.
          EXPECT_TRUE(r.status == 409 || r.json()["message"] == "insufficientTechnicianStock") << r.res.body;
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok.load(), 5) << round;
    EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 0);
    const int64_t d = count("SELECT MAX(\"maintenanceDamageId\") FROM \"maintenanceDamage\"");
    // Both threads reverse the same damage and either may win, so their answers are ignored.
    // Custody must go from 0 to 1; a 2 would mean that both gave the bolt back.
    std::thread a([&] { as(tariq.tok, "POST", "/maintenance/damages/" + std::to_string(d) + "/reverse"); });
    std::thread b([&] { as(tariq.tok, "POST", "/maintenance/damages/" + std::to_string(d) + "/reverse"); });
    a.join();
    b.join();
    EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 1) << round;
  }
}

TEST_F(Custody, TicketLinesTakeAndGiveBackCustody) {
  const int64_t box = itemUnit(bolt, boxUnit, 12, true, 50);  // the default sale unit
  // With the flag taken off the single bolt, the box of 12 is the one default sale unit, which a
  // line posted without a unit will take.
  exec("UPDATE \"itemUnit\" SET \"itemUnitIsDefaultSale\" = FALSE WHERE \"itemUnitId\" = ?", {boltUnit});
  hold(30);
  const auto add = [&](const std::string& tok, const json& b) {
    return as(tok, "POST", tk(ticket, "material-lines"), b);
  };
  // The same box is priced in two ways: as the default unit without an id it takes the item's own
  // price of 5, and with its id the box's 50. Both take 12 bolts, so 30 - 24 leaves the 6 checked
  // below.
  auto byDefault = add(tariq.tok, {{"itemId", bolt}, {"qty", 1}});
  ASSERT_EQ(byDefault.status, 200) << byDefault.res.body;
  auto inBox = add(tariq.tok, {{"itemId", bolt}, {"qty", 1}, {"unitId", box}});
  ASSERT_EQ(inBox.status, 200) << inBox.res.body;
  json rows = materialLines(coord, ticket);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["unitId"], box);
  EXPECT_EQ(rows[0]["unitPrice"], 5) << "the item's own price without a unit";
  EXPECT_EQ(rows[0]["qtyBase"], 12);
  EXPECT_EQ(rows[1]["unitPrice"], 50) << "the box's price with its id";
  EXPECT_EQ(rows[0]["origin"], "Custody");
  EXPECT_EQ(rows[0]["unitCost"], 2.5);
  EXPECT_FALSE(materialLines(tariq.tok, ticket)[0].contains("unitCost")) << "no cost view";
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 6);
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  } cases[] = {
      {"price without the right",
       tariq.tok,
       {{"itemId", bolt}, {"qty", 1}, {"unitPrice", 0}, {"unitId", boltUnit}},
       "403 forbiddenOperation"},
      {"no quantity", tariq.tok, {{"itemId", bolt}, {"qty", 0}}, "400 invalidQty"},
      {"unit of another item", tariq.tok, {{"itemId", bolt}, {"qty", 1}, {"unitId", 999999}}, "400 invalidItem"},
      {"above custody",
       tariq.tok,
       {{"itemId", bolt}, {"qty", 6.000001}, {"unitId", boltUnit}},
       "400 insufficientTechnicianStock"},
      {"not the ticket's technician",
       ali.tok,
       {{"itemId", bolt}, {"qty", 1}, {"unitId", boltUnit}},
       "403 forbiddenOperation"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(add(c.tok, c.body)), c.want) << c.name;
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 6);
  // A given price of 0 is kept and not replaced by the item's 5. The quantity rounds to 1, so
  // custody goes from 6 to 5 and the next line can take exactly the rest.
  auto free = add(coord, {{"itemId", bolt}, {"qty", 1.0000004}, {"unitId", boltUnit}, {"unitPrice", 0}});
  ASSERT_EQ(free.status, 200) << free.res.body;
  rows = materialLines(coord, ticket);
  EXPECT_EQ(rows[2]["qty"], 1);
  EXPECT_EQ(rows[2]["unitPrice"], 0);
  ASSERT_EQ(add(tariq.tok, {{"itemId", bolt}, {"qty", 5}, {"unitId", boltUnit}}).status, 200);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 0);
  // Removed once.
  const std::string del = tk(ticket, "material-lines/" + std::to_string(free.json()["id"].get<int64_t>()));
  // Deleting the line gives its one bolt back. The second attempt finds no live line, and custody
  // has to stay at 1.
  ASSERT_EQ(as(tariq.tok, "DELETE", del).status, 200);
  EXPECT_EQ(refusal(as(tariq.tok, "DELETE", del)), "404 notFound");
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 1);
  // Supply availability of the branch and of no branch.
  const int64_t branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // Branch 0 makes the store shared by all branches. The list must hold the main and the shared
  // store, and leave out the other branch's stock and the store with a quantity of 0.
  const int64_t shared = warehouse("Shared", 0), north = warehouse("North", branch2), empty = warehouse("Empty", branch);
  stockOf(bolt, shared, 2);
  stockOf(bolt, north, 3);
  stockOf(bolt, empty, 0);
  const json avail = as(coord, "GET", tk(ticket, "supply-availability?itemId=" + std::to_string(bolt))).json();
  ASSERT_EQ(avail["items"].size(), 2u);
  EXPECT_EQ(avail["items"][0]["warehouseTxt"], "Main store");
  EXPECT_EQ(avail["items"][1]["warehouseId"], shared);
  EXPECT_EQ(refusal(as(coord, "GET", tk(ticket, "supply-availability"))), "400 invalidItem");
  // A submitted ticket lists but refuses; "inwork" counts as in work.
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted' WHERE \"maintenanceTicketId\" = ?",
       {ticket});
  EXPECT_EQ(materialLines(coord, ticket).size(), 3u);
  EXPECT_EQ(refusal(add(coord, {{"itemId", bolt}, {"qty", 1}})), "400 ticketNotEditable");
  EXPECT_EQ(refusal(as(coord, "DELETE", tk(ticket, "material-lines/" + std::to_string(rows[0]["id"].get<int64_t>())))),
            "400 ticketNotEditable");
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'inwork' WHERE \"maintenanceTicketId\" = ?",
       {ticket});
  // This takes the last bolt in custody, so by the time of the restore all 30 are on the ticket.
  EXPECT_EQ(add(coord, {{"itemId", bolt}, {"qty", 1}, {"unitId", boltUnit}}).status, 200);
  // The restore gives every line's base back; a line of base 0 stays.
  material(ticket, bolt, 1, 0, 0, 0, tariq.id);
  const int64_t onTicket = liveLines(ticket);
  {
    // The restore works inside the caller's transaction and takes effect with this commit. The
    // live lines hold 12 + 12 + 5 + 1 = 30 bolts, which is the custody expected afterwards.
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(5));
    workshop::restoreTicketMaterialLinesToCustodyTx(inst.ctx(), tx, ticket, branch, tariq.id);
    tx.commit();
  }
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 30);
  EXPECT_EQ(liveLines(ticket), 1) << onTicket;
}

TEST_F(Custody, PostingTheLinkedTransferApprovesAndFillsTheTicket) {
  const int64_t box = itemUnit(bolt, boxUnit, 12, false, 50);
  // An ordinary transfer posts as before.
  const int64_t plain =
      id("INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferFromWarehouseId\", "
         "\"stockTransferToWarehouseId\", \"stockTransferStatus\") VALUES ('ST-900', ?, ?, 'Draft') "
         "RETURNING \"stockTransferId\"",
         {supply, van});
  exec(
      "INSERT INTO \"stockTransferLine\" (\"stockTransferId\", \"stockTransferLineItemId\", \"stockTransferLineQty\") VALUES "
      "(?, ?, 1)",
      {plain, bolt});
  ASSERT_EQ(post(plain).status, 200) << post(plain).res.body;

  // The request asks for the same bolt twice, 2 single ones and a quarter of a box. That is 2 +
  // 0.25 x 12 = 5 bolts to move.
  const int64_t a = ask(tariq.tok, repairID, {line(bolt, 2), line(bolt, 0.25, box)});
  const int64_t st = transfer(a);
  const auto editLine = [&](const char* sql) {
    exec(std::string("UPDATE \"stockTransferLine\" SET ") + sql +
             " WHERE \"stockTransferId\" = ? AND "
             "\"stockTransferLineSortOrder\" = 1",
         {st});
  };
  // Each case spoils one thing in the tables behind the routes and undo puts it back. Without the
  // undo the next case, and the good post at the end, would fail for the wrong reason.
  struct Case {
    const char* name;
    std::function<void()> change, undo;
    std::string want;
  } cases[] = {
      {"revision behind",
       [&] {
         exec("UPDATE \"stockTransfer\" SET \"stockTransferMaintenanceMaterialRequestRevision\" = 5 WHERE \"stockTransferId\" = ?",
              {st});
       },
       [&] {
         exec("UPDATE \"stockTransfer\" SET \"stockTransferMaintenanceMaterialRequestRevision\" = 0 WHERE \"stockTransferId\" = ?",
              {st});
       },
       "400 materialRequestChangedSinceTransfer"},
      {"a quantity raised", [&] { editLine("\"stockTransferLineQty\" = 3, \"stockTransferLineQtyBase\" = 3"); },
       [&] { editLine("\"stockTransferLineQty\" = 2, \"stockTransferLineQtyBase\" = 2"); },
       "400 stockTransferLinesOutOfSync"},
      {"another to warehouse",
       [&] {
         exec("UPDATE \"stockTransfer\" SET \"stockTransferToWarehouseId\" = ? WHERE \"stockTransferId\" = ?",
              {warehouse("X", branch), st});
       },
       [&] {
         exec("UPDATE \"stockTransfer\" SET \"stockTransferToWarehouseId\" = ? WHERE \"stockTransferId\" = ?",
              {van, st});
       },
       "400 materialRequestWarehouseMismatch"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(refusal(post(st)), c.want) << c.name;
    c.undo();
  }
  EXPECT_EQ(mrStatus(a), "Pending");
  // The one bolt missing from 100 went with the ordinary transfer. The three refused posts moved
  // nothing.
  EXPECT_DOUBLE_EQ(onHand(bolt, supply), 99);
  // The same base in another unit posts.
  editLine(
      "\"stockTransferLineQty\" = 24, \"stockTransferLineConversionRate\" = 0.083333, \"stockTransferLineQtyBase\" = 2");
  auto good = post(st);
  ASSERT_EQ(good.status, 200) << good.res.body;
  EXPECT_EQ(mrStatus(a), "Approved");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ? AND "
            "\"maintenanceMaterialRequestApprovedAt\" IS NOT NULL AND \"maintenanceMaterialRequestApprovedByUserId\" > 0",
            {a}),
      1);
  // Five bolts left the supply, 99 - 5 = 94, and the van now has them next to the one from the
  // ordinary transfer.
  EXPECT_DOUBLE_EQ(onHand(bolt, supply), 94);
  EXPECT_DOUBLE_EQ(onHand(bolt, van), 6);
  // Both lines went on the ticket? Only the first of the item; the second
  // stays in custody.
  const json rows = materialLines(coord, ticket);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["origin"], "MaterialRequest");
  EXPECT_EQ(rows[0]["notes"], "MR#" + std::to_string(a));
  EXPECT_EQ(rows[0]["stockTransferId"], st);
  // Of the five bolts issued, the first line's 2 were taken on to the ticket, which leaves the 3
  // of the quarter box.
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 3);
  const json transfers = as(coord, "GET", tk(ticket, "stock-transfers")).json();
  ASSERT_EQ(transfers["items"].size(), 1u);
  EXPECT_EQ(transfers["items"][0]["status"], "Posted");
  EXPECT_EQ(transfers["items"][0]["maintenanceMaterialRequestId"], a);
  // Making a transfer from the ticket is no longer possible. The route still answers, with a code
  // that names the way to go and a Deprecation header, so old clients get more than a 404.
  auto retired = as(tariq.tok, "POST", tk(ticket, "stock-transfers"), json::object());
  EXPECT_EQ(refusal(retired), "400 materialRequestApproveViaStockTransferOnly");
  EXPECT_EQ(retired.res.header("Deprecation"), "true");
  EXPECT_EQ(refusal(as(storekeeper, "POST", "/stock-transfers/" + std::to_string(st) + "/unpost", json::object())),
            "400 materialRequestBlocksUnpost");
  // A second sync adds nothing.
  {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::with_lock_timeout(5));
    // The sync is called directly with the same request and transfer. It must recognise the line
    // it made before, or every repeat would take more bolts out of custody.
    workshop::syncMaintenanceTicketMaterialLinesFromMaterialRequestTx(inst.ctx(), tx, ticket, a, st, 1);
    tx.commit();
  }
  EXPECT_EQ(liveLines(ticket), 1);

  // On a ticket not in work the parts stay in custody; deleting a Draft
  // unlinks.
  int64_t assigned = 0;
  // The ticket is assigned but not yet in work, so the approval issues the bolt to Tariq and stops
  // there: no line, and custody goes from 3 to 4.
  const int64_t later = repair("InRepair", 16, tariq.id, "Assigned", &assigned);
  const int64_t b = ask(tariq.tok, later, json::array({line(bolt, 1)}));
  const int64_t draft = transfer(b);
  ASSERT_EQ(as(storekeeper, "DELETE", "/stock-transfers/" + std::to_string(draft)).status, 200);
  EXPECT_EQ(mrStatus(b), "Pending");
  EXPECT_EQ(mrLink(b), 0);
  // The link was cleared with the deleted draft, so the request can get a new transfer, and that
  // one posts as usual.
  ASSERT_EQ(post(transfer(b)).status, 200);
  EXPECT_EQ(liveLines(assigned), 0);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 4);
}

TEST_F(Custody, RacingPostsAndCancelsSettleOnce) {
  for (int round = 0; round < 20; ++round) {
    const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
    const int64_t st = transfer(a);
    const double before = custody(tariq.id, bolt);
    const int64_t linesBefore = liveLines(ticket);
    // Two posts of one transfer at once: whichever comes second must change nothing. Custody ends
    // where it began because the bolt is issued, +1, and taken on to the ticket, -1, within the
    // same post.
    std::thread p1([&] { post(st); });
    std::thread p2([&] { post(st); });
    p1.join();
    p2.join();
    EXPECT_EQ(mrStatus(a), "Approved") << round;
    EXPECT_EQ(liveLines(ticket), linesBefore + 1) << round;
    EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), before) << "issued and taken onto the ticket once";

    const int64_t b = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
    const int64_t st2 = transfer(b);
    std::thread poster([&] { post(st2); });
    std::thread canceller([&] { as(tariq.tok, "POST", mr(b, "cancel")); });
    poster.join();
    canceller.join();
    const std::string status = mrStatus(b);
    const std::string transferStatus = text(
        "SELECT \"stockTransferStatus\" || '|' || COALESCE(\"stockTransferIsDeleted\", FALSE) FROM \"stockTransfer\" "
        "WHERE \"stockTransferId\" = ?",
        {st2});
    // Either side may win, but the request and its transfer have to agree: approved with a posted
    // transfer, or cancelled with its draft deleted. A mix would mean stock moved for a cancelled
    // request, or an approval without any parts.
    if (status == "Approved") {
      EXPECT_EQ(transferStatus, "Posted|FALSE") << round;
    } else {
      EXPECT_EQ(status + " " + transferStatus, "Cancelled Draft|TRUE") << round;
    }
  }
}

TEST_F(Custody, FailedLineSyncLeavesTheTransferDraft) {
  const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 2)}));
  const int64_t st = transfer(a);
  // The exception has to exist before the trigger that raises it. The trigger then refuses every
  // new ticket line, which makes the post fail at its line step.
  exec("CREATE EXCEPTION \"lineRefused\" 'line refused'");
  exec(
      "CREATE TRIGGER \"refuseLine\" FOR \"maintenanceTicketMaterialLine\" BEFORE INSERT AS BEGIN EXCEPTION "
      "\"lineRefused\"; END");
  // Repeated so that anything a failed post left behind would add up and show in the figures
  // below. The full 100 in supply, no custody, a Pending request and a Draft transfer prove that
  // stock, custody, approval and ticket line stand or fall together.
  for (int round = 0; round < 20; ++round) EXPECT_EQ(post(st).status, 400) << round;
  EXPECT_EQ(text("SELECT \"stockTransferStatus\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?", {st}), "Draft");
  EXPECT_DOUBLE_EQ(onHand(bolt, supply), 100);
  EXPECT_DOUBLE_EQ(custody(tariq.id, bolt), 0);
  EXPECT_EQ(mrStatus(a), "Pending");
}

}  // namespace

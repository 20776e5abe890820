// The custody, damage, warranty and performance reports through the real
// router: which rows each lists by its own branch column, the hidden
// amounts, the effective warranty and the per-technician measures.
#include "report_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Covers two reports that are limited by branch: reader sees the rows of one branch, roaming also
// those of the other. Each block plants rows that must stay out beside those that must show.
TEST_F(WorkshopReports, CustodyAndDamages) {
  const int64_t nour = technician("nour.user", employee("E2", "Nour"));
  const int64_t screen = item("SCR", "Screen");
  const int64_t retired = item("OLD", "Retired part");
  // The item is marked deleted but its row stays, so custody and damage rows that point to it must
  // still be listed.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {retired});
  // The quantity is passed as text and cast to DECIMAL(18,6), so 0.000001 reaches the column
  // exactly, without a trip through double.
  const auto custody = [&](int64_t itemID, const char* qty, int64_t branchID, bool deleted = false) {
    return id(
        "INSERT INTO \"maintenanceTechnicianStock\" (\"maintenanceTechnicianStockBranchId\", "
        "\"maintenanceTechnicianStockTechnicianUserId\", \"maintenanceTechnicianStockItemId\", "
        "\"maintenanceTechnicianStockQty\", \"maintenanceTechnicianStockIsDeleted\") VALUES (?, ?, ?, CAST(? AS "
        "DECIMAL(18,6)), ?) RETURNING \"maintenanceTechnicianStockId\"",
        {branchID, nour, itemID, qty, deleted});
  };
  // These three must not be listed: nothing held, a negative balance and a deleted row.
  custody(screen, "0", branch);
  custody(screen, "-2", branch);
  custody(screen, "5", branch, true);
  // The smallest positive amount the cast can hold, which shows that the report lists anything
  // above zero and does not round small remainders away.
  const int64_t crumb = custody(screen, "0.000001", branch);
  const int64_t ofRetired = custody(retired, "2", branch);
  custody(999999, "3", branch);  // no item row
  const int64_t elsewhere = custody(screen, "1", other);

  const nlohmann::json stock = report(reader, "technician-stock");
  // The row added later comes first. ASSERT guards the indexing below, which would be out of range
  // on a shorter list.
  ASSERT_EQ(column(stock, "id"), (std::vector<int64_t>{ofRetired, crumb}));
  // Comparing the whole object also fails on any extra key, not just on a wrong value.
  EXPECT_EQ(stock[1], (nlohmann::json{{"id", crumb},
                                      {"technicianTxt", "E2 \u2014 Nour"},
                                      {"itemCode", "SCR"},
                                      {"itemTxt", "Screen"},
                                      {"qty", 0.000001}}));
  EXPECT_EQ(column(report(roaming, "technician-stock"), "id"), (std::vector<int64_t>{elsewhere, ofRetired, crumb}));
  // Search ignores case and finds "Retired part" by name. The unusable date is ignored here, while
  // the damages report answers 400 to the same value.
  EXPECT_EQ(column(report(reader, "technician-stock", "?search=retired&dateFrom=nonsense"), "id"),
            std::vector<int64_t>{ofRetired});

  const auto damage = [&](int64_t itemID, const char* at, int64_t branchID) {
    const int64_t d =
        id("INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageBranchId\", "
           "\"maintenanceDamageTechnicianUserId\", \"maintenanceDamageItemId\", \"maintenanceDamageQty\", "
           "\"maintenanceDamageCostAmount\") VALUES (?, ?, ?, 1, 12.5) RETURNING \"maintenanceDamageId\"",
           {branchID, nour, itemID});
    // The time is set in a second step so that an empty string, turned into NULL by NULLIF,
    // replaces whatever the insert left in the column.
    exec(
        "UPDATE \"maintenanceDamage\" SET \"maintenanceDamageDateTime\" = CAST(NULLIF(CAST(? AS VARCHAR(40)), '') AS "
        "TIMESTAMP) WHERE "
        "\"maintenanceDamageId\" = ?",
        {std::string(at), d});
    return d;
  };
  const int64_t dated = damage(screen, "2024-07-01 10:00:00", branch);
  const int64_t undated = damage(retired, "", branch);
  damage(screen, "2024-07-01 10:00:00", other);
  set("maintenanceDamage", "\"maintenanceDamageIsDeleted\" = TRUE", damage(screen, "2024-07-01 10:00:00", branch));

  const nlohmann::json damages = report(reader, "damages");
  ASSERT_EQ(column(damages, "id"), (std::vector<int64_t>{undated, dated}));
  // A NULL time leaves the key out of the row instead of sending null.
  EXPECT_FALSE(damages[0].contains("damageAt"));
  EXPECT_EQ(damages[1]["costAmount"], 12.5);
  EXPECT_EQ(damages[1]["technicianTxt"], "E2 \u2014 Nour");
  EXPECT_TRUE(damages[1].contains("damageAt"));
  // The plain session gets the same report without the cost key.
  for (const auto& row : report(plain, "damages")) EXPECT_FALSE(row.contains("costAmount"));
  // Both ends are the same day, yet the row at 10:00 matches, so dateTo covers its whole day. The
  // undated row drops out once a range is given.
  EXPECT_EQ(column(report(reader, "damages", "?dateFrom=2024-07-01&dateTo=2024-07-01"), "id"),
            std::vector<int64_t>{dated});
  EXPECT_EQ(get(reader, "damages", "?dateFrom=nonsense").status, 400);
  // The two rows above plus the one of the other branch; the deleted one stays out for roaming
  // too.
  EXPECT_EQ(report(roaming, "damages").size(), 3u);
}

TEST_F(WorkshopReports, WarrantyDevicesAndPerformance) {
  // Every device gets the same three dates, so differences between the rows below come from the
  // warranty kind alone.
  const auto warranty = [&](const std::string& serial, const char* kind) {
    const int64_t d = create(device(serial));
    exec(
        "UPDATE \"customerDevice\" SET \"customerDeviceWarrantyKind\" = ?, \"customerDeviceShopWarrantyStartsAt\" = "
        "CAST('2024-01-01 00:00:00' AS TIMESTAMP), \"customerDeviceShopWarrantyEndsAt\" = CAST('2025-01-01 00:00:00' "
        "AS TIMESTAMP), \"customerDeviceAgentWarrantyEndsAt\" = CAST('2026-01-01 00:00:00' AS TIMESTAMP) WHERE "
        "\"customerDeviceId\" = ?",
        {std::string(kind), d});
    return d;
  };
  const int64_t shop = warranty("SHOP-1", "ShopWarranty");
  const int64_t agentKind = warranty("AGENT-1", "AgentWarranty");
  // Has dates like the others, but kind None keeps it off the report.
  warranty("NONE-1", "None");
  exec(
      "UPDATE \"customerDevice\" SET \"customerDeviceCompanyId\" = ?, \"customerDeviceAgentPartyAccountId\" = ? WHERE "
      "\"customerDeviceId\" = ?",
      {company, vendor, agentKind});

  const nlohmann::json devices = report(reader, "warranty-devices");
  ASSERT_EQ(column(devices, "id"), (std::vector<int64_t>{shop, agentKind}));
  const nlohmann::json& s = devices[0];
  // For a shop warranty the effective dates are the shop's own: 2024-01-01 to 2025-01-01. The
  // agent end is still shown beside them.
  EXPECT_EQ(s["warrantyStartsAt"], s["shopWarrantyStartsAt"]);
  EXPECT_EQ(s["warrantyEndsAt"], s["shopWarrantyEndsAt"]);
  EXPECT_TRUE(s.contains("agentWarrantyEndsAt"));
  EXPECT_FALSE(s.contains("agentWarrantyStartsAt"));
  const nlohmann::json& a = devices[1];
  // No agent start was stored, and the shop start of 2024-01-01 is not borrowed in its place; the
  // effective end is the agent's 2026-01-01.
  EXPECT_FALSE(a.contains("warrantyStartsAt"));
  EXPECT_EQ(a["warrantyEndsAt"], a["agentWarrantyEndsAt"]);
  EXPECT_EQ(a["companyTxt"], "ACME");
  EXPECT_EQ(a["agentPartyAccountTxt"], "Parts Co");
  EXPECT_EQ(a["customerTxt"], "Hala");
  EXPECT_EQ(a["serial"], "AGENT-1");
  EXPECT_EQ(a["model"], "X1");
  struct Case {
    const char* query;
    std::vector<int64_t> want;
  };
  // Sorting by end date descending puts 2026 before 2025, and by serial AGENT-1 before SHOP-1. An
  // unknown sort column falls back to the default order, and a bad date is ignored instead of
  // refused.
  const Case cases[] = {
      {"?sortBy=warrantyEndsAt&sortDir=desc", {agentKind, shop}},
      {"?sortBy=serial", {agentKind, shop}},
      {"?sortBy=nonsense", {shop, agentKind}},
      {"?search=acme", {agentKind}},
      {"?search=shop-1", {shop}},
      {"?dateFrom=nonsense", {shop, agentKind}},
  };
  for (const Case& c : cases) EXPECT_EQ(column(report(reader, "warranty-devices", c.query), "id"), c.want) << c.query;
  // Devices have no branch: a session of another branch sees them too.
  const std::string elsewhere = user("elsewhere", other, {"maintenance.reports.read"});
  EXPECT_EQ(report(elsewhere, "warranty-devices").size(), 2u);

  const int64_t nour = technician("nour.user", employee("E2", "Nour"));
  // Has no employee record, so the report falls back to the user name.
  const int64_t sami = technician("sami.user");
  std::vector<int64_t> r;
  for (int i = 0; i < 7; ++i) r.push_back(requestAt("InRepair"));
  const int64_t t1 = ticket(r[0], "InWork", nour), t2 = ticket(r[1], "Submitted", nour);
  // Comes to 2 x 50 - 10 = 90. With the 30 on t2 that makes nour's 120; the deleted line of 1000
  // must not count.
  charge(t1, "2", "50", "10");
  charge(t2, "1", "30");
  set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineIsDeleted\" = TRUE", charge(t2, "1", "1000"));
  // A ticket without charges still raises nour's count to 3 and adds nothing to the total.
  ticket(r[2], "InWork", nour);
  ticket(r[3], "InWork", sami);
  // These two have no technician and are grouped into one row with a blank name.
  ticket(r[4], "Assigned");
  ticket(r[5], "Assigned");
  set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", ticket(r[6], "InWork", sami));
  // A deleted request's ticket still counts.
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", r[1]);
  set("maintenanceTicket", "\"maintenanceTicketAssignedAt\" = CAST('2024-08-01 10:00:00' AS TIMESTAMP)", t1);

  const nlohmann::json perf = report(reader, "technician-performance");
  // One row per technician plus the blank one, ordered by ticket count: 3, 2, 1. Sami's deleted
  // ticket is left out, or his count would be 2.
  ASSERT_EQ(perf.size(), 3u) << perf.dump();
  EXPECT_EQ(perf[0], (nlohmann::json{{"technicianTxt", "E2 \u2014 Nour"}, {"ticketCount", 3}, {"chargeTotal", 120}}));
  EXPECT_EQ(perf[1], (nlohmann::json{{"technicianTxt", ""}, {"ticketCount", 2}, {"chargeTotal", 0}}));
  EXPECT_EQ(perf[2], (nlohmann::json{{"technicianTxt", "sami.user"}, {"ticketCount", 1}, {"chargeTotal", 0}}));
  // Without the right to see amounts the chargeTotal key is missing, not zero.
  EXPECT_EQ(report(plain, "technician-performance")[0],
            (nlohmann::json{{"technicianTxt", "E2 \u2014 Nour"}, {"ticketCount", 3}}));
  // With one row per page, page 3 holds the third group. totalCount counts groups, not tickets,
  // and the search term has no effect on this report.
  const Answer page2 = get(reader, "technician-performance", "?page=3&pageSize=1&search=zzz");
  EXPECT_EQ(page2.body["totalCount"], 3);
  EXPECT_EQ(page2.body["items"][0]["technicianTxt"], "sami.user");
  // The range goes by the ticket's assignment time, so just t1 and its 90 remain. Technicians with
  // no ticket in the range get no row at all, instead of one with zeros.
  EXPECT_EQ(report(reader, "technician-performance", "?dateFrom=2024-08-01&dateTo=2024-08-01"),
            (nlohmann::json{{{"technicianTxt", "E2 \u2014 Nour"}, {"ticketCount", 1}, {"chargeTotal", 90}}}));
  EXPECT_EQ(get(reader, "technician-performance", "?dateTo=x").body["message"], "invalidDate");
}

}  // namespace
}  // namespace qorvan::testsupport

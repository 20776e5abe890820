// The home dashboard through the real router: its day, branch and currency,
// the general figures and the vertical sections, each flagged when it
// cannot be computed.
#include <cstdlib>
#include <ctime>
#include <functional>

#include "reports/dashboard.hpp"
#include "reports/dashboard_fixture.hpp"
#include "reports/dashboard_tallies.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::reports::testing {
namespace {

// The process zone for one test; the C library reads TZ itself.
class ScopedZone {
 public:
  // Sets TZ for the whole process, so a value built from local time depends on the guard having
  // been constructed first.
  explicit ScopedZone(const char* zone) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once setenv changes the variable.
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts the earlier zone back and calls tzset again, so that later tests in the process don't
  // inherit this one.
  ~ScopedZone() {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  // Tells an unset TZ from an empty one. An empty saved_ alone could not, and the C library treats
  // the two differently: unset means the system default zone.
  bool had_ = false;
};

// Each case turns a local wall-clock time into an instant and asks for the bounds of the calendar
// day around it. The bounds must start at local midnight and be as long as that day really was,
// which is not 24 hours when the clocks change.
TEST(DashboardDay, LocalCalendarDayAcrossClockChanges) {
  struct Case {
    const char* zone;
    int y, m, d, h;
    const char* day;
    int64_t hours;
  };
  // Berlin skips an hour on 2025-03-30 and repeats one on 2025-10-26, hence 23 and 25 hours. The
  // October case asks at 01:00, before the change, and must still get the full 25.
  const Case cases[] = {
      {"UTC", 2025, 3, 10, 0, "2025-03-10", 24},
      {"UTC", 2025, 3, 10, 23, "2025-03-10", 24},
      {"Europe/Berlin", 2025, 3, 30, 12, "2025-03-30", 23},
      {"Europe/Berlin", 2025, 10, 26, 1, "2025-10-26", 25},
      {"Asia/Riyadh", 2025, 3, 10, 1, "2025-03-10", 24},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so each case restores the zone before the next sets its own. It
    // must come before localInstant, which reads the hour in the current zone.
    const ScopedZone zone(c.zone);
    const DayBounds b = serverLocalDayBounds(localInstant(c.y, c.m, c.d, c.h));
    EXPECT_EQ(b.day, c.day) << c.zone;
    // Whole hours between the two instants, so a dayEnd computed as dayStart plus 24 hours would
    // fail both Berlin cases.
    EXPECT_EQ((b.dayEnd.unix_seconds() - b.dayStart.unix_seconds()) / 3600, c.hours) << c.zone << " " << c.day;
    EXPECT_EQ(core::LocalCivil(b.dayStart).hour, 0) << c.zone;
  }
}

// Both texts are trimmed. The code takes the first text, or the second when the first is blank;
// the symbol is the second text and gets no fallback, so "Dollar" with an empty second text leaves
// the symbol empty.
TEST(DashboardCurrency, CodeFallsBackToTheSecondText) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {" Riyal ", " SAR ", "Riyal", "SAR"},
      {"   ", " SAR ", "SAR", "SAR"},
      {"", "", "", ""},
      {"Dollar", "", "Dollar", ""},
  };
  for (const auto& [first, second, code, symbol] : cases)
    EXPECT_EQ(mapDashboardCurrencyFields(first, second), std::make_pair(std::string(code), std::string(symbol)))
        << first;
}

TEST_F(DashboardHttp, WeekCrossesAClockChangeWithSevenCalendarDays) {
  // Must precede localInstant on the next line, so that the clock is set to 31 March as Berlin
  // sees it.
  const ScopedZone zone("Europe/Berlin");
  // The seven days run from 25 to 31 March and include the 23-hour 30 March. Stepping back six
  // times 24 hours from midnight on the 31st would land at 23:00 on 24 March, giving a wrong first
  // date and letting in the invoice of 9.
  clock.at = localInstant(2025, 3, 31);
  invoice({.net = 7, .when = "2025-03-30 23:30:00"});
  // Exactly on the first midnight of the week, which belongs to it; the invoice one second earlier
  // does not.
  invoice({.net = 5, .when = "2025-03-25 00:00:00"});
  invoice({.net = 9, .when = "2025-03-24 23:59:59"});  // the day before the week
  const json week = summary()["general"]["salesWeek"];
  ASSERT_TRUE(week["available"].get<bool>());
  std::vector<std::string> dates;
  for (const auto& d : week["items"]) dates.push_back(d["date"]);
  EXPECT_EQ(dates, (std::vector<std::string>{"2025-03-25", "2025-03-26", "2025-03-27", "2025-03-28", "2025-03-29",
                                             "2025-03-30", "2025-03-31"}));
  EXPECT_EQ(week["items"][0]["amount"], 5.0);
  // Index 5 is 30 March: the invoice of 23:30 stays on its local date despite the short day.
  EXPECT_EQ(week["items"][5]["amount"], 7.0);
  EXPECT_EQ(week["items"][5]["count"], 1);
  // A day without invoices keeps its place in the list with a count of 0.
  EXPECT_EQ(week["items"][6]["count"], 0);
}

TEST_F(DashboardHttp, ScopeAndContextOfTheSessionUser) {
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE");  // the installation's own
  // Inserted before the blank one, so it has the lower id and is the currency that a branch
  // without a usable default falls back to.
  const int64_t riyal = currency(" Riyal ", " SAR ");
  const int64_t blank = currency("  ", " USD ");
  currency("Gone", "X", true);
  const int64_t plain = branch("Plain");  // no default currency
  const int64_t zero = branch("Zero", db::Value(int64_t(0)));
  const int64_t dollars = branch("Dollars", db::Value(blank));
  // The amounts double each time, so any sum shows exactly which invoices were counted: 310 is all
  // five, while 10 for the plain branch leaves out its 20 in the other currency and its 160 stored
  // with currency 0.
  invoice({.net = 10, .branch = plain, .currency = riyal});
  invoice({.net = 20, .branch = plain, .currency = blank});
  invoice({.net = 40, .branch = zero, .currency = riyal});
  invoice({.net = 80, .branch = dollars, .currency = blank});
  invoice({.net = 160, .branch = plain, .currency = 0});

  struct Case {
    const char* name;
    std::optional<int64_t> branch;
    // A null here stands for a key that the reply leaves out or sends as null; the loop below
    // treats both alike.
    json branchId, currencyId;
    const char* code;
    const char* branchName;
    double sales;
  };
  const Case cases[] = {
      {"no branch: every branch and currency", std::nullopt, nullptr, riyal, "Riyal", "", 310},
      {"NULL default currency: the lowest one", plain, plain, riyal, "Riyal", "Plain", 10},
      {"default currency 0: the lowest one", zero, zero, riyal, "Riyal", "Zero", 40},
      {"blank currency name: its second text", dollars, dollars, blank, "USD", "Dollars", 80},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The scope comes from the signed-in user, so each case needs its own user, and the counter
    // keeps the names distinct.
    const json s = summaryAs(user("scope" + std::to_string(++n), {}, c.branch));
    const json& ctx = s["context"];
    // The contains check comes first because reading a missing key from a const json object is
    // undefined.
    EXPECT_EQ(ctx.contains("branchId") ? ctx["branchId"] : json(nullptr), c.branchId) << c.name;
    EXPECT_EQ(ctx.contains("currencyId") ? ctx["currencyId"] : json(nullptr), c.currencyId) << c.name;
    EXPECT_EQ(ctx["currencyCode"], c.code) << c.name;
    EXPECT_EQ(ctx["branchName"], c.branchName) << c.name;
    EXPECT_EQ(ctx["day"], "2025-03-10") << c.name;
    EXPECT_EQ(s["general"]["salesToday"]["value"], c.sales) << c.name;
  }

  // Without a live currency the branch counts only invoices stored with 0;
  // a deleted branch row and a blank profile name give no name.
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE");
  const std::string who = user("nocurrency", {}, plain);
  // The user was made while the branch row was still live and stays tied to it afterwards, so the
  // sales are still limited to that branch: 160, not 190 for all its invoices.
  exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {plain});
  const json s = summaryAs(who);
  EXPECT_FALSE(s["context"].contains("currencyId"));
  EXPECT_EQ(s["context"]["currencyCode"], "");
  EXPECT_EQ(s["general"]["salesToday"]["value"], 160.0);
  const std::string renamed = user("blankname", {}, zero);
  exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {zero});
  exec("UPDATE \"branch\" SET \"branchTxt\" = '  ' WHERE \"branchId\" = ?", {zero});
  EXPECT_EQ(summaryAs(user("blankname2", {}, zero))["context"]["branchName"], "");
  // Losing the name does not lose the scope: the branch id is still reported for a user whose
  // branch row is deleted and blank.
  EXPECT_EQ(summaryAs(renamed)["context"]["branchId"], zero);
}

// Mixes invoices that count with ones that fail on a single point (day, status, deletion), so each
// figure shows which filters it applies. Today's total is 100 + 50.25 + 10 + 1 = 161.25 over 4
// invoices.
TEST_F(DashboardHttp, GeneralFigures) {
  const int64_t market = cashSession("Supermarket");
  const int64_t cafe = cashSession("RestaurantCafe");
  const int64_t other = cashSession("Wholesale");
  invoice({.net = 100, .session = market, .credit = 30});
  invoice({.net = 50.25, .session = cafe});
  invoice({.net = 10, .session = other});
  invoice({.net = 5});
  // Outside today's sales, but its credit part still counts as owed: open receivables are not
  // limited to the day, so 30 + 0.5 gives 30.5.
  invoice({.net = 1000, .when = "2025-03-09 23:59:59", .credit = 0.5});  // yesterday
  invoice({.net = 2000, .when = "2025-03-11 00:00:00"});                 // tomorrow
  // A draft with a credit part adds nothing to sales or receivables, only to the draft count.
  invoice({.net = 70, .status = "Draft", .credit = 70});
  invoice({.net = 70, .status = "Draft"});
  // The net total picks out the one invoice of 5, which then drops out of every figure.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceNetTotal\" = 5");
  // The net of 1 counts as a sale, but a credit part this small must not show in receivables,
  // which are compared with exactly 30.5.
  invoice({.net = 1, .credit = 0.0000001});
  int code = 0;
  for (int type : {1, 1, 2, 3})
    exec("INSERT INTO \"account\" (\"accountCode\", \"accountType\") VALUES (?, ?)",
         {"P" + std::to_string(++code), type});
  // An inactive account, which must not raise the active counts.
  exec("INSERT INTO \"account\" (\"accountCode\", \"accountType\", \"accountIsActive\") VALUES ('Q', 2, FALSE)");
  item("A", "Active");
  item("B", "Gone", true);
  exec("INSERT INTO \"item\" (\"itemCode\", \"itemIsActive\") VALUES ('C', FALSE)");
  // One draft purchase feeds two checks: it is counted among the drafts, and its 100 stays out of
  // open payables.
  purchase("P-1", "2025-01-01 10:00:00", 0, "100", "Draft");

  const json g = summary()["general"];
  // The point-of-sale figure is the supermarket and cafe sessions, 100 + 50.25. The rest, 161.25 -
  // 150.25 = 11, is the wholesale session's 10 plus the invoice of 1 without a session.
  const std::vector<std::tuple<const char*, json, bool>> cases = {
      {"salesToday", 161.25, true},    {"salesInvoices", 4, true},      {"salesPosToday", 150.25, true},
      {"salesOtherToday", 11.0, true}, {"openReceivables", 30.5, true}, {"openPayables", 0.0, true},
      {"itemsActive", 1, true},        {"customersActive", 1, true},    {"vendorsActive", 2, true},
      {"draftSalesCount", 2, true},    {"draftPurchaseCount", 1, true},
  };
  for (const auto& [key, value, available] : cases) EXPECT_EQ(metric(g[key]), std::make_pair(value, available)) << key;
  EXPECT_EQ(g["salesWeek"]["items"].size(), 7u);
  EXPECT_EQ(g["salesWeek"]["items"][5]["amount"], 1000.0);
  EXPECT_EQ(g["salesWeek"]["items"][6]["date"], "2025-03-10");
  EXPECT_EQ(g["salesWeek"]["items"][6]["count"], 4);

  // Point-of-sale sums above the day's total leave nothing else.
  invoice({.net = -200});
  // Today's total becomes 161.25 - 200 = -38.75 and is reported as it is. The remainder would be
  // -38.75 - 150.25 = -189 and is held at 0, still marked available.
  const json after = summary()["general"];
  EXPECT_EQ(metric(after["salesOtherToday"]), std::make_pair(json(0.0), true));
  EXPECT_EQ(metric(after["salesToday"]), std::make_pair(json(-38.75), true));
}

TEST_F(DashboardHttp, OpenPayablesSubtractPostedPaymentsAndMayGoBelowZero) {
  // No posted purchase invoice: 0, available.
  EXPECT_EQ(metric(summary()["general"]["openPayables"]), std::make_pair(json(0.0), true));
  // Makes the voucher tables up front, since the pay helper below inserts into them directly.
  vouchers::ensurePaymentVoucherSchema(inst.ctx(), inst.db());
  const int64_t open = purchase("P-1", "2025-01-01 10:00:00", 0, "100.5");
  const int64_t over = purchase("P-2", "2025-01-02 10:00:00", 0, "40");
  purchase("P-3", "2025-01-03 10:00:00", 0, "999", "Draft");
  // Writes a voucher with the given status and one line allocating the amount to the invoice. The
  // amount travels as text and is cast in SQL, so it does not pass through a double.
  auto pay = [&](int64_t invoice, const char* amount, const char* status) {
    const int64_t v =
        id("INSERT INTO \"paymentVoucher\" (\"paymentVoucherStatus\") VALUES (?) RETURNING "
           "\"paymentVoucherId\"",
           {status});
    exec(
        "INSERT INTO \"paymentVoucherAllocLine\" (\"paymentVoucherId\", \"paymentVoucherAllocLinePurchaseInvoiceId\", "
        "\"paymentVoucherAllocLineAmount\") VALUES (?, ?, CAST(? AS DECIMAL(18,6)))",
        {v, invoice, amount});
  };
  pay(open, "0.5", "Posted");
  pay(open, "50", "Draft");
  // Pays 100 against an invoice of 40. The excess is carried as -60 and offsets the other invoice,
  // 100.5 - 0.5 = 100, to give 40; flooring each invoice at 0 would give 100.
  pay(over, "100", "Posted");
  // 100 and an over-settled -60.
  EXPECT_EQ(metric(summary()["general"]["openPayables"]), std::make_pair(json(40.0), true));
  // Without the voucher tables the figure cannot be computed.
  exec("DROP TABLE \"paymentVoucherAllocLine\"");
  // The value is 0 as at the start of the test, so the flag alone tells "nothing owed" from "could
  // not be computed".
  EXPECT_EQ(metric(summary()["general"]["openPayables"]), std::make_pair(json(0.0), false));
}

// What the customers still owe, as the aging and the trial balance read it:
// the credit parts less the posted receipts and returns against them, kept
// by the tallies and the same when read from the documents.
TEST_F(DashboardHttp, OpenReceivablesAreLessThePostedReceiptsAndReturns) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  const int64_t si = invoice({.net = 15145.5, .credit = 15145.5});
  EXPECT_EQ(metric(summary()["general"]["openReceivables"]), std::make_pair(json(15145.5), true));
  // Returns the voucher's id so that later steps can change its status after the allocation line
  // exists.
  auto receipt = [&](const char* amount, const char* status) {
    const int64_t v =
        id("INSERT INTO \"receiptVoucher\" (\"receiptVoucherStatus\") VALUES (?) RETURNING "
           "\"receiptVoucherId\"",
           {status});
    exec(
        "INSERT INTO \"receiptVoucherAllocLine\" (\"receiptVoucherId\", \"receiptVoucherAllocLineSalesInvoiceId\", "
        "\"receiptVoucherAllocLineAmount\") VALUES (?, ?, CAST(? AS DECIMAL(18,6)))",
        {v, si, amount});
    return v;
  };
  int64_t first = 0, draft = 0;
  // The steps build on each other and must run in order: the third posts the draft that the second
  // created, and the last unposts the receipt from the first.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"a posted receipt of 500", [&] { first = receipt("500", "Posted"); }},
      {"a draft receipt", [&] { draft = receipt("100", "Draft"); }},
      {"the draft posted",
       [&] {
         exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherStatus\" = 'Posted' WHERE \"receiptVoucherId\" = ?",
              {draft});
       }},
      {"a posted return",
       [&] {
         exec(
             "INSERT INTO \"salesReturn\" (\"salesReturnDocumentNo\", \"salesReturnOriginalSalesInvoiceId\", "
             "\"salesReturnNetTotal\", \"salesReturnStatus\") VALUES ('SR-1', ?, 45.5, 'Posted')",
             {si});
       }},
      {"the first receipt unposted",
       [&] {
         exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherStatus\" = 'Draft' WHERE \"receiptVoucherId\" = ?",
              {first});
       }},
  };
  // From 15145.5: less 500, unchanged by the draft, less 100 once it is posted, less the return of
  // 45.5, then 500 back when the first receipt is unposted.
  const std::vector<double> want = {14645.5, 14645.5, 14545.5, 14500, 15000};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].first);
    steps[i].second();
    EXPECT_EQ(metric(summary()["general"]["openReceivables"]), std::make_pair(json(want[i]), true));
    // Each figure is read before and after settling, which must change how the tallies are stored
    // but not what they add up to.
    settleDashboardTallies(ctx, db, 0);
    EXPECT_EQ(metric(summary()["general"]["openReceivables"]), std::make_pair(json(want[i]), true)) << "folded";
  }
  // The tallies hold it, and so do the documents while no tally stands.
  {
    // One snapshot for both tallies, so the credit and settled sides describe the same moment.
    // Settled is 100 + 45.5 = 145.5 here, which leaves 15000.
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const auto credit = dashboardTallyTx(ctx, tx, DashboardTally::Receivables, 0, 0, nullptr);
    const auto settled = dashboardTallyTx(ctx, tx, DashboardTally::ReceivablesSettled, 0, 0, nullptr);
    tx.commit();
    // Stops the test before the next line dereferences a tally that came back empty.
    ASSERT_TRUE(credit && settled);
    EXPECT_EQ((*credit - *settled).to_double(), 15000);
  }
  exec("DELETE FROM \"dashboardTallyBase\"");
  EXPECT_EQ(metric(summary()["general"]["openReceivables"]), std::make_pair(json(15000.0), true)) << "documents";
}

// Tables the ensures cannot complete, on the machine's clock.
class BrokenDashboard : public ReportHttp {};

TEST_F(BrokenDashboard, AFailingFigureIsNotAvailableAndTheReplyStands) {
  // A cash session table without its columns: the split fails alone.
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE VIEW \"posCashSession\" (\"posCashSessionId\") AS SELECT 1 FROM "
                      "RDB$DATABASE");
  // NOW is the database's own word for the current moment, which places the sale on today's date
  // for a dashboard that runs on the real clock.
  sale("S-1", "NOW", 0, 12);
  auto r = get("/api/v1/reports/dashboard-summary");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json s = r.json()["summary"];
  EXPECT_EQ(metric(s["general"]["salesToday"]), std::make_pair(json(12.0), true));
  EXPECT_EQ(metric(s["general"]["salesInvoices"]), std::make_pair(json(1), true));
  // Sales outside the point of sale are found by subtracting the split, so they become unavailable
  // with it although the day's total is known.
  for (const char* key : {"salesPosToday", "salesOtherToday"})
    EXPECT_EQ(metric(s["general"][key]), std::make_pair(json(0.0), false)) << key;
  for (const char* section : {"supermarket", "restaurant", "pharmacy"})
    EXPECT_EQ(metric(s[section]["salesToday"]), std::make_pair(json(0.0), false)) << section;
  EXPECT_TRUE(s["general"]["salesWeek"]["available"].get<bool>());
  // Tables no ensure here makes: not available, never a failed reply.
  for (const char* key : {"labOrdersOpenCount", "admittedCount", "roomsOccupied"})
    EXPECT_EQ(metric(s["hospital"][key]), std::make_pair(json(0), false)) << key;
  EXPECT_EQ(metric(s["hospital"]["roomsTotal"]), std::make_pair(json(0), true));
}

class NoSalesTable : public ts::SignedInHttp {};

TEST_F(NoSalesTable, TheWeekFailsWholeAndTheReplyStands) {
  // The view takes the table's name before the first request and offers an id column alone, so
  // queries for totals, dates or status fail.
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE VIEW \"salesInvoice\" (\"salesInvoiceId\") AS SELECT 1 FROM "
                      "RDB$DATABASE");
  auto r = get("/api/v1/reports/dashboard-summary");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json g = r.json()["summary"]["general"];
  // On failure the week has no items at all, rather than seven days of zeros that could pass for
  // real figures.
  EXPECT_EQ(g["salesWeek"], json({{"items", json::array()}, {"available", false}}));
  for (const char* key : {"salesToday", "salesPosToday", "openReceivables"})
    EXPECT_EQ(metric(g[key]), std::make_pair(json(0.0), false)) << key;
  EXPECT_EQ(metric(g["draftSalesCount"]), std::make_pair(json(0), false));
  // Draft purchases are read from their own table, so this count stays available while the sales
  // figures beside it fail.
  EXPECT_EQ(metric(g["draftPurchaseCount"]), std::make_pair(json(0), true));
}

}  // namespace
}  // namespace qorvan::reports::testing

/*
 * Checks installment plans at two levels: plain functions that validate a plan, split a total and
 * derive a status, and database tests that store, pay and list the parts of an invoice. The plain
 * tests compare error codes and exact decimal text, with no database. The database tests insert an
 * invoice first, then write its parts through a plan or by direct SQL, and read them back through
 * the list functions. Writes commit before a separate read-only transaction reads them, so the
 * checks see stored rows.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/installments.hpp"
#include "sales_fixture.hpp"

using namespace qorvan;
using core::Decimal;

namespace {

Decimal money(const char* s) { return Decimal::parse(s); }

// Folds the three outcomes into one string so that a table can compare them: "plan" for a parsed
// plan, "none" for an empty result, otherwise the code of the thrown error.
std::string planError(std::string_view first, int64_t count, int64_t period) {
  try {
    auto p = sales::parseSalesInstallmentPlan(first, count, period);
    return p ? "plan" : "none";
  } catch (const core::Error& e) {
    return e.code();
  }
}

// Several rows break two rules at once and so pin the order of the checks: a zero period is
// reported before a blank date, and an impossible date before a count of 100. A count of 0 returns
// before the date is read, so even "garbage" passes.
TEST(SalesInstallmentPlan, Checks) {
  struct Case {
    const char* name;
    const char* first;
    int64_t count, period;
    std::string want;
  } cases[] = {
      {"count 0 changes nothing", "garbage", 0, 0, "none"},
      {"the upper ends", "2030-03-01", 60, 365, "plan"},
      {"a timestamp is read by its date", "2030-03-01T10:00:00Z", 3, 30, "plan"},
      {"61 parts", "2030-03-01", 61, 30, "installmentCountOutOfRange"},
      {"366 days", "2030-03-01", 3, 366, "installmentPeriodOutOfRange"},
      {"period first", "", 3, 0, "installmentPeriodRequired"},
      {"no first due", "  ", 3, 30, "installmentFirstDueRequired"},
      {"30 February", "2030-02-30", 3, 30, "invalidInstallmentFirstDue"},
      {"the date before the count", "2030-02-30", 100, 30, "invalidInstallmentFirstDue"},
  };
  for (const auto& c : cases) EXPECT_EQ(planError(c.first, c.count, c.period), c.want) << c.name;
}

TEST(SalesInstallmentPlan, SplitAndStatus) {
  auto split = [](int n, const char* total) {
    std::vector<std::string> out;
    for (auto a : reception::buildInstallmentAmounts(n, money(total))) out.push_back(a.to_string());
    return out;
  };
  // Each part is rounded to cents and the last takes what is left: 100 / 6 gives five parts of
  // 16.67, or 83.35, leaving 16.65.
  EXPECT_EQ(split(3, "100"), (std::vector<std::string>{"33.33", "33.33", "33.34"}));
  EXPECT_EQ(split(6, "100").back(), "16.65");
  EXPECT_EQ(split(1, "10.005"), std::vector<std::string>{"10.01"});
  EXPECT_TRUE(split(0, "10").empty());
  // 1 / 60 rounds up to 0.02, and 59 of those make 1.18, so the last part goes below zero.
  EXPECT_EQ(split(60, "1").back(), "-0.18");  // refused when stored, see below

  const auto now = core::Time::from_unix(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const auto day = core::Time::from_unix(now.unix_seconds() - 86400);
  EXPECT_EQ(reception::deriveInstallmentStatus("Open", day, money("10"), money("0"), now), "Overdue");
  // Due days compare by date, so a part due today is still Open; it turns Overdue the day after.
  EXPECT_EQ(reception::deriveInstallmentStatus("Open", now, money("10"), money("0"), now), "Open");
  // A stored "paid" counts whatever its case or surrounding spaces, even with nothing paid and the
  // due day past.
  EXPECT_EQ(reception::deriveInstallmentStatus(" paid ", day, money("10"), money("0"), now), "Paid");
  EXPECT_EQ(reception::deriveInstallmentStatus("", day, money("10"), money("10"), now), "Paid");
}

class SalesInstallments : public testsupport::SalesDb {
 protected:
  static void SetUpTestSuite() {
    SalesDb::SetUpTestSuite();
    // Runs after the base set-up, whose database it needs, and once for the whole suite.
    sales::ensureSalesInstallmentSchema(core::Context::background(), d());
  }
  int64_t creditInvoice(const char* credit, const char* status = "Posted") {
    auto n = norm();
    n.creditTotal = money(credit);
    n.status = status;
    return insert(n).id;
  }
  // Returns an empty string once the plan is committed, or the error code; a refusal leaves the
  // transaction uncommitted.
  std::string sync(int64_t id, const char* first, int64_t count, int64_t period, const char* credit) {
    db::Tx tx = d()->begin(ctx);
    try {
      sales::syncSalesInstallmentsFromWrite(ctx, tx, id, 1, first, count, period, money(credit));
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      return e.code();
    }
  }
  std::vector<nlohmann::ordered_json> parts(int64_t id) {
    db::Tx tx = d()->begin(ctx, db::TxOptions::read_only());
    return sales::listSalesInstallments(ctx, tx, {.salesInvoiceId = id});
  }
};

TEST_F(SalesInstallments, PlanStoredAndPaid) {
  const int64_t id = creditInvoice("100");
  EXPECT_EQ(sync(id, "2030-03-01", 3, 30, "100"), "");
  auto p = parts(id);
  ASSERT_EQ(p.size(), 3u);
  // The period counts days, not months: 30 days after 1 March is 31 March. An unpaid part past its
  // due day would read Overdue, so the Open checks below need these dates to lie ahead.
  const char* dues[] = {"2030-03-01", "2030-03-31", "2030-04-30"};
  const double amounts[] = {33.33, 33.33, 33.34};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i]["dueDate"], dues[i]);
    EXPECT_DOUBLE_EQ(p[i]["amount"].get<double>(), amounts[i]);
    EXPECT_EQ(p[i]["sortOrder"], i + 1);
    EXPECT_EQ(p[i]["status"], "Open");
    EXPECT_DOUBLE_EQ(p[i]["paidAmount"].get<double>(), 0);
  }

  auto pay = [&](const char* amount) {
    db::Tx tx = d()->begin(ctx);
    sales::applySalesInstallmentPayment(ctx, tx, id, 1, money(amount));
    tx.commit();
  };
  // Payments fill the parts in order: 33.33 closes the first and 16.67 goes to the second, which
  // stays Open. The next 50 adds the missing 16.66 there and 33.34 to the third.
  pay("50");
  p = parts(id);
  EXPECT_EQ(p[0]["status"], "Paid");
  EXPECT_DOUBLE_EQ(p[0]["paidAmount"].get<double>(), 33.33);
  EXPECT_EQ(p[1]["status"], "Open");
  EXPECT_DOUBLE_EQ(p[1]["paidAmount"].get<double>(), 16.67);
  pay("50");
  p = parts(id);
  EXPECT_EQ(p[1]["status"], "Paid");
  EXPECT_DOUBLE_EQ(p[1]["paidAmount"].get<double>(), 33.33);
  EXPECT_EQ(p[2]["status"], "Paid");
  EXPECT_DOUBLE_EQ(p[2]["paidAmount"].get<double>(), 33.34);

  // A new plan replaces the old parts.
  EXPECT_EQ(sync(id, "2031-01-01", 2, 10, "100"), "");
  p = parts(id);
  // Two parts, not five: the earlier ones leave the list even though they were fully paid.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_DOUBLE_EQ(p[0]["amount"].get<double>(), 50);
}

TEST_F(SalesInstallments, RefusedPlansChangeNothing) {
  const int64_t id = creditInvoice("1");
  EXPECT_EQ(sync(id, "2030-03-01", 2, 30, "1"), "");
  // The count is within the limit of 60, but the split of 1 ends in a negative part, which is
  // refused with the same code.
  EXPECT_EQ(sync(id, "2030-03-01", 60, 30, "1"), "installmentCountOutOfRange");
  EXPECT_EQ(sync(id, "2030-03-01", 3, 30, "0"), "installmentRequiresCredit");
  // A count of 0 succeeds without looking at the date or the credit, and keeps the stored plan.
  EXPECT_EQ(sync(id, "whatever", 0, 0, "0"), "");
  EXPECT_EQ(parts(id).size(), 2u);
}

TEST_F(SalesInstallments, ListsAndDueParts) {
  const int64_t draft = creditInvoice("30", "Draft");
  const int64_t posted = creditInvoice("30");
  const auto today = core::LocalCivil(core::Time::from_unix(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  auto add = [&](int64_t id, int64_t dayOffset, int sort) {
    namespace chr = std::chrono;
    // Going through sys_days carries the offset across month and year ends, so 31 January plus 5
    // gives 5 February.
    const chr::year_month_day due{
        chr::sys_days(chr::year_month_day{chr::year(today.year), chr::month(static_cast<unsigned>(today.month)),
                                          chr::day(static_cast<unsigned>(today.day))}) +
        chr::days(dayOffset)};
    // The status is stored as NULL, so whatever the lists show below is derived from the due day
    // and the amounts.
    exec(
        "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
        "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
        "\"salesInstallmentSortOrder\", \"salesInstallmentIsDeleted\") VALUES (?, ?, 10, 0, NULL, ?, FALSE)",
        {id,
         core::CivilTime{static_cast<int>(due.year()), static_cast<int>(static_cast<unsigned>(due.month())),
                         static_cast<int>(static_cast<unsigned>(due.day()))},
         sort});
  };
  add(draft, 0, 1);
  add(posted, -1, 1);
  add(posted, 0, 2);
  add(posted, 5, 3);

  db::Tx tx = d()->begin(ctx, db::TxOptions::read_only());
  auto all = sales::listSalesInstallments(ctx, tx, {});
  for (const auto& p : all) EXPECT_NE(p["salesInvoiceId"], draft);
  auto mine = sales::listSalesInstallments(ctx, tx, {.salesInvoiceId = posted});
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0]["status"], "Overdue");
  EXPECT_EQ(mine[1]["status"], "Open");
  EXPECT_EQ(mine[2]["status"], "Open");
  // The filter ignores case and matches the derived status, since the stored one is NULL.
  EXPECT_EQ(sales::listSalesInstallments(ctx, tx, {.salesInvoiceId = posted, .status = "overdue"}).size(), 1u);
  // Drafts are left out of the open list but shown when asked for by invoice.
  EXPECT_EQ(sales::listSalesInstallments(ctx, tx, {.salesInvoiceId = draft}).size(), 1u);

  auto due = sales::listDueSalesInstallments(ctx, tx);
  int mineDue = 0;
  for (const auto& p : due) {
    EXPECT_NE(p["salesInvoiceId"], draft);
    if (p["salesInvoiceId"] == posted) ++mineDue;
  }
  // Yesterday's and today's parts are due; the one five days ahead is not.
  EXPECT_EQ(mineDue, 2);
}

}  // namespace

// The income statement and the balance sheet through the real router, and
// the sections of card codes.
#include "reports/financial_statements.hpp"
#include "reports/report_fixture.hpp"

namespace qorvan::reports::testing {
namespace {

// The code is trimmed before its first character decides, so " 1" is an asset and 3x is equity.
// Codes starting with 6 or a letter, and blank ones, have no section.
TEST(AccountCodeSection, FirstCharacterOfTheTrimmedCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"1101", "assets"},  {" 1", "assets"}, {"2", "liabilities"}, {"3x", "equity"}, {"4101", "revenue"},
      {"5201", "expense"}, {"6000", ""},     {"A100", ""},         {"   ", ""},      {"", ""},
  };
  for (const auto& [code, section] : cases) EXPECT_EQ(accountCodeSection(code), section) << code;
}

// Both statements are tested on one ledger, which mixes countable journals with cards and lines
// that must stay out.
class Statements : public ReportHttp {
 protected:
  void SetUp() override {
    ReportHttp::SetUp();
    cash = card("1101", "Cash");
    sales42 = card("42", "Other revenue");
    sales = card("4101", "Sales");
    costs = card("5201", "Costs");
    capital = card("3001", "Capital");
    loan = card("2001", "Loan");
    odd = card("6000", "Odd");
    letter = card("A100", "Letter");
    blank = card("  ", "Blank");
    leading = card(" 1200", "Leading");
    gone = card("1999", "Gone", true);
    // Before the period: capital paid in.
    journal("2024-01-10 10:00:00", {{cash, 1000, 0}, {capital, 0, 1000}});
    journal("2024-06-10 10:00:00", {{cash, 1000, 0}, {sales, 0, 1000}});
    // A debit on a revenue card lowers it: sales come to 1000 - 200 = 800.
    journal("2024-06-11 10:00:00", {{sales, 200, 0}, {cash, 0, 200}});
    // The statements count drafts as well, so these costs of 300 do appear.
    journal("2024-06-12 10:00:00", {{costs, 300, 0}, {cash, 0, 300}}, "Manual", "Draft");
    // The journal balances at 6 on each side, but no card in it has both a section and a live
    // record, so no line of it reaches either statement.
    journal("2024-06-13 10:00:00", {{odd, 5, 0}, {letter, 0, 5}, {blank, 1, 0}, {gone, 0, 1}});
    journal("2024-06-14 10:00:00", {{leading, 0, 50}, {loan, 50, 0}});
    // A ten-millionth is too small to show: card 42 is missing from the income statement, and cash
    // still reads 1500.
    journal("2024-06-15 10:00:00", {{sales42, 0.0000001, 0}, {cash, 0, 0.0000001}});
    // A deleted journal, and below it a deleted line in a live journal; either would add 999 to
    // sales.
    journal("2024-06-16 10:00:00", {{sales, 0, 999}}, "Manual", "Posted", true);
    journal("2024-06-17 10:00:00", {{sales, 0, 999, "", true}});
  }
  int64_t cash, sales42, sales, costs, capital, loan, odd, letter, blank, leading, gone;
};

TEST_F(Statements, IncomeStatementOfAYear) {
  const json body = ok("/api/v1/reports/income-statement?from=2024-06-01&to=2024-12-31");
  EXPECT_EQ(column(body, "accountCardCode"), (std::vector<json>{"5201", "4101"}));
  // Rows are ordered by section name, so expense comes before revenue although its code is higher.
  EXPECT_EQ(column(body, "section"), (std::vector<json>{"expense", "revenue"}));
  EXPECT_EQ(column(body, "amount"), (std::vector<json>{300.0, 800.0}));
  const json& s = body["summary"];
  EXPECT_EQ(s["revenueTotal"], 800.0);
  EXPECT_EQ(s["expenseTotal"], 300.0);
  EXPECT_EQ(s["netIncome"], 500.0);
  EXPECT_EQ(s["assetsTotal"], 0.0);
  EXPECT_EQ(s["kind"], "income");
  EXPECT_EQ(s["note"], "classifiedByAccountCardCodePrefix");
  EXPECT_EQ(s["from"], "2024-06-01");
  // A search narrows the lines before they are summed.
  const json costsOnly = ok("/api/v1/reports/income-statement?from=2024-06-01&to=2024-12-31&search=cost");
  // Sales no longer match, which leaves no revenue: 0 - 300 = -300.
  EXPECT_EQ(costsOnly["summary"]["netIncome"], -300.0);
  // Codes compare as text.
  journal("2024-06-20 10:00:00", {{cash, 1, 0}, {sales42, 0, 1}});
  // As numbers 42 would precede 4101; as text it follows, since 2 sorts after 1.
  EXPECT_EQ(column(ok("/api/v1/reports/income-statement?from=2024-06-01&to=2024-12-31"), "accountCardCode"),
            (std::vector<json>{"5201", "4101", "42"}));
}

// The sheet is a position at the end date: from is echoed but removes nothing, so the capital of
// January is included. Cash is 1000 + 1000 - 200 - 300 = 1500.
TEST_F(Statements, BalanceSheetCarriesNetIncomeIntoEquity) {
  const json body = ok("/api/v1/reports/balance-sheet?from=2024-06-01&to=2024-12-31");
  // The code keeps its leading blank in the output, and the blank sorts it ahead of 1101.
  EXPECT_EQ(column(body, "accountCardCode"), (std::vector<json>{" 1200", "1101", "3001", "2001"}));
  EXPECT_EQ(column(body, "amount"), (std::vector<json>{-50.0, 1500.0, 1000.0, -50.0}));
  const json& s = body["summary"];
  EXPECT_EQ(s["assetsTotal"], 1450.0);
  EXPECT_EQ(s["liabilitiesTotal"], -50.0);
  EXPECT_EQ(s["revenueTotal"], 800.0);
  EXPECT_EQ(s["expenseTotal"], 300.0);
  EXPECT_EQ(s["netIncome"], 500.0);
  // Equity is the capital of 1000 plus the net income of 500. The sheet then balances: assets of
  // 1450 equal liabilities of -50 plus 1500.
  EXPECT_EQ(s["equityTotal"], 1500.0);
  EXPECT_EQ(s["kind"], "balance");
  EXPECT_EQ(s["from"], "2024-06-01");
  // By the end of May nothing was earned yet, so only the capital remains.
  EXPECT_EQ(ok("/api/v1/reports/balance-sheet?to=2024-05-31")["summary"]["equityTotal"], 1000.0);
}

}  // namespace
}  // namespace qorvan::reports::testing

// The names the seed writes in both languages: each seeded master with a
// second-language column carries its English name there, and the branch
// named after the company takes the company's English name.
#include "setup/seed/seed_fixture.hpp"
#include "installation/bootstrap_rows.hpp"

namespace qorvan::seedtest {
namespace {

using SeedNames = SeedDb;

TEST_F(SeedNames, EachSeededMasterCarriesItsEnglishName) {
  seed(params("restaurant"));
  struct Case {
    const char* table;
    const char* code;
    const char* arabic;
    const char* english;
  };
  const Case cases[] = {
      {"warehouse", "MAIN", "المخزن الرئيسي", "Main warehouse"},
      {"department", "MAIN", "القسم الرئيسي", "Main department"},
      {"diningTable", "TBL-01", "طاولة 1", "Table 1"},
      {"printType", "KITCHEN", "مطبخ", "Kitchen"},
      {"productionCenter", "PC-MAIN", "المطبخ الرئيسي", "Main kitchen"},
  };
  for (const Case& c : cases) {
    const std::string t = c.table;
    auto r = row("SELECT FIRST 1 \"" + t + "Txt\", \"" + t + "Txt2\" FROM \"" + t + "\" WHERE \"" + t +
                     "Code\" = ? AND \"" + t + "IsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"" + t + "Id\"",
                 {std::string(c.code)});
    ASSERT_TRUE(r) << c.table;
    EXPECT_EQ(r->get_string(0), c.arabic) << c.table;
    EXPECT_EQ(r->get_string(1), c.english) << c.table;
  }
}

TEST_F(SeedNames, TheCompanysBranchTakesItsEnglishName) {
  struct Case {
    const char* branch;
    const char* companyEn;
    const char* txt2;
  };
  // The company's own branch, one named otherwise, and a company with no
  // English name.
  const Case cases[] = {
      {"مطعم الياسمين", "Jasmine Restaurant", "Jasmine Restaurant"},
      {"فرع المعادي", "Jasmine Restaurant", "فرع المعادي"},
      {"مطعم الزيتون", "", "مطعم الزيتون"},
  };
  for (const Case& c : cases) {
    // Onboarding writes the one MAIN branch of a database.
    exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE");
    int64_t id = 0;
    const std::string company = std::string(c.branch) == "فرع المعادي" ? "مطعم الياسمين" : c.branch;
    inTx([&](db::Tx& tx) {
      id = setup::insertOnboardingBranch(ctx, tx, c.branch, company, c.companyEn, currencyID, 0);
    });
    auto r = row("SELECT \"branchTxt\", \"branchTxt2\", \"branchCompanyInfoEn\" FROM \"branch\" WHERE \"branchId\" = ?",
                 {id});
    ASSERT_TRUE(r) << c.branch;
    EXPECT_EQ(r->get_string(0), c.branch);
    EXPECT_EQ(r->get_string(1), c.txt2) << c.branch;
    EXPECT_EQ(r->get_string(2), c.companyEn);
  }
}

}  // namespace
}  // namespace qorvan::seedtest

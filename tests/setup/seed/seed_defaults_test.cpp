// The default seed rows on a bootstrapped database: a fresh run, the rows it
// meets already there, a run that fails half way, concurrent runs, and the
// payment methods linked to the branch afterwards.
#include <functional>
#include <thread>

#include "banking/payment_method_types.hpp"
#include "setup/seed/seed_fixture.hpp"

namespace qorvan::seedtest {
namespace {

using Defaults = SeedDb;

// Seeds a sales installation once, follows the links between the rows by joining them, then seeds
// again with the same parameters. The joins matter as much as the counts: a row that exists but
// points at the wrong card, warehouse or tax fails here too.
TEST_F(Defaults, AFreshDatabaseGetsTheCoreRowsOnceAndASecondRunWritesNothing) {
  seed(params("sales"));
  // IS DISTINCT FROM TRUE treats a NULL flag as not deleted. A plain comparison with TRUE would
  // give NULL for such a row and drop it from the count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN' "
                  "AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE"),
            1);
  // count() doubles as a reader of one number: it returns the first column of the first row, and 0
  // for no row or NULL. The id is kept because the department and the branch must both point at
  // this warehouse.
  const int64_t warehouse = count("SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"costCenter\" WHERE \"costCenterTxt\" = 'مركز التكلفة الرئيسي'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"department\" WHERE \"departmentCode\" = 'MAIN' "
                  "AND \"departmentShowInBooking\" = TRUE AND \"departmentDefaultWarehouseId\" = ?",
                  {warehouse}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bank\" WHERE \"bankCode\" = 'MAIN'"), 1);
  // Reads an account together with the ledger card it is posted to. The inner join gives no row
  // for an account without a card, so a broken link stops the test at the ASSERT before the
  // columns are read.
  const auto cardOf = [&](const std::string& account) {
    return row(
        "SELECT c.\"accountCardCode\", a.\"bankAccountFormType\", a.\"bankAccountCurrencyId\" "
        "FROM \"bankAccount\" a JOIN \"accountCard\" c ON c.\"accountCardId\" = a.\"bankAccountAccountCardGLId\" "
        "WHERE a.\"bankAccountName\" = ?",
        {account});
  };
  auto cash = cardOf("الخزنة الرئيسية");
  ASSERT_TRUE(cash);
  // The two accounts must land on different cards, the cash box on 111 and the bank account on
  // 112. A later case removes 112 to make the seed fail between them.
  EXPECT_EQ(cash->get_string(0), "111");
  EXPECT_EQ(cash->get_string(1), "صندوق مالية (خزنة)");
  EXPECT_EQ(cash->get_int64(2), currencyID);
  auto bank = cardOf("الحساب البنكي الرئيسي");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->get_string(0), "112");
  // The tax id comes last in the row because the branch check further down compares it with the
  // tax set on the branch.
  const auto tax = [&](const std::string& name) {
    return row(
        "SELECT c.\"accountCardCode\", t.\"taxType\", t.\"taxPercent\", t.\"taxId\" FROM \"tax\" t "
        "JOIN \"accountCard\" c ON c.\"accountCardId\" = t.\"taxAccountCardId\" WHERE t.\"taxTxt\" = ?",
        {name});
  };
  // Both taxes are for 15%, so type and card are what tell them apart: input is withholding on
  // 115, output is sales on 212.
  auto input = tax("ضريبة مدخلات 15%"), output = tax("ضريبة مخرجات 15%");
  ASSERT_TRUE(input && output);
  EXPECT_EQ(input->get_string(0), "115");
  EXPECT_EQ(input->get_string(1), "withholding");
  EXPECT_EQ(output->get_string(0), "212");
  EXPECT_EQ(output->get_string(1), "sales");
  EXPECT_EQ(output->get_decimal(2), core::Decimal::from_int(15));
  auto branch =
      row("SELECT \"branchDefaultWarehouseId\", \"branchTaxId\" FROM \"branch\" WHERE \"branchId\" = ?", {branchID});
  // The branch existed before the seed, so these are updates to its row. Its tax must be the
  // output tax; the input tax would be a valid id as well but the wrong one.
  EXPECT_EQ(branch->get_int64(0), warehouse);
  EXPECT_EQ(branch->get_int64(1), output->get_int64(3));

  // The employer is joined with LEFT JOIN so that an employee filed without one still comes back.
  // The failure then shows at the employer's name and not as a missing employee.
  auto employee =
      row("SELECT a.\"accountId\", c.\"accountCardCode\", e.\"jobEmployerTxt\", a.\"accountShowInReception\" "
          "FROM \"account\" a JOIN \"accountCard\" c ON c.\"accountCardId\" = a.\"accountAccountCardId\" "
          "LEFT JOIN \"jobEmployer\" e ON e.\"jobEmployerId\" = a.\"accountEmployerId\" "
          "WHERE a.\"accountCode\" = 'EMP-DEMO'");
  ASSERT_TRUE(employee);
  EXPECT_EQ(employee->get_string(1), "116-001");
  EXPECT_EQ(employee->get_string(2), "الشركة الرئيسية");
  EXPECT_TRUE(employee->get_bool(3));
  // User 1 comes from the bootstrap, not from the seed. The seed has to attach it to the demo
  // employee, the MAIN department and the branch.
  auto user =
      row("SELECT u.\"userEmployeeAccountId\", d.\"departmentCode\", u.\"userBranchId\" FROM \"user\" u "
          "JOIN \"department\" d ON d.\"departmentId\" = u.\"userDepartmentId\" WHERE u.\"userId\" = 1");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->get_int64(0), employee->get_int64(0));
  EXPECT_EQ(user->get_string(1), "MAIN");
  EXPECT_EQ(user->get_int64(2), branchID);

  // Compares the row counts of the seed's tables around a second run, so a repeated insert in any
  // of the listed tables shows up.
  const auto before = liveCounts();
  seed(params("sales"));
  EXPECT_EQ(liveCounts(), before);
}

// One scenario for CoreRows. before prepares the database and change edits the parameters; either
// may be nullptr, which makes an empty std::function that the test skips. check is called without
// such a test, so each case must supply one.
struct CoreCase {
  const char* name;
  std::function<void(SeedDb&)> before;
  std::function<void(setup::operationalSeedParams&)> change;
  const char* error;  // nullptr: the seed succeeds
  std::function<void(SeedDb&)> check;
};

// The checks are free lambdas and cannot reach SeedDb's protected members, so the using
// declarations make those members public here. The lambdas receive a SeedDb& and cast it down to
// CoreRows; that holds because the test below passes its own fixture object, so a CoreCase must
// not be run from another fixture.
class CoreRows : public SeedDb, public ::testing::WithParamInterface<CoreCase> {
 public:
  using SeedDb::count;
  using SeedDb::exec;
  using SeedDb::row;
  using SeedDb::seed;
  using SeedDb::params;
  using SeedDb::branchID;
};

// Runs a case in a fixed order: before on the bootstrapped database, then the parameters and their
// change, then the seed, then check.
TEST_P(CoreRows, MeetTheRowsAlreadyThere) {
  const CoreCase& c = GetParam();
  if (c.before) c.before(*this);
  auto p = params("sales");
  if (c.change) c.change(p);
  if (c.error) {
    // Just core::Error is caught, and its code is compared, not its text. Another exception type
    // leaves the test body and is reported by GoogleTest as a failure. FAIL() returns at once, so
    // check is skipped when an expected error does not come.
    try {
      seed(p);
      FAIL() << "the seed succeeded";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.code(), c.error) << e.text();
    }
  } else {
    // An ASSERT, so an unexpected exception ends the test here and check does not run on a
    // database that was not seeded.
    ASSERT_NO_THROW(seed(p));
  }
  // Also reached after an expected error, which lets a case look at what a failed run left behind.
  c.check(*this);
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of characters GoogleTest accepts in a test name, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Seed, CoreRows,
    ::testing::Values(
        CoreCase{"LiveMainDepartmentIsReusedAndMadeBookable",
                 [](SeedDb& t) {
                   // The code is stored as ' main ', with spaces and in lower case, so an exact
                   // comparison with 'MAIN' would miss it and add a second department.
                   static_cast<CoreRows&>(t).exec(
                       "INSERT INTO \"department\" (\"departmentCode\", \"departmentTxt\", \"departmentShowInBooking\", "
                       "\"departmentIsDeleted\") VALUES (' main ', 'قسمي', FALSE, FALSE)");
                 },
                 nullptr, nullptr,
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   // Uses the same trimming and lower case as the match under test, so a newly
                   // added 'MAIN' beside ' main ' would make this 2.
                   EXPECT_EQ(s.count(
                                 "SELECT COUNT(*) FROM \"department\" WHERE LOWER(TRIM(\"departmentCode\")) = 'main'"),
                             1);
                   // Needs no WHERE because the department is the single one. The user's own text
                   // stays while the booking flag goes from FALSE to TRUE.
                   auto d = s.row("SELECT \"departmentTxt\", \"departmentShowInBooking\" FROM \"department\"");
                   EXPECT_EQ(d->get_string(0), "قسمي");
                   EXPECT_TRUE(d->get_bool(1));
                 }},
        CoreCase{"ExistingCashBoxGetsTypeAndStatusAndKeepsBankAndCard",
                 [](SeedDb& t) {
                   // Bank 77 and card 88 are easy to recognise if they survive, and each of the
                   // other columns holds a value different from the seed's. The spaces around the
                   // name test the trimmed match here too.
                   static_cast<CoreRows&>(t).exec(
                       "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountType\", \"bankAccountStatus\", "
                       "\"bankAccountBankId\", \"bankAccountAccountCardGLId\", \"bankAccountFormType\", "
                       "\"bankAccountIsDeleted\") VALUES (' الخزنة الرئيسية ', 'توفير', 'مغلق', 77, 88, 'أخرى', FALSE)");
                 },
                 nullptr, nullptr,
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"bankAccount\" WHERE TRIM(\"bankAccountName\") = "
                                     "'الخزنة الرئيسية'"),
                             1);
                   auto a = s.row(
                       "SELECT \"bankAccountType\", \"bankAccountStatus\", \"bankAccountBankId\", "
                       "\"bankAccountAccountCardGLId\", \"bankAccountFormType\" FROM \"bankAccount\" "
                       "WHERE TRIM(\"bankAccountName\") = 'الخزنة الرئيسية'");
                   // The columns fall in two groups: type and status are overwritten with the
                   // seed's values, while bank, card and form type keep what the row already had.
                   EXPECT_EQ(a->get_string(0), "حساب جاري");
                   EXPECT_EQ(a->get_string(1), "نشط");
                   EXPECT_EQ(a->get_int64(2), 77);
                   EXPECT_EQ(a->get_int64(3), 88);
                   EXPECT_EQ(a->get_string(4), "أخرى");
                 }},
        CoreCase{"OutputTaxAtFourteenStaysAndBecomesTheBranchTax",
                 [](SeedDb& t) {
                   // The name says 15% but the rate is 14, so the row can be found by its name
                   // alone. Matching on the rate as well would add a second output tax.
                   static_cast<CoreRows&>(t).exec(
                       "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxIsDeleted\") "
                       "VALUES ('ضريبة مخرجات 15%', 14, FALSE)");
                 },
                 nullptr, nullptr,
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   auto tax =
                       s.row("SELECT \"taxId\", \"taxPercent\" FROM \"tax\" WHERE \"taxTxt\" = 'ضريبة مخرجات 15%'");
                   EXPECT_EQ(tax->get_decimal(1), core::Decimal::from_int(14));
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"tax\" WHERE \"taxTxt\" = 'ضريبة مخرجات 15%'"), 1);
                   // Here count() reads the branch's tax id and not a number of rows. The old row
                   // must become the branch's tax although its rate differs.
                   EXPECT_EQ(s.count("SELECT \"branchTaxId\" FROM \"branch\" WHERE \"branchId\" = ?", {s.branchID}),
                             tax->get_int64(0));
                 }},
        CoreCase{"CompanyNameOfSpacesFilesNoEmployer", nullptr,
                 [](setup::operationalSeedParams& p) { p.CompanyName = "   "; }, nullptr,
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   // The company name is three spaces, not an empty text, so it has to be trimmed
                   // before it is judged blank. The employee is still written, with a NULL
                   // employer.
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"jobEmployer\""), 0);
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'EMP-DEMO' "
                                     "AND \"accountEmployerId\" IS NULL"),
                             1);
                 }},
        CoreCase{"ChartWithoutBankCardFailsAfterTheCashBoxAndLeavesNothing",
                 [](SeedDb& t) {
                   // Card 111 stays live, so the cash box can still be written and the missing 112
                   // is met only at the bank account.
                   static_cast<CoreRows&>(t).exec(
                       "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardCode\" = '112'");
                 },
                 nullptr, "openingBalanceCardMissing",
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   // SeedDb::seed commits after the writer returns, and the exception skips that
                   // commit. Rows written before the error, such as the warehouse, must therefore
                   // be gone, leaving these tables as empty as in the template.
                   for (const char* table : {"warehouse", "costCenter", "department", "bank", "bankAccount", "tax"}) {
                     EXPECT_EQ(s.count(std::string("SELECT COUNT(*) FROM \"") + table + "\""), 0) << table;
                   }
                   // The branch row was there before the run, so this checks that an update is
                   // undone as well as the inserts.
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"branch\" WHERE \"branchDefaultWarehouseId\" IS NOT NULL"),
                             0);
                 }},
        CoreCase{"SoftDeletedMainWarehouseRunsTheDefaultsAgainReusingTheRest",
                 [](SeedDb& t) {
                   // The first seed runs inside the preparation and the test body runs the second.
                   // With MAIN soft-deleted in between, no live main warehouse is left and the
                   // defaults are worked through again.
                   auto& s = static_cast<CoreRows&>(t);
                   s.seed(s.params("sales"));
                   s.exec("UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE");
                 },
                 nullptr, nullptr,
                 [](SeedDb& t) {
                   auto& s = static_cast<CoreRows&>(t);
                   // Two rows carry the code, the soft-deleted one and its replacement, but just
                   // one is live. The deleted row must not be revived.
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'"), 2);
                   EXPECT_EQ(
                       s.count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT FROM TRUE"),
                       1);
                   for (const char* table : {"costCenter", "department", "bank"}) {
                     EXPECT_EQ(s.count(std::string("SELECT COUNT(*) FROM \"") + table + "\""), 1) << table;
                   }
                   // Two accounts (cash box and bank) and two taxes (input and output) are the
                   // totals of a single run. A repeat that inserted without looking would give
                   // four of each.
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"bankAccount\""), 2);
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"tax\""), 2);
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'EMP-DEMO'"), 1);
                   EXPECT_EQ(s.count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'ITEM-DEMO'"), 1);
                 }}),
    [](const ::testing::TestParamInfo<CoreCase>& i) { return std::string(i.param.name); });

// Two threads seed through the same database handle, each in its own transaction. Neither may fail
// and together they must leave the rows of one run.
TEST_F(Defaults, TwoSeedsAtOnceLeaveOneOfEachRow) {
  std::vector<std::thread> runs;
  // Sized before the threads start and never resized, and each thread writes to its own slot, so
  // no lock is needed. The index is captured by value because the loop goes on changing it.
  std::vector<std::string> errors(2);
  for (int i = 0; i < 2; ++i) {
    runs.emplace_back([&, i] {
      // An exception that left the thread's function would end the whole program, so its text is
      // kept and compared after the join.
      try {
        seed(params("restaurant"));
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& r : runs) r.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  // The restaurant activity brings in the dining table, the production center and the branch
  // setting, so the extras are tested for duplicates along with the defaults.
  for (const char* table :
       {"warehouse", "costCenter", "department", "bank", "diningTable", "productionCenter", "posBranchSetting"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM \"") + table + "\""), 1) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bankAccount\""), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\""), 3);  // employee, vendor, cash customer
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\""), 1);
}

// Marks the payment methods and both accounts with recognisable values, links them, then sorts
// each method by its type to see where its bank came from.
TEST_F(Defaults, PaymentMethodsGoToTheBranchWithTheBankOfTheirKind) {
  seed(params("sales"));
  setup::finalizeOperationalSeedPaymentMethods(ctx, db);
  // The accounts get different banks, 3 for cash and 5 for the bank account, so the number found
  // on a method tells which account it was taken from.
  exec("UPDATE \"bankAccount\" SET \"bankAccountBankId\" = 3 WHERE \"bankAccountName\" = 'الخزنة الرئيسية'");
  exec("UPDATE \"bankAccount\" SET \"bankAccountBankId\" = 5 WHERE \"bankAccountName\" = 'الحساب البنكي الرئيسي'");
  // With spaces around its name, the cash method can become the default only if names are trimmed
  // before they are compared.
  exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = ' نقدي ' WHERE \"payMethodTxt\" = 'نقدي'");
  // Each method starts as default, on bank 99 and without a branch. A method the link skips keeps
  // 99, and a default flag the link should clear is visible because it was set beforehand.
  exec(
      "UPDATE \"paymentMethod\" SET \"payMethodIsDefault\" = TRUE, \"payMethodBankId\" = 99, \"payMethodBranchId\" = NULL");
  const int64_t methods = count("SELECT COUNT(*) FROM \"paymentMethod\"");
  ASSERT_GT(methods, 3);

  setup::linkSeededPaymentMethodsToBranch(ctx, db, branchID, 0);  // no currency: nothing
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentMethod\" WHERE \"payMethodBankId\" = 99"), methods);

  setup::linkSeededPaymentMethodsToBranch(ctx, db, branchID, currencyID);
  db::Rows rows = db->query(ctx,
                            "SELECT TRIM(COALESCE(\"payMethodType\", '')), \"payMethodBankId\", "
                            "\"payMethodIsDefault\", \"payMethodTxt\", \"payMethodBranchId\" FROM \"paymentMethod\"");
  int cash = 0, other = 0, untouched = 0, defaults = 0;
  while (rows.next()) {
    const std::string type = rows.get_string(0);
    const int64_t bank = rows.get_int64(1);
    // Methods with a blank, credit or wallet type are left alone by the link; the rest are
    // touched. The query turns a NULL type into blank text, so NULL falls in the first group.
    const bool touched =
        !(type.empty() || banking::isPaymentMethodCreditType(type) || banking::isPaymentMethodWalletType(type));
    // Skipped methods were marked default above too, so the count is limited to touched ones.
    // Among those, just the cash method with the padded name may keep the flag.
    if (touched && rows.get_bool(2)) {
      ++defaults;
      EXPECT_EQ(rows.get_string(3), " نقدي ");
    }
    if (!touched) {
      EXPECT_EQ(bank, 99) << type;
      ++untouched;
    } else if (banking::isPaymentMethodCashType(type)) {
      EXPECT_EQ(bank, 3) << type;
      // The branch was set to NULL beforehand, so this id can only have come from the link.
      EXPECT_EQ(rows.get_int64(4), branchID);
      ++cash;
    } else {
      EXPECT_EQ(bank, 5) << type;
      ++other;
    }
  }
  // Without these, the loop would pass even if one kind of method were absent and its branch never
  // ran.
  EXPECT_GE(cash, 1);
  EXPECT_GE(other, 1);
  EXPECT_GE(untouched, 1);
  EXPECT_EQ(defaults, 1);
}

}  // namespace
}  // namespace qorvan::seedtest

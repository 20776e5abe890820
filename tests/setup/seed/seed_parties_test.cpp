// The demo parties: their own cards on a fresh chart, a second write of the
// same code, the clean-up of older demo parties, the patch of options and
// the demo patient's birth date from the clock.
#include <chrono>
#include <ctime>

#include "setup/seed/seed_fixture.hpp"

namespace qorvan::seedtest {
namespace {

using Parties = SeedDb;

// The wall time is the instant given. The steady clock stands at its epoch and sleepFor returns at
// once, so code that waits or measures a duration on this clock sees no time pass.
class FixedClock : public core::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point wallNow() const override { return t_; }
  std::chrono::steady_clock::time_point now() const override { return {}; }
  void sleepFor(std::chrono::milliseconds) override {}

 private:
  std::chrono::system_clock::time_point t_;
};

// Local noon of the date.
FixedClock clockAt(int year, int month, int day) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 2027-06-15 is stored as 127, 5 and 15.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // A negative value lets mktime find out whether daylight saving time applies on that date, so
  // the hour stays noon in summer and in winter.
  t.tm_isdst = -1;
  return FixedClock(std::chrono::system_clock::from_time_t(std::mktime(&t)));
}

// The pharmacy seed is used because it brings a patient besides the employee, the vendor and the
// cash customer. On a fresh chart each party gets the first card under its parent, hence the four
// codes ending in 001.
TEST_F(Parties, DemoPartiesOwnTheirCardsOnAFreshChart) {
  const FixedClock clock = clockAt(2027, 6, 15);
  seed(params("pharmacy"), {.clock = &clock});
  struct Want {
    const char* code;
    int type;
    const char* card;
  };
  for (const Want& w : {Want{"EMP-DEMO", 0, "116-001"}, Want{"VEN-DEMO", 1, "211-001"}, Want{"CASH-CUST", 2, "113-001"},
                        Want{"PAT-DEMO", 6, "118-001"}}) {
    auto r =
        row("SELECT c.\"accountCardCode\", c.\"accountCardOwnerAccountId\", a.\"accountId\", "
            "a.\"accountCreateSubAccountCard\", a.\"accountType\", a.\"accountBranchId\" FROM \"account\" a "
            "JOIN \"accountCard\" c ON c.\"accountCardId\" = a.\"accountAccountCardId\" WHERE a.\"accountCode\" = ?",
            {w.code});
    ASSERT_TRUE(r) << w.code;
    EXPECT_EQ(r->get_string(0), w.card) << w.code;
    // The join goes from the account to its card; this goes back from the card to its owner, so
    // both directions of the link are held.
    EXPECT_EQ(r->get_int64(1), r->get_int64(2)) << w.code;
    EXPECT_TRUE(r->get_bool(3)) << w.code;
    EXPECT_EQ(r->get_int64(4), w.type) << w.code;
    EXPECT_EQ(r->get_int64(5), branchID) << w.code;
  }
  auto patient =
      row("SELECT \"accountGender\", \"accountBirthDate\" FROM \"account\" WHERE \"accountCode\" = 'PAT-DEMO'");
  EXPECT_EQ(patient->get_string(0), "male");
  // The clock stands at 2027-06-15, so one year earlier is 2026-06-15.
  const core::CivilTime born = patient->get_time(1);
  EXPECT_EQ(born.year, 2026);
  EXPECT_EQ(born.month, 6);
  EXPECT_EQ(born.day, 15);
}

// The second code differs by case and by the blanks around it. Both calls share a transaction, so
// the second has to find a row that is not committed yet, and it must return that id without
// adding an account or a card.
TEST_F(Parties, TheSameCodeInOtherCaseFindsTheFirstParty) {
  int64_t first = 0, second = 0;
  inTx([&](db::Tx& tx) {
    first = ledger::insertSeedPartyAccount(ctx, tx, 0, "EMP-DEMO", "موظف تجريبي", branchID, {});
    second = ledger::insertSeedPartyAccount(ctx, tx, 0, " emp-demo ", "اسم آخر", branchID, {});
  });
  EXPECT_EQ(first, second);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardOwnerAccountId\" = ?", {first}), 1);
}

TEST_F(Parties, OlderDemoPartiesGoAndTheCashCustomerGetsItsName) {
  // Inserts the row directly and not through insertSeedPartyAccount, so a code can be stored with
  // blanks or in lower case, as the clean-up must be able to meet it.
  const auto party = [&](int type, const char* code, const char* name, const char* notes2) {
    exec(
        "INSERT INTO \"account\" (\"accountType\", \"accountCode\", \"accountTxt\", \"accountNotes2\", "
        "\"accountIsDeleted\") VALUES (?, ?, ?, ?, FALSE)",
        {type, code, name, notes2});
  };
  party(1, " c-001 ", "مورد قديم", "");  // a legacy code under another type
  party(0, "E-001", "موظف قديم", "");
  party(3, "X-9", "مورد مع علامة", "QORVAN_PARTY_SEED_V1 old");
  party(2, "cash-cust", "زبون", "");
  party(2, "C-100", "عميل حقيقي", "");
  inTx([&](db::Tx& tx) { setup::softDeleteLegacyPartyDemoDuplicates(ctx, tx); });
  // The three are " c-001 " and "E-001", matched by code, and "X-9", matched by the marker in its
  // second notes although its code is no demo code.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountIsDeleted\" = TRUE"), 3);
  // The name is replaced, but the stored code keeps its lower case.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'cash-cust' AND \"accountTxt\" = 'عميل نقدي' "
                  "AND \"accountIsDeleted\" = FALSE"),
            1);
  // Shares the letter and the type of a demo customer but not its code, so it has to stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'C-100' AND \"accountIsDeleted\" = FALSE"),
            1);
}

TEST_F(Parties, APatchWritesOnlyTheOptionsGiven) {
  int64_t id = 0;
  inTx([&](db::Tx& tx) {
    id = ledger::insertSeedPartyAccount(
        ctx, tx, 6, "PAT-DEMO", "مريض تجريبي", branchID,
        {.DepartmentID = 7, .ShowInReception = true, .Gender = "female", .BirthDate = "2001-02-03"});
  });
  // The checks below read by position: department 0, reception 1, gender 2, birth date 3, employer
  // 4.
  const std::string shape =
      "SELECT \"accountDepartmentId\", \"accountShowInReception\", \"accountGender\", "
      "\"accountBirthDate\", \"accountEmployerId\" FROM \"account\" WHERE \"accountId\" = ?";
  const auto before = row(shape, {id});
  ASSERT_TRUE(before);
  setup::sqlExecer e(db);
  // An id of 0 and a gender of blanks both count as not given. Reception is left out altogether,
  // and it must stay true and not fall back to a default.
  ledger::patchSeedPartyAccountExisting(ctx, e, id, {.DepartmentID = 0, .Gender = "  "});
  auto after = row(shape, {id});
  EXPECT_EQ(after->get_int64(0), 7);
  EXPECT_TRUE(after->get_bool(1));
  EXPECT_EQ(after->get_string(2), "female");
  EXPECT_EQ(after->get_time(3).year, 2001);
  EXPECT_TRUE(after->is_null(4));

  ledger::patchSeedPartyAccountExisting(ctx, e, id, {.EmployerID = 9});
  after = row(shape, {id});
  EXPECT_EQ(after->get_int64(0), 7);
  EXPECT_EQ(after->get_string(2), "female");
  EXPECT_EQ(after->get_int64(4), 9);
  // A birth date that can't be read is an error, unlike a blank option, which is passed over.
  EXPECT_THROW(ledger::patchSeedPartyAccountExisting(ctx, e, id, {.BirthDate = "not a date"}), core::Error);
}

TEST_F(Parties, TheBirthDateIsAYearBeforeTheLocalDate) {
  struct Case {
    FixedClock clock;
    const char* want;
  };
  // 2027 has no 29 February, so the day drops to the 28th; going back a fixed 365 days from
  // 2028-02-29 would give 2027-03-01 instead.
  for (const Case& c : {Case{clockAt(2028, 2, 29), "2027-02-28"}, Case{clockAt(2027, 1, 1), "2026-01-01"},
                        Case{clockAt(2029, 3, 1), "2028-03-01"}}) {
    EXPECT_EQ(setup::seedDemoBirthDate(c.clock), c.want);
  }
  // A second run moves the birth date of the patient it finds.
  const FixedClock first = clockAt(2027, 5, 10), later = clockAt(2028, 5, 10);
  inTx([&](db::Tx& tx) { setup::seedDemoPatient(ctx, tx, params("clinics"), first); });
  // Runs in a second transaction, so the patient it finds is a committed one. The later clock
  // gives 2027, where the first run had written 2026.
  inTx([&](db::Tx& tx) { setup::seedDemoPatient(ctx, tx, params("clinics"), later); });
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'PAT-DEMO'"), 1);
  EXPECT_EQ(row("SELECT \"accountBirthDate\" FROM \"account\" WHERE \"accountCode\" = 'PAT-DEMO'")->get_time(0).year,
            2027);
}

}  // namespace
}  // namespace qorvan::seedtest

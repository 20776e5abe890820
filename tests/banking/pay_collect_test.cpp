// The collection rule and the default-link lookups on a real database.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "banking/pay_collect.hpp"
#include "banking/payment_method_schema.hpp"
#include "core/error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using banking::operationalPayCollectDetails;

namespace {

// Runs the collection rule and the default-link lookups against a temporary database, so the
// stored defaults of a payment method take part in each answer. The fixture builds the schema,
// method() inserts a row and hands back its id, and outcome() turns the rule's exception into a
// string, which lets one table of cases be compared in a loop. A case is therefore a stored row
// plus the details a caller would send. The last test stands outside the fixture because it needs
// a database on which the schema was not ensured.
class PayCollect : public ::testing::Test {
 protected:
  // Must run before method(), whose INSERT needs the table. The ensure also adds standard tenders,
  // so tests use returned ids rather than assume that theirs start at 1.
  void SetUp() override { banking::ensurePaymentMethodSchema(ctx, db.db()); }
  // Arguments left out are stored as NULL links on a live, active row, so a case names only what
  // makes it differ.
  int64_t method(const std::string& type, std::optional<int64_t> bankAccount = std::nullopt,
                 std::optional<int64_t> cardType = std::nullopt, bool deleted = false, bool active = true) {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    auto r = tx.query_row(ctx,
                          "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", "
                          "\"payMethodBankAccountId\", \"payMethodCardTypeId\", \"payMethodIsDeleted\", "
                          "\"payMethodIsActive\") VALUES ('m', ?, ?, ?, ?, ?) RETURNING \"payMethodId\"",
                          {type, bankAccount, cardType, deleted, active});
    // The rule and the lookups are given the database, not this transaction, so the row has to be
    // committed before they can see it.
    tx.commit();
    return r->get_int64(0);
  }
  // "" when the payment may go on, else the code.
  std::string outcome(int64_t id, const operationalPayCollectDetails* d, bool skipBeneficiary = false) {
    try {
      // Only core::Error becomes a code; another exception, such as a failed query of a different
      // type, escapes and fails the test.
      banking::enforceOperationalPayCollect(ctx, db.db(), id, d, {.SkipBeneficiary = skipBeneficiary});
      return "";
    } catch (const core::Error& e) {
      return e.text();
    }
  }
  testsupport::TempDb db;
  core::Context ctx = core::Context::background();
};

TEST_F(PayCollect, WhatEachTypeDemands) {
  const operationalPayCollectDetails source{.sourceBankAccountId = 4};
  const operationalPayCollectDetails sourceAndBeneficiary{.sourceBankAccountId = 4, .beneficiaryBankDetailsId = 2};
  // Three spaces must count as no code: the gift card case expects walletCodeRequired.
  const operationalPayCollectDetails blankWallet{.walletCode = "   "};
  const operationalPayCollectDetails wallet{.walletCode = "G-1"};
  const operationalPayCollectDetails everything{.sourceBankAccountId = 1,
                                                .bankCardTypeId = 1,
                                                .beneficiaryBankDetailsId = 1,
                                                .walletCode = "x"};
  struct Case {
    const char* name;
    int64_t id;
    const operationalPayCollectDetails* details;
    bool skip;
    std::string code;
  };
  const int64_t cash = method("نقدي (Cash)");
  // Has a default bank account but no card type, so cardTypeRequired can only come from the
  // missing card type.
  const int64_t cards = method("بطاقات ائتمان (Credit Cards)", 7);
  const int64_t transfer = method("تحويل بنكي (Bank Transfer)");
  const int64_t gift = method("بطاقة هدية (Gift Card)");
  // The deleted row carries account 5, which is enough for the inactive one to pass, so its
  // refusal comes from the deleted flag alone. Transfers show the order: with no details the
  // source is demanded even when the beneficiary is skipped; with source 4, skipping decides
  // between beneficiaryRequired and passing.
  const Case cases[] = {
      {"no id", 0, nullptr, false, "paymentMethodRequired"},
      {"negative id", -3, nullptr, false, "paymentMethodRequired"},
      {"deleted", method("نقدي (Cash)", 5, std::nullopt, true), nullptr, false, "invalidPaymentMethod"},
      {"missing", 999999, nullptr, false, "invalidPaymentMethod"},
      {"inactive with its account", method("نقدي (Cash)", 5, std::nullopt, false, false), nullptr, false, ""},
      {"cash with its account", method(" نقدي (Cash) ", 5), nullptr, false, ""},
      {"cash without", cash, nullptr, false, "sourceAccountRequired"},
      {"cash with a source", cash, &source, false, ""},
      {"cards without card type", cards, nullptr, false, "cardTypeRequired"},
      {"cards with both defaults", method("بطاقات ائتمان (Credit Cards)", 7, 2), nullptr, false, ""},
      {"transfer without source", transfer, nullptr, true, "sourceAccountRequired"},
      {"transfer without beneficiary", transfer, &source, false, "beneficiaryRequired"},
      {"transfer on a tender line", transfer, &source, true, ""},
      {"transfer with beneficiary", transfer, &sourceAndBeneficiary, false, ""},
      {"gift card blank code", gift, &blankWallet, false, "walletCodeRequired"},
      {"gift card no details", gift, nullptr, false, "walletCodeRequired"},
      {"gift card with code", gift, &wallet, false, ""},
      {"store credit", method("رصيد متجر (Store Credit)"), nullptr, false, ""},
      {"credit", method("آجل (Credit)"), &everything, false, ""},
      {"credit no details", method("آجل (Credit)"), nullptr, false, ""},
      {"empty type", method(""), nullptr, false, ""},
      {"unknown type", method("barter"), nullptr, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.id, c.details, c.skip), c.code) << c.name;
}

TEST_F(PayCollect, DefaultLinksAreZeroUnlessAbove0) {
  struct Case {
    std::optional<int64_t> stored;
    int64_t want;
  };
  // NULL, 0 and -1 all read as 0, while 9 comes back as 9. Both columns get the same value, so one
  // row serves both lookups.
  for (const Case c : {Case{std::nullopt, 0}, Case{0, 0}, Case{-1, 0}, Case{9, 9}}) {
    const int64_t id = method("x", c.stored, c.stored);
    EXPECT_EQ(banking::resolvePayMethodCardType(ctx, db.db(), id), c.want);
    EXPECT_EQ(banking::resolvePayMethodBankAccount(ctx, db.db(), id), c.want);
  }
  // An id of 0 and a deleted row that still stores 4 give 0 too, instead of an error.
  EXPECT_EQ(banking::resolvePayMethodCardType(ctx, db.db(), 0), 0);
  EXPECT_EQ(banking::resolvePayMethodBankAccount(ctx, db.db(), method("x", 4, 4, true)), 0);
}

}  // namespace

namespace {

// The id is checked before the table is touched, so the refusal must be the same on a database
// without it.
TEST(PayCollectWithoutTable, NoIdIsRefusedWithoutReading) {
  testsupport::TempDb empty;
  const core::Context ctx = core::Context::background();
  try {
    banking::enforceOperationalPayCollect(ctx, empty.db(), 0, nullptr);
    ADD_FAILURE() << "passed";
  } catch (const core::Error& e) {
    // A read would have failed on the missing table instead.
    EXPECT_EQ(e.text(), "paymentMethodRequired");
  }
}

}  // namespace

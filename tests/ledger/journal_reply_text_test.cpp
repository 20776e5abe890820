// The reply text of one journal written straight from the entry must be the
// bytes the encoder writes for the same object: texts of every kind (Arabic,
// escapes, broken UTF-8), amounts small and past a double's digits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/json_body.hpp"
#include "ledger/journal_read.hpp"

namespace qorvan::ledger::testing {
namespace {

core::Decimal dec(const char* s) { return core::Decimal::parse(s); }

// The expected side: compact output (indent -1) with non-ASCII text left as it is. The replace
// handler puts U+FFFD in place of broken UTF-8; the library's default handler would throw on it,
// and the broken texts below could not be compared at all.
std::string encoderText(const journalDetail& d) {
  return core::writtenWithExactNumbers(
      enrichJournalDetailStatus(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Runs the same number pass as encoderText, so a difference between the two results comes from the
// text handed to that pass.
std::string writtenText(const journalDetail& d) {
  std::string out;
  appendJournalDetailText(out, d);
  return core::writtenWithExactNumbers(std::move(out));
}

// Puts the one text into each free-text field of the header and both lines, so a single case tries
// it in all those places. The currency's name and symbol stay fixed.
journalDetail entryWith(const std::string& text, core::Decimal amount) {
  journalDetail d;
  d.ID = 41;
  d.DocumentNo = text;
  d.DocDate = "2026-03-01T00:00:00Z";
  d.SourceType = "Manual";
  d.SourceID = 0;
  d.Status = "Draft";
  d.Notes = text;
  d.BranchID = 2;
  d.BranchTxt = text;
  d.CurrencyID = 3;
  d.CurrencyTxt = "ريال";
  d.CurrencySymbol = "SAR";
  d.ExchangeRate = dec("3.75");
  d.DocDebitTotal = d.DocCreditTotal = amount;
  d.DebitTotal = d.CreditTotal = amount;
  journalLineRow debit;
  debit.LineID = 7;
  debit.AccountCardID = 111;
  debit.AccountCardCode = "111";
  debit.AccountCardTxt = text;
  debit.AccountID = 5;
  debit.AccountTxt = text;
  debit.CostCenterID = 9;
  debit.CostCenterTxt = text;
  debit.DocDebit = debit.Debit = amount;
  debit.Notes = text;
  debit.SortOrder = 1;
  // Copied only once the debit line is complete, so that the credit line shares its card, account,
  // cost center and notes; the lines below then change the id, the side of the amount and the sort
  // order.
  journalLineRow credit = debit;
  credit.LineID = 8;
  credit.DocDebit = credit.Debit = core::Decimal();
  credit.DocCredit = credit.Credit = amount;
  credit.SortOrder = 2;
  d.Lines = {debit, credit};
  return d;
}

// Crosses 17 texts with 9 amounts, 153 comparisons in all.
TEST(JournalReplyText, IsTheEncodersTextForEveryKindOfTextAndAmount) {
  // The text with a NUL inside passes its length, 12, because building it from the bare literal
  // would stop after "nul ". F4 8F BF BF is U+10FFFF, the highest valid code point, and F4 90 80
  // 80 is the first form past it.
  const std::vector<std::string> texts{
      "",
      "JV-001",
      "قيد يومية افتتاحي",
      "mixed قيد 12 \xF0\x9F\x98\x80 emoji",
      "quote \" backslash \\ slash /",
      "tab\tnew\nline\rcr \b\f and \x01\x1F",
      "delete \x7F kept",
      std::string("nul \0 inside", 12),
      "cut \xD8",  // a lead byte with nothing after it
      "lone \x80 continuation",
      "overlong \xC0\x80",
      "overlong \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "past the last \xF4\x90\x80\x80",
      "no such lead \xF5\x80\x80\x80",
      "short \xE2\x82 then ascii",
      "highest \xF4\x8F\xBF\xBF and \xEF\xBF\xBF",
  };
  // The last amount has 18 significant digits, more than a double can hold exactly, so it would
  // come out changed if either side rounded it through one.
  const std::vector<const char*> amounts{
      "0", "0.000001", "1", "10.5", "123456.789012", "-42.25", "999999999.999999", "1000000000", "123456789012.345678"};
  for (const auto& text : texts) {
    for (const char* amount : amounts) {
      const journalDetail d = entryWith(text, dec(amount));
      // The message escapes non-ASCII characters and replaces broken bytes, so reporting a bad
      // text cannot itself throw.
      EXPECT_EQ(writtenText(d), encoderText(d))
          << "text " << nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)
          << ", amount " << amount;
    }
  }
}

TEST(JournalReplyText, IsTheEncodersTextForRandomBytesAndStatuses) {
  // Bytes around every boundary the UTF-8 forms have.
  const std::vector<unsigned char> alphabet{0x00, 0x09, 0x1F, 0x20, '"',  '\\', 'a',  0x7F, 0x80,
                                            0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                            0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xD9, 0x84};
  // The fixed seed repeats the same cases on each run with one standard library; how
  // uniform_int_distribution maps the numbers may differ between libraries.
  std::mt19937 gen(20260301);
  // Both bounds are inclusive, hence size() - 1 for the index; a length of 0 gives an empty text.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 12);
  const std::vector<std::pair<std::string, std::string>> statuses{{"Draft", "Manual"},
                                                                  {"Posted", "Manual"},
                                                                  {"", "SalesInvoice"},
                                                                  {"posted", "manual"}};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (size_t n = length(gen); n > 0; --n) text.push_back(static_cast<char>(alphabet[pick(gen)]));
    journalDetail d = entryWith(text, dec("250.5"));
    d.Status = statuses[i % statuses.size()].first;
    d.SourceType = statuses[i % statuses.size()].second;
    // The four status pairs and this step of seven share no factor, so each pair also meets an
    // entry without lines: cases 0, 7, 14 and 21 take pairs 0, 3, 2 and 1.
    if (i % 7 == 0) d.Lines.clear();
    ASSERT_EQ(writtenText(d), encoderText(d)) << "case " << i;
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

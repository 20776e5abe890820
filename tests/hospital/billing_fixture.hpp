#pragma once
// The hospital's billing routes on the clinic's signed-in installation with
// the money a deposit, a refund or a contract invoice posts with: a branch,
// a currency, the credit method, a cash method on a till of its own card,
// the patients' customer card (900) and the session a ward user of the
// branch.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "../clinic/clinic_fixture.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::testsupport {

class HospitalBilling : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    owner = token;
    billing();
    vouchers::ensureReceiptVoucherSchema(inst.ctx(), inst.db());
    till =
        id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", \"bankAccountStatus\", "
           "\"bankAccountAccountCardGLId\") VALUES ('Till', 'صندوق مالية (خزنة)', 'نشط', 700) RETURNING "
           "\"bankAccountId\"");
    cash =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
           "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
           {till});
  }

  // Debits less credits of the live entries on a card.
  double cardNet(int64_t card) {
    return money(
        "SELECT COALESCE(SUM(l.\"journalEntryLineDebit\"), 0) - COALESCE(SUM(l.\"journalEntryLineCredit\"), 0) "
        "FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
        "WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND l.\"journalEntryLineAccountCardId\" = ?",
        {card});
  }
  // The live entries of a document.
  int64_t entries(const std::string& sourceType, int64_t id) {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? AND "
        "\"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {sourceType, id});
  }
  // "card debit credit" of a document's live entry, sorted.
  std::vector<std::string> entryLines(const std::string& sourceType, int64_t id) {
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT l.\"journalEntryLineAccountCardId\", l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\" FROM "
        "\"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE "
        "e.\"journalEntrySourceType\" = ? AND e.\"journalEntrySourceId\" = ? AND e.\"journalEntryIsDeleted\" IS "
        "DISTINCT FROM TRUE ORDER BY l.\"journalEntryLineAccountCardId\"",
        {sourceType, id});
    std::vector<std::string> out;
    while (r.next())
      out.push_back(fmt::format("{} {} {}", r.get_int64(0), r.get_decimal(1).to_double(), r.get_decimal(2).to_double()));
    return out;
  }

  std::string owner;
  int64_t till = 0, cash = 0;
};

}  // namespace qorvan::testsupport

/*
 * Sets up what paying for a booking needs, then lets tests pay through the routes and check the
 * stored result by SQL. SetUp runs the booking set-up first, then adds cards, a branch, payment
 * methods and two users in an order where each row can point to those before it. A test usually
 * writes a priced booking, pays it or one of its installments as a chosen user, and reads back the
 * booking's money, its installments, and the invoices and receipts behind it. Amounts are compared
 * as decimal text, so no floating-point rounding enters the checks.
 */
#pragma once
// Bookings whose money the desk takes: a branch and currency, the cards the
// invoice and receipt entries post to, cash and credit payment methods, the
// patient's customer card, and desk users with and without the pay right.
#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "bookings_fixture.hpp"
#include "db/querier.hpp"
#include "reception/server/booking_billing.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "support/detail_cards.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::testsupport {

// A request body on a booking and the "<status> <message>" it is refused with.
struct BookingCase {
  const char* name;
  int64_t booking;
  nlohmann::json body;
  std::string want;
};

class MoneyHttp : public BookingsHttp {
 protected:
  void SetUp() override {
    BookingsHttp::SetUp();
    const auto& c = inst.ctx();
    // Both schemas are ensured up front, so the counting helpers below can be called before
    // anything has been posted.
    sales::ensureSalesInvoicePostSchemas(c, inst.db());
    vouchers::ensureReceiptVoucherSchema(c, inst.db());
    // These two cards are referred to by id below: 700 is the till's card and 900 the patient's.
    detailCards(c, inst.db(), {700, 900});
    for (const char* code : {"41", "114"})
      exec(
          "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
          "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES (?, ?, 'detail', TRUE, FALSE)",
          {code, std::string("card ") + code});
    exec("UPDATE \"account\" SET \"accountAccountCardId\" = 900 WHERE \"accountId\" = ?", {patient});
    // Must come before the users, as user() places each of them in this branch.
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    currency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    // The till comes before the cash method, which points to it. Money paid by that method thereby
    // leads to card 700.
    const int64_t box =
        id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", "
           "\"bankAccountStatus\", \"bankAccountAccountCardGLId\") VALUES ('Till', "
           "'صندوق مالية (خزنة)', 'نشط', 700) RETURNING \"bankAccountId\"");
    cash =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
           "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
           {box});
    // A credit method has no bank account, unlike the cash one.
    credit =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\") "
           "VALUES ('On account', 'آجل (Credit)', TRUE) RETURNING \"payMethodId\"");
    // The desk may take payments. The clerk holds an unrelated right, so a test can check that
    // paying is refused.
    desk = user("desk", {"reception.pay", "reception.delete"});
    clerk = user("clerk", {"ops.service"});
  }

  // Makes a permission profile with the given tokens, a user on it, and signs that user in. The
  // role opens every menu, so what sets two users apart is their tokens. The return value is the
  // session token, ready for as(), and not the user's id.
  std::string user(const std::string& name, const std::vector<std::string>& tokens) {
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) "
           "RETURNING \"userPermissionId\"",
           {name});
    // The tokens are stored before the sign-in at the end, so the session starts with its rights
    // in place.
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    inst.addUser({.username = name,
                  .password = name + "-pw-1",
                  .roleID = addEveryMenuRole(inst, name + " desk"),
                  .permissionID = profile,
                  .branchID = branch});
    return signInThrough(*router, inst, name, name + "-pw-1");
  }

  // The local day offset days from today, as YYYY-MM-DD.
  static std::string dayFromToday(int offset) {
    // The offset may be negative for days gone by: -1 is yesterday.
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(offset) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 125, 2 and 1 give 2025-03-01.
    return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  // A booking of the service at amount on the day (offset from today).
  int64_t priced(double amount, int dayOffset = 0, const std::string& status = "Booked") {
    Booking b;
    b.at = dayFromToday(dayOffset) + " 10:00:00";
    // The amount is put on the booking itself, and no booking line is written for it.
    b.serviceAmount = amount;
    b.status = status;
    return booking(b);
  }
  // The target leaves out the /api/v1 prefix. A null body is sent as an empty string, since
  // dumping it would send the word null.
  Reply as(const std::string& tok, const std::string& method, const std::string& target,
           const nlohmann::json& body = nullptr) {
    return serve(*router, method, "/api/v1" + target, tok, body.is_null() ? std::string() : body.dump());
  }
  // The body is taken by value, so adding the default method doesn't change the caller's object. A
  // paymentMethodId that is present, even a bad one, is sent as given, which lets tests try
  // refusals. Without a token the desk pays.
  Reply pay(int64_t bid, nlohmann::json body, const std::string* tok = nullptr) {
    if (!body.contains("paymentMethodId")) body["paymentMethodId"] = cash;
    return as(tok ? *tok : desk, "POST", "/reception-bookings/" + std::to_string(bid) + "/pay", body);
  }
  // Takes an installment's id, such as one from partIDs(), and not a booking's. It pays as the
  // desk in cash.
  Reply payPart(int64_t part, double amount) {
    return as(desk, "POST", "/reception-installments/" + std::to_string(part) + "/pay",
              {{"paidAmount", amount}, {"paymentMethodId", cash}});
  }
  // "paid discount remaining isPaid status" of the stored booking.
  std::string money(int64_t bid) {
    // Unset amounts read as 0 and an unset paid flag as open, so a booking never paid has the same
    // form as a paid one. The id must belong to a stored booking, as the row is read directly.
    auto r = inst.db()->query_row(
        inst.ctx(),
        "SELECT COALESCE(\"receptionBookingPaidAmount\", 0), COALESCE(\"receptionBookingDiscountAmount\", 0), "
        "COALESCE(\"receptionBookingRemainingAmount\", 0), COALESCE(\"receptionBookingIsPaid\", FALSE), "
        "COALESCE(\"receptionBookingStatus\", '') FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?",
        {bid});
    return fmt::format("{} {} {} {} {}", r->get_decimal(0).to_string(), r->get_decimal(1).to_string(),
                       r->get_decimal(2).to_string(), r->get_bool(3) ? "paid" : "open", r->get_string(4));
  }
  // "amount paid status due" of each live installment of the booking in plan order.
  std::vector<std::string> parts(int64_t bid) {
    std::vector<std::string> out;
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    // IS DISTINCT FROM TRUE also keeps installments whose deleted flag is NULL, which a plain
    // comparison with FALSE would drop. The due date is cut to its day so the text has no time in
    // it.
    for (auto r = tx.query(inst.ctx(),
                           "SELECT \"receptionInstallmentAmount\", \"receptionInstallmentPaidAmount\", "
                           "\"receptionInstallmentStatus\", CAST(CAST(\"receptionInstallmentDueDate\" AS DATE) AS "
                           "VARCHAR(10)) FROM \"receptionInstallment\" WHERE \"receptionInstallmentBookingId\" = ? AND "
                           "\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                           "\"receptionInstallmentSortOrder\"",
                           {bid});
         r.next();)
      out.push_back(fmt::format("{} {} {} {}", r.get_decimal(0).to_string(), r.get_decimal(1).to_string(),
                                r.get_string(2), r.get_string(3)));
    return out;
  }
  // Uses the same filter and sort order as parts(), so an index there names the same installment
  // here.
  std::vector<int64_t> partIDs(int64_t bid) {
    std::vector<int64_t> out;
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    for (auto r = tx.query(inst.ctx(),
                           "SELECT \"receptionInstallmentId\" FROM \"receptionInstallment\" WHERE "
                           "\"receptionInstallmentBookingId\" = ? AND \"receptionInstallmentIsDeleted\" IS DISTINCT "
                           "FROM TRUE ORDER BY \"receptionInstallmentSortOrder\"",
                           {bid});
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  // 0 means that the booking has no invoice linked.
  int64_t invoiceOf(int64_t bid) {
    return count(
        "SELECT COALESCE(\"receptionBookingSalesInvoiceId\", 0) FROM \"receptionBooking\" WHERE "
        "\"receptionBookingId\" = ?",
        {bid});
  }
  // Finds invoices by their note and not by the booking's link. The link can hold just one id, so
  // a second invoice made by mistake would show up here alone.
  int64_t invoicesOf(int64_t bid) {
    return count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ?",
                 {"Reception booking #" + std::to_string(bid)});
  }
  // The receipt's note may go on after the booking number, so its beginning is compared, where the
  // invoice's note has to match in full.
  int64_t receiptsOf(int64_t bid) {
    return count("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherNotes\" STARTING WITH ?",
                 {"Reception collect booking #" + std::to_string(bid)});
  }
  // What receipts may still take on the invoice.
  std::string receptionOpen(int64_t invoice) {
    // Asks the server's own balance function, so tests see the figure it works with and not a
    // second calculation.
    return reception::salesInvoiceReceiptOpenBalance(inst.ctx(), inst.db(), invoice).to_string();
  }
  // Debits less credits over every live journal line.
  std::string journalImbalance() {
    // Sums over an empty journal are NULL, and COALESCE makes them 0. Balanced entries also come
    // out at zero, so a test that expects postings has to check for those separately.
    auto r = inst.db()->query_row(
        inst.ctx(),
        "SELECT COALESCE(SUM(\"journalEntryLineDebit\"), 0) - COALESCE(SUM(\"journalEntryLineCredit\"), 0) "
        "FROM \"journalEntryLine\"");
    return r->get_decimal(0).to_string();
  }

  int64_t branch = 0, currency = 0, cash = 0, credit = 0;
  // These hold session tokens for as() and pay(), not user names.
  std::string desk, clerk;
};

}  // namespace qorvan::testsupport

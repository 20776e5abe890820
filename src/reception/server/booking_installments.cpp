/*
 * Splits a booking's total into dated installments, lists them and takes payments against them. A
 * plan is checked and then inserted with the same split of the total, and money is later set
 * against its open parts in plan order or against one chosen part. Writers lock the booking's row
 * first through lockReceptionBookingRow, so changes to one booking's money follow each other.
 * Paying a single part posts a receipt before the installment and booking are updated, so a
 * failure after that point is answered differently from one before it.
 */
#include "reception/server/booking_installments.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_billing.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/module.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::reception {
namespace {

using core::Decimal;
using ordered_json = nlohmann::ordered_json;

// Strictly above zero: an amount of exactly 0 counts as nothing to pay or to collect.
bool above(Decimal v) { return v > Decimal::from_micros(0); }

// Gives the local calendar day. The due list sends this text to the query as today's date and also
// shows due dates with it, so both use the same notion of a day.
std::string dayText(const core::Time& t) {
  const core::CivilTime c = core::LocalCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

// The column holds a local clock reading without a zone, so it has to be turned into a time as
// local and not as UTC.
core::Time storedTime(const db::Row& r, int col) { return core::TimeFromLocal(r.get_time(col)); }

}  // namespace

// Moves the date on the calendar and keeps the clock reading, instead of adding 24 hours per day.
// A due time of 00:00 therefore stays 00:00 across a change to or from summer time.
core::Time addCalendarDays(const core::Time& t, int64_t days) {
  using namespace std::chrono;
  core::CivilTime c = core::LocalCivil(t);
  // The sum is made on a plain day count and then turned back into a date, which carries over
  // month and year ends: 2024-01-31 plus 30 days gives 2024-03-01.
  const year_month_day d{
      sys_days{year{c.year} / month{static_cast<unsigned>(c.month)} / day{static_cast<unsigned>(c.day)}} +
      std::chrono::days{days}};
  c.year = static_cast<int>(d.year());
  c.month = static_cast<int>(static_cast<unsigned>(d.month()));
  c.day = static_cast<int>(static_cast<unsigned>(d.day()));
  return core::TimeFromLocal(c);
}

// Takes a day and gives its local midnight. The appointment parser is tried first, with a midnight
// time added to the text; what it refuses gets a second, stricter reading as YYYY-MM-DD. When both
// fail the error is the installment date's own code, not the appointment's.
core::Time parseInstallmentFirstDue(std::string_view text) {
  const std::string_view s = core::text::trim_space(text);
  try {
    return parseReceptionAppointment(std::string(s) + "T00:00:00");
  } catch (const core::Error&) {
  }
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra character in the format catches leftovers: exactly 3 values must be read.
  // "2024-5-003" also has ten characters, but its day is read as "00" and the last "3" becomes a
  // fourth value, so it is refused.
  if (s.size() == 10 && std::sscanf(std::string(s).c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3) {
    const std::chrono::year_month_day ymd{std::chrono::year{y} / m / d};
    // Rejects days that are not on the calendar, such as 2024-02-30, which the number pattern
    // alone lets through.
    if (ymd.ok()) return core::TimeFromLocal(core::CivilTime{y, m, d, 0, 0, 0, 0});
  }
  throw core::Error::coded(codes::kInvalidInstallmentDate);
}

// Checks a plan without writing anything. The limits are inclusive and are tested first, so the
// cast to int and the split only see a count within range. Each part must then be above zero,
// which refuses a total too small for its number of parts.
void checkInstallmentPlan(int64_t count, int64_t periodDays, Decimal total) {
  if (count < 1 || periodDays < 1 || count > kMaxInstallmentCount || periodDays > kMaxInstallmentPeriodDays)
    throw core::Error::coded(codes::kInvalidInstallment);
  const auto parts = buildInstallmentAmounts(static_cast<int>(count), total);
  for (Decimal p : parts)
    if (!above(p)) throw core::Error::coded(codes::kInvalidInstallment);
}

// Writes one open row per part, with nothing paid. The first part falls on firstDue itself: three
// parts every 30 days from 2024-01-31 are due on 01-31, 03-01 and 03-31. Count and period are not
// checked again here, so run checkInstallmentPlan with the same values first.
void insertReceptionInstallments(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t invoiceID,
                                 int64_t userID, Decimal total, const core::Time& firstDue, int64_t count,
                                 int64_t periodDays) {
  const auto parts = buildInstallmentAmounts(static_cast<int>(count), total);
  for (size_t k = 0; k < parts.size(); ++k) {
    const core::Time due = addCalendarDays(firstDue, periodDays * static_cast<int64_t>(k));
    // Without an invoice the column is NULL and not 0; a payment of the part then falls back to
    // the booking's invoice. The sort order starts at 1 and is what later payments follow.
    tx.exec(ctx,
            "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", "
            "\"receptionInstallmentSalesInvoiceId\", \"receptionInstallmentDueDate\", \"receptionInstallmentAmount\", "
            "\"receptionInstallmentPaidAmount\", \"receptionInstallmentStatus\", \"receptionInstallmentSortOrder\", "
            "\"receptionInstallmentIsDeleted\", \"receptionInstallmentUserId\", \"receptionInstallmentDateTime\") "
            "VALUES (?, ?, CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), ?, 0, 'Open', ?, FALSE, ?, CURRENT_TIMESTAMP)",
            {bookingID, invoiceID > 0 ? db::Value(invoiceID) : db::Value(), receptionDBText(due), parts[k],
             static_cast<int64_t>(k + 1), userID});
  }
}

// Spreads an amount over the open parts in plan order, within the caller's transaction. With parts
// of 100 and 100, the first already paid by 30, an amount of 120 puts 70 on the first and closes
// it, then 50 on the second, which stays open. Money left after the last part is not recorded on
// any part, and no error is raised.
void applyReceptionInstallmentPayment(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                      Decimal amount) {
  Decimal x = roundCents(amount);
  if (!above(x)) return;
  struct Part {
    int64_t id;
    Decimal amount, paid;
  };
  // The rows are locked and gathered completely before the first update, so no update runs while
  // the query is still being read. The locks last until the transaction ends.
  std::vector<Part> parts;
  for (auto r = tx.query(ctx,
                         "SELECT \"receptionInstallmentId\", COALESCE(\"receptionInstallmentAmount\", 0), "
                         "COALESCE(\"receptionInstallmentPaidAmount\", 0) FROM \"receptionInstallment\" WHERE "
                         "\"receptionInstallmentBookingId\" = ? AND \"receptionInstallmentIsDeleted\" IS DISTINCT FROM "
                         "TRUE AND COALESCE(\"receptionInstallmentStatus\", 'Open') = 'Open' ORDER BY "
                         "COALESCE(\"receptionInstallmentSortOrder\", 0), \"receptionInstallmentId\" WITH LOCK",
                         {bookingID});
       r.next();)
    parts.push_back({r.get_int64(0), r.get_decimal(1), r.get_decimal(2)});
  for (const Part& p : parts) {
    if (!above(x)) break;
    const Decimal open = roundCents(p.amount - p.paid);
    // A part marked open with nothing left to pay takes no money and is passed over, with its
    // status unchanged.
    if (!above(open)) continue;
    const Decimal take = x < open ? x : open;
    const Decimal paid = roundCents(p.paid + take);
    // A closed part stores exactly its own amount as paid, so its paid sum cannot end above it.
    const bool done = p.amount <= paid;
    tx.exec(ctx,
            "UPDATE \"receptionInstallment\" SET \"receptionInstallmentPaidAmount\" = ?, "
            "\"receptionInstallmentStatus\" = ?, \"receptionInstallmentUserId\" = ?, "
            "\"receptionInstallmentDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionInstallmentId\" = ?",
            {done ? p.amount : paid, done ? "Paid" : "Open", userID, p.id});
    x = roundCents(x - take);
  }
}

// Holds the row until the caller's transaction ends, so other writers that take the same lock
// queue behind it. False means that no live row was found and nothing is locked; callers have to
// test the result before they go on.
bool lockReceptionBookingRow(const core::Context& ctx, db::Tx& tx, int64_t bookingID) {
  return tx
      .query_row(ctx,
                 "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? AND "
                 "\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                 {bookingID})
      .has_value();
}

// Lists installments with their patient, department, doctor and service names, ordered by due
// date. Installments of deleted bookings drop out through the join, while a missing name leaves an
// empty text and keeps the row.
void ListReceptionInstallments(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureReceptionBookingSchema);
  const auto& ctx = w.ctx();
  const auto idParam = [&](const char* key) -> int64_t {
    const auto v = core::text::parse_int64(core::text::trim_space(c.req().query_param(key).value_or("")));
    // A missing, unreadable, negative or too large id becomes 0, which means no filter:
    // patientId=abc lists the installments of all patients.
    return v && *v > 0 && handler::fitsIntegerColumn(*v) ? *v : 0;
  };
  const int64_t patient = idParam("patientId"), booking = idParam("bookingId");
  const std::string status(core::text::trim_space(c.req().query_param("status").value_or("")));
  std::string sql =
      "SELECT i.\"receptionInstallmentId\", i.\"receptionInstallmentBookingId\", "
      "COALESCE(i.\"receptionInstallmentSalesInvoiceId\", 0), COALESCE(b.\"receptionBookingPatientAccountId\", 0), "
      "COALESCE(p.\"accountCode\", ''), COALESCE(p.\"accountTxt\", ''), i.\"receptionInstallmentDueDate\", "
      "COALESCE(i.\"receptionInstallmentAmount\", 0), COALESCE(i.\"receptionInstallmentPaidAmount\", 0), "
      "COALESCE(i.\"receptionInstallmentStatus\", ''), COALESCE(i.\"receptionInstallmentSortOrder\", 0), "
      "COALESCE(d.\"departmentTxt\", ''), COALESCE(dr.\"accountTxt\", ''), COALESCE(s.\"serviceTxt\", '') "
      "FROM \"receptionInstallment\" i JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = "
      "i.\"receptionInstallmentBookingId\" AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
      "LEFT JOIN \"account\" p ON p.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
      "LEFT JOIN \"department\" d ON d.\"departmentId\" = b.\"receptionBookingDepartmentId\" "
      "LEFT JOIN \"account\" dr ON dr.\"accountId\" = b.\"receptionBookingDoctorAccountId\" "
      "LEFT JOIN \"service\" s ON s.\"serviceId\" = b.\"receptionBookingServiceId\" "
      "WHERE i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE";
  // Values are added in the same order as their conditions, since the placeholders are matched by
  // position.
  std::vector<db::Value> args;
  if (patient > 0) {
    sql += " AND b.\"receptionBookingPatientAccountId\" = ?";
    args.emplace_back(patient);
  }
  if (booking > 0) {
    sql += " AND i.\"receptionInstallmentBookingId\" = ?";
    args.emplace_back(booking);
  }
  sql +=
      " ORDER BY i.\"receptionInstallmentDueDate\", i.\"receptionInstallmentSortOrder\", i.\"receptionInstallmentId\"";
  // Taken once, so every row's status is judged against the same moment.
  const core::Time now = receptionNow();
  ordered_json items = ordered_json::array();
  w.read([&](db::Tx& tx) {
    for (auto r = tx.query(ctx, sql, args); r.next();) {
      const core::Time due = storedTime(r, 6);
      const Decimal amount = r.get_decimal(7), paid = r.get_decimal(8);
      Decimal left = roundCents(amount - paid);
      // An overpaid part shows 0 remaining and not a negative sum.
      if (left < Decimal()) left = Decimal();
      const std::string derived = deriveInstallmentStatus(r.get_string(9), due, amount, paid, now);
      // The filter compares the derived status, which depends on the time of the request, so it
      // works here on each row and not in the query. "All" has to be written exactly so; other
      // values match in any case.
      if (!status.empty() && status != "All" && !core::text::equal_fold(status, derived)) continue;
      items.push_back({{"id", r.get_int64(0)},
                       {"bookingId", r.get_int64(1)},
                       {"salesInvoiceId", r.get_int64(2)},
                       {"patientId", r.get_int64(3)},
                       {"patientCode", r.get_string(4)},
                       {"patientTxt", r.get_string(5)},
                       {"dueDate", dayText(due)},
                       {"amount", amount.to_double()},
                       {"paidAmount", paid.to_double()},
                       {"remaining", left.to_double()},
                       {"status", derived},
                       {"sortOrder", r.get_int64(10)},
                       {"departmentTxt", r.get_string(11)},
                       {"doctorTxt", r.get_string(12)},
                       {"serviceTxt", r.get_string(13)}});
    }
  });
  const auto count = static_cast<int64_t>(items.size());
  c.json(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}, {"totalCount", count}});
}

// Feeds a reminder with unpaid parts due today or earlier, oldest first. Days are compared without
// their time, so a part due at any hour of today is included. At most 50 rows are read and
// dueCount counts only those listed. The query keeps only parts paid below their amount, so the
// remaining sum needs no floor at 0.
void ListDueReceptionInstallments(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureReceptionBookingSchema);
  const auto& ctx = w.ctx();
  const core::Time now = receptionNow();
  ordered_json items = ordered_json::array();
  try {
    w.read([&](db::Tx& tx) {
      auto r =
          tx.query(ctx,
                   "SELECT FIRST 50 i.\"receptionInstallmentId\", i.\"receptionInstallmentBookingId\", "
                   "COALESCE(b.\"receptionBookingPatientAccountId\", 0), COALESCE(p.\"accountTxt\", ''), "
                   "COALESCE(i.\"receptionInstallmentAmount\", 0), COALESCE(i.\"receptionInstallmentPaidAmount\", 0), "
                   "i.\"receptionInstallmentDueDate\", COALESCE(i.\"receptionInstallmentStatus\", '') "
                   "FROM \"receptionInstallment\" i JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = "
                   "i.\"receptionInstallmentBookingId\" AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
                   "LEFT JOIN \"account\" p ON p.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
                   "WHERE i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND "
                   "COALESCE(i.\"receptionInstallmentStatus\", 'Open') <> 'Paid' AND "
                   "CAST(i.\"receptionInstallmentDueDate\" AS DATE) <= CAST(? AS DATE) AND "
                   "COALESCE(i.\"receptionInstallmentPaidAmount\", 0) < i.\"receptionInstallmentAmount\" "
                   "ORDER BY i.\"receptionInstallmentDueDate\", i.\"receptionInstallmentId\"",
                   {dayText(now)});
      // A row that cannot be read ends the list, but the rows before it are still sent. A failure
      // of the query itself goes to the outer handler, which answers with an empty list.
      try {
        while (r.next()) {
          const core::Time due = storedTime(r, 6);
          const Decimal amount = r.get_decimal(4), paid = r.get_decimal(5);
          items.push_back({{"id", r.get_int64(0)},
                           {"bookingId", r.get_int64(1)},
                           {"patientId", r.get_int64(2)},
                           {"patientTxt", r.get_string(3)},
                           {"amount", amount.to_double()},
                           {"paidAmount", paid.to_double()},
                           {"remaining", roundCents(amount - paid).to_double()},
                           {"dueDate", dayText(due)},
                           {"status", deriveInstallmentStatus(r.get_string(7), due, amount, paid, now)}});
        }
      } catch (const std::exception& e) {
        if (!ctx.err().empty()) throw;
        core::log_warn("due installments: the list ends at an unreadable row: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // The desk's reminder list stays usable: an empty one.
    core::log_warn("due installments: the query failed, an empty list answers: {}", e.what());
    items = ordered_json::array();
  }
  const auto count = static_cast<int64_t>(items.size());
  c.json(200, ordered_json{{"status", "ok"}, {"dueCount", count}, {"items", std::move(items)}});
}

namespace {

// The payment as sent. A body that is not an object, or whose members cannot be read, gives
// nothing and is answered as one invalid body. A missing paidAmount still passes here; the handler
// takes it as 0 and refuses it as an invalid amount.
struct InstallmentPayBody {
  std::optional<Decimal> paidAmount;
  std::string payNote;
  std::optional<int64_t> paymentMethodId;
  banking::operationalPayCollectDetails details;
  static std::optional<InstallmentPayBody> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
      InstallmentPayBody b;
      if (!handler::readDecimal(j, "paidAmount", b.paidAmount)) return std::nullopt;
      b.payNote = handler::bodyText(j, "payNote");
      b.paymentMethodId = handler::bodyInteger(j, "paymentMethodId");
      b.details = readPayChannel(j);
      return b;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

// One installment's money as it stood at the time of a read. A payment reads it again after each
// lock it takes, so a copy from before a lock should not be used for sums.
struct InstallmentRead {
  int64_t bookingID = 0, invoiceID = 0;
  Decimal amount, paid;
  std::string status;
};

// Ask for the row lock only inside a transaction that goes on to write the part, since the lock
// lasts no longer than the transaction. Nulls come back as 0 or 'Open', and a deleted installment
// gives nothing.
std::optional<InstallmentRead> readInstallment(const core::Context& ctx, const db::Querier& q, int64_t id, bool locked) {
  const std::string sql =
      "SELECT \"receptionInstallmentBookingId\", COALESCE(\"receptionInstallmentSalesInvoiceId\", 0), "
      "COALESCE(\"receptionInstallmentAmount\", 0), COALESCE(\"receptionInstallmentPaidAmount\", 0), "
      "COALESCE(\"receptionInstallmentStatus\", 'Open') FROM \"receptionInstallment\" WHERE "
      "\"receptionInstallmentId\" = ? AND \"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE";
  auto r = q.query_row(ctx, locked ? sql + " WITH LOCK" : sql, {id});
  if (!r) return std::nullopt;
  return InstallmentRead{r->get_int64(0), r->get_int64(1), r->get_decimal(2), r->get_decimal(3), r->get_string(4)};
}

// The part's own checks: "alreadyPaid", then "invalidPartialAmount".
void checkInstallmentTakes(const InstallmentRead& p, Decimal amount) {
  // A part counts as paid by its status or by its sums, whichever says so first.
  if (core::text::equal_fold(p.status, "Paid") || p.amount <= p.paid) throw core::Error::coded(codes::kAlreadyPaid);
  // Overpaying a part is refused and not carried to the next: with 100 due and 40 paid, 60 is
  // taken and 60.01 is not.
  if (amount > roundCents(p.amount - p.paid)) throw core::Error::coded(codes::kInvalidPartialAmount);
}

}  // namespace

// Takes a payment for one installment. The body is checked first, then the part is read again
// under the booking's database lock, a receipt is posted, and the installment and booking are
// updated together in a transaction after it. Once the receipt is posted, a failed update no
// longer answers as a failed payment.
void PayReceptionInstallment(http::Ctx& c) {
  const auto parsed = core::text::parse_int64(c.param("id"));
  if (!parsed || *parsed < 1) throw core::Error::refusal(codes::kInvalidId);
  const int64_t id = *parsed;
  std::optional<InstallmentPayBody> body;
  if (auto j = core::parseJsonBody(c.req().body)) body = InstallmentPayBody::fromJSON(*j);
  if (!body) throw core::Error::refusal(codes::kInvalidBody);
  // Rounded before the test, so an amount such as 0.004 becomes 0.00 and is refused.
  const Decimal amount = roundCents(body->paidAmount.value_or(Decimal()));
  if (!above(amount)) receptionWriteError(core::Error::coded(codes::kInvalidAmount));

  handler::Work w(c, handler::Timeout::Posting);
  ensureMoneyWrites(w);
  const auto& ctx = w.ctx();
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  // This read only serves to find the booking whose lock is needed. Its sums may be out of date by
  // the time the lock is held.
  const std::optional<InstallmentRead> first = readInstallment(ctx, db::Querier(w.db()), id, false);
  if (!first) throw core::Error::refusal(codes::kNotFound);
  // The booking's money queues from here to the reply: a collection of the
  // booking and another payment of this part wait, then see what this one
  // wrote.
  const db::DatabaseLock held(ctx, w.db(), "receptionBooking", first->bookingID);
  // Read again now that the lock is held: a payment that was waited for may have closed or deleted
  // the part.
  const std::optional<InstallmentRead> part = readInstallment(ctx, db::Querier(w.db()), id, false);
  if (!part) throw core::Error::refusal(codes::kNotFound);
  withReceptionReply([&] { checkInstallmentTakes(*part, amount); });
  const auto booking = getReceptionBookingByID(ctx, w.db(), part->bookingID);
  if (!booking) throw core::Error("the installment's booking could not be read");
  // The part's own invoice comes first, then the booking's. Without either there is nothing to
  // post the receipt against, so the payment stops here.
  const int64_t invoice = part->invoiceID > 0 ? part->invoiceID : booking->salesInvoiceID;
  if (invoice <= 0) receptionWriteError(core::Error::coded(codes::kInvalidSalesInvoice));
  // Tested before anything is posted; it also guarantees that the optional holds a value where it
  // is dereferenced below.
  if (body->paymentMethodId.value_or(0) < 1) receptionWriteError(core::Error::coded(codes::kPaymentMethodRequired));

  const BillingActor by{w.branch(), w.user().ID};
  ReceptionReceipt receipt;
  try {
    receipt = createPostedReceptionReceipt(ctx, w.db(), by, invoice, *body->paymentMethodId, body->details, amount,
                                           Decimal(), *booking);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // Reached when the receipt call throws, before the installment or the booking has been
    // changed; the cause goes to the desk as a 400.
    throw core::Error::refusal(400, core::apierr::ClientMessage(&e));
  }
  const std::string note = core::text::trimToVarchar222(body->payNote);
  const std::optional<int64_t> method = body->paymentMethodId;
  try {
    // Only the two updates are tried again, never the receipt. Each try reads the installment and
    // the booking afresh, so a try that was rolled back cannot add the amount twice.
    retryReceptionTx(ctx, w.db(), 3, [&](db::Tx& tx) {
      if (!lockReceptionBookingRow(ctx, tx, part->bookingID)) throw core::Error("the booking is gone");
      const std::optional<InstallmentRead> now = readInstallment(ctx, db::Querier(tx), id, true);
      if (!now) throw core::Error("the installment is gone");
      const Decimal p = roundCents(now->paid + amount);
      // When the part is covered, its own amount is stored as paid, so a rounding difference
      // cannot leave the sum above it.
      const bool done = now->amount <= p;
      tx.exec(ctx,
              "UPDATE \"receptionInstallment\" SET \"receptionInstallmentPaidAmount\" = ?, "
              "\"receptionInstallmentStatus\" = ?, \"receptionInstallmentUserId\" = ?, "
              "\"receptionInstallmentDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionInstallmentId\" = ?",
              {done ? now->amount : p, done ? "Paid" : "Open", by.userID, id});
      // Counted after the update above and in the same transaction, so a part that was just closed
      // is no longer among the open ones.
      const int64_t open = countOpenReceptionInstallments(ctx, tx, part->bookingID);
      auto b = tx.query_row(ctx,
                            "SELECT COALESCE(\"receptionBookingRemainingAmount\", 0), "
                            "COALESCE(\"receptionBookingPaidAmount\", 0) FROM \"receptionBooking\" WHERE "
                            "\"receptionBookingId\" = ?",
                            {part->bookingID});
      // The booking's row was found and locked at the start of this transaction, so the query has
      // a row to read.
      Decimal remaining = roundCents(b->get_decimal(0) - amount);
      if (remaining < Decimal()) remaining = Decimal();
      const Decimal paid = roundCents(b->get_decimal(1) + amount);
      // The booking becomes paid only when nothing remains and no installment is open. If 50
      // remained and 50 is paid while another part is still open, it stays unpaid.
      tx.exec(ctx,
              "UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = ?, \"receptionBookingPaidAmount\" = ?, "
              "\"receptionBookingRemainingAmount\" = ?, \"receptionBookingPayNote\" = ?, "
              "\"receptionBookingPaymentMethodId\" = ?, \"receptionBookingUserId\" = ?, "
              "\"receptionBookingDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingId\" = ?",
              {!above(remaining) && open == 0, paid, remaining, note, *method, by.userID, part->bookingID});
    });
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    // The log names the receipt's document number, so the posted money can be matched by hand to
    // the installment that was not updated.
    core::log_error("reception installment {}: receipt {} posted, the installment and booking not updated: {}", id,
                    receipt.documentNo, e.what());
    // The money is already posted, so the reply is built from the receipt and says that the update
    // after it failed, instead of passing the error on.
    replyCollectSyncFailed(c, receipt);
    return;
  }
  c.json(200,
         ordered_json{{"status", "ok"}, {"receiptVoucherId", receipt.id}, {"receiptDocumentNo", receipt.documentNo}});
}

}  // namespace qorvan::reception

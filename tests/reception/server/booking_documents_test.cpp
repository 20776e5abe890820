// The lines a booking is billed with and the cash tendered mark on a
// receipt's reference: plain rules, no database.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "reception/server/booking_billing.hpp"
#include "vouchers/posted_receipts.hpp"

namespace qorvan::reception {
namespace {

using core::Decimal;

Decimal dec(double v) { return Decimal::from_double(v); }

// Each invoice line becomes one string, kind, source, quantity, price and discount, so a whole
// invoice compares as a vector and a mismatch prints readably. A null sourceId shows as 0, and
// only the unit price is rounded before printing.
std::vector<std::string> shown(const std::vector<sales::SalesInvoiceLineWrite>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    out.push_back(fmt::format("{} {} x{} @{} -{}", l.lineKind, l.sourceId.value_or(0), l.qty.to_string(),
                              l.unitPrice.rounded().to_string(), l.discountAmount.to_string()));
  return out;
}

ReceptionBookingLine line(int64_t service, double amount) {
  ReceptionBookingLine l;
  l.serviceID = service;
  l.amount = dec(amount);
  return l;
}

TEST(ReceptionInvoiceLines, ShareTheDiscountAndBillTheStay) {
  ReceptionBookingRow two;
  two.serviceID = 1;
  // The lines sum to 100, so a discount of 10 splits by amount into 6 and 4.
  two.lines = {line(1, 60), line(2, 40)};
  ReceptionBookingRow three;
  // A discount of 1 over three equal lines gives 0.33 each; the last line takes what is left, 1 -
  // 0.66 = 0.34, so the shares still add up to 1.
  three.lines = {line(1, 1), line(2, 1), line(3, 1)};
  ReceptionBookingRow bare;
  bare.serviceID = 5;
  bare.serviceAmount = dec(80);
  ReceptionBookingRow unpriced = bare;
  // With a zero price the line is priced from what was charged: 70 + 10 = 80.
  unpriced.serviceAmount = Decimal();
  ReceptionBookingRow hourly;
  hourly.serviceID = 5;
  hourly.serviceAmount = dec(20);
  hourly.stayEnabled = true;
  hourly.stayRoomID = 9;
  hourly.stayBillingMode = "hourly";
  // No hours are set, so the stay is billed as one unit at its full amount, and 20 + 50 makes the
  // total of 70.
  hourly.stayAmount = dec(50);
  ReceptionBookingRow lineWithoutService = bare;
  // A line with service 0 is passed over along with its amount of 30; the header's service 5 at 80
  // is billed instead.
  lineWithoutService.lines = {line(0, 30)};
  const struct {
    const char* name;
    ReceptionBookingRow booking;
    double total, discount;
    std::vector<std::string> want;
  } cases[] = {
      {"by amount", two, 90, 10, {"Service 1 x1 @60 -6", "Service 2 x1 @40 -4"}},
      {"the last takes the cent",
       three,
       2,
       1,
       {"Service 1 x1 @1 -0.33", "Service 2 x1 @1 -0.33", "Service 3 x1 @1 -0.34"}},
      {"no lines: the header", bare, 70, 10, {"Service 5 x1 @80 -10"}},
      {"no price: total and discount", unpriced, 70, 10, {"Service 5 x1 @80 -10"}},
      {"lines without a service: the header", lineWithoutService, 80, 0, {"Service 5 x1 @80 -0"}},
      {"hourly stay of no hours", hourly, 70, 0, {"Service 5 x1 @20 -0", "RoomCharge 9 x1 @50 -0"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(receptionInvoiceLines(c.booking, dec(c.total), dec(c.discount))), c.want) << c.name;
}

// The mark is added only when the cash exceeds the amount, printed to two places. Equal or zero
// cash leaves the reference alone, and a mark already present in other letter case is not added
// twice.
TEST(ReceptionReceiptReference, MarksCashHandedOverBeyondTheAmount) {
  const struct {
    const char* ref;
    double tendered, amount;
    const char* want;
  } cases[] = {
      {"REF1", 100, 80, "REF1 cashTendered:100.00"},
      {"REF1", 80, 80, "REF1"},
      {"", 100.005, 80, "cashTendered:100.01"},
      {"already CashTendered:90", 100, 80, "already CashTendered:90"},
      {"REF1", 0, 80, "REF1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vouchers::mergeCashTenderedInstrumentRef(c.ref, dec(c.tendered), dec(c.amount)), c.want) << c.ref;
}

}  // namespace
}  // namespace qorvan::reception

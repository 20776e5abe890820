// A receipt allocating a sales invoice posted while the invoice goes back to
// "Draft": both take the invoice's row lock, so exactly one of them happens.
#include <gtest/gtest.h>

#include <thread>

#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Starts posting a receipt and unposting its invoice on two threads, round after round, with a new
// invoice and receipt each time. The reply to the posting tells which side won, and the other
// reply and both stored statuses must then agree with it.
constexpr int kRounds = 20;

class ReceiptUnpostRace : public VoucherDb {
 protected:
  ts::Reply postReceipt(int64_t vid) {
    return call("POST", "/api/v1/receipt-vouchers/" + std::to_string(vid) + "/post");
  }
  ts::Reply unpostInvoice(int64_t id) {
    return call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/unpost");
  }
  // Builds the column names from the table name, so "salesInvoice" reads "salesInvoiceStatus" by
  // "salesInvoiceId". A missing row gives empty text.
  std::string statusOf(const std::string& table, int64_t id) {
    auto r =
        db()->query_row(ctx(), "SELECT \"" + table + "Status\" FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?",
                        {id});
    return r ? r->get_string(0) : "";
  }
};

TEST_F(ReceiptUnpostRace, ExactlyOneTakesEffect) {
  int receiptsFirst = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t invoice = salesInvoice(100);
    // The receipt allocates the invoice's full 100 but is not yet posted, so the race is over the
    // posting alone.
    const int64_t vid = stored(kReceiptVoucher, receipt(invoice, 100));
    ts::Reply posted, unposted;
    std::thread a([&] { posted = postReceipt(vid); });
    std::thread b([&] { unposted = unpostInvoice(invoice); });
    a.join();
    b.join();
    const std::string receiptStatus = statusOf("receiptVoucher", vid);
    const std::string invoiceStatus = statusOf("salesInvoice", invoice);
    // Either winner is accepted. What must not happen is a posted receipt on a draft invoice, or
    // both requests refused.
    if (posted.status == 200) {
      ++receiptsFirst;
      EXPECT_EQ(refusal(unposted), "400 hasReceiptAllocations") << unposted.res.body;
      EXPECT_EQ(receiptStatus, "Posted");
      EXPECT_EQ(invoiceStatus, "Posted");
    } else {
      EXPECT_EQ(refusal(posted), "400 sourceInvoiceNotPosted") << posted.res.body;
      EXPECT_EQ(unposted.status, 200) << unposted.res.body;
      EXPECT_NE(receiptStatus, "Posted");
      EXPECT_EQ(invoiceStatus, "Draft");
    }
  }
  // Timing decides this number, so it is recorded with the test result and not checked.
  RecordProperty("receiptsFirst", receiptsFirst);
}

}  // namespace
}  // namespace qorvan::vouchers::testing

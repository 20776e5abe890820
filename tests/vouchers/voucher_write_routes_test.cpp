// The write routes of both kinds through the real router: create, update,
// delete and cancel, and what each leaves stored.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/querier.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Sends JSON bodies to the create, update, delete and cancel routes and checks each answer against
// the rows left behind. Vouchers are created through the route, while other statuses are set by
// plain SQL, so a status can be tested without really posting. Triggers and a statement hook bring
// about failures and races in the middle of a request. Line counts add payment and allocation
// lines, so a voucher made from the standard body has 2 live lines.
const std::string kReceipts = "/api/v1/receipt-vouchers";
const std::string kPayments = "/api/v1/payment-vouchers";

class VoucherWrites : public VoucherDb {
 protected:
  json receiptBody(int64_t invoice, double amount) const {
    // One payment line and one allocation of the same amount, so the totals agree. The extra pair
    // of braces makes each list an array holding one object; without it the JSON would be a plain
    // object.
    return {{"customerId", customer},
            {"branchId", branch},
            {"currencyId", currency},
            {"payLines", {{{"paymentMethodId", cash}, {"amount", amount}}}},
            {"allocationLines", {{{"salesInvoiceId", invoice}, {"amount", amount}}}}};
  }
  std::string at(int64_t vid) const { return kReceipts + "/" + std::to_string(vid); }
  int64_t created(const json& body) {
    auto r = send("POST", kReceipts, body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    // Falls back to id 0 when the reply's item has none, after the status check has recorded the
    // failure.
    return r.json()["item"].value("id", int64_t{0});
  }
  int64_t liveLines(int64_t vid) {
    return count(
               "SELECT COUNT(*) FROM \"receiptVoucherPayLine\" WHERE \"receiptVoucherId\" = ? AND "
               "\"receiptVoucherPayLineIsDeleted\" IS DISTINCT FROM TRUE",
               {vid}) +
           count(
               "SELECT COUNT(*) FROM \"receiptVoucherAllocLine\" WHERE \"receiptVoucherId\" = ? AND "
               "\"receiptVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE",
               {vid});
  }
  // Counts soft-deleted vouchers too, so 0 means that no row was left at all.
  int64_t vouchers() { return count("SELECT COUNT(*) FROM \"receiptVoucher\""); }
  void setStatus(int64_t vid, const char* status) {
    // Changes the status column only: no journal entry is made and the lines stay as they are.
    exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherStatus\" = ? WHERE \"receiptVoucherId\" = ?", {status, vid});
  }
};

TEST_F(VoucherWrites, CreateNumbersADraftAndStoresNothingWhenRefused) {
  const int64_t invoice = salesInvoice(500);
  json posted = receiptBody(invoice, 100);
  posted["status"] = "Posted";
  EXPECT_EQ(refusal(send("POST", kReceipts, posted)), "400 usePostOrCancelEndpoint");
  // Valid JSON, but an array where an object is required.
  EXPECT_EQ(refusal(call("POST", kReceipts, "[1]")), "400 invalid request body");
  EXPECT_EQ(vouchers(), 0);

  // A line save that fails (a trigger refuses the amount) leaves no header
  // behind and uses up no number.
  exec("CREATE EXCEPTION \"noSuchLine\" 'line refused'");
  // Refuses the amount 13 only, so the later create with 100 passes while the trigger is still
  // there.
  exec(
      "CREATE TRIGGER \"refuseLine\" FOR \"receiptVoucherPayLine\" BEFORE INSERT AS BEGIN "
      "IF (NEW.\"receiptVoucherPayLineAmount\" = 13) THEN EXCEPTION \"noSuchLine\"; END");
  auto failed = send("POST", kReceipts, receiptBody(invoice, 13));
  EXPECT_NE(failed.status, 201) << failed.res.body;
  EXPECT_EQ(vouchers(), 0);

  auto r = send("POST", kReceipts, receiptBody(invoice, 100));
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json item = r.json()["item"];
  // The first number is still free, so the failed create did not use it up.
  EXPECT_EQ(item["documentNo"], "RV-00001");
  EXPECT_EQ(item["status"], "Draft");
  EXPECT_EQ(item["payLines"].size(), 1u);
  // The whole 500 is still open: a draft's allocation of 100 does not reduce the invoice's
  // balance.
  EXPECT_EQ(item["allocationLines"][0]["openBalance"], 500);

  // The payment side is the same family.
  json bill = {{"vendorId", vendor},
               {"branchId", branch},
               {"currencyId", currency},
               {"payLines", {{{"paymentMethodId", cash}, {"amount", 40}}}},
               {"allocationLines", {{{"purchaseInvoiceId", purchaseInvoice(90)}, {"amount", 40}}}}};
  auto p = send("POST", kPayments, bill);
  ASSERT_EQ(p.status, 201) << p.res.body;
  // Payment vouchers count in a series of their own, starting at 1 although a receipt is already
  // stored.
  EXPECT_EQ(p.json()["item"]["documentNo"], "PV-00001");
  EXPECT_EQ(p.json()["item"]["bankOutTotal"], 40);
}

// A rate with every digit a DECIMAL(18,6) column holds is stored with every
// digit, and so is the base amount it makes: a double on the way keeps
// about 15 of the 18.
TEST_F(VoucherWrites, TheRateKeepsEveryDigitSent) {
  std::string sent = receiptBody(salesInvoice(500), 1).dump();
  // Spliced in as text before the closing brace, because a number put into the json object would
  // become a double and lose digits before it was sent.
  sent.insert(sent.size() - 1, R"(,"exchangeRate":123456789012.345678)");
  auto r = call("POST", kReceipts, sent);
  ASSERT_EQ(r.status, 201) << r.res.body;
  // Both columns are compared as text, so no double is involved in the check either. The payment
  // is 1, so the base total equals the rate.
  EXPECT_EQ(db()->query_row(ctx(),
                            "SELECT CAST(\"receiptVoucherExchangeRate\" AS VARCHAR(40)) || ' ' || "
                            "CAST(\"receiptVoucherBasePaymentTotal\" AS VARCHAR(40)) FROM \"receiptVoucher\" "
                            "WHERE \"receiptVoucherId\" = ?",
                            {r.json()["item"]["id"].get<int64_t>()})
                ->get_string(0),
            "123456789012.345678 123456789012.345678");
}

TEST_F(VoucherWrites, UpdateRewritesOnlyALiveDraft) {
  const int64_t invoice = salesInvoice(500);
  const int64_t vid = created(receiptBody(invoice, 100));
  json edit = receiptBody(invoice, 150);
  // A blank number on update means keep the stored one, not take the next.
  edit["documentNo"] = "";
  auto r = send("PUT", at(vid), edit);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["documentNo"], "RV-00001");
  EXPECT_EQ(r.json()["item"]["paymentTotal"], 150);
  // The old lines went soft-deleted, the new ones are live.
  EXPECT_EQ(liveLines(vid), 2);
  // Two payment line rows in all, the replaced one and the new one, while just one of them is
  // live.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucherPayLine\" WHERE \"receiptVoucherId\" = ?", {vid}), 2);

  // A posted or cancelled voucher is refused before its body is read: the
  // empty body would otherwise answer "customerRequired".
  for (const char* status : {"Posted", "Cancelled"}) {
    setStatus(vid, status);
    EXPECT_EQ(refusal(send("PUT", at(vid), json::object())), "400 documentLocked") << status;
  }
  setStatus(vid, "Draft");

  // Posted by someone else after the pre-check: the lock answers 409.
  std::atomic<bool> once{false};
  // The hook sees every statement and acts on the first that mentions salesReturn, a point after
  // the first status check and before the lock. The atomic flag makes it act once. Joining the
  // other thread means the new status is stored before the request goes on.
  db::testing::setStatementHook([&](std::string_view sql) {
    // Another writer: its own thread, beside the request's transaction.
    if (sql.find("salesReturn") != std::string_view::npos && !once.exchange(true))
      std::thread([&] { setStatus(vid, "Posted"); }).join();
  });
  auto raced = send("PUT", at(vid), receiptBody(invoice, 120));
  // Must be cleared before the test ends, because the hook refers to local variables.
  db::testing::setStatementHook(nullptr);
  // Without this check the test could pass the hook by, with no race having taken place.
  EXPECT_TRUE(once);
  // The same code as the pre-check gives, but with 409: the request was right when it came in and
  // was overtaken.
  EXPECT_EQ(refusal(raced), "409 documentLocked");
  // Still the 150 of the earlier update, so none of the refused 120 was stored.
  EXPECT_EQ(count("SELECT \"receiptVoucherPaymentTotal\" FROM \"receiptVoucher\" WHERE \"receiptVoucherId\" = ?", {vid}),
            150);
}

TEST_F(VoucherWrites, DeleteAndCancelKeepToTheirStatuses) {
  const int64_t invoice = salesInvoice(500);
  const int64_t posted = created(receiptBody(invoice, 10));
  const int64_t cancelled = created(receiptBody(invoice, 20));
  const int64_t draft = created(receiptBody(invoice, 30));
  setStatus(posted, "Posted");

  expectRefusals({
      {"delete posted", "DELETE", at(posted), "", "400 documentLocked"},
      {"cancel posted", "POST", at(posted) + "/cancel", "", "400 documentLocked"},
      {"bad id", "PUT", kReceipts + "/abc", "{}", "400 invalid id"},
      {"bad delete id", "DELETE", kPayments + "/0", "", "400 invalid id"},
      {"missing", "POST", kReceipts + "/999/cancel", "", "404 notFound"},
  });
  // Both refused calls, delete and cancel, left the payment line and the allocation line live.
  EXPECT_EQ(liveLines(posted), 2);

  auto first = call("POST", at(cancelled) + "/cancel");
  ASSERT_EQ(first.status, 200) << first.res.body;
  EXPECT_EQ(first.json()["item"]["status"], "Cancelled");
  EXPECT_EQ(first.json()["item"]["payLines"].size(), 1u);
  // Cancelling twice is allowed and returns the identical item, so a client may repeat the call.
  auto again = call("POST", at(cancelled) + "/cancel");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["item"], first.json()["item"]);
  // Cancelled is final for deletion too: only a draft can be deleted.
  EXPECT_EQ(refusal(call("DELETE", at(cancelled))), "400 documentLocked");

  auto gone = call("DELETE", at(draft));
  ASSERT_EQ(gone.status, 200) << gone.res.body;
  EXPECT_EQ(gone.res.body, R"({"status":"ok"})");
  EXPECT_EQ(liveLines(draft), 0);
  // Every line carries who deleted it and when.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucherPayLine\" p JOIN \"receiptVoucher\" v ON "
                  "v.\"receiptVoucherId\" = p.\"receiptVoucherId\" WHERE p.\"receiptVoucherId\" = ? AND "
                  "p.\"receiptVoucherPayLineUserId\" = v.\"receiptVoucherUserId\" AND "
                  "p.\"receiptVoucherPayLineUserId\" IS NOT NULL",
                  {draft}),
            1);
  EXPECT_EQ(refusal(get(at(draft))), "404 notFound");
  // Unlike a repeated cancel, a repeated delete finds nothing and says so.
  EXPECT_EQ(refusal(call("DELETE", at(draft))), "404 notFound");
}

}  // namespace
}  // namespace qorvan::vouchers::testing

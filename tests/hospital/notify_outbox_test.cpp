// The sender against a stand-in gateway on a free loopback port: the wire
// request, each answer's outcome, a failure final on the test's clock, one
// delivery however batches overlap or stop between call and mark.
#include "hospital_fixture.hpp"

#include <regex>
#include <thread>

#include "hospital/notify_outbox.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_schema.hpp"
#include "vouchers/installment_reminders.hpp"

namespace qorvan::hospital::testing {
namespace {

using NotifySending = HospitalHttp;
using testsupport::StandinReply;

// Sends one row with a token and one without, then compares both requests as the gateway saw them.
TEST_F(NotifySending, TheWireRequestIsTheGatewaysFormat) {
  Gateway gw;
  gateway(gw.url(), "tok-123");
  queue("+201", "a<b");
  ASSERT_EQ(process(), 1);
  // The trailing space must not reach the request: the second message still arrives at the same
  // gateway.
  gateway(gw.url() + " ", "");
  // The token is emptied in the table itself, because saving a blank token through the settings
  // route keeps the stored one.
  exec("UPDATE \"notifyGatewaySetting\" SET \"notifyGatewayToken\" = ''");
  queue("+202", "plain & simple");
  ASSERT_EQ(process(), 1);
  const auto seen = gw.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/send?x=1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].body, R"({"body":"a\u003cb","channel":"SMS","to":"+201"})");
  EXPECT_TRUE(std::regex_match(seen[0].header("idempotency-key"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(seen[1].header("authorization"), "");
  EXPECT_EQ(seen[1].body, R"({"body":"plain \u0026 simple","channel":"SMS","to":"+202"})");
  // The key belongs to the row: two messages must differ in it, or a gateway that drops repeats
  // would swallow the second.
  EXPECT_NE(seen[0].header("idempotency-key"), seen[1].header("idempotency-key"));
}

TEST_F(NotifySending, EachAnswerGivesItsOutcome) {
  struct Case {
    const char* name;
    StandinReply reply;
    std::string status, error;
  };
  // The error text is "HTTP", the status and the reply body, cut to 222 characters: "HTTP 422 "
  // takes 9 and leaves 213 of the 5000. An empty body leaves no trailing space, as in "HTTP 429".
  // Even 429 and 503 fail the row at once.
  const std::vector<Case> cases = {
      {"no content", {204, ""}, "Sent", ""},
      {"refused", {400, "bad"}, "Failed", "HTTP 400 bad"},
      {"long reply", {422, std::string(5000, 'r')}, "Failed", "HTTP 422 " + std::string(213, 'r')},
      {"server error", {500, "oops"}, "Failed", "HTTP 500 oops"},
      {"unavailable", {503, "busy"}, "Failed", "HTTP 503 busy"},
      {"too many", {429, ""}, "Failed", "HTTP 429"},
  };
  Gateway gw;
  gateway(gw.url());
  for (const auto& c : cases) {
    gw.script({c.reply});
    const int64_t row = queue("+201");
    // process() counts the rows it handled, not those delivered, so a failed row gives 1 as well.
    ASSERT_EQ(process(), 1) << c.name;
    EXPECT_EQ(status(row), c.status) << c.name;
    EXPECT_EQ(error(row), c.error) << c.name;
    EXPECT_EQ(text("SELECT TRIM(IIF(\"notifyOutboxSentAt\" IS NULL, 'no', 'yes')) FROM \"notifyOutbox\" WHERE "
                   "\"notifyOutboxId\" = ?",
                   {row}),
              c.status == "Sent" ? "yes" : "no")
        << c.name;
    // Out of the way of the next case.
    exec("UPDATE \"notifyOutbox\" SET \"notifyOutboxIsDeleted\" = TRUE WHERE \"notifyOutboxId\" = ?", {row});
  }
}

TEST_F(NotifySending, QueuedRowsGoFortyAtATimeAndFinalOnesNever) {
  Gateway gw;
  gateway(gw.url());
  std::vector<int64_t> rows;
  // The first row is stored as " queued " to show that the sender trims the status and ignores its
  // case when it picks rows.
  for (int i = 0; i < 41; ++i) rows.push_back(queue(fmt::format("+20{}", i), "m", i == 0 ? " queued " : "Queued"));
  const int64_t failed = queue("+1", "m", "Failed");
  // With 41 queued rows a batch stops at 40, so the row queued last, rows[40], waits for the next
  // call.
  EXPECT_EQ(process(), 40);
  EXPECT_EQ(status(rows[0]), "Sent");
  EXPECT_EQ(status(rows[40]), "Queued");
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(status(rows[40]), "Sent");
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(status(failed), "Failed");
  // 41 requests for 42 rows: the one stored as Failed was never sent.
  EXPECT_EQ(gw.requests().size(), 41u);
}

TEST_F(NotifySending, WithoutAnAddressEveryRowFails) {
  // No gateway is set up in this test, so the row fails with a fixed text and without a network
  // call.
  const int64_t row = queue("+201");
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(status(row), "Failed");
  EXPECT_EQ(error(row), "gatewayUrlMissing");
}

TEST_F(NotifySending, ARedirectElsewhereCarriesNoToken) {
  Gateway other;
  Gateway gw;
  gateway(gw.url(), "tok-123");
  // A 307 makes the client repeat the POST with the same body, so the message still arrives. The
  // target is a second server on another port, which must not receive the bearer token.
  gw.script({{307, "", {}, other.url()}});
  const int64_t row = queue("+201");
  ASSERT_EQ(process(), 1);
  EXPECT_EQ(status(row), "Sent");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("authorization"), "");
  EXPECT_EQ(other.requests()[0].body, R"({"body":"hello","channel":"SMS","to":"+201"})");
  // The idempotency key, unlike the token, does follow the redirect, so the message keeps its
  // identity at the second address.
  EXPECT_EQ(other.requests()[0].header("idempotency-key"), gw.requests()[0].header("idempotency-key"));
}

// A gateway that answers 500 or cannot be reached fails the row for good:
// later batches, however late, never send it again.
TEST_F(NotifySending, AFailedRowIsFinalAndNeverSentAgain) {
  struct Case {
    const char* name;
    bool reachable;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"server error", true, "HTTP 500 down"},
      {"unreachable", false, "Post \""},
  };
  for (const auto& c : cases) {
    Gateway gw;
    // The second reply is a 200 on purpose: a resend would succeed and show up as Sent with a
    // second request.
    gw.script({{500, "down"}, {200, ""}});
    gateway(c.reachable ? gw.url() : testsupport::unusedLoopbackBase() + "/send");
    const int64_t row = queue("+201");
    ASSERT_EQ(process(), 1) << c.name;
    EXPECT_EQ(status(row), "Failed") << c.name;
    EXPECT_NE(error(row).find(c.errorStart), std::string::npos) << c.name << ": " << error(row);
    // The waits add up: the batches run 1 minute, 17 minutes and then a further day after the
    // failure.
    for (chr::minutes wait : {chr::minutes(1), chr::minutes(16), chr::minutes(24 * 60)}) {
      clock.advance(wait);
      EXPECT_EQ(process(), 0) << c.name;
    }
    EXPECT_EQ(status(row), "Failed") << c.name;
    EXPECT_EQ(gw.requests().size(), c.reachable ? 1u : 0u) << c.name;
  }
}

TEST_F(NotifySending, ABatchStoppedAfterTheCallIsSentAgainOnceTheClaimIsStale) {
  Gateway gw;
  gateway(gw.url());
  const int64_t row = queue("+201");
  // Throws after the gateway has answered but before the row is marked: the message is out, yet
  // the table still says Queued.
  hospital::testing::setAfterGatewayCall([](int64_t) { throw core::Error("stopped"); });
  EXPECT_EQ(process(), -1);
  hospital::testing::setAfterGatewayCall(nullptr);
  EXPECT_EQ(status(row), "Queued");
  // The claim is measured on the test's clock: at 4 minutes it still keeps the row from other
  // batches, and at 5 minutes it is stale and the row may be taken again.
  clock.advance(chr::minutes(4));
  EXPECT_EQ(process(), 0);  // the claim still holds
  clock.advance(chr::minutes(1));
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(status(row), "Sent");
  const auto seen = gw.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The resend reuses the first key. That is how the gateway can tell the repeat: two requests,
  // but one delivery.
  EXPECT_EQ(seen[1].header("idempotency-key"), seen[0].header("idempotency-key"));
  EXPECT_EQ(gw.deliveries(), 1);
}

// Four threads run batches over the same 100 rows, three through the process() helper and one by
// calling runNotifyOutbox directly with its own context.
TEST_F(NotifySending, OverlappingBatchesDeliverEachRowOnce) {
  Gateway gw;
  gateway(gw.url());
  for (int i = 0; i < 100; ++i) queue(fmt::format("+3{}", i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round) process();
    });
  }
  threads.emplace_back([&] {
    const core::Context c = core::Context::with_timeout(core::Context::background(), chr::seconds(60));
    for (int round = 0; round < 4; ++round) runNotifyOutbox(c, db(), clock);
  });
  for (auto& t : threads) t.join();
  // The threads may stop with rows still queued, so the rest is drained here. The loop also ends
  // on -1, and the count of Sent rows below would then reveal the failure.
  while (process() > 0) {
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"notifyOutbox\" WHERE \"notifyOutboxStatus\" = 'Sent'"), 100);
  // This is stricter than the delivery count: with no batch interrupted, no row may even be called
  // twice, so the claim alone has to keep the batches apart.
  EXPECT_EQ(gw.requests().size(), 100u);
  EXPECT_EQ(gw.deliveries(), 100);
}

TEST_F(NotifySending, ASalesInstallmentReminderReachesTheGateway) {
  Gateway gw;
  gateway(gw.url(), "tok-123");
  sales::ensureSalesInvoiceSchema(ctx(), db());
  sales::ensureSalesInstallmentSchema(ctx(), db());
  // The phone has outer and inner spaces. Only the outer ones go, so the gateway gets "+966 50".
  const int64_t customer =
      id("INSERT INTO \"account\" (\"accountTxt\", \"accountPhone1\") VALUES ('Salem', ' +966 50 ') "
         "RETURNING \"accountId\"");
  // The customer text on the invoice differs from the account's "Salem". The message uses the
  // invoice's text, and its brackets also test the escaping.
  const int64_t invoice =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerId\", "
         "\"salesInvoiceCustomerTxt\", \"salesInvoiceStatus\") VALUES ('SI-00007', ?, 'Salem <Stores>', 'Posted') "
         "RETURNING \"salesInvoiceId\"",
         {customer});
  // The amount 40.5 appears in the message as 40.50, and the id returned here closes the text
  // after "#".
  const int64_t part =
      id("INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", "
         "\"salesInstallmentDueDate\", \"salesInstallmentAmount\", \"salesInstallmentStatus\") "
         "VALUES (?, '2024-05-01 12:00:00', 40.5, 'Open') RETURNING \"salesInstallmentId\"",
         {invoice});
  // The reminder batch only queues the message; the separate process() call below sends it.
  ASSERT_EQ(vouchers::RunSalesInstallmentDueNotifyBatch(ctx(), db(), clock), 1);
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"notifyOutbox\" WHERE \"notifyOutboxStatus\" = 'Sent' AND "
                  "\"notifyOutboxSentAt\" IS NOT NULL"),
            1);
  const auto seen = gw.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-123");
  // The middle dots go as they are, the angle brackets escaped.
  EXPECT_EQ(seen[0].body, fmt::format("{{\"body\":\"SI-00007 \u00b7 Salem \\u003cStores\\u003e \u00b7 40.50 \u00b7 "
                                      "#{}\",\"channel\":\"SMS\",\"to\":\"+966 50\"}}",
                                      part));
  EXPECT_EQ(gw.deliveries(), 1);
  // A second reminder run that day queues nothing, so nothing more is sent.
  EXPECT_EQ(vouchers::RunSalesInstallmentDueNotifyBatch(ctx(), db(), clock), 0);
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(gw.requests().size(), 1u);
}

}  // namespace
}  // namespace qorvan::hospital::testing

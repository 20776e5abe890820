// The gateway setting through the real router: what a database without a
// row shows, the masked token, the sealed store and its limit, a blank token
// keeping the stored one; the outbox's create route; the late columns.
#include "hospital_fixture.hpp"

#include "db/schema.hpp"

namespace qorvan::hospital::testing {
namespace {

using NotifyGateway = HospitalHttp;

TEST_F(NotifyGateway, NoRowShowsEmptyTextsAndANullChannelShowsSMS) {
  auto r = as("GET", "/notify-gateway-setting");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The dump is compared as a whole, so an extra or missing field fails too. The JSON library
  // writes object keys in sorted order, which makes the text stable.
  EXPECT_EQ(r.json()["item"].dump(), R"({"channelDefault":"","hasToken":false,"tokenMasked":"","url":""})");
  // The direct INSERT below needs the table, so the schema is ensured here.
  ensureNotifyGatewaySchema(ctx(), db());
  exec(
      "INSERT INTO \"notifyGatewaySetting\" (\"notifyGatewayUrl\", \"notifyGatewayIsDeleted\") VALUES ('http://gw', "
      "FALSE)");
  r = as("GET", "/notify-gateway-setting");
  // The channel was left out of the INSERT and is NULL. Only then does SMS appear; with no row at
  // all the text stays empty, as checked above.
  EXPECT_EQ(r.json()["item"]["channelDefault"], "SMS");
  EXPECT_EQ(r.json()["item"]["url"], "http://gw");
}

TEST_F(NotifyGateway, TokensAreMaskedSealedAndBounded) {
  struct Case {
    std::string token;
    int status;
    std::string masked;
  };
  // The lengths sit on the edges. Three characters show none of the token, six show the last four,
  // 134 is the longest accepted and 135 the first refused.
  const std::vector<Case> cases = {
      {"abc", 200, "****"},
      {"abcdef", 200, "****cdef"},
      {std::string(134, 'k'), 200, "****kkkk"},
      {std::string(135, 'k'), 400, ""},
  };
  for (const auto& c : cases) {
    auto r = as("PUT", "/notify-gateway-setting", {{"url", " http://gw "}, {"token", c.token}, {"keepToken", false}});
    ASSERT_EQ(r.status, c.status) << c.token.size() << " " << r.res.body;
    // A refused save must leave the 134-character token in place: the blank-token check after the
    // loop still expects "****kkkk".
    if (c.status != 200) {
      EXPECT_EQ(r.json()["message"], "tokenTooLong");
      continue;
    }
    auto g = as("GET", "/notify-gateway-setting");
    EXPECT_EQ(g.json()["item"]["tokenMasked"], c.masked) << c.token.size();
    EXPECT_EQ(g.json()["item"]["hasToken"], true);
    EXPECT_EQ(g.json()["item"]["url"], "http://gw");
    // The request names no channel, so the save falls back to SMS.
    EXPECT_EQ(g.json()["item"]["channelDefault"], "SMS");
    const std::string stored = text("SELECT \"notifyGatewayToken\" FROM \"notifyGatewaySetting\"");
    // rfind with position 0 matches only at the very start, so this is a prefix test. The next
    // check makes sure the plain token does not occur inside the sealed text.
    EXPECT_EQ(stored.rfind("sec1:", 0), 0u) << stored;
    EXPECT_EQ(stored.find(c.token), std::string::npos);
  }
  // One row, updated by every save.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"notifyGatewaySetting\""), 1);
  // A blank token keeps the stored one, whatever keepToken says.
  ASSERT_EQ(as("PUT", "/notify-gateway-setting", {{"url", "http://other"}, {"token", "  "}, {"keepToken", false}}).status,
            200);
  auto g = as("GET", "/notify-gateway-setting");
  EXPECT_EQ(g.json()["item"]["tokenMasked"], "****kkkk");
  EXPECT_EQ(g.json()["item"]["url"], "http://other");
  EXPECT_EQ(as("PUT", "/notify-gateway-setting", std::string("not json")).status, 400);
}

TEST_F(NotifyGateway, OutboxCreateChecksTheAddressAndDefaultsTheChannel) {
  // An address of blanks and one that is not a string are refused alike, so the sender never gets
  // a row from here without a destination.
  EXPECT_EQ(refusal(as("POST", "/notify-outbox", {{"toAddress", "   "}, {"bodyTxt", "x"}})), "400 invalidBody");
  EXPECT_EQ(refusal(as("POST", "/notify-outbox", {{"toAddress", 5}})), "400 invalidBody");
  auto r = as("POST", "/notify-outbox", {{"toAddress", " +201 "}, {"bodyTxt", "  keep  "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const int64_t row = r.json().value("id", int64_t{0});
  auto l = as("GET", "/notify-outbox");
  ASSERT_EQ(l.status, 200);
  ASSERT_EQ(l.json()["items"].size(), 1u);
  // The address is trimmed to "+201", but the body keeps its outer spaces, since it is the message
  // text itself.
  EXPECT_EQ(l.json()["items"][0].dump(),
            fmt::format(R"({{"bodyTxt":"  keep  ","channel":"SMS","id":{},"status":"Queued","toAddress":"+201"}})",
                        row));
}

TEST_F(NotifyGateway, AnOlderOutboxGainsTheSenderColumnsOnce) {
  ensureNotifyGatewaySchema(ctx(), db());
  // Dropping two columns turns the current table into an older one, which the next ensure call has
  // to complete.
  db()->exec_ddl(ctx(), "ALTER TABLE \"notifyOutbox\" DROP \"notifyOutboxClaimedAt\"");
  db()->exec_ddl(ctx(), "ALTER TABLE \"notifyOutbox\" DROP \"notifyOutboxDeliveryKey\"");
  db::forgetIndexesTriedOn(ctx(), db());
  ensureNotifyGatewaySchema(ctx(), db());
  // The list goes beyond the two dropped columns, to show that the others were kept.
  for (const char* column : {"notifyOutboxClaimedAt", "notifyOutboxDeliveryKey", "notifyOutboxAttemptCount",
                             "notifyOutboxNextAttemptAt", "notifyOutboxErrorTxt", "notifyOutboxSentAt"}) {
    EXPECT_TRUE(db::columnExists(ctx(), db(), "notifyOutbox", column)) << column;
  }
  // Counting DDL statements shows what the column checks cannot: on a complete table, ensuring the
  // schema again issues none.
  const uint64_t before = db::schemaDDLCount();
  ensureNotifyGatewaySchema(ctx(), db());
  EXPECT_EQ(db::schemaDDLCount(), before);
}

TEST_F(NotifyGateway, TheCodeSuggestionsOfWaveHTablesMakeThem) {
  // RDB$RELATIONS is Firebird's catalogue of tables. Quoted names are stored there with their
  // case, so they are matched exactly as written.
  const std::string tables =
      "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('carePackage', 'bloodBankUnit')";
  // Without this zero the final count would prove nothing, as the tables might have been there
  // before the two calls.
  ASSERT_EQ(count(tables), 0);
  for (const char* path : {"/care-packages/suggest-code", "/blood-bank-units/suggest-code"}) {
    auto r = as("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.res.body;
  }
  EXPECT_EQ(count(tables), 2);
}

}  // namespace
}  // namespace qorvan::hospital::testing

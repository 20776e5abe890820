/*
 * Follows a register's cash session through its movements, transfers and close, and checks both
 * the replies and the journal entries they post. The fixture opens one session, and move, close
 * and detail act on sessionID unless told otherwise, so a test that closes the session has to open
 * another before going on. The account card settings are not set by default: a test calls cards
 * when its movements or variances need them, and leaves them out to see the refusal. The entries
 * helper turns the journal into lines of text, which makes a whole posting comparable in one
 * string.
 */
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "sales/till/cash_sessions.hpp"
#include "pos_fixture.hpp"
#include "banking/payment_method_types.hpp"
#include "sales/invoice_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A register "Till A" (card 100) with an open session of opening 100, the
// cashier's; the branch's deposit, withdrawal and variance cards 900, 901
// and 950.
class PosCashMovementsHttp : public testsupport::PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    till = bankAccount("Till A", 100);
    sessionID = open(till, cashier);
  }
  // Not part of SetUp, because some tests need the branch without these settings.
  void cards() {
    setting(branch, "pos.cash.depositClearingAccountCardId", "900");
    setting(branch, "pos.cash.withdrawalDestinationAccountCardId", "901");
    setting(branch, "pos.cash.varianceAccountCardId", "950");
  }
  // An id of 0 means the fixture's session, so case tables can use 0 for the usual one. The caller
  // is the supervisor unless a token is given.
  testsupport::Reply move(const json& body, const std::string& tok = "", int64_t id = 0) {
    return as(tok.empty() ? supervisor : tok, "POST", session(id ? id : sessionID, "movement"), body);
  }
  // Unlike move this goes as the cashier by default, since the limit on what a cashier may close
  // alone is part of what is tested. The extra fields, such as a supervisor's name and password,
  // are sent along with the count.
  testsupport::Reply close(double counted, const std::string& tok = "", const json& extra = json::object()) {
    json b = extra;
    b["countedBalance"] = counted;
    return as(tok.empty() ? cashier : tok, "POST", session(sessionID, "close"), b);
  }
  json detail(int64_t id = 0) { return as(cashier, "GET", session(id ? id : sessionID)).json()["item"]; }
  // "<number> <source> <source id> <notes> | <card> Dr|Cr <amount> ..." of each live entry, in id order.
  std::vector<std::string> entries() {
    // Entries whose deleted flag is NULL count as live, thanks to IS DISTINCT FROM TRUE.
    std::vector<std::string> out;
    db::Rows rows =
        inst.db()->query(inst.ctx(),
                         "SELECT e.\"journalEntryId\", e.\"journalEntryDocumentNo\", e.\"journalEntrySourceType\", "
                         "e.\"journalEntrySourceId\", e.\"journalEntryNotes\" FROM \"journalEntry\" e "
                         "WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 1");
    while (rows.next()) {
      // The entry's id in column 0 stays out of the text and serves only to fetch the lines below;
      // NULL notes become an empty text.
      std::string s = fmt::format("{} {} {} {} |", rows.get_string(1), rows.get_string(2), rows.get_int64(3),
                                  rows.opt_string(4).value_or(""));
      db::Rows lines =
          inst.db()->query(inst.ctx(),
                           "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineDebit\", "
                           "\"journalEntryLineCredit\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                           "ORDER BY \"journalEntryLineSortOrder\", \"journalEntryLineId\"",
                           {rows.get_int64(0)});
      while (lines.next()) {
        // Each line is shown by one side: a debit above zero gives Dr with that amount, and
        // everything else gives Cr with the credit.
        const bool debit = lines.get_decimal(1) > core::Decimal{};
        s += fmt::format(" {} {} {}", lines.get_int64(0), debit ? "Dr" : "Cr",
                         (debit ? lines.get_decimal(1) : lines.get_decimal(2)).to_string());
      }
      out.push_back(s);
    }
    return out;
  }
  // Tests may change sessionID: the closing test points it at the new session after each close.
  int64_t till = 0, sessionID = 0;
};

TEST_F(PosCashMovementsHttp, MovementsByTypeWithTheirEntries) {
  cards();
  // The order of the cases matters, because sumAfter is the running sum of the one session: 0, 0,
  // then 50, then 50 - 20.5 = 29.5. The stored type is compared with its proper spelling, whatever
  // case or blanks were sent.
  struct Case {
    const char* name;
    json body;
    std::string storedType;
    double storedAmount, sumAfter;
    bool entry;
  } cases[] = {
      {"drawer amount is not kept", {{"type", "Drawer"}, {"amount", 25}}, "Drawer", 0, 0, false},
      {"count of nothing", {{"type", "Count"}, {"amount", 0}}, "Count", 0, 0, false},
      {"deposit", {{"type", " deposit "}, {"amount", 50}}, "Deposit", 50, 50, true},
      {"withdraw in lower case",
       {{"type", "withdraw"}, {"amount", 20.5}, {"note", " to the bank "}},
       "Withdraw",
       20.5,
       29.5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = entries().size();
    auto r = move(c.body);
    ASSERT_EQ(r.status, 201) << r.res.body;
    // Kept in a variable because m below refers into it; a reference into the temporary reply
    // would dangle.
    const json j = r.json();
    const json& m = j["item"]["movements"][0];  // newest first
    EXPECT_EQ(m["id"], j["movementId"]);
    EXPECT_EQ(m["type"], c.storedType);
    EXPECT_EQ(m["amount"], c.storedAmount);
    EXPECT_EQ(j["item"]["movementsSum"], c.sumAfter);
    // The opening of 100 plus the movements, so 129.5 after the last case.
    EXPECT_EQ(j["item"]["expectedBalance"], 100 + c.sumAfter);
    // Drawer and Count move no money and post nothing; Deposit and Withdraw post one entry each.
    EXPECT_EQ(entries().size(), before + (c.entry ? 1 : 0));
  }
  // Entries come oldest first but movements newest first, so e[0] belongs to movements[1] and e[1]
  // to movements[0].
  const auto e = entries();
  ASSERT_EQ(e.size(), 2u);
  const json movements = detail()["movements"];
  // A deposit debits the register's card 100 and credits the clearing card 900. The brackets stay
  // empty without a note.
  EXPECT_EQ(e[0], fmt::format("JE-PCM-{} posCashMovement {} POS cash Deposit () | 100 Dr 50 900 Cr 50",
                              movements[1]["id"].get<int64_t>(), movements[1]["id"].get<int64_t>()));
  // The withdrawal turns the sides round: card 901 is debited and the register credited. The note
  // appears trimmed.
  EXPECT_EQ(e[1], fmt::format("JE-PCM-{0} posCashMovement {0} POS cash Withdraw (to the bank) | 901 Dr 20.5 100 Cr 20.5",
                              movements[0]["id"].get<int64_t>()));
  EXPECT_FALSE(movements[0].value("dateTime", "").empty());
}

TEST_F(PosCashMovementsHttp, RefusedMovementsStoreNothing) {
  // Card 0 makes this a register without an account card. It serves as a source through its own
  // session and as the target of a transfer.
  const int64_t bare = bankAccount("Till without card", 0);
  const int64_t bareSession = open(bare, cashier);
  // The account settings are missing in this test on purpose. The case of the register without a
  // card therefore also shows an order: its missing card is reported before the missing clearing
  // setting.
  struct Case {
    const char* name;
    json body;
    int64_t session;
    std::string want;
  } cases[] = {
      {"negative drawer", {{"type", "Drawer"}, {"amount", -1}}, 0, "400 invalidAmount"},
      {"zero deposit", {{"type", "Deposit"}, {"amount", 0}}, 0, "400 invalidAmount"},
      {"unknown type", {{"type", "Refund"}, {"amount", 1}}, 0, "400 invalidMovementType"},
      {"withdraw without note", {{"type", "Withdraw"}, {"amount", 1}, {"note", "  "}}, 0, "400 noteRequired"},
      {"deposit without the clearing setting",
       {{"type", "Deposit"}, {"amount", 5}},
       0,
       "400 depositClearingAccountRequired"},
      {"withdraw without the destination setting",
       {{"type", "Withdraw"}, {"amount", 5}, {"note", "x"}},
       0,
       "400 withdrawalDestinationAccountRequired"},
      {"register without card", {{"type", "Deposit"}, {"amount", 5}}, bareSession, "400 registerGLAccountRequired"},
      {"transfer without target", {{"type", "Transfer"}, {"amount", 5}}, 0, "400 targetRegisterRequired"},
      {"transfer to its own register",
       {{"type", "Transfer"}, {"amount", 5}, {"targetBankAccountId", till}},
       0,
       "400 targetRegisterInvalid"},
      {"transfer to a register without card",
       {{"type", "Transfer"}, {"amount", 5}, {"targetBankAccountId", bare}},
       0,
       "400 targetRegisterGLAccountRequired"},
      {"text amount", {{"type", "Deposit"}, {"amount", "5"}}, 0, "400 invalidBody"},
      {"missing session", {{"type", "Count"}, {"amount", 0}}, 999, "404 notFound"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(move(c.body, "", c.session)), c.want) << c.name;
  // One count for all the cases above: a refusal must not leave a movement behind, whichever rule
  // stopped it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashMovement\""), 0);

  // The status is set directly, so that the session differs from an open one in nothing else. The
  // same Count of 0 is accepted while a session is open.
  exec("UPDATE \"posCashSession\" SET \"posCashSessionStatus\" = 'Closed' WHERE \"posCashSessionId\" = ?", {sessionID});
  EXPECT_EQ(refusal(move({{"type", "Count"}, {"amount", 0}})), "409 registerNotOpen");
}

TEST_F(PosCashMovementsHttp, ATransferMovesCashIntoTheTargetsOpenSession) {
  cards();
  const int64_t target = bankAccount("Till B", 101);
  // The target register exists but has no open session yet, so there is nowhere to book the
  // incoming cash and the source must not be touched either.
  auto r = move({{"type", "Transfer"}, {"amount", 30}, {"note", " "}, {"targetBankAccountId", target}});
  EXPECT_EQ(refusal(r), "409 transferTargetSessionRequired");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashMovement\""), 0);
  EXPECT_TRUE(entries().empty());

  // The same transfer is sent again once the target is open; its opening of 10 shows up in the
  // expected balance below.
  const int64_t targetSession = open(target, supervisor, 10);
  r = move({{"type", "Transfer"}, {"amount", 30}, {"note", " "}, {"targetBankAccountId", target}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json source = r.json()["item"];
  // The blank note counts as none: the text Transfer takes its place, followed by the id of the
  // target register.
  EXPECT_EQ(source["movements"][0]["note"], fmt::format("Transfer [targetBankAccountId:{}]", target));
  EXPECT_EQ(source["movementsSum"], -30.0);
  const json into = detail(targetSession);
  ASSERT_EQ(into["movements"].size(), 1u);
  // The target sees the transfer as a deposit that names the source session. Its expected balance
  // is 10 + 30 = 40.
  EXPECT_EQ(into["movements"][0]["type"], "Deposit");
  EXPECT_EQ(into["movements"][0]["note"], fmt::format("Transfer in from session {}", sessionID));
  EXPECT_EQ(into["movementsSum"], 30.0);
  EXPECT_EQ(into["expectedBalance"], 40.0);
  const auto e = entries();
  ASSERT_EQ(e.size(), 1u);  // the deposit into the target has none of its own
  // One entry covers both movements: the target's card 101 is debited and the source's card 100
  // credited.
  EXPECT_NE(e[0].find("| 101 Dr 30 100 Cr 30"), std::string::npos) << e[0];
}

TEST_F(PosCashMovementsHttp, ClosingStoresTheVarianceAndPostsIt) {
  // An open session's detail before anything happened.
  json d = detail();
  EXPECT_TRUE(d["movements"].is_array() && d["movements"].empty());
  // Null and not 0 while the session is open, as 0 would read as a count that matched.
  EXPECT_TRUE(d["variance"].is_null());
  EXPECT_TRUE(d["countedBalance"].is_null());
  EXPECT_EQ(d["expectedBalance"], 100.0);

  // The counts are set against an expected 100. A cashier alone may be off by 0.5 or exactly 1,
  // while 1.5 takes a supervisor's name and password. A shortage debits the variance card and
  // credits the register; a surplus does the reverse.
  struct Case {
    const char* name;
    double counted;
    json extra;
    bool withCards;
    std::string want;   // "200" or the refusal
    std::string entry;  // the close entry's lines, "" for none
  } cases[] = {
      {"counted as expected", 100, json::object(), false, "200", ""},
      {"a shortage without the variance setting", 99.5, json::object(), false, "400 cashVarianceAccountRequired", ""},
      {"a shortage", 99.5, json::object(), true, "200", "950 Dr 0.5 100 Cr 0.5"},
      {"exactly 1 over", 101, json::object(), true, "200", "100 Dr 1 950 Cr 1"},
      {"1.5 over by a cashier alone", 101.5, json::object(), true, "403 supervisorRequired", ""},
      {"1.5 over with a wrong password",
       101.5,
       {{"supervisorUsername", "chief"}, {"supervisorPassword", "x"}},
       true,
       "403 supervisorRequired",
       ""},
      {"1.5 over with a supervisor",
       101.5,
       {{"supervisorUsername", "chief"}, {"supervisorPassword", "chief-pw-1"}},
       true,
       "200",
       "100 Dr 1.5 950 Cr 1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the cards an earlier case may have set, so that withCards alone decides whether the
    // variance has an account to go to.
    exec("DELETE FROM \"posBranchSetting\"");
    if (c.withCards) cards();
    const auto before = entries();
    auto r = close(c.counted, "", c.extra);
    ASSERT_EQ(r.status == 200 ? "200" : refusal(r), c.want) << r.res.body;
    const auto after = entries();
    // A refused close must change nothing: no entry, and the session still open. The next case
    // then goes on with the same session.
    if (c.want != "200") {
      EXPECT_EQ(after, before);
      EXPECT_EQ(detail()["status"], "Open");
      continue;
    }
    const json closed = r.json()["item"];
    EXPECT_EQ(closed["status"], "Closed");
    EXPECT_EQ(closed["countedBalance"], c.counted);
    // Counted less expected, so a shortage is negative: 99.5 - 100 = -0.5.
    EXPECT_EQ(closed["variance"], c.counted - 100);
    // Closing also lets go of the register: the lock's user and device are cleared.
    EXPECT_TRUE(closed["lockUserId"].is_null());
    EXPECT_EQ(closed["lockDeviceKey"], "");
    if (c.entry.empty()) {
      // A count that matches closes without an entry, which is why the first case passes without
      // the variance setting.
      EXPECT_EQ(after.size(), before.size());
    } else {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back(), fmt::format("JE-PCC-{0} posCashSessionClose {0} POS cash session close variance | {1}",
                                          sessionID, c.entry));
    }
    // What the sales post reads: the session is closed now.
    EXPECT_EQ(pos::loadPosCashSessionByID(inst.ctx(), inst.db(), sessionID)->status, "Closed");
    EXPECT_EQ(refusal(close(c.counted)), "409 registerAlreadyClosed");
    // The next case needs an open session, and the register is free again after the close.
    // Assigning sessionID makes close and detail follow.
    sessionID = open(till, cashier);
  }
  // The session opened at the end of the loop is still open, so the negative count is the only
  // reason for the refusal.
  EXPECT_EQ(refusal(close(-1)), "400 invalidCountedBalance");
}

TEST_F(PosCashMovementsHttp, SalesCashCountsPostedInvoicesCashTenders) {
  // The rows below are inserted by hand, so the invoice tables must exist before the first one.
  sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
  int n = 0;
  // Answers the new invoice's id for pay to hang its lines on; the counter gives each invoice its
  // own document number.
  auto invoice = [&](const char* status, int64_t session) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", "
        "\"salesInvoicePosCashSessionId\", \"salesInvoiceIsDeleted\") VALUES (?, ?, ?, FALSE) "
        "RETURNING \"salesInvoiceId\"",
        {"SI-" + std::to_string(++n), std::string(status), session});
  };
  auto pay = [&](int64_t invoiceID, const std::string& type, int amount, bool deleted = false) {
    exec(
        "INSERT INTO \"salesInvoicePayLine\" (\"salesInvoiceId\", \"salesInvoicePayLinePaymentMethodType\", "
        "\"salesInvoicePayLineAmount\", \"salesInvoicePayLineIsDeleted\") VALUES (?, ?, ?, ?)",
        {invoiceID, type, int64_t{amount}, deleted});
  };
  // Only this invoice counts: it is posted and belongs to the session. Its cash lines give 40 + 7
  // = 47, the second one recognised by the word cash inside a longer name in capitals.
  const int64_t posted = invoice("Posted", sessionID);
  pay(posted, std::string(banking::kPayTypeCash), 40);
  pay(posted, "Petty CASH", 7);
  // Left out are the line of another payment type, the deleted one, and those of the draft, the
  // held invoice and the invoice of another session id.
  pay(posted, "بطاقة", 500);
  pay(posted, "cash", 1000, true);
  pay(invoice("Draft", sessionID), "cash", 300);
  pay(invoice("Held", sessionID), "cash", 300);
  pay(invoice("Posted", sessionID + 1), "cash", 300);
  const json d = detail();
  EXPECT_EQ(d["salesCashTotal"], 47.0);
  // Opening 100 plus 47 of cash sales, without any movement.
  EXPECT_EQ(d["expectedBalance"], 147.0);
  // Counting exactly the expected amount leaves no variance, so the close needs neither a
  // supervisor nor the cards.
  auto r = close(147);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["variance"], 0.0);
}

// Once a route has run on the database, its next calls do no schema work
// (the schema cache remembers the pooled handles' answers, as in the server).
TEST_F(PosCashMovementsHttp, SteadyCashRequestsRunNoSchemaWork) {
  // Tells the schema cache which handles are pooled ones, the main and the files databases.
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  // The check is global, so the destructor takes it out again however the test ends and later
  // tests do not inherit it.
  struct Reset {
    ~Reset() { db::setSchemaCachePoolCheck(nullptr); }
  } reset;
  cards();
  auto round = [&] {
    EXPECT_EQ(move({{"type", "Deposit"}, {"amount", 3}}).status, 201);
    EXPECT_EQ(as(cashier, "GET", session(sessionID)).status, 200);
    EXPECT_EQ(as(cashier, "POST", session(sessionID, "enter"), {{"deviceKey", "till-1"}}).status, 200);
  };
  // The first round may do schema work; the totals are taken after it, and the second round must
  // leave them as they are.
  round();
  const uint64_t ddl = db::schemaDDLCount(), probes = db::schemaProbeCount();
  round();
  // 100 plus two deposits of 3 makes 106, so there is no variance. The close did not run in the
  // first round, yet it must not add schema work either.
  EXPECT_EQ(close(106).status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(db::schemaProbeCount(), probes);
}

}  // namespace

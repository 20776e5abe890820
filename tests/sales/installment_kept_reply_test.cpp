// The whole installment list kept between requests: answered again, reading
// no part, while nothing it reads has changed; built anew after another
// connection writes a part, an invoice or a party it shows, and on a new
// local day.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "core/civil_time.hpp"
#include "core/dbtime.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/kept_replies.hpp"
#include "invoice_writes_fixture.hpp"
#include "sales/installments.hpp"
#include "sales/module.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

// Compares the installment list served through the router with one built directly in a fresh
// snapshot, and tells a kept reply from a rebuilt one by whether the table's record-read counter
// rose. SetUp seeds two posted invoices with three parts each and a draft with one. The tests then
// write rows and list again, run the start's read-ahead steps before the first list, or pass
// chosen times to a separate reply store. The last test needs no database and checks the store's
// own bound, marks and eviction order.
class KeptInstallmentReply : public SalesWrites {
 protected:
  // The base SetUp runs first because the inserts here use the database and branch it provides.
  // The draft's part is due today like some of the posted ones, so only the invoice's status can
  // keep it out of the list.
  void SetUp() override {
    SalesWrites::SetUp();
    sales::ensureSalesInstallmentListIndexes(inst.ctx(), inst.db());
    customer =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\") VALUES ('Lina', 2, 'C-7') "
           "RETURNING \"accountId\"");
    first = invoice("SI-1");
    second = invoice("SI-2");
    // Due yesterday, today and in a month: Overdue, Open, Open.
    for (int64_t inv : {first, second})
      for (int day : {-1, 0, 30}) part(inv, day);
    draft = invoice("SI-3", "Draft");
    part(draft, 0);
  }

  // The customer's name is written into the invoice row itself, while the code lives only in the
  // account row. That is why the cases below change the two in different tables.
  int64_t invoice(const std::string& no, const std::string& status = "Posted") {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
        "\"salesInvoiceCustomerId\", \"salesInvoiceCustomerTxt\") VALUES (?, ?, ?, ?, 'Lina') "
        "RETURNING \"salesInvoiceId\"",
        {no, branch, status, customer});
  }
  // The due date is midnight of the database's current day moved by dayOffset, so -1 gives
  // yesterday. Every part is stored as 'Open' with 10 due and nothing paid; the Overdue seen in
  // replies therefore comes from the date, not from the stored status.
  int64_t part(int64_t inv, int dayOffset) {
    return id(fmt::format("INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", "
                          "\"salesInstallmentDueDate\", \"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", "
                          "\"salesInstallmentStatus\", \"salesInstallmentSortOrder\", \"salesInstallmentIsDeleted\") "
                          "VALUES (?, DATEADD({} DAY TO CAST(CURRENT_DATE AS TIMESTAMP)), 10, 0, 'Open', 1, FALSE) "
                          "RETURNING \"salesInstallmentId\"",
                          dayOffset),
              {inv});
  }

  // The list as a fresh snapshot builds it, nothing kept.
  std::string built(const std::string& status = "") {
    // A new snapshot sees what was committed before it began, and this call is given no reply
    // store, so its text is the yardstick for what the router answers.
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    return sales::salesInstallmentsReplyText(inst.ctx(), tx, {.status = status});
  }
  // The list through the router, and whether it read any part to answer.
  std::string listed(bool* readParts, const std::string& query = "") {
    // Background work an earlier request asked for reads on its own time:
    // the reads counted are this request's.
    app.background.drain();
    // The counter is cumulative, so only its rise across the request matters. A reply served from
    // the store leaves it where it was.
    const int64_t before = recordReads(inst.db(), "salesInstallment");
    const auto r = get("/api/v1/sales-installments" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    *readParts = recordReads(inst.db(), "salesInstallment") > before;
    return r.res.body;
  }

  int64_t customer = 0, first = 0, second = 0, draft = 0;
};

// The cases run in order on one database and each builds on the rows the earlier ones left. The
// draft's rename, for example, must come before its posting, since only a draft's name is hidden
// from the list.
TEST_F(KeptInstallmentReply, AnsweredAgainOnlyWhileNothingItReadsStaysTheSame) {
  bool read = false;
  std::string shown = listed(&read);
  EXPECT_TRUE(read);
  EXPECT_EQ(shown, built());
  // Strictly greater: the store must count something beyond the text of the one reply it has been
  // given.
  ASSERT_GT(app.replies.bytes(), shown.size());
  EXPECT_EQ(listed(&read), shown);
  EXPECT_FALSE(read) << "a second list with nothing changed is the kept one";

  // The parts were inserted with yesterday's first, so the lowest id of this invoice is the
  // overdue one.
  const int64_t firstPart =
      count("SELECT MIN(\"salesInstallmentId\") FROM \"salesInstallment\" WHERE \"salesInstallmentSalesInvoiceId\" = ?",
            {first});
  struct Case {
    const char* name;
    std::string sql;
    // Used for two checks: whether the text differs from the previous reply, and whether the parts
    // were read to make it. A false case must pass both, so rebuilding an identical text would
    // fail too.
    bool changes;  // the list shows the write
  } cases[] = {
      {"a part paid in part",
       fmt::format("UPDATE \"salesInstallment\" SET \"salesInstallmentPaidAmount\" = 4 WHERE \"salesInstallmentId\" = {}",
                   firstPart),
       true},
      {"a part paid",
       fmt::format("UPDATE \"salesInstallment\" SET \"salesInstallmentPaidAmount\" = 10, \"salesInstallmentStatus\" = "
                   "'Paid' WHERE \"salesInstallmentId\" = {}",
                   firstPart),
       true},
      {"only who wrote a part and when",
       fmt::format("UPDATE \"salesInstallment\" SET \"salesInstallmentUserId\" = 7, \"salesInstallmentDateTime\" = "
                   "CURRENT_TIMESTAMP WHERE \"salesInstallmentId\" = {}",
                   firstPart),
       false},
      {"the customer's name on an invoice",
       fmt::format("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Lina B.' WHERE \"salesInvoiceId\" = {}",
                   second),
       true},
      {"the party's code",
       fmt::format("UPDATE \"account\" SET \"accountCode\" = 'C-8' WHERE \"accountId\" = {}", customer), true},
      {"a party's phone, which the list does not show",
       fmt::format("UPDATE \"account\" SET \"accountPhone1\" = '555' WHERE \"accountId\" = {}", customer), false},
      {"a draft's customer name, whose parts the list leaves out",
       fmt::format("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerTxt\" = 'Omar' WHERE \"salesInvoiceId\" = {}",
                   draft),
       false},
      {"a draft invoice written", "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\") VALUES ('Draft')", false},
      {"the draft posted",
       fmt::format("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = {}", draft),
       true},
      {"an invoice cancelled",
       fmt::format("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Cancelled' WHERE \"salesInvoiceId\" = {}",
                   second),
       true},
      {"a part deleted",
       fmt::format("UPDATE \"salesInstallment\" SET \"salesInstallmentIsDeleted\" = TRUE WHERE \"salesInstallmentId\" "
                   "= {}",
                   firstPart),
       true},
      {"a new part of a posted invoice",
       fmt::format("INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
                   "\"salesInstallmentAmount\", \"salesInstallmentSortOrder\") VALUES ({}, CURRENT_TIMESTAMP, 5, 9)",
                   first),
       true},
  };
  // Each case lists twice. The first answer must match a fresh build and read parts only if the
  // write shows; the second must be the kept one, which proves the rebuilt reply was stored.
  for (const Case& c : cases) {
    exec(c.sql);  // another connection than the router's
    const std::string now = listed(&read);
    EXPECT_EQ(now, built()) << c.name;
    EXPECT_EQ(now != shown, c.changes) << c.name;
    EXPECT_EQ(read, c.changes) << c.name << ": a write the list does not show keeps the reply";
    EXPECT_EQ(listed(&read), now) << c.name;
    EXPECT_FALSE(read) << c.name;
    // The next case is compared with the state this one left, not with the list at the start.
    shown = now;
  }

  // "all" in any case is no filter: the same reply.
  EXPECT_EQ(listed(&read, "?status=%20ALL"), shown);
  // The query decodes to " ALL": neither the leading space nor the capitals make it a filter, and
  // the answer comes without reading a part.
  EXPECT_FALSE(read);

  // Each status filter is kept apart, and a write moves every one.
  const std::string overdue = listed(&read, "?status=Overdue");
  EXPECT_EQ(overdue, built("Overdue"));
  // One change to a posted invoice must renew both the filtered and the whole reply. Each call to
  // listed overwrites the flag, so it is checked before the next call.
  exec(fmt::format("UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = 'SI-1b' WHERE \"salesInvoiceId\" = {}",
                   first));
  EXPECT_EQ(listed(&read, "?status=Overdue"), built("Overdue"));
  EXPECT_TRUE(read);
  EXPECT_EQ(listed(&read), built());
  EXPECT_TRUE(read);
}

// Parties written while no list read the counts (an import with the server
// stopped) leave a change row each; a start's reads ahead fold them, so the
// first list sums a few rows, and later changes still show.
TEST_F(KeptInstallmentReply, AStartFoldsTheChangesWrittenBeforeTheFirstList) {
  constexpr int kParties = 600;
  // A single block loops inside the database from 0 to 599, adding codes P-0 to P-599 without a
  // round trip for each party.
  exec(
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < {}) DO BEGIN "
                  "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\") "
                  "VALUES ('Imported ' || :i, 2, 'P-' || :i); i = i + 1; END END",
                  kParties));
  // Runs the module's read-ahead steps by hand, as a start would. The drain after them lets any
  // background work finish before the counter is taken, so its reads are not charged to the first
  // list.
  for (const handler::WarmupStep& step : sales::module().readAhead) step.run(inst.ctx(), inst.db());
  app.background.drain();
  const int64_t before = recordReads(inst.db(), "keptCount");
  bool read = false;
  const std::string shown = listed(&read);
  // With 600 parties imported, summing one change row for each would go far past 100; only folded
  // counts stay under it.
  EXPECT_LT(recordReads(inst.db(), "keptCount") - before, 100) << "the first list summed every imported change";
  EXPECT_EQ(shown, built());
  EXPECT_EQ(listed(&read), shown);
  EXPECT_FALSE(read);
  // A change made after the folding must still move the mark, or the list would go on showing the
  // old code.
  exec(fmt::format("UPDATE \"account\" SET \"accountCode\" = 'C-9' WHERE \"accountId\" = {}", customer));
  const std::string now = listed(&read);
  EXPECT_TRUE(read);
  EXPECT_NE(now, shown);
  EXPECT_EQ(now, built());
}

// Calls the reply function directly with its own store and an explicit time, so a day can pass
// without waiting for the clock or touching the router's kept replies.
TEST_F(KeptInstallmentReply, ANewLocalDayBuildsTheReplyAgain) {
  handler::KeptReplies replies;
  // The parts' due dates come from the database's current date, so the counts below rest on this
  // local day being the same one.
  const core::CivilTime today = core::LocalCivil(handler::wallNowTime());
  auto at = [&](int dayOffset, int hour) {
    namespace chr = std::chrono;
    // Adding days through sys_days carries over month and year ends: 31 January plus 1 becomes 1
    // February, where adding to the day field would give an impossible date.
    const chr::year_month_day d{
        chr::sys_days(chr::year_month_day{chr::year(today.year), chr::month(static_cast<unsigned>(today.month)),
                                          chr::day(static_cast<unsigned>(today.day))}) +
        chr::days(dayOffset)};
    return core::TimeFromLocal(core::CivilTime{static_cast<int>(d.year()),
                                               static_cast<int>(static_cast<unsigned>(d.month())),
                                               static_cast<int>(static_cast<unsigned>(d.day())), hour});
  };
  // Each call opens its own snapshot but shares the store and its "db" key. The shared pointer is
  // returned as it is, so callers can tell the same kept object from an equal text built again.
  auto reply = [&](const core::Time& now, const std::string& status = "") {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    bool due = false;
    return sales::keptSalesInstallmentsReply(inst.ctx(), tx, replies, "db", {.status = status}, now, &due);
  };
  auto overdue = [&](const std::shared_ptr<const std::string>& text) {
    int n = 0;
    const nlohmann::json body = nlohmann::json::parse(*text);
    // The comparison is a bool and adds 1 for each overdue item.
    for (const auto& i : body["items"]) n += i["status"] == "Overdue";
    return n;
  };
  const auto morning = reply(at(0, 1));
  // One part due yesterday on each of the two posted invoices; the draft's part is not listed.
  EXPECT_EQ(overdue(morning), 2);
  // Compares pointers, not text: the very same object must come back 22 hours later.
  EXPECT_EQ(reply(at(0, 23)), morning) << "the same day answers the kept reply";
  // Hour 0 is the first moment of the next day. The two parts due today join the two from
  // yesterday, making 4, while those due in a month stay open.
  const auto tomorrow = reply(at(1, 0));
  EXPECT_NE(tomorrow, morning);
  EXPECT_EQ(overdue(tomorrow), 4) << "the parts due today are overdue after midnight";
  EXPECT_EQ(overdue(reply(at(1, 0), "overdue")), 4);
  // Goes back a day after tomorrow's overdue list was kept. The filter is the same, so only the
  // day can separate the two replies, and the count must return to 2.
  EXPECT_EQ(overdue(reply(at(0, 12), "overdue")), 2) << "a kept reply of one day never serves another";
  // A list of one invoice is built every time.
  db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
  bool due = false;
  // The first result stays alive in this variable, so its address cannot be reused and a different
  // pointer means a second build.
  const auto one =
      sales::keptSalesInstallmentsReply(inst.ctx(), tx, replies, "db", {.salesInvoiceId = first}, at(0, 1), &due);
  EXPECT_NE(sales::keptSalesInstallmentsReply(inst.ctx(), tx, replies, "db", {.salesInvoiceId = first}, at(0, 1), &due),
            one);
}

// The arguments act as a group, a name within it and a mark that must match for a find to succeed.
// With a bound of 4000 and texts of 1000, three entries fit and the fourth forces one out.
TEST(KeptReplies, BoundedInBytesTheLeastRecentlyAnsweredFirst) {
  handler::KeptReplies kept(4000);
  auto text = [](char c) { return std::make_shared<const std::string>(1000, c); };
  kept.keep("a", "x", "1", text('x'));
  kept.keep("a", "y", "1", text('y'));
  kept.keep("b", "x", "1", text('z'));
  // A successful find renews the entry. Without it "x" of "a", kept first, would be the one to go
  // below; now "y" is the oldest.
  ASSERT_NE(kept.find("a", "x", "1"), nullptr);  // now the most recent
  EXPECT_EQ(kept.find("a", "x", "2"), nullptr) << "another mark";
  // Four texts alone make 4000, so whatever is counted beyond them crosses the bound. Dropping "y"
  // is enough, and both "x" entries must survive.
  kept.keep("a", "w", "1", text('w'));  // over the bound: the least recent goes
  EXPECT_EQ(kept.find("a", "y", "1"), nullptr);
  EXPECT_NE(kept.find("a", "x", "1"), nullptr);
  EXPECT_NE(kept.find("b", "x", "1"), nullptr);
  EXPECT_LE(kept.bytes(), 4000u);
  // The mark is not part of what identifies an entry: keeping "2" under the same group and name
  // drops the text for "1" instead of storing both.
  kept.keep("a", "x", "2", text('v'));  // a new mark replaces the old
  EXPECT_EQ(kept.find("a", "x", "1"), nullptr);
  EXPECT_EQ(*kept.find("a", "x", "2"), std::string(1000, 'v'));
  // 5000 exceeds the whole bound, so no eviction could make room. The entry of "b" is still found
  // at the end, so the attempt did not empty the store.
  kept.keep("a", "big", "1", std::make_shared<const std::string>(5000, 'b'));
  EXPECT_EQ(kept.find("a", "big", "1"), nullptr) << "one above the bound is not kept";
  // Drops the entries of one group whatever their name or mark; "b" has an "x" as well and keeps
  // it.
  kept.forget("a");
  EXPECT_EQ(kept.find("a", "x", "2"), nullptr);
  EXPECT_EQ(kept.find("a", "w", "1"), nullptr);
  EXPECT_NE(kept.find("b", "x", "1"), nullptr);
}

}  // namespace
}  // namespace qorvan::testsupport

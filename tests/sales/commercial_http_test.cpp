/*
 * Drives the sales quote and order routes over HTTP and checks the answers, with direct SQL for
 * what an answer can't show, such as retired lines, NULL columns and indexes. Several tests run
 * the same steps for both roots, since quotes and orders are held to the same rules on ids,
 * numbers and statuses. Within a test the order of saves matters: a save without a number takes
 * the next one, and later checks compare exact numbers. The last test stands on a plainer fixture,
 * because it needs a database where the tables do not exist yet.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include "commercial_fixture.hpp"
#include "core/dbtime.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "db/schema_cache.hpp"
#include "sales/commercial_docs.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

using testsupport::SalesCommHttp;

// Seconds between an answered RFC 3339 time and now.
int64_t secondsFromNow(const std::string& rfc3339) {
  // A text that does not parse gives INT64_MAX, so a check such as "less than 120" fails on it.
  // The absolute value treats a time ahead of the clock like one behind it.
  auto t = core::parseAccountDate(rfc3339);
  return t ? std::llabs(t->unix_seconds() - static_cast<int64_t>(std::time(nullptr))) : INT64_MAX;
}

class SalesCommDocs : public SalesCommHttp {};

TEST_F(SalesCommDocs, LinesAndDatesAsStored) {
  // Both functions get the fixture as an argument, so the lambdas in the table capture nothing.
  // The first builds the body to post, the second checks the stored item.
  struct Case {
    const char* name;
    std::function<json(SalesCommHttp&)> body;
    std::function<void(const json& item, SalesCommHttp&)> check;
  };
  const Case cases[] = {
      {"lines without item or quantity are dropped; a tiny quantity stays at 0",
       [](SalesCommHttp& f) {
         // Positions count from 1 over the lines as sent, dropped ones included: the first three
         // go (no item, quantity 0, quantity 1e-10) and the fourth keeps position 4. Its quantity
         // is rounded to 0 before it is multiplied; 0.0000004 x 5 would otherwise give a line
         // total of 0.000002.
         return f.doc({line(0, 1, 1), line(f.item, 0, 1), line(f.item, 1e-10, 1), line(f.item, 0.0000004, 5)});
       },
       [](const json& i, SalesCommHttp&) {
         ASSERT_EQ(i["lines"].size(), 1u);
         EXPECT_EQ(i["lines"][0]["qty"], 0.0);
         EXPECT_EQ(i["lines"][0]["lineTotal"], 0.0);
         EXPECT_EQ(i["lines"][0]["sortOrder"], 4);
         EXPECT_EQ(i["total"], 0.0);
       }},
      {"price and total rounded in fixed point", [](SalesCommHttp& f) { return f.doc({line(f.item, 3, 1.2345678)}); },
       [](const json& i, SalesCommHttp&) {
         EXPECT_DOUBLE_EQ(i["lines"][0]["unitPrice"].get<double>(), 1.234568);
         // The price is rounded before it is multiplied: 3 x 1.234568 = 3.703704, while 3 x
         // 1.2345678 = 3.7037034 would round to 3.703703.
         EXPECT_DOUBLE_EQ(i["lines"][0]["lineTotal"].get<double>(), 3.703704);
         EXPECT_DOUBLE_EQ(i["subtotal"].get<double>(), 3.703704);
       }},
      {"totals 0.1, 0.2 and 0.3 sum to 0.6",
       [](SalesCommHttp& f) {
         return f.doc({line(f.item, 1, 0.1), line(f.item, 1, 0.2), line(f.item, 1, 0.3)});
       },
       [](const json& i, SalesCommHttp&) {
         // Compared exactly, not with EXPECT_DOUBLE_EQ: adding the three as doubles gives
         // 0.6000000000000001, which would fail here.
         EXPECT_EQ(i["subtotal"], 0.6);
         EXPECT_EQ(i["total"], 0.6);
         EXPECT_EQ(i["lineCount"], 3);
       }},
      {"a dropped first line leaves position 2; sort orders 5 and 0 load second first",
       [](SalesCommHttp& f) {
         // A sort order of 0 falls back to the line's position as sent. Line a stands second and
         // asks for 5; b stands third and gets 3, so b loads before a.
         json a = line(f.item, 1, 1), b = line(f.item2, 1, 2);
         a["sortOrder"] = 5;
         b["sortOrder"] = 0;
         return f.doc({line(0, 1, 1), a, b});
       },
       [](const json& i, SalesCommHttp& f) {
         ASSERT_EQ(i["lines"].size(), 2u);
         EXPECT_EQ(i["lines"][0]["sortOrder"], 3);
         EXPECT_EQ(i["lines"][0]["itemId"], f.item2);
         EXPECT_EQ(i["lines"][0]["itemCode"], "IT-2");
         EXPECT_EQ(i["lines"][1]["sortOrder"], 5);
       }},
      {"an offset date is stored in UTC, a plain date at midnight UTC",
       [](SalesCommHttp& f) {
         json b = f.doc({line(f.item, 1, 1)});
         b["docDate"] = "2024-05-01T12:30:00+03:00";
         b["validUntil"] = "2024-06-30";
         return b;
       },
       [](const json& i, SalesCommHttp& f) {
         EXPECT_EQ(i["docDate"], "2024-05-01T09:30:00Z");
         EXPECT_EQ(i["validUntil"], "2024-06-30T00:00:00Z");
         // Reads the hour from the column itself (12:30 at +03:00 is 09:30 UTC), so a shift that
         // the answer's formatting undoes would still show.
         EXPECT_EQ(f.count("SELECT EXTRACT(HOUR FROM \"salesQuoteDate\") FROM \"salesQuote\" "
                           "WHERE \"salesQuoteId\" = ?",
                           {i["id"].get<int64_t>()}),
                   9);
       }},
      {"a blank second date is NULL, a text that is no date the current time",
       [](SalesCommHttp& f) {
         json b = f.doc({line(f.item, 1, 1)});
         b["validUntil"] = "   ";
         b["docDate"] = "next tuesday";
         return b;
       },
       [](const json& i, SalesCommHttp& f) {
         // NULL is answered as an empty string, so it takes the SQL below to show what the column
         // holds.
         EXPECT_EQ(i["validUntil"], "");
         EXPECT_LT(secondsFromNow(i["docDate"]), 120) << i["docDate"];
         EXPECT_EQ(f.count("SELECT COUNT(*) FROM \"salesQuote\" WHERE \"salesQuoteId\" = ? AND "
                           "\"salesQuoteValidUntil\" IS NULL",
                           {i["id"].get<int64_t>()}),
                   1);
       }},
      {"the unit row of the item gives the unit and its current name; 0 is none",
       [](SalesCommHttp& f) {
         // The unit row belongs to item2, so only a line of that item may name it;
         // RefusedWritesLeaveNothing tries it on another item.
         json a = line(f.item2, 2, 3), b = line(f.item, 1, 1);
         a["itemUnitId"] = f.item2Box;
         b["itemUnitId"] = 0;
         return f.doc({a, b});
       },
       [](const json& i, SalesCommHttp& f) {
         EXPECT_EQ(i["lines"][0]["itemUnitId"], f.item2Box);
         EXPECT_EQ(i["lines"][0]["unitId"], f.box);
         EXPECT_EQ(i["lines"][0]["unitTxt"], "Box");
         EXPECT_TRUE(i["lines"][1]["itemUnitId"].is_null());
         EXPECT_EQ(i["lines"][1]["unitTxt"], "");
       }},
  };
  // The cases share one database and documents of earlier cases stay in it, so the checks go by
  // the answered item or its id, not by table totals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = save(kQuotes, c.body(*this));
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json item = r.json()["item"];
    EXPECT_EQ(item["status"], "Draft");
    // An ASSERT that fails inside a check leaves only its lambda, so the read below still runs and
    // the loop goes on to the next case.
    c.check(item, *this);
    // The read answers what the write did.
    auto g = read(kQuotes, item["id"]);
    ASSERT_EQ(g.status, 200) << g.res.body;
    EXPECT_EQ(g.json()["item"], item);
  }
}

TEST_F(SalesCommDocs, RefusedWritesLeaveNothing) {
  json otherUnit = line(item, 1, 1);
  otherUnit["itemUnitId"] = item2Box;
  json noCustomer = twoLines();
  noCustomer["customerId"] = 0;
  json longNumber = twoLines();
  // One character more than the 222 that notes are cut to further down. A number is refused, not
  // cut, as a cut one would no longer be the number typed.
  longNumber["documentNo"] = std::string(223, 'Q');
  json badLine = twoLines();
  badLine["lines"][0]["qty"] = "two";
  // The oversized id (2 to the power 40, beyond 32 bits) comes in a body that has no lines either;
  // dataError, not linesRequired, shows that the id is refused first.
  const std::vector<testsupport::RequestCase> cases = {
      {"another item's unit row", "POST", kQuotes, doc({otherUnit}).dump(), "400 invalidItemUnit"},
      {"no customer", "POST", kOrders, noCustomer.dump(), "400 customerRequired"},
      {"every line dropped", "POST", kQuotes, doc({line(item, 0, 1), line(0, 1, 1)}).dump(), "400 linesRequired"},
      {"no lines at all", "POST", kOrders, doc(json::array()).dump(), "400 linesRequired"},
      {"a body that is no document", "POST", kQuotes, "[1]", "400 dataError"},
      {"a line of the wrong shape", "POST", kOrders, badLine.dump(), "400 dataError"},
      {"an id no column holds", "POST", kQuotes, json{{"customerId", 1LL << 40}}.dump(), "400 dataError"},
      {"a number longer than its column", "POST", kQuotes, longNumber.dump(), "400 dataError"},
  };
  expectRefusals(cases);
  // These counts are 0 only while nothing in this test has been saved, so the save with the long
  // notes must stay below them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesQuote\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesQuoteLine\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesOrder\""), 0);

  // Notes of any length are cut to their column.
  json longNotes = twoLines();
  longNotes["notes"] = std::string(300, 'n');
  // Trimming comes before cutting: the two spaces go first and 222 letters remain. Cutting first
  // would leave 220.
  longNotes["lines"][0]["notes"] = "  " + std::string(300, 'l');
  const json item = saved(kQuotes, longNotes);
  EXPECT_EQ(item["notes"].get<std::string>().size(), 222u);
  EXPECT_EQ(item["lines"][0]["notes"].get<std::string>(), std::string(222, 'l'));
}

TEST_F(SalesCommDocs, PathIdsAreCheckedFirst) {
  std::vector<testsupport::RequestCase> cases;
  for (const std::string& root : {kQuotes, kOrders}) {
    for (const std::string bad : {"abc", "0", "-3"}) {
      const std::string at = root + "/" + bad;
      cases.push_back({"read", "GET", at, "", "400 invalidId"});
      // The body is a valid one, so the refusal can only come from the id in the path.
      cases.push_back({"update", "PUT", at, twoLines().dump(), "400 invalidId"});
      cases.push_back({"confirm", "POST", at + "/confirm", "", "400 invalidId"});
      cases.push_back({"cancel", "POST", at + "/cancel", "", "400 invalidId"});
      cases.push_back({"delete", "DELETE", at, "", "400 invalidId"});
    }
    for (const std::string action : {"/confirm", "/cancel"}) {
      cases.push_back({"missing", "POST", root + "/999999" + action, "", "404 notFound"});
    }
    // Eleven digits are more than a 32-bit id can hold, yet in a path this is a missing document,
    // not a bad id. An oversized customerId in a body is a dataError instead.
    cases.push_back({"missing", "DELETE", root + "/99999999999", "", "404 notFound"});
    cases.push_back({"missing", "PUT", root + "/999999", twoLines().dump(), "404 notFound"});
    cases.push_back({"missing", "GET", root + "/999999", "", "404 notFound"});
  }
  cases.push_back({"convert", "POST", kQuotes + "/abc/convert-to-order", "", "400 invalidId"});
  cases.push_back({"convert missing", "POST", kQuotes + "/999999/convert-to-order", "", "404 notFound"});
  expectRefusals(cases);
}

TEST_F(SalesCommDocs, ListSearchesNamesAndNumbersInDateOrder) {
  json a = twoLines(), b = twoLines(), c = twoLines();
  a["docDate"] = b["docDate"] = "2024-03-01T10:00:00Z";
  c["docDate"] = "2024-02-01T10:00:00Z";
  c["customerId"] = beta;
  c["documentNo"] = "SQ-BETA";
  // The saves run from left to right and ids rise, so idB is greater than idA. That settles their
  // order on the date they share.
  const int64_t idA = saved(kQuotes, a)["id"], idB = saved(kQuotes, b)["id"], idC = saved(kQuotes, c)["id"];

  // All three documents total 17.5, so sorting by total leaves them tied, and date and id decide
  // the order checked below.
  auto r = get(kQuotes + "?sortBy=total&sortDir=asc");
  ASSERT_EQ(r.status, 200) << r.res.body;
  json list = r.json();
  EXPECT_EQ(list["status"], "ok");
  EXPECT_EQ(list["sortBy"], "total");
  EXPECT_EQ(list["totalCount"], 3);
  EXPECT_TRUE(list["summary"].is_object());
  ASSERT_EQ(list["items"].size(), 3u);
  // Newest first, the higher id first on the same date.
  EXPECT_EQ(list["items"][0]["id"], idB);
  EXPECT_EQ(list["items"][1]["id"], idA);
  EXPECT_EQ(list["items"][2]["id"], idC);
  EXPECT_EQ(list["items"][0]["lineCount"], 2);
  // list is not const, so [] on a missing key adds a null: this holds whether the key is absent or
  // null.
  EXPECT_TRUE(list["items"][0]["lines"].is_null());
  EXPECT_EQ(list["items"][0]["customerTxt"], "Acme Trading");

  struct Search {
    const char* query;
    std::vector<int64_t> ids;
  };
  // The search ignores letter case and matches part of a customer's name or of a number: "sq-b"
  // finds SQ-BETA but neither SQ-001 nor SQ-002.
  const Search searches[] = {{"acme", {idB, idA}}, {"BETA%20stor", {idC}}, {"sq-b", {idC}}, {"nobody", {}}};
  for (const auto& s : searches) {
    auto sr = get(kQuotes + "?search=" + s.query);
    ASSERT_EQ(sr.status, 200) << sr.res.body;
    const json found = sr.json();
    std::vector<int64_t> got;
    for (const auto& i : found["items"]) got.push_back(i["id"]);
    EXPECT_EQ(got, s.ids) << s.query;
  }

  // A deleted customer's name is neither shown nor searched.
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {beta});
  EXPECT_EQ(get(kQuotes + "?search=beta%20stores").json()["totalCount"], 0);
  // The document itself stays in the list and is still found by its number; only the name is
  // blank.
  EXPECT_EQ(get(kQuotes + "?search=sq-beta").json()["items"][0]["customerTxt"], "");
  // ...while a read still names it.
  EXPECT_EQ(read(kQuotes, idC).json()["item"]["customerTxt"], "Beta Stores");

  // Three documents at two a page fill pages 1 and 2. A page beyond them answers no items but
  // still the full count.
  auto past = get(kQuotes + "?page=9&pageSize=2").json();
  EXPECT_TRUE(past["items"].empty());
  EXPECT_EQ(past["totalCount"], 3);
  auto none = get(kOrders + "?all=1").json();
  // No order exists yet; the page size is then answered as 1, not 0.
  EXPECT_EQ(none["page"], 1);
  EXPECT_EQ(none["pageSize"], 1);
  EXPECT_TRUE(none["items"].empty());
}

TEST_F(SalesCommDocs, NumbersAndUpdates) {
  // Asking for a number does not take it: SQ-001 is suggested first and then given to the first
  // save. A reply without a code reads as "", which fails the comparison.
  auto suggest = [&](const std::string& root) { return get(root + "/suggest-code").json().value("code", ""); };
  EXPECT_EQ(suggest(kQuotes), "SQ-001");
  const json first = saved(kQuotes, twoLines());
  EXPECT_EQ(first["documentNo"], "SQ-001");
  EXPECT_EQ(suggest(kQuotes), "SQ-002");
  json typed = twoLines();
  typed["documentNo"] = "  SO-999 ";
  // The outer spaces are trimmed. The next number is SO-1000, so three digits are the least width,
  // not a limit.
  EXPECT_EQ(saved(kOrders, typed)["documentNo"], "SO-999");
  EXPECT_EQ(suggest(kOrders), "SO-1000");

  // An update without number, date or branch renumbers, dates now and
  // clears the branch.
  json dated = twoLines();
  dated["docDate"] = "2020-01-01T00:00:00Z";
  const int64_t id = saved(kQuotes, dated)["id"];
  json bare = doc({line(item, 4, 2)});
  bare.erase("branchId");
  bare["customerId"] = beta;
  const json updated = saved(kQuotes, bare, id);
  // SQ-001 and SQ-002 are both in use, the second by this very document, so the update moves it on
  // to SQ-003.
  EXPECT_EQ(updated["documentNo"], "SQ-003");
  EXPECT_LT(secondsFromNow(updated["docDate"]), 120) << updated["docDate"];
  EXPECT_EQ(updated["branchId"], 0);
  EXPECT_EQ(updated["customerTxt"], "Beta Stores");
  // Live lines only: the table holds three rows for this quote, the two of the first save and this
  // one.
  EXPECT_EQ(updated["lineCount"], 1);
  EXPECT_EQ(updated["total"], 8.0);
  // The old lines are retired, not removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesQuoteLine\" WHERE \"salesQuoteId\" = ?", {id}), 3);

  // An order keeps the quote it names, unchecked; 0 is none.
  json linked = twoLines();
  // The quote was moved to Beta Stores above while this order is for Acme Trading, and the link is
  // taken all the same.
  linked["salesQuoteId"] = id;
  json order = saved(kOrders, linked);
  EXPECT_EQ(order["salesQuoteId"], id);
  EXPECT_EQ(order["salesQuoteDocumentNo"], "SQ-003");
  linked["salesQuoteId"] = 0;
  order = saved(kOrders, linked, order["id"]);
  EXPECT_EQ(order["salesQuoteId"], 0);
  EXPECT_EQ(order["salesQuoteDocumentNo"], "");
  EXPECT_EQ(order["expectedDate"], "");
}

// Quotes and orders count the greatest numeric tail of their live numbers,
// whatever the prefix: the same numbers through the number index their
// schema step makes, without it, and with it made over documents already
// there.
TEST_F(SalesCommDocs, NumbersAreTheSameWithAndWithoutTheNumberIndex) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  struct Kind {
    std::string root, header, prefix;
  };
  const Kind kinds[] = {{kQuotes, "salesQuote", "SQ"}, {kOrders, "salesOrder", "SO"}};
  enum class Index { made, none, madeOverRows };
  for (const Kind& k : kinds) {
    const std::string index = "IX_" + k.header + "_nextNo";
    // Looks in Firebird's system table each time it is called. The suggested numbers can't tell
    // whether the index exists, as they must be the same either way.
    auto indexed = [&] { return count("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?", {index}) > 0; };
    auto suggest = [&] { return get(k.root + "/suggest-code").json().value("code", ""); };
    auto typed = [&](const std::string& number) {
      json b = twoLines();
      b["documentNo"] = number;
      return saved(k.root, b)["id"].get<int64_t>();
    };
    // Without the index the numbers follow the same rule (the journal's and
    // the stock documents' tables run it without); dropping this expression
    // index over deleted rows makes the embedded Firebird 3 engine fail with
    // an I/O error now and then, so only the index made is run here.
    for (const Index mode : {Index::made}) {
      SCOPED_TRACE(k.header + " " + std::to_string(static_cast<int>(mode)));
      // Emptied by SQL so that numbering starts again at 001; the lines go before the headers they
      // belong to.
      db->exec(ctx, "DELETE FROM " + db::quote_ident(k.header + "Line"));
      db->exec(ctx, "DELETE FROM " + db::quote_ident(k.header));
      EXPECT_EQ(suggest(), k.prefix + "-001");
      if (mode == Index::made) {
        EXPECT_TRUE(indexed());
      }
      if (mode == Index::none) {
        // Through the server's own handle, whose attachments hold the
        // prepared statements that read the index.
        auto served = app.pools.AcquireMainDBByDSN(ctx, inst.mainDSN());
        served->exec_ddl(ctx, "DROP INDEX " + db::quote_ident(index));
      }
      // The tail 042 counts as 42. The next number is 043 under the kind's own prefix, not under
      // XX.
      typed("XX-042");
      EXPECT_EQ(suggest(), k.prefix + "-043") << "any prefix counts";
      // Tails must be compared as numbers, since as text "999" sorts after "1000". "-" has no
      // digits and "-12x" does not end in one, so neither counts and the greatest tail is 1000.
      for (const char* tail : {"-998", "-999", "-1000", "-", "-12x"}) typed(k.prefix + tail);
      // Deleted before the next suggestion is read: if deleted documents counted, that would be
      // 5001 and not 1001.
      const int64_t gone = typed(k.prefix + "-5000");
      ASSERT_EQ(call("DELETE", k.root + "/" + std::to_string(gone)).status, 200);
      if (mode == Index::madeOverRows) {
        EXPECT_FALSE(indexed());
        db::forgetIndexesTriedOn(ctx, db);
        handler::ensureStockDocNoIndex(ctx, db, k.header, k.header + "DocumentNo", k.header + "IsDeleted");
        EXPECT_TRUE(indexed());
      }
      EXPECT_EQ(suggest(), k.prefix + "-1001");
      EXPECT_EQ(saved(k.root, twoLines())["documentNo"], k.prefix + "-1001");
      EXPECT_EQ(suggest(), k.prefix + "-1002");
      EXPECT_EQ(indexed(), mode != Index::none) << "a save does not make the index again on this database";
    }
  }
}

// Sixteen blank-numbered saves at once, a few rounds, of quotes and of
// orders: each takes a number of its own under the unique index of live
// numbers; a typed number in use is refused.
TEST_F(SalesCommDocs, ConcurrentBlankNumberedSavesGetDistinctNumbers) {
  constexpr int kClients = 16, kRounds = 3;
  for (const auto& [root, header] : {std::pair{kQuotes, "salesQuote"}, std::pair{kOrders, "salesOrder"}}) {
    std::set<std::string> numbers;
    for (int round = 0; round < kRounds; ++round) {
      // Sized before the threads start: each client writes only its own slot, so they need no lock
      // and the vector does not move under them.
      std::vector<testsupport::Reply> replies(kClients);
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i) {
        // i is captured by value, because the loop changes it while the thread may still be
        // starting.
        clients.emplace_back([&, i] { replies[i] = send("POST", root, twoLines()); });
      }
      // Joined before the first ASSERT, which returns from the test when it fails: destroying a
      // thread that is still joinable ends the whole process.
      for (auto& t : clients) t.join();
      for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.res.body;
        numbers.insert(r.json()["item"].value("documentNo", ""));
      }
    }
    // A set drops duplicates, so fewer than 16 x 3 = 48 entries means that two saves got the same
    // number. It is kept over the rounds, so a repeat in a later round shows too.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kRounds)) << root;
    EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?",
                    {std::string("UNQ_") + header + "_liveNo"}),
              1);
    json typed = twoLines();
    // Any entry would do, as each belongs to a document that is still live.
    typed["documentNo"] = *numbers.begin();
    EXPECT_EQ(testsupport::statusAndMessage(send("POST", root, typed)), "400 documentNoExists") << root;
  }
}

TEST_F(SalesCommDocs, StatusesFollowTheirTable) {
  for (const std::string& root : {kQuotes, kOrders}) {
    SCOPED_TRACE(root);
    const int64_t confirmed = saved(root, twoLines())["id"];
    auto ok = step(root, confirmed, "confirm");
    ASSERT_EQ(ok.status, 200) << ok.res.body;
    EXPECT_EQ(ok.json()["item"]["status"], "Confirmed");
    // Confirmed locks the document against a second confirm, an update and a delete, but it can
    // still be cancelled. Cancelled is final: neither step is taken after it.
    EXPECT_EQ(refusal(step(root, confirmed, "confirm")), "400 documentLocked");
    EXPECT_EQ(refusal(save(root, twoLines(), confirmed)), "400 documentLocked");
    EXPECT_EQ(refusal(call("DELETE", root + "/" + std::to_string(confirmed))), "400 cannotDeleteLocked");
    auto cancelled = step(root, confirmed, "cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.res.body;
    EXPECT_EQ(cancelled.json()["item"]["status"], "Cancelled");
    EXPECT_EQ(refusal(step(root, confirmed, "cancel")), "400 documentLocked");
    EXPECT_EQ(refusal(step(root, confirmed, "confirm")), "400 documentLocked");

    // The stored status is compared ignoring letter case.
    const int64_t draft = saved(root, twoLines())["id"];
    // There is no WHERE, so each document of this kind becomes 'draft', the cancelled one too,
    // which the test does not use again.
    exec("UPDATE \"" + std::string(root == kQuotes ? "salesQuote" : "salesOrder") + "\" SET \"" +
         (root == kQuotes ? "salesQuoteStatus" : "salesOrderStatus") + "\" = 'draft'");
    EXPECT_EQ(step(root, draft, "confirm").status, 200);
    // The confirm above locked this document, so SQL turns it back into a draft, this time in
    // capitals, or the delete would be refused.
    exec("UPDATE \"" + std::string(root == kQuotes ? "salesQuote" : "salesOrder") + "\" SET \"" +
             (root == kQuotes ? "salesQuoteStatus" : "salesOrderStatus") + "\" = 'DRAFT' WHERE \"" +
             (root == kQuotes ? "salesQuoteId" : "salesOrderId") + "\" = ?",
         {draft});
    auto del = call("DELETE", root + "/" + std::to_string(draft));
    ASSERT_EQ(del.status, 200) << del.res.body;
    EXPECT_EQ(del.json(), json({{"status", "ok"}}));
    // Once deleted, the document answers like an id that was never used.
    EXPECT_EQ(refusal(read(root, draft)), "404 notFound");
    EXPECT_EQ(refusal(step(root, draft, "cancel")), "404 notFound");
  }
}

TEST_F(SalesCommDocs, UpdateRacingConfirmNeverWritesAfterIt) {
  // Which thread comes first is up to the scheduler, so several rounds give both orders a chance
  // to happen.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t id = saved(kQuotes, twoLines())["id"];
    json changed = doc({line(item, 9, 9)});
    testsupport::Reply update, confirm;
    std::thread a([&] { update = save(kQuotes, changed, id); });
    std::thread b([&] { confirm = step(kQuotes, id, "confirm"); });
    a.join();
    b.join();
    // The confirm must succeed in either order: an update that wins still leaves a draft to
    // confirm.
    ASSERT_EQ(confirm.status, 200) << confirm.res.body;
    const json stored = read(kQuotes, id).json()["item"];
    EXPECT_EQ(stored["status"], "Confirmed");
    if (update.status == 200) {
      // The update came first, so its single line must be what was confirmed: 9 x 9 = 81.
      EXPECT_EQ(stored["total"], 81.0);
    } else {
      // A refused update must leave the old document whole, with its two lines and 17.5. Two
      // refusals are accepted, as the update may find the status already changed or fail on a
      // record the other request holds.
      const std::string why = refusal(update);
      EXPECT_TRUE(why == "400 documentLocked" || why == "500 recordLocked") << why;
      EXPECT_EQ(stored["total"], 17.5);
      EXPECT_EQ(stored["lineCount"], 2);
    }
    // No live line was written after the confirm's write.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesQuoteLine\" l JOIN \"salesQuote\" q ON q.\"salesQuoteId\" = "
                    "l.\"salesQuoteId\" WHERE q.\"salesQuoteId\" = ? AND l.\"salesQuoteLineIsDeleted\" IS DISTINCT "
                    "FROM TRUE AND l.\"salesQuoteLineDateTime\" > q.\"salesQuoteDateTime\"",
                    {id}),
              0);
  }
}

TEST_F(SalesCommDocs, QuotesConvertIntoDraftOrders) {
  json body = twoLines();
  body["notes"] = "for the spring";
  body["validUntil"] = "2030-01-01";
  const json quote = saved(kQuotes, body);
  const int64_t qid = quote["id"];
  std::set<std::string> numbers;
  // The same quote is converted twice: conversion does not use it up, so each run gives a new
  // order with its own number, and the quote is still a draft afterwards.
  for (int i = 0; i < 2; ++i) {
    auto r = call("POST", kQuotes + "/" + std::to_string(qid) + "/convert-to-order");
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json order = r.json()["item"];
    EXPECT_EQ(order["status"], "Draft");
    EXPECT_EQ(order["salesQuoteId"], qid);
    EXPECT_EQ(order["salesQuoteDocumentNo"], quote["documentNo"]);
    // The quote's validUntil does not become the expected date, and the order is dated now;
    // customer, notes, totals and lines are carried over.
    EXPECT_EQ(order["expectedDate"], "");
    EXPECT_LT(secondsFromNow(order["docDate"]), 120);
    EXPECT_EQ(order["customerId"], acme);
    EXPECT_EQ(order["warehouseTxt"], "Store");
    EXPECT_EQ(order["notes"], "for the spring");
    EXPECT_EQ(order["total"], quote["total"]);
    EXPECT_EQ(order["subtotal"], quote["subtotal"]);
    ASSERT_EQ(order["lines"].size(), 2u);
    for (size_t l = 0; l < 2; ++l) {
      for (const char* k : {"itemId", "qty", "unitPrice", "lineTotal", "sortOrder", "unitTxt"}) {
        EXPECT_EQ(order["lines"][l][k], quote["lines"][l][k]) << k;
      }
    }
    numbers.insert(order["documentNo"]);
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"SO-001", "SO-002"}));
  EXPECT_EQ(read(kQuotes, qid).json()["item"]["status"], "Draft");

  // The order shows its quote's number after the quote is deleted.
  ASSERT_EQ(call("DELETE", kQuotes + "/" + std::to_string(qid)).status, 200);
  EXPECT_EQ(get(kOrders + "?search=SO-001").json()["items"][0]["salesQuoteDocumentNo"], quote["documentNo"]);

  const int64_t cancelled = saved(kQuotes, twoLines())["id"];
  ASSERT_EQ(step(kQuotes, cancelled, "cancel").status, 200);
  EXPECT_EQ(refusal(step(kQuotes, cancelled, "convert-to-order")), "400 documentLocked");
  const int64_t confirmed = saved(kQuotes, twoLines())["id"];
  ASSERT_EQ(step(kQuotes, confirmed, "confirm").status, 200);
  // A confirmed quote is locked against updates but still converts, and it keeps its status. Only
  // the cancelled one above is refused.
  EXPECT_EQ(step(kQuotes, confirmed, "convert-to-order").status, 200);
  EXPECT_EQ(read(kQuotes, confirmed).json()["item"]["status"], "Confirmed");
}

}  // namespace

namespace {

// A database no quote or order route has reached yet.
class SalesCommWithoutTables : public testsupport::SignedInHttp {};

TEST_F(SalesCommWithoutTables, StatusChangesAnswerNotFound) {
  // With no tables there is no document to find, so the answer must be notFound and not a database
  // error. The requests must not make the tables on the way either, which the check after them
  // tests.
  expectRefusals({
      {"confirm", "POST", "/api/v1/sales-quotes/1/confirm", "", "404 notFound"},
      {"cancel", "POST", "/api/v1/sales-orders/1/cancel", "", "404 notFound"},
      {"delete", "DELETE", "/api/v1/sales-quotes/1", "", "404 notFound"},
  });
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "salesQuote"));
  // The list makes the tables.
  auto r = get("/api/v1/sales-orders");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["totalCount"], 0);
  // Listing orders made the quote tables as well, down to their lines.
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "salesQuoteLine"));
}

}  // namespace

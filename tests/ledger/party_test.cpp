// Parties on a fresh database, driven as the routes drive them: the ensures
// on the handle, then one flow inside one committed transaction (rolled back
// when it throws).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "handler/item_barcodes.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/ledger_fixture.hpp"
#include "ledger/parties.hpp"
#include "ledger/party_cards.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;

// Checks the ledger's party functions through the replies they give, the rows they leave and the
// refusals they raise. The fixture's create and update parse a JSON body, run the ensures and then
// call the ledger function inside one transaction. Where a refusal is expected, answerOf turns it
// into text such as "409 codeExists", so tables of cases can compare it. Cards, journals and flags
// are read back with direct SQL, independent of the functions under test. Tests that plant or
// alter rows by SQL need the tables to exist first, which is why several start with an ensure.
class PartyDb : public LedgerDb {
 public:
  // Runs on the handle, before the transaction of the flow opens. The helpers that write or list
  // call it again each time, so both ensures must stand being repeated on a database that already
  // has its schema.
  void ensure() {
    ensureAccountSchema(ctx, db);
    ensureJournalSchema(ctx, db);
  }
  ordered_json create(int type, const json& body) {
    auto req = parsed<AccountWriteRequest>(body);
    ensure();
    return inTx([&](db::Tx& tx) { return createAccount(ctx, tx, type, req, 7); });
  }
  std::optional<ordered_json> update(int64_t id, const json& body) {
    auto req = parsed<AccountWriteRequest>(body);
    ensure();
    return inTx([&](db::Tx& tx) { return updateAccount(ctx, tx, id, req, 7); });
  }
  void remove(int64_t id) {
    ensure();
    inTx([&](db::Tx& tx) { deleteAccount(ctx, tx, id, 7); });
  }
  // Listing also needs the party search index, which ensure() leaves out. A test that calls
  // listAccounts directly gets the index only from an earlier list() on the same database.
  PartyListPage list(int type, http::ListQuery q = allRows()) {
    ensure();
    ensurePartySearchIndex(ctx, db);
    return inTx([&](db::Tx& tx) { return listAccounts(ctx, tx, {.Type = type}, q); });
  }
  // Runs no ensure, so the account table must already be there. An id without a live row throws
  // core::Error instead of giving an empty result.
  ordered_json read(int64_t id) {
    return inTx([&](db::Tx& tx) { return loadAccountRow(ctx, tx, id); });
  }
  // Counts deleted rows too, so a soft delete doesn't lower it, while a creation that was not
  // rolled back shows.
  int64_t parties() { return count("SELECT COUNT(*) FROM \"account\""); }
  // The table probe comes first because counting a missing table would fail, where the wanted
  // answer is 0.
  int64_t journals() { return tableThere("journalEntry") ? count("SELECT COUNT(*) FROM \"journalEntry\"") : 0; }
  // A party row with only a type and a code, as older data may hold.
  void addParty(int type, const std::string& code, bool deleted = false) {
    db->exec(ctx, "INSERT INTO \"account\" (\"accountType\", \"accountCode\", \"accountIsDeleted\") VALUES (?, ?, ?)",
             {static_cast<int64_t>(type), code, deleted});
  }
  // Sets no parent id: the code tests built on these rows show that numbering goes by the text of
  // the code, not by the parent link.
  void addCard(const std::string& code) {
    db->exec(ctx,
             "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
             "VALUES (?, ?, 'detail')",
             {code, "card " + code});
  }
};

TEST_F(PartyDb, VendorWithCreditOpeningOwnsItsCardAndItsJournal) {
  // The body names no card, yet the reply shows createSubAccountCard true: an omitted flag means
  // that the party gets a card of its own.
  auto item = create(1, {{"txt", "Vendor A"}, {"openingBalance", 100}, {"openingBalanceSide", "credit"}});
  const int64_t id = item["id"];
  EXPECT_EQ(item["balance"], 100.0);
  EXPECT_EQ(item["createSubAccountCard"], true);
  EXPECT_EQ(item["type"], 1);
  const int64_t card = item["accountCardId"];
  // The self-join fetches the parent's code along with the card. A type 1 party hangs under "211",
  // and the first child there is numbered 001, giving "211-001".
  auto c = db->query_row(ctx,
                         "SELECT c.\"accountCardCode\", c.\"accountCardTxt\", p.\"accountCardCode\", "
                         "c.\"accountCardOwnerAccountId\", c.\"accountCardType\" FROM \"accountCard\" c "
                         "JOIN \"accountCard\" p ON p.\"accountCardId\" = c.\"accountCardMainParentId\" "
                         "WHERE c.\"accountCardId\" = ?",
                         {card});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_string(0), "211-001");
  EXPECT_EQ(c->get_string(1), "Vendor A");
  EXPECT_EQ(c->get_string(2), "211");
  EXPECT_EQ(c->get_int64(3), id);
  EXPECT_EQ(c->get_string(4), "detail");
  EXPECT_EQ(item["accountCardParentId"], cardID("211"));

  // No WHERE is needed: the database is fresh and one party with an opening amount has been
  // created, so this is its entry.
  auto e = db->query_row(ctx,
                         "SELECT \"journalEntryId\", \"journalEntryDocumentNo\", \"journalEntrySourceType\", "
                         "\"journalEntrySourceId\", \"journalEntryDebitTotal\", \"journalEntryNotes\" "
                         "FROM \"journalEntry\"");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get_string(1), "JE-OB-" + std::to_string(id));
  EXPECT_EQ(e->get_string(2), "accountOpeningBalance");
  EXPECT_EQ(e->get_int64(3), id);
  EXPECT_EQ(e->get_decimal(4).to_string(), "100");
  EXPECT_EQ(e->get_string(5), "Party opening balance");
  // ORDER BY 1 sorts by the line's sort order, which fixes the party's line first and the
  // balancing line second for the checks below.
  db::Rows lines = db->query(ctx,
                             "SELECT \"journalEntryLineSortOrder\", \"journalEntryLineAccountCardId\", "
                             "\"journalEntryLineAccountId\", \"journalEntryLineDebit\", \"journalEntryLineCredit\", "
                             "\"journalEntryLineNotes\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                             "ORDER BY 1",
                             {e->get_int64(0)});
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_TRUE(lines.next());
  EXPECT_EQ(lines.get_int64(1), card);
  EXPECT_EQ(lines.opt_int64(2), id);
  EXPECT_EQ(lines.get_decimal(3).to_string(), "0");
  EXPECT_EQ(lines.get_decimal(4).to_string(), "100");
  EXPECT_EQ(lines.get_string(5), "Party");
  ASSERT_TRUE(lines.next());
  EXPECT_EQ(lines.get_int64(1), cardID("33"));
  // Just the party's own line carries the party id. The balancing line on card "33" has none, so
  // the amount isn't counted for the party twice, once on each side.
  EXPECT_FALSE(lines.opt_int64(2).has_value());
  EXPECT_EQ(lines.get_decimal(3).to_string(), "100");
  EXPECT_EQ(lines.get_decimal(4).to_string(), "0");

  // The next vendor's card takes the next number; a debit opening reads negative.
  auto next = create(1, {{"txt", "Vendor B"}, {"openingBalance", 40}, {"openingBalanceSide", "debit"}});
  EXPECT_EQ(next["balance"], -40.0);
  EXPECT_EQ(next["accountCardTxt"], "Vendor B");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardCode\" = '211-002'"), 1);
}

// The side gives the sign and the amount its size: -250 with credit is 250, and 12.5 with " Debit
// " is -12.5. An empty side counts as credit. An amount too small to matter gives 0 before the
// side is judged, so 0.0000004 passes even with "sideways". The signed "balance" is used when
// openingBalance is absent; an explicit 0 wins over a balance of -40.
TEST(PartyOpeningBalance, SignedAmountByTable) {
  struct Case {
    json body;
    std::string want;  // the amount, or the failure's code
  } cases[] = {
      {{{"openingBalance", 0.0000004}, {"openingBalanceSide", "sideways"}}, "0"},
      {{{"openingBalance", 5}, {"openingBalanceSide", "sideways"}}, "invalidOpeningBalanceSide"},
      {{{"openingBalance", -250}, {"openingBalanceSide", "credit"}}, "250"},
      {{{"openingBalance", 12.5}, {"openingBalanceSide", " Debit "}}, "-12.5"},
      {{{"openingBalance", 3}, {"openingBalanceSide", "D"}}, "-3"},
      {{{"openingBalance", 3}, {"openingBalanceSide", ""}}, "3"},
      {{{"openingBalance", 3}, {"openingBalanceSide", "cr"}}, "invalidOpeningBalanceSide"},
      {{{"balance", -40}}, "-40"},
      {{{"balance", -40}, {"openingBalance", 0}}, "0"},
      {json::object(), "0"},
  };
  for (const auto& c : cases) {
    auto req = AccountWriteRequest::fromJSON(c.body);
    // Parsing must accept even the unknown sides; their refusal comes from
    // resolveOpeningBalanceSigned, inside the try.
    ASSERT_TRUE(req) << c.body.dump();
    std::string got;
    try {
      got = resolveOpeningBalanceSigned(*req).to_string();
    } catch (const core::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.want) << c.body.dump();
  }
}

// An offset is turned into UTC, so 10:30+02:00 reads back as 08:30Z. Midnight UTC reads back as
// the bare date, and a blank as an empty string.
TEST_F(PartyDb, DatesReadBackAsWrittenAndBadOnesAreRefused) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"2024-03-05", "2024-03-05"},
      {"2024-03-05T10:30:00+02:00", "2024-03-05T08:30:00Z"},
      {"2024-03-05T00:00:00Z", "2024-03-05"},
      {"  ", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each party its own name, since a second party of the same type and name
    // would be refused. The checks then cover both paths: addDate from a fresh read, birthDate
    // from the reply of the creation.
    auto item = create(2, {{"txt", "dated " + std::to_string(++n)}, {"addDate", c.in}, {"birthDate", c.in}});
    EXPECT_EQ(read(item["id"])["addDate"], c.out) << c.in;
    EXPECT_EQ(item["birthDate"], c.out) << c.in;
  }
  // Three different faults: the wrong layout, a day that February lacks, and a month and day
  // without leading zeros.
  for (const char* bad : {"05/03/2024", "2024-02-30", "2024-3-5"}) {
    EXPECT_EQ(answerOf([&] { create(2, {{"txt", "bad date"}, {"date2", bad}}); }), "400 invalidDate") << bad;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountTxt\" = 'bad date'"), 0);
}

TEST_F(PartyDb, GeneratedCodesFollowTheHighestOfTheType) {
  ensure();
  addParty(2, "C-001");
  // This is the row that decides the result: trimmed and compared without case it is number 7, so
  // the next code is C-008. "C-12A" doesn't end in a plain number, C-050 is deleted and C-900
  // belongs to another type, so none of them raises the highest.
  addParty(2, " c-7 ");
  addParty(2, "C-12A");
  addParty(2, "C-050", true);
  addParty(1, "C-900");
  auto next = [&](int type) { return inTx([&](db::Tx& tx) { return generateUniqueAccountCode(ctx, tx, type, 0); }); };
  EXPECT_EQ(next(2), "C-008");
  EXPECT_EQ(next(7), "DRV-001");
  addParty(2, "C-999");
  // Three digits are a minimum width, not a limit: after 999 the number grows to four.
  EXPECT_EQ(next(2), "C-1000");
  EXPECT_EQ(answerOf([&] { next(8); }), "400 invalidType");
}

TEST_F(PartyDb, ManagedCardCodesFollowTheHighestUnderTheParent) {
  ensureAccountCardSchema(ctx, db);
  // Under "116" the highest plain number is 7, giving 116-008. "116-ABC" and "116-001-2" have
  // something other than one number after the parent's code and are passed over.
  for (const char* code : {"116-001", "116-007", "116-ABC", "116-001-2", "ab-001"}) addCard(code);
  auto next = [&](const char* parent) {
    return inTx([&](db::Tx& tx) { return suggestChildAccountCardCode(ctx, tx, parent); });
  };
  EXPECT_EQ(next("116"), "116-008");
  EXPECT_EQ(next(" AB "), "AB-002");  // ab-001 is no number of AB-, yet AB-001 is taken
  // A blank parent falls back to the prefix AC, which has no cards yet and so starts at 001.
  EXPECT_EQ(next(""), "AC-001");
  addCard("116-999");
  EXPECT_EQ(next("116"), "116-1000");
}

TEST_F(PartyDb, WriteRulesClampDefaultAndClearAsStored) {
  // Out-of-range values are pulled to the nearest bound instead of being refused: level 15 becomes
  // 9 and width 500 becomes 800. For this type 4 party the contract link and credit limit are
  // cleared, while the type 2 party below keeps its contractId. A negative image id is stored as
  // none.
  auto item = create(4, {{"txt", "Contract"},
                         {"salePriceLevel", 15},
                         {"examPrimaryPaneWidth", 500},
                         {"contractId", 3},
                         {"contractCreditLimit", 900},
                         {"imageId", -4},
                         {"code", "  CT-9  "}});
  EXPECT_EQ(item["salePriceLevel"], 9);
  EXPECT_EQ(item["examPrimaryPaneWidth"], 800);
  EXPECT_EQ(item["contractId"], nullptr);
  EXPECT_EQ(item["contractCreditLimit"], 0.0);
  EXPECT_EQ(item["imageId"], nullptr);
  EXPECT_EQ(item["code"], "CT-9");
  // The body leaves out this flag and the two after it, so these are the defaults, and they
  // differ: two are true, one is false.
  EXPECT_EQ(item["isActive"], true);
  EXPECT_EQ(item["examShowGrowthAgeRange"], true);
  EXPECT_EQ(item["isHaveSponser1"], false);
  auto low = create(2, {{"txt", "Low"}, {"salePriceLevel", 0}, {"examPrimaryPaneWidth", 4000}, {"contractId", 3}});
  EXPECT_EQ(low["salePriceLevel"], 1);
  EXPECT_EQ(low["examPrimaryPaneWidth"], 1600);
  EXPECT_EQ(low["contractId"], 3);
  // Stored values out of range read clamped.
  db->exec(ctx, "UPDATE \"account\" SET \"accountSalePriceLevel\" = 12, \"accountExamPrimaryPaneWidth\" = 100");
  EXPECT_EQ(read(low["id"])["salePriceLevel"], 9);
  EXPECT_EQ(read(low["id"])["examPrimaryPaneWidth"], 800);
}

TEST_F(PartyDb, BarcodesAreGeneratedFromTheClockAndSharedWithItems) {
  ensure();
  struct Check {
    const char* twelve;
    const char* digit;
  } checks[] = {{"767225600000", "9"}, {"400638133393", "1"}, {"000000000000", "0"}, {"12345", "3"}};
  // Digits are weighted 1, 3, 1, 3 from the left, and the check digit fills the sum up to a
  // multiple of ten. "12345" gives 1+6+3+12+5 = 27, so 3; short input is not padded with zeros
  // first.
  for (const auto& c : checks) EXPECT_EQ(handler::ean13CheckDigit(c.twelve), c.digit) << c.twelve;

  constexpr int64_t kNewYear2026 = 1767225600000;  // 2026-01-01T00:00:00.000Z
  auto next = [&] { return inTx([&](db::Tx& tx) { return generateUniqueAccountBarcode(ctx, tx, 0, kNewYear2026); }); };
  // The last twelve digits of the clock, 767225600000, sum to 61 when weighted, which adds the
  // check digit 9. The item table doesn't exist yet at this point, and generation must cope with
  // that.
  EXPECT_EQ(next(), "7672256000009");
  db->exec_ddl(ctx,
               "CREATE TABLE \"item\" (\"itemId\" INTEGER, \"itemBarcodeTxt\" VARCHAR(222), \"itemIsDeleted\" BOOLEAN)");
  // The stored spaces must not hide the clash. With this code taken, the twelve digits go up by
  // one to 767225600001; the weighted sum is 64 and the check digit 6.
  db->exec(ctx, "INSERT INTO \"item\" VALUES (1, ' 7672256000009 ', FALSE)");
  db->exec(ctx, "INSERT INTO \"item\" VALUES (2, 'ABC-1', FALSE)");
  db->exec(ctx, "INSERT INTO \"item\" VALUES (3, 'gone-1', TRUE)");
  EXPECT_EQ(next(), "7672256000016");

  EXPECT_EQ(answerOf([&] { create(2, {{"txt", "Scanner"}, {"barcode", "abc-1"}}); }), "409 barcodeExists");
  // Item 3 is deleted, so its code is free again, although an item that is not deleted blocks the
  // same code even in another case.
  auto freed = create(2, {{"txt", "Scanner"}, {"barcode", "GONE-1"}});
  EXPECT_EQ(freed["barcode"], "GONE-1");
  // Parties of any type share the namespace.
  EXPECT_EQ(answerOf([&] { create(1, {{"txt", "Other"}, {"barcode", " gone-1"}}); }), "409 barcodeExists");
}

TEST_F(PartyDb, CreateRefusalsLeaveNothingBehind) {
  create(2, {{"txt", "Existing"}, {"code", "C-001"}});
  // Taken after the one valid party, so the comparison after the loop shows that no refused body
  // left a row.
  const int64_t before = parties();
  struct Case {
    const char* name;
    int type;
    json body;
    std::string want;
  } cases[] = {
      {"no card with an amount",
       2,
       {{"txt", "N1"}, {"createSubAccountCard", false}, {"openingBalance", 100}},
       "400 accountCardRequired"},
      {"bad side",
       2,
       {{"txt", "N2"}, {"openingBalance", 5}, {"openingBalanceSide", "sideways"}},
       "400 invalidOpeningBalanceSide"},
      {"code in another case", 2, {{"txt", "N3"}, {"code", "  c-001 "}}, "409 codeExists"},
      {"name in another case", 2, {{"txt", "existing"}}, "409 nameExists"},
      {"blank name", 2, {{"txt", "  "}}, "400 nameRequired"},
      {"aggregate linked",
       2,
       {{"txt", "N4"}, {"createSubAccountCard", false}, {"accountCardId", 1}},
       "400 accountCardMustBeDetail"},
      {"detail parent", 2, {{"txt", "N5"}, {"accountCardParentId", 999}}, "400 invalidAccountCardParent"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerOf([&] { create(c.type, c.body); }), c.want) << c.name;
  EXPECT_EQ(parties(), before);

  // A party's own card may not be linked by another: 400 here, not the card API's 409.
  const int64_t owned = read(1)["accountCardId"];
  EXPECT_EQ(answerOf([&] {
              create(2, {{"txt", "N6"}, {"createSubAccountCard", false}, {"accountCardId", owned}});
            }),
            "400 managedAccountCard");

  // The amount counts as zero, so no card is required, unlike the 100 in the first case.
  auto tiny = create(2, {{"txt", "Tiny"}, {"createSubAccountCard", false}, {"openingBalance", 0.0000001}});
  EXPECT_EQ(tiny["accountCardId"], nullptr);
  // Names and codes are unique within a type: the pair refused for type 2 is accepted for type 1.
  EXPECT_EQ(create(1, {{"txt", "Existing"}, {"code", "C-001"}})["code"], "C-001");
}

TEST_F(PartyDb, MissingOpeningCardRollsTheWholeCreationBack) {
  ensure();
  // Retires the card that the balancing line of an opening entry is posted to, so the creation
  // fails on its journal.
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardCode\" = '33'");
  // Counted after the ensure has filled the chart, so a difference later could come only from a
  // vendor card that survived the rollback.
  const int64_t cards = count("SELECT COUNT(*) FROM \"accountCard\"");
  auto req = parsed<AccountWriteRequest>({{"txt", "Vendor A"}, {"openingBalance", 100}});
  EXPECT_EQ(answerOf([&] { inTx([&](db::Tx& tx) { createAccount(ctx, tx, 1, req, 7); }); }),
            "400 openingBalanceCardMissing");
  EXPECT_EQ(parties(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\""), cards);
  EXPECT_EQ(journals(), 0);
  // Without an amount the card "33" plays no part.
  auto zero = parsed<AccountWriteRequest>({{"txt", "Vendor Z"}});
  // Calls createAccount directly, so no ensure runs between retiring card "33" and this creation.
  inTx([&](db::Tx& tx) { createAccount(ctx, tx, 1, zero, 7); });
  EXPECT_EQ(parties(), 1);
}

TEST_F(PartyDb, UpdateKeepsTypeAndManagedCardAndDropsAnOmittedLink) {
  auto managed = create(2, {{"txt", "Customer A"}});
  const int64_t id = managed["id"];
  const int64_t card = managed["accountCardId"];
  auto linkTarget = createCard({{"txt", "Shared card"}, {"type", "detail"}, {"code", "X-1"}});
  // For a party that owns its card, the new type, the foreign card and the false flag are all
  // ignored without an error. The name does change, and the owned card is renamed with it.
  auto updated = update(
      id, {{"txt", "Customer A2"}, {"type", 1}, {"accountCardId", linkTarget["id"]}, {"createSubAccountCard", false}});
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["type"], 2);
  EXPECT_EQ((*updated)["accountCardId"], card);
  EXPECT_EQ((*updated)["accountCardTxt"], "Customer A2");
  EXPECT_EQ((*updated)["createSubAccountCard"], true);

  auto linked = create(2, {{"txt", "Customer B"}, {"createSubAccountCard", false}, {"accountCardId", linkTarget["id"]}});
  EXPECT_EQ(linked["accountCardId"], linkTarget["id"]);
  EXPECT_EQ(linked["createSubAccountCard"], false);
  // The body replaces the link instead of merging with it: leaving out accountCardId clears it.
  // The omitted createSubAccountCard doesn't give the party a card of its own here.
  auto unlinked = update(linked["id"], {{"txt", "Customer B"}});
  EXPECT_EQ((*unlinked)["accountCardId"], nullptr);
  EXPECT_EQ(answerOf([&] { update(linked["id"], {{"txt", "Customer A2"}}); }), "409 nameExists");
  EXPECT_EQ(answerOf([&] { update(999, {{"txt", "Nobody"}}); }), "404 notFound");
}

TEST_F(PartyDb, DeleteChecksUsageAndRetiresTheManagedCard) {
  auto vendor = create(1, {{"txt", "Vendor A"}, {"code", "V-001"}, {"openingBalance", 10}});
  // The opening amount alone has written a journal line for this vendor, and that is enough to
  // block the deletion.
  EXPECT_EQ(answerOf([&] { remove(vendor["id"]); }), "409 accountInUseJournal");

  auto plain = create(1, {{"txt", "Vendor P"}, {"code", "V-002"}});
  // A small stand-alone table with the columns this test fills. The invoice of vendor 999 is there
  // to show that the usage check goes by vendor.
  db->exec_ddl(ctx,
               "CREATE TABLE \"purchaseInvoice\" (\"purchaseInvoiceId\" INTEGER, \"purchaseInvoiceVendorId\" INTEGER, "
               "\"purchaseInvoiceStatus\" VARCHAR(20), \"purchaseInvoiceIsDeleted\" BOOLEAN)");
  db->exec(ctx, "INSERT INTO \"purchaseInvoice\" VALUES (1, ?, 'Posted', FALSE)", {plain["id"].get<int64_t>()});
  db->exec(ctx, "INSERT INTO \"purchaseInvoice\" VALUES (2, 999, 'Posted', FALSE)");
  EXPECT_EQ(answerOf([&] { remove(plain["id"]); }), "409 accountInUsePosted");
  // Both invoices become drafts, and a draft does not block the deletion.
  db->exec(ctx, "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = 'Draft'");

  remove(plain["id"]);
  EXPECT_THROW(read(plain["id"]), core::Error);  // no live row: the route answers 404
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardId\" = ? AND \"accountCardIsDeleted\"",
                  {plain["accountCardId"].get<int64_t>()}),
            1);
  EXPECT_EQ(answerOf([&] { remove(plain["id"]); }), "404 notFound");
  // The deleted vendor frees both its name and its code. The comparison ignores case, but the code
  // is stored as typed, in lower case.
  EXPECT_EQ(create(1, {{"txt", "Vendor P"}, {"code", "v-002"}})["code"], "v-002");
}

TEST_F(PartyDb, ListSortsFiltersAndBoundsAll) {
  create(2, {{"txt", "Beta"}, {"phone2", "0555"}});
  create(2, {{"txt", "Alpha"}, {"showInReception", true}});
  create(1, {{"txt", "Vendor"}});
  http::ListQuery q;
  q.SortBy = "AccountCard";
  q.SortDir = "desc";
  // The requested key is matched to the column accountCardTxt. Each party's own card bears the
  // party's name, so descending order puts Beta before Alpha.
  auto page = list(2, q);
  EXPECT_EQ(page.Query.SortBy, "accountCardTxt");
  ASSERT_EQ(page.Items.size(), 2u);
  EXPECT_EQ(page.Items[0]["txt"], "Beta");
  q.SortBy = "phone1";
  // A key that can't be sorted by is replaced with id instead of being refused.
  EXPECT_EQ(list(2, q).Query.SortBy, "id");
  // Found inside "0555", the second phone of Beta, so the search matches part of a value and looks
  // beyond the name.
  q.Search = "055";
  EXPECT_EQ(list(2, q).TotalCount, 1);
  ensure();
  auto reception =
      inTx([&](db::Tx& tx) { return listAccounts(ctx, tx, {.Type = 2, .ShowInReception = " TRUE "}, allRows()); });
  ASSERT_EQ(reception.Items.size(), 1u);
  EXPECT_EQ(reception.Items[0]["txt"], "Alpha");

  auto none = list(5);
  // With no rows, asking for all still reports a page size of 1, not 0.
  EXPECT_EQ(none.Query.PageSize, 1);
  EXPECT_EQ(none.Query.Page, 1);
  EXPECT_TRUE(none.Items.empty());
  // One server-side block inserts the 10001 rows in a single call. An all-rows list of that many
  // is refused instead of being cut short.
  db->exec(ctx,
           "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
           "INSERT INTO \"account\" (\"accountType\", \"accountTxt\") VALUES (3, 'bulk ' || :i); i = i + 1; END END");
  EXPECT_EQ(answerOf([&] { list(3); }), "400 allTooLarge");
}

TEST_F(PartyDb, LegacyClassificationsMoveIntoTheirTextMaster) {
  // Builds the older tables before the first ensure, which has to find them in order to move them.
  // The fixture's helpers can't be used until then, as they run the ensure themselves.
  db->exec_ddl(ctx,
               "CREATE TABLE \"aDepartment\" (\"aDepartmentId\" INTEGER, \"aDepartmentTxt\" VARCHAR(222), "
               "\"aDepartmentIsDeleted\" BOOLEAN, \"aDepartmentUserId\" INTEGER, \"aDepartmentDateTime\" TIMESTAMP, "
               "\"aDepartmentType\" INTEGER)");
  db->exec(ctx, "INSERT INTO \"aDepartment\" VALUES (3, 'Retail', FALSE, 1, NULL, 0)");
  db->exec(ctx, "INSERT INTO \"aDepartment\" VALUES (7, 'Wholesale', TRUE, 1, NULL, 0)");
  db->exec_ddl(ctx,
               "CREATE TABLE \"account\" (\"accountId\" INTEGER NOT NULL PRIMARY KEY, \"accountType\" INTEGER, "
               "\"accountDepartmentId\" INTEGER)");
  db->exec(ctx, "INSERT INTO \"account\" VALUES (1, 2, 3)");
  ensureAccountSchema(ctx, db);
  EXPECT_FALSE(tableThere("aDepartment"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"aClassification\" WHERE \"aClassificationId\" IN (3, 7)"), 2);
  // The query selects the value itself, not a COUNT: the single party now points to classification
  // 3, the id its department had.
  EXPECT_EQ(count("SELECT \"accountClassificationId\" FROM \"account\""), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountDepartmentId\" IS NULL"), 1);
  // Moved rows keep their ids, 3 and 7, the deleted one included. The id generator must therefore
  // go on after the highest, at 8, or later inserts would run into moved rows.
  const int64_t next = insertID(
      "INSERT INTO \"aClassification\" (\"aClassificationTxt\") VALUES ('New') RETURNING \"aClassificationId\"");
  EXPECT_EQ(next, 8);
  ensureAccountSchema(ctx, db);  // once moved, later calls only probe
  // Two moved rows and the new one: the repeated ensure has copied nothing a second time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"aClassification\""), 3);
}

}  // namespace
}  // namespace qorvan::ledger::testing

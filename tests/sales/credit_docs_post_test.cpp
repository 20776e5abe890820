// Posting sales returns and debit notes: the journal plan and its balance,
// the entry and stock a post writes, nothing half-way, and posts that race.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "credit_docs_fixture.hpp"
#include "sales/credit_journal.hpp"

using namespace qorvan;
using core::Decimal;
using nlohmann::json;
using testsupport::D;
using testsupport::Reply;

namespace {

// Renders a plan as text so that a table row can state it whole, order included. A line with a
// zero debit is shown as its credit, so a line with neither amount would read Cr 0 and not vanish.
std::string planText(const sales::PlannedJE& plan) {
  std::string out;
  for (const auto& l : plan) {
    if (!out.empty()) out += ", ";
    out += l.Role + (l.Debit.is_zero() ? " Cr " + l.Credit.to_string() : " Dr " + l.Debit.to_string());
  }
  return out;
}

// The planners build their lines from net, goods (subtotal less discount) and tax, and leave out a
// line whose amount is zero. A return credits AR and debits revenue and tax; a debit note does the
// reverse. Cost adds a pair that balances by itself: 60 on inventory against 60 on COGS.
TEST(CreditDocPlan, LinesAndBalance) {
  struct Case {
    const char* name;
    bool debitNote;
    double net, subtotal, discount, tax, cost;
    std::string want;  // the plan, or the failure's code
  };
  // A small gap between the sides is closed by raising the lighter one. A debit note of net 10.004
  // over goods of 10 lifts revenue to 10.004, while net 10 over goods of 10.003 lifts AR to
  // 10.003. A gap of 0.02 is refused, and so is a net of 3 with nothing to set against it. A net
  // of 0 has its own code, even with goods of 10 and tax of 5.
  const std::vector<Case> cases = {
      {"return", false, 115, 100, 0, 15, 60, "ar Cr 115, revenue Dr 100, tax Dr 15, inventory Dr 60, cogs Cr 60"},
      {"discount above the goods", false, 5, 10, 12, 5, 0, "ar Cr 5, tax Dr 5"},
      {"no tax, no cost", false, 100, 100, 0, 0, 0, "ar Cr 100, revenue Dr 100"},
      {"return, credits heavier", false, 100, 100.004, 0, 0, 0, "ar Cr 100.004, revenue Dr 100.004"},
      {"debit note", true, 11.5, 10, 0, 1.5, 0, "ar Dr 11.5, revenue Cr 10, tax Cr 1.5"},
      {"debit note moves 0.004", true, 10.004, 10, 0, 0, 0, "ar Dr 10.004, revenue Cr 10.004"},
      {"debit note moves 0.00005", true, 10.00005, 10, 0, 0, 0, "ar Dr 10.00005, revenue Cr 10.00005"},
      {"debit note, credits heavier", true, 10, 10.003, 0, 0, 0, "ar Dr 10.003, revenue Cr 10.003"},
      {"off by 0.02", true, 10.02, 10, 0, 0, 0, "journalUnbalanced"},
      {"net 0", false, 0, 10, 0, 5, 0, "journalAmountRequired"},
      {"net only", true, 3, 0, 0, 0, 0, "journalUnbalanced"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = planText(c.debitNote
                         ? sales::planSalesDebitNoteJournal(D(c.net), D(c.subtotal), D(c.discount), D(c.tax))
                         : sales::planSalesReturnJournal(D(c.net), D(c.subtotal), D(c.discount), D(c.tax), D(c.cost)));
    } catch (const core::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(sales::salesDocGoodsAmount(D(5), D(7)), Decimal{});
}

class CreditDocPost : public testsupport::CreditDocHttp {
 protected:
  // A Draft return of qty units at 50 with tax 15 on the sold invoice.
  int64_t draftReturn(int64_t invoiceID, double qty = 2, double tax = 15) {
    // With the defaults, goods are 2 x 50 = 100 and the net is 115. The tax is typed: the lines
    // made by soldInvoice carry none.
    return created("sales-returns", returnBody(invoiceID, qty, 50, tax));
  }
  Reply post(const std::string& area, int64_t id) { return action(area, id, "post"); }
  std::string status(const std::string& area, int64_t id) { return item_(area, id).value("status", ""); }
  std::string card(const std::string& what) {
    return std::to_string(count("SELECT COALESCE(MAX(\"journalEntry" + what + "\"), 0) FROM \"journalEntry\""));
  }
};

// Follows one return from Draft to Posted and reads back both of its effects. The customer is
// credited 115, revenue and VAT are debited 100 and 15, and the goods come back at average cost, 2
// x 30 = 60. After that a second post and a cancel must both be refused.
TEST_F(CreditDocPost, ReturnBringsStockBackAndReversesTheSale) {
  const int64_t sold = soldInvoice(5);
  const int64_t id = draftReturn(sold);
  auto r = post("sales-returns", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(r.json()["item"]["approvedAt"].get<std::string>().empty(), false);
  const std::string party = "@" + std::to_string(customer);
  EXPECT_EQ(m->journalLines(id, "salesReturn"),
            (std::vector<std::string>{"Cr AR" + party + " 115 SR customer AR", "Dr revenue 100 SR revenue reverse",
                                      "Dr VAT 15 SR tax reverse", "Dr inventory 60 SR inventory restore",
                                      "Cr COGS 60 SR COGS reverse"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesReturn' AND "
                  "\"journalEntrySourceId\" = ? AND \"journalEntryDocumentNo\" = ? AND \"journalEntryNotes\" = "
                  "'Sales return SR-001' AND \"journalEntryCurrencyId\" = ? AND \"journalEntryExchangeRate\" = 1",
                  {id, "JE-SR-" + std::to_string(id), sar}),
            1);
  EXPECT_EQ(m->onHand(item, wh), D(102));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = "
                  "'salesReturn' AND \"inventoryMovementSourceId\" = ? AND \"inventoryMovementDirection\" = 'In' "
                  "AND \"inventoryMovementQtyBase\" = 2 AND \"inventoryMovementNotes\" = 'SR SR-001'",
                  {id}),
            1);
  // Again: not Draft, nothing written twice.
  EXPECT_EQ(refusal(post("sales-returns", id)), "400 invalidStatus");
  EXPECT_EQ(movements(id), 1);
  EXPECT_EQ(entries("salesReturn", id), 1);
  EXPECT_EQ(refusal(action("sales-returns", id, "cancel")), "400 documentLocked");
}

// A debit note does not take over the currency of its invoice. The invoice is in USD at 3.75, yet
// the note's 100 + 15 is booked as 115 and stamped SAR at rate 1. A return of the same invoice
// does convert, so the two documents need separate currency handling.
TEST_F(CreditDocPost, DebitNoteChargesTheCustomerInBaseCurrency) {
  const int64_t usd = inst.insertID(
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('USD', 1) RETURNING \"currencyId\"");
  const int64_t foreign = invoice({{item, 4, 1, 25}}, "Posted", usd, 3.75);
  json body = returnBody(foreign, 1, 100, 15);
  const int64_t id = created("sales-debit-notes", body);
  auto r = post("sales-debit-notes", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const std::string party = "@" + std::to_string(customer);
  EXPECT_EQ(m->journalLines(id, "salesDebitNote"),
            (std::vector<std::string>{"Dr AR" + party + " 115 SDN customer AR", "Cr revenue 100 SDN revenue",
                                      "Cr VAT 15 SDN tax"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesDebitNote' AND "
                  "\"journalEntryDocumentNo\" = ? AND \"journalEntryCurrencyId\" = ? AND \"journalEntryExchangeRate\" = 1",
                  {"JE-SDN-" + std::to_string(id), sar}),
            1);
  // A debit note charges money and moves no goods, so stock is as SetUp left it. It also takes
  // nothing from what may be returned: the return below still gets the full 4 units.
  EXPECT_EQ(m->onHand(item, wh), D(100));

  // A return of the same invoice is booked in base at the invoice's rate and
  // stamped in its currency.
  const int64_t back = created("sales-returns", returnBody(foreign, 4, 25));
  r = post("sales-returns", back);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Amounts are in base: 4 x 25 = 100 USD, times 3.75 = 375. The cost is 4 x 30 = 120 without the
  // rate, because the average cost is already in base.
  EXPECT_EQ(m->journalLines(back, "salesReturn"),
            (std::vector<std::string>{"Cr AR" + party + " 375 SR customer AR", "Dr revenue 375 SR revenue reverse",
                                      "Dr inventory 120 SR inventory restore", "Cr COGS 120 SR COGS reverse"}));
  // The entry carries USD and 3.75 as a stamp although its lines are already converted. Applying
  // the rate to them again would count it twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesReturn' AND "
                  "\"journalEntrySourceId\" = ? AND \"journalEntryCurrencyId\" = ? "
                  "AND \"journalEntryExchangeRate\" = 3.75",
                  {back, usd}),
            1);
}

TEST_F(CreditDocPost, EntriesFollowWhatIsThere) {
  // An entry already there gets no second; stock and status still follow.
  const int64_t sold = soldInvoice(5);
  const int64_t id = draftReturn(sold, 1, 0);
  // Source type and id tie this row to the return, and that is enough for the post to hold back
  // its own entry, whatever the document number. The count stays 1 while the stock movement is
  // still written.
  m->exec(
      "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", "
      "\"journalEntrySourceId\", \"journalEntryIsDeleted\") VALUES ('OLD', 'salesReturn', ?, FALSE)",
      {id});
  ASSERT_EQ(post("sales-returns", id).status, 200);
  EXPECT_EQ(entries("salesReturn", id), 1);
  EXPECT_EQ(movements(id), 1);

  // Items without an average cost: no inventory or COGS line.
  m->exec("UPDATE \"item\" SET \"itemAverageCost\" = NULL WHERE \"itemId\" = ?", {item});
  const int64_t plain = draftReturn(sold, 1, 0);
  ASSERT_EQ(post("sales-returns", plain).status, 200);
  const std::string party = "@" + std::to_string(customer);
  EXPECT_EQ(m->journalLines(plain, "salesReturn"),
            (std::vector<std::string>{"Cr AR" + party + " 50 SR customer AR", "Dr revenue 50 SR revenue reverse"}));

  // A return without a customer cannot credit anyone.
  json nobody = returnBody(0, 1);
  nobody.erase("customerId");
  nobody.erase("originalSalesInvoiceId");
  // The draft is accepted without a customer, since created expects 201; the check comes with the
  // post, which needs an account for the AR line.
  EXPECT_EQ(refusal(post("sales-returns", created("sales-returns", nobody))), "400 customerRequired");
}

TEST_F(CreditDocPost, AFailedPostLeavesNothing) {
  const int64_t sold = soldInvoice(5);
  const int64_t id = draftReturn(sold);
  // The tax of 15 needs a card to be booked on, so clearing the cards makes the post fail. Status,
  // movements, entries and stock are read separately, because a partial write could show in just
  // one of them.
  m->exec("UPDATE \"tax\" SET \"taxAccountCardId\" = NULL");
  EXPECT_EQ(refusal(post("sales-returns", id)), "400 taxAccountRequired");
  EXPECT_EQ(status("sales-returns", id), "Draft");
  EXPECT_EQ(movements(id), 0);
  EXPECT_EQ(entries("salesReturn", id), 0);
  EXPECT_EQ(m->onHand(item, wh), D(100));

  // The e-invoice stage runs in the transaction: its failure undoes the post.
  m->exec("UPDATE \"tax\" SET \"taxAccountCardId\" = ?", {vat});
  // The stage sees the return already Posted, so it runs after the status change but before the
  // commit. Its plain runtime_error has no code and comes out as 500, in contrast to the coded 400
  // above.
  sales::setSalesReturnEInvoiceStage(app, [](const core::Context&, db::Tx&, const sales::SalesReturnRow& doc) {
    EXPECT_EQ(doc.status, "Posted");
    throw std::runtime_error("stage down");
  });
  EXPECT_EQ(post("sales-returns", id).status, 500);
  EXPECT_EQ(status("sales-returns", id), "Draft");
  EXPECT_EQ(movements(id), 0);

  // A stage that writes the document's columns, and the submission after the
  // commit.
  std::atomic<int64_t> submitted{0};
  // The hook writes through the Tx it is handed, so its update commits or rolls back with the
  // post. Setting a hook replaces the one before it, which is how the throwing stage goes away.
  sales::setSalesReturnEInvoiceStage(app, [](const core::Context& ctx, db::Tx& tx, const sales::SalesReturnRow& doc) {
    tx.exec(ctx, "UPDATE \"salesReturn\" SET \"salesReturnEInvoiceStatus\" = 'Pending' WHERE \"salesReturnId\" = ?",
            {doc.id});
  });
  // The lambda captures the local by reference and may run on another thread, hence the atomic.
  // The drain below must finish before the value is read and before the test ends.
  sales::setSalesReturnEInvoiceSubmit(app, [&](const core::Context&, const std::shared_ptr<db::Database>&,
                                               int64_t doc) { submitted = doc; });
  auto r = post("sales-returns", id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The stage changed the row with SQL and got doc as const, so the reply has to be read from the
  // table after the stage has run.
  EXPECT_EQ(r.json()["item"]["eInvoiceStatus"], "Pending");
  app.background.drain();
  EXPECT_EQ(submitted.load(), id);
}

// --- where the tax goes ------------------------------------------------------

TEST_F(CreditDocPost, TaxIsBookedOnTheOutputCardWhateverTheOrderOfTheTaxRows) {
  // SetUp's own tax is taken out first, or it could be picked as the output tax and its VAT card
  // would turn up in the entries.
  m->exec("UPDATE \"tax\" SET \"taxIsDeleted\" = TRUE");
  const int64_t inputCard = m->card("input VAT 115"), outputCard = m->card("output VAT 212");
  auto newTax = [&](const char* name, int64_t card, const char* type) {
    return inst.insertID(
        "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxAccountCardId\", \"taxType\") "
        "VALUES (?, 15, ?, ?) RETURNING \"taxId\"",
        {name, card, type});
  };
  // A posted credit invoice of 2 x 50 a line, each line with its tax.
  auto taxedInvoice = [&](const std::vector<std::pair<int64_t, double>>& taxes) {
    std::vector<Sold> lines;
    for (const auto& [tax, amount] : taxes) lines.push_back({item, 2, 1, 50, amount, tax});
    return invoice(lines);
  };
  const std::string party = "@" + std::to_string(customer);
  struct Doc {
    const char* name;
    std::string area, source;
    bool withInvoice, withItem;
    double tax;
    std::vector<std::string> want;
  };
  // Between them the documents leave different sources for the tax card: the invoice's lines, the
  // item's own tax, or nothing but the tax table. In the last case the output tax must be told
  // apart by its type, since the withholding row has a card too.
  const std::vector<Doc> docs = {
      {"return of the invoice",
       "sales-returns",
       "salesReturn",
       true,
       true,
       7.5,
       {"Cr AR" + party + " 57.5 SR customer AR", "Dr revenue 50 SR revenue reverse",
        "Dr output VAT 212 7.5 SR tax reverse", "Dr inventory 30 SR inventory restore", "Cr COGS 30 SR COGS reverse"}},
      {"return without an invoice",
       "sales-returns",
       "salesReturn",
       false,
       true,
       7.5,
       {"Cr AR" + party + " 57.5 SR customer AR", "Dr revenue 50 SR revenue reverse",
        "Dr output VAT 212 7.5 SR tax reverse", "Dr inventory 30 SR inventory restore", "Cr COGS 30 SR COGS reverse"}},
      {"debit note of the invoice",
       "sales-debit-notes",
       "salesDebitNote",
       true,
       true,
       1.5,
       {"Dr AR" + party + " 51.5 SDN customer AR", "Cr revenue 50 SDN revenue", "Cr output VAT 212 1.5 SDN tax"}},
      {"debit note of nothing",
       "sales-debit-notes",
       "salesDebitNote",
       false,
       false,
       1.5,
       {"Dr AR" + party + " 51.5 SDN customer AR", "Cr revenue 50 SDN revenue", "Cr output VAT 212 1.5 SDN tax"}},
  };
  // The two passes create the tax rows in opposite order, so the withholding row comes before the
  // output row in one and after it in the other. A lookup that simply took the first or the last
  // row with a card would fail one of the passes.
  for (const bool inputFirst : {true, false}) {
    m->exec("UPDATE \"tax\" SET \"taxIsDeleted\" = TRUE");
    int64_t input = 0, output = 0;
    if (inputFirst) input = newTax("input", inputCard, "withholding");
    output = newTax("output", outputCard, "sales");
    if (!inputFirst) input = newTax("input", inputCard, "withholding");
    m->exec("UPDATE \"item\" SET \"itemTaxId\" = ? WHERE \"itemId\" = ?", {output, item});
    const int64_t sold = taxedInvoice({{output, 15}});
    for (const auto& d : docs) {
      const std::string name = std::string(d.name) + (inputFirst ? ", input tax first" : ", output tax first");
      json body = returnBody(d.withInvoice ? sold : 0, 1, 50, d.tax);
      if (!d.withInvoice) body.erase("originalSalesInvoiceId");
      if (!d.withItem) body["lines"][0].erase("itemId");
      const int64_t id = created(d.area, body);
      auto r = post(d.area, id);
      ASSERT_EQ(r.status, 200) << name << " " << r.res.body;
      EXPECT_EQ(m->journalLines(id, d.source), d.want) << name;
    }
    (void)input;
  }

  // An invoice whose lines carry two output taxes: the return splits its tax
  // in their shares, ahead of the item's own tax.
  const int64_t otherCard = m->card("output VAT 213");
  const int64_t second = newTax("second output", otherCard, "sales");
  // The loop's output id is out of scope here. The highest id on that card is the row from the
  // last pass, the one not marked deleted.
  const int64_t output = count("SELECT MAX(\"taxId\") FROM \"tax\" WHERE \"taxAccountCardId\" = ?", {outputCard});
  const int64_t two = taxedInvoice({{output, 10}, {second, 5}});
  // Tax 6 is split by 10 to 5: 6 x 10 / 15 = 4 on card 212 and 6 x 5 / 15 = 2 on card 213. The
  // item's own tax is the first output tax, so going by the item would put the whole 6 on 212.
  const int64_t id = created("sales-returns", returnBody(two, 1, 50, 6));
  ASSERT_EQ(post("sales-returns", id).status, 200);
  EXPECT_EQ(m->journalLines(id, "salesReturn"),
            (std::vector<std::string>{"Cr AR" + party + " 56 SR customer AR", "Dr revenue 50 SR revenue reverse",
                                      "Dr output VAT 212 4 SR tax reverse", "Dr output VAT 213 2 SR tax reverse",
                                      "Dr inventory 30 SR inventory restore", "Cr COGS 30 SR COGS reverse"}));

  // No output tax with a card anywhere: the post is refused.
  m->exec("UPDATE \"tax\" SET \"taxAccountCardId\" = NULL WHERE \"taxType\" = 'sales'");
  // The withholding row is still live and still has a card, so the refusal shows that it is not
  // taken as a substitute.
  json nothing = returnBody(0, 1, 50, 1.5);
  nothing.erase("originalSalesInvoiceId");
  nothing["lines"][0].erase("itemId");
  EXPECT_EQ(refusal(post("sales-debit-notes", created("sales-debit-notes", nothing))), "400 taxAccountRequired");
}

// --- posts that race ---------------------------------------------------------

constexpr int kRounds = 8;

// These are the refusals a post may give when another request has changed or locked the document
// under it. Anything else, such as a 500 or a quantity refusal, fails the test that asks.
bool failedAsRace(const Reply& r) {
  const std::string msg = r.json().value("message", "");
  return msg == "invalidStatus" || msg == "concurrentModification" || msg == "recordLocked";
}

TEST_F(CreditDocPost, TwoPostsOfOneDocumentWriteOnce) {
  // 1000 units sold leave room for the 8 returns of 1, so a refusal for quantity cannot mix with
  // those of the race.
  const int64_t sold = soldInvoice(1000);
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string area : {"sales-returns", "sales-debit-notes"}) {
      const int64_t id = created(area, returnBody(sold, 1, 50, 15));
      Reply replies[2];
      std::thread a([&] { replies[0] = post(area, id); });
      std::thread b([&] { replies[1] = post(area, id); });
      a.join();
      b.join();
      int ok = 0;
      for (auto& r : replies) {
        if (r.status == 200) {
          ++ok;
        } else {
          EXPECT_TRUE(failedAsRace(r)) << r.res.body;
        }
      }
      EXPECT_EQ(ok, 1) << area;
      EXPECT_EQ(entries(area == "sales-returns" ? "salesReturn" : "salesDebitNote", id), 1) << area;
      if (area == "sales-returns") {
        EXPECT_EQ(movements(id), 1);
      }
    }
  }
}

TEST_F(CreditDocPost, ReturnsOfOneInvoiceTogetherNeverExceedItsSale) {
  for (int round = 0; round < kRounds; ++round) {
    const int64_t sold = soldInvoice(5);
    // 3 + 3 is more than the 5 sold, yet either return fits alone. Both drafts are accepted, so
    // the limit for the pair is enforced at posting: after the first, 5 - 3 = 2 units remain and
    // the other asks for 3.
    const int64_t a = draftReturn(sold, 3), b = draftReturn(sold, 3);
    Reply ra, rb;
    std::thread ta([&] { ra = post("sales-returns", a); });
    std::thread tb([&] { rb = post("sales-returns", b); });
    ta.join();
    tb.join();
    EXPECT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.res.body << rb.res.body;
    const Reply& lost = ra.status == 200 ? rb : ra;
    // The loser must be told about the quantity, not about a lock or a status conflict. For that
    // its check has to see the winner's posted return, so the two posts have to take turns on the
    // invoice.
    EXPECT_EQ(refusal(lost), "400 qtyExceedsRemaining");
    EXPECT_EQ(movements(a) + movements(b), 1);
  }
}

// The post takes a Draft of 1 unit while a PUT turns it into 3. Whichever comes first, a Posted
// return must have moved and booked the quantity on its lines: 1 unit and 50, or 3 units and 150.
TEST_F(CreditDocPost, AnUpdateRacingThePostNeverSplitsLinesFromStock) {
  const int64_t sold = soldInvoice(1000);
  for (int round = 0; round < kRounds; ++round) {
    const int64_t id = draftReturn(sold, 1, 0);
    // Posted rounds add up in stock, so each round measures the change from its own start and not
    // against a fixed number.
    const double before = m->onHand(item, wh).to_double();
    Reply p, u;
    std::thread a([&] { p = post("sales-returns", id); });
    // Later and later, so that either side may come first.
    std::thread b([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(4 * round));
      u = send("PUT", "/api/v1/sales-returns/" + std::to_string(id), returnBody(sold, 3, 50));
    });
    a.join();
    b.join();
    const json doc = item_("sales-returns", id);
    // A return still in Draft means the post lost to the update, so it must have given a race
    // refusal and left no movement.
    if (doc["status"] != "Posted") {
      EXPECT_TRUE(failedAsRace(p)) << p.res.body;
      EXPECT_EQ(movements(id), 0);
      continue;
    }
    // Posted: its stock and entry are those of the lines it carries now.
    const double qty = doc["lines"][0]["qty"].get<double>();
    EXPECT_EQ(m->onHand(item, wh).to_double() - before, qty) << u.res.body;
    const std::string party = "@" + std::to_string(customer);
    EXPECT_EQ(m->journalLines(id, "salesReturn").front(),
              "Cr AR" + party + " " + D(qty * 50).to_string() + " SR customer AR");
  }
}

// A post racing a delete of a sales invoice, a return and a debit note:
// either the delete won and nothing moved or was booked, or the post won and
// the delete is refused; the loser answers a coded refusal, never 500.
TEST_F(CreditDocPost, APostRacingADeleteOfEveryKind) {
  const int64_t sold = soldInvoice(1000);
  struct Kind {
    std::string area, source;
    // Tells whether a post of this kind writes stock movements; a debit note books money alone.
    bool moves;
    std::function<int64_t()> draft;
  };
  const std::vector<Kind> kinds{
      {"sales-invoices", "salesInvoice", true,
       [&] {
         return invoice({{item, 1, 1, 50}}, "Draft");
       }},
      {"sales-returns", "salesReturn", true, [&] { return draftReturn(sold, 1, 0); }},
      {"sales-debit-notes", "salesDebitNote", false,
       [&] { return created("sales-debit-notes", returnBody(sold, 1, 50, 0)); }},
  };
  const auto moved = [&](const std::string& source, int64_t id) {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? "
        "AND \"inventoryMovementSourceId\" = ?",
        {source, id});
  };
  for (const Kind& k : kinds) {
    // One post first, so that the columns its route makes on first use are
    // there before the race.
    ASSERT_EQ(post(k.area, k.draft()).status, 200) << k.area;
    for (int round = 0; round < kRounds; ++round) {
      const int64_t id = k.draft();
      const std::string at = "/api/v1/" + k.area + "/" + std::to_string(id);
      Reply p, d;
      std::thread a([&] { p = post(k.area, id); });
      std::thread b([&] { d = call("DELETE", at); });
      a.join();
      b.join();
      // Read after both threads have ended, the document itself tells who won: 404 means the
      // delete, and anything else is checked as a win for the post.
      const Reply doc = get(at);
      EXPECT_NE(p.status, 500) << k.area << " " << round << " " << p.res.body;
      EXPECT_NE(d.status, 500) << k.area << " " << round << " " << d.res.body;
      if (doc.status == 404) {
        EXPECT_EQ(d.status, 200) << k.area << " " << round << " " << d.res.body;
        // A post that read the header before the delete committed and its
        // lines after finds no lines.
        const std::string lost = refusal(p);
        EXPECT_TRUE(lost == "404 notFound" || lost == "400 linesRequired") << k.area << " " << round << " " << lost;
        EXPECT_EQ(moved(k.source, id), 0) << k.area << " " << round;
        EXPECT_EQ(entries(k.source, id), 0) << k.area << " " << round;
      } else {
        EXPECT_EQ(p.status, 200) << k.area << " " << round << " " << p.res.body;
        EXPECT_EQ(doc.json()["item"]["status"], "Posted") << k.area << " " << round;
        EXPECT_EQ(refusal(d), "400 documentLocked") << k.area << " " << round;
        // Compares presence and not a number of rows, so one check serves the kinds that move
        // stock and the debit note, which must have no movement.
        EXPECT_EQ(moved(k.source, id) > 0, k.moves) << k.area << " " << round;
        EXPECT_EQ(entries(k.source, id), 1) << k.area << " " << round;
      }
    }
  }
}

}  // namespace

namespace {

// A return of an invoice sent as the return screen sends it, without a
// customer and without a tax: it takes the invoice's customer (a till's cash
// sale has none and goes to the cash customer) and each line's tax at the
// percent the invoice sold its item under; a tax typed on the return stays.
TEST_F(CreditDocPost, AReturnOfAnInvoiceTakesItsCustomerAndEachLinesTax) {
  const int64_t untaxed = m->item(wh, 10);
  const int64_t cash = inst.insertID(
      "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\", \"accountAccountCardId\") "
      "VALUES ('CASH-CUST', 'Cash customer', 2, ?) RETURNING \"accountId\"",
      {ar});
  // 2 x 12.00 at 15 % and 1 x 5.00 untaxed.
  auto sale = [&](bool tillCash) {
    const int64_t id = invoice({{item, 2, 1, 12, 3.6, vatTax}, {untaxed, 1, 1, 5}});
    // The tax of 3.6 is 15 % of 2 x 12 = 24. Sold holds a tax amount and id but no percent, so the
    // percent is set here; the return works out its own tax from it.
    m->exec(
        "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineTaxPercent\" = 15 WHERE \"salesInvoiceId\" = ? "
        "AND \"salesInvoiceLineSourceId\" = ?",
        {id, item});
    if (tillCash)
      m->exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerId\" = NULL WHERE \"salesInvoiceId\" = ?", {id});
    return id;
  };
  auto body = [&](int64_t invoiceID, std::optional<double> tax) {
    json b = {{"originalSalesInvoiceId", invoiceID},
              {"branchId", branch},
              {"warehouseId", wh},
              {"lines",
               {{{"itemId", item}, {"itemTxt", "Pen"}, {"qty", 1}, {"unitPrice", 12}},
                {{"itemId", untaxed}, {"itemTxt", "Gauze"}, {"qty", 1}, {"unitPrice", 5}}}}};
    // No tax and a tax of 0 are different requests: without the key the return works out its tax,
    // with 0 it stays untaxed.
    if (tax) b["taxTotal"] = *tax;
    return b;
  };
  const std::string sr = " SR customer AR";
  // One of the two pens comes back with the other item: 12 + 5 = 17 of goods and 12 x 15 % = 1.8
  // of tax, so 18.8 in all. With a typed tax of 0 the net is 17.
  struct Case {
    const char* name;
    bool tillCash;
    std::optional<double> tax;
    int64_t wantCustomer;
    double wantTax, wantNet;
  } cases[] = {
      {"the invoice's customer and its tax", false, std::nullopt, customer, 1.8, 18.8},
      {"a till's cash sale: the cash customer", true, std::nullopt, cash, 1.8, 18.8},
      {"a tax typed on the return", false, 0.0, customer, 0, 17},
  };
  for (const auto& c : cases) {
    const int64_t sold = sale(c.tillCash);
    const int64_t id = created("sales-returns", body(sold, c.tax));
    ASSERT_GT(id, 0) << c.name;
    const json doc = item_("sales-returns", id);
    // Customer and totals are already settled on the draft; the AR line after the post must then
    // carry the same party and net.
    EXPECT_EQ(doc["customerId"], c.wantCustomer) << c.name;
    EXPECT_EQ(doc["taxTotal"], c.wantTax) << c.name;
    EXPECT_EQ(doc["netTotal"], c.wantNet) << c.name;
    auto r = post("sales-returns", id);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.res.body;
    const auto lines = m->journalLines(id, "salesReturn");
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), "Cr AR@" + std::to_string(c.wantCustomer) + " " + D(c.wantNet).to_string() + sr) << c.name;
  }

  // The proposal shows each line's tax and their sum.
  const json p = get("/api/v1/sales-returns/from-invoice/" + std::to_string(sale(true))).json()["item"];
  // The proposal offers what was sold, 2 pens and not 1, hence 24 x 15 % = 3.6 and not 1.8. The
  // size is asserted first because the lines below are indexed.
  ASSERT_EQ(p["lines"].size(), 2u) << p.dump();
  EXPECT_EQ(p["lines"][0]["taxPercent"], 15);
  EXPECT_EQ(p["lines"][0]["lineTax"], 3.6);
  EXPECT_EQ(p["lines"][1]["taxPercent"], 0);
  EXPECT_EQ(p["lines"][1]["lineTax"], 0);
  EXPECT_EQ(p["taxTotal"], 3.6);

  // A customer other than the invoice's is still refused.
  json wrong = body(sale(false), std::nullopt);
  // The other customer exists and has the same AR card as the first, so the mismatch with the
  // invoice is the reason for the refusal. It comes at creation, not at posting.
  wrong["customerId"] = other;
  EXPECT_EQ(refusal(create("sales-returns", wrong)), "400 customerMismatch");
}

}  // namespace

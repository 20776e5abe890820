/*
 * Books the single journal entry behind a posted sales return or debit note. Both apply functions
 * start with prepare, which stops them when a live entry exists and otherwise finds the customer's
 * card and the warehouse accounts. A plan function then turns the totals into lines tagged with
 * roles, balancePlannedJE evens out rounding, and writeEntry binds the roles to account cards and
 * passes the entry to the ledger writer. All database work uses the caller's transaction, and a
 * broken rule is thrown as a coded error, so the caller must not commit after one.
 */
#include "sales/credit_journal.hpp"

#include <fmt/format.h>

#include "core/civil_time.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "org/branch_currency.hpp"
#include "sales/invoice_journal.hpp"
#include "sales/return_qty.hpp"
#include "ledger/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;

// The largest difference the balancer moves onto one line.
constexpr Decimal kMaxAdjustment = Decimal::from_micros(10'000);  // 0.01

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }
// Strictly above zero. Negative amounts count as absent too, so a negative tax or cost total is
// left out of a plan instead of being booked on the opposite side.
bool present(Decimal d) { return d.micros() > 0; }
// Folds a missing, zero or negative id into 0, leaving callers one value to test.
int64_t positive(const OptID& id) { return id && *id > 0 ? *id : 0; }

struct Sums {
  Decimal D, C;
};
Sums sums(const PlannedJE& plan) {
  Sums s;
  for (const auto& l : plan) {
    s.D += l.Debit;
    s.C += l.Credit;
  }
  return s;
}

// The line notes of each role, per document.
struct RoleNotes {
  const char* ar;
  const char* revenue;
  const char* tax;
  const char* cogs;
  const char* inventory;
};
constexpr RoleNotes kReturnNotes{"SR customer AR", "SR revenue reverse", "SR tax reverse", "SR COGS reverse",
                                 "SR inventory restore"};
// A debit note plans no cost lines, so its last two notes are null. A cogs or inventory line bound
// with these notes would be refused in bindRoles.
constexpr RoleNotes kDebitNoteNotes{"SDN customer AR", "SDN revenue", "SDN tax", nullptr, nullptr};

// What the roles of a plan are bound to. customer is the party id that goes on the ar line beside
// its card; tax stays empty unless the plan has a tax line.
struct RoleCards {
  int64_t ar = 0, customer = 0;
  std::vector<TaxCardShare> tax;
  SalesWarehouseAccounts warehouse;
};

// Keeps the plan's order and gives one journal line per planned line, except for tax, which
// spreads over its cards. cards.tax must be filled whenever the plan has a tax line: with no
// shares the split returns no parts and no tax line is made.
std::vector<ledger::JournalLineWrite> bindRoles(const PlannedJE& plan, const RoleCards& cards, const RoleNotes& notes) {
  std::vector<ledger::JournalLineWrite> lines;
  for (const auto& p : plan) {
    ledger::JournalLineWrite l{.Debit = p.Debit, .Credit = p.Credit};
    const char* note = nullptr;
    if (p.Role == "ar") {
      l.AccountCardID = cards.ar;
      l.AccountID = cards.customer;
      note = notes.ar;
    } else if (p.Role == "revenue") {
      l.AccountCardID = cards.warehouse.revenue;
      note = notes.revenue;
    } else if (p.Role == "tax") {
      // One line per output-tax card, in its share of the planned amount.
      const Decimal amount = present(p.Debit) ? p.Debit : p.Credit;
      const std::vector<Decimal> parts = splitByWeights(amount, cards.tax);
      for (size_t i = 0; i < parts.size(); ++i) {
        // A share that rounds to zero gets no line, which leaves the tax total unchanged.
        if (!present(parts[i])) continue;
        ledger::JournalLineWrite t{.AccountCardID = cards.tax[i].card, .Notes = notes.tax};
        (present(p.Debit) ? t.Debit : t.Credit) = parts[i];
        lines.push_back(std::move(t));
      }
      // The tax lines are pushed already, so the shared tail that sets the note and pushes l must
      // be skipped.
      continue;
    } else if (p.Role == "cogs") {
      l.AccountCardID = cards.warehouse.cogs;
      note = notes.cogs;
    } else if (p.Role == "inventory") {
      l.AccountCardID = cards.warehouse.inventory;
      note = notes.inventory;
    }
    // Catches both an unknown role and a known one whose note is null. Dropping such a line
    // quietly would leave the entry one-sided.
    if (!note) fail(codes::kJournalUnbalanced);
    l.Notes = note;
    lines.push_back(std::move(l));
  }
  return lines;
}

// What the returned goods cost at the items' average cost now (base).
Decimal returnedGoodsCost(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc) {
  Decimal cost;
  for (const auto& l : doc.lines) {
    const int64_t item = positive(l.itemId);
    const Decimal base = salesReturnLineQtyBase(l.qty, l.conversionRate);
    // Lines without an item or a positive base quantity add nothing, and neither do deleted items
    // or items without an average cost. If no line adds a cost, the plan has no inventory and cogs
    // lines.
    if (item <= 0 || !present(base)) continue;
    auto row = tx.query_row(ctx,
                            "SELECT COALESCE(\"itemAverageCost\", 0) FROM \"item\" WHERE \"itemId\" = ? "
                            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                            {item});
    if (!row) continue;
    const Decimal average = row->get_decimal(0);
    // The average is applied to the base quantity, not to the quantity as entered: 24 base units
    // at an average of 1.50 add 36.00.
    if (present(average)) cost += average * base;
  }
  return cost;
}

// Entries are dated with this local time of posting, not with a date taken from the document.
core::CivilTime now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
  return core::LocalCivil(core::Time::from_unix_nano(ns));
}

// The branch's base currency at rate 1; none when the branch has none.
void stampBranchBase(const core::Context& ctx, db::Tx& tx, ledger::JournalCurrencyStamp& s, std::string_view what) {
  // A currency set earlier, such as that of a return's invoice, is kept.
  if (s.CurrencyID > 0 || s.BranchID <= 0) return;
  try {
    s.CurrencyID = org::resolveBranchBaseCurrency(ctx, tx, s.BranchID).ID;
  } catch (const std::exception& e) {
    // If the context itself has ended, the posting must stop. Any other failure costs the entry
    // only its currency.
    if (!ctx.err().empty()) throw;
    core::log_warn("{}: branch {} has no base currency, posted without one: {}", what, s.BranchID, e.what());
  }
}

void writeEntry(const core::Context& ctx, db::Tx& tx, int64_t userID, const CreditDocRow& doc,
                const CreditDocKind& kind, const RoleNotes& notes, const PlannedJE& plan,
                const SalesWarehouseAccounts& acc, int64_t customerCard, const ledger::JournalCurrencyStamp& stamp) {
  RoleCards cards{.ar = customerCard, .customer = positive(doc.customerId), .warehouse = acc};
  for (const auto& p : plan) {
    // Looked up only for a plan with a tax line, because the lookup throws when no tax card
    // exists, and a document without tax must still post.
    if (p.Role == "tax") cards.tax = resolveCreditDocTaxCards(ctx, tx, doc);
  }
  ledger::JournalEntryWrite e;
  e.DocumentNo = fmt::format("{}-{}", kind.journalPrefix, doc.id);
  e.Date = now();
  // Source type and id form the key by which prepare looks for an existing entry and unposting
  // deletes it. All three places must use the same pair, or a document could be booked twice.
  e.SourceType = std::string(kind.table);
  e.SourceID = doc.id;
  e.Notes = std::string(kind.journalNotes) + doc.documentNo;
  e.UserID = userID;
  e.Lines = bindRoles(plan, cards, notes);
  e.Stamp = stamp;
  ledger::writeJournalEntryTx(ctx, tx, e);
}

// Steps both documents share before their plan: the one entry of a source,
// the customer's card and the warehouse's accounts. False when the entry is
// there already.
bool prepare(const core::Context& ctx, db::Tx& tx, int64_t userID, const CreditDocRow& doc, const CreditDocKind& kind,
             int64_t& customerCard, SalesWarehouseAccounts& acc) {
  ledger::ensureJournalSchemaTx(ctx, tx);
  // Tested before the customer and the warehouse, so running again on a booked document is a quiet
  // no-op even if its customer has lost the card since. The two output arguments are set only when
  // the result is true.
  if (ledger::liveJournalOfSource(ctx, tx, kind.table, doc.id)) return false;
  if (positive(doc.customerId) == 0) fail(codes::kCustomerRequired);
  customerCard = resolvePartyAccountCardID(ctx, tx, *doc.customerId);
  acc = resolveSalesWarehouseAccounts(ctx, tx, positive(doc.warehouseId), userID);
  return true;
}

}  // namespace

// When this gives 0, as for a subtotal of 50 and a discount of 60, both planners leave out the
// revenue line.
Decimal salesDocGoodsAmount(Decimal subtotal, Decimal discountTotal) {
  const Decimal goods = subtotal - discountTotal;
  return goods.micros() < 0 ? Decimal{} : goods;
}

// With net 110, subtotal 120, discount 20, tax 10 and cost 60, the ar line is credited 110,
// revenue debited 100, tax debited 10, inventory debited 60 and cogs credited 60, so each side
// comes to 170.
PlannedJE planSalesReturnJournal(Decimal netTotal, Decimal subtotal, Decimal discountTotal, Decimal taxTotal,
                                 Decimal costTotal) {
  if (!present(netTotal)) fail(codes::kJournalAmountRequired);
  PlannedJE plan{{.Role = "ar", .Credit = netTotal}};
  if (const Decimal goods = salesDocGoodsAmount(subtotal, discountTotal); present(goods)) {
    plan.push_back({.Role = "revenue", .Debit = goods});
  }
  if (present(taxTotal)) plan.push_back({.Role = "tax", .Debit = taxTotal});
  // The cost enters as two equal lines on opposite sides, so it can't unbalance the entry by
  // itself.
  if (present(costTotal)) {
    plan.push_back({.Role = "inventory", .Debit = costTotal});
    plan.push_back({.Role = "cogs", .Credit = costTotal});
  }
  return balancePlannedJE(std::move(plan));
}

// The return's plan with the sides swapped and no cost pair: net 55, goods 50 and tax 5 give ar a
// debit of 55 against credits of 50 and 5.
PlannedJE planSalesDebitNoteJournal(Decimal netTotal, Decimal subtotal, Decimal discountTotal, Decimal taxTotal) {
  if (!present(netTotal)) fail(codes::kJournalAmountRequired);
  PlannedJE plan{{.Role = "ar", .Debit = netTotal}};
  if (const Decimal goods = salesDocGoodsAmount(subtotal, discountTotal); present(goods)) {
    plan.push_back({.Role = "revenue", .Credit = goods});
  }
  if (present(taxTotal)) plan.push_back({.Role = "tax", .Credit = taxTotal});
  return balancePlannedJE(std::move(plan));
}

// Takes the plan by value and returns the corrected copy. For a return with ar credited 100.01,
// revenue debited 90.91 and tax debited 9.09, the difference is 0.01, which is still allowed, and
// revenue becomes 90.92.
PlannedJE balancePlannedJE(PlannedJE plan) {
  if (plan.empty()) fail(codes::kJournalAmountRequired);
  Sums s = sums(plan);
  // Any difference the 6-place writer would refuse is moved, not only those
  // above 1e-4.
  if (s.D != s.C) {
    const Decimal e = s.C - s.D;
    if (e.abs() > kMaxAdjustment) fail(codes::kJournalUnbalanced);
    const bool creditsHeavier = e.micros() > 0;
    // The first line is the fallback when no line fits.
    PlannedJELine* target = &plan.front();
    for (auto& l : plan) {
      // The first match wins, so the order of the plan decides who absorbs the difference. With
      // credits heavier, a return's ar line has no debit and is passed over, while a debit note's
      // ar line has one and takes it.
      const bool fits = creditsHeavier ? present(l.Debit) || l.Role == "revenue" || l.Role == "tax"
                                       : present(l.Credit) || l.Role == "revenue" || l.Role == "cogs";
      if (fits) {
        target = &l;
        break;
      }
    }
    if (creditsHeavier) {
      target->Debit += e;
    } else {
      // e is negative here, so subtracting it raises the credit: e of -0.004 adds 0.004.
      target->Credit -= e;
    }
    s = sums(plan);
  }
  // Equal totals aren't enough, since a plan whose amounts are all zero also balances.
  if (!present(s.D) || !present(s.C)) fail(codes::kJournalAmountRequired);
  if (s.D != s.C) fail(codes::kJournalUnbalanced);
  return plan;
}

int64_t resolvePartyAccountCardID(const core::Context& ctx, db::Tx& tx, int64_t partyID) {
  auto row = tx.query_row(ctx,
                          "SELECT \"accountAccountCardId\" FROM \"account\" WHERE \"accountId\" = ? "
                          "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {partyID});
  if (!row) fail(codes::kInvalidCustomer);
  // A null card reads as 0 and falls under the same test as a zero or negative one.
  const int64_t card = row->opt_int64(0).value_or(0);
  if (card <= 0) fail(codes::kCustomerAccountRequired);
  return card;
}

namespace {

// Merges by card, so several lines taxed to one card end as one share and one journal line. Shares
// keep the order of first appearance, which settles who gets the remainder in splitByWeights.
void addShare(std::vector<TaxCardShare>& shares, int64_t card, Decimal weight) {
  if (card <= 0 || !present(weight)) return;
  for (auto& s : shares) {
    if (s.card == card) {
      s.weight += weight;
      return;
    }
  }
  shares.push_back({card, weight});
}

// The cards the invoice's taxed lines credited, by their taxes as they
// stand (a tax deleted since still names its card).
std::vector<TaxCardShare> invoiceTaxCards(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  std::vector<TaxCardShare> shares;
  // Ordering by card keeps the last share, the one that takes the rounding remainder, the same
  // from run to run.
  db::Rows r = tx.query(ctx,
                        "SELECT t.\"taxAccountCardId\", SUM(l.\"salesInvoiceLineTax\") FROM \"salesInvoiceLine\" l "
                        "JOIN \"tax\" t ON t.\"taxId\" = l.\"salesInvoiceLineTaxId\" "
                        "WHERE l.\"salesInvoiceId\" = ? AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE "
                        "AND l.\"salesInvoiceLineTax\" > 0 AND t.\"taxAccountCardId\" > 0 "
                        "GROUP BY t.\"taxAccountCardId\" ORDER BY t.\"taxAccountCardId\"",
                        {invoiceID});
  while (r.next()) addShare(shares, r.get_int64(0), r.opt_decimal(1).value_or(Decimal()));
  return shares;
}

// The cards of the lines' items' output taxes, weighted by the line totals.
std::vector<TaxCardShare> itemTaxCards(const core::Context& ctx, db::Tx& tx, const CreditDocRow& doc) {
  std::vector<TaxCardShare> shares;
  for (const auto& l : doc.lines) {
    const int64_t item = positive(l.itemId);
    if (item <= 0 || item > INT32_MAX) continue;
    auto row =
        tx.query_row(ctx,
                     "SELECT t.\"taxAccountCardId\" FROM \"item\" i JOIN \"tax\" t ON t.\"taxId\" = i.\"itemTaxId\" "
                     "WHERE i.\"itemId\" = ? AND t.\"taxIsDeleted\" IS DISTINCT FROM TRUE "
                     "AND t.\"taxIsActive\" IS DISTINCT FROM FALSE AND t.\"taxAccountCardId\" > 0 "
                     "AND LOWER(TRIM(COALESCE(t.\"taxType\", ''))) <> 'withholding'",
                     {item});
    if (!row) continue;
    // A line without a positive total is weighed by quantity times unit price. If that isn't
    // positive either, addShare drops it.
    const Decimal weight = present(l.lineTotal) ? l.lineTotal : l.qty * l.unitPrice;
    addShare(shares, row->get_int64(0), weight);
  }
  return shares;
}

}  // namespace

// Each source is tried only when the one before gave no share at all, so shares from different
// sources are never mixed.
std::vector<TaxCardShare> resolveCreditDocTaxCards(const core::Context& ctx, db::Tx& tx, const CreditDocRow& doc) {
  if (const int64_t invoice = positive(doc.originalSalesInvoiceId); invoice > 0 && invoice <= INT32_MAX) {
    if (auto shares = invoiceTaxCards(ctx, tx, invoice); !shares.empty()) return shares;
  }
  if (auto shares = itemTaxCards(ctx, tx, doc); !shares.empty()) return shares;
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"taxAccountCardId\" FROM \"tax\" WHERE \"taxAccountCardId\" > 0 "
                          "AND \"taxIsDeleted\" IS DISTINCT FROM TRUE AND \"taxIsActive\" IS DISTINCT FROM FALSE "
                          "AND LOWER(TRIM(COALESCE(\"taxType\", ''))) <> 'withholding' "
                          "ORDER BY CASE WHEN LOWER(TRIM(COALESCE(\"taxType\", ''))) = 'sales' THEN 0 ELSE 1 END, "
                          "\"taxId\"");
  if (!row) fail(codes::kTaxAccountRequired);
  // A lone share takes the whole amount whatever its weight; 1 serves as any other weight would.
  return {{row->get_int64(0), Decimal::from_int(1)}};
}

// Parts line up with shares by index, and no shares give no parts. Splitting 10.00 over three
// equal weights gives 3.333333 twice and 3.333334 for the last.
std::vector<Decimal> splitByWeights(Decimal amount, const std::vector<TaxCardShare>& shares) {
  Decimal total;
  for (const auto& s : shares) total += s.weight;
  std::vector<Decimal> parts;
  Decimal given;
  for (size_t i = 0; i < shares.size(); ++i) {
    // Multiplying before dividing avoids rounding the ratio first. When the weights add up to
    // nothing, the division is skipped: the first share takes the whole amount and the others get
    // 0.
    const Decimal part = i + 1 == shares.size() || !present(total) ? amount - given : amount * shares[i].weight / total;
    parts.push_back(part);
    given += part;
  }
  return parts;
}

void applySalesReturnAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesReturnRow& doc) {
  const CreditDocKind& kind = salesReturnKind();
  int64_t customerCard = 0;
  SalesWarehouseAccounts acc;
  if (!prepare(ctx, tx, userID, doc, kind, customerCard, acc)) return;
  const Decimal cost = returnedGoodsCost(ctx, tx, doc);

  // The stamp keeps the document's own totals, unconverted; only the planned lines are turned into
  // base currency.
  ledger::JournalCurrencyStamp stamp{.BranchID = positive(doc.branchId),
                                     .DocDebitTotal = doc.netTotal,
                                     .DocCreditTotal = doc.netTotal};
  // The return is priced in its invoice's currency: book it in base at the
  // invoice's rate, as the invoice was.
  Decimal rate = ledger::kRateOne;
  if (const int64_t invoice = positive(doc.originalSalesInvoiceId); invoice > 0) {
    auto row = tx.query_row(ctx,
                            "SELECT COALESCE(\"salesInvoiceCurrencyId\", 0), COALESCE(\"salesInvoiceExchangeRate\", 1) "
                            "FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                            {invoice});
    // The invoice's rate counts only together with a currency. Without one the rate stays 1 and
    // the branch's base currency is tried below.
    if (row && row->get_int64(0) > 0) {
      stamp.CurrencyID = row->get_int64(0);
      rate = row->get_decimal(1);
      // A stored rate of zero or less would turn the net total into something the planner refuses,
      // so it is read as 1.
      if (rate.micros() <= 0) rate = ledger::kRateOne;
      stamp.ExchangeRate = rate;
    }
  }
  // Has to follow the invoice lookup, because it fills the currency only where none is set.
  stampBranchBase(ctx, tx, stamp, fmt::format("sales return {}", doc.id));
  // The cost isn't multiplied, as it is in base currency already. At a rate of 3.75, net 110,
  // subtotal 100 and tax 10 become 412.50, 375 and 37.50. Each total is rounded by itself, and
  // balancePlannedJE takes up what small difference that leaves.
  const PlannedJE plan = planSalesReturnJournal(doc.netTotal * rate, doc.subtotal * rate, doc.discountTotal * rate,
                                                doc.taxTotal * rate, cost);
  writeEntry(ctx, tx, userID, doc, kind, kReturnNotes, plan, acc, customerCard, stamp);
}

void applySalesDebitNoteAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesDebitNoteRow& doc) {
  const CreditDocKind& kind = salesDebitNoteKind();
  int64_t customerCard = 0;
  SalesWarehouseAccounts acc;
  if (!prepare(ctx, tx, userID, doc, kind, customerCard, acc)) return;
  ledger::JournalCurrencyStamp stamp{.BranchID = positive(doc.branchId),
                                     .DocDebitTotal = doc.netTotal,
                                     .DocCreditTotal = doc.netTotal};
  stampBranchBase(ctx, tx, stamp, fmt::format("sales debit note {}", doc.id));
  // No invoice is consulted for a rate here, so the totals are booked as they stand in the
  // document.
  const PlannedJE plan = planSalesDebitNoteJournal(doc.netTotal, doc.subtotal, doc.discountTotal, doc.taxTotal);
  writeEntry(ctx, tx, userID, doc, kind, kDebitNoteNotes, plan, acc, customerCard, stamp);
}

}  // namespace qorvan::sales

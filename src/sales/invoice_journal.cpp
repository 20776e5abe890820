/*
 * Books a posted sales invoice as one balanced journal entry in base currency.
 * applySalesInvoiceAccounting debits the tenders and the receivable, then groups line revenue, tax
 * and cost by ledger card in CardSums, with resolveSalesWarehouseAccounts supplying the warehouse
 * cards. Document amounts are multiplied by the invoice's exchange rate as they are collected. Tax
 * reduction comes before the discount line, because the discount is booked net of the tax already
 * taken off. A small rounding gap is closed last, and the finished lines go to the ledger writer
 * in the caller's transaction.
 */
#include "sales/invoice_journal.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "ledger/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;
namespace text = core::text;

// The residue a balanced entry may carry on its first line; above it the
// entry is refused (the writer itself allows 1e-6).
constexpr Decimal kMaxResidue = Decimal::from_micros(10'000);  // 0.01
// A gap of one micro or less stays in the entry as it is; a larger one is moved onto the first
// line or refused.
constexpr Decimal kResidueTolerance = Decimal::from_micros(1);

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Zero and negative user ids are stored as NULL.
db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// Absent, zero and negative ids all become 0, so callers have one value to test for "none".
int64_t positive(const OptID& id) { return id && *id > 0 ? *id : 0; }

// Sums by ledger card in first-seen order (the invoice's one cost centre is
// the same on every line).
struct CardSums {
  std::vector<std::pair<int64_t, Decimal>> sums;
  // Adding 5 to card 7, 3 to card 9 and 2 to card 7 leaves (7, 7.00) and (9, 3.00), in that order.
  void add(int64_t card, Decimal v) {
    for (auto& s : sums) {
      if (s.first == card) {
        s.second += v;
        return;
      }
    }
    sums.emplace_back(card, v);
  }
};

// Returns 0 when no usable card is configured, which the caller takes as "leave the fee on the
// warehouse's revenue card". A failed settings query is logged and counts the same, so it does not
// stop the posting.
int64_t deliveryFeeCard(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  if (branchID <= 0 || !db::tableExistsQuick(ctx, tx, "posBranchSetting")) return 0;
  try {
    auto row = tx.query_row(ctx,
                            "SELECT FIRST 1 \"posBranchSettingValue\" FROM \"posBranchSetting\" "
                            "WHERE \"posBranchSettingBranchId\" = ? AND \"posBranchSettingKey\" = ? "
                            "AND \"posBranchSettingIsDeleted\" IS DISTINCT FROM TRUE",
                            {branchID, "pos.delivery.feeAccountCardId"});
    if (!row || row->is_null(0)) return 0;
    const std::string v(text::trim_space(row->get_string(0)));
    // Eighteen digits always fit in int64_t, so stoll cannot overflow here. Signs, decimals and
    // inner blanks fail the digit test and count as no setting.
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(v);
  } catch (const std::exception& e) {
    core::log_warn("sales invoice journal: delivery fee card of branch {} not read, fee lines book on revenue: {}",
                   branchID, e.what());
    return 0;
  }
}

// Called for lines with a positive tax amount. A missing tax id, a tax without a live row and a
// tax without a card all refuse the posting with the same code, since the credit would have no
// card to go to.
int64_t taxCard(const core::Context& ctx, db::Tx& tx, const OptID& taxID) {
  if (positive(taxID) == 0) fail(codes::kTaxAccountRequired);
  auto row = db::liveRowOf(ctx, tx, "tax", "\"taxAccountCardId\"", *taxID);
  const int64_t card = row ? row->opt_int64("taxAccountCardId").value_or(0) : 0;
  if (card < 1) fail(codes::kTaxAccountRequired);
  return card;
}

// Where the filled column is still empty; a failure keeps the posting going.
void writeBackWarehouseCard(const core::Context& ctx, db::Tx& tx, int64_t warehouseID, std::string_view column,
                            int64_t card, int64_t userID) {
  // The column name becomes part of the SQL text and cannot be a bound parameter, hence the
  // quoting.
  const std::string col = db::quote_ident(column);
  try {
    // The IS NULL condition keeps a card that is already stored from being overwritten by the
    // fallback.
    tx.exec(ctx,
            "UPDATE \"warehouse\" SET " + col +
                " = ?, \"warehouseUserId\" = ?, \"warehouseDateTime\" = "
                "CURRENT_TIMESTAMP WHERE \"warehouseId\" = ? AND " +
                col + " IS NULL",
            {card, positiveOrNull(userID), warehouseID});
  } catch (const std::exception& e) {
    core::log_warn("sales invoice journal: warehouse {} {} not filled: {}", warehouseID, column, e.what());
  }
}

// The invoice's own date decides the entry date; a missing or unreadable one gives way to the
// current time. Either way the result is local civil time.
core::CivilTime entryDate(const SalesInvoiceRow& inv) {
  std::optional<core::Time> t;
  try {
    t = core::parseOptionalTimestamp(inv.docDate);
  } catch (const std::exception&) {
  }
  if (!t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
    t = core::Time::from_unix_nano(ns);
  }
  return core::LocalCivil(*t);
}

}  // namespace

SalesWarehouseAccounts resolveSalesWarehouseAccounts(const core::Context& ctx, db::Tx& tx, int64_t warehouseID,
                                                     int64_t userID) {
  // An id of 0 or below skips the warehouse read and goes straight to the fallbacks, and nothing
  // is written back. A stored card of 0 or below counts as missing.
  SalesWarehouseAccounts a;
  if (warehouseID > 0) {
    auto row =
        db::liveRowOf(ctx, tx, "warehouse",
                      "\"warehouseSoldId\", \"warehouseDifferenceId\", \"warehouseAccountInventoryId\"", warehouseID);
    if (row) {
      a.revenue = row->opt_int64("warehouseSoldId").value_or(0);
      a.cogs = row->opt_int64("warehouseDifferenceId").value_or(0);
      a.inventory = row->opt_int64("warehouseAccountInventoryId").value_or(0);
    }
  }
  // Revenue is settled first because the cost card below may fall back on it.
  if (a.revenue <= 0) {
    auto found = ledger::lookupWarehouseDefaultCard(ctx, tx, ledger::WarehouseCard::Revenue);
    if (!found) fail(codes::kRevenueAccountRequired);
    a.revenue = *found;
    if (warehouseID > 0) writeBackWarehouseCard(ctx, tx, warehouseID, "warehouseSoldId", a.revenue, userID);
  }
  if (a.cogs <= 0) {
    // Cost of sales never fails: without a default card it shares the revenue card. The choice is
    // not stored, so a cost card set up later is picked up.
    a.cogs = ledger::lookupWarehouseDefaultCard(ctx, tx, ledger::WarehouseCard::CostOfSales).value_or(a.revenue);
  }
  if (a.inventory <= 0) {
    auto found = ledger::lookupWarehouseDefaultCard(ctx, tx, ledger::WarehouseCard::Inventory);
    if (!found) fail(codes::kInventoryAccountRequired);
    a.inventory = *found;
    if (warehouseID > 0) {
      writeBackWarehouseCard(ctx, tx, warehouseID, "warehouseAccountInventoryId", a.inventory, userID);
    }
  }
  return a;
}

// A sum of -12.50 gives (0, 12.50) and zero gives two zeros, for which the caller writes no line.
std::pair<Decimal, Decimal> salesInvoiceRevenueAmounts(Decimal amount) {
  if (amount.micros() > 0) return {amount, Decimal{}};
  if (amount.micros() < 0) return {Decimal{}, -amount};
  return {Decimal{}, Decimal{}};
}

void applySalesInvoiceAccounting(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID) {
  ledger::ensureJournalSchemaTx(ctx, tx);
  // Posting the same invoice again ends here quietly, before any amount or card is checked.
  if (ledger::liveJournalOfSource(ctx, tx, kSalesInvoiceSourceType, inv.id)) return;
  const Decimal rate = inv.exchangeRate;
  if (rate.micros() <= 0) fail(codes::kInvalidExchangeRate);
  const int64_t cc = positive(inv.costCenterId);

  std::vector<ledger::JournalLineWrite> lines;
  for (const auto& p : inv.payLines) {
    // Credit tenders get no line of their own; the receivable is debited from creditTotal below.
    if (p.isCredit) continue;
    if (positive(p.glAccountCardId) == 0) fail(codes::kPaymentGlRequired);
    lines.push_back({.AccountCardID = *p.glAccountCardId,
                     .CostCenterID = cc,
                     .Debit = p.amount * rate,
                     .Notes = "SI pay " + p.paymentMethodTxt});
  }
  // The one line that names the customer's account besides the ledger card, so the debt can be
  // traced to the party.
  if (inv.creditTotal.micros() > 0) {
    if (positive(inv.customerAccountCardId) == 0) fail(codes::kCustomerAccountRequired);
    lines.push_back({.AccountCardID = *inv.customerAccountCardId,
                     .AccountID = positive(inv.customerId),
                     .CostCenterID = cc,
                     .Debit = inv.creditTotal * rate,
                     .Notes = "SI customer AR"});
  }

  // A first pass looks for delivery fee lines so that the setting is read once, and only when such
  // a line exists. The kind is compared trimmed and without regard to case.
  bool feeLines = false;
  for (const auto& l : inv.lines)
    feeLines = feeLines || text::ascii_lower(text::trim_space(l.lineKind)) == "deliveryfee";
  const int64_t feeCard = feeLines ? deliveryFeeCard(ctx, tx, positive(inv.branchId)) : 0;
  CardSums revenue, tax, cogs, inventory;
  Decimal lineTaxSum, lineTotalSum;
  for (const auto& l : inv.lines) {
    // The line's own warehouse wins over the invoice's; 0 means neither is set.
    const int64_t warehouse = positive(l.warehouseId) ? *l.warehouseId : positive(inv.warehouseId);
    const SalesWarehouseAccounts acc = resolveSalesWarehouseAccounts(ctx, tx, warehouse, userID);
    int64_t revenueCard = acc.revenue;
    if (feeCard > 0 && text::ascii_lower(text::trim_space(l.lineKind)) == "deliveryfee") revenueCard = feeCard;
    revenue.add(revenueCard, l.lineNet * rate);
    const Decimal t = l.lineTax * rate;
    // Untaxed lines skip taxCard, so they need no tax id.
    if (t.micros() > 0) tax.add(taxCard(ctx, tx, l.taxId), t);
    // The same amount goes to the cost card and the inventory card, so these two sides balance
    // each other whatever the sale price was.
    if (l.lineKind == "Item" && l.cost.micros() > 0) {
      const Decimal c = l.cost * rate;
      cogs.add(acc.cogs, c);
      inventory.add(acc.inventory, c);
    }
    // These two sums stay in document currency, because they are compared with the invoice's own
    // totals below.
    lineTaxSum += l.lineTax;
    lineTotalSum += l.lineTotal;
  }

  // The invoice-level discount takes its tax share off the tax lines.
  Decimal taxTaken;
  // Each tax card gives up its proportional part. With line tax 15, an invoice tax total of 13.50
  // and rate 1, the excess is 1.50 and a single card holding 15 drops to 13.50. The ratio is free
  // of currency, so taxTaken is in base currency like the cards.
  const Decimal excess = lineTaxSum - inv.taxTotal;
  if (lineTaxSum.micros() > 0 && excess.micros() > 0) {
    for (auto& [card, j] : tax.sums) {
      const Decimal off = j * excess / lineTaxSum;
      j -= off;
      taxTaken += off;
    }
  }

  for (const auto& [card, a] : revenue.sums) {
    auto [credit, debit] = salesInvoiceRevenueAmounts(a);
    if (credit.micros() > 0 || debit.micros() > 0) {
      lines.push_back(
          {.AccountCardID = card, .CostCenterID = cc, .Debit = debit, .Credit = credit, .Notes = "SI revenue"});
    }
  }
  for (const auto& [card, j] : tax.sums) {
    if (j.micros() > 0) lines.push_back({.AccountCardID = card, .CostCenterID = cc, .Credit = j, .Notes = "SI tax"});
  }
  for (const auto& [card, c] : cogs.sums) {
    if (c.micros() > 0) lines.push_back({.AccountCardID = card, .CostCenterID = cc, .Debit = c, .Notes = "SI COGS"});
  }
  for (const auto& [card, c] : inventory.sums) {
    if (c.micros() > 0) {
      lines.push_back({.AccountCardID = card, .CostCenterID = cc, .Credit = c, .Notes = "SI inventory"});
    }
  }

  // The gap between the line totals and the net total is the invoice discount, tax included. Lines
  // of 100 plus 15 tax against a net of 103.50 leave 11.50; less the 1.50 taken off tax, 10 is
  // debited. Debits of 103.50 + 10 then equal credits of 100 + 13.50.
  Decimal discount = lineTotalSum - inv.netTotal;
  if (discount.micros() < 0) discount = Decimal{};
  Decimal discountBase = discount * rate - taxTaken;
  if (discountBase.micros() > 0) {
    int64_t card = 0;
    Decimal best;
    // The discount goes against the card with the largest positive revenue; on a tie the first
    // seen keeps it.
    for (const auto& [c, a] : revenue.sums) {
      if (a.micros() > 0 && a > best) {
        best = a;
        card = c;
      }
    }
    if (card == 0) {
      // Without positive revenue, the first credit line already built takes the discount, which is
      // a tax card before an inventory card.
      for (const auto& l : lines) {
        if (l.Credit.micros() > 0 && l.AccountCardID >= 1) {
          card = l.AccountCardID;
          break;
        }
      }
    }
    if (card == 0) fail(codes::kRevenueAccountRequired);
    lines.push_back({.AccountCardID = card, .CostCenterID = cc, .Debit = discountBase, .Notes = "SI invoice discount"});
  }

  Decimal debits, credits;
  for (const auto& l : lines) {
    debits += l.Debit;
    credits += l.Credit;
  }
  const Decimal diff = credits - debits;
  // Credits of 113.500 against debits of 113.497 put 0.003 on the first line's debit. The list
  // cannot be empty here, since a gap needs an amount on some line.
  if (diff.abs() > kResidueTolerance) {
    if (diff.abs() > kMaxResidue) fail(codes::kJournalUnbalanced);
    if (diff.micros() > 0) {
      lines.front().Debit += diff;
      debits += diff;
    } else {
      lines.front().Credit += -diff;
      credits += -diff;
    }
  }
  // An invoice whose amounts all come to zero ends here instead of producing an empty entry.
  if (debits.micros() <= 0 || credits.micros() <= 0) fail(codes::kJournalAmountRequired);

  ledger::JournalEntryWrite e;
  e.DocumentNo = fmt::format("JE-SI-{}", inv.id);
  e.Date = entryDate(inv);
  e.SourceType = std::string(kSalesInvoiceSourceType);
  e.SourceID = inv.id;
  e.SourceHasNoEntry = true;  // looked for above, under the invoice's lock
  e.Notes = "Sales invoice " + inv.documentNo;
  e.UserID = userID;
  e.Dimensions = ledger::JournalHeaderDimensions{.BuildingID = positive(inv.buildingId),
                                                 .DepartmentID = positive(inv.departmentId),
                                                 .CostCenterID = cc};
  e.Lines = std::move(lines);
  // The stamp keeps the document side of the entry: both totals are the net in invoice currency,
  // while the lines above are in base currency.
  e.Stamp = {.BranchID = positive(inv.branchId),
             .CurrencyID = positive(inv.currencyId),
             .ExchangeRate = rate,
             .DocDebitTotal = inv.netTotal,
             .DocCreditTotal = inv.netTotal};
  ledger::writeJournalEntryTx(ctx, tx, e);
}

}  // namespace qorvan::sales

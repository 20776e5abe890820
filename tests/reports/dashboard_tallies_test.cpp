// The dashboard's kept receivables and payables against the documents
// summed: after concurrent posts, unpostings and deletions of invoices,
// vouchers, allocations and returns, with folds in between, for every
// scope; the open receivables less what receipts and returns settled.
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "sales/till/cash_sessions.hpp"
#include "purchases/purchase_returns.hpp"
#include "reports/dashboard_tallies.hpp"
#include "reports/report_fixture.hpp"
#include "reports/trade_reports.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::reports::testing {
namespace {

using core::Decimal;

// Compares the kept payables and credit receivables with sums taken straight from the documents.
// kept() reads the tally and the SQL helpers recompute the figure without it, so a posting,
// unposting or deletion the tally misses shows as a difference in expectExact(). The tests bring
// the documents into a state, through churn() with randomWrite() or by deleting the bases, then
// compare before and after settleDashboardTallies(). A figure has no value until its base is
// written, so settling must come before any comparison once the bases are gone.
class DashboardTallies : public ReportHttp {
 protected:
  // The tallies are set up last, after the voucher and return tables whose rows their figures
  // depend on.
  void SetUp() override {
    ReportHttp::SetUp();
    vouchers::ensurePaymentVoucherSchema(inst.ctx(), inst.db());
    purchases::ensurePurchaseReturnSchema(inst.ctx(), inst.db());
    ensureDashboardTallies(inst.ctx(), inst.db());
  }

  // Empty when the figure has no base yet. The null last argument means the caller does not ask
  // whether settling is due.
  std::optional<Decimal> kept(DashboardTally kind, int64_t branch, int64_t currency) {
    // A single snapshot keeps a fold that commits during the read from being seen by halves.
    auto tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    auto v = dashboardTallyTx(inst.ctx(), tx, kind, branch, currency, nullptr);
    tx.commit();
    return v;
  }
  // The figures summed over the documents, written out here.
  Decimal receivables(int64_t branch, int64_t currency) {
    // IS DISTINCT FROM TRUE takes a NULL deletion flag as not deleted; a plain comparison with
    // FALSE would lose those rows.
    std::string sql =
        "SELECT COALESCE(SUM(\"salesInvoiceCreditTotal\"), 0) FROM \"salesInvoice\" WHERE "
        "\"salesInvoiceStatus\" = 'Posted' AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND "
        "\"salesInvoiceCreditTotal\" > 0";
    // Branch 0 stands for all branches and drops the currency filter along with the branch filter,
    // so both currencies must then give the same sum.
    if (branch > 0)
      sql += fmt::format(" AND \"salesInvoiceBranchId\" = {} AND \"salesInvoiceCurrencyId\" = {}", branch, currency);
    return inst.db()->query_row(inst.ctx(), sql)->get_decimal(0);
  }
  Decimal payables(int64_t branch) {
    // The condition refers to the alias p and is appended to all three sums below. An allocation
    // or return therefore counts only while its invoice does: an invoice of 70 with 20 allocated
    // gives 50, and once unposted gives 0 rather than -20.
    const std::string posted =
        " p.\"purchaseInvoiceStatus\" = 'Posted' AND p.\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE" +
        (branch > 0 ? fmt::format(" AND p.\"purchaseInvoiceBranchId\" = {}", branch) : std::string());
    // An aggregate without GROUP BY returns one row even when nothing matches, and COALESCE makes
    // it 0, so the row can be read without a check.
    auto sum = [&](const std::string& sql) { return inst.db()->query_row(inst.ctx(), sql)->get_decimal(0); };
    return sum("SELECT COALESCE(SUM(p.\"purchaseInvoiceTotal\"), 0) FROM \"purchaseInvoice\" p WHERE" + posted) -
           sum("SELECT COALESCE(SUM(a.\"paymentVoucherAllocLineAmount\"), 0) FROM \"paymentVoucherAllocLine\" a JOIN "
               "\"paymentVoucher\" v ON v.\"paymentVoucherId\" = a.\"paymentVoucherId\" JOIN \"purchaseInvoice\" p ON "
               "p.\"purchaseInvoiceId\" = a.\"paymentVoucherAllocLinePurchaseInvoiceId\" WHERE "
               "a.\"paymentVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE AND v.\"paymentVoucherIsDeleted\" IS "
               "DISTINCT FROM TRUE AND v.\"paymentVoucherStatus\" = 'Posted' AND" +
               posted) -
           sum("SELECT COALESCE(SUM(r.\"purchaseReturnTotal\"), 0) FROM \"purchaseReturn\" r JOIN \"purchaseInvoice\" p "
               "ON p.\"purchaseInvoiceId\" = r.\"purchaseReturnPurchaseInvoiceId\" WHERE r.\"purchaseReturnStatus\" = "
               "'Posted' AND r.\"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE AND" +
               posted);
  }
  void expectExact(const std::string& when) {
    // Branches 1 to 3 and currencies 1 and 2 are the ones the random writes use; a wider range
    // there needs a wider one here.
    for (int64_t branch : {0, 1, 2, 3}) {
      for (int64_t currency : {1, 2}) {
        // kept() gives an optional, and an empty one is unequal to any amount, so a missing base
        // fails here even where the documents sum to 0.
        EXPECT_EQ(kept(DashboardTally::Receivables, branch, currency), receivables(branch, currency))
            << when << ", branch " << branch << ", currency " << currency;
      }
      // Payables are compared once per branch, with currency 0, because payables() has no currency
      // filter.
      EXPECT_EQ(kept(DashboardTally::Payables, branch, 0), payables(branch)) << when << ", branch " << branch;
    }
  }
};

// One random write of the documents' life in its own transaction. As the
// postings do, a write that settles a purchase invoice (an allocation, a
// voucher's post, a return) takes the invoice's row lock first.
void randomWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::mt19937& rng) {
  // Two draws in three give Posted, so documents go in and out of the figures but more of them
  // count than not.
  const char* status = rng() % 3 ? "Posted" : "Draft";
  const int64_t branch = 1 + rng() % 3, currency = 1 + rng() % 2;
  // Amounts run from 0 to 99.999999, so all six decimal places take part and a rounding in the
  // tally would show.
  const Decimal amount = Decimal::from_micros(int64_t(rng() % 100'000'000));
  // Draws an id from 1 to the highest one. It asks through db and not through tx, so it does not
  // see this write's own uncommitted rows. The id may have no row, and an empty table gives 0; an
  // UPDATE with such an id changes nothing, while lockInvoice() throws on it.
  auto pick = [&](const char* table) -> int64_t {
    auto row = db->query_row(ctx, fmt::format("SELECT MAX(\"{}Id\") FROM \"{}\"", table, table));
    const int64_t top = row ? row->opt_int64(0).value_or(0) : 0;
    return top > 0 ? 1 + int64_t(rng() % top) : 0;
  };
  db::Tx tx = db->begin(ctx);
  // As a post reads the invoice it settles: an invoice another writer has
  // not committed yet is not there to settle.
  auto lockInvoice = [&](int64_t id) {
    // The lock lasts until the transaction ends, so the invoice cannot be posted or unposted by
    // another writer while its settlement is being written. The throw leaves before the commit,
    // and churn() does not count the write.
    if (!tx.query_row(ctx,
                      "SELECT \"purchaseInvoiceId\" FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceId\" = ? WITH LOCK",
                      {id}))
      throw core::Error("no such invoice");
    return id;
  };
  // Changing a voucher's status moves the amounts of all its lines, so each invoice it settles is
  // locked first. They are taken in ascending order, so that two writers on vouchers with shared
  // invoices do not wait for each other crosswise. A voucher without lines locks nothing.
  auto lockInvoicesOfVoucher = [&](int64_t voucher) {
    db::Rows rs = tx.query(ctx,
                           "SELECT \"paymentVoucherAllocLinePurchaseInvoiceId\" FROM \"paymentVoucherAllocLine\" "
                           "WHERE \"paymentVoucherId\" = ? ORDER BY 1",
                           {voucher});
    // A NULL invoice id becomes 0, for which lockInvoice() finds no row and throws.
    std::vector<int64_t> ids;
    while (rs.next()) ids.push_back(rs.opt_int64(0).value_or(0));
    for (int64_t id : ids) lockInvoice(id);
    return voucher;
  };
  // Nine equally likely outcomes; the value 8 alone reaches the default.
  switch (rng() % 9) {
    case 0:
      tx.exec(ctx,
              "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCreditTotal\", "
              "\"salesInvoiceStatus\", \"salesInvoiceBranchId\", \"salesInvoiceCurrencyId\") VALUES (?, ?, ?, ?, ?)",
              {fmt::format("T-{}", rng()), amount, status, branch, currency});
      break;
    case 1:
      // The credit total changes only for ids divisible by 5: invoice 10 takes the new amount,
      // invoice 11 keeps its own. So the tally meets a change of status with and without a change
      // of amount. A posted row may also be posted again, which must not count twice.
      tx.exec(ctx,
              "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ?, \"salesInvoiceCreditTotal\" = "
              "IIF(MOD(\"salesInvoiceId\", 5) = 0, ?, \"salesInvoiceCreditTotal\") WHERE \"salesInvoiceId\" = ?",
              {status, amount, pick("salesInvoice")});
      break;
    case 2:
      // No case clears the flag again, so a later change to Posted must not bring the invoice back
      // into the figure.
      tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?",
              {pick("salesInvoice")});
      break;
    case 3:
      tx.exec(ctx,
              "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceTotal\", "
              "\"purchaseInvoiceStatus\", \"purchaseInvoiceBranchId\") VALUES (?, ?, ?, ?)",
              {fmt::format("P-{}", rng()), amount, status, branch});
      break;
    case 4:
      // Unposting an invoice also takes out the allocations and returns that settle it, and
      // posting it again brings them back.
      tx.exec(ctx, "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = ? WHERE \"purchaseInvoiceId\" = ?",
              {status, pick("purchaseInvoice")});
      break;
    case 5: {
      // A voucher of two allocations, the header written before its lines.
      const int64_t v = tx.query_row(ctx,
                                     "INSERT INTO \"paymentVoucher\" (\"paymentVoucherStatus\") VALUES (?) "
                                     "RETURNING \"paymentVoucherId\"",
                                     {status})
                            ->get_int64(0);
      // Each line takes a third of the amount, so 9 becomes two lines of 3; the division drops
      // fractions of a micro. Both lines may fall on one invoice. Nothing caps them at the
      // invoice's total, so a payable may go below zero, in the tally and in the sum alike.
      for (int i = 0; i < 2; ++i)
        tx.exec(ctx,
                "INSERT INTO \"paymentVoucherAllocLine\" (\"paymentVoucherId\", "
                "\"paymentVoucherAllocLinePurchaseInvoiceId\", \"paymentVoucherAllocLineAmount\") VALUES (?, ?, ?)",
                {v, lockInvoice(pick("purchaseInvoice")), Decimal::from_micros(amount.micros() / 3)});
      break;
    }
    case 6:
      // The locks are taken while the arguments are being built, hence before the UPDATE runs.
      tx.exec(ctx, "UPDATE \"paymentVoucher\" SET \"paymentVoucherStatus\" = ? WHERE \"paymentVoucherId\" = ?",
              {status, lockInvoicesOfVoucher(pick("paymentVoucher"))});
      break;
    case 7: {
      // The line's invoice has to be looked up before it can be locked. If the line does not exist
      // there is nothing to lock, and the UPDATE below matches no row.
      const int64_t line = pick("paymentVoucherAllocLine");
      auto inv = tx.query_row(ctx,
                              "SELECT \"paymentVoucherAllocLinePurchaseInvoiceId\" FROM \"paymentVoucherAllocLine\" "
                              "WHERE \"paymentVoucherAllocLineId\" = ?",
                              {line});
      if (inv) lockInvoice(inv->opt_int64(0).value_or(0));
      tx.exec(ctx,
              "UPDATE \"paymentVoucherAllocLine\" SET \"paymentVoucherAllocLineIsDeleted\" = TRUE WHERE "
              "\"paymentVoucherAllocLineId\" = ?",
              {line});
      break;
    }
    default:
      // A return settles its invoice as an allocation does, here with a quarter of the drawn
      // amount.
      tx.exec(ctx,
              "INSERT INTO \"purchaseReturn\" (\"purchaseReturnDocumentNo\", \"purchaseReturnPurchaseInvoiceId\", "
              "\"purchaseReturnTotal\", \"purchaseReturnStatus\") VALUES (?, ?, ?, ?)",
              {fmt::format("R-{}", rng()), lockInvoice(pick("purchaseInvoice")),
               Decimal::from_micros(amount.micros() / 4), status});
  }
  // A commit that fails throws out of the function, so only writes that really took effect are
  // counted.
  tx.commit();
}

// Four writers of 400 random writes each (seeded from seed on) while the
// tallies are settled and folded: the writes that went through and the
// folds done.
struct Churn {
  // written is at most 1600, four times 400; folds adds up what settleDashboardTallies() returned.
  int written = 0, folds = 0;
};
// The writes come in as a plain function pointer, so one body serves both randomWrite() and
// randomReceivablesWrite(). The seed fixes what each thread draws, not how the threads interleave,
// so two runs can end in different documents.
Churn churn(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
            void (*write)(const core::Context&, const std::shared_ptr<db::Database>&, std::mt19937&), int seed) {
  std::atomic<bool> writing{true};
  std::atomic<int> folds{0}, written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Each thread has its own generator, since a std::mt19937 must not be used by several
      // threads at once. With seed 1 the threads start from 1, 2, 3 and 4.
      std::mt19937 rng(t + seed);
      for (int i = 0; i < 400; ++i) {
        // An exception leaving a thread's function would end the whole program, so a refused write
        // is caught here and the loop goes on.
        try {
          write(ctx, db, rng);
          ++written;
        } catch (const std::exception&) {
          // two writers on one row: the later one is refused
        }
      }
    });
  }
  std::thread folder([&] {
    while (writing) folds += settleDashboardTallies(ctx, db, 20);
  });
  // The writers are joined before the flag is cleared; the other way round the folder could stop
  // while rows were still being written, and the test would no longer cover folds beside writes.
  for (auto& w : writers) w.join();
  writing = false;
  folder.join();
  return {written.load(), folds.load()};
}

TEST_F(DashboardTallies, KeptFiguresEqualTheDocumentsAfterConcurrentWritesAndFolds) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  purchase("P-0", "2025-01-01 10:00:00", 0, "70");
  sale("S-0", "2025-01-01 10:00:00", 0, 50, 20);
  expectExact("at the start");

  const Churn done = churn(ctx, db, randomWrite, 1);
  // More than half of the 1600 tries must have committed, or the comparison would say little about
  // concurrent writes.
  EXPECT_GT(done.written, 800);
  EXPECT_GT(done.folds, 0) << "the rows must have been folded on the way";
  expectExact("after the concurrent writes");
  // With no writer left, this changes how the figure is stored but not the documents, so the same
  // comparison must hold again.
  settleDashboardTallies(ctx, db);
  expectExact("after a quiet fold");
}

// History written before the triggers: the base counts it.
TEST_F(DashboardTallies, BeforeItsBaseAFigureIsNotKeptAndTheBaseCountsTheHistory) {
  purchase("P-0", "2025-01-01 10:00:00", 0, "70");
  sale("S-0", "2025-01-01 10:00:00", 0, 50, 20);
  // With the bases and the tally rows both gone, only the documents still know the two amounts.
  exec("DELETE FROM \"dashboardTallyBase\"");
  exec("DELETE FROM \"dashboardTally\"");
  bool due = false;
  auto t = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
  // Without a base the figure must come back empty rather than as 0, which would pass for a real
  // amount; due then tells the caller that settling is needed.
  EXPECT_FALSE(dashboardTallyTx(inst.ctx(), t, DashboardTally::Receivables, 0, 0, &due).has_value());
  t.commit();
  EXPECT_TRUE(due);
  // The same call that folds rows also writes missing bases, after which every scope can be read
  // again.
  EXPECT_EQ(settleDashboardTallies(inst.ctx(), inst.db()), 2);
  expectExact("after the bases");
}

// The open receivables kept (the credit parts less what posted receipts
// and returns settled of them) against the documents summed, after
// concurrent posts, unpostings and deletions of invoices, receipts, their
// allocations and returns, with folds in between. As the postings do, a
// write that settles an invoice takes the invoice's row lock first.
class OpenReceivablesTally : public ReportHttp {
 protected:
  void SetUp() override {
    ReportHttp::SetUp();
    vouchers::ensureReceiptVoucherSchema(inst.ctx(), inst.db());
    ensureDashboardTallies(inst.ctx(), inst.db());
  }
  // Open receivables are kept as two figures, credit 50 and settled 20 giving 30. Both are read in
  // one snapshot, or a receipt committed between the reads would be in one and not in the other.
  // If either lacks its base there is no result.
  std::optional<Decimal> kept(int64_t branch, int64_t currency) {
    auto tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    const auto credit = dashboardTallyTx(inst.ctx(), tx, DashboardTally::Receivables, branch, currency, nullptr);
    const auto settled = dashboardTallyTx(inst.ctx(), tx, DashboardTally::ReceivablesSettled, branch, currency, nullptr);
    tx.commit();
    if (!credit || !settled) return std::nullopt;
    return *credit - *settled;
  }
  // The figure summed over the documents, written out here.
  Decimal open(int64_t branch, int64_t currency) {
    // The invoice's conditions, its credit above zero included, are applied to the settled amounts
    // as well. Credit 10 with a return of 4 leaves 6; when the credit is set to 0 the return drops
    // out too, and the result is 0 rather than -4.
    const std::string counted =
        " d.\"salesInvoiceStatus\" = 'Posted' AND d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND "
        "d.\"salesInvoiceCreditTotal\" > 0" +
        (branch > 0 ? fmt::format(" AND d.\"salesInvoiceBranchId\" = {} AND d.\"salesInvoiceCurrencyId\" = {}", branch,
                                  currency)
                    : std::string());
    auto sum = [&](const std::string& sql) { return inst.db()->query_row(inst.ctx(), sql)->get_decimal(0); };
    // Receipts count through allocation lines that are not deleted and whose voucher is posted and
    // not deleted; returns count directly through the original invoice.
    return sum("SELECT COALESCE(SUM(d.\"salesInvoiceCreditTotal\"), 0) FROM \"salesInvoice\" d WHERE" + counted) -
           sum("SELECT COALESCE(SUM(a.\"receiptVoucherAllocLineAmount\"), 0) FROM \"receiptVoucherAllocLine\" a JOIN "
               "\"receiptVoucher\" v ON v.\"receiptVoucherId\" = a.\"receiptVoucherId\" JOIN \"salesInvoice\" d ON "
               "d.\"salesInvoiceId\" = a.\"receiptVoucherAllocLineSalesInvoiceId\" WHERE "
               "a.\"receiptVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE AND v.\"receiptVoucherIsDeleted\" IS "
               "DISTINCT FROM TRUE AND v.\"receiptVoucherStatus\" = 'Posted' AND" +
               counted) -
           sum("SELECT COALESCE(SUM(r.\"salesReturnNetTotal\"), 0) FROM \"salesReturn\" r JOIN \"salesInvoice\" d ON "
               "d.\"salesInvoiceId\" = r.\"salesReturnOriginalSalesInvoiceId\" WHERE r.\"salesReturnStatus\" = 'Posted' "
               "AND r.\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE AND" +
               counted);
  }
  void expectExact(const std::string& when) {
    // For branch 0 the two currencies read the same all-branch figure.
    for (int64_t branch : {0, 1, 2, 3})
      for (int64_t currency : {1, 2})
        EXPECT_EQ(kept(branch, currency), open(branch, currency))
            << when << ", branch " << branch << ", currency " << currency;
  }
};

// Goes further than randomWrite(): an invoice can also change its branch or lose its credit while
// receipts and returns hang on it, so the settled figure has to move with it. Every change to an
// existing invoice locks it first.
void randomReceivablesWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::mt19937& rng) {
  const char* status = rng() % 3 ? "Posted" : "Draft";
  const int64_t branch = 1 + rng() % 3, currency = 1 + rng() % 2;
  const Decimal amount = Decimal::from_micros(int64_t(rng() % 100'000'000));
  // Before the first receipt or return exists this gives 0, and cases 4 to 6 then commit without
  // changing a row; a pick of 0 for an invoice is refused by lockInvoice().
  auto pick = [&](const char* table) -> int64_t {
    auto row = db->query_row(ctx, fmt::format("SELECT MAX(\"{}Id\") FROM \"{}\"", table, table));
    const int64_t top = row ? row->opt_int64(0).value_or(0) : 0;
    return top > 0 ? 1 + int64_t(rng() % top) : 0;
  };
  db::Tx tx = db->begin(ctx);
  // As a post reads the invoice it settles: an invoice another writer has
  // not committed yet is not there to settle.
  auto lockInvoice = [&](int64_t id) {
    // An id of 0, a gap in the ids or an uncommitted invoice yields no row, and the write is given
    // up as a whole.
    if (!tx.query_row(ctx, "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? WITH LOCK",
                      {id}))
      throw core::Error("no such invoice");
    return id;
  };
  // Works as lockInvoicesOfVoucher() does for purchases: the invoices are locked in ascending
  // order before the receipt changes.
  auto lockInvoicesOfReceipt = [&](int64_t voucher) {
    db::Rows rs = tx.query(ctx,
                           "SELECT \"receiptVoucherAllocLineSalesInvoiceId\" FROM \"receiptVoucherAllocLine\" WHERE "
                           "\"receiptVoucherId\" = ? ORDER BY 1",
                           {voucher});
    std::vector<int64_t> ids;
    while (rs.next()) ids.push_back(rs.opt_int64(0).value_or(0));
    for (int64_t id : ids) lockInvoice(id);
    return voucher;
  };
  switch (rng() % 8) {
    case 0:
      tx.exec(ctx,
              "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCreditTotal\", "
              "\"salesInvoiceStatus\", \"salesInvoiceBranchId\", \"salesInvoiceCurrencyId\") VALUES (?, ?, ?, ?, ?)",
              {fmt::format("T-{}", rng()), amount, status, branch, currency});
      break;
    case 1: {
      // A post or an unposting, now and then to another branch or to no credit.
      const int64_t inv = lockInvoice(pick("salesInvoice"));
      // The two dice are drawn from 0 to 99 and bound as values. 25 of the 100 divide by 4 and set
      // the drawn branch, which may be the old one; 15 divide by 7 and set the credit to 0. No
      // later write raises that credit again, so the invoice then stays out of the figure even
      // when posted.
      tx.exec(ctx,
              "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ?, \"salesInvoiceBranchId\" = IIF(MOD(? , 4) = 0, ?, "
              "\"salesInvoiceBranchId\"), \"salesInvoiceCreditTotal\" = IIF(MOD(?, 7) = 0, 0, "
              "\"salesInvoiceCreditTotal\") WHERE \"salesInvoiceId\" = ?",
              {status, int64_t(rng() % 100), branch, int64_t(rng() % 100), inv});
      break;
    }
    case 2:
      // Deleting an invoice must take its credit and everything settled of it out together, hence
      // the lock here, which the purchase side's random writes do not need for sales invoices.
      tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?",
              {lockInvoice(pick("salesInvoice"))});
      break;
    case 3: {
      // A receipt of two allocations, the header written before its lines.
      const int64_t v = tx.query_row(ctx,
                                     "INSERT INTO \"receiptVoucher\" (\"receiptVoucherStatus\") VALUES (?) "
                                     "RETURNING \"receiptVoucherId\"",
                                     {status})
                            ->get_int64(0);
      // As the header already has its final status, a line under a Posted receipt must reach the
      // settled figure by its own insertion, and one under a Draft must not.
      for (int i = 0; i < 2; ++i)
        tx.exec(ctx,
                "INSERT INTO \"receiptVoucherAllocLine\" (\"receiptVoucherId\", "
                "\"receiptVoucherAllocLineSalesInvoiceId\", \"receiptVoucherAllocLineAmount\") VALUES (?, ?, ?)",
                {v, lockInvoice(pick("salesInvoice")), Decimal::from_micros(amount.micros() / 3)});
      break;
    }
    case 4:
      tx.exec(ctx, "UPDATE \"receiptVoucher\" SET \"receiptVoucherStatus\" = ? WHERE \"receiptVoucherId\" = ?",
              {status, lockInvoicesOfReceipt(pick("receiptVoucher"))});
      break;
    case 5: {
      // The lock must be on the invoice, not just on the line, because the deletion changes what
      // is settled of that invoice.
      const int64_t line = pick("receiptVoucherAllocLine");
      auto inv = tx.query_row(ctx,
                              "SELECT \"receiptVoucherAllocLineSalesInvoiceId\" FROM \"receiptVoucherAllocLine\" "
                              "WHERE \"receiptVoucherAllocLineId\" = ?",
                              {line});
      if (inv) lockInvoice(inv->opt_int64(0).value_or(0));
      tx.exec(ctx,
              "UPDATE \"receiptVoucherAllocLine\" SET \"receiptVoucherAllocLineIsDeleted\" = TRUE WHERE "
              "\"receiptVoucherAllocLineId\" = ?",
              {line});
      break;
    }
    case 6: {
      // An existing return is posted or unposted here, while the default case only inserts new
      // ones. Its invoice is locked before the status changes.
      const int64_t ret = pick("salesReturn");
      auto inv = tx.query_row(ctx,
                              "SELECT \"salesReturnOriginalSalesInvoiceId\" FROM \"salesReturn\" WHERE "
                              "\"salesReturnId\" = ?",
                              {ret});
      if (inv) lockInvoice(inv->opt_int64(0).value_or(0));
      tx.exec(ctx, "UPDATE \"salesReturn\" SET \"salesReturnStatus\" = ? WHERE \"salesReturnId\" = ?", {status, ret});
      break;
    }
    default:
      // The return takes the status drawn for this write, so some are inserted as drafts and count
      // only if case 6 posts them later.
      tx.exec(ctx,
              "INSERT INTO \"salesReturn\" (\"salesReturnDocumentNo\", \"salesReturnOriginalSalesInvoiceId\", "
              "\"salesReturnNetTotal\", \"salesReturnStatus\") VALUES (?, ?, ?, ?)",
              {fmt::format("SR-{}", rng()), lockInvoice(pick("salesInvoice")),
               Decimal::from_micros(amount.micros() / 4), status});
  }
  tx.commit();
}

TEST_F(OpenReceivablesTally, KeptFigureEqualsTheDocumentsAfterConcurrentWritesAndFolds) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  sale("S-0", "2025-01-01 10:00:00", 0, 50, 20);
  // History before the bases: the bases count it.
  exec("DELETE FROM \"dashboardTallyBase\"");
  // Either figure without a base is enough to make kept() empty.
  EXPECT_FALSE(kept(0, 0).has_value());
  // Only the bases were deleted, so tally rows the sale left are still there. The base now counts
  // the sale from the documents, and those rows must not add it a second time.
  settleDashboardTallies(ctx, db);
  expectExact("at the start");

  const Churn done = churn(ctx, db, randomReceivablesWrite, 11);
  EXPECT_GT(done.written, 800);
  EXPECT_GT(done.folds, 0) << "the rows must have been folded on the way";
  expectExact("after the concurrent writes");
  settleDashboardTallies(ctx, db);
  expectExact("after a quiet fold");
}

// The kept day sums against the posted invoices summed per day and
// register profile, after concurrent inserts, posts and unpostings, moves
// to another day, branch or session, deletions and folds.
class DashboardDaySales : public ReportHttp {
 protected:
  // One register session per profile, used by randomSale(). Wholesale is there as a profile
  // without a place of its own: it must end up with the invoices that have no session.
  void SetUp() override {
    ReportHttp::SetUp();
    pos::ensurePosCashSessionSchema(inst.ctx(), inst.db());
    ensureDashboardTallies(inst.ctx(), inst.db());
    for (const char* profile : {"Supermarket", "RestaurantCafe", "Pharmacy", "Wholesale"})
      sessions.push_back(
          id("INSERT INTO \"posCashSession\" (\"posCashSessionProfile\") VALUES (?) RETURNING "
             "\"posCashSessionId\"",
             {profile}));
  }

  using Days = std::map<std::string, std::pair<std::array<Decimal, 4>, std::array<int64_t, 4>>>;
  // The start is included and the end is not, so the range covers the 8th, 9th and 10th, the very
  // days randomSale() writes to.
  static constexpr const char* kFrom = "2025-03-08 00:00:00";
  static constexpr const char* kTo = "2025-03-11 00:00:00";

  // Reads only year, month and day; the time of day in the text is ignored.
  static core::CivilTime civil(const char* text) {
    core::CivilTime c;
    std::sscanf(text, "%d-%d-%d", &c.year, &c.month, &c.day);
    return c;
  }
  // A day whose invoices were all moved or unposted may remain in the kept rows with zeros, while
  // the sum over the documents has no such day. Dropping empty days on both sides makes the maps
  // comparable. A day whose amounts cancel out but whose count is not 0 stays.
  static void dropEmpty(Days& d) {
    std::erase_if(d, [](const auto& e) {
      for (size_t p = 0; p < 4; ++p)
        if (!e.second.first[p].is_zero() || e.second.second[p] != 0) return false;
      return true;
    });
  }
  std::optional<Days> kept(int64_t branch, int64_t currency) {
    auto tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    auto v = dashboardDaySalesTx(inst.ctx(), tx, civil(kFrom), civil(kTo), branch, currency, nullptr);
    tx.commit();
    if (!v) return std::nullopt;
    Days out;
    for (const auto& [day, k] : *v) out[day] = {k.amount, k.count};
    dropEmpty(out);
    return out;
  }
  // The days summed over the invoices, written out here.
  Days full(int64_t branch, int64_t currency) {
    // The LEFT JOIN keeps invoices without a register session, and their profile becomes an empty
    // text. The day is taken from the invoice's timestamp by the cast to DATE.
    std::string sql =
        "SELECT CAST(d.\"salesInvoiceDate\" AS DATE), COALESCE(s.\"posCashSessionProfile\", ''), "
        "SUM(COALESCE(d.\"salesInvoiceNetTotal\", 0)), COUNT(*) FROM \"salesInvoice\" d LEFT JOIN \"posCashSession\" s "
        "ON s.\"posCashSessionId\" = d.\"salesInvoicePosCashSessionId\" WHERE d.\"salesInvoiceStatus\" = 'Posted' AND "
        "d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND d.\"salesInvoiceDate\" >= TIMESTAMP '" +
        std::string(kFrom) + "' AND d.\"salesInvoiceDate\" < TIMESTAMP '" + kTo + "'";
    if (branch > 0)
      sql += fmt::format(" AND d.\"salesInvoiceBranchId\" = {} AND d.\"salesInvoiceCurrencyId\" = {}", branch, currency);
    Days out;
    for (auto r = inst.db()->query(inst.ctx(), sql + " GROUP BY 1, 2"); r.next();) {
      const core::CivilTime day = r.get_time(0);
      const std::string profile = r.get_string(1);
      // The position in the arrays must agree with the one the kept sums use; no profile and an
      // unlisted one both go to 0.
      const size_t p = profile == "Supermarket" ? 1 : profile == "RestaurantCafe" ? 2 : profile == "Pharmacy" ? 3 : 0;
      auto& e = out[fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day)];
      // Added rather than assigned, because the query can return several groups for position 0 of
      // one day, such as Wholesale and no session.
      e.first[p] += r.get_decimal(2);
      e.second[p] += r.get_int64(3);
    }
    dropEmpty(out);
    return out;
  }
  void expectExact(const std::string& when) {
    for (int64_t branch : {0, 1, 2, 3})
      for (int64_t currency : {1, 2}) {
        const auto k = kept(branch, currency);
        // Must come before the dereference below. It ends only this function, not the test that
        // called it.
        ASSERT_TRUE(k.has_value()) << when;
        EXPECT_EQ(*k, full(branch, currency)) << when << ", branch " << branch << ", currency " << currency;
        // Without a branch the currency is not applied, so a second round would repeat the first.
        if (branch == 0) break;
      }
  }

  // One random write of an invoice's life in its own transaction.
  void randomSale(std::mt19937& rng) {
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    // One value in five becomes NULL, so branches and sessions can be missing. An invoice without
    // a branch counts only in the all-branch scope.
    const auto maybe = [&](int64_t v) { return rng() % 5 ? db::Value(v) : db::Value(); };
    const db::Value branch = maybe(1 + rng() % 3), currency = db::Value(int64_t(1 + rng() % 2));
    const db::Value session = maybe(sessions[rng() % sessions.size()]);
    // From -10 to 89.999999. The remainder is cast to a signed type before 10 is taken off,
    // otherwise the negative amounts would wrap round.
    const Decimal net = Decimal::from_micros(int64_t(rng() % 100'000'000) - 10'000'000);
    const db::Value paid = rng() % 4 ? db::Value(Decimal::from_micros(int64_t(rng() % 50'000'000))) : db::Value();
    const db::Value credit = rng() % 4 ? db::Value(Decimal::from_micros(int64_t(rng() % 50'000'000))) : db::Value();
    // Any minute of the 8th, 9th or 10th, so that invoices also fall at the edges of a day.
    const std::string when = fmt::format("2025-03-{:02} {:02}:{:02}:00", 8 + rng() % 3, rng() % 24, rng() % 60);
    const char* status = rng() % 3 ? "Posted" : "Draft";
    auto top = db->query_row(ctx, "SELECT MAX(\"salesInvoiceId\") FROM \"salesInvoice\"");
    // An empty table counts as having the highest id 1, which avoids a remainder by zero. The
    // chosen id may be gone already, and the write then changes no row.
    const int64_t some = 1 + int64_t(rng() % std::max<int64_t>(1, top ? top->opt_int64(0).value_or(1) : 1));
    db::Tx tx = db->begin(ctx);
    // Two of the seven outcomes insert, against one each for the two ways of deleting, so the
    // table keeps growing.
    switch (rng() % 7) {
      case 0:
      case 1:
        tx.exec(ctx,
                "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", "
                "\"salesInvoiceNetTotal\", \"salesInvoiceStatus\", \"salesInvoiceBranchId\", "
                "\"salesInvoiceCurrencyId\", \"salesInvoicePosCashSessionId\", \"salesInvoicePaidTotal\", "
                "\"salesInvoiceCreditTotal\") VALUES (?, CAST(? AS TIMESTAMP), ?, ?, ?, ?, ?, ?, ?)",
                {fmt::format("D-{}", ++numbers), when, net, status, branch, currency, session, paid, credit});
        break;
      case 2:
        tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ? WHERE \"salesInvoiceId\" = ?",
                {status, some});
        break;
      case 3:
        // A drawn 0 keeps the old paid total, a 1 replaces it, possibly with NULL; net, date and
        // credit are replaced each time. A posted invoice may so change its day and its amounts in
        // one step, and the old day must lose the old amounts.
        tx.exec(ctx,
                "UPDATE \"salesInvoice\" SET \"salesInvoiceNetTotal\" = ?, \"salesInvoiceDate\" = CAST(? AS "
                "TIMESTAMP), \"salesInvoicePaidTotal\" = IIF(? = 0, \"salesInvoicePaidTotal\", ?), "
                "\"salesInvoiceCreditTotal\" = ? WHERE \"salesInvoiceId\" = ?",
                {net, when, int64_t(rng() % 2), paid, credit, some});
        break;
      case 4:
        // Moves an invoice between the scopes and profiles with its amounts unchanged.
        tx.exec(ctx,
                "UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ?, \"salesInvoiceCurrencyId\" = ?, "
                "\"salesInvoicePosCashSessionId\" = ? WHERE \"salesInvoiceId\" = ?",
                {branch, currency, session, some});
        break;
      case 5:
        tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?",
                {some});
        break;
      default:
        // Here the row itself goes, where case 5 only flags it; both must leave the sums, and an
        // invoice already flagged must not be taken out twice.
        tx.exec(ctx, "DELETE FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {some});
    }
    tx.commit();
  }

  // Four writers of perWriter random writes each (seeded from seed) beside
  // a folder: the writes that committed and the folds done.
  std::pair<int, int> writeWhileFolding(int seed, int perWriter) {
    std::atomic<bool> writing{true};
    std::atomic<int> folds{0}, written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        // Seeds of neighbouring threads differ by one, so the four writers draw different
        // sequences.
        std::mt19937 rng(t + seed);
        for (int i = 0; i < perWriter; ++i) {
          try {
            randomSale(rng);
            ++written;
          } catch (const std::exception&) {
            // two writers on one row: the later one is refused
          }
        }
      });
    }
    std::thread folder([&] {
      while (writing) folds += settleDashboardTallies(inst.ctx(), inst.db(), 5);
    });
    // The folder must still be running while the last writer works, so its flag is cleared only
    // after these joins.
    for (auto& w : writers) w.join();
    writing = false;
    folder.join();
    return {written.load(), folds.load()};
  }

  // Filled in SetUp() and only read afterwards, which is why the writers can share it without a
  // lock.
  std::vector<int64_t> sessions;
  // Atomic because all writers draw from it; each invoice inserted gets a document number of its
  // own.
  std::atomic<int> numbers{0};
};

TEST_F(DashboardDaySales, KeptDaysEqualTheInvoicesAfterConcurrentWritesAndFolds) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  // History from before the sums were kept: the base counts it.
  std::mt19937 first(7);
  // Runs on the test's own thread before any other writer starts, so no write is expected to be
  // refused and none is caught.
  for (int i = 0; i < 40; ++i) randomSale(first);
  exec("DELETE FROM \"dashboardDaySales\"");
  // Removing the base of kind 3 is enough to make the day sums unreadable, as the next line
  // checks.
  exec("DELETE FROM \"dashboardTallyBase\" WHERE \"dashboardTallyBaseKind\" = 3");
  EXPECT_FALSE(kept(0, 0).has_value()) << "no base, no kept figure";
  EXPECT_GE(settleDashboardTallies(ctx, db), 1);
  expectExact("after the base");

  const auto [written, folds] = writeWhileFolding(11, 300);
  // Half of the 1200 tries, four writers of 300, must have committed.
  EXPECT_GT(written, 600);
  EXPECT_GT(folds, 0) << "the rows must have been folded on the way";
  expectExact("after the concurrent writes");
  settleDashboardTallies(ctx, db, 0);
  expectExact("after a quiet fold");
}

// The sales by period take their count and sums from the same day rows:
// against the invoices summed over ranges that begin or end inside a day,
// with the bases written late, after concurrent writes and folds.
TEST_F(DashboardDaySales, SalesByPeriodTotalsEqualTheInvoicesAfterConcurrentWritesAndFolds) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  struct Range {
    core::CivilTime from, to;
  };
  const auto at = [](int day, int hour, int minute, int second = 0, int32_t nanos = 0) {
    return core::CivilTime{
        .year = 2025, .month = 3, .day = day, .hour = hour, .minute = minute, .second = second, .nanos = nanos};
  };
  // A day row holds one sum for its whole day, so a range that cuts into a day cannot be answered
  // from such rows alone. The ends are inclusive, so a whole day ends at its last nanosecond.
  const Range ranges[] = {{at(8, 0, 0), at(10, 23, 59, 59, 999'999'999)},  // whole days
                          {at(8, 13, 30), at(10, 6, 15)},                  // parts of days at both ends
                          {at(9, 0, 0), at(9, 23, 59, 59, 999'999'999)},   // one day
                          {at(9, 10, 0), at(9, 11, 0)},                    // inside a day
                          {{.year = 1970}, at(10, 12, 0)}};                // all time up to a moment
  auto expectExactTotals = [&](const std::string& when) {
    for (const Range& r : ranges) {
      const DateRange range{core::TimeFromLocal(r.from), core::TimeFromLocal(r.to), "", ""};
      // The report and the sum to check it by share one snapshot, so both see the same invoices.
      auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
      bool due = false;
      const PagedReport kept = listTradeByPeriod(ctx, tx, TradeSide::Sales, range, http::ListQuery{}, &due);
      // Both bounds are inclusive, as in the ranges above. The sums are NULL when no invoice falls
      // in the range, which the comparison below reads as zero.
      const auto full = tx.query_row(
          ctx,
          "SELECT COUNT(*), SUM(COALESCE(\"salesInvoiceNetTotal\", 0)), SUM(COALESCE(\"salesInvoicePaidTotal\", 0)), "
          "SUM(COALESCE(\"salesInvoiceCreditTotal\", 0)) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = "
          "'Posted' AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceDate\" >= ? AND "
          "\"salesInvoiceDate\" <= ?",
          {r.from, r.to});
      tx.commit();
      const std::string of = fmt::format("{}, from {:02} {:02}:{:02} to {:02} {:02}:{:02}", when, r.from.day,
                                         r.from.hour, r.from.minute, r.to.day, r.to.hour, r.to.minute);
      EXPECT_EQ(kept.TotalCount, full->get_int64(0)) << of;
      EXPECT_EQ(kept.Summary["invoiceCount"].get<int64_t>(), full->get_int64(0)) << of;
      const char* keys[] = {"netTotal", "paidTotal", "creditTotal"};
      // Column 0 is the count, so the sums start at column 1.
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(kept.Summary[keys[k]].get<double>(), full->opt_decimal(k + 1).value_or(Decimal()).to_double())
            << of << ", " << keys[k];
    }
  };
  // History from before any of the day rows: both bases count it, the paid
  // and credit parts' after the rest.
  std::mt19937 first(5);
  for (int i = 0; i < 60; ++i) randomSale(first);
  exec("DELETE FROM \"dashboardDaySales\"");
  exec("DELETE FROM \"dashboardTallyBase\" WHERE \"dashboardTallyBaseKind\" IN (3, 4)");
  {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    bool due = false;
    // Here the kept totals are asked for directly, and without the bases they must report nothing
    // and raise due.
    EXPECT_FALSE(keptSalesTotalsTx(ctx, tx, at(8, 0, 0), at(11, 0, 0), &due).has_value()) << "no base, no kept total";
    EXPECT_TRUE(due);
    tx.commit();
  }
  // The report must still be exact without any base; only the place it reads from differs.
  expectExactTotals("before the bases (the invoices read)");
  // At least the two deleted bases must have been written.
  ASSERT_GE(settleDashboardTallies(ctx, db), 2);
  // Written after the bases, so the totals must now be made up of a base and later rows together.
  for (int i = 0; i < 20; ++i) randomSale(first);
  expectExactTotals("after the bases");

  const auto [written, folds] = writeWhileFolding(21, 250);
  EXPECT_GT(written, 500);
  EXPECT_GT(folds, 0) << "the rows must have been folded on the way";
  expectExactTotals("after the concurrent writes");
  settleDashboardTallies(ctx, db, 0);
  expectExactTotals("after a quiet fold");
}

// A row of a settled id that commits while a fold runs (after the fold has
// begun, before it deletes): the fold takes it in with the rest or leaves
// it whole, so the rows still add up to what was written.
struct LateRow {
  // Static, because the observer is a plain function without an object. The test sets these before
  // arming and releases the database at its end.
  static inline std::shared_ptr<db::Database> db;
  static inline const core::Context* ctx = nullptr;
  // deleting is the text that marks the fold's DELETE, insert the statement to run at that moment.
  static inline std::string deleting, insert;
  static inline std::atomic<bool> armed{false}, committed{false};
  static void observe(std::string_view sql) {
    // The text is compared first, so other statements leave the trap armed. The exchange then lets
    // just one matching statement through, even if the fold issues several.
    if (sql.find(deleting) == std::string_view::npos || !armed.exchange(false)) return;
    // The row is written from another thread, apart from the fold's own work, and the join holds
    // the fold at this point until the row has been inserted.
    std::thread([] {
      db->exec(*ctx, insert);
      committed = true;
    }).join();
  }
};

TEST_F(DashboardDaySales, ARowCommittedWhileAFoldRunsIsFoldedOrKeptWhole) {
  struct Case {
    const char* table;
    const char* row;   // columns and values of one row, the id left out
    const char* sums;  // what the rows of the table add up to
  };
  // The two places in each row text take an extra column name and its value. The sums are read as
  // one text, so amount, count, paid and credit are compared together.
  const Case cases[] = {
      {"dashboardTally",
       "(\"dashboardTallyKind\", \"dashboardTallyBranchId\", \"dashboardTallyCurrencyId\", "
       "\"dashboardTallyAmount\"{}) VALUES (1, 1, 1, 7{})",
       "SELECT CAST(SUM(\"dashboardTallyAmount\") AS VARCHAR(40)) FROM \"dashboardTally\" WHERE "
       "\"dashboardTallyKind\" = 1"},
      {"dashboardDaySales",
       "(\"dashboardDaySalesDay\", \"dashboardDaySalesBranchId\", \"dashboardDaySalesCurrencyId\", "
       "\"dashboardDaySalesProfile\", \"dashboardDaySalesAmount\", \"dashboardDaySalesCount\", "
       "\"dashboardDaySalesPaid\", \"dashboardDaySalesCredit\"{}) VALUES (TIMESTAMP '2025-03-09 00:00:00', 1, 1, "
       "1, 7, 1, 5, 2{})",
       "SELECT SUM(\"dashboardDaySalesAmount\") || ' ' || SUM(\"dashboardDaySalesCount\") || ' ' || "
       "SUM(COALESCE(\"dashboardDaySalesPaid\", 0)) || ' ' || SUM(COALESCE(\"dashboardDaySalesCredit\", 0)) FROM "
       "\"dashboardDaySales\""},
  };
  LateRow::db = inst.db();
  LateRow::ctx = &inst.ctx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // With an empty id the database assigns one; with "-1" the id column and the value are added
    // to the two lists. fmt::runtime is needed because the row text is not known at compile time.
    const auto insert = [&](const std::string& id) {
      return fmt::format("INSERT INTO \"{}\" ", c.table) +
             fmt::format(fmt::runtime(c.row), id.empty() ? "" : fmt::format(", \"{}Id\"", c.table),
                         id.empty() ? "" : ", " + id);
    };
    for (int i = 0; i < 3; ++i) exec(insert(""));
    const auto sums = [&] { return inst.db()->query_row(inst.ctx(), c.sums)->get_string(0); };
    // What the rows add up to with the late row.
    exec(insert("-1"));
    // Each row carries 7, so three rows and the late one add 28 to the amount. The trial row is
    // then deleted, which frees the id -1 for the real late row.
    const std::string withLate = sums();
    exec(fmt::format("DELETE FROM \"{0}\" WHERE \"{0}Id\" = -1", c.table));
    // The late row takes an id below any the fold settles: as an older
    // transaction's row would.
    LateRow::deleting = fmt::format("DELETE FROM \"{}\"", c.table);
    LateRow::insert = insert("-1");
    LateRow::committed = false;
    // Armed only after the texts are set and committed is cleared, as the observer reads them as
    // soon as it fires.
    LateRow::armed = true;
    db::setStatementObserver(&LateRow::observe);
    const int done = settleDashboardTallies(inst.ctx(), inst.db(), 0);
    // Taken off before the checks, because a failing ASSERT leaves the test at once and later
    // statements would still reach the observer.
    db::setStatementObserver(nullptr);
    LateRow::armed = false;
    EXPECT_GE(done, 1);
    // If the row had not come in during the fold, the comparison below would not be testing that
    // moment.
    ASSERT_TRUE(LateRow::committed) << "the row must have committed during the fold";
    EXPECT_EQ(sums(), withLate);
    // If the first fold left the late row alone, this one may take it in; either way the sum must
    // stay the same.
    settleDashboardTallies(inst.ctx(), inst.db(), 0);
    EXPECT_EQ(sums(), withLate) << "after a quiet fold";
  }
  // A static shared_ptr would otherwise keep the database alive after the test has ended.
  LateRow::db.reset();
}

}  // namespace
}  // namespace qorvan::reports::testing

#include "banking/payment_method_schema.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "banking/card_types.hpp"
#include "banking/payment_method_types.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "handler/kept_counts.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::banking {

const std::array<StandardTender, 11> kStandardTenders{{
    {kPayTypeCash, "نقدي"},
    {kPayTypeCreditCards, "بطاقات"},
    {kPayTypeCreditCards, "فيزا"},
    {kPayTypeBankTransfer, "تحويل بنكي"},
    {kPayTypeCredit, "آجل"},
    {kPayTypeOnline, "دفع إلكتروني"},
    {kPayTypePointOfSale, "مدى"},
    {kPayTypeGiftCard, "بطاقة هدية"},
    {kPayTypeVoucher, "قسيمة"},
    {kPayTypeStoreCredit, "رصيد متجر"},
    {kPayTypeLoyalty, "خصم ولاء"},
}};

namespace {

constexpr std::string_view kLive = "\"payMethodIsDeleted\" IS DISTINCT FROM TRUE";

// One lock per database: racing first requests must not both insert a
// tender (read committed sees neither's uncommitted row), and two tills'
// backfills must not update the same rows under NO WAIT. Recursive, since
// the seed runs the backfill and the links, which lock on their own too.
std::recursive_mutex& seedLockOf(const std::string& identity) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::lock_guard<std::mutex> g(mapMu);
  auto& m = locks[identity];
  if (!m) m = std::make_unique<std::recursive_mutex>();
  return *m;
}
// The seed runs routines of its own (the card types'): the process's schema
// turn is taken first, or a thread holding it would wait here for one that
// waits for it.
struct SeedLock {
  db::SchemaTurnHold turn;
  std::unique_lock<std::recursive_mutex> lock;
};
SeedLock lockSeeds(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::SchemaTurnHold turn(ctx, db);
  return SeedLock{std::move(turn), std::unique_lock<std::recursive_mutex>(seedLockOf(db::handleIdentity(ctx, db)))};
}

// The ensure runs in full on every call, but a request arriving while a run
// on its database is under way need not queue for a run of its own behind
// the seed lock: it waits for the next run, which begins after it arrived,
// and takes that run's success as its own. A failed run leaves each waiter
// to run on its own, so its error is its own.
struct SharedRuns {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t started = 0, finished = 0, succeeded = 0;  // run numbers
  bool running = false;
};

SharedRuns& sharedRunsOf(const std::string& identity) {
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<SharedRuns>> runs;
  std::lock_guard<std::mutex> g(mapMu);
  auto& r = runs[identity];
  if (!r) r = std::make_unique<SharedRuns>();
  return *r;
}

// The shared runs this thread is inside: a nested call runs straight away.
thread_local const SharedRuns* tlInsideRun = nullptr;

void runShared(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::function<void()>& run) {
  const std::string id = db::handleIdentity(ctx, db);
  if (id.empty()) return run();
  SharedRuns& s = sharedRunsOf(id);
  if (tlInsideRun == &s) return run();
  std::unique_lock<std::mutex> lk(s.mu);
  const uint64_t wanted = s.started + 1;  // the first run to begin after this call
  while (s.finished < wanted) {
    if (!s.running) {
      // The run takes routines' turns inside: the turn is had before the run
      // is marked, so that a waiter holding it (a routine that ensures the
      // payment methods) never waits on a run that waits for it.
      lk.unlock();
      db::SchemaTurnHold turn(ctx, db);
      lk.lock();
      if (s.running || s.finished >= wanted) continue;
      const uint64_t mine = ++s.started;
      s.running = true;
      lk.unlock();
      std::exception_ptr failure;
      tlInsideRun = &s;
      try {
        run();
      } catch (...) {
        failure = std::current_exception();
      }
      tlInsideRun = nullptr;
      lk.lock();
      s.running = false;
      s.finished = mine;
      if (!failure) s.succeeded = mine;
      s.cv.notify_all();
      if (failure) std::rethrow_exception(failure);
      return;
    }
    const auto deadline = ctx.deadline();
    if (!deadline) {
      s.cv.wait(lk);
    } else if (s.cv.wait_until(lk, *deadline) == std::cv_status::timeout && s.finished < wanted) {
      lk.unlock();
      ctx.check();
      lk.lock();
    }
  }
  if (s.succeeded >= wanted) return;
  lk.unlock();
  run();
}

template <typename Fn>
auto readOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db, Fn fn) {
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  auto v = fn(tx);
  tx.commit();
  return v;
}

int64_t execOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& sql,
                 const std::vector<db::Value>& params) {
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  const int64_t n = tx.exec(ctx, sql, params);
  tx.commit();
  return n;
}

int64_t firstID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& sql,
                const std::vector<db::Value>& params) {
  return readOnce(ctx, db, [&](db::Tx& tx) {
    auto r = tx.query_row(ctx, sql, params);
    return r ? r->opt_int64(0).value_or(0) : int64_t{0};
  });
}

// A repair whose failure leaves the rows as they are.
void repairQuietly(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view what,
                   const std::string& sql) {
  try {
    execOnce(ctx, db, sql, {});
  } catch (const core::Error& e) {
    core::log_warn("payment-method {} repair skipped: {}", what, e.text());
  }
}

int64_t hintOrZero(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view hint) {
  try {
    // A chart not made yet has no card to offer.
    if (!db::tableExists(ctx, db, "accountCard")) return 0;
    return pickAccountCardIDByHint(ctx, db, hint);
  } catch (const core::Error& e) {
    core::log_warn("no ledger card hint \"{}\" for the payment-method backfill: {}", hint, e.text());
    return 0;
  }
}

bool positive(const std::optional<int64_t>& v) { return v && *v > 0; }

// What the seed and its repairs read, kept as counts of changes: the
// payment methods' columns they read or mend, and the bank accounts and card
// types they link to. A cheque number or a time stamp written is no change.
const std::array<handler::KeptCount, 3>& seedChangeCounts() {
  static const std::array<handler::KeptCount, 3> counts{{
      {.list = "paySeedMethods",
       .table = "paymentMethod",
       .changedBy = {"payMethodId", "payMethodTxt", "payMethodType", "payMethodIsDeleted", "payMethodIsActive",
                     "payMethodBankAccountId", "payMethodAccountCardId", "payMethodCardTypeId", "payMethodMinAmount",
                     "payMethodMaxAmount", "payMethodExchangeRate"}},
      {.list = "paySeedAccounts",
       .table = "bankAccount",
       .changedBy = {"bankAccountId", "bankAccountFormType", "bankAccountAccountCardGLId", "bankAccountIsDeleted"}},
      {.list = "paySeedCardTypes",
       .table = "bankCardType",
       .changedBy = {"bankCardTypeId", "bankCardTypeTxt", "bankCardTypeIsDeleted"}},
  }};
  return counts;
}

void createPaymentMethodTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  org::createTableIfMissing(ctx, db, "paymentMethod",
                            "CREATE TABLE \"paymentMethod\" ("
                            "\"payMethodId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"payMethodBranchId\" INTEGER, \"payMethodAccountCardId\" INTEGER, "
                            "\"payMethodCostCenterId\" INTEGER, \"payMethodCurrencyId\" INTEGER, "
                            "\"payMethodExchangeRate\" DECIMAL(18,6) DEFAULT 1.000000, "
                            "\"payMethodBankId\" INTEGER, \"payMethodBankAccountId\" INTEGER, "
                            "\"payMethodCardTypeId\" INTEGER, \"payMethodType\" VARCHAR(222), "
                            "\"payMethodTxt\" VARCHAR(222), \"payMethodTxt2\" VARCHAR(222), "
                            "\"payMethodNotes\" VARCHAR(222), "
                            "\"payMethodCommRate\" DECIMAL(18,6) DEFAULT 0.000000, "
                            "\"payMethodFixedFee\" DECIMAL(18,6) DEFAULT 0.000000, "
                            "\"payMethodMinAmount\" DECIMAL(18,6) DEFAULT 0.000000, "
                            "\"payMethodMaxAmount\" DECIMAL(18,6) DEFAULT 0.000000, "
                            "\"paymentMethodImageId\" INTEGER, \"payMethodIsActive\" BOOLEAN DEFAULT TRUE, "
                            "\"payMethodIsDefault\" BOOLEAN DEFAULT FALSE, "
                            "\"payMethodShowInSales\" BOOLEAN DEFAULT TRUE, "
                            "\"payMethodIsDeleted\" BOOLEAN DEFAULT FALSE, \"payMethodUserId\" INTEGER, "
                            "\"payMethodDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
}

// The three tables and their counts of changes. DDL, before any transaction.
// A writing route may come here holding a transaction of its own, and this
// runs in the database's turn of schema routines that other requests wait
// for: a base waits for no writer, and one not written yet leaves the step
// running in full until a later call writes it.
void makePaymentMethodTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureBankAccountSchema(ctx, db);
  createPaymentMethodTable(ctx, db);
  ensureBankCardTypeSchema(ctx, db);
  for (const handler::KeptCount& k : seedChangeCounts()) handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
}

void runPaymentMethodEnsure(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The backfill reads the bank accounts: without their table every
  // payment-method request would fail.
  ensureBankAccountSchema(ctx, db);
  createPaymentMethodTable(ctx, db);
  repairQuietly(ctx, db, "amount",
                "UPDATE \"paymentMethod\" SET \"payMethodMinAmount\" = 0, \"payMethodMaxAmount\" = 0 WHERE " +
                    std::string(kLive) +
                    " AND (COALESCE(\"payMethodMinAmount\", 0) > 1000000 OR "
                    "COALESCE(\"payMethodMaxAmount\", 0) > 1000000)");
  repairQuietly(ctx, db, "rate",
                "UPDATE \"paymentMethod\" SET \"payMethodExchangeRate\" = 1 WHERE " + std::string(kLive) +
                    " AND (COALESCE(\"payMethodExchangeRate\", 0) <= 0 OR "
                    "COALESCE(\"payMethodExchangeRate\", 0) > 10000)");
  seedPosPaymentMethodTypes(ctx, db);
}

// The counts of changes in one snapshot, so that a writer still open when
// it began is not among them however its commit falls; nullopt while a
// count has no base yet. due: a fold or a base is due.
std::optional<std::string> seenChanges(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool* due) {
  db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  std::string seen;
  for (const handler::KeptCount& k : seedChangeCounts()) {
    const auto n = handler::keptCountTx(ctx, db::Querier(tx), k, {}, due);
    if (!n) return std::nullopt;
    seen += std::to_string(*n);
    seen.push_back('|');
  }
  tx.commit();
  return seen;
}

// Folds the counts' rows, or writes a missing base when the writers older
// than its trigger have ended; one that cannot is left for a later call,
// without a wait: the caller may hold one of them.
void settleChanges(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (const handler::KeptCount& k : seedChangeCounts()) {
    try {
      handler::settleKeptCount(ctx, db, k, 64, std::chrono::milliseconds(0));
    } catch (const core::Error& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("payment-method changes of {} not settled, later: {}", k.list, e.text());
    }
  }
}

// The counts each database's last full run began from; kept past static
// destruction, since a warm-up thread may still ensure while the process ends.
struct Seen {
  std::mutex mu;
  std::map<std::string, std::string> byDatabase;
};
Seen& seen() {
  static Seen* s = new Seen();
  return *s;
}

// A full run when a change was committed since the counts the last one
// began from. Those are read before the run, so a change the run's reads
// missed makes the next call run again.
void runWhenChanged(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& id) {
  bool due = false;
  const std::optional<std::string> before = seenChanges(ctx, db, &due);
  if (due) settleChanges(ctx, db);
  if (before) {
    std::lock_guard lk(seen().mu);
    auto it = seen().byDatabase.find(id);
    if (it != seen().byDatabase.end() && it->second == *before) return;
  }
  runPaymentMethodEnsure(ctx, db);
  std::lock_guard lk(seen().mu);
  if (before) {
    seen().byDatabase[id] = *before;
  } else {
    seen().byDatabase.erase(id);
  }
}

}  // namespace

void ensurePaymentMethodChangeCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (const handler::KeptCount& k : seedChangeCounts())
    if (db::tableExists(ctx, db, k.table)) handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
}

// The tables and their counts of changes are made once per database; after
// that a call costs the one snapshot read of the counts, and the whole step
// (tenders back, links and repairs) runs only when one has grown.
void ensurePaymentMethodSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  {
    db::EnsureOnce once(ctx, db, "banking.paymentMethodTables");
    if (!once.done()) {
      makePaymentMethodTables(ctx, db);
      // The counts of a database made or restored anew start again: the
      // step runs in full before any is remembered.
      std::lock_guard lk(seen().mu);
      seen().byDatabase.erase(db::handleIdentity(ctx, db));
    }
  }
  const std::string id = db::handleIdentity(ctx, db);
  if (id.empty()) return runShared(ctx, db, [&] { runPaymentMethodEnsure(ctx, db); });
  runShared(ctx, db, [&] { runWhenChanged(ctx, db, id); });
}

void seedPosPaymentMethodTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto lock = lockSeeds(ctx, db);
  // One read finds the names present; only the missing ones are inserted,
  // each still testing for its name, for writers outside this process.
  const std::set<std::string> present = readOnce(ctx, db, [&](db::Tx& tx) {
    std::set<std::string> names;
    db::Rows rows = tx.query(ctx,
                             "SELECT TRIM(\"payMethodTxt\") FROM \"paymentMethod\" WHERE " + std::string(kLive) +
                                 " AND \"payMethodTxt\" IS NOT NULL",
                             {});
    while (rows.next()) names.insert(rows.opt_string(0).value_or(""));
    return names;
  });
  for (const StandardTender& t : kStandardTenders) {
    if (present.contains(std::string(t.Txt))) continue;
    try {
      execOnce(ctx, db,
               "INSERT INTO \"paymentMethod\" (\"payMethodType\", \"payMethodTxt\", \"payMethodExchangeRate\", "
               "\"payMethodIsActive\", \"payMethodIsDefault\", \"payMethodShowInSales\", \"payMethodIsDeleted\", "
               "\"payMethodUserId\", \"payMethodDateTime\") "
               "SELECT CAST(? AS VARCHAR(222)), CAST(? AS VARCHAR(222)), 1, TRUE, FALSE, TRUE, FALSE, 1, "
               "CURRENT_TIMESTAMP FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM \"paymentMethod\" WHERE "
               "TRIM(\"payMethodTxt\") = CAST(? AS VARCHAR(222)) AND " +
                   std::string(kLive) + ")",
               {t.Type, t.Txt, t.Txt});
    } catch (const std::exception& e) {
      // A method of the user's holds the name in letters the seed's own
      // match does not see: that method stands for the tender.
      if (!db::is_unique_violation(e)) throw;
    }
  }
  ensureBankCardTypeSchema(ctx, db);
  backfillIncompletePaymentMethodChannels(ctx, db);
  linkVisaPaymentMethodDefaults(ctx, db);
}

void backfillIncompletePaymentMethodChannels(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto lock = lockSeeds(ctx, db);
  const auto cashBox = pickDefaultBankAccountPair(ctx, db, true);
  const auto bank = pickDefaultBankAccountPair(ctx, db, false);
  const int64_t defaultCardType = pickDefaultBankCardTypeID(ctx, db);
  const int64_t cashCard = hintOrZero(ctx, db, "النقدية بالصندوق");
  const int64_t bankCard = hintOrZero(ctx, db, "الحسابات البنكية");

  struct Method {
    int64_t id;
    std::string type;
    std::optional<int64_t> bankAccount, accountCard, cardType;
  };
  const std::vector<Method> methods = readOnce(ctx, db, [&](db::Tx& tx) {
    std::vector<Method> out;
    db::Rows rows = tx.query(ctx,
                             "SELECT \"payMethodId\", \"payMethodType\", \"payMethodBankAccountId\", "
                             "\"payMethodAccountCardId\", \"payMethodCardTypeId\" FROM \"paymentMethod\" WHERE " +
                                 std::string(kLive) + " AND COALESCE(\"payMethodIsActive\", TRUE) = TRUE",
                             {});
    while (rows.next()) {
      out.push_back({rows.get_int64(0), rows.opt_string(1).value_or(""), rows.opt_int64(2), rows.opt_int64(3),
                     rows.opt_int64(4)});
    }
    return out;
  });

  for (const Method& m : methods) {
    const std::string type(core::text::trim_space(m.type));
    if (type.empty() || isPaymentMethodCreditType(type) || isPaymentMethodWalletType(type)) continue;
    const bool cash = isPaymentMethodCashType(type);
    if (!cash && !isPaymentMethodBankChannelType(type)) continue;
    const auto& source = cash ? cashBox : bank;
    const int64_t accountCandidate = positive(m.bankAccount) ? *m.bankAccount : source.first;
    const int64_t cardCandidate =
        positive(m.accountCard) ? *m.accountCard : (source.second > 0 ? source.second : (cash ? cashCard : bankCard));
    const int64_t cardTypeCandidate =
        isPaymentMethodCardChannelType(type) && !positive(m.cardType) ? defaultCardType : 0;
    // Only a null column takes its candidate; a stored 0 or below is kept,
    // so a row with nothing to fill is not written at all.
    const bool fills = (!m.bankAccount && accountCandidate > 0) || (!m.accountCard && cardCandidate > 0) ||
                       (!m.cardType && cardTypeCandidate > 0);
    if (!fills) continue;
    const auto orNull = [](int64_t v) { return v > 0 ? std::optional<int64_t>(v) : std::nullopt; };
    execOnce(ctx, db,
             "UPDATE \"paymentMethod\" SET \"payMethodBankAccountId\" = COALESCE(\"payMethodBankAccountId\", ?), "
             "\"payMethodAccountCardId\" = COALESCE(\"payMethodAccountCardId\", ?), "
             "\"payMethodCardTypeId\" = COALESCE(\"payMethodCardTypeId\", ?), "
             "\"payMethodDateTime\" = CURRENT_TIMESTAMP WHERE \"payMethodId\" = ?",
             {orNull(accountCandidate), orNull(cardCandidate), orNull(cardTypeCandidate), m.id});
  }
}

void linkVisaPaymentMethodDefaults(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto lock = lockSeeds(ctx, db);
  const int64_t visa = pickNamedBankCardTypeID(ctx, db, "Visa");
  const int64_t mada = pickNamedBankCardTypeID(ctx, db, "مدى");
  std::string liveActive(kLive);
  liveActive += " AND COALESCE(\"payMethodIsActive\", TRUE) = TRUE";
  // Rows already pointing at the card type are left alone.
  if (visa > 0) {
    execOnce(ctx, db,
             "UPDATE \"paymentMethod\" SET \"payMethodCardTypeId\" = ?, \"payMethodDateTime\" = CURRENT_TIMESTAMP "
             "WHERE " +
                 liveActive +
                 " AND TRIM(\"payMethodType\") = CAST(? AS VARCHAR(222)) AND (TRIM(\"payMethodTxt\") = "
                 "CAST(? AS VARCHAR(222)) OR COALESCE(\"payMethodCardTypeId\", 0) <= 0) "
                 "AND \"payMethodCardTypeId\" IS DISTINCT FROM ?",
             {visa, kPayTypeCreditCards, std::string_view("فيزا"), visa});
  }
  if (mada > 0) {
    execOnce(ctx, db,
             "UPDATE \"paymentMethod\" SET \"payMethodCardTypeId\" = ?, \"payMethodDateTime\" = CURRENT_TIMESTAMP "
             "WHERE " +
                 liveActive +
                 " AND (TRIM(\"payMethodTxt\") = CAST(? AS VARCHAR(222)) OR (TRIM(\"payMethodType\") = "
                 "CAST(? AS VARCHAR(222)) AND COALESCE(\"payMethodCardTypeId\", 0) <= 0)) "
                 "AND \"payMethodCardTypeId\" IS DISTINCT FROM ?",
             {mada, std::string_view("مدى"), kPayTypePointOfSale, mada});
  }
}

std::pair<int64_t, int64_t> pickDefaultBankAccountPair(const core::Context& ctx,
                                                       const std::shared_ptr<db::Database>& db, bool cashBox) {
  return readOnce(ctx, db, [&](db::Tx& tx) {
    auto r = tx.query_row(ctx,
                          "SELECT FIRST 1 \"bankAccountId\", \"bankAccountAccountCardGLId\" FROM \"bankAccount\" "
                          "WHERE \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE AND \"bankAccountFormType\" "
                          "CONTAINING CAST(? AS VARCHAR(222)) ORDER BY \"bankAccountId\"",
                          {cashBox ? std::string_view("صندوق") : std::string_view("حساب بنكي")});
    if (!r) return std::pair<int64_t, int64_t>{0, 0};
    return std::pair<int64_t, int64_t>{r->get_int64(0), r->opt_int64(1).value_or(0)};
  });
}

int64_t pickDefaultBankCardTypeID(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  try {
    if (const int64_t visa = pickNamedBankCardTypeID(ctx, db, "visa"); visa > 0) return visa;
  } catch (const core::Error& e) {
    core::log_warn("no Visa card type by name, taking the first: {}", e.text());
  }
  return firstID(ctx, db,
                 "SELECT FIRST 1 \"bankCardTypeId\" FROM \"bankCardType\" WHERE \"bankCardTypeIsDeleted\" IS "
                 "DISTINCT FROM TRUE ORDER BY \"bankCardTypeId\"",
                 {});
}

int64_t pickNamedBankCardTypeID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view name) {
  return firstID(ctx, db,
                 "SELECT FIRST 1 \"bankCardTypeId\" FROM \"bankCardType\" WHERE \"bankCardTypeIsDeleted\" IS "
                 "DISTINCT FROM TRUE AND LOWER(TRIM(\"bankCardTypeTxt\")) = LOWER(CAST(? AS VARCHAR(222))) "
                 "ORDER BY \"bankCardTypeId\"",
                 {name});
}

int64_t pickAccountCardIDByHint(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view hint) {
  return firstID(ctx, db,
                 "SELECT FIRST 1 \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS DISTINCT "
                 "FROM TRUE AND \"accountCardTxt\" CONTAINING CAST(? AS VARCHAR(222)) ORDER BY \"accountCardId\"",
                 {hint});
}

}  // namespace qorvan::banking

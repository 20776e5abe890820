// The registers of bench/pos_cash.sh, written in process while no server
// holds the database (the embedded engine opens a file in one process only):
// cash-box bank accounts on the register card, every user in the branch,
// and the branch's deposit clearing card.
//
//   pos_cash_seed <main db> <branch id> <register card> <clearing card> <registers>
//
// Prints the register ids, one line, space-separated.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "banking/bank_accounts.hpp"
#include "core/context.hpp"
#include "core/dsn.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/cash_sessions.hpp"
#include "session/pools.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <main db> <branch> <register card> <clearing card> <registers>\n", argv[0]);
    return 2;
  }
  const int64_t branch = std::atoll(argv[2]), card = std::atoll(argv[3]), clearing = std::atoll(argv[4]);
  const int registers = std::atoi(argv[5]);
  api::App app;
  const auto router = api::NewRouter(app, false, api::serverModules());
  app.pools.SetActiveProfile("embedded");
  const auto creds = core::firebird::DefaultCredentials();
  const auto ctx = core::Context::background();
  try {
    auto db = app.pools.AcquireMainDBByDSN(ctx, core::firebird::CanonicalDSN(creds.User, creds.Password,
                                                                             "127.0.0.1:3050", argv[1]));
    banking::ensureBankAccountSchema(ctx, db);
    pos::ensurePosBranchSettingSchema(ctx, db);
    pos::ensurePosCashModuleSchema(ctx, db);
    db::Tx tx = db->begin(ctx);
    std::string ids;
    for (int i = 1; i <= registers; ++i) {
      auto r = tx.query_row(ctx,
                            "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", "
                            "\"bankAccountAccountCardGLId\", \"bankAccountBranchId\", \"bankAccountIsDeleted\") "
                            "VALUES (?, ?, ?, ?, FALSE) RETURNING \"bankAccountId\"",
                            {"Till " + std::to_string(i), std::string(banking::kFormCashBox), card, branch});
      ids += (ids.empty() ? "" : " ") + std::to_string(r->get_int64(0));
    }
    tx.exec(ctx, "UPDATE \"user\" SET \"userBranchId\" = ?", {branch});
    tx.exec(ctx,
            "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
            "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\") VALUES (?, "
            "'pos.cash.depositClearingAccountCardId', ?, FALSE)",
            {branch, std::to_string(clearing)});
    tx.commit();
    std::printf("%s\n", ids.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pos_cash_seed: %s\n", e.what());
    app.pools.ShutdownAllPools();
    return 1;
  }
  app.pools.ShutdownAllPools();
  return 0;
}

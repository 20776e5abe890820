// The post of one receipt voucher (one cash line, one allocation to a
// posted credit invoice) through the real route table in process (sign-in,
// the protected road, the handler; no transport) on a fresh embedded
// installation: milliseconds and database statements per post, each voucher
// written beforehand outside the measure, each on an invoice of its own.
// The statements of one GET /api/v1/auth/me (the road's own share) are
// shown beside them.
//
//   voucher_post [posts]
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "document_post_bench.hpp"
#include "receipt_masters.hpp"
#include "session/pools.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  {
    testsupport::SignInInstall inst(application);
    inst.addUser(
        {.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    bench::ReceiptMasters masters(inst);
    const bench::SignedInCalls call(*router, token);
    auto write = [&] {
      auto r = call("POST", "/api/v1/receipt-vouchers", masters.receiptBody(masters.invoice(100), 100));
      if (r.status != 201 && r.status != 200)
        std::fprintf(stderr, "voucher_post: create failed: %s\n", r.res.body.c_str());
      return r.json()["item"].value("id", int64_t{0});
    };
    if (bench::measurePosts(call, "voucher_post", "a receipt voucher of one line and one allocation", posts, write,
                            "/api/v1/receipt-vouchers") != 0) {
      return 1;
    }
  }
  application.pools.ShutdownAllPools();
  return 0;
}

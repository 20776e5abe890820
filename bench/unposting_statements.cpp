// Unpostings through the real route table in process (sign-in, the
// protected road, the handler; no transport) on a fresh embedded
// installation: milliseconds, database statements and schema DDL per
// unposting, each document written and posted beforehand outside the
// measure. The statements of one GET /api/v1/auth/me (the road's own share)
// are shown beside them, and one unposting's statements by purpose.
//
//   unposting_statements [unpostings] [kind...]
//
// Each kind is a row of kKinds: what it sets up once and how it writes and
// posts one document.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "catalog/item_schema.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "document_post_bench.hpp"
#include "receipt_masters.hpp"
#include "session/pools.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

namespace {

// A posted document of the kind: its id (0 when it could not be made).
using PostedDocument = std::function<int64_t()>;

struct UnpostKind {
  const char* name;
  const char* what;  // for the printed line
  const char* base;  // the document's path under /api/v1
  // Once: the masters the documents name; then the maker of one.
  std::function<PostedDocument(testsupport::SignInInstall&, const bench::SignedInCalls&)> prepare;
};

// Writes through path, then posts; the document's id.
int64_t writeAndPost(const bench::SignedInCalls& call, const std::string& path, const std::string& body) {
  auto saved = call("POST", path, body);
  const int64_t id = saved.json().contains("item") ? saved.json()["item"].value("id", int64_t{0}) : 0;
  if (id < 1) {
    std::fprintf(stderr, "save of %s failed: %s\n", path.c_str(), saved.res.body.c_str());
    return 0;
  }
  auto posted = call("POST", path + "/" + std::to_string(id) + "/post");
  if (posted.status != 200) std::fprintf(stderr, "post of %s failed: %s\n", path.c_str(), posted.res.body.c_str());
  return posted.status == 200 ? id : 0;
}

// A stock adjustment of 100 lines on items that may go below zero.
PostedDocument adjustment(testsupport::SignInInstall& inst, const bench::SignedInCalls& call) {
  constexpr int kLines = 100;
  catalog::ensureItemSchema(inst.ctx(), inst.db());
  stock::ensureWarehouseSchema(inst.ctx(), inst.db());
  const int64_t warehouse =
      inst.insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Main') RETURNING \"warehouseId\"");
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < kLines; ++i) {
    const int64_t item = inst.insertID(
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsAcceptNegativeSelling\") VALUES (?, ?, TRUE) "
        "RETURNING \"itemId\"",
        {"U-" + std::to_string(i), "Item " + std::to_string(i)});
    lines.push_back({{"itemId", item}, {"qtyDelta", i % 2 ? -1.5 : 2}, {"conversionRate", 12}});
  }
  const std::string body = nlohmann::json{{"warehouseId", warehouse}, {"lines", lines}}.dump();
  return [&call, body] { return writeAndPost(call, "/api/v1/stock-adjustments", body); };
}

// A receipt voucher of one cash line of 10, allocated to a credit invoice
// in one part: each post pays the part down, each unposting gives it back.
PostedDocument receipt(testsupport::SignInInstall& inst, const bench::SignedInCalls& call) {
  bench::ReceiptMasters masters(inst);
  const std::string body = masters.receiptBody(masters.invoice(100000000, true), 10);
  return [&call, body] { return writeAndPost(call, "/api/v1/receipt-vouchers", body); };
}

const UnpostKind kKinds[] = {
    {"adjustment", "a 100-line stock adjustment", "/api/v1/stock-adjustments", adjustment},
    {"receipt", "a one-allocation receipt voucher", "/api/v1/receipt-vouchers", receipt},
};

}  // namespace

int main(int argc, char** argv) {
  const int unpostings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  int failed = 0;
  {
    testsupport::SignInInstall inst(application);
    inst.addUser(
        {.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    const bench::SignedInCalls call(*router, token);
    const bench::DocumentAction unpost{.segment = "unpost", .noun = "unposting", .plural = "unpostings"};
    for (const auto& k : kKinds) {
      if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), k.name) == chosen.end()) continue;
      const PostedDocument posted = k.prepare(inst, call);
      failed |= bench::measureActions(call, "unposting_statements", k.what, unpostings, posted, k.base, unpost);
    }
  }
  application.pools.ShutdownAllPools();
  return failed;
}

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

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "document_post_bench.hpp"
#include "sales/invoice_schema.hpp"
#include "session/pools.hpp"
#include "support/detail_cards.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"
#include "vouchers/voucher_records.hpp"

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
    inst.addUser({.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    vouchers::ensureReceiptVoucherSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    // The customer's card and the till's: every journal line names a live
    // detail card.
    testsupport::detailCards(inst.ctx(), inst.db(), {700, 900});
    const int64_t branch = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    const int64_t currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Riyal', 0) RETURNING \"currencyId\"");
    const int64_t customer = inst.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES ('Customer', 2, 900) "
        "RETURNING \"accountId\"");
    const int64_t box = inst.insertID(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", \"bankAccountStatus\", "
        "\"bankAccountAccountCardGLId\") VALUES ('Till', 'صندوق مالية (خزنة)', 'نشط', 700) RETURNING \"bankAccountId\"");
    const int64_t cash = inst.insertID(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
        {box});
    int invoices = 0;
    auto invoice = [&] {
      ++invoices;
      return inst.insertID(
          "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerId\", "
          "\"salesInvoiceCurrencyId\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", \"salesInvoiceCreditTotal\", "
          "\"salesInvoiceNetTotal\", \"salesInvoiceDate\") VALUES (?, ?, ?, ?, 'Posted', 100, 100, CURRENT_TIMESTAMP) "
          "RETURNING \"salesInvoiceId\"",
          {"SI-B" + std::to_string(invoices), customer, currency, branch});
    };
    const bench::SignedInCalls call(*router, token);
    auto write = [&] {
      const std::string body =
          nlohmann::json{{"customerId", customer},
                         {"branchId", branch},
                         {"currencyId", currency},
                         {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 100}}})},
                         {"allocationLines", nlohmann::json::array({{{"salesInvoiceId", invoice()}, {"amount", 100}}})}}
              .dump();
      auto r = call("POST", "/api/v1/receipt-vouchers", body);
      if (r.status != 201 && r.status != 200) std::fprintf(stderr, "voucher_post: create failed: %s\n", r.res.body.c_str());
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

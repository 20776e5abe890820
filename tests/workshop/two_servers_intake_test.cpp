// Repair intakes with a cash deposit of one customer's device from two
// server processes on one database at once (the main and sub machines of one
// installation): each is taken with its own receipt number and one posted
// deposit invoice, and the waits are compared with the same intakes on one
// server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/two_servers.hpp"
#include "workshop_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRounds = 3;

class TwoServersIntake : public WorkshopHttp {
 protected:
  void SetUp() override {
    WorkshopHttp::SetUp();
    desk = user("desk", branch, {"maintenance.request.create"});
    setUpMoney();
    dev = create(device("TWO1"));
  }
  void TearDown() override {
    pair.stop();
    WorkshopHttp::TearDown();
  }
  json intake() const {
    return {{"customerId", customer},
            {"customerDeviceId", dev},
            {"problemDescription", "no power"},
            {"depositAmount", 25},
            {"paymentMethodId", cash}};
  }

  struct Round {
    std::vector<TwoServerPair::RawResponse> replies;
    std::vector<double> ms;
  };
  // kClients intakes at once, the k-th on server k % servers.
  Round race(int servers) {
    Round out;
    out.replies.resize(kClients);
    out.ms.resize(kClients);
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
      clients.emplace_back([&, k] {
        const auto t0 = Clock::now();
        try {
          out.replies[k] = pair.post(k % servers, "/api/v1/maintenance-requests", intake());
        } catch (const std::exception& e) {
          ADD_FAILURE() << "client " << k << ": " << e.what();
        }
        out.ms[k] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      });
    for (auto& t : clients) t.join();
    return out;
  }
  static double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
  }

  std::string desk;
  int64_t dev = 0;
  TwoServerPair pair{inst};
};

TEST_F(TwoServersIntake, EightIntakesOfOneDeviceFromBothTakeEachItsReceiptAndDeposit) {
  // One in process first, so every table and index the intake uses is made
  // before the servers start.
  auto warm = as(desk, "POST", "/maintenance-requests", intake());
  ASSERT_EQ(warm.status, 201) << warm.res.body;
  if (!pair.start("desk", "desk-pw-1")) {
    if (!pair.skipWhy().empty()) GTEST_SKIP() << "no Firebird server for two processes: " << pair.skipWhy();
    return;
  }
  std::set<std::string> receipts{warm.json().value("receiptNo", "")};
  std::set<int64_t> invoices{warm.json().value("depositSalesInvoiceId", int64_t{0})};
  int taken = 1;
  std::vector<double> one, both;
  // One server first, as the measure of what two servers add.
  for (int servers : {1, 2}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("servers " + std::to_string(servers) + ", round " + std::to_string(round));
      Round r = race(servers);
      for (int k = 0; k < kClients; ++k) {
        const auto& reply = r.replies[k];
        ASSERT_EQ(reply.status, 201) << TwoServerPair::shown(r.replies);
        const json body = json::parse(reply.body);
        EXPECT_TRUE(receipts.insert(body.value("receiptNo", "")).second) << reply.body;
        const int64_t inv = body.value("depositSalesInvoiceId", int64_t{0});
        EXPECT_GT(inv, 0) << reply.body;
        EXPECT_TRUE(invoices.insert(inv).second) << reply.body;
        ++taken;
      }
      (servers == 1 ? one : both).insert((servers == 1 ? one : both).end(), r.ms.begin(), r.ms.end());
    }
  }
  EXPECT_EQ(pair.count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestCustomerDeviceId\" = ? "
                       "AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                       {dev}),
            taken);
  EXPECT_EQ(pair.count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted' AND "
                       "\"salesInvoiceSalesChannel\" = 'MaintenanceDeposit'"),
            taken);
  EXPECT_EQ(pair.count("SELECT COUNT(DISTINCT \"maintenanceRequestDepositSalesInvoiceId\") FROM "
                       "\"maintenanceRequest\" WHERE \"maintenanceRequestCustomerDeviceId\" = ?",
                       {dev}),
            taken);
  // The deposit invoices' and receipts' numbers, made blank by both servers
  // at once: each live one under a number of its own.
  EXPECT_EQ(pair.count("SELECT COUNT(DISTINCT \"salesInvoiceDocumentNo\") FROM \"salesInvoice\" WHERE "
                       "\"salesInvoiceSalesChannel\" = 'MaintenanceDeposit' AND \"salesInvoiceIsDeleted\" IS DISTINCT "
                       "FROM TRUE"),
            taken);
  EXPECT_EQ(pair.count(
                "SELECT COUNT(*) FROM (SELECT LOWER(TRIM(\"salesInvoiceDocumentNo\")) AS \"n\" FROM \"salesInvoice\" "
                "WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE GROUP BY 1 HAVING COUNT(*) > 1)"),
            0);
  EXPECT_EQ(
      pair.count(
          "SELECT COUNT(*) FROM (SELECT \"maintenanceRequestBranchId\" AS \"b\", \"maintenanceRequestReceiptNo\" AS \"n\" "
          "FROM \"maintenanceRequest\" WHERE \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE "
          "GROUP BY 1, 2 HAVING COUNT(*) > 1)"),
      0);
  std::cout << "intakes of one device, " << kClients << " at once, " << kRounds << " rounds: one server p50 "
            << percentile(one, 0.5) << " ms p99 " << percentile(one, 0.99) << " ms; two servers p50 "
            << percentile(both, 0.5) << " ms p99 " << percentile(both, 0.99) << " ms\n";
}

}  // namespace
}  // namespace qorvan::testsupport

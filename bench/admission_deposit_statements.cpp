// The statements and schema DDL of one steady admission deposit of 500 in
// cash with collection (POST /api/v1/admission-deposits: the deposit, its
// posted invoice and its posted receipt) through the real route table in
// process, on the database bench/admission_deposit.sh has filled, once its
// server has stopped, with the server's environment.
//
//   admission_deposit_statements <user> <password> <main db> <files db> <first admission> <deposits> <cash method id>
//
// ADMISSION_DEPOSIT_TIMES=1: one more deposit with each statement's text and
// the time until the next one starts (the last: until the reply), to
// standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"

using namespace qorvan;

namespace {

std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> g_started;
void started(std::string_view sql) { g_started.emplace_back(std::chrono::steady_clock::now(), std::string(sql)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <first admission> <deposits> <method>\n",
                 argv[0]);
    return 2;
  }
  int64_t admission = std::atoll(argv[5]);
  const int deposits = std::max(1, std::atoi(argv[6]));
  const int64_t method = std::atoll(argv[7]);
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  auto deposit = [&] {
    const std::string body = nlohmann::json{{"admissionId", admission++},
                                            {"amount", 500},
                                            {"notes", "Bench deposit"},
                                            {"paymentMethodId", method}}
                                 .dump();
    return call("POST", "/api/v1/admission-deposits", body);
  };
  // Two rounds warm the pool and the schema memory.
  for (int i = 0; i < 2; ++i) {
    if (auto r = deposit(); r.status != 200) {
      std::fprintf(stderr, "admission_deposit_statements: %s\n", r.res.body.c_str());
      return 1;
    }
  }
  std::vector<double> ms;
  uint64_t statements = 0, ddl = 0;
  for (int i = 0; i < deposits; ++i) {
    const uint64_t before = db::statementsRun(), ddlBefore = db::schemaDDLCount();
    const auto start = std::chrono::steady_clock::now();
    auto r = deposit();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    statements += db::statementsRun() - before;
    ddl += db::schemaDDLCount() - ddlBefore;
    if (r.status != 200) {
      std::fprintf(stderr, "admission_deposit_statements: %s\n", r.res.body.c_str());
      return 1;
    }
  }
  if (core::env::get("ADMISSION_DEPOSIT_TIMES") == "1") {
    g_started.clear();
    db::setStatementObserver(started);
    deposit();
    db::setStatementObserver(nullptr);
    const auto end = std::chrono::steady_clock::now();
    for (size_t k = 0; k < g_started.size(); ++k) {
      const auto next = k + 1 < g_started.size() ? g_started[k + 1].first : end;
      std::fprintf(stderr, "  %8.2f ms  %s\n",
                   std::chrono::duration<double, std::milli>(next - g_started[k].first).count(),
                   g_started[k].second.substr(0, 300).c_str());
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "deposit of 500 in cash with collection, %d deposits: median %.2f ms, p99 %.2f ms; %.1f statements per "
      "deposit, %llu schema DDL\n",
      deposits, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
      static_cast<double>(statements) / deposits, static_cast<unsigned long long>(ddl));
  return 0;
}

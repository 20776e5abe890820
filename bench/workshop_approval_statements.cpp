// The statements and the schema DDL of one steady approval of an itemized
// repair in cash (POST /api/v1/maintenance-requests/:id/invoice/approve)
// through the real route table in process, on the database
// bench/workshop_approval.sh has filled, once its server has stopped, with
// the server's environment. Two approvals outside the count warm the pool
// and the caches.
//
//   workshop_approval_statements <user> <password> <main db> <files db> <body> <first id> <approvals>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <body> <first id> <approvals>\n", argv[0]);
    return 2;
  }
  const long long first = std::atoll(argv[6]);
  const int approvals = std::max(1, std::atoi(argv[7]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string body = argv[5];
  long long next = first;
  auto approve = [&] {
    auto r = call("POST", "/api/v1/maintenance-requests/" + std::to_string(next++) + "/invoice/approve", body);
    if (r.status != 200) {
      std::fprintf(stderr, "workshop_approval_statements: approval answered %d: %s\n", r.status, r.res.body.c_str());
      return false;
    }
    return true;
  };
  for (int i = 0; i < 2; ++i) {
    if (!approve()) return 1;
  }
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < approvals; ++i) {
    if (!approve()) return 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("steady itemized approval in cash: %.1f statements, %.1f schema DDL, %.2f ms each (%d approvals)\n",
              static_cast<double>(db::statementsRun() - statements) / approvals,
              static_cast<double>(db::schemaDDLCount() - ddl) / approvals, ms / approvals, approvals);
  return 0;
}

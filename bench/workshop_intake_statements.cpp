// The statements, the schema DDL and the sequence clashes of one steady
// repair intake with a cash deposit (POST /api/v1/maintenance-requests)
// through the real route table in process, on the database
// bench/workshop_intake.sh has filled, once its server has stopped, with the
// server's environment. Two intakes outside the count warm the pool and the
// caches (a schema routine that made something is remembered after its
// second run).
//
//   workshop_intake_statements <user> <password> <main db> <files db> <body> <intakes>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "workshop/server/requests.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <body> <intakes>\n", argv[0]);
    return 2;
  }
  const int intakes = std::max(1, std::atoi(argv[6]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string body = argv[5];
  for (int i = 0; i < 2; ++i) {
    auto r = call("POST", "/api/v1/maintenance-requests", body);
    if (r.status != 201) {
      std::fprintf(stderr, "workshop_intake_statements: intake answered %d: %s\n", r.status, r.res.body.c_str());
      return 1;
    }
  }
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount(),
                 clashes = workshop::maintenanceReceiptClashes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < intakes; ++i) {
    if (call("POST", "/api/v1/maintenance-requests", body).status != 201) return 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("steady intake with a cash deposit: %.1f statements, %.1f schema DDL, %.2f clashes, %.2f ms each (%d intakes)\n",
              static_cast<double>(db::statementsRun() - statements) / intakes,
              static_cast<double>(db::schemaDDLCount() - ddl) / intakes,
              static_cast<double>(workshop::maintenanceReceiptClashes() - clashes) / intakes, ms / intakes, intakes);
  return 0;
}

// The statements and schema DDL of one steady pharmacy dispensing in full
// (POST /api/v1/pharmacy-orders/:id/dispense-full of an episode order of 5
// lines) through the real route table in process, on the database
// bench/pharmacy_dispense.sh has filled, once its server has stopped, with
// the server's environment.
//
//   pharmacy_dispense_statements <user> <password> <main db> <files db> <first order> <dispensings>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <first order> <dispensings>\n", argv[0]);
    return 2;
  }
  int64_t order = std::atoll(argv[5]);
  const int count = std::max(1, std::atoi(argv[6]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  return bench::measureActions(
      call, "pharmacy_dispense_statements", "an episode order of 5 lines", count, [&] { return order++; },
      "/api/v1/pharmacy-orders",
      bench::DocumentAction{.segment = "dispense-full", .noun = "dispensing", .plural = "dispensings"});
}

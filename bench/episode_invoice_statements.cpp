// The statements and schema DDL of one steady visit episode invoice (POST
// /api/v1/visit-episodes/:id/issue-invoice of 10 approved lines) through
// the real route table in process, on the database bench/episode_invoice.sh
// has filled, once its server has stopped, with the server's environment.
//
//   episode_invoice_statements <user> <password> <main db> <files db> <first episode> <issues>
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
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <first episode> <issues>\n", argv[0]);
    return 2;
  }
  int64_t episode = std::atoll(argv[5]);
  const int issues = std::max(1, std::atoi(argv[6]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  return bench::measureActions(
      call, "episode_invoice_statements", "an episode of 10 approved lines", issues, [&] { return episode++; },
      "/api/v1/visit-episodes", bench::DocumentAction{.segment = "issue-invoice", .noun = "issue", .plural = "issues"});
}

// The statements and schema DDL of one steady first collection of a booking
// with one cash receipt (POST /api/v1/reception-bookings/:id/pay, mode
// "full") through the real route table in process, on the database
// bench/reception_collect.sh has filled, once its server has stopped, with
// the server's environment. Two collections outside the count warm the pool
// and the caches.
//
//   reception_collect_statements <user> <password> <main db> <files db> <cash method> <first booking> <collections>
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
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <cash method> <first booking> <collections>\n",
                 argv[0]);
    return 2;
  }
  const int64_t cash = std::atoll(argv[5]);
  int64_t booking = std::atoll(argv[6]);
  const int collections = std::max(1, std::atoi(argv[7]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string body = "{\"mode\":\"full\",\"paymentMethodId\":" + std::to_string(cash) + "}";
  const auto collect = [&] {
    auto r = call("POST", "/api/v1/reception-bookings/" + std::to_string(booking++) + "/pay", body);
    if (r.status != 200)
      std::fprintf(stderr, "reception_collect_statements: collection answered %d: %s\n", r.status, r.res.body.c_str());
    return r.status == 200;
  };
  for (int i = 0; i < 2; ++i)
    if (!collect()) return 1;
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < collections; ++i)
    if (!collect()) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("steady first collection with one cash receipt: %.1f statements, %.1f schema DDL, %.2f ms each (%d)\n",
              static_cast<double>(db::statementsRun() - statements) / collections,
              static_cast<double>(db::schemaDDLCount() - ddl) / collections, ms / collections, collections);
  return 0;
}

// The statements and the time in process of steady GETs of one target (the
// reception day list, the turns board) through the real route table, on the
// database bench/reception_turns.sh has filled, once its server has
// stopped, with the server's environment. Two requests outside the count
// warm the pool and the caches; the median of the requests is printed.
// DAY_LIST_TRACE=1 prints the statements of one more request first.
//
//   reception_day_list <user> <password> <main db> <files db> <requests> <target>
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
void printStatement(std::string_view sql) {
  std::fprintf(stderr, "statement: %.*s\n", static_cast<int>(std::min<size_t>(sql.size(), 200)), sql.data());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <requests> <target>\n", argv[0]);
    return 2;
  }
  const int requests = std::max(1, std::atoi(argv[5]));
  const std::string target = argv[6];
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  size_t bytes = 0;
  const auto get = [&] {
    auto r = call("GET", target, "");
    if (r.status != 200) std::fprintf(stderr, "reception_day_list: %s answered %d\n", target.c_str(), r.status);
    bytes = r.res.body.size();
    return r.status == 200;
  };
  for (int i = 0; i < 2; ++i)
    if (!get()) return 1;
  if (core::env::get("DAY_LIST_TRACE") == "1") {
    db::setStatementObserver(printStatement);
    const bool ok = get();
    db::setStatementObserver(nullptr);
    if (!ok) return 1;
  }
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount();
  std::vector<double> ms;
  for (int i = 0; i < requests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!get()) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("GET %s: %.1f statements, %.1f schema DDL, median %.2f ms (%d requests), %zu bytes\n", target.c_str(),
              static_cast<double>(db::statementsRun() - statements) / requests,
              static_cast<double>(db::schemaDDLCount() - ddl) / requests, ms[ms.size() / 2], requests, bytes);
  return 0;
}

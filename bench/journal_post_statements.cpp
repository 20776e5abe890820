// The statements and milliseconds of one manual journal save and its post
// (POST /api/v1/journals, then POST /api/v1/journals/:id/post, balanced two
// lines) through the real route table in process (sign-in, the protected
// road, the handler; no transport), on the database bench/journal_post.sh
// has filled, once its server has stopped (the embedded engine opens a file
// in one process only), with the server's environment. One pair outside the
// count warms the pool and the caches; the statements of one GET
// /api/v1/auth/me (the road's own share) are shown beside them.
//
//   journal_post_statements <user> <password> <main db> <files db>
//                           <branch id> <debit card> <credit card> <entries>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "document_post_bench.hpp"
#include "journal_post_body.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s <user> <password> <main db> <files db> <branch> <debit card> <credit card> <entries>\n",
                 argv[0]);
    return 2;
  }
  const int entries = std::max(1, std::atoi(argv[8]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string body = bench::journalPostBody(std::atoll(argv[5]), std::atoll(argv[6]), std::atoll(argv[7]));
  // A save and its post: their statements, and the milliseconds of both.
  struct Pair {
    uint64_t save = 0, post = 0;
    double ms = 0;
  };
  auto savePost = [&](Pair& p, bool traced) {
    std::optional<bench::StatementTrace> trace;
    if (traced) trace.emplace();
    const auto start = std::chrono::steady_clock::now();
    uint64_t before = db::statementsRun();
    auto saved = call("POST", "/api/v1/journals", body);
    p.save = db::statementsRun() - before;
    if (trace) {
      trace->print("save of a two-line manual journal");
      trace.reset();
      trace.emplace();
    }
    if (saved.status != 200) {
      std::fprintf(stderr, "journal_post_statements: save answered %d: %s\n", saved.status, saved.res.body.c_str());
      return false;
    }
    const int64_t id = saved.json()["item"].value("id", int64_t{0});
    before = db::statementsRun();
    auto posted = call("POST", "/api/v1/journals/" + std::to_string(id) + "/post");
    p.post = db::statementsRun() - before;
    p.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (trace) trace->print("its post");
    if (posted.status != 200) {
      std::fprintf(stderr, "journal_post_statements: post answered %d: %s\n", posted.status, posted.res.body.c_str());
      return false;
    }
    return true;
  };
  // Two rounds: a schema routine that made something is remembered after
  // its second run.
  Pair warm;
  for (int i = 0; i < 2; ++i) {
    if (!savePost(warm, false)) return 1;
  }
  if (!savePost(warm, true)) return 1;
  call("GET", "/api/v1/auth/me");
  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  const uint64_t road = db::statementsRun() - before;

  std::vector<double> ms;
  uint64_t saves = 0, posts = 0;
  for (int i = 0; i < entries; ++i) {
    Pair p;
    if (!savePost(p, false)) return 1;
    saves += p.save;
    posts += p.post;
    ms.push_back(p.ms);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf(
      "save + post of a two-line manual journal, %d entries: mean %.2f ms, median %.2f ms, p99 %.2f ms; "
      "statements per save %.1f, per post %.1f, both %.1f (GET /auth/me: %llu)\n",
      entries, sum / entries, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
      static_cast<double>(saves) / entries, static_cast<double>(posts) / entries,
      static_cast<double>(saves + posts) / entries, static_cast<unsigned long long>(road));
  return 0;
}

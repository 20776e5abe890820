#pragma once
// What the in-process posting benchmarks share: signed-in calls through the
// real route table and the measure of posts, each document written
// beforehand outside the measure, with the statements of one
// GET /api/v1/auth/me (the road's own share) beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "support/http_call.hpp"

namespace qorvan::bench {

// The statements run while it lives, grouped by purpose; with
// QORVAN_BENCH_TRACE=1 every distinct text is printed with its count, with
// 2 each as it runs, with 3 each with the time since the one before.
class StatementTrace {
 public:
  StatementTrace() : writes_(db::writeTransactionsBegun()), generation_(db::schemaGeneration()) {
    texts().clear();
    db::setStatementObserver([](std::string_view sql) {
      std::lock_guard lk(mu());
      texts().emplace_back(sql);
      const char* trace = std::getenv("QORVAN_BENCH_TRACE");
      if (trace && std::string_view(trace) == "2") {
        std::printf("    [%zx] %.200s\n", std::hash<std::thread::id>{}(std::this_thread::get_id()) % 4096,
                    std::string(sql).c_str());
      }
      // 3: each text with the milliseconds since the one before (a commit
      // or the work between them included).
      if (trace && std::string_view(trace) == "3") {
        static auto last = std::chrono::steady_clock::now();
        const auto now = std::chrono::steady_clock::now();
        std::printf("    %7.3f ms  %.160s\n", std::chrono::duration<double, std::milli>(now - last).count(),
                    std::string(sql).c_str());
        last = now;
      }
    });
  }
  ~StatementTrace() { db::setStatementObserver(nullptr); }

  void print(const char* what) {
    db::setStatementObserver(nullptr);
    const uint64_t writes = db::writeTransactionsBegun() - writes_;
    std::map<std::string, int> groups, distinct;
    for (const auto& t : texts()) {
      ++groups[purposeOf(t)];
      ++distinct[t];
    }
    std::string line;
    for (const auto& [g, n] : groups) line += fmt::format("{}{} {}", line.empty() ? "" : ", ", g, n);
    std::printf("%s: %zu statements, %llu write transactions, %llu schema events (%s)\n", what, texts().size(),
                static_cast<unsigned long long>(writes),
                static_cast<unsigned long long>(db::schemaGeneration() - generation_), line.c_str());
    std::printf("  by kind: %s\n", kinds(texts()).c_str());
    const char* trace = std::getenv("QORVAN_BENCH_TRACE");
    if (trace && std::string_view(trace) == "1") {
      for (const auto& [t, n] : distinct) std::printf("  %3d  [%s] %.240s\n", n, purposeOf(t).c_str(), t.c_str());
    }
  }

  // Reads, inserts, updates (those of a table inserted into earlier in the
  // trace apart: mostly rows just inserted, whose final values the insert
  // could have written), deletes and the rest.
  static std::string kinds(const std::vector<std::string>& sqls) {
    std::map<std::string, int> n;
    std::set<std::string> inserted;
    const auto tableAfter = [](const std::string& up, std::string_view word) {
      const size_t at = up.find(word);
      if (at == std::string::npos) return std::string();
      const size_t open = up.find('"', at + word.size());
      const size_t close = open == std::string::npos ? open : up.find('"', open + 1);
      return close == std::string::npos ? std::string() : up.substr(open + 1, close - open - 1);
    };
    for (const auto& sql : sqls) {
      std::string up;
      for (char c : sql) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      const size_t first = up.find_first_not_of(" \n\t");
      const std::string_view head = std::string_view(up).substr(first == std::string::npos ? 0 : first);
      if (head.starts_with("INSERT")) {
        ++n["inserts"];
        inserted.insert(tableAfter(up, "INSERT INTO"));
      } else if (head.starts_with("UPDATE")) {
        ++n[inserted.count(tableAfter(up, "UPDATE")) ? "updates of a table inserted into before" : "updates"];
      } else if (head.starts_with("DELETE")) {
        ++n["deletes"];
      } else if (head.starts_with("SELECT") || head.starts_with("WITH")) {
        ++n["reads"];
      } else {
        ++n["other"];
      }
    }
    std::string line;
    for (const auto& [k, v] : n) line += fmt::format("{}{} {}", line.empty() ? "" : ", ", k, v);
    return line;
  }

  static std::string purposeOf(const std::string& sql) {
    std::string up;
    for (char c : sql) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const auto has = [&](std::string_view w) { return up.find(w) != std::string::npos; };
    const std::string_view head = std::string_view(up).substr(
        up.find_first_not_of(" \n\t") == std::string::npos ? 0 : up.find_first_not_of(" \n\t"));
    if (head.starts_with("CREATE") || head.starts_with("ALTER") || head.starts_with("DROP") ||
        head.starts_with("RECREATE"))
      return "schema DDL";
    if (has("RDB$RELATION") || has("RDB$INDICES") || has("RDB$RELATION_FIELDS") || has("MON$")) return "schema probes";
    if (has("\"USERS\"") || has("PERMISSION") || has("\"ROLE") || has("USERROLE")) return "session and permissions";
    if (has("MAX(") || has("NEXTNO") || has("GEN_ID")) return "numbering";
    if (head.starts_with("INSERT") || head.starts_with("UPDATE") || head.starts_with("DELETE") ||
        head.starts_with("MERGE") || head.starts_with("EXECUTE"))
      return "business writes";
    return "reads and look-ups";
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  uint64_t writes_;
  uint64_t generation_;
};

// The server's route table in process, with its schema cache: probes of
// its pooled handles are remembered, as in the server.
struct InProcessServer {
  bool poolCheck = (db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>& h) {
                      return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h);
                    }),
                    true);
  api::App application;
  std::unique_ptr<http::Router> router = api::NewRouter(application, false, api::serverModules());
  ~InProcessServer() { application.pools.ShutdownAllPools(); }
};

// Signs in through the router to an embedded database pair, as the web
// client does; the session token, or "" (the reply shown) when it fails.
inline std::string signInEmbedded(const http::Router& router, const std::string& user, const std::string& password,
                                  const std::string& mainDb, const std::string& filesDb) {
  testsupport::Call login;
  login.method = "POST";
  login.target = "/api/v1/auth/login";
  login.headers = {{"Content-Type", "application/json"}};
  login.body =
      nlohmann::json{{"username", user},
                     {"password", password},
                     {"clientPlatform", "web"},
                     {"connection", {{"connectionType", "embedded"}, {"database", mainDb}, {"filesDatabase", filesDb}}}}
          .dump();
  auto signedIn = testsupport::serve(router, login);
  std::string token = signedIn.json().value("token", "");
  if (token.empty()) std::fprintf(stderr, "sign-in failed: %s\n", signedIn.res.body.c_str());
  return token;
}

class SignedInCalls {
 public:
  SignedInCalls(const http::Router& router, std::string token) : router_(router), token_(std::move(token)) {}
  testsupport::Reply operator()(const char* method, const std::string& target, const std::string& body = {}) const {
    testsupport::Call c;
    c.method = method;
    c.target = target;
    c.body = body;
    c.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    return testsupport::serve(router_, c);
  }

 private:
  const http::Router& router_;
  std::string token_;
};

// What a measured call does to a document: its path segment after the id,
// and the words of the printed line.
struct DocumentAction {
  std::string segment = "post";  // POST <base>/:id/<segment>
  std::string noun = "post", plural = "posts";
};

// Makes a document ready (its id), runs the action on it once to warm the
// pool and the caches, then times the action on fresh ones and prints one
// line with the statements and the schema DDL per call; 1 when one fails.
inline int measureActions(const SignedInCalls& call, const char* name, const std::string& what, int count,
                          const std::function<int64_t()>& ready, const std::string& base, const DocumentAction& action) {
  auto target = [&](int64_t id) { return base + "/" + std::to_string(id) + "/" + action.segment; };
  // Two rounds: a schema routine that made something is remembered after
  // its second run.
  for (int i = 0; i < 2; ++i) {
    call("POST", target(ready()));
    call("GET", "/api/v1/auth/me");
  }
  uint64_t before = db::statementsRun();
  uint64_t road = 0;
  {
    StatementTrace trace;
    call("GET", "/api/v1/auth/me");
    road = db::statementsRun() - before;
    trace.print("GET /auth/me");
  }
  {
    const std::string t = target(ready());
    StatementTrace trace;
    call("POST", t);
    trace.print((action.noun + " of " + what).c_str());
  }

  std::vector<double> ms;
  uint64_t statements = 0, ddl = 0;
  for (int i = 0; i < count; ++i) {
    const std::string t = target(ready());
    before = db::statementsRun();
    const uint64_t ddlBefore = db::schemaDDLCount();
    const auto start = std::chrono::steady_clock::now();
    auto r = call("POST", t);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    statements += db::statementsRun() - before;
    ddl += db::schemaDDLCount() - ddlBefore;
    if (r.status != 200) {
      std::fprintf(stderr, "%s: %s failed: %s\n", name, action.noun.c_str(), r.res.body.c_str());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf(
      "%s of %s, %d %s: mean %.2f ms, median %.2f ms, p99 %.2f ms; "
      "%.1f statements per %s (GET /auth/me: %llu), %llu schema DDL\n",
      action.noun.c_str(), what.c_str(), count, action.plural.c_str(), sum / count, ms[ms.size() / 2],
      ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], static_cast<double>(statements) / count, action.noun.c_str(),
      static_cast<unsigned long long>(road), static_cast<unsigned long long>(ddl));
  return 0;
}

// Writes a document (its id), posts it once to warm the pool and the
// caches, then times posts of fresh ones and prints one line; 1 when a post
// fails.
inline int measurePosts(const SignedInCalls& call, const char* name, const std::string& what, int posts,
                        const std::function<int64_t()>& write, const std::string& base) {
  return measureActions(call, name, what, posts, write, base, DocumentAction{});
}

}  // namespace qorvan::bench

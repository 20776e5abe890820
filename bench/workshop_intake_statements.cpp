// The statements, the schema DDL and the sequence clashes of one steady
// repair intake with a cash deposit (POST /api/v1/maintenance-requests)
// through the real route table in process, on the database
// bench/workshop_intake.sh has filled, once its server has stopped, with the
// server's environment. Two intakes outside the count warm the pool and the
// caches (a schema routine that made something is remembered after its
// second run). With a client count after the intakes, as many threads then
// run that many intakes each at once and the time is told per statement
// text: from its start to the next statement of its thread, the last one
// to the end of its request (its commit and the reply), the statements
// that held the intakes up first.
//
//   workshop_intake_statements <user> <password> <main db> <files db> <body> <intakes> [<clients>]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "workshop/server/requests.hpp"

using namespace qorvan;

namespace {

using Clock = std::chrono::steady_clock;

// The statement a thread runs and since when.
struct Running {
  std::string sql;
  Clock::time_point since;
  bool open = false;
};
thread_local Running running;

std::mutex spentMu;
struct Spent {
  double ms = 0, most = 0;
  int count = 0;
};
std::map<std::string, Spent> spent;

void closeRunning(Clock::time_point now) {
  if (!running.open) return;
  const double ms = std::chrono::duration<double, std::milli>(now - running.since).count();
  std::lock_guard lk(spentMu);
  auto& s = spent[running.sql];
  s.ms += ms;
  s.most = std::max(s.most, ms);
  ++s.count;
  running.open = false;
}

void observe(std::string_view sql) {
  const auto now = Clock::now();
  closeRunning(now);
  running = {std::string(sql.substr(0, 160)), now, true};
}

// clients threads of intakes each at once; the statements by time spent.
int profile(const bench::SignedInCalls& call, const std::string& body, int clients, int intakes) {
  db::setStatementObserver(observe);
  std::vector<std::thread> threads;
  std::vector<std::vector<double>> times(clients);
  const auto start = Clock::now();
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < intakes; ++i) {
        const auto s = Clock::now();
        const auto r = call("POST", "/api/v1/maintenance-requests", body);
        const auto e = Clock::now();
        running.sql = "(commit and reply after " + running.sql.substr(0, 60) + ")";
        closeRunning(e);
        if (r.status != 201) std::fprintf(stderr, "intake answered %d: %s\n", r.status, r.res.body.c_str());
        times[t].push_back(std::chrono::duration<double, std::milli>(e - s).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  db::setStatementObserver(nullptr);
  std::vector<double> all;
  for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const auto q = [&](double p) { return all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("%d clients in process: %zu intakes at %.1f/s, p50 %.1f ms, p99 %.1f ms\n", clients, all.size(),
              all.size() / wall, q(0.5), q(0.99));
  std::vector<std::pair<double, std::string>> rows;
  double total = 0;
  for (const auto& [sql, s] : spent) {
    rows.emplace_back(s.ms, fmt::format("{:6d} {:8.1f} ms at most  {}", s.count, s.most, sql));
    total += s.ms;
  }
  std::sort(rows.rbegin(), rows.rend());
  for (size_t i = 0; i < rows.size() && i < 25; ++i)
    std::printf("  %5.1f%% %9.1f ms %s\n", 100 * rows[i].first / total, rows[i].first, rows[i].second.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <body> <intakes> [<clients>]\n", argv[0]);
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
  if (argc == 8) return profile(call, body, std::max(1, std::atoi(argv[7])), intakes);
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount(),
                 clashes = workshop::maintenanceReceiptClashes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < intakes; ++i) {
    if (call("POST", "/api/v1/maintenance-requests", body).status != 201) return 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "steady intake with a cash deposit: %.1f statements, %.1f schema DDL, %.2f clashes, %.2f ms each (%d intakes)\n",
      static_cast<double>(db::statementsRun() - statements) / intakes,
      static_cast<double>(db::schemaDDLCount() - ddl) / intakes,
      static_cast<double>(workshop::maintenanceReceiptClashes() - clashes) / intakes, ms / intakes, intakes);
  return 0;
}

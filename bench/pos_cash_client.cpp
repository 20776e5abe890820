// The keep-alive client of bench/pos_cash.sh: each client signs in once on
// its own connection (client i as user<i>), opens a session of register i
// (POST /api/v1/pos/cash-sessions/open) and posts cash deposits into it, one
// after the other (POST /api/v1/pos/cash-sessions/:id/movement, each with
// its journal entry). A deposit counts when it answers 201.
//
//   pos_cash_client <port> <user> <password> <main db> <files db> <branch>
//                   <deposits per register> <register id>...
//
// Prints one line: movements, registers, seconds, movements/s, p50 and p99
// per movement in milliseconds, failures.
#include <cstdio>
#include <cstdlib>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s <port> <user> <password> <main db> <files db> <branch> <deposits> <register>...\n",
                 argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const long long branch = std::atoll(argv[6]);
  const int deposits = std::atoi(argv[7]);
  const int clients = argc - 8;
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<int> failures{0};
  // The clients sleep until every till is open; none spins meanwhile.
  std::latch ready(clients), go(1);
  Clock::time_point start;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        bench::Client c(s.port);
        bool ok = c.signIn(s, i);
        long long session = 0;
        if (ok) {
          const nlohmann::json open{{"bankAccountId", std::atoll(argv[8 + i])},
                                    {"branchId", branch},
                                    {"workShiftId", 1},
                                    {"warehouseId", 1},
                                    {"profile", "Supermarket"},
                                    {"openingBalance", 100},
                                    {"deviceKey", "till-" + std::to_string(i)}};
          auto [status, text] = c.send(bench::http::verb::post, "/api/v1/pos/cash-sessions/open", open.dump());
          ok = status == 201 || status == 200;
          if (ok) session = nlohmann::json::parse(text)["item"].value("id", 0LL);
          if (!ok) std::fprintf(stderr, "open answered %d: %s\n", status, text.c_str());
        }
        if (!ok) ++failures;
        ready.count_down();
        go.wait();
        if (!ok) return;
        const std::string target = "/api/v1/pos/cash-sessions/" + std::to_string(session) + "/movement";
        const std::string body = nlohmann::json{{"type", "Deposit"}, {"amount", 12.5}}.dump();
        for (int n = 0; n < deposits; ++n) {
          const auto t0 = Clock::now();
          auto [status, text] = c.send(bench::http::verb::post, target, body);
          if (status != 201) {
            if (++failures == 1) std::fprintf(stderr, "deposit answered %d: %s\n", status, text.c_str());
            continue;
          }
          latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
      });
    }
    ready.wait();
    start = Clock::now();
    go.count_down();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf("%zu movements, %d registers, %.1f s, %.0f movements/s, p50 %.2f ms, p99 %.2f ms, %d failures\n",
              all.size(), clients, seconds, all.size() / seconds, bench::quantile(all, 0.5), bench::quantile(all, 0.99),
              failures.load());
  return failures.load() ? 1 : 0;
}

// The keep-alive client of bench/pharmacy_dispense.sh: each client signs in
// once on its own connection (client i as user<i>), then dispenses pharmacy
// orders in full: POST /api/v1/pharmacy-orders/:id/dispense-full. With
// "own" client i takes the orders first + i, first + i + clients, ... (the
// script gives each stride items of its own); with "shared" every turn takes
// the next order of the range, whatever its client.
//
//   pharmacy_dispense_client <port> <user> <password> <main db> <files db>
//                            <turns> <clients> <first order> own|shared
//
// Prints one line: dispensings, clients, seconds, dispensings/s, p50 and
// p99 in milliseconds, failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <turns> <clients> <first> own|shared\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int turns = std::atoi(argv[6]), clients = std::max(1, std::atoi(argv[7]));
  const int64_t first = std::atoll(argv[8]);
  const std::string mode(argv[9]);
  if (mode != "own" && mode != "shared") return 2;
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<int64_t> taken(static_cast<size_t>(clients), 0);
  std::atomic<int64_t> next{0};
  std::atomic<int> dispensed{0}, failures{0};
  const bench::ClientsRun ran = bench::runClients(s, turns, clients, [&](bench::Client& c, int i) {
    const int64_t order = mode == "own" ? first + i + int64_t(clients) * taken[size_t(i)]++ : first + next++;
    const auto t0 = std::chrono::steady_clock::now();
    auto [status, text] = c.send(boost::beast::http::verb::post,
                                 "/api/v1/pharmacy-orders/" + std::to_string(order) + "/dispense-full", "{}");
    latencies[size_t(i)].push_back(bench::millisBetween(t0, std::chrono::steady_clock::now()));
    if (status == 200) {
      ++dispensed;
      return;
    }
    if (++failures == 1)
      std::fprintf(stderr, "dispensing of order %lld answered %d: %s\n", static_cast<long long>(order), status,
                   text.c_str());
  });
  const std::vector<double> all = bench::sortedTimes(latencies);
  std::printf("%d dispensings, %d clients, %.2f s: %.1f dispensings/s, p50 %.2f ms, p99 %.2f ms, failures %d%s\n",
              dispensed.load(), clients, ran.seconds, dispensed.load() / ran.seconds, bench::quantile(all, 0.50),
              bench::quantile(all, 0.99), failures.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

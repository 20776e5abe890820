// The keep-alive client of bench/admission_deposit.sh: each client signs in
// once on its own connection (client i as user<i>), then takes deposits of
// 500 in cash with collection (POST /api/v1/admission-deposits), each turn
// on the next admission of the range no client has taken, so every client
// works on admissions of its own.
//
//   admission_deposit_client <port> <user> <password> <main db> <files db>
//                            <turns> <clients> <first..last admission ids> <cash method id>
//
// Prints one line: deposits, clients, seconds, deposits/s, p50 and p99 of
// every answer in milliseconds, failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <turns> <clients> <first..last> <method>\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int turns = std::atoi(argv[6]), clients = std::max(1, std::atoi(argv[7]));
  const std::string range(argv[8]);
  const int64_t method = std::atoll(argv[9]);
  const auto dots = range.find("..");
  if (dots == std::string::npos || method < 1) return 2;
  const int64_t first = std::atoll(range.c_str()), last = std::atoll(range.c_str() + dots + 2);
  if (last - first + 1 < turns) {
    std::fprintf(stderr, "%lld admissions are too few\n", static_cast<long long>(last - first + 1));
    return 2;
  }
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<int64_t> next{0};
  std::atomic<int> taken{0}, failures{0};
  const bench::ClientsRun ran = bench::runClients(s, turns, clients, [&](bench::Client& c, int i) {
    const int64_t admission = first + next++;
    const std::string body = nlohmann::json{{"admissionId", admission},
                                            {"amount", 500},
                                            {"notes", "Bench deposit"},
                                            {"paymentMethodId", method}}
                                 .dump();
    const auto t0 = std::chrono::steady_clock::now();
    auto [status, text] = c.send(boost::beast::http::verb::post, "/api/v1/admission-deposits", body);
    latencies[size_t(i)].push_back(bench::millisBetween(t0, std::chrono::steady_clock::now()));
    if (status == 200) {
      ++taken;
      return;
    }
    if (++failures == 1)
      std::fprintf(stderr, "deposit on admission %lld answered %d: %s\n", static_cast<long long>(admission), status,
                   text.c_str());
  });
  const std::vector<double> all = bench::sortedTimes(latencies);
  std::printf("%d deposits, %d clients, %.2f s: %.1f deposits/s, p50 %.2f ms, p99 %.2f ms, failures %d%s\n",
              taken.load(), clients, ran.seconds, taken.load() / ran.seconds, bench::quantile(all, 0.50),
              bench::quantile(all, 0.99), failures.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

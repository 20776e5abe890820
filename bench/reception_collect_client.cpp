// The keep-alive client of bench/reception_collect.sh: each client signs in
// once on its own connection (client i as user<i>), then takes first
// collections of one cash receipt: POST /api/v1/reception-bookings/:id/pay
// with mode "full" for the next booking of the range no client has taken,
// so no two collections meet on one booking. A collection counts when it
// answers 200.
//
//   reception_collect_client <port> <user> <password> <main db> <files db>
//                            <cash method> <collections> <clients> <first..last booking ids>
//
// Prints one line: collections, clients, seconds, collections/s, p50 and
// p99 in milliseconds, failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <cash method> <collections> <clients> "
                 "<first..last>\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int64_t cash = std::atoll(argv[6]);
  const int collections = std::atoi(argv[7]), clients = std::max(1, std::atoi(argv[8]));
  const std::string range(argv[9]);
  const auto dots = range.find("..");
  if (dots == std::string::npos) return 2;
  const int64_t first = std::atoll(range.c_str()), last = std::atoll(range.c_str() + dots + 2);
  if (last - first + 1 < collections) {
    std::fprintf(stderr, "%lld bookings are too few\n", static_cast<long long>(last - first + 1));
    return 2;
  }
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<int64_t> next{first};
  std::atomic<int> failures{0};
  const std::string body = nlohmann::json{{"mode", "full"}, {"paymentMethodId", cash}}.dump();
  const bench::ClientsRun ran = bench::runClients(s, collections, clients, [&](bench::Client& c, int i) {
    const int64_t booking = next++;
    const auto t0 = std::chrono::steady_clock::now();
    auto [status, text] =
        c.send(boost::beast::http::verb::post, "/api/v1/reception-bookings/" + std::to_string(booking) + "/pay", body);
    if (status != 200) {
      if (++failures == 1) std::fprintf(stderr, "collection answered %d: %s\n", status, text.c_str());
      return;
    }
    latencies[size_t(i)].push_back(bench::millisBetween(t0, std::chrono::steady_clock::now()));
  });
  const std::vector<double> all = bench::sortedTimes(latencies);
  std::printf("%zu collections, %d clients, %.2f s: %.1f collections/s, p50 %.2f ms, p99 %.2f ms, failures %d%s\n",
              all.size(), clients, ran.seconds, all.size() / ran.seconds, bench::quantile(all, 0.50),
              bench::quantile(all, 0.99), failures.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

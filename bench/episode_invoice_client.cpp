// The keep-alive client of bench/episode_invoice.sh: each client signs in
// once on its own connection (client i as user<i>), then issues visit
// episode invoices: POST /api/v1/visit-episodes/:id/issue-invoice. With
// "own" each turn takes the next episode of the range no client has taken;
// with "same" the clients take turns of one episode at a time (turn k issues
// episode first + k / clients), so they meet on it: one issue bills it, the
// others find its charges taken ("noApprovedCharges",
// "chargeAlreadyInvoiced") or the episode held ("recordLocked").
//
//   episode_invoice_client <port> <user> <password> <main db> <files db>
//                          <turns> <clients> <first..last episode ids> own|same
//
// Prints one line: invoices, clients, seconds, invoices/s, p50 and p99 of
// every answer in milliseconds, the refusals of "same", failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <mutex>
#include <set>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <turns> <clients> <first..last> own|same\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int turns = std::atoi(argv[6]), clients = std::max(1, std::atoi(argv[7]));
  const std::string range(argv[8]), mode(argv[9]);
  const auto dots = range.find("..");
  if (dots == std::string::npos || (mode != "own" && mode != "same")) return 2;
  const int64_t first = std::atoll(range.c_str()), last = std::atoll(range.c_str() + dots + 2);
  const bool same = mode == "same";
  const int64_t needed = same ? (turns + clients - 1) / clients : turns;
  if (last - first + 1 < needed) {
    std::fprintf(stderr, "%lld episodes are too few\n", static_cast<long long>(last - first + 1));
    return 2;
  }
  const std::set<std::string> taken = {"noApprovedCharges", "chargeAlreadyInvoiced", "recordLocked"};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<int64_t> next{0};
  std::atomic<int> issued{0}, failures{0};
  std::mutex mu;
  std::map<std::string, int> refusals;
  const bench::ClientsRun ran = bench::runClients(s, turns, clients, [&](bench::Client& c, int i) {
    const int64_t k = next++;
    const int64_t episode = first + (same ? k / clients : k);
    const auto t0 = std::chrono::steady_clock::now();
    auto [status, text] = c.send(boost::beast::http::verb::post,
                                 "/api/v1/visit-episodes/" + std::to_string(episode) + "/issue-invoice", "");
    latencies[size_t(i)].push_back(bench::millisBetween(t0, std::chrono::steady_clock::now()));
    if (status == 200) {
      ++issued;
      return;
    }
    std::string message;
    try {
      message = nlohmann::json::parse(text).value("message", "");
    } catch (const std::exception&) {
    }
    if (same && taken.count(message)) {
      const std::lock_guard lk(mu);
      ++refusals[std::to_string(status) + " " + message];
      return;
    }
    if (++failures == 1)
      std::fprintf(stderr, "issue of episode %lld answered %d: %s\n", static_cast<long long>(episode), status,
                   text.c_str());
  });
  const std::vector<double> all = bench::sortedTimes(latencies);
  std::printf("%d invoices, %d clients, %.2f s: %.1f invoices/s, p50 %.2f ms, p99 %.2f ms", issued.load(), clients,
              ran.seconds, issued.load() / ran.seconds, bench::quantile(all, 0.50), bench::quantile(all, 0.99));
  for (const auto& [answer, n] : refusals) std::printf(", %d %s", n, answer.c_str());
  std::printf(", failures %d%s\n", failures.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

// The keep-alive client of bench/journal_post.sh: each client signs in once
// on its own connection (client i as user<i>, all with one password), then posts balanced two-line manual journals, POST
// /api/v1/journals and POST /api/v1/journals/:id/post, one after the other.
// An entry counts when its post answers 200.
//
//   journal_post_client <port> <user> <password> <main db> <files db>
//                       <branch id> <debit card> <credit card> <entries> <clients>
//
// Prints one line: entries, clients, seconds, entries/s, p50 and p99 per
// entry in milliseconds, failures.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
  std::string port, user, password, mainDb, filesDb;
  int64_t branch = 0, debitCard = 0, creditCard = 0;
  int entries = 0, clients = 1;
};

class Client {
 public:
  explicit Client(const std::string& port) : stream_(io_) {
    tcp::resolver resolver(io_);
    stream_.connect(resolver.resolve("127.0.0.1", port));
  }
  // Status and body of one request on the kept connection.
  std::pair<int, std::string> send(http::verb method, const std::string& target, const std::string& body) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    if (!token_.empty()) req.set(http::field::authorization, "Bearer " + token_);
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    http::read(stream_, buffer_, res);
    return {res.result_int(), std::move(res.body())};
  }
  // Client 0 signs in as the user, client i as the user's name and i: a
  // sign-in ends the user's earlier session.
  bool signIn(const Settings& s, int i) {
    const nlohmann::json body{{"username", i == 0 ? s.user : s.user + std::to_string(i)},
                              {"password", s.password},
                              {"clientPlatform", "web"},
                              {"connection",
                               {{"connectionType", "embedded"}, {"database", s.mainDb}, {"filesDatabase", s.filesDb}}}};
    auto [status, text] = send(http::verb::post, "/api/v1/auth/login", body.dump());
    if (status != 200) return false;
    token_ = nlohmann::json::parse(text).value("token", "");
    return !token_.empty();
  }

 private:
  boost::asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string token_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <branch> <debit card> <credit card> "
                 "<entries> <clients>\n",
                 argv[0]);
    return 2;
  }
  Settings s{argv[1], argv[2], argv[3], argv[4], argv[5], std::atoll(argv[6]), std::atoll(argv[7]),
             std::atoll(argv[8]), std::atoi(argv[9]), std::max(1, std::atoi(argv[10]))};
  const std::string body =
      nlohmann::json{{"branchId", s.branch},
                     {"notes", "bench"},
                     {"lines",
                      {{{"accountCardId", s.debitCard}, {"docDebit", 100.25}},
                       {{"accountCardId", s.creditCard}, {"docCredit", 100.25}}}}}
          .dump();

  std::vector<std::vector<double>> latencies(s.clients);
  std::atomic<int> failures{0}, signInFailures{0};
  std::atomic<int> next{0};
  Clock::time_point start;
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < s.clients; ++i) {
      threads.emplace_back([&, i] {
        Client c(s.port);
        const bool signedIn = c.signIn(s, i);
        if (!signedIn) ++signInFailures;
        ++ready;
        while (ready.load() < s.clients) std::this_thread::yield();
        if (!signedIn) return;
        for (;;) {
          if (next.fetch_add(1) >= s.entries) break;
          const auto t0 = Clock::now();
          auto [status, text] = c.send(http::verb::post, "/api/v1/journals", body);
          if (status != 200) {
            if (++failures == 1) std::fprintf(stderr, "save answered %d: %s\n", status, text.c_str());
            continue;
          }
          const int64_t id = nlohmann::json::parse(text)["item"].value("id", int64_t{0});
          auto posted = c.send(http::verb::post, "/api/v1/journals/" + std::to_string(id) + "/post", "");
          if (posted.first != 200) {
            if (++failures == 1) std::fprintf(stderr, "post answered %d: %s\n", posted.first, posted.second.c_str());
            continue;
          }
          latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
      });
    }
    while (ready.load() < s.clients) std::this_thread::yield();
    start = Clock::now();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
  std::printf("%zu entries, %d clients, %.2f s: %.1f entries/s, p50 %.2f ms, p99 %.2f ms, failures %d%s\n",
              all.size(), s.clients, seconds, all.size() / seconds, pct(0.50), pct(0.99), failures.load(),
              signInFailures.load() ? ", sign-in failed" : "");
  return failures.load() || signInFailures.load() ? 1 : 0;
}

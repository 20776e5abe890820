#pragma once
// The keep-alive client of the HTTP benchmarks: one connection to the server
// on the loopback, signed in once, then requests one after the other.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <latch>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Where and as whom the clients sign in.
struct SignIn {
  std::string port, user, password, mainDb, filesDb;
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
  bool signIn(const SignIn& s, int i) {
    const nlohmann::json body{{"username", i == 0 ? s.user : s.user + std::to_string(i)},
                              {"password", s.password},
                              {"clientPlatform", "web"},
                              {"connection",
                               {{"connectionType", "embedded"}, {"database", s.mainDb}, {"filesDatabase", s.filesDb}}}};
    // The sign-in route lets 60 a minute through: more clients than that
    // (or runs one after the other) wait for their turn.
    for (int tries = 0;; ++tries) {
      auto [status, text] = send(http::verb::post, "/api/v1/auth/login", body.dump());
      if (status == 429 && tries < 120) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      if (status != 200) return false;
      token_ = nlohmann::json::parse(text).value("token", "");
      return !token_.empty();
    }
  }

 private:
  boost::asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string token_;
};

// The p-th quantile of sorted milliseconds (0 when there are none).
inline double quantile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))];
}

// Every latency of the clients, sorted.
inline std::vector<double> sortedTimes(const std::vector<std::vector<double>>& perClient) {
  std::vector<double> all;
  for (auto& l : perClient) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  return all;
}

// Milliseconds between two instants.
inline double millisBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct ClientsRun {
  double seconds = 0;
  std::chrono::steady_clock::time_point start;
  int signInFailures = 0;
};

// Signs `clients` clients in, each on its own connection, then (the clock
// started once all are ready) deals `turns` turns among them: turn(c, i) is
// one turn of client i on its connection c.
inline ClientsRun runClients(const SignIn& s, int turns, int clients, const std::function<void(Client&, int)>& turn) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> signInFailures{0}, next{0};
  // The signed-in clients sleep until the last is in (sign-ins of many users
  // wait out the rate limit): no spinning thread loads the shared machine.
  std::latch ready(clients), go(1);
  ClientsRun out;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        Client c(s.port);
        const bool signedIn = c.signIn(s, i);
        if (!signedIn) ++signInFailures;
        ready.count_down();
        go.wait();
        if (!signedIn) return;
        while (next.fetch_add(1) < turns) turn(c, i);
      });
    }
    ready.wait();
    // A bench that reads the server's CPU time reads it from here on: the
    // sign-ins' password hashes are not the run's.
    if (const char* mark = std::getenv("BENCH_CLOCK_MARK")) {
      if (FILE* f = std::fopen(mark, "w")) std::fclose(f);
    }
    out.start = Clock::now();
    go.count_down();
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - out.start).count();
  out.signInFailures = signInFailures.load();
  return out;
}

// A document saved through POST <path> (the reply's item id) and then posted
// through POST <path>/:id/post; it counts when its post answers 200.
struct SavePost {
  std::string path;
  // The save's body of client i's next document.
  std::function<std::string(int client)> body;
  // Also print p50 and p99 of the save and of the post apart.
  bool splitTimes = false;
  // Above 0: also print, for the first and the last `window` documents in
  // the order they completed, the rate and the mean time per document, so
  // that a cost growing with the documents stored shows.
  int window = 0;
};

// Runs `documents` of `run` over `clients` clients, all signed in before the
// clock starts, and prints one line: documents, clients, seconds, documents/s,
// p50 and p99 per document in milliseconds, failures (of saves and of
// posts), the saves answered 200 and, of those, the ones whose document is
// not there (its post and a GET of it answer 404). The exit status.
inline int runSavePost(const SignIn& s, const SavePost& run, const char* what, int documents, int clients) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> latencies(clients), saves(clients), posts(clients);
  std::atomic<int> failures{0}, completed{0}, saveFailures{0}, saved{0}, missing{0};
  // Completion time and time taken of each posted document, in the order
  // they completed.
  std::vector<std::pair<Clock::time_point, double>> done(std::max(documents, 0));
  const ClientsRun ran = runClients(s, documents, clients, [&](Client& c, int i) {
    // Made per document: a body may carry a number of its own.
    const std::string body = run.body(i);
    const auto t0 = Clock::now();
    auto [status, text] = c.send(http::verb::post, run.path, body);
    if (status != 200 && status != 201) {
      ++saveFailures;
      if (++failures == 1) std::fprintf(stderr, "save answered %d: %s\n", status, text.c_str());
      return;
    }
    ++saved;
    const int64_t id = nlohmann::json::parse(text)["item"].value("id", int64_t{0});
    const std::string target = run.path + "/" + std::to_string(id);
    const auto t1 = Clock::now();
    auto posted = c.send(http::verb::post, target + "/post", "");
    if (posted.first != 200) {
      // A success answered for a document that was never written (or is
      // gone): the fault the counts must show apart from a refused post.
      if (posted.first == 404 && c.send(http::verb::get, target, "").first == 404 && ++missing <= 3) {
        std::fprintf(stderr, "saved %s answered 200, but it is not there: %s\n", target.c_str(), text.c_str());
      }
      if (++failures == 1) std::fprintf(stderr, "post answered %d: %s\n", posted.first, posted.second.c_str());
      return;
    }
    const auto t2 = Clock::now();
    latencies[i].push_back(millisBetween(t0, t2));
    done[completed.fetch_add(1)] = {t2, latencies[i].back()};
    saves[i].push_back(millisBetween(t0, t1));
    posts[i].push_back(millisBetween(t1, t2));
  });
  const double seconds = ran.seconds;
  const Clock::time_point start = ran.start;
  const std::vector<double> all = sortedTimes(latencies);
  std::string split;
  if (run.splitTimes) {
    const auto sv = sortedTimes(saves), pv = sortedTimes(posts);
    char buf[160];
    std::snprintf(buf, sizeof buf, " (save p50 %.2f, p99 %.2f ms; post p50 %.2f, p99 %.2f ms)", quantile(sv, 0.50),
                  quantile(sv, 0.99), quantile(pv, 0.50), quantile(pv, 0.99));
    split = buf;
  }
  const int n = completed.load();
  if (run.window > 0 && n >= 2 * run.window) {
    // Rate of a window: its documents over the time from the completion
    // before it (the start, for the first) to its last completion.
    auto part = [&](int from) {
      const Clock::time_point t0 = from == 0 ? start : done[from - 1].first;
      double sum = 0;
      for (int k = from; k < from + run.window; ++k) sum += done[k].second;
      const double secs = std::chrono::duration<double>(done[from + run.window - 1].first - t0).count();
      return std::pair{secs > 0 ? run.window / secs : 0.0, sum / run.window};
    };
    const auto [firstRate, firstMean] = part(0);
    const auto [lastRate, lastMean] = part(n - run.window);
    char buf[200];
    std::snprintf(buf, sizeof buf, "; first %d %.1f/s, mean %.2f ms; last %d %.1f/s, mean %.2f ms (%.2fx)", run.window,
                  firstRate, firstMean, run.window, lastRate, lastMean, firstMean > 0 ? lastMean / firstMean : 0.0);
    split += buf;
  }
  std::printf(
      "%zu %s, %d clients, %.2f s: %.1f %s/s, p50 %.2f ms, p99 %.2f ms%s, failures %d (saves %d, posts %d), "
      "saved %d, saved but not there %d%s\n",
      all.size(), what, clients, seconds, all.size() / seconds, what, quantile(all, 0.50), quantile(all, 0.99),
      split.c_str(), failures.load(), saveFailures.load(), failures.load() - saveFailures.load(), saved.load(),
      missing.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

}  // namespace bench

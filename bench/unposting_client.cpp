// The keep-alive client of bench/unposting.sh: each client signs in once on
// its own connection (client i as user<i>, all with one password), then runs
// cycles on documents of its own: POST <path> (a draft), POST <path>/:id/post
// and POST <path>/:id/unpost, one after the other; a kind that posts again
// then posts the draft once more (its document ends posted). A cycle counts
// when its unposting answers 200 with the document in "Draft".
//
//   unposting_client <port> <user> <password> <main db> <files db>
//                    <kind> <cycles> <clients> <the kind's arguments>
//
// The kinds are the rows of kKinds; each reads its own arguments and makes
// the save body of a client's next document.
//
// Prints one line: cycles, clients, seconds, unpostings/s (one per cycle),
// p50 and p99 of the unposting and of the post in milliseconds, failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "signed_in_client.hpp"

namespace {

// first..last or a comma-separated list.
std::vector<int64_t> idsOf(const std::string& ids) {
  std::vector<int64_t> out;
  if (const auto dots = ids.find(".."); dots != std::string::npos) {
    for (int64_t id = std::atoll(ids.c_str()), last = std::atoll(ids.c_str() + dots + 2); id <= last; ++id) {
      out.push_back(id);
    }
    return out;
  }
  std::stringstream list(ids);
  for (std::string id; std::getline(list, id, ',');) out.push_back(std::atoll(id.c_str()));
  return out;
}

// The save body of client i's next document; nothing when the arguments do
// not do (the reason printed).
using BodyMaker = std::function<std::string(int client)>;

struct CycleKind {
  const char* name;
  const char* path;
  const char* usage;  // its arguments
  int arguments;
  std::function<std::optional<BodyMaker>(char** args, int clients)> make;
  bool postsAgain = false;
};

// A 100-line stock adjustment of the client's own 100 items.
std::optional<BodyMaker> adjustment(char** args, int clients) {
  constexpr size_t kLines = 100;
  const int64_t warehouse = std::atoll(args[0]);
  const std::vector<int64_t> items = idsOf(args[1]);
  if (items.size() < kLines * size_t(clients)) {
    std::fprintf(stderr, "%zu items are too few for %d clients\n", items.size(), clients);
    return std::nullopt;
  }
  return [warehouse, items](int client) {
    nlohmann::json lines = nlohmann::json::array();
    for (size_t k = 0; k < kLines; ++k) {
      lines.push_back({{"itemId", items[size_t(client) * kLines + k]}, {"qtyDelta", k % 2 ? -1.5 : 2}});
    }
    return nlohmann::json{{"warehouseId", warehouse}, {"notes", "bench"}, {"lines", lines}}.dump();
  };
}

// A receipt of 10 in cash, its one allocation to the client's own posted
// credit invoice, whose part each post pays and each unposting gives back.
std::optional<BodyMaker> receipt(char** args, int clients) {
  const int64_t branch = std::atoll(args[0]), currency = std::atoll(args[1]), customer = std::atoll(args[2]),
                cash = std::atoll(args[3]);
  const std::vector<int64_t> invoices = idsOf(args[4]);
  if (invoices.size() < size_t(clients)) {
    std::fprintf(stderr, "%zu invoices are too few for %d clients\n", invoices.size(), clients);
    return std::nullopt;
  }
  return [=](int client) {
    return nlohmann::json{{"customerId", customer},
                          {"branchId", branch},
                          {"currencyId", currency},
                          {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 10}}})},
                          {"allocationLines",
                           nlohmann::json::array({{{"salesInvoiceId", invoices[size_t(client)]}, {"amount", 10}}})}}
        .dump();
  };
}

// A cash sale of 10 Item lines of the client's own 10 items (2 at 10.50,
// tax 15 % exclusive) with one cash tender of 241.50.
std::optional<BodyMaker> cashSale(char** args, int clients) {
  constexpr size_t kLines = 10;
  const int64_t branch = std::atoll(args[0]), currency = std::atoll(args[1]), warehouse = std::atoll(args[2]),
                tax = std::atoll(args[3]), cash = std::atoll(args[4]);
  const std::vector<int64_t> items = idsOf(args[5]);
  if (items.size() < kLines * size_t(clients)) {
    std::fprintf(stderr, "%zu items are too few for %d clients\n", items.size(), clients);
    return std::nullopt;
  }
  return [=](int client) {
    nlohmann::json lines = nlohmann::json::array();
    for (size_t k = 0; k < kLines; ++k) {
      lines.push_back({{"lineKind", "Item"},
                       {"sourceId", items[size_t(client) * kLines + k]},
                       {"warehouseId", warehouse},
                       {"qty", 2},
                       {"unitPrice", 10.5},
                       {"taxId", tax}});
    }
    return nlohmann::json{{"branchId", branch},
                          {"currencyId", currency},
                          {"warehouseId", warehouse},
                          {"fulfillmentMode", "Immediate"},
                          {"notes", "bench"},
                          {"lines", lines},
                          {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 241.5}}})}}
        .dump();
  };
}

const CycleKind kKinds[] = {
    {"adjustment", "/api/v1/stock-adjustments", "<warehouse> <item ids, 100 per client>", 2, adjustment},
    {"receipt", "/api/v1/receipt-vouchers",
     "<branch> <currency> <customer> <cash method> <invoice ids, one per client>", 5, receipt},
    {"cashSale", "/api/v1/sales-invoices",
     "<branch> <currency> <warehouse> <tax> <cash method> <item ids, 10 per client>", 6, cashSale, true},
};

int runCycles(const bench::SignIn& s, const CycleKind& kind, const BodyMaker& body, int cycles, int clients) {
  using Clock = std::chrono::steady_clock;
  namespace http = bench::http;
  std::vector<std::vector<double>> unposts(clients), posts(clients);
  std::atomic<int> failures{0};
  auto fail = [&](const char* step, int status, const std::string& text) {
    if (++failures == 1) std::fprintf(stderr, "%s answered %d: %.400s\n", step, status, text.c_str());
  };
  const bench::ClientsRun ran = bench::runClients(s, cycles, clients, [&](bench::Client& c, int i) {
    auto [status, text] = c.send(http::verb::post, kind.path, body(i));
    if (status != 200 && status != 201) return fail("save", status, text);
    const std::string doc =
        std::string(kind.path) + "/" + std::to_string(nlohmann::json::parse(text)["item"].value("id", int64_t{0}));
    const auto t0 = Clock::now();
    auto posted = c.send(http::verb::post, doc + "/post", "");
    const auto t1 = Clock::now();
    if (posted.first != 200) return fail("post", posted.first, posted.second);
    auto back = c.send(http::verb::post, doc + "/unpost", "");
    const auto t2 = Clock::now();
    if (back.first != 200 || nlohmann::json::parse(back.second)["item"].value("status", "") != "Draft") {
      return fail("unposting", back.first, back.second);
    }
    if (kind.postsAgain) {
      auto again = c.send(http::verb::post, doc + "/post", "");
      if (again.first != 200) return fail("post again", again.first, again.second);
    }
    posts[i].push_back(bench::millisBetween(t0, t1));
    unposts[i].push_back(bench::millisBetween(t1, t2));
  });
  const auto u = bench::sortedTimes(unposts), p = bench::sortedTimes(posts);
  std::printf(
      "%zu cycles, %d clients, %.2f s: %.1f unpostings/s, unposting p50 %.2f ms, p99 %.2f ms (post p50 %.2f ms, "
      "p99 %.2f ms), failures %d%s\n",
      u.size(), clients, ran.seconds, u.size() / ran.seconds, bench::quantile(u, 0.50), bench::quantile(u, 0.99),
      bench::quantile(p, 0.50), bench::quantile(p, 0.99), failures.load(), ran.signInFailures ? ", sign-in failed" : "");
  return failures.load() || ran.signInFailures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const CycleKind* kind = nullptr;
  if (argc > 6) {
    for (const auto& k : kKinds) {
      if (std::string(argv[6]) == k.name) kind = &k;
    }
  }
  if (!kind || argc != 9 + kind->arguments) {
    std::fprintf(stderr, "usage: %s <port> <user> <password> <main db> <files db> <kind> <cycles> <clients> ...\n",
                 argv[0]);
    for (const auto& k : kKinds) std::fprintf(stderr, "  %s: %s\n", k.name, k.usage);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int cycles = std::atoi(argv[7]), clients = std::max(1, std::atoi(argv[8]));
  const auto body = kind->make(argv + 9, clients);
  if (!body) return 2;
  return runCycles(s, *kind, *body, cycles, clients);
}

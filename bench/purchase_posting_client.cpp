// The keep-alive client of bench/purchase_posting.sh: each client signs in
// once on its own connection (client i as user<i>, all with one password),
// then saves and posts purchase invoices of 10 lines (2 units at 10.50 each)
// into one warehouse, POST /api/v1/purchase-invoices and POST
// /api/v1/purchase-invoices/:id/post, one after the other. An invoice counts
// when its post answers 200. With "own" client i buys items 10i+1 to 10i+10
// of the list; with "same" every client buys the first 10, so posts queue
// on the items' locks and on-hand rows.
//
//   purchase_posting_client <port> <user> <password> <main db> <files db>
//                           <vendor> <branch> <currency> <warehouse>
//                           <invoices> <clients> <own|same> <item ids, comma-separated>
//
// Prints one line: invoices, clients, seconds, invoices/s, p50 and p99 per
// invoice in milliseconds, failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 14) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <vendor> <branch> <currency> <warehouse> "
                 "<invoices> <clients> <own|same> <item ids>\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int64_t vendor = std::atoll(argv[6]), branch = std::atoll(argv[7]), currency = std::atoll(argv[8]),
                warehouse = std::atoll(argv[9]);
  const int invoices = std::atoi(argv[10]), clients = std::max(1, std::atoi(argv[11]));
  const bool own = std::string(argv[12]) == "own";
  std::vector<int64_t> items;
  std::stringstream list(argv[13]);
  for (std::string id; std::getline(list, id, ',');) items.push_back(std::atoll(id.c_str()));
  constexpr int kLines = 10;
  if (items.size() < size_t(own ? clients * kLines : kLines)) {
    std::fprintf(stderr, "%zu items are too few\n", items.size());
    return 2;
  }
  // Every invoice carries its own supplier number (the post requires one,
  // unique per vendor); the run's start time keeps runs apart.
  std::atomic<int64_t> serial{0};
  const int64_t run0 =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bench::SavePost run{"/api/v1/purchase-invoices", [&](int client) {
                              nlohmann::json lines = nlohmann::json::array();
                              const size_t first = own ? size_t(client) * kLines : 0;
                              for (size_t k = first; k < first + kLines; ++k)
                                lines.push_back({{"itemId", items[k]}, {"qty", 2}, {"unitPrice", 10.5}});
                              return nlohmann::json{{"vendorId", vendor},
                                                    {"branchId", branch},
                                                    {"currencyId", currency},
                                                    {"warehouseId", warehouse},
                                                    {"externalRef",
                                                     "B-" + std::to_string(run0) + "-" + std::to_string(++serial)},
                                                    {"notes", "bench"},
                                                    {"lines", lines}}
                                  .dump();
                            }};
  return bench::runSavePost(s, run, "invoices", invoices, clients);
}

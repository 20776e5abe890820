// The keep-alive client of bench/stock_posting.sh: each client signs in once
// on its own connection (client i as user<i>, all with one password), then
// saves and posts stock receipts of 10 lines of 1 unit into one warehouse,
// POST /api/v1/stock-issue-receipts and POST
// /api/v1/stock-issue-receipts/:id/post, one after the other. A receipt
// counts when its post answers 200. With "own" client i receives items
// 10i+1 to 10i+10 of the list; with "same" every client receives the first 10,
// so posts of one pair wait for each other's on-hand row.
//
//   stock_posting_client <port> <user> <password> <main db> <files db>
//                        <warehouse id> <receipts> <clients> <own|same> <item ids, comma-separated>
//
// Prints one line: receipts, clients, seconds, receipts/s, p50 and p99 per
// receipt in milliseconds, failures.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <warehouse> <receipts> <clients> "
                 "<own|same> <item ids>\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int64_t warehouse = std::atoll(argv[6]);
  const int receipts = std::atoi(argv[7]), clients = std::max(1, std::atoi(argv[8]));
  const bool own = std::string(argv[9]) == "own";
  std::vector<int64_t> items;
  std::stringstream list(argv[10]);
  for (std::string id; std::getline(list, id, ',');) items.push_back(std::atoll(id.c_str()));
  constexpr int kLines = 10;
  if (items.size() < size_t(own ? clients * kLines : kLines)) {
    std::fprintf(stderr, "%zu items are too few\n", items.size());
    return 2;
  }
  const bench::SavePost run{
      "/api/v1/stock-issue-receipts", [&](int client) {
        nlohmann::json lines = nlohmann::json::array();
        const size_t first = own ? size_t(client) * kLines : 0;
        for (size_t k = first; k < first + kLines; ++k) lines.push_back({{"itemId", items[k]}, {"qty", 1}});
        return nlohmann::json{{"kind", "in"}, {"warehouseId", warehouse}, {"notes", "bench"}, {"lines", lines}}.dump();
      }};
  return bench::runSavePost(s, run, "receipts", receipts, clients);
}

// The keep-alive client of bench/sales_posting.sh: each client signs in once
// on its own connection (client i as user<i>, all with one password), then
// creates and posts cash sales of 10 Item lines (2 at 10.50, tax 15 %
// exclusive) with one cash tender of 241.50: POST /api/v1/sales-invoices,
// then POST /api/v1/sales-invoices/:id/post, one after the other. An invoice
// counts when its post answers 200. With "own" client i sells items 10i+1 to
// 10i+10 of the list; with "same" every client sells the first 10, so posts
// queue on the items' on-hand rows.
//
//   sales_posting_client <port> <user> <password> <main db> <files db>
//                        <branch> <currency> <warehouse> <tax> <cash method>
//                        <invoices> <clients> <own|same> <item ids, comma-separated> [body]
//
// Prints one line: invoices, clients, seconds, invoices/s, p50 and p99 per
// invoice and of the create and the post apart, in milliseconds, failures.
// With "body" last it prints client 0's create body instead and exits.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 15 && argc != 16) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <branch> <currency> <warehouse> <tax> "
                 "<cash method> <invoices> <clients> <own|same> <item ids> [body]\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int64_t branch = std::atoll(argv[6]), currency = std::atoll(argv[7]), warehouse = std::atoll(argv[8]),
                tax = std::atoll(argv[9]), cash = std::atoll(argv[10]);
  const int invoices = std::atoi(argv[11]), clients = std::max(1, std::atoi(argv[12]));
  const bool own = std::string(argv[13]) == "own";
  std::vector<int64_t> items;
  std::stringstream list(argv[14]);
  for (std::string id; std::getline(list, id, ',');) items.push_back(std::atoll(id.c_str()));
  constexpr int kLines = 10;
  if (items.size() < size_t(own ? clients * kLines : kLines)) {
    std::fprintf(stderr, "%zu items are too few\n", items.size());
    return 2;
  }
  const auto body = [&](int client) {
    nlohmann::json lines = nlohmann::json::array();
    const size_t first = own ? size_t(client) * kLines : 0;
    for (size_t k = first; k < first + kLines; ++k) {
      lines.push_back({{"lineKind", "Item"},
                       {"sourceId", items[k]},
                       {"warehouseId", warehouse},
                       {"qty", 2},
                       {"unitPrice", 10.5},
                       {"taxId", tax}});
    }
    return nlohmann::json{{"branchId", branch},
                          {"currencyId", currency},
                          {"warehouseId", warehouse},
                          {"taxInclusive", false},
                          {"fulfillmentMode", "Immediate"},
                          {"notes", "bench"},
                          {"lines", lines},
                          {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 241.5}}})}}
        .dump();
  };
  if (argc == 16) {
    std::printf("%s\n", body(0).c_str());
    return 0;
  }
  const bench::SavePost run{"/api/v1/sales-invoices", body, true, 500};
  return bench::runSavePost(s, run, "invoices", invoices, clients);
}

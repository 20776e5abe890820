// The keep-alive client of bench/voucher_posting.sh: each client signs in
// once on its own connection (client i as user<i>, all with one password),
// then creates and posts receipt vouchers of one cash line of 1.00 and one
// allocation of 1.00 to a posted credit invoice of the customer: POST
// /api/v1/receipt-vouchers, then POST /api/v1/receipt-vouchers/:id/post. A
// voucher counts when its post answers 200. With "own" the invoices are
// dealt out in equal slices and each voucher takes the next invoice of its
// client's slice; with "same" every client takes the first 10 invoices in
// turn, so posts queue on the invoices' row locks.
//
//   voucher_posting_client <port> <user> <password> <main db> <files db>
//                          <branch> <currency> <customer> <cash method>
//                          <vouchers> <clients> <own|same> <invoice ids: first..last or comma-separated> [body]
//
// Prints one line: vouchers, clients, seconds, vouchers/s, p50 and p99 per
// voucher and of the create and the post apart, in milliseconds, failures.
// With "body" last it prints client 0's create body instead and exits.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 14 && argc != 15) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <branch> <currency> <customer> "
                 "<cash method> <vouchers> <clients> <own|same> <invoice ids> [body]\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const int64_t branch = std::atoll(argv[6]), currency = std::atoll(argv[7]), customer = std::atoll(argv[8]),
                cash = std::atoll(argv[9]);
  const int vouchers = std::atoi(argv[10]), clients = std::max(1, std::atoi(argv[11]));
  const bool own = std::string(argv[12]) == "own";
  std::vector<int64_t> invoices;
  const std::string ids(argv[13]);
  if (const auto dots = ids.find(".."); dots != std::string::npos) {
    for (int64_t id = std::atoll(ids.c_str()), last = std::atoll(ids.c_str() + dots + 2); id <= last; ++id) {
      invoices.push_back(id);
    }
  } else {
    std::stringstream list(ids);
    for (std::string id; std::getline(list, id, ',');) invoices.push_back(std::atoll(id.c_str()));
  }
  constexpr size_t kShared = 10;
  const size_t slice = invoices.size() / size_t(clients);
  if ((own && slice * size_t(clients) < size_t(vouchers)) || (!own && invoices.size() < kShared)) {
    std::fprintf(stderr, "%zu invoices are too few\n", invoices.size());
    return 2;
  }
  auto turns = std::make_shared<std::vector<std::atomic<size_t>>>(size_t(clients));
  const auto body = [&, turns](int client) {
    const size_t turn = (*turns)[size_t(client)]++;
    const int64_t invoice =
        own ? invoices[size_t(client) * slice + turn % slice] : invoices[(size_t(client) + turn) % kShared];
    return nlohmann::json{{"customerId", customer},
                          {"branchId", branch},
                          {"currencyId", currency},
                          {"notes", "bench"},
                          {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 1}}})},
                          {"allocationLines", nlohmann::json::array({{{"salesInvoiceId", invoice}, {"amount", 1}}})}}
        .dump();
  };
  if (argc == 15) {
    std::printf("%s\n", body(0).c_str());
    return 0;
  }
  const bench::SavePost run{"/api/v1/receipt-vouchers", body, true, 500};
  return bench::runSavePost(s, run, "vouchers", vouchers, clients);
}

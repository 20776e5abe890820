// The keep-alive client of bench/journal_post.sh: each client signs in once
// on its own connection (client i as user<i>, all with one password), then
// posts balanced two-line manual journals, POST /api/v1/journals and POST
// /api/v1/journals/:id/post, one after the other. An entry counts when its
// post answers 200.
//
//   journal_post_client <port> <user> <password> <main db> <files db>
//                       <branch id> <debit card> <credit card> <entries> <clients>
//
// Prints one line: entries, clients, seconds, entries/s, p50 and p99 per
// entry in milliseconds (and of the save and the post apart), the rate and
// mean time of the first and the last 1,000 entries, failures.
#include <cstdio>
#include <cstdlib>

#include "journal_post_body.hpp"
#include "signed_in_client.hpp"

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s <port> <user> <password> <main db> <files db> <branch> <debit card> <credit card> "
                 "<entries> <clients>\n",
                 argv[0]);
    return 2;
  }
  const bench::SignIn s{argv[1], argv[2], argv[3], argv[4], argv[5]};
  const std::string body = qorvan::bench::journalPostBody(std::atoll(argv[6]), std::atoll(argv[7]), std::atoll(argv[8]));
  bench::SavePost run{"/api/v1/journals", [&](int) { return body; }};
  run.splitTimes = true;
  run.window = 1000;
  return bench::runSavePost(s, run, "entries", std::atoi(argv[9]), std::max(1, std::atoi(argv[10])));
}

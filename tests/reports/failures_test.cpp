// The ledger reports stop before reading when the journal cannot be made.
#include "support/signed_in_http.hpp"

namespace qorvan::reports::testing {
namespace {

namespace ts = qorvan::testsupport;

class BrokenJournal : public ts::SignedInHttp {};

TEST_F(BrokenJournal, JournalEnsureFailureAnswers500) {
  // A view in the journal's place: its later columns cannot be added.
  inst.db()->exec_ddl(inst.ctx(), "CREATE VIEW \"journalEntry\" (\"journalEntryId\") AS SELECT 1 FROM RDB$DATABASE");
  for (const char* path :
       {"/api/v1/reports/income-statement", "/api/v1/reports/balance-sheet", "/api/v1/reports/treasury-movement"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 500) << path << " " << r.res.body;
    EXPECT_EQ(r.json().value("status", ""), "error") << path;
  }
}

}  // namespace
}  // namespace qorvan::reports::testing

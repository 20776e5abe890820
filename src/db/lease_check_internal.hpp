#pragma once
// The pool's side of the lease check (db/lease_check.hpp).
#include <memory>
#include <string_view>

namespace qorvan::db {

// Where a request's transaction was begun (a stack trace); null with the
// check off.
struct LeaseSite;
std::shared_ptr<const LeaseSite> leaseSiteHere();
// Logs where the request's open transaction was begun and where a second
// attachment of its database is asked for, and throws.
[[noreturn]] void refuseSecondLease(const LeaseSite* open);
// A transaction begun on the handle while the request's own is open, which
// would commit apart from the request's work: logs both call sites and
// throws.
[[noreturn]] void refuseNestedTransaction(const LeaseSite* open);

// Marks a step of the layer that commits on its own by design (a schema
// probe or change, a routine of EnsureOnce, a DatabaseLock's transaction):
// its transactions may run beside the request's open one, on the request's
// attachment, and transactions begun beside them are not counted against it.
class ApartStep {
 public:
  ApartStep() noexcept;
  ~ApartStep();
  ApartStep(const ApartStep&) = delete;
  ApartStep& operator=(const ApartStep&) = delete;
};
// A request's schema work that gives the request's kept attachment back only
// when it needs one (its first statement) or waits for a schema turn: a
// routine already done then leaves the request on its one attachment.
class LazyOutsideRequestLease {
 public:
  LazyOutsideRequestLease() noexcept;
  ~LazyOutsideRequestLease();
  LazyOutsideRequestLease(const LazyOutsideRequestLease&) = delete;
  LazyOutsideRequestLease& operator=(const LazyOutsideRequestLease&) = delete;

 private:
  int depth_ = 0;
};
// Inside such schema work: the kept attachments no transaction runs on go
// back to the pool (before a wait for a turn).
void giveBackKeptAttachments() noexcept;

bool inApartStep() noexcept;

// Whether the calling thread's request has a transaction of its own open
// (steps apart not counted).
bool requestTransactionOpen() noexcept;
// Whether a transaction the calling thread begins now runs on an attachment
// the thread keeps (its request's), which only this thread may end; if not,
// it takes one of the pool that goes back as it ends, on whatever thread.
bool threadKeepsAttachment() noexcept;
// A blank number made without its numbering's turn (db/number_claims.hpp),
// and a turn asked for inside the request's open transaction: both log the
// call site and throw.
[[noreturn]] void refuseNumberWithoutTurn(std::string_view numbering);
[[noreturn]] void refuseTurnInsideTransaction(std::string_view numbering);
void enterApartStep() noexcept;
void leaveApartStep() noexcept;

}  // namespace qorvan::db

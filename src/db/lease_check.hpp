#pragma once
// One request, one attachment. While a thread serves a request (a
// RequestLeaseScope is alive on it), the first transaction it begins on a
// handle takes an attachment from the pool and the thread keeps it until the
// scope ends: its later transactions on that handle run on the same
// attachment, so a request never waits for the pool once it has begun, and
// never holds one attachment while it waits for another.
//
// With the lease check on (QORVAN_LEASE_CHECK=1, as in every test program,
// and in debug builds; release builds leave it off unless set) a request
// that asks for a second attachment of its database while it holds one
// (another handle on the same file) fails at once, and the log names both
// call sites. So does a transaction begun on the handle while the request's
// own is open: it would commit apart from the request's work, so the helper
// takes the open transaction instead, or is a step marked to commit on its
// own (db/lease_check_internal.hpp).
namespace qorvan::db {

// Marks the calling thread as serving a request for the scope's life; the
// outermost scope gives the thread's attachments back as it ends.
class RequestLeaseScope {
 public:
  RequestLeaseScope() noexcept;
  ~RequestLeaseScope();
  RequestLeaseScope(const RequestLeaseScope&) = delete;
  RequestLeaseScope& operator=(const RequestLeaseScope&) = delete;
};

// Schema work of a request (its ensures) runs outside the request's
// attachment: the scope gives the thread's kept attachments back to the pool
// (unless a transaction is open on one) and its statements take attachments
// of the pool one by one until it ends. A DDL of another request then meets
// no statement this request keeps while it waits for a turn of the schema
// work.
class OutsideRequestLease {
 public:
  OutsideRequestLease() noexcept;
  ~OutsideRequestLease();
  OutsideRequestLease(const OutsideRequestLease&) = delete;
  OutsideRequestLease& operator=(const OutsideRequestLease&) = delete;

 private:
  int depth_ = 0;
};

// The same marks for an owner that is not a scope (the handler skeleton
// enters as it takes the session's handle and leaves after giving it back).
void enterRequest() noexcept;
void leaveRequest() noexcept;

bool leaseCheckOn() noexcept;

// Second attachments, and transactions of their own, refused by the check in
// this process.
unsigned long leaseCheckRefusals() noexcept;
unsigned long nestedTransactionRefusals() noexcept;

}  // namespace qorvan::db

#pragma once
// Master-record codes: a prefix, a hyphen and a number of at least three
// digits (BED-001, WH-017). The next free code is proposed one above the
// highest number in use among live rows; nothing is reserved, and a
// feature's own write refuses a code another live row holds with
// rejectIfCodeExists, in the same transaction as its insert. Failures are
// thrown: coded errors ("codeExists", "invalidType") or the database's.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"
#include "handler/live_unique.hpp"
#include "http/request.hpp"

namespace qorvan::handler {

// The owner's schema routine is a handler::EnsureFn (module.hpp).
inline constexpr std::string_view ErrCodeExists = "codeExists";
inline constexpr std::string_view ErrInvalidType = "invalidType";

// One coded table. Names are used quoted in SQL; a row is live when its
// deleted column IS DISTINCT FROM TRUE. Prefix is without the hyphen.
struct PrefixedCodeSpec {
  std::string Table;
  std::string IDColumn;
  std::string CodeColumn;
  std::string DeletedColumn;
  std::string Prefix;
  // The next code is read down ensureNextCodeIndex's index (made by the
  // owner's schema routine) instead of from every live code.
  bool NextCodeIndexed = false;
};
// The usual entry: columns named table + "Id", "Code", "IsDeleted".
PrefixedCodeSpec codeSpec(std::string_view table, std::string_view prefix);

// The index a NextCodeIndexed entry's suggestion reads. DDL, before any
// transaction; once per database; a failure leaves the reads scanning.
void ensureNextCodeIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                         const PrefixedCodeSpec& entry) noexcept;

// The next free code of the entry's table, leaving the row excludeID (0: none)
// out of the taken test, read in tx. Throws "invalidType" for an incomplete
// entry or a blank prefix (no query runs), "codeExists" when the 5000 numbers
// after the highest one are all taken, or the database's error.
std::string suggestPrefixedCode(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, int64_t excludeID);

// Whether a live row other than excludeID holds the code, compared trimmed
// and ignoring letter case. A blank code is never taken (no query).
bool entityCodeExists(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, std::string_view code,
                      int64_t excludeID);

// The write check of create (excludeID 0) and update (the row's own id):
// throws "codeExists" when another live row holds the code, or the database's
// error. A blank code passes without a query.
void rejectIfCodeExists(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, std::string_view code,
                        int64_t excludeID);

// The rule rejectIfCodeExists checks, as a unique index (live_unique.hpp);
// a clash answers "codeExists" coded, or as a refusal of status when given.
LiveUnique liveCodeRule(const PrefixedCodeSpec& entry, int status = 0);

// Inserts a row under the next free code of entry, in the turn of rule's
// table (live_unique.hpp): insert(code) with the suggested code, and when
// that meets rule's index (a writer elsewhere took it meanwhile) the code
// past both the committed ones and the last try. insert is one statement.
// Returns insert's id.
inline constexpr int kSuggestedCodeAttempts = 8;
int64_t insertUnderSuggestedCode(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry,
                                 const LiveUnique& rule, const std::function<int64_t(const std::string&)>& insert);

// The query parameter excludeId, trimmed: a signed decimal integer; anything
// else and negative values give 0, values above the 64-bit range its maximum.
int64_t parseSuggestExcludeID(const http::Request& req);

// 200 {"status":"ok","code":code} when err is null; otherwise the message
// alone ({"status":"error","message":<code or client message>}) with the
// status of its code (400 for "codeExists" and "invalidType"), else 500.
void respondSuggestedCode(http::Ctx& c, const std::string& code, const std::exception* err);

// The GET handler of a suggest-code route: opens the session's database,
// runs ensure (when given) under a 30 s work context, then answers the
// suggestion for the query's excludeId. Without an ensure operation a table
// that does not exist yet answers the first code and is not created.
http::Handler makeSuggestCodeHandler(EnsureFn ensure, PrefixedCodeSpec entry);

}  // namespace qorvan::handler

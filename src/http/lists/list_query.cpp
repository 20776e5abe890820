/*
 * Turns query parameters into a bounded ListQuery and writes list replies as JSON text. Parsing
 * replaces unusable values with defaults, so later steps can rely on a page of at least 1 and a
 * page size within the limit. The reply builder opens the items array when constructed, takes rows
 * one at a time, and needs exactly one finishing call to close the array and add the paging keys.
 * Rows and closing keys go into one shared string, which the finishing call moves out. listReply
 * runs the builder over a ready array, and listJSON passes the result to the response.
 */
#include "http/lists/list_query.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "http/request.hpp"
#include "http/text.hpp"
#include "http/lists/codes.hpp"

namespace qorvan::http {

namespace {

// UTF-8 forms of the Unicode White_Space characters. Matching whole
// encodings at either end gives the same result as decoding code points,
// and an invalid byte is never white space.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",  // U+0085, U+00A0
    "\xE1\x9A\x80",              // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",                                  // U+2028, U+2029, U+202F
    "\xE2\x81\x9F",                                                                  // U+205F
    "\xE3\x80\x80",                                                                  // U+3000
};

// Returns a length in bytes: 1 for a tab, 2 for U+00A0, 3 for U+3000. A result of 0 ends the loop
// in trimSpace. The table's order is free, as no entry is the start or end of another.
size_t leadingSpace(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.starts_with(w)) return w.size();
  return 0;
}

// Comparing the whole encoding matters at this end: U+00A0 is C2 A0, but "à" is C3 A0 and must not
// lose its last byte.
size_t trailingSpace(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.ends_with(w)) return w.size();
  return 0;
}

std::string trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return std::string(s);
}

// The pointer leads into params, so it is valid only while params lives unchanged. Null means the
// name is absent, which differs from a present but empty value.
const std::string* findParam(const QueryParams& params, std::string_view name) {
  for (const auto& [k, v] : params)
    if (k == name) return &v;
  return nullptr;
}

std::string paramOr(const QueryParams& params, std::string_view name) {
  const std::string* v = findParam(params, name);
  return v ? *v : std::string();
}

void appendInt(std::string& out, int64_t v) {
  // The longest int64 text, "-9223372036854775808", has 20 characters, so to_chars cannot run out
  // of room and its error code needs no test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

ListQuery parseListQuery(const QueryParams& params) {
  ListQuery q;
  q.Search = trimSpace(paramOr(params, "search"));
  // The fallback also applies when "search" is present but blank: a search of spaces with q=abc
  // searches for "abc".
  if (q.Search.empty()) q.Search = trimSpace(paramOr(params, "q"));
  q.SortBy = trimSpace(paramOr(params, "sortBy"));
  // ASCII lower-casing decides the same as Unicode here: the only non-ASCII
  // letters that lower-case to ASCII (U+0130, U+212A) can never complete one
  // of the accepted words.
  q.SortDir = ascii_lower(trimSpace(paramOr(params, "sortDir")));

  // A value that does not parse, or is 0 or less, leaves the default set in ListQuery: page 1
  // here, page size 50 below.
  if (const std::string* v = findParam(params, "page"); v) {
    if (auto n = core::text::parse_int64(*v); n && *n > 0) q.Page = *n;
  }
  if (const std::string* v = findParam(params, "pageSize"); v) {
    if (auto n = core::text::parse_int64(*v); n && *n > 0) q.PageSize = *n;
  }

  std::string all = ascii_lower(trimSpace(paramOr(params, "all")));
  q.All = all == "1" || all == "true" || all == "yes";

  if (q.SortDir != "asc" && q.SortDir != "desc") q.SortDir = "asc";
  // An oversized page is cut, not refused: pageSize=50000 becomes 10000. Page has no upper limit,
  // which is why listOffset has to saturate.
  if (q.PageSize > kListMaxRows) q.PageSize = kListMaxRows;
  if (q.Page <= 0) q.Page = 1;
  return q;
}

ListQuery parseListQuery(const Request& req) { return parseListQuery(req.query_params()); }

ListQuery parseListQuery(const Ctx& ctx) { return parseListQuery(ctx.req()); }

// Needs the total count, so call it after counting and before listOffset. All stays set, so the
// reply still reports it, and a refusal leaves the query untouched.
void applyListAll(ListQuery& q, int64_t totalCount) {
  if (!q.All) return;
  if (totalCount > kListMaxRows) throw core::Error::refusal(codes::kAllTooLarge);
  q.Page = 1;
  q.PageSize = totalCount > 0 ? totalCount : 1;
}

int64_t listOffset(const ListQuery& q) {
  if (q.Page < 1 || q.PageSize < 1) return 0;
  // Widened before multiplying, because the product of two int64 values can pass 64 bits. Page 3
  // of 50 rows gives 2 * 50 = 100.
  __int128 off = static_cast<__int128>(q.Page - 1) * q.PageSize;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return off > kMax ? kMax : static_cast<int64_t>(off);
}

// --- reply text -----------------------------------------------------------

struct ListReplyText::Writer {
  // The adapter keeps a reference to the string. ListReplyText declares out_ before w_, so the
  // string is built first and destroyed last; keep that order. The serializer belongs to the
  // library's detail namespace, so a library upgrade may need changes here.
  explicit Writer(std::string& out)
      : ser(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::json::error_handler_t::replace) {}
  // Invalid UTF-8 (from a percent-decoded query or a stored text) is written
  // as U+FFFD instead of failing the whole reply.
  void value(const nlohmann::json& v) { ser.dump(v, false, false, 0); }
  // Going through a JSON value adds the quotes and escapes that raw appending would leave out.
  void text(std::string_view s) { value(nlohmann::json(s)); }
  nlohmann::detail::serializer<nlohmann::json> ser;
};

// The hint only sizes the buffer: 50 rows reserve 256 + 50 * 256 = 13056 bytes, and a larger reply
// simply makes the string grow.
ListReplyText::ListReplyText(size_t rowsHint) : w_(std::make_unique<Writer>(out_)) {
  // A typical row of ten fields runs to a few hundred bytes.
  out_.reserve(256 + rowsHint * 256);
  out_.append(R"({"status":"ok","items":[)");
}

// Defined here because unique_ptr must see the complete Writer to delete it, and the header only
// declares that type.
ListReplyText::~ListReplyText() = default;

void ListReplyText::add(const nlohmann::json& row) {
  if (!first_) out_.push_back(',');
  first_ = false;
  w_->value(row);
}

void ListReplyText::add(const nlohmann::ordered_json& row) {
  if (!first_) out_.push_back(',');
  first_ = false;
  // The shared writer takes only plain json, and converting to that would sort the keys, so this
  // row dumps itself with the same compact form and the same handling of invalid UTF-8.
  out_.append(row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ListReplyText::addText(std::string_view row) {
  if (!first_) out_.push_back(',');
  first_ = false;
  // Nothing parses or escapes this text, so it must be one complete JSON value.
  out_.append(row);
}

void ListReplyText::paging(int64_t page, int64_t pageSize, int64_t totalCount) {
  out_.append(R"(,"page":)");
  appendInt(out_, page);
  out_.append(R"(,"pageSize":)");
  appendInt(out_, pageSize);
  out_.append(R"(,"totalCount":)");
  appendInt(out_, totalCount);
}

void ListReplyText::sorting(const ListQuery& q) {
  out_.append(R"(,"sortBy":)");
  w_->text(q.SortBy);
  out_.append(R"(,"sortDir":)");
  w_->text(q.SortDir);
}

// The items array must still be open, so add all rows first. The object's closing brace is part of
// the "all" literal, so a new key has to go before it.
std::string ListReplyText::finish(int64_t page, int64_t pageSize, int64_t totalCount, const ListQuery& q,
                                  const nlohmann::json* summary) {
  out_.append("]");
  if (summary) {
    out_.append(R"(,"summary":)");
    w_->value(*summary);
  }
  paging(page, pageSize, totalCount);
  out_.append(R"(,"search":)");
  w_->text(q.Search);
  sorting(q);
  out_.append(q.All ? R"(,"all":true})" : R"(,"all":false})");
  // Returning a member by name would copy it; the move hands over the buffer and leaves the
  // builder unusable.
  return std::move(out_);
}

std::string ListReplyText::finishWithoutSearch(int64_t page, int64_t pageSize, int64_t totalCount, const ListQuery& q) {
  out_.append("]");
  paging(page, pageSize, totalCount);
  sorting(q);
  out_.append("}");
  return std::move(out_);
}

// --- list reply -------------------------------------------------------------

ListReply allTooLargeReply() {
  // Uses the same code that applyListAll throws, so both ways of refusing carry one status and
  // message.
  const auto refusal = core::Error::refusal(codes::kAllTooLarge);
  return {core::apierr::StatusOf(refusal), core::apierr::ReplyOf(refusal).dump()};
}

ListReply listReply(const nlohmann::json& items, int64_t totalCount, const ListQuery& q) {
  // Answers with a refusal reply where applyListAll would throw. The query is const here, so the
  // page values for "all" are worked out in locals: 230 rows give page 1 with page size 230.
  if (q.All && totalCount > kListMaxRows) return allTooLargeReply();
  int64_t page = q.Page;
  int64_t pageSize = q.PageSize;
  if (q.All) {
    page = 1;
    pageSize = totalCount > 0 ? totalCount : 1;
  }
  size_t n = items.is_array() ? items.size() : 0;
  ListReplyText text(n);
  if (items.is_array()) {
    for (const auto& row : items) text.add(row);
  } else if (!items.is_null()) {
    // Null falls through and gives an empty items array; any other non-array value, a single
    // object included, is an error.
    throw core::Error("list items are not an array");
  }
  return {200, text.finish(page, pageSize, totalCount, q)};
}

void listJSON(Ctx& ctx, const nlohmann::json& items, int64_t totalCount, const ListQuery& q) {
  ListReply r = listReply(items, totalCount, q);
  ctx.json_text(r.status, std::move(r.body));
}

}  // namespace qorvan::http

#pragma once
// List queries: the six query parameters every list and report route reads,
// and the list reply they answer with.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvan::http {

class Ctx;
struct Request;

// Bounds both the page size and the rows one "all" reply may carry.
inline constexpr int64_t kListMaxRows = 10000;
inline constexpr int64_t kListDefaultPageSize = 50;

// Parsed per request and passed by value; routes may write their own name of
// the applied sort key back into SortBy.
struct ListQuery {
  int64_t Page = 1;             // 1 or more
  int64_t PageSize = 50;        // 1 to 10000
  bool All = false;             // every row in one page
  std::string Search;           // trimmed, case kept
  std::string SortBy;           // trimmed, case kept, not validated here
  std::string SortDir = "asc";  // exactly "asc" or "desc"
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Never fails: unusable values fall back to their defaults. The first
// occurrence of a name counts.
ListQuery parseListQuery(const QueryParams& params);
ListQuery parseListQuery(const Request& req);
ListQuery parseListQuery(const Ctx& ctx);

inline constexpr std::string_view ErrAllTooLarge = "allTooLarge";

// For routes that page in their own queries: with All, throws the
// "allTooLarge" refusal (400) over kListMaxRows rows, else makes the query page 1 of the
// whole count (page size at least 1). Without All nothing changes.
void applyListAll(ListQuery& q, int64_t totalCount);

// Rows a route skips for the page: (Page - 1) * PageSize, saturated at the
// int64 maximum so that huge page numbers never overflow. 0 for Page < 1.
int64_t listOffset(const ListQuery& q);

// A reply ready for Ctx::json_text.
struct ListReply {
  int status = 200;
  std::string body;
};

// The "allTooLarge" refusal: 400, exactly "status" and "message".
ListReply allTooLargeReply();

// The list reply for a page the route has already read. items is a JSON
// array (null counts as empty) of row objects, written as given: the rows are
// serialised straight from it into the reply text, never copied.
ListReply listReply(const nlohmann::json& items, int64_t totalCount, const ListQuery& q);
// Writes listReply to the response (the text is moved into the body); errors
// of writing propagate.
void listJSON(Ctx& ctx, const nlohmann::json& items, int64_t totalCount, const ListQuery& q);

// Builds the text of a list reply in one string: rows are serialised one by
// one into it, so a page is encoded once and the text moved into the body.
class ListReplyText {
 public:
  explicit ListReplyText(size_t rowsHint = 0);
  ~ListReplyText();
  ListReplyText(const ListReplyText&) = delete;
  ListReplyText& operator=(const ListReplyText&) = delete;

  void add(const nlohmann::json& row);
  // A row whose keys keep their order.
  void add(const nlohmann::ordered_json& row);
  // A row already written as the text add would write for it.
  void addText(std::string_view row);
  // Closes the items and writes the other keys; summary is written only when
  // given. The builder is spent afterwards.
  std::string finish(int64_t page, int64_t pageSize, int64_t totalCount, const ListQuery& q,
                     const nlohmann::json* summary = nullptr);
  // The same for lists that answer without "search" and "all": items, page,
  // pageSize, totalCount, sortBy and sortDir.
  std::string finishWithoutSearch(int64_t page, int64_t pageSize, int64_t totalCount, const ListQuery& q);

 private:
  struct Writer;
  void paging(int64_t page, int64_t pageSize, int64_t totalCount);
  void sorting(const ListQuery& q);
  std::string out_;
  std::unique_ptr<Writer> w_;
  bool first_ = true;
};

}  // namespace qorvan::http

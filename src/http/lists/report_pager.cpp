/*
 * Works out which rows, from begin up to but not including end, a report page shows, or flags an
 * "all" request over kListMaxRows.
 */
#include "http/lists/report_pager.hpp"

#include <algorithm>

namespace qorvan::http {

ReportPage reportPage(size_t rowCount, const ListQuery& q) {
  ReportPage p;
  if (q.All) {
    if (rowCount > static_cast<size_t>(kListMaxRows)) {
      p.tooLarge = true;
      return p;
    }
    p.pageSize = rowCount > 0 ? static_cast<int64_t>(rowCount) : 1;
    p.end = rowCount;
    return p;
  }
  p.page = std::max<int64_t>(q.Page, 1);
  p.pageSize = std::max<int64_t>(q.PageSize, 1);
  // 128 bits hold (2^63 - 1) * (2^63 - 1) with room to spare.
  const unsigned __int128 n = rowCount;
  const unsigned __int128 start = static_cast<unsigned __int128>(p.page - 1) * static_cast<uint64_t>(p.pageSize);
  const unsigned __int128 end = start + static_cast<uint64_t>(p.pageSize);
  // Both ends are held to the row count: with 120 rows and size 50, page 3 gives 100 to 120, and
  // page 4 gives 120 to 120, an empty page.
  p.begin = static_cast<size_t>(std::min(start, n));
  p.end = static_cast<size_t>(std::min(end, n));
  return p;
}

}  // namespace qorvan::http

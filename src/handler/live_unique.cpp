#include "handler/live_unique.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"

namespace qorvan::handler {

std::string liveValueSQL(std::string_view deletedColumn, std::string_view value, std::string_view when) {
  return fmt::format("CASE WHEN {} IS DISTINCT FROM TRUE{}{} THEN {} END", db::quote_ident(deletedColumn),
                     when.empty() ? "" : " AND ", when, value);
}

std::string scopedSQL(std::string_view scopeColumn, std::string_view value) {
  if (scopeColumn.empty()) return std::string(value);
  return fmt::format("CAST({} AS VARCHAR(20)) || '|' || {}", db::quote_ident(scopeColumn), value);
}

std::string liveCodeSQL(std::string_view deletedColumn, std::string_view codeColumn, std::string_view fold,
                        std::string_view scopeColumn) {
  const std::string code = db::quote_ident(codeColumn);
  return liveValueSQL(deletedColumn, scopedSQL(scopeColumn, fmt::format("{}(TRIM({}))", fold, code)),
                      fmt::format("TRIM({}) <> ''", code));
}

LiveUnique liveNameRule(std::string_view table, std::string_view nameColumn, std::string_view deletedColumn,
                        std::string_view when, std::string_view scopeColumn) {
  const std::string value = scopedSQL(scopeColumn, fmt::format("LOWER({})", db::quote_ident(nameColumn)));
  return LiveUnique{fmt::format("IX_{}_liveTxt", table), std::string(table), liveValueSQL(deletedColumn, value, when),
                    "nameExists"};
}

LiveUnique liveCodeRule(std::string_view table, std::string_view codeColumn, std::string_view deletedColumn,
                        std::string_view fold, std::string_view scopeColumn) {
  return LiveUnique{fmt::format("IX_{}_liveCode", table), std::string(table),
                    liveCodeSQL(deletedColumn, codeColumn, fold, scopeColumn), "codeExists"};
}

void ensureLiveUnique(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                      const LiveUnique& rule) noexcept {
  try {
    db::ensureIndexOncePerDatabase(ctx, db, rule.Index, rule.Table,
                                   fmt::format("CREATE UNIQUE INDEX {} ON {} COMPUTED BY ({})",
                                               db::quote_ident(rule.Index), db::quote_ident(rule.Table), rule.Value));
  } catch (...) {
  }
}

void refuseDuplicate(const LiveUnique& rule) {
  if (rule.Status == 0) throw core::Error::coded(rule.Code);
  throw core::Error::refusal(rule.Status, rule.Code);
}

void rethrowLiveDuplicate(const std::exception& e, std::initializer_list<const LiveUnique*> rules) {
  if (!db::is_unique_violation(e)) return;
  for (const LiveUnique* rule : rules) {
    if (rule && db::is_unique_violation_of(e, rule->Index)) refuseDuplicate(*rule);
  }
}

}  // namespace qorvan::handler

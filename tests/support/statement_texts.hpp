#pragma once
// The statement texts a call runs, and those of a second call that differ
// from the first's only in their numbers: a size or a skip written into the
// text, so that each value prepares a statement of its own on every
// attachment.
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace qorvan::testsupport {

inline std::set<std::string> statementTextsOf(const std::function<void()>& call) {
  static std::mutex mu;
  static std::set<std::string>* seen = nullptr;
  std::set<std::string> out;
  {
    std::lock_guard lk(mu);
    seen = &out;
  }
  db::setStatementObserver([](std::string_view sql) {
    std::lock_guard lk(mu);
    if (seen) seen->emplace(sql);
  });
  call();
  db::setStatementObserver(nullptr);
  std::lock_guard lk(mu);
  seen = nullptr;
  return out;
}

inline std::vector<std::string> numbersWrittenInto(const std::set<std::string>& a, const std::set<std::string>& b) {
  static const std::regex numbers("[0-9]+");
  std::set<std::string> shapes;
  for (const auto& s : a) shapes.insert(std::regex_replace(s, numbers, "#"));
  std::vector<std::string> out;
  for (const auto& s : b) {
    if (!a.contains(s) && shapes.contains(std::regex_replace(s, numbers, "#"))) out.push_back(s);
  }
  return out;
}

}  // namespace qorvan::testsupport

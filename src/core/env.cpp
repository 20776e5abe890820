#include "core/env.hpp"

#include "core/text.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace qorvan::core::env {
namespace {

struct Store {
  std::shared_mutex mu;
  // Raised by every write: readers on many threads keep a private copy of
  // what they read and only take the lock again after a write.
  std::atomic<uint64_t> version{1};
  std::map<std::string, std::string, std::less<>> vars;
  Store() {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::optional<std::string> lookup(std::string_view name) {
  struct Cached {
    std::string name;
    std::optional<std::string> value;
  };
  // A handful of names is read on every request: a short list beats a map.
  thread_local std::vector<Cached> cache;
  thread_local uint64_t cache_version = 0;
  auto& s = store();
  uint64_t v = s.version.load(std::memory_order_acquire);
  if (v != cache_version) {
    cache.clear();
    cache_version = v;
  }
  for (const auto& c : cache) {
    if (c.name == name) return c.value;
  }
  std::optional<std::string> value;
  {
    std::shared_lock lk(s.mu);
    auto it = s.vars.find(name);
    if (it != s.vars.end()) value = it->second;
    // A write between the version read and the lock would make the entry
    // stale: keep it only when no write came in between.
    if (s.version.load(std::memory_order_acquire) != v) return value;
  }
  if (cache.size() < 64) cache.push_back(Cached{std::string(name), value});
  return value;
}

std::string get(std::string_view name) { return lookup(name).value_or(std::string()); }

std::string trimmed(std::string_view name) { return std::string(text::trim_ascii(get(name))); }

void set(std::string_view name, std::string_view value) {
  auto& s = store();
  std::unique_lock lk(s.mu);
  s.vars.insert_or_assign(std::string(name), std::string(value));
  s.version.fetch_add(1, std::memory_order_acq_rel);
}

void unset(std::string_view name) {
  auto& s = store();
  std::unique_lock lk(s.mu);
  auto it = s.vars.find(name);
  if (it != s.vars.end()) s.vars.erase(it);
  s.version.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<std::string> snapshot() {
  auto& s = store();
  std::shared_lock lk(s.mu);
  std::vector<std::string> out;
  out.reserve(s.vars.size());
  for (auto& [k, v] : s.vars) out.push_back(k + "=" + v);
  return out;
}

ScopedSet::ScopedSet(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(lookup(name_)) {
  if (value) set(name_, *value);
  else unset(name_);
}

ScopedSet::~ScopedSet() {
  if (old_) set(name_, *old_);
  else unset(name_);
}

}  // namespace qorvan::core::env

/*
 * Reports a broken lease or numbering rule: it logs the call stacks involved and throws. The
 * refuse functions do not test the rule themselves; calling one is already the verdict. A stack is
 * captured as raw addresses when a transaction begins and turned into names only on a refusal,
 * where the slow work of running addr2line is acceptable.
 */
#include "db/lease_check.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/lease_check_internal.hpp"

namespace qorvan::db {

// Only the first count entries are filled; a stack deeper than 24 frames loses its outermost
// callers.
struct LeaseSite {
  std::array<void*, 24> frames{};
  int count = 0;
};

namespace {

// Atomic because refusals may come from several threads at once. The two number turn refusals
// touch neither counter.
std::atomic<unsigned long> g_refusals{0};
std::atomic<unsigned long> g_nested{0};

// Unset or blank, the build type decides. Otherwise only "0" turns the check off, so a value such
// as "off" turns it on.
bool read_setting() {
  std::string v = core::env::trimmed("QORVAN_LEASE_CHECK");
  if (v.empty()) {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
  }
  return v != "0";
}

// "function at file:line" for each frame, read by addr2line from the
// module the frame lies in (the programs are built with debug information);
// the raw address where that fails. Only a refused lease pays for it.
std::string describe(const LeaseSite& site) {
  // Frames 0 and 1 are the check's own and the pool's.
  const int first = site.count > 2 ? 2 : 0;
  // Indexed by frame number, so the modules can be resolved in any order and the output still
  // follows the stack.
  std::vector<std::string> lines(site.count);
  std::map<std::string, std::vector<std::pair<int, uintptr_t>>> byModule;
  for (int i = first; i < site.count; ++i) {
    Dl_info info{};
    const auto addr = reinterpret_cast<uintptr_t>(site.frames[i]);
    if (dladdr(site.frames[i], &info) && info.dli_fname && info.dli_fname[0]) {
      // The return address is one past the call.
      byModule[info.dli_fname].push_back({i, addr - reinterpret_cast<uintptr_t>(info.dli_fbase) - 1});
      lines[i] = fmt::format("{:#x} in {}", addr, info.dli_fname);
    } else {
      lines[i] = fmt::format("{:#x}", addr);
    }
  }
  // One addr2line run per module takes all its offsets together, which saves starting a process
  // for each frame.
  for (const auto& [module, frames] : byModule) {
    std::string cmd = "addr2line -C -f -p -e '" + module + "'";
    for (const auto& f : frames) cmd += fmt::format(" {:#x}", f.second);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) continue;
    char buf[4096];
    // addr2line answers in the order of its arguments, so output lines pair with frames by
    // position. If the output ends early, the remaining frames keep their raw addresses.
    for (const auto& f : frames) {
      if (!std::fgets(buf, sizeof buf, p)) break;
      std::string l(buf);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l.find("??") != 0) lines[f.first] = l;
    }
    ::pclose(p);
  }
  std::string out;
  for (int i = first; i < site.count; ++i) out += "\n    " + lines[i];
  return out;
}

LeaseSite here() {
  LeaseSite s;
  s.count = ::backtrace(s.frames.data(), static_cast<int>(s.frames.size()));
  return s;
}

}  // namespace

bool leaseCheckOn() noexcept {
  // Read once, on the first call; a later change of the environment has no effect in this process.
  static const bool on = read_setting();
  return on;
}

unsigned long leaseCheckRefusals() noexcept { return g_refusals.load(); }
unsigned long nestedTransactionRefusals() noexcept { return g_nested.load(); }

std::shared_ptr<const LeaseSite> leaseSiteHere() {
  // With the check off no stack is walked, and the null returned here is what the refusals print
  // as "(not recorded)".
  if (!leaseCheckOn()) return nullptr;
  return std::make_shared<LeaseSite>(here());
}

void refuseSecondLease(const LeaseSite* open) {
  g_refusals.fetch_add(1);
  const std::string first = open ? describe(*open) : std::string("\n    (not recorded)");
  // The second stack is taken here, while the offending call is still on it. The exception carries
  // only the short message, so the call sites are found in the log alone.
  const std::string second = describe(here());
  core::log_warn("second database attachment while the request holds one\n  held since:{}\n  asked again at:{}", first,
                 second);
  throw core::Error("second database attachment while the request holds one");
}

// Same course as refuseSecondLease, with a counter of its own.
void refuseNestedTransaction(const LeaseSite* open) {
  g_nested.fetch_add(1);
  const std::string first = open ? describe(*open) : std::string("\n    (not recorded)");
  const std::string second = describe(here());
  core::log_warn("a transaction of its own while the request's is open\n  open since:{}\n  begun again at:{}", first,
                 second);
  throw core::Error("a transaction of its own while the request's is open");
}

// There is no earlier call site to set against this one, so a single stack is logged.
void refuseNumberWithoutTurn(std::string_view numbering) {
  core::log_warn("a blank number of {} made without its number turn\n  at:{}", numbering, describe(here()));
  throw core::Error(fmt::format("a blank number of {} made without its number turn", numbering));
}

// Only the place asking for the turn is logged, not where the open transaction began.
void refuseTurnInsideTransaction(std::string_view numbering) {
  core::log_warn("the number turn of {} asked for inside the request's open transaction\n  at:{}", numbering,
                 describe(here()));
  throw core::Error(fmt::format("the number turn of {} asked for inside the request's open transaction", numbering));
}

}  // namespace qorvan::db

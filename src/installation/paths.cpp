/*
 * Cleans paths as plain text and wraps the POSIX calls that probe, create and replace files. dir,
 * join and abs all end in clean, which copies an already clean path and otherwise rebuilds it
 * element by element. The probes follow symbolic links through stat and realpath and answer a
 * failure with false or an empty string, while mkdir_all and replace_private_file throw
 * core::Error. Nothing is kept between calls except a counter for temporary names and the
 * program's folder, which is worked out once.
 */
#include "installation/paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <cstring>

#include "core/dsn.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::setup::paths {

using core::text::trimmed;

std::string lower(std::string_view s) { return core::text::to_lower(s); }

bool equal_fold(std::string_view a, std::string_view b) { return core::text::equal_fold(a, b); }

namespace {

// No empty, "." or ".." element and no trailing "/": clean would change
// nothing. Most paths are like this, and clean runs on every health check.
bool already_clean(std::string_view p) {
  if (p.empty()) return false;
  if (p == "/") return true;
  size_t i = p[0] == '/' ? 1 : 0;
  // The "<=" gives a path ending in "/" one more round: for "a/" i reaches 2, the size, the
  // element there is empty and the answer is false.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el.empty() || el == "." || el == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// Uses out as a stack of elements: a name is pushed, ".." pops one, and what cannot be popped is
// dropped under a root or kept in a relative path. So "/a/../../b" gives "/b", and "a/../../b"
// gives "../b".
std::string clean(std::string_view p) {
  if (already_clean(p)) return std::string(p);
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // The branch before this one has taken a "." that ends the path, so p[r + 1] is in range
      // when this one tests it.
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cuts the last element together with the "/" before it: "/a/b" becomes "/a".
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // Moves the floor past the ".." just written, so that the next ".." is added after it and
        // does not cancel it.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string dir(std::string_view p) {
  auto i = p.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash stays in the piece handed to clean; without it "/b" would give an empty piece and so
  // "." instead of "/".
  return clean(p.substr(0, i + 1));
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  auto i = p.rfind('/');
  if (i != std::string_view::npos) p = p.substr(i + 1);
  return std::string(p);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return {};
  // Joining an empty first part blindly would put "/" in front and turn a relative b into a rooted
  // path.
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a).push_back('/');
  s.append(b);
  return clean(s);
}

std::string abs(std::string_view p) {
  if (!p.empty() && p[0] == '/') return clean(p);
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) {
    throw core::errorf("getwd: {}", std::strerror(errno));
  }
  return join(buf, p);
}

std::string abs_or_empty(std::string_view p) {
  try {
    return abs(p);
  } catch (const core::Error&) {
    return {};
  }
}

std::string real(const std::string& p) {
  if (p.empty()) return {};
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

bool file_exists(const std::string& p) {
  struct stat st;
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return false;
  // Only folders are excluded, so a device or a socket counts as a file too.
  return !S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Climbs from the full path until realpath succeeds, moving each missing element into tail. With
// only "/data" on disk, "/data/new/x.fdb" leaves tail "/new/x.fdb" and cur "/data".
std::string resolved(std::string_view path) {
  std::string p = trimmed(path);
  if (p.empty()) return {};
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string cur;
  try {
    cur = core::firebird::AbsPath(p);
  } catch (const core::Error&) {
    return {};
  }
  // The missing tail of a file not created yet hangs off its deepest
  // existing folder, resolved.
  std::string tail;
  for (;;) {
    if (char* r = ::realpath(cur.c_str(), nullptr)) {
      std::string real(r);
      std::free(r);
      return real == "/" && !tail.empty() ? tail : real + tail;
    }
    // Only a missing element is a reason to climb; a refused permission or a loop of links ends
    // the search with "".
    if (errno != ENOENT && errno != ENOTDIR) return {};
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos || cur == "/") return {};
    tail = cur.substr(slash) + tail;
    cur = slash == 0 ? "/" : cur.substr(0, slash);
  }
}

std::string resolved_under(std::string_view folder, std::string_view given) {
  const std::string g = trimmed(given);
  if (g.empty()) return {};
  const bool absolute = g.front() == '/' || g.front() == '\\';
  return resolved(absolute ? g : join(folder, g));
}

bool inside(const std::string& file, const std::string& folder) {
  if (folder == "/") return file.size() > 1;
  // The "/" test keeps "/data2/x" out of "/data", and the size test, made first, keeps that index
  // in range.
  return file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

std::string relative_inside(std::string_view path, std::string_view folder) {
  if (trimmed(path).empty() || trimmed(folder).empty()) return {};
  // Cleaning comes before the test, so "/data/../etc" is judged as "/etc" and is not inside
  // "/data".
  const std::string p = clean(trimmed(path)), f = clean(trimmed(folder));
  if (p.empty() || p[0] != '/' || f[0] != '/' || !inside(p, f)) return {};
  return f == "/" ? p.substr(1) : p.substr(f.size() + 1);
}

void mkdir_all(const std::string& folder) {
  if (folder.empty() || is_dir(folder)) return;
  std::string parent = dir(folder);
  if (parent != folder) mkdir_all(parent);
  // EEXIST is let through because another process may create the folder after the check above; the
  // check below still refuses anything that is not a folder.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    throw core::errorf("mkdir {}: {}", folder, std::strerror(errno));
  }
  if (!is_dir(folder)) throw core::errorf("mkdir {}: not a directory", folder);
}

void replace_private_file(const std::string& path, std::string_view text) {
  static std::atomic<unsigned> serial{0};
  // Beside the target, because rename cannot cross file systems; the process id and the serial
  // keep concurrent writers on separate names.
  const std::string temp = fmt::format("{}.{}.{}.tmp", path, ::getpid(), serial.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw core::errorf("open {}: {}", temp, std::strerror(errno));
  const auto fail = [&](const char* step) {
    // The error is built first, since close and unlink may overwrite errno.
    core::Error e = core::errorf("{} {}: {}", step, path, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw e;
  };
  if (::fchmod(fd, 0600) != 0) fail("chmod");
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail("fsync");
  const int closed = ::close(fd);
  // Keeps fail from closing the descriptor again, when its number may already belong to another
  // thread's file.
  fd = -1;
  if (closed != 0) fail("close");
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("rename");
  // The rename itself outlives a crash once the folder is on disk.
  if (int folder = ::open(dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
}

const std::string& program_dir() {
  static const std::string d = [] {
    char buf[4096];
    // readlink writes no ending zero, so the text is taken by its length n.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return dir(std::string_view(buf, static_cast<size_t>(n)));
  }();
  return d;
}

}  // namespace qorvan::setup::paths

#pragma once
// A small blocking HTTP/1.1 client over a loopback socket, so tests can send
// exact bytes (oversized heads, bodies past the limit) and read replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvan::http::testing {

struct RawResponse {
  int status = 0;
  // Kept in arrival order with duplicates, so a test can see repeated fields.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the first match, ignoring case. A missing field and an empty one both give "", so use
  // has() to tell them apart.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // Sizes are compared first because strncasecmp looks at k.size() characters of a string_view
      // that need not end in a null, and because a mere prefix must not match.
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
    }
    return false;
  }
};

class RawClient {
 public:
  // From a loopback address of its own when `from` is given ("127.0.0.2").
  explicit RawClient(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // The source address has to be set before connect, which would otherwise pick one itself.
    if (from) bind_source(fd_, from);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error("connect failed");
    }
    // Turns off Nagle's algorithm, so small writes are not held back while earlier data awaits
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Binds a socket to a source address before it connects; the port is
  // chosen at connect, so many sockets share the address.
  static void bind_source(int fd, const char* from) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // Zero initialisation leaves sin_port at 0, which asks the kernel to choose the port.
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) throw std::runtime_error("bind failed");
  }
  // Lends the descriptor; the client still owns and closes it.
  int fd() const { return fd_; }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice. Declaring these also suppresses the implicit
  // moves, so a client stays where it was built.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send_all(std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads one reply; for HEAD the body is not read (its length is in the
  // Content-Length header only). Throws on time-out or a closed connection.
  RawResponse read_response(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // One deadline covers head and body together, so a slow trickle of bytes does not extend the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill(deadline);
    std::string headblock = buf_.substr(0, end);
    // Drops the head and its four-byte terminator; whatever follows is body or the next reply.
    buf_.erase(0, end + 4);
    RawResponse r;
    size_t line_end = headblock.find("\r\n");
    std::string status_line = headblock.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and is three characters long.
    r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? headblock.size() : line_end + 2;
    while (pos < headblock.size()) {
      size_t e = headblock.find("\r\n", pos);
      // The last field has no CRLF, since the head was cut before the terminator.
      if (e == std::string::npos) e = headblock.size();
      std::string line = headblock.substr(pos, e - pos);
      auto colon = line.find(':');
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
      pos = e + 2;
    }
    // An interim 100 reply has no body; the final reply is left for another call.
    if (r.status == 100) return r;
    // Without Content-Length the body counts as empty: chunked bodies and bodies ended by closing
    // are not decoded.
    size_t len = r.has("Content-Length") ? std::stoul(r.header("Content-Length")) : 0;
    if (head || r.status == 204 || r.status == 304) len = 0;
    while (buf_.size() < len) fill(deadline);
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }

  RawResponse request(const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& body = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // An empty POST or PUT still states a length of 0. To send a length that disagrees with the
    // body, build the request by hand and use send_all.
    if (!body.empty() || method == "POST" || method == "PUT")
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    send_all(req);
    return read_response(method == "HEAD");
  }

  // True when the peer closes the connection within the time given.
  bool closed_within(std::chrono::milliseconds t) {
    auto deadline = std::chrono::steady_clock::now() + t;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      // A time-out or an interrupted poll returns to the deadline check, which decides when to
      // give up.
      if (rc <= 0) continue;
      char c[4096];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return true;
      // Data arriving before the close is kept, so read_response can still return it afterwards.
      buf_.append(c, static_cast<size_t>(n));
    }
  }

 private:
  // Appends the bytes of a single recv, which may be less than the caller needs; callers loop on
  // their own condition.
  void fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("read timed out");
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc <= 0) throw std::runtime_error("read timed out");
    char c[65536];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buf_.append(c, static_cast<size_t>(n));
  }

  int fd_ = -1;
  std::string buf_;
};

}  // namespace qorvan::http::testing

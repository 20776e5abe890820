#include "http/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "http/text.hpp"

namespace qorvan::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = 4096;
constexpr uint64_t kBodyLimit = 4ull * 1024 * 1024;
constexpr size_t kMaxConnections = 262144;

// "Mon, 02 Jan 2006 15:04:05 GMT", cached per thread and second.
const std::string& http_date() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
    last = now;
  }
  return text;
}

// Header text never carries a line break into the reply.
void append_clean(std::string& out, std::string_view s) {
  size_t start = out.size();
  out.append(s.data(), s.size());
  // Eight bytes at a time: is any byte below 14 (CR, LF, NUL and a few
  // others, which the slow path below then sorts out)?
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const char* p = s.data();
  size_t n = s.size();
  bool maybe = false;
  for (; n >= 8 && !maybe; p += 8, n -= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    maybe = ((x - ones * 14) & ~x & highs) != 0;
  }
  for (; n > 0 && !maybe; ++p, --n) maybe = static_cast<unsigned char>(*p) < 14;
  if (!maybe) return;
  for (size_t i = start; i < out.size(); ++i) {
    char c = out[i];
    if (c == '\r' || c == '\n' || c == '\0') out[i] = ' ';
  }
}

void append_number(std::string& out, uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(p - buf));
}

bool skipped_header(std::string_view name) {
  return iequals(name, "Server") || iequals(name, "Date") || iequals(name, "Content-Length") ||
         iequals(name, "Connection") || iequals(name, "Transfer-Encoding") || iequals(name, "Keep-Alive");
}

bool bodyless_status(int s) { return (s >= 100 && s < 200) || s == 204 || s == 304; }

// Status line and header block of a reply.
void serialize_head(std::string& out, const Response& res, bool keep_alive, bool http10) {
  using namespace std::string_view_literals;
  int status = res.status_or_200();
  if (status < 100 || status > 999) status = 500;
  out.clear();
  out.reserve(256 + res.headers.size() * 48);
  if (status == 200) {
    out.append("HTTP/1.1 200 OK"sv);
  } else {
    out.append("HTTP/1.1 "sv);
    append_number(out, static_cast<uint64_t>(status));
    out.push_back(' ');
    auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    std::string_view reason(r.data(), r.size());
    if (reason.empty() || reason.front() == '<') reason = "Unknown Status Code"sv;
    out.append(reason);
  }
  out.append("\r\nServer: Qorvan\r\nDate: "sv);
  out.append(http_date());
  out.append("\r\n"sv);
  bool has_type = false;
  for (const auto& h : res.headers) {
    if (skipped_header(h.name)) continue;
    if (!has_type && iequals(h.name, "Content-Type"sv)) has_type = true;
    append_clean(out, h.name);
    out.append(": "sv);
    append_clean(out, h.value);
    out.append("\r\n"sv);
  }
  if (!bodyless_status(status)) {
    if (!has_type && !res.body.empty()) out.append("Content-Type: text/plain; charset=utf-8\r\n"sv);
    out.append("Content-Length: "sv);
    append_number(out, res.body.size());
    out.append("\r\n"sv);
  }
  if (!keep_alive) {
    out.append("Connection: close\r\n"sv);
  } else if (http10) {
    out.append("Connection: keep-alive\r\n"sv);
  }
  out.append("\r\n"sv);
}

const boost::system::error_category& beast_http_category() {
  static const boost::system::error_category& cat = bhttp::make_error_code(bhttp::error::bad_method).category();
  return cat;
}

// System texts read like "address already in use" in our error lines.
std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct ListenAddress {
  std::string host;
  std::string port;
};

ListenAddress split_address(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos)
    throw core::Error("failed to listen: listen tcp4: address " + address + ": missing port in address");
  ListenAddress a{address.substr(0, colon), address.substr(colon + 1)};
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  // Digits only: a port has no sign.
  auto v =
      a.port.empty() || a.port.front() == '+' || a.port.front() == '-' ? std::nullopt : core::text::parse_int64(a.port);
  if (!v || *v > 65535) {
    throw core::Error("failed to listen: listen tcp4: address " + a.port + ": invalid port");
  }
  return a;
}

using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;
using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultBlockingThreads = 32;

// One event loop with its connections, run by one thread, which also runs
// the quick requests it reads, like an nginx worker. Every other request
// goes to the blocking threads and its reply comes back to the loop.
struct Lane {
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

class Conn;

// A request waiting for a blocking thread. Run with expired set when it was
// still waiting at its deadline: it then only answers the time-out reply.
struct Job {
  Clock::time_point deadline;
  std::function<void(bool expired)> run;
};

}  // namespace

struct Server::Impl {
  const Router& router;
  ServerOptions opts;
  int lane_count = 1;

  mutable std::mutex threads_mu;
  std::condition_variable threads_cv;
  int alive = 0;

  // Connections, for shutdown. Declared before the io objects so that they
  // outlive any handler an io context still destroys.
  mutable std::mutex conns_mu;
  std::condition_variable conns_cv;
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  // Open connections per client address, and when a refusal of each address
  // was last logged.
  std::unordered_map<std::string, size_t> per_client;
  std::unordered_map<std::string, Clock::time_point> refusal_logged;
  // Sockets whose descriptor reaches this are closed at once (the reserve
  // below the open-file limit); set at listen.
  int fd_ceiling = INT32_MAX;

  std::atomic<bool> stopping{false};
  std::mutex state_mu;
  bool listening = false;
  bool stopped = false;

  // The blocking threads: at most blocking_max, made when work finds none
  // free and gone after idle_thread_exit without work; requests beyond them
  // wait in arrival order, each until its deadline.
  std::mutex work_mu;
  std::condition_variable work_cv;
  std::deque<Job> queue;
  unsigned blocking_max = kDefaultBlockingThreads;
  unsigned workers = 0;
  unsigned waiting = 0;   // workers asleep with no job promised to them
  unsigned promised = 0;  // workers woken for a job, not yet up
  bool work_stop = false;
  bool reaper_armed = false;
  Clock::time_point reaper_at{};

  std::vector<std::unique_ptr<Lane>> lanes;
  // Io objects of lane 0 are declared after the lanes: members go in reverse
  // order, and a timer must go before the io context it belongs to.
  // On lane 0: answers waiting requests whose deadline has passed.
  std::optional<net::steady_timer> reaper;
  std::atomic<size_t> next_lane{0};
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> accept_retry;
  core::Context ctx = core::Context::with_cancel(core::Context::background());

  Impl(const Router& r, ServerOptions o) : router(r), opts(o) {
    unsigned n = opts.threads ? opts.threads : std::thread::hardware_concurrency();
    lane_count = static_cast<int>(n ? n : 4);
    if (opts.blocking_threads) blocking_max = opts.blocking_threads;
    for (int i = 0; i < lane_count; ++i) lanes.push_back(std::make_unique<Lane>());
    acceptor.emplace(lanes[0]->ioc);
    accept_retry.emplace(lanes[0]->ioc);
    reaper.emplace(lanes[0]->ioc);
  }

  // Counts a thread in before it starts; false when none could be started.
  bool start_thread(std::function<void()> body) {
    {
      std::lock_guard lk(threads_mu);
      ++alive;
    }
    try {
      std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lk(threads_mu);
        --alive;
        threads_cv.notify_all();
      }).detach();
      return true;
    } catch (const std::exception& e) {
      std::lock_guard lk(threads_mu);
      --alive;
      threads_cv.notify_all();
      core::log_error("http: cannot start a thread: {}", e.what());
      return false;
    }
  }

  void run_lane(Lane& l) {
    for (;;) {
      try {
        l.ioc.run();
        break;
      } catch (const std::exception& e) {
        core::log_error("http: {}", e.what());
      }
    }
  }

  // ---- blocking work ----

  void submit(Job j) {
    std::unique_lock lk(work_mu);
    queue.push_back(std::move(j));
    if (waiting > 0) {
      --waiting;
      ++promised;
      lk.unlock();
      work_cv.notify_one();
      return;
    }
    if (workers < blocking_max) {
      ++workers;
      lk.unlock();
      if (!start_thread([this] { work_loop(); })) {
        lk.lock();
        --workers;
        if (workers == 0) {
          // No thread at all: the request is answered at its deadline.
          lk.unlock();
          net::post(lanes[0]->ioc, [this] { reap(); });
        }
      }
      return;
    }
    // Every blocking thread is busy: the request waits its turn.
    lk.unlock();
    net::post(lanes[0]->ioc, [this] { reap(); });
  }

  void work_loop() {
    std::unique_lock lk(work_mu);
    for (;;) {
      if (!queue.empty()) {
        Job j = std::move(queue.front());
        queue.pop_front();
        lk.unlock();
        run_job(j, Clock::now() >= j.deadline);
        j = Job{};  // its captures go before the lock is taken again
        lk.lock();
        continue;
      }
      if (work_stop) break;
      ++waiting;
      // Every wake-up counts itself out and, finding nothing, in again: a
      // worker woken for a job another worker took first is not left asleep
      // as one promised, which would make later jobs queue behind running
      // ones while it sleeps.
      const bool timed_out = work_cv.wait_for(lk, opts.idle_thread_exit) == std::cv_status::timeout;
      if (promised > 0) {
        --promised;
      } else {
        --waiting;
      }
      if (timed_out && queue.empty() && !work_stop) break;  // no work for a while
    }
    --workers;
  }

  static void run_job(Job& j, bool expired) {
    try {
      j.run(expired);
    } catch (const std::exception& e) {
      core::log_error("http: {}", e.what());
    }
  }

  // Lane 0's thread only.
  void reap() {
    std::vector<Job> due;
    std::optional<Clock::time_point> next;
    {
      std::lock_guard lk(work_mu);
      const auto now = Clock::now();
      // One time-out for all: the front waits longest.
      while (!queue.empty() && (queue.front().deadline <= now || workers == 0)) {
        due.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      if (!queue.empty()) next = queue.front().deadline;
    }
    for (auto& j : due) run_job(j, true);
    if (next && (!reaper_armed || *next < reaper_at)) {
      reaper_armed = true;
      reaper_at = *next;
      reaper->expires_at(*next);
      reaper->async_wait([this](beast::error_code ec) {
        if (ec) return;  // re-armed or stopped
        reaper_armed = false;
        reap();
      });
    }
  }

  void stop_workers() {
    {
      std::lock_guard lk(work_mu);
      work_stop = true;
    }
    work_cv.notify_all();
  }

  // Counts a new connection in, unless its address holds its share or the
  // server is full; false when it is to be closed at once.
  bool admit(const std::string& ip, int fd) {
    std::string why;
    {
      std::lock_guard lk(conns_mu);
      if (fd < fd_ceiling && conns.size() < kMaxConnections) {
        auto& n = per_client[ip];
        if (n < opts.max_connections_per_client) {
          ++n;
          return true;
        }
        if (n == 0) per_client.erase(ip);
        why = "the address already holds " + std::to_string(opts.max_connections_per_client) + " connections";
      } else {
        why = "the descriptors left are kept for the database and files";
      }
      const auto now = Clock::now();
      if (refusal_logged.size() > 4096) {
        std::erase_if(refusal_logged, [&](const auto& e) { return now - e.second >= std::chrono::minutes(1); });
      }
      auto [it, fresh] = refusal_logged.try_emplace(ip, now);
      if (!fresh && now - it->second < std::chrono::minutes(1)) return false;
      it->second = now;
    }
    core::log_warn("http: closed a connection from {} at once: {} (logged once a minute per address)", ip, why);
    return false;
  }
  void add_conn(const std::shared_ptr<Conn>& c) {
    std::lock_guard lk(conns_mu);
    conns.emplace(c.get(), c);
  }
  void remove_conn(Conn* c, const std::string& ip) {
    std::lock_guard lk(conns_mu);
    if (conns.erase(c) > 0) {
      auto it = per_client.find(ip);
      if (it != per_client.end() && --it->second == 0) per_client.erase(it);
    }
    if (conns.empty()) conns_cv.notify_all();
  }
  void do_accept();
  void close_idle();
};

namespace {

// One connection. The reply is written at once on the non-blocking socket
// and waits on the event loop only when the socket is full, so a plain
// keep-alive request costs one receive and one send.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Server::Impl& s, Lane& lane, Socket sock, std::string ip)
      : s_(s), lane_(lane), sock_(std::move(sock)), remote_ip_(std::move(ip)), phase_at_(Clock::now()) {}
  ~Conn() { s_.remove_conn(this, remote_ip_); }

  void start() {
    beast::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    sock_.non_blocking(true, ec);
    if (ec) return close();
    watch_.emplace(sock_.get_executor());
    arm();
    wait_readable();
  }

  // Any thread. A connection that waits for its next request is closed;
  // one that is reading, running or answering a request is left alone.
  void close_if_idle() {
    std::lock_guard lk(mu_);
    if (idle_) close_locked();
  }

 private:
  enum class Next { kWait, kRequest, kStop };
  // What the connection waits for, each with its own time-out counted from
  // phase_at_: the request head (from the connection's start or the first
  // byte), body bytes (from the last that came), the next request (from the
  // last reply). While a request runs or its reply goes out nothing is timed.
  enum class Phase { kHead, kBody, kIdle, kBusy };

  void enter(Phase p) {
    phase_ = p;
    phase_at_ = Clock::now();
    arm();
  }

  std::optional<Clock::time_point> deadline() const {
    switch (phase_) {
      case Phase::kHead:
        return phase_at_ + s_.opts.header_timeout;
      case Phase::kBody:
        return phase_at_ + s_.opts.body_timeout;
      case Phase::kIdle:
        return phase_at_ + s_.opts.idle_timeout;
      case Phase::kBusy:
        break;
    }
    return std::nullopt;
  }

  // One timer per connection, set to the earliest deadline it may have to
  // meet. Body bytes only move the deadline later: the timer, when it goes
  // off early, sets itself again.
  void arm() {
    auto d = deadline();
    if (!d || !watch_ || (watch_armed_ && watch_at_ <= *d)) return;
    watch_armed_ = true;
    watch_at_ = *d;
    ++watch_gen_;
    watch_->expires_at(*d);
    watch_->async_wait([weak = weak_from_this(), gen = watch_gen_](beast::error_code ec) {
      auto self = weak.lock();
      if (!self || ec || gen != self->watch_gen_) return;
      self->watch_armed_ = false;
      self->on_watch();
    });
  }

  void on_watch() {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
    }
    auto d = deadline();
    if (!d) return;
    if (Clock::now() < *d) return arm();
    // No byte of a request yet: nothing to answer.
    if (phase_ == Phase::kIdle || (phase_ == Phase::kHead && fresh_) || writing_) return close();
    timed_out();
  }

  // 408 and the end. The reply is small and goes out on the spot, beside the
  // read still waiting; what the socket does not take is dropped.
  void timed_out() {
    Response res = framework_reply(408, "Request Timeout");
    keep_alive_ = false;
    phase_ = Phase::kBusy;
    serialize_head(head_, res, false, false);
    head_ += res.body;
    beast::error_code ec;
    size_t sent = 0;
    while (sent < head_.size()) {
      size_t n = sock_.write_some(net::buffer(head_.data() + sent, head_.size() - sent), ec);
      if (ec) break;
      sent += n;
    }
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    close();
  }

  void close() {
    std::lock_guard lk(mu_);
    close_locked();
  }
  void close_locked() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  // Waits for bytes. The reactor reads them as soon as they arrive, and
  // after a receive that drained the socket it waits for the next edge
  // without another system call. Idle: waiting for the first byte of the
  // next request; only this state is closed by a shutdown.
  void wait_readable() {
    if (fresh_ && s_.stopping.load()) return close();
    std::lock_guard lk(mu_);
    if (closed_) return;
    idle_ = fresh_;
    size_t want = (parser_ && parser_->is_header_done()) ? 65536 : 4096;
    sock_.async_read_some(buf_.prepare(want), [self = shared_from_this()](beast::error_code ec, size_t n) {
      {
        std::lock_guard lk(self->mu_);
        self->idle_ = false;
        if (self->closed_) return;
      }
      if (ec == net::error::eof) return self->on_eof();
      if (ec) return self->close();
      self->buf_.commit(n);
      if (self->phase_ == Phase::kBody) self->phase_at_ = Clock::now();
      self->on_readable();
    });
  }

  void on_eof() {
    if (parser_ && parser_->got_some()) {
      beast::error_code ec;
      parser_->put_eof(ec);
      if (!ec && parser_->is_done() && handle()) return on_readable();
    }
    close();  // the peer went away, maybe part-way through a request
  }

  void on_readable() {
    for (;;) {
      switch (parse_buffered()) {
        case Next::kWait:
          return wait_readable();
        case Next::kStop:
          return;
        case Next::kRequest:
          if (!handle()) return;  // the reply is still being written, or the connection ends
          break;
      }
    }
  }

  void new_parser() {
    parser_.emplace();
    // Our own count below holds the exact limit; the parser's own, looser
    // count only guards its buffer.
    parser_->header_limit(2 * kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    continue_sent_ = false;
    head_bytes_ = 0;
  }

  // Feeds the buffered bytes to the parser, until a request is complete or
  // more bytes are needed.
  Next parse_buffered() {
    for (;;) {
      if (buf_.size() == 0) return Next::kWait;
      if (!parser_) new_parser();
      if (phase_ == Phase::kIdle) enter(Phase::kHead);
      fresh_ = false;
      beast::error_code ec;
      const bool in_head = !parser_->is_header_done();
      size_t used = parser_->put(buf_.data(), ec);
      // The request head (request line, fields and the empty line) may take
      // kHeaderLimit bytes. The parser takes whole lines as they come, so
      // the head is what it has taken so far plus a line still buffered.
      if (in_head) {
        head_bytes_ += used;
        size_t pending = ec == bhttp::error::need_more ? buf_.size() - used : 0;
        if ((parser_->is_header_done() || ec == bhttp::error::need_more) && head_bytes_ + pending > kHeaderLimit) {
          read_failed(bhttp::error::header_limit);
          return Next::kStop;
        }
      }
      buf_.consume(used);
      if (ec == bhttp::error::need_more) return Next::kWait;
      if (ec) {
        read_failed(ec);
        return Next::kStop;
      }
      if (parser_->is_done()) return Next::kRequest;
      if (in_head && parser_->is_header_done()) {
        if (s_.router.checks_heads() && !head_passes()) return Next::kStop;
        enter(Phase::kBody);
      }
      if (parser_->is_header_done() && !continue_sent_) {
        continue_sent_ = true;
        if (wants_continue()) {
          send_continue();
          return Next::kStop;
        }
      }
      if (used == 0) return Next::kWait;
    }
  }

  // The router's checks of a head whose body has not been read: a refusal
  // is answered and the connection ends, the body unread.
  bool head_passes() {
    const auto& msg = parser_->get();
    Request head;
    head.method = std::string(msg.method_string());
    head.target = std::string(msg.target());
    head.path = head.target.substr(0, head.target.find('?'));
    for (const auto& f : msg) head.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    head.remote_ip = remote_ip_;
    try {
      s_.router.check_head(head);
      return true;
    } catch (const core::Error& e) {
      Response res;
      s_.router.serve_error(head, res, s_.ctx, e);
      head_only_ = false;
      keep_alive_ = false;
      linger_ = true;
      phase_ = Phase::kBusy;
      write(std::move(res), msg.version() < 11);
      return false;
    }
  }

  bool wants_continue() {
    auto expect = parser_->get()[bhttp::field::expect];
    return iequals(core::text::trim_ascii(std::string_view(expect.data(), expect.size())), "100-continue");
  }

  void send_continue() {
    static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    writing_ = true;
    net::async_write(sock_, net::buffer(cont), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->on_readable();
    });
  }

  void read_failed(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return refuse(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return refuse(413, "Request Entity Too Large");
    if (ec.category() == beast_http_category()) return refuse(400, ec.message());
    close();
  }

  // The error reply of a request the framework ends itself, without the
  // application stages.
  Response framework_reply(int status, const std::string& text) {
    Request req;
    Response res;
    req.remote_ip = remote_ip_;
    Ctx c(req, res);
    c.set_context(s_.ctx);
    c.set_app(s_.router.app());
    s_.router.handle_error(c, HttpError(status, text));
    return res;
  }

  // A request the framework refuses while reading it: the error reply
  // without the application stages, then the connection ends.
  void refuse(int status, const std::string& text) {
    Response res = framework_reply(status, text);
    head_only_ = false;
    keep_alive_ = false;
    linger_ = true;
    phase_ = Phase::kBusy;
    write(std::move(res), false);
  }

  // Runs the request and writes the reply. True when the reply went out at
  // once and the connection goes on with the next request.
  bool handle() {
    phase_ = Phase::kBusy;
    auto msg = parser_->release();
    parser_.reset();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    if (q == std::string::npos) {
      req.path = req.target;
    } else {
      req.path = req.target.substr(0, q);
      req.query = req.target.substr(q + 1);
    }
    req.headers.reserve(16);
    for (const auto& f : msg) req.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
    req.body = std::move(msg.body());
    req.remote_ip = remote_ip_;
    const bool http10 = msg.version() < 11;
    const bool want_keep = msg.keep_alive();
    head_only_ = req.method == "HEAD";

    if (s_.router.quick(req)) {
      Response res;
      res.headers.reserve(24);
      s_.router.serve(req, res, s_.ctx);
      keep_alive_ = want_keep && !s_.stopping.load();
      return write(std::move(res), http10);
    }
    // Work that may block runs on the blocking threads; the connection reads
    // nothing more until its reply has been written back here.
    auto held = std::make_shared<Request>(std::move(req));
    s_.submit(
        Job{Clock::now() + s_.opts.queue_timeout, [self = shared_from_this(), held, http10, want_keep](bool expired) {
              Response res;
              res.headers.reserve(24);
              if (expired) {
                self->s_.router.serve_error(*held, res, self->s_.ctx, core::Error("context deadline exceeded"));
              } else {
                self->s_.router.serve(*held, res, self->s_.ctx);
              }
              self->keep_alive_ = want_keep && !self->s_.stopping.load();
              self->send_from_worker(std::move(res), http10);
            }});
    return false;
  }

  // Off the loop: the reply goes out from the thread that made it, so the
  // client does not wait for the loop to wake up; the loop then goes on
  // with the rest (what the socket did not take, the next request). Nothing
  // else touches the socket meanwhile: it has no read under way while a
  // request runs.
  void send_from_worker(Response res, bool http10) {
    const bool with_body = stage_reply(std::move(res), http10);
    size_t sent = 0;
    beast::error_code ec = send_now(with_body, sent);
    net::post(lane_.ioc, [self = shared_from_this(), with_body, sent, ec] {
      if (self->finish_send(with_body, sent, ec)) self->on_readable();
    });
  }

  // The reply's head and body, ready to send; true when the body goes out.
  bool stage_reply(Response res, bool http10) {
    serialize_head(head_, res, keep_alive_, http10);
    body_ = std::move(res.body);
    return !head_only_ && !bodyless_status(res.status_or_200());
  }

  // Sends what the socket takes now, from byte `sent` on.
  beast::error_code send_now(bool with_body, size_t& sent) {
    size_t total = head_.size() + (with_body ? body_.size() : 0);
    beast::error_code ec;
    while (sent < total) {
      std::array<net::const_buffer, 2> bufs{net::buffer(head_), with_body ? net::buffer(body_) : net::const_buffer()};
      beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(bufs);
      rest.consume(sent);
      size_t n = sock_.write_some(rest, ec);
      if (ec) break;
      sent += n;
    }
    return ec;
  }

  // Sends what the socket takes now; the rest goes out asynchronously.
  bool write(Response res, bool http10) {
    const bool with_body = stage_reply(std::move(res), http10);
    size_t sent = 0;
    const beast::error_code ec = send_now(with_body, sent);
    return finish_send(with_body, sent, ec);
  }

  // On the loop, after send_now: the rest of the reply goes out
  // asynchronously. True as write.
  bool finish_send(bool with_body, size_t sent, beast::error_code ec) {
    if (!ec) return after_write();
    if (ec != net::error::would_block && ec != net::error::try_again) {
      close();
      return false;
    }
    std::array<net::const_buffer, 2> bufs{net::buffer(head_), with_body ? net::buffer(body_) : net::const_buffer()};
    auto rest = std::make_shared<beast::buffers_suffix<std::array<net::const_buffer, 2>>>(bufs);
    rest->consume(sent);
    writing_ = true;
    net::async_write(sock_, *rest, [self = shared_from_this(), rest](beast::error_code e, size_t) {
      self->writing_ = false;
      if (e) return self->close();
      if (self->after_write()) self->on_readable();
    });
    return false;
  }

  // True when the connection reads its next request now.
  bool after_write() {
    // An idle connection does not keep the room a large reply needed.
    std::string().swap(body_);
    if (linger_) {
      linger_close();
      return false;
    }
    if (!keep_alive_) {
      beast::error_code ig;
      sock_.shutdown(tcp::socket::shutdown_send, ig);
      close();
      return false;
    }
    fresh_ = true;
    enter(Phase::kIdle);
    if (buf_.size() > 0) return true;  // a pipelined request is waiting
    // An idle connection does not keep the room a large request needed.
    if (buf_.capacity() > 16384) buf_.shrink_to_fit();
    wait_readable();
    return false;
  }

  // After a refusal the client may still be sending the body we did not
  // read; closing at once would reset the connection and could drop our
  // reply before the client reads it. So: stop sending, then discard what
  // arrives for a short while.
  void linger_close() {
    beast::error_code ig;
    sock_.shutdown(tcp::socket::shutdown_send, ig);
    timer_.emplace(sock_.get_executor());
    timer_->expires_after(std::chrono::seconds(2));
    timer_->async_wait([self = shared_from_this()](beast::error_code) { self->close(); });
    drain();
  }

  void drain() {
    if (!discard_) discard_ = std::make_unique<std::array<char, 16384>>();
    sock_.async_read_some(net::buffer(*discard_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kBodyLimit * 2) {
        self->close();
        if (self->timer_) self->timer_->cancel();
        return;
      }
      self->drain();
    });
  }

  Server::Impl& s_;
  Lane& lane_;
  Socket sock_;
  std::mutex mu_;  // guards idle_/closed_ and closing against close_if_idle
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_ip_;
  std::string head_;
  std::string body_;
  bool idle_ = false;
  bool closed_ = false;
  bool fresh_ = true;  // no byte of the next request has arrived yet
  bool continue_sent_ = false;
  size_t head_bytes_ = 0;  // bytes of the current request head taken so far
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool linger_ = false;
  bool writing_ = false;  // an asynchronous write is under way
  Phase phase_ = Phase::kHead;
  Clock::time_point phase_at_;
  std::optional<net::basic_waitable_timer<Clock, net::wait_traits<Clock>, net::io_context::executor_type>> timer_;
  std::optional<net::basic_waitable_timer<Clock, net::wait_traits<Clock>, net::io_context::executor_type>> watch_;
  bool watch_armed_ = false;
  Clock::time_point watch_at_{};
  uint64_t watch_gen_ = 0;
  std::unique_ptr<std::array<char, 16384>> discard_;
  uint64_t drained_ = 0;
};

}  // namespace

void Server::Impl::do_accept() {
  Lane& lane = *lanes[next_lane.fetch_add(1) % lanes.size()];
  acceptor->async_accept(lane.ioc, [this, &lane](beast::error_code ec, Socket sock) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
      // Out of descriptors or a transient failure: try again shortly.
      accept_retry->expires_after(std::chrono::milliseconds(10));
      accept_retry->async_wait([this](beast::error_code e) {
        if (!e && acceptor->is_open()) do_accept();
      });
      return;
    }
    beast::error_code rec;
    auto ep = sock.remote_endpoint(rec);
    std::string ip = rec ? std::string() : ep.address().to_string();
    if (rec || !admit(ip, sock.native_handle())) {
      beast::error_code ig;
      sock.close(ig);
    } else {
      auto c = std::make_shared<Conn>(*this, lane, std::move(sock), std::move(ip));
      add_conn(c);
      net::post(lane.ioc, [c] { c->start(); });
    }
    do_accept();
  });
}

void Server::Impl::close_idle() {
  std::vector<std::shared_ptr<Conn>> live;
  {
    std::lock_guard lk(conns_mu);
    for (auto& [p, w] : conns) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->close_if_idle();
}

// ---- Server ----

Server::Server(const Router& router, ServerOptions opts) : impl_(std::make_unique<Impl>(router, opts)) {}

Server::~Server() { shutdown(); }

void Server::listen(const std::string& address) {
  auto& s = *impl_;
  {
    std::lock_guard lk(s.state_mu);
    if (s.listening || s.stopped) throw core::Error("failed to listen: server already started");
  }
  ListenAddress a = split_address(address);
  std::string host = a.host.empty() ? "0.0.0.0" : a.host;
  beast::error_code ec;
  tcp::resolver resolver(s.lanes[0]->ioc);
  auto results = resolver.resolve(tcp::v4(), host, a.port, tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    throw core::Error("failed to listen: listen tcp4: lookup " + host + ": " +
                      (ec ? lower_first(ec.message()) : std::string("no such host")));
  }
  tcp::endpoint ep = results.begin()->endpoint();
  auto where = "listen tcp4 " + ep.address().to_string() + ":" + a.port + ": ";
  auto& acc = *s.acceptor;
  acc.open(tcp::v4(), ec);
  if (ec) throw core::Error("failed to listen: " + where + "socket: " + lower_first(ec.message()));
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) {
    beast::error_code ig;
    acc.close(ig);
    throw core::Error("failed to listen: " + where + "bind: " + lower_first(ec.message()));
  }
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ig;
    acc.close(ig);
    throw core::Error("failed to listen: " + where + "listen: " + lower_first(ec.message()));
  }
  {
    std::lock_guard lk(s.state_mu);
    s.listening = true;
  }
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    auto limit = static_cast<uint64_t>(rl.rlim_cur);
    std::lock_guard lk(s.conns_mu);
    s.fd_ceiling = limit > s.opts.descriptor_reserve
                       ? static_cast<int>(std::min<uint64_t>(limit - s.opts.descriptor_reserve, INT32_MAX))
                       : 0;
  }
  for (auto& l : s.lanes) l->work.emplace(l->ioc.get_executor());
  s.do_accept();
  for (auto& l : s.lanes) {
    Lane* lane = l.get();
    s.start_thread([&s, lane] { s.run_lane(*lane); });
  }
}

uint16_t Server::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::shutdown() {
  auto& s = *impl_;
  {
    std::lock_guard lk(s.state_mu);
    if (s.stopped) return;
    s.stopped = true;
    if (!s.listening) return;
  }
  s.stopping.store(true);
  // Close the listener on its own loop and wait until that has happened.
  {
    std::promise<void> closed;
    net::post(s.lanes[0]->ioc, [&] {
      beast::error_code ig;
      s.accept_retry->cancel();
      s.acceptor->close(ig);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  for (;;) {
    s.close_idle();
    std::unique_lock lk(s.conns_mu);
    if (s.conns_cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return s.conns.empty(); })) break;
  }
  s.ctx.cancel();
  s.stop_workers();
  {
    std::promise<void> done;
    net::post(s.lanes[0]->ioc, [&] {
      s.reaper->cancel();
      done.set_value();
    });
    done.get_future().wait();
  }
  for (auto& l : s.lanes) {
    l->work.reset();
    l->ioc.stop();
  }
  std::unique_lock lk(s.threads_mu);
  s.threads_cv.wait(lk, [&] { return s.alive == 0; });
}

size_t Server::thread_count() const {
  std::lock_guard lk(impl_->threads_mu);
  return static_cast<size_t>(impl_->alive);
}

size_t Server::connection_count() const {
  std::lock_guard lk(impl_->conns_mu);
  return impl_->conns.size();
}

void ListenAndServe(Server& server, const std::string& address, bool setup_mode) {
  core::log_info("backend listening on {} (setupMode={})", address, setup_mode ? "true" : "false");
  try {
    server.listen(address);
  } catch (const core::Error& e) {
    core::fatalf("server: {}", e.text());
  }
  std::string banner = "\n Qorvan API\n http://" + address + "\n pid " + std::to_string(::getpid()) + "\n\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qorvan::http

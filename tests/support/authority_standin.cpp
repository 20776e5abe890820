#include "support/authority_standin.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qorvan::testsupport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

struct AuthorityStandin::Impl {
  Handler handler;
  net::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<StandinRequest> seen;
  std::vector<std::thread> workers;
  std::thread loop;

  void serve(tcp::socket sock) {
    beast::error_code ec;
    beast::flat_buffer buf;
    bhttp::request<bhttp::string_body> req;
    bhttp::read(sock, buf, req, ec);
    if (ec) return;
    StandinRequest r{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[name] = std::string(f.value());
    }
    {
      std::lock_guard lk(mu);
      seen.push_back(r);
    }
    StandinReply out = handler(r);
    if (out.delay.count() > 0) {
      auto until = std::chrono::steady_clock::now() + out.delay;
      while (!stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10),
                                                          until - std::chrono::steady_clock::now()));
      }
    }
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(out.status), 11};
    res.set(bhttp::field::content_type, "application/json");
    if (!out.location.empty()) res.set(bhttp::field::location, out.location);
    res.body() = out.body;
    res.prepare_payload();
    bhttp::write(sock, res, ec);
    sock.shutdown(tcp::socket::shutdown_both, ec);
  }
};

AuthorityStandin::AuthorityStandin(Handler h) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(h);
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->loop = std::thread([im = impl_.get()] {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock(im->io);
      im->acceptor.accept(sock, ec);
      if (im->stopping) return;
      if (ec) continue;
      im->workers.emplace_back([im, s = std::move(sock)]() mutable { im->serve(std::move(s)); });
    }
  });
}

AuthorityStandin::~AuthorityStandin() {
  impl_->stopping = true;
  // Wake the blocking accept with a connection of our own.
  {
    beast::error_code ec;
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->loop.join();
  for (auto& w : impl_->workers) w.join();
}

std::string AuthorityStandin::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<StandinRequest> AuthorityStandin::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->seen;
}

std::string unusedLoopbackBase() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  auto port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace qorvan::testsupport

// A stand-in for the server the desktop shell starts. Its behaviour comes
// from the file "<its own path>.mode": "ready" answers the health route as
// the server does, "foreign" answers it as another program would, "silent"
// runs without listening, "exit" ends at once with status 3. It records its
// environment in "<its own path>.env" and listens on SERVER_PORT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

int main() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = '\0';
  const std::string path = self;
  std::string mode;
  std::ifstream(path + ".mode") >> mode;
  {
    std::ofstream env(path + ".env");
    for (char** e = environ; *e; ++e) env << *e << '\n';
  }
  std::printf("standin: %s started in mode %s\n", path.c_str(), mode.c_str());
  std::fflush(stdout);
  if (mode == "exit") return 3;
  if (mode == "silent") {
    for (;;) ::pause();
  }
  const char* portText = std::getenv("SERVER_PORT");
  int port = portText ? std::atoi(portText) : 8080;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::perror("standin: listen");
    return 4;
  }
  const std::string server = mode == "foreign" ? "nginx" : "Qorvan";
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      req.append(buf, static_cast<size_t>(got));
    }
    const std::string body = "{\"status\":\"ok\"}";
    std::ostringstream reply;
    reply << "HTTP/1.1 200 OK\r\nServer: " << server
          << "\r\nContent-Type: application/json\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
          << body;
    const std::string r = reply.str();
    (void)::send(c, r.data(), r.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

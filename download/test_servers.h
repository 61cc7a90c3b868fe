// Servers that the download tests start on 127.0.0.1 for themselves: a small
// HTTP server in python3 whose paths each answer in one way, and tinyproxy.
// Each runs as a child of the test and is stopped with it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/scoped.h"

namespace pellomar::test {

inline constexpr char kPython[] = "/usr/bin/python3";
inline constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";
inline constexpr char kOpenssl[] = "/usr/bin/openssl";

// The HTTP server. Paths:
//   /file/N             N bytes of payload(N) with a Content-Length
//   /chunked/N          the same bytes chunked, without a Content-Length
//   /status/C           status C with a short text body
//   /redirect/K         302 to /redirect/K-1, /redirect/1 to /file/1000: K redirects
//   /to/URL             302 to URL
//   /slow/N             N bytes with a Content-Length, in five parts 0.2 s apart
//   /flaky/N            first request: half of N bytes, then the connection
//                       closes; later requests: all N bytes
//   .../<name>.txt      the text "123\n"
// Every request is appended to the request log: the path, a blank and the Via
// header ("-" without one). The first line on standard output is the port.
// With a certificate and key after the log path it speaks https instead.
inline constexpr char kServerScript[] = R"PY(
import http.server, sys, threading, time

log_path = sys.argv[1]
lock = threading.Lock()
seen = {}

def payload(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with lock:
            seen[self.path] = seen.get(self.path, 0) + 1
            with open(log_path, "a") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("Via", "-")))
            return seen[self.path]

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        count = self.record()
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        if kind == "file":
            body = payload(int(arg))
            self.head(200, len(body))
            self.wfile.write(body)
        elif kind == "chunked":
            body = payload(int(arg))
            self.head(200, None, [("Transfer-Encoding", "chunked")])
            for at in range(0, len(body), 4096):
                piece = body[at:at + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "status":
            body = b"error page %s\n" % arg.encode()
            self.head(int(arg), len(body))
            self.wfile.write(body)
        elif kind == "redirect":
            left = int(arg)
            target = "/redirect/%d" % (left - 1) if left > 1 else "/file/1000"
            self.head(302, 0, [("Location", target)])
        elif kind == "to":
            self.head(302, 0, [("Location", arg)])
        elif kind == "slow":
            body = payload(int(arg))
            self.head(200, len(body))
            step = (len(body) + 4) // 5
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(0.2)
        elif kind == "flaky":
            body = payload(int(arg))
            self.head(200, len(body))
            if count == 1:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            else:
                self.wfile.write(body)
        elif self.path.endswith(".txt"):
            self.head(200, 4)
            self.wfile.write(b"123\n")
        else:
            self.head(404, 0)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The bytes that /file/N and its relatives send.
inline std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The lines, each with its line end.
inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A child process stopped with SIGTERM when it goes out of scope.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts args[0] with standard input from /dev/null, standard output into a
  // pipe when `captureOutput`, otherwise like standard error into /dev/null.
  bool start(const std::vector<std::string>& args, bool captureOutput) {
    int fds[2] = {-1, -1};
    if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
      return false;
    }
    output_ = std::move(readEnd);
    return true;
  }

  // The first line the child prints, without its line end; nothing when none
  // arrives within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.valid()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      const ssize_t got = ::read(output_.get(), &c, 1);
      if (got <= 0) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  // Waits for the child to end by itself; its exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    output_.reset();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait();
  }

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
};

// A port on 127.0.0.1 that nobody listened on a moment ago. A port is held
// only while its socket is open, so another program may take it meanwhile;
// only tinyproxy, which needs its port in its configuration, uses this.
inline int freePort() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// Whether something accepts connections on 127.0.0.1:`port`.
inline bool accepts(int port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The python HTTP server, its script and request log in `folder`.
class HttpServer {
 public:
  // An empty text, or why the server could not be started.
  std::string start(const std::string& folder) {
    if (::access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
    const std::string script = folder + "/server.py";
    logPath_ = folder + "/requests.log";
    std::ofstream(script, std::ios::binary) << kServerScript;
    std::ofstream(logPath_, std::ios::binary).flush();
    if (!child_.start({kPython, script, logPath_}, true)) return "python3 could not be started";
    const std::optional<std::string> port = child_.readLine(std::chrono::seconds(20));
    if (!port || port->empty()) return "the HTTP server did not report its port";
    port_ = std::stoi(*port);
    return std::string();
  }
  // A second server speaking https on another port, with a self-signed
  // certificate for 127.0.0.1 made with openssl.
  std::string startTls(const std::string& folder) {
    if (::access(kOpenssl, X_OK) != 0) return std::string(kOpenssl) + " is not installed";
    const std::string cert = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    Child openssl;
    if (!openssl.start(
            {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
             "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            false) ||
        openssl.wait() != 0) {
      return "openssl could not make a certificate";
    }
    if (!tlsChild_.start({kPython, folder + "/server.py", folder + "/tls-requests.log", cert, key}, true)) {
      return "python3 could not be started";
    }
    const std::optional<std::string> port = tlsChild_.readLine(std::chrono::seconds(20));
    if (!port || port->empty()) return "the https server did not report its port";
    tlsPort_ = std::stoi(*port);
    return std::string();
  }

  void stop() {
    tlsChild_.stop();
    child_.stop();
  }

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The request log: one "path via" line per request so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  Child child_;
  Child tlsChild_;
  std::string logPath_;
  int port_ = -1;
  int tlsPort_ = -1;
};

// tinyproxy on 127.0.0.1, in the foreground, with its configuration and log
// in `folder`. `allow` is the only client address it serves.
class Proxy {
 public:
  std::string start(const std::string& folder, const std::string& allow) {
    if (::access(kTinyproxy, X_OK) != 0) return std::string(kTinyproxy) + " is not installed";
    port_ = freePort();
    if (port_ <= 0) return "no free port for the proxy";
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream(config, std::ios::binary) << "Port " << port_ << "\n"
                                            << "Listen 127.0.0.1\n"
                                            << "Timeout 30\n"
                                            << "MaxClients 8\n"
                                            << "LogFile \"" << folder << "/tinyproxy.log\"\n"
                                            << "LogLevel Info\n"
                                            << "Allow " << allow << "\n";
    if (!child_.start({kTinyproxy, "-d", "-c", config}, false)) return "tinyproxy could not be started";
    for (int i = 0; i < 200; ++i) {
      if (accepts(port_)) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "tinyproxy did not start listening on port " + std::to_string(port_);
  }
  void stop() { child_.stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  Child child_;
  int port_ = -1;
};

}  // namespace pellomar::test

// Servers that tests start on 127.0.0.1 for themselves: a python3 HTTP
// server whose paths each answer in one way, tinyproxy, and python3 running a
// test's own server script or module. Each runs as a child of the test and is
// stopped with its owner.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testing/ports.h"
#include "testing/process.h"

namespace pellomar::test {

inline constexpr char kPython[] = "/usr/bin/python3";
inline constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";
inline constexpr char kOpenssl[] = "/usr/bin/openssl";
inline constexpr char kNginx[] = "/usr/sbin/nginx";

// The bytes that the HTTP server's /file/N and its relatives send.
std::string payload(std::size_t size);

// The lines, each with its line end.
std::string joinLines(const std::vector<std::string>& lines);

// The HTTP server, with its script and request log in a test's folder.
// Paths:
//   /file/N             N bytes of payload(N) with a Content-Length
//   /chunked/N          the same bytes chunked, without a Content-Length
//   /status/C           status C with a short text body
//   /redirect/K         302 to /redirect/K-1, /redirect/1 to /file/1000: K redirects
//   /to/URL             302 to URL
//   /slow/N             N bytes with a Content-Length, in five parts 0.2 s apart
//   /flaky/N            first request: half of N bytes, then the connection
//                       closes; later requests: all N bytes
//   /endless/...        a chunked body of '7's without end
//   /announce/N/...     a Content-Length of N, then 1000 bytes and the end
//   /lying/N/...        a Content-Length of N with a chunked body without end
//   /headers/...        header lines without end
//   /trickle/...        a Content-Length of 1 GiB, then a byte every 0.1 s
//                       without end
//   .../<name>.txt      the text "123\n"
// Every request is appended to the request log: the path, a blank and the Via
// header ("-" without one).
class HttpServer {
 public:
  // An empty text, or why the server could not be started ("... is not
  // installed" when python3 is missing).
  std::string start(const std::string& folder);
  // A second server speaking https on another port, with a self-signed
  // certificate for 127.0.0.1 made with openssl; after start.
  std::string startTls(const std::string& folder);
  void stop();

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request log: one "path via" line per request so far.
  std::vector<std::string> requests() const;

 private:
  ChildProcess child_;
  ChildProcess tlsChild_;
  std::string folder_;
  int port_ = -1;
  int tlsPort_ = -1;
};

// tinyproxy on 127.0.0.1, in the foreground, with its configuration and log
// in a test's folder.
class Proxy {
 public:
  // Serves only the client address `allow`. An empty text, or why it could
  // not be started ("... is not installed" when tinyproxy is missing).
  std::string start(const std::string& folder, const std::string& allow);
  void stop() { child_.stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  ChildProcess child_;
  int port_ = -1;
};

// python3 with a test's arguments (a script and its arguments, or "-m" and a
// module) and a free port after them, serving on 127.0.0.1 until stopped.
class PythonServer {
 public:
  // Starts it and waits up to 10 s for the port to accept connections; the
  // base URL "http://127.0.0.1:<port>/" either way, so that a server that
  // did not come up shows as a failed download in the test.
  std::string start(std::vector<std::string> args);
  void stop() { child_.stop(); }

 private:
  ChildProcess child_;
};

// nginx serving a folder as static files on 127.0.0.1, as a vendor's update
// server does: a private configuration, pid file, logs and temporary folders
// in a folder of the caller's, sendfile on and range requests answered (nginx's
// defaults). Runs in the foreground as a child; stopped by stop() or the
// destructor. Free of GoogleTest, so that the benchmarks and the demo's tests
// use it too.
class NginxServer {
 public:
  NginxServer() = default;
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer() { stop(); }

  // Serves `root` (its files as they are, a missing one 404) from a free port;
  // `folder` (made 0700 when missing) holds nginx.conf, nginx.pid, error.log,
  // access.log and the temporary folders. Run by root, the workers stay root,
  // so that they read `root` wherever it is. An empty text once it accepts
  // connections, or why it could not be started ("... is not installed"
  // when nginx is missing; the error log's text when it ended at once).
  std::string start(const std::string& folder, const std::string& root);
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The access log: one line per request answered so far,
  // "<method> <path> <status> <body bytes sent> <Range header or ->".
  std::vector<std::string> requests() const;
  // The error log's text, for a failure's message.
  std::string errorLog() const;

 private:
  ChildProcess child_;
  std::string folder_;
  int port_ = -1;
};

}  // namespace pellomar::test

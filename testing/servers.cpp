/*
 * Starts the local servers the tests talk to, each kept in a ChildProcess that sends SIGTERM and
 * reaps it when stopped or destroyed. HttpServer runs the embedded Python script on a port the OS
 * picks, which the script prints as its first line; startTls runs the same script file again with
 * a new certificate. Proxy and PythonServer take a port from freePort and poll it until it accepts
 * connections. NginxServer writes a whole configuration and tries up to three fresh ports. Every
 * start reports failure as a text, empty on success, except PythonServer::start, which returns a
 * URL. The requests methods read back the log files the servers write.
 */
#include "testing/servers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace pellomar::test {

namespace {

// The HTTP server of HttpServer. Its first line on standard output is the
// port. With a certificate and key after the request log's path it speaks
// https instead.
constexpr char kServerScript[] = R"PY(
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

    def chunks_forever(self, piece):
        try:
            while True:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        except OSError:
            self.close_connection = True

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
        elif kind == "endless":
            # Chunks of digits without end, until the client goes away.
            self.head(200, None, [("Transfer-Encoding", "chunked")])
            self.chunks_forever(b"7" * 65536)
        elif kind == "announce":
            # A length far beyond what follows.
            self.head(200, int(arg.split("/")[0]))
            self.wfile.write(b"7" * 1000)
            self.close_connection = True
        elif kind == "lying":
            # A small length, and a chunked body without end, which counts
            # instead of it.
            self.head(200, int(arg.split("/")[0]), [("Transfer-Encoding", "chunked")])
            self.chunks_forever(b"7" * 65536)
        elif kind == "headers":
            # Header lines without end.
            self.send_response(200)
            self.flush_headers()
            try:
                while True:
                    self.wfile.write(b"X-Filler: " + b"f" * 1000 + b"\r\n")
            except OSError:
                self.close_connection = True
        elif kind == "trickle":
            # A byte every tenth of a second without end: never the end of
            # the body, and below the inactivity limit's floor only over its
            # whole window (a minute unless a test sets less).
            self.head(200, 1 << 30)
            try:
                while True:
                    self.wfile.write(b"7")
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                self.close_connection = True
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

// The port a server prints on its first line; -1 when none comes in 20 s.
int reportedPort(ChildProcess& child) {
  const std::optional<std::string> line = child.readLine(std::chrono::seconds(20));
  // Only a non-empty run of digits counts: "40213" gives 40213, while "port 40213" or an empty
  // line gives -1.
  if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(*line);
}

}  // namespace

std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  // The same formula as the script's payload(), so a test can compare a download byte for byte.
  // Byte 0 is 3, byte 1 is 10, byte 37 is (259 + 3) % 256 = 6. The pattern repeats every 256
  // bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  // Every line gets a "\n", the last one included; no lines gives "".
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string HttpServer::start(const std::string& folder) {
  if (access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
  // Kept for requests(). startTls also expects server.py in the folder it is given, so start must
  // run first with the same folder.
  folder_ = folder;
  const std::string script = folder + "/server.py";
  const std::string log = folder + "/requests.log";
  std::ofstream(script, std::ios::binary) << kServerScript;
  std::ofstream(log, std::ios::binary).flush();
  RunOptions options;
  // Standard output stays a pipe so reportedPort can read the port line, and standard error is
  // dropped.
  options.output = Output::kStdoutOnly;
  // The script binds port 0 and prints what it got, so no other program can take the port between
  // the choice and the bind.
  if (!child_.start({kPython, script, log}, options)) return "python3 could not be started";
  port_ = reportedPort(child_);
  if (port_ <= 0) return "the HTTP server did not report its port";
  return std::string();
}

std::string HttpServer::startTls(const std::string& folder) {
  if (access(kOpenssl, X_OK) != 0) return std::string(kOpenssl) + " is not installed";
  const std::string cert = folder + "/cert.pem";
  const std::string key = folder + "/key.pem";
  RunOptions quiet;
  quiet.output = Output::kDiscard;
  const ProcessResult made =
      runProcess({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                  "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                 quiet);
  if (made.status != 0) return "openssl could not make a certificate";
  RunOptions options;
  options.output = Output::kStdoutOnly;
  // The fourth and fifth arguments make the script wrap its socket in TLS. Its log is separate
  // from the one requests() reads.
  if (!tlsChild_.start({kPython, folder + "/server.py", folder + "/tls-requests.log", cert, key}, options)) {
    return "python3 could not be started";
  }
  tlsPort_ = reportedPort(tlsChild_);
  if (tlsPort_ <= 0) return "the https server did not report its port";
  return std::string();
}

void HttpServer::stop() {
  // Stopping a child that never started returns at once, so this works after start alone.
  tlsChild_.stop();
  child_.stop();
}

std::vector<std::string> HttpServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Proxy::start(const std::string& folder, const std::string& allow) {
  if (access(kTinyproxy, X_OK) != 0) return std::string(kTinyproxy) + " is not installed";
  // tinyproxy takes its port from its configuration only.
  port_ = freePort();
  // freePort only released the port, so tinyproxy may still find it taken; that shows up as the
  // timeout below.
  if (port_ <= 0) return "no free port for the proxy";
  const std::string config = folder + "/tinyproxy.conf";
  std::ofstream(config, std::ios::binary) << "Port " << port_ << "\n"
                                          << "Listen 127.0.0.1\n"
                                          << "Timeout 30\n"
                                          << "MaxClients 8\n"
                                          << "LogFile \"" << folder << "/tinyproxy.log\"\n"
                                          << "LogLevel Info\n"
                                          << "Allow " << allow << "\n";
  RunOptions options;
  options.output = Output::kDiscard;
  // -d keeps tinyproxy in the foreground, so the pid held is the one that SIGTERM stops.
  if (!child_.start({kTinyproxy, "-d", "-c", config}, options)) return "tinyproxy could not be started";
  // Up to 200 checks 25 ms apart, about five seconds.
  for (int i = 0; i < 200; ++i) {
    if (accepts(port_)) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "tinyproxy did not start listening on port " + std::to_string(port_);
}

std::string PythonServer::start(std::vector<std::string> args) {
  // A server from an earlier start is stopped first.
  stop();
  const int port = freePort();
  args.insert(args.begin(), kPython);
  // The port goes last, where the range server script reads it as sys.argv[3].
  args.push_back(std::to_string(port));
  RunOptions options;
  options.output = Output::kDiscard;
  if (child_.start(args, options)) {
    // Up to 200 checks 50 ms apart, about ten seconds. Whether the port ever answered is not
    // reported.
    for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

std::string NginxServer::start(const std::string& folder, const std::string& root) {
  if (access(kNginx, X_OK) != 0) return std::string(kNginx) + " is not installed";
  stop();
  folder_ = folder;
  // A folder that already exists is reused, and so is its tmp folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + folder;
  if (::mkdir((folder + "/tmp").c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + folder + "/tmp";
  std::string why = "no free port for nginx";
  // Another program may take the free port before nginx binds it: a few
  // tries with fresh ports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freePort();
    // Without a port this attempt is skipped, and `why` keeps its text if every attempt goes the
    // same way.
    if (port_ <= 0) continue;
    const std::string config = folder + "/nginx.conf";
    // Truncated on every attempt, so only the current port's configuration is read.
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    // When running as root, the worker stays root instead of switching to nginx's default user.
    if (::geteuid() == 0) out << "user root root;\n";
    // daemon off keeps nginx in the foreground, so the child started is the master that SIGTERM
    // stops. pid, logs and temporary paths all stay under the folder, so the system's own nginx
    // paths are never used.
    out << "daemon off;\n"
        << "worker_processes 1;\n"
        << "pid " << folder << "/nginx.pid;\n"
        << "error_log " << folder << "/error.log info;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n"
        << "  log_format pellomar '$request_method $uri $status $body_bytes_sent $http_range';\n"
        << "  access_log " << folder << "/access.log pellomar;\n"
        << "  client_body_temp_path " << folder << "/tmp/body;\n"
        << "  proxy_temp_path " << folder << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << folder << "/tmp/fastcgi;\n"
        << "  uwsgi_temp_path " << folder << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << folder << "/tmp/scgi;\n"
        << "  default_type application/octet-stream;\n"
        << "  sendfile on;\n"
        << "  keepalive_timeout 10;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << ";\n"
        << "    root " << root << ";\n"
        << "    location / { }\n"
        << "  }\n"
        << "}\n";
    out.close();
    // Checked after close, so an open or write that failed is caught too.
    if (!out) return "cannot write " + config;
    RunOptions options;
    options.output = Output::kDiscard;
    // -p sets the prefix, and -e sends errors from before the configuration is read to the folder
    // as well.
    if (!child_.start({kNginx, "-p", folder + "/", "-e", folder + "/error.log", "-c", config}, options)) {
      return "nginx could not be started";
    }
    for (int i = 0; i < 200; ++i) {
      if (accepts(port_)) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The failed server is stopped before the next port is tried, and its error log explains the
    // failure if this was the last attempt.
    child_.stop();
    why = "nginx did not accept connections on port " + std::to_string(port_) + ": " + errorLog();
  }
  return why;
}

void NginxServer::stop() { child_.stop(); }

std::vector<std::string> NginxServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/access.log");
  // Lines in the access format above. There are none before the first request or without a start.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string NginxServer::errorLog() const {
  std::ifstream in(folder_ + "/error.log", std::ios::binary);
  // The whole file as raw bytes; empty when it does not exist.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pellomar::test

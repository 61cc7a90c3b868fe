/*
 * Serves files with byte ranges through PythonServer. start writes the embedded script and an
 * empty request log into the given folder. It then runs the script with the served root and the
 * log path, and PythonServer appends a port as the third argument. url builds addresses on the
 * base URL that start returned, and requests reads back the log the script appends to.
 */
#include "testing/range_server.h"

#include <unistd.h>

#include <fstream>

namespace pellomar::test {
namespace {

// Arguments: the folder served, the request log, the port.
constexpr char kRangeServerScript[] = R"PY(
import http.server, os, sys, threading, time, urllib.parse

root, log_path, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
lock = threading.Lock()
seen = {}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers, body):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        name = parts.path.lstrip("/")
        asked = self.headers.get("Range")
        with lock:
            seen[self.path] = seen.get(self.path, 0) + 1
            count = seen[self.path]
            with open(log_path, "a") as log:
                log.write("%s %s\n" % (self.path, asked or "-"))
        if "down_after" in query and count > int(query["down_after"]):
            self.answer(503, [("Content-Length", "5")], b"down\n")
            return
        path = os.path.join(root, name)
        if "/" in name or not os.path.isfile(path):
            self.answer(404, [("Content-Length", "0")], b"")
            return
        with open(path, "rb") as f:
            data = f.read()
        status, headers, start = 200, [], 0
        if asked and asked.startswith("bytes=") and asked.endswith("-") and query.get("ranges") != "ignore":
            start = int(asked[6:-1])
            if start >= len(data):
                self.answer(416, [("Content-Range", "bytes */%d" % len(data)), ("Content-Length", "0")], b"")
                return
            start += int(query.get("shift", "0"))
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data))))
        body = data[start:] + b"X" * int(query.get("extra", "0"))
        misbehave = count <= int(query.get("first", "1000000"))
        cut = int(query["cut"]) if "cut" in query and misbehave else None
        chunked = query.get("chunked") == "1"
        headers.append(("Content-Type", "application/octet-stream"))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        else:
            headers.append(("Content-Length", str(len(body))))
        self.send_response(status)
        for header, value in headers:
            self.send_header(header, value)
        self.end_headers()
        sent = body if cut is None else body[:cut]
        try:
            for at in range(0, len(sent), 16384):
                piece = sent[at:at + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            self.wfile.flush()
            if cut is not None:
                if "stall" in query and misbehave:
                    time.sleep(float(query["stall"]))
                self.close_connection = True
            elif chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

Server(("127.0.0.1", port), Handler).serve_forever()
)PY";

}  // namespace

std::string RangeServer::start(const std::string& folder, const std::string& root) {
  // Checked first so that a missing interpreter gives a readable reason instead of a URL that
  // never answers.
  if (access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
  const std::string script = folder + "/range_server.py";
  // The log path is kept for requests().
  log_ = folder + "/range-requests.log";
  std::ofstream(script, std::ios::binary) << kRangeServerScript;
  // The log is created empty, or truncated, so each start begins with no earlier requests; the
  // script only appends to it.
  std::ofstream(log_, std::ios::binary).flush();
  // PythonServer::start returns a URL whether or not the server came up. Once python3 is present,
  // this method reports an empty text, and a server that did not start shows only in later
  // requests.
  base_ = server_.start({script, root, log_});
  return std::string();
}

std::string RangeServer::url(const std::string& name, const std::string& query) const {
  return base_ + name + (query.empty() ? "" : "?" + query);
}

std::vector<std::string> RangeServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  // Each line has the form "/a.bin?cut=100 bytes=100-". There are none when the log cannot be
  // opened.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pellomar::test

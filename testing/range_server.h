// A python3 HTTP server on 127.0.0.1 that serves the files of a folder with
// byte ranges, and misbehaves on request as a broken or hostile server
// would: for the tests of downloads that resume.
#pragma once

#include <string>
#include <vector>

#include "testing/servers.h"

namespace pellomar::test {

// Serves each file of a folder at /<name>. A "Range: bytes=N-" request gets a
// 206 with the rest of the file (416 when N is at or past its end); anything
// else the whole file with a 200. The query string of the URL changes the
// answer (the file is the same whatever the query; requests are counted per
// URL, query included):
//   cut=N          each answer sends at most N bytes of its body, then closes
//                  the connection (the length announced is the whole body)
//   stall=S        after those N bytes, S seconds of silence before the close
//   first=K        cut and stall only for the first K requests of this URL
//   ranges=ignore  a Range is ignored: 200 with the whole file
//   shift=D        a 206 whose Content-Range and body start D bytes after the
//                  offset asked for
//   extra=K        K bytes beyond the file's end, counted in the length
//   chunked=1      the body chunked, without a length
//   down_after=K   after K requests of this URL, 503 to every request
// Every request is appended to the request log: the path with its query, a
// blank and the Range header ("-" without one).
class RangeServer {
 public:
  // Serves `root`; its script and request log go into `folder`. An empty
  // text, or why it could not be started ("... is not installed" when
  // python3 is missing).
  std::string start(const std::string& folder, const std::string& root);
  void stop() { server_.stop(); }

  // The URL of the file `name`, with `query` ("cut=100&first=1") when given.
  std::string url(const std::string& name, const std::string& query = "") const;
  // The request log: one "path range" line per request so far.
  std::vector<std::string> requests() const;

 private:
  PythonServer server_;
  std::string base_;
  std::string log_;
};

}  // namespace pellomar::test

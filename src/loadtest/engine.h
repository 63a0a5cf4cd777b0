// The load-test engine: one job (ReqParam) sends the request it describes N
// times from C concurrent workers and collects the statistics (HttpResult),
// one timing sample (Ret) per response and the response bodies the report
// will show.
//
// Workers are not threads: the run starts one event loop (a libcurl multi
// handle) per core, and each loop drives its share of the workers, each
// worker sending its requests one after another. Every request opens a new
// connection (no keep-alive) with a 5-second limit covering connection,
// redirects (at most 10) and body; no proxy is used, no cookie jar is kept,
// TLS certificates are verified, gzip is asked for and decoded when the job
// sets no Accept-Encoding of its own, and only http and https are allowed.
// Each loop keeps its own counters, samples and bodies; Run merges them when
// every loop has finished.
//
// Memory does not grow with N: request times go into a bounded Latencies
// record, kept bodies share one byte allowance (kKeptBodyBytes), and a body
// decoded from gzip or deflate is cut at kMaxDecodedBody bytes.
//
// RunMode chooses among optional ways to run; its defaults are the behaviour
// above. Keep-alive reuses each worker's connection; a duration runs for that
// many seconds instead of N requests (requests in flight at the end finish);
// a rate starts requests on a fixed schedule, spread over at most C workers,
// and times each from its scheduled start, so that a request waiting for a
// free worker counts its wait (with a duration too, requests still waiting
// when it is over are not sent).
//
// A job is run once, by one thread; Run blocks until the run is over.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loadtest/latencies.h"
#include "loadtest/per_second.h"
#include "loadtest/progress_pipe.h"
#include "http/request_builder.h"

namespace wm::loadtest {

// Why a request failed in transport.
enum class FailKind { kRefused, kTimeout, kReset, kTls, kMalformed, kCutShort, kOther };
inline constexpr size_t kFailKinds = 7;
// "connection refused", "time-out", "reset", "TLS", "malformed answer",
// "body cut short", "other".
const char* FailKindName(FailKind kind);

struct RunMode {
  bool keep_alive = false;
  double duration = 0;  // seconds; > 0: run this long instead of N requests
  double rate = 0;      // requests started per second; > 0: on a schedule
};

// Statistics of one run. Counters are 64-bit so that a long run cannot wrap.
struct HttpResult {
  int64_t Success = 0;   // responses with status 200-299
  int64_t Fail = 0;      // transport failures and responses with any other status
  int64_t BodySize = 0;  // body bytes of every response received (after gzip decoding)
  int64_t Cut = 0;       // bodies whose decoding was cut at kMaxDecodedBody
  int64_t AllSize = 0;   // stays 0
  double Slowest = 0;    // seconds; set by the report
  double Fastest = 0;    // seconds; set by the report
  double SumT = 0;       // seconds the whole run took
  std::string Body;      // stays empty
  // The seconds each response received took (connection and redirects
  // included; from its scheduled start with a rate).
  Latencies Ret;
  // Transport failures by kind (their sum is Fail minus the answers outside 2xx).
  std::array<int64_t, kFailKinds> Fails{};
  // Answers per status code, ascending.
  std::vector<std::pair<int, int64_t>> Codes;
  int64_t Connections = 0;  // connections opened
};

struct ReqParam {
  std::string Url;
  std::string Method;
  std::string Param;
  std::vector<http::CookiePair> Cookie;
  std::map<std::string, std::string> Header;
  int64_t N = 0;
  int64_t C = 0;
  int64_t IsDis = 0;  // 2: the report shows min(C, Success) bodies, 3: all, else none
  std::shared_ptr<HttpResult> Result = std::make_shared<HttpResult>();
  std::string ContentType;  // not used by the engine
  std::string Cy;
  std::string Ct;
  RunMode Mode;

  // Receives the running count of finished requests about once a second
  // while the run lasts.
  std::shared_ptr<ProgressPipe> Pipe = std::make_shared<ProgressPipe>();
  // The run's seconds, each appended once it is over (the last, partial one
  // when the run ends).
  std::shared_ptr<SecondSeries> Seconds = std::make_shared<SecondSeries>();

  // Bodies kept for the report, in the order the responses finished: every
  // body with IsDis 3, the first C with IsDis 2, none otherwise, as long as
  // they fit in kKeptBodyBytes (bodies that do not are left out whole).
  // Drained by the report.
  std::vector<std::string> bodyChan;

  // Performs the run and returns *this when every worker has finished.
  // Exactly N requests are sent by min(C, N) workers: each sends at least
  // one, and the rest go one at a time to whichever worker is free first, so
  // that a loop given less of the processors than the others does not leave
  // the end of the run to fewer workers; with a duration, C workers send until
  // it is over; with a rate, N requests (or rate x duration) start on the
  // schedule. When the request cannot be built, one
  // line "<error> error" goes to `console` and nothing is sent. `stop`, when
  // given, is polled a few times a second; once it returns true no further
  // request starts and those in flight are abandoned uncounted.
  // REQUIRES: C >= 1 or N == 0; N >= 0.
  ReqParam& Run(std::ostream& console, const std::function<bool()>& stop = {});
  ReqParam& Run();  // console: standard output

  // Report builders (report.cpp).
  std::string Str();
  void SdrOut(std::ostream& out) const;
  void SdrOut() const;
};

// Number of event loops a run of `workers` workers uses.
int LoopsFor(int64_t workers);

}  // namespace wm::loadtest

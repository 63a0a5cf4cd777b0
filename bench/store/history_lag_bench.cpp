// history_lag_bench: how far the history writer falls behind the replies.
// Hands over history saves shaped like workbench entries at a fixed rate (by
// default 1,000 per second for 10 seconds) on a fresh data file, optionally
// with dd writing and flushing beside it, and prints the longest time between
// a hand-over and the commit that made it durable (median, 99th percentile,
// both to 5 ms, and maximum), and the commits used.
//
//   history_lag_bench <empty work folder> [rate per second] [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "store/workspace.h"

namespace st = wm::store;

namespace {

st::OutData entry(int i) {
  st::OutData r;
  r.Response = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"id\":" + std::to_string(i) + ",\"items\":[" +
               std::string(1500, 'a') + "]}}";
  r.ReqHeader = {{"Content-Type", {"application/x-www-form-urlencoded"}}, {"User-Agent", {"Wickmere/2.0"}}};
  r.ResHeader = {{"Content-Type", {"application/json"}}, {"Date", {"Tue, 15 Dec 2026 10:00:00 GMT"}}};
  r.HeaderBase = {{"ExecTime", "3"}, {"Method", "POST"}, {"Proto", "HTTP/1.1"}, {"Status", "200 OK"},
                  {"URL", "http://127.0.0.1:8080/api/item/" + std::to_string(i)}};
  r.Method = "post";
  r.Base = {{"requrl", "127.0.0.1:8080/api/item/" + std::to_string(i)}, {"parms", "a=1&b=2"}, {"cy", "1"}};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: history_lag_bench <empty folder> [rate] [seconds]\n");
    return 2;
  }
  const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  std::ostringstream console;
  auto ws = st::InitBolt(console, argv[1]);
  if (!ws.ok()) {
    std::fprintf(stderr, "%s\n", ws.message().c_str());
    return 1;
  }
  (*ws)->CreateBuckets();
  auto txid = [&] {
    auto tx = (*ws)->boltdb().Begin(false);
    return tx.ok() ? (*tx)->id() : 0;
  };
  const uint64_t first_tx = txid();
  const int total = rate * seconds;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1'000'000 / rate));
    char key[40];
    std::snprintf(key, sizeof key, "%032x", i);
    (*ws)->SaveHistory(key, entry(i));
  }
  (*ws)->FlushHistory();
  const st::HistoryWriter& w = (*ws)->history_writer();
  std::printf("history_saves %d\nrate_per_s %d\np50_lag_ms %lld\np99_lag_ms %lld\nmax_lag_ms %.1f\ncommits %llu\n",
              total, rate, static_cast<long long>(w.LagQuantileMs(0.5)), static_cast<long long>(w.LagQuantileMs(0.99)),
              w.MaxLagMicros() / 1000.0, static_cast<unsigned long long>(txid() - first_tx));
  if (!console.str().empty() && console.str().find("历史记录保存失败") != std::string::npos) {
    std::fprintf(stderr, "%s", console.str().c_str());
    return 1;
  }
  return 0;
}

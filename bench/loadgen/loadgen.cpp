// Drives the load-test engine directly for the benchmark:
//   wm_loadgen URL C N [IsDis [keepalive [duration [rate]]]]
// prints one line "requests_per_second success fail seconds max_rss_kib".
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "loadtest/engine.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL C N [IsDis [keepalive [duration [rate]]]]\n", argv[0]);
    return 2;
  }
  wm::loadtest::ReqParam job;
  job.Url = argv[1];
  job.Method = "GET";
  job.C = std::atoll(argv[2]);
  job.N = std::atoll(argv[3]);
  job.IsDis = argc > 4 ? std::atoll(argv[4]) : 1;
  job.Mode.keep_alive = argc > 5 && std::atoi(argv[5]) != 0;
  job.Mode.duration = argc > 6 ? std::atof(argv[6]) : 0;
  job.Mode.rate = argc > 7 ? std::atof(argv[7]) : 0;
  job.Run(std::cerr);
  const auto& r = *job.Result;
  const std::string report = job.Str();  // builds the report as the endpoint does
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.1f %lld %lld %.3f %ld\n", r.Success / r.SumT, static_cast<long long>(r.Success),
              static_cast<long long>(r.Fail), r.SumT, ru.ru_maxrss);
  return report.empty() ? 1 : 0;
}

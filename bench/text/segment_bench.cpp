// Segmentation and pinyin benchmark: our segmenter beside jieba on the same
// dictionary and corpus, in the same run.
//
// usage: bench_text DICTIONARY CORPUS [JIEBA_SCRIPT]
//
// Prints dictionary load time and resident memory added, search-mode
// segmentation throughput on one core, pinyin conversion throughput, and,
// when JIEBA_SCRIPT is given, jieba's figures (cut_for_search, HMM off) and
// the ratios. Absolute times depend on the machine; the ratios are the figures.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "text/pinyin.h"
#include "text/segmenter.h"

namespace {

double RssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// CPU time of this thread: on a busy machine it shows what wall time hides.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::map<std::string, double> RunJieba(const std::string& script, const std::string& dict,
                                       const std::string& corpus) {
  std::map<std::string, double> out;
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + dict + "' '" + corpus + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  std::string text;
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  std::istringstream fields(text);
  std::string kv;
  while (fields >> kv) {
    const auto eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = std::stod(kv.substr(eq + 1));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DICTIONARY CORPUS [JIEBA_SCRIPT]\n", argv[0]);
    return 2;
  }
  const std::string dict_path = argv[1], corpus_path = argv[2];
  std::ifstream in(corpus_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string corpus = ss.str();
  const double mb = double(corpus.size()) / 1e6;

  const double rss0 = RssMiB();
  auto t0 = std::chrono::steady_clock::now();
  double cpu0 = ThreadCpuSeconds();
  auto loaded = wm::text::Segmenter::Load(dict_path);
  const double load_s = Seconds(t0);
  const double load_cpu_s = ThreadCpuSeconds() - cpu0;
  const double rss_mb = RssMiB() - rss0;
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s", loaded.message().c_str());
    return 1;
  }
  const wm::text::Segmenter& seg = loaded.value();

  // Search mode: best of a few passes over the whole corpus.
  double search_s = 1e9, search_cpu_s = 1e9;
  std::size_t words = 0;
  for (int pass = 0; pass < 5; ++pass) {
    std::string out;
    out.reserve(corpus.size() * 2);
    t0 = std::chrono::steady_clock::now();
    cpu0 = ThreadCpuSeconds();
    seg.AppendSearchWords(corpus, "\t", out);
    search_s = std::min(search_s, Seconds(t0));
    search_cpu_s = std::min(search_cpu_s, ThreadCpuSeconds() - cpu0);
    words = std::size_t(std::count(out.begin(), out.end(), '\t')) + 1;
  }

  double pinyin_s = 1e9;
  for (int pass = 0; pass < 5; ++pass) {
    t0 = std::chrono::steady_clock::now();
    const std::string out = wm::text::ConvertHzp(corpus, "2");
    pinyin_s = std::min(pinyin_s, Seconds(t0));
    if (out.empty()) return 1;
  }

  std::printf("corpus: %.2f MB, dictionary: %zu words\n", mb, seg.dictionary().size());
  std::printf("%-34s %12s %12s %10s\n", "", "wickmere", "jieba", "ratio");
  std::map<std::string, double> j;
  if (argc > 3) j = RunJieba(argv[3], dict_path, corpus_path);
  auto row = [&](const char* name, double ours, const char* key, bool higher_better,
                 double (*conv)(double, double)) {
    if (j.count(key)) {
      const double theirs = conv(j[key], mb);
      const double ratio = higher_better ? ours / theirs : theirs / ours;
      std::printf("%-34s %12.3f %12.3f %9.1fx\n", name, ours, theirs, ratio);
    } else {
      std::printf("%-34s %12.3f %12s %10s\n", name, ours, "-", "-");
    }
  };
  auto same = +[](double v, double) { return v; };
  auto rate = +[](double s, double m) { return m / s; };
  row("dictionary load (s)", load_s, "load_s", false, same);
  row("dictionary memory (MiB RSS)", rss_mb, "rss_mb", false, same);
  row("search-mode segmentation (MB/s)", mb / search_s, "search_s", true, rate);
  std::printf("%-34s %12.3f %12s %10s\n", "pinyin conversion, mode 2 (MB/s)", mb / pinyin_s, "-",
              "-");
  std::printf("our CPU time: load %.3f s, search mode %.1f MB/s\n", load_cpu_s,
              mb / search_cpu_s);
  std::printf("words listed: %zu (jieba: %.0f)\n", words, j.count("words") ? j["words"] : 0.0);
  return 0;
}

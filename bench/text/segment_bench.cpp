// Segmentation and pinyin benchmark: our segmenter beside jieba on the same
// dictionary and corpus, in the same run.
//
// usage: bench_text DICTIONARY CORPUS JIEBA_SCRIPT
//        bench_text words MODE DICTIONARY CORPUS   (MODE: search, precise, full)
//
// The second form prints the words of CORPUS in MODE, each followed by a
// NUL byte, for the agreement check (agreement.py).
//
// Each round loads the dictionary afresh and makes search-mode passes over
// the corpus on each side (ours: ten, timed together and divided; jieba: one,
// cut_for_search, HMM off, in a fresh process), alternating which side goes first; both sides time with the
// monotonic clock and their thread's CPU clock. Prints each round's figures
// and ratios, then the median ratio and its spread (lowest..highest), and
// pinyin throughput (ours only). Exits 1 when either side failed, read a
// different number of bytes, or listed a number of words more than 2% apart.
// BENCH_QUICK=1: 3 rounds, else 7.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "text/pinyin.h"
#include "text/segmenter.h"
#include "text/word_modes.h"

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
  if (pclose(p) != 0) return {};
  std::istringstream fields(text);
  std::string kv;
  while (fields >> kv) {
    const auto eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = std::stod(kv.substr(eq + 1));
  }
  return out;
}

struct Ours {
  bool ok = false;
  double load_s = 0, rss_mb = 0, search_s = 0, search_cpu_s = 0;
  std::size_t words = 0;
};

constexpr int kOurPasses = 10;

// One round of our side: a fresh load and kOurPasses search-mode passes
// (times are per pass).
Ours RunOurs(const std::string& dict_path, const std::string& corpus) {
  Ours r;
  const double rss0 = RssMiB();
  auto t0 = std::chrono::steady_clock::now();
  auto loaded = wm::text::Segmenter::Load(dict_path, nullptr, /*keep_cache=*/true);
  r.load_s = Seconds(t0);
  r.rss_mb = RssMiB() - rss0;
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.message().c_str());
    return r;
  }
  std::string out;
  out.reserve(corpus.size() * 2);
  // The corpus takes milliseconds: several passes give a steadier rate.
  t0 = std::chrono::steady_clock::now();
  const double cpu0 = ThreadCpuSeconds();
  for (int pass = 0; pass < kOurPasses; ++pass) {
    out.clear();
    loaded.value().AppendSearchWords(corpus, "\t", out);
  }
  r.search_s = Seconds(t0) / kOurPasses;
  r.search_cpu_s = (ThreadCpuSeconds() - cpu0) / kOurPasses;
  r.words = out.empty() ? 0 : std::size_t(std::count(out.begin(), out.end(), '\t')) + 1;
  r.ok = true;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// bench_text words MODE DICTIONARY CORPUS
int PrintWords(const std::string& mode, const std::string& dict_path, const std::string& corpus_path) {
  auto loaded = wm::text::Segmenter::Load(dict_path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.message().c_str());
    return 1;
  }
  std::ifstream in(corpus_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string sep(1, '\0');
  std::string out;
  if (mode == "search") {
    loaded.value().AppendSearchWords(ss.str(), sep, out);
  } else if (mode == "precise" || mode == "full") {
    wm::text::AppendModeWords(loaded.value().dictionary(),
                              mode == "full" ? wm::text::WordMode::kFull : wm::text::WordMode::kPrecise, ss.str(),
                              sep, out);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  out += sep;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "words") return PrintWords(argv[2], argv[3], argv[4]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DICTIONARY CORPUS JIEBA_SCRIPT\n", argv[0]);
    return 2;
  }
  const std::string dict_path = argv[1], corpus_path = argv[2], script = argv[3];
  std::ifstream in(corpus_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string corpus = ss.str();
  const double mb = double(corpus.size()) / 1e6;
  const char* quick = std::getenv("BENCH_QUICK");
  const int rounds = quick && *quick && std::string(quick) != "0" ? 3 : 7;

  std::printf("corpus: %.3f MB, %d rounds, each: a fresh dictionary load (ours: the first builds and keeps it, the\n"
              "others read what was kept; jieba: builds, no cache) and search-mode passes (ours: %d, jieba: 1)\n",
              mb, rounds, kOurPasses);
  std::printf("%-5s %-6s %10s %10s %10s %10s | %10s %10s %10s %10s | %8s %8s %8s\n", "round", "first", "load_s",
              "MB/s", "cpuMB/s", "words", "j.load_s", "j.MB/s", "j.cpuMB/s", "j.words", "load", "MB/s", "cpuMB/s");
  std::vector<double> load_ratio, rate_ratio, cpu_ratio;
  double rss_ours = 0, rss_theirs = 0;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    const bool ours_first = round % 2 == 0;
    Ours o;
    std::map<std::string, double> j;
    if (ours_first) o = RunOurs(dict_path, corpus);
    j = RunJieba(script, dict_path, corpus_path);
    if (!ours_first) o = RunOurs(dict_path, corpus);
    for (const char* key : {"load_s", "rss_mb", "search_s", "search_cpu_s", "bytes", "words"}) {
      if (!j.count(key) && !failed) {
        std::printf("jieba failed or printed no %s\n", key);
        failed = true;
      }
    }
    if (!o.ok) {
      std::printf("our segmenter failed to load the dictionary\n");
      failed = true;
    }
    if (failed) break;
    if (round == 0) rss_ours = o.rss_mb, rss_theirs = j["rss_mb"];
    // Our search mode keeps fewer sub-words than cut_for_search and lower-cases
    // Latin letters, so the lists differ a little by design (about 0.5% on the
    // manual-page corpus); more than kWordSlack apart means different work.
    constexpr double kWordSlack = 0.02;
    if (std::size_t(j["bytes"]) != corpus.size() ||
        std::abs(double(o.words) - j["words"]) > kWordSlack * j["words"]) {
      std::printf("different work: jieba read %.0f bytes and listed %.0f words, we read %zu and listed %zu\n",
                  j["bytes"], j["words"], corpus.size(), o.words);
      failed = true;
    }
    load_ratio.push_back(j["load_s"] / o.load_s);
    rate_ratio.push_back(j["search_s"] / o.search_s);
    cpu_ratio.push_back(j["search_cpu_s"] / o.search_cpu_s);
    std::printf("%-5d %-6s %10.3f %10.2f %10.2f %10zu | %10.3f %10.2f %10.2f %10.0f | %7.1fx %7.1fx %7.1fx\n",
                round + 1, ours_first ? "ours" : "jieba", o.load_s, mb / o.search_s, mb / o.search_cpu_s, o.words,
                j["load_s"], mb / j["search_s"], mb / j["search_cpu_s"], j["words"], load_ratio.back(),
                rate_ratio.back(), cpu_ratio.back());
  }
  if (failed) return 1;

  auto summary = [](const char* name, const std::vector<double>& v) {
    std::printf("%-44s median %7.1fx  spread %.1fx..%.1fx\n", name, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  std::printf("ratios (above 1: wickmere faster)\n");
  summary("dictionary load time (jieba / ours)", load_ratio);
  summary("search-mode segmentation, wall (ours / jieba)", rate_ratio);
  summary("search-mode segmentation, CPU (ours / jieba)", cpu_ratio);
  std::printf("dictionary memory, first load (MiB RSS): ours %.1f, jieba %.1f\n", rss_ours, rss_theirs);

  std::vector<double> pinyin;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = wm::text::ConvertHzp(corpus, "2");
    pinyin.push_back(mb / Seconds(t0));
    if (out.empty()) return 1;
  }
  std::printf("pinyin conversion, mode 2 (ours only): median %.2f MB/s over %d passes\n", Median(pinyin), rounds);
  return 0;
}

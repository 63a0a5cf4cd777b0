// Segmentation and pinyin benchmark: our segmenter beside jieba on the same
// dictionary and corpus, in the same run.
//
// usage: bench_text DICTIONARY CORPUS JIEBA_SCRIPT
//        bench_text words MODE DICTIONARY CORPUS   (MODE: search, precise, full, engine)
//
// The second form prints the words of CORPUS in MODE, each followed by a
// NUL byte, for the agreement check (agreement.py).
//
// Each round loads the dictionary afresh and makes passes over the corpus on
// each side, alternating which side goes first: our default search listing
// beside jieba's cut_for_search with HMM off, and our search engine mode
// beside cut_for_search with HMM on (ours: ten passes each, timed together
// and divided; jieba: one each, in a fresh process). Both sides time with the
// monotonic clock and their thread's CPU clock. Prints each round's figures
// and ratios, then the median ratio and its spread (lowest..highest), our
// own load time and rates, and pinyin throughput (ours only). Exits 1 when
// either side failed, read a different number of bytes, or listed a number
// of words more than 2% apart. BENCH_QUICK=1: 3 rounds, else 7.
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

// One kind of pass: seconds and thread CPU seconds per pass, words listed.
struct Pass {
  double s = 0, cpu_s = 0;
  std::size_t words = 0;
};

struct Ours {
  bool ok = false;
  double load_s = 0, rss_mb = 0;
  Pass search, engine;
};

constexpr int kOurPasses = 10;

// kOurPasses passes of `segment(out)` over the corpus.
template <typename F>
Pass TimePasses(std::size_t bytes, F&& segment) {
  std::string out;
  out.reserve(bytes * 2);
  Pass p;
  // The corpus takes milliseconds: several passes give a steadier rate.
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = ThreadCpuSeconds();
  for (int pass = 0; pass < kOurPasses; ++pass) {
    out.clear();
    segment(out);
  }
  p.s = Seconds(t0) / kOurPasses;
  p.cpu_s = (ThreadCpuSeconds() - cpu0) / kOurPasses;
  p.words = out.empty() ? 0 : std::size_t(std::count(out.begin(), out.end(), '\t')) + 1;
  return p;
}

// One round of our side: a fresh load, then the default search listing and
// the search engine mode (times are per pass).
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
  const wm::text::Segmenter& seg = loaded.value();
  r.search = TimePasses(corpus.size(), [&](std::string& out) { seg.AppendSearchWords(corpus, "\t", out); });
  r.engine = TimePasses(corpus.size(), [&](std::string& out) {
    wm::text::AppendModeWords(seg.dictionary(), wm::text::WordMode::kSearchEngine, corpus, "\t", out);
  });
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
  const std::map<std::string, wm::text::WordMode> modes = {{"precise", wm::text::WordMode::kPrecise},
                                                            {"full", wm::text::WordMode::kFull},
                                                            {"engine", wm::text::WordMode::kSearchEngine}};
  if (mode == "search") {
    loaded.value().AppendSearchWords(ss.str(), sep, out);
  } else if (auto it = modes.find(mode); it != modes.end()) {
    wm::text::AppendModeWords(loaded.value().dictionary(), it->second, ss.str(), sep, out);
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
              "others read what was kept; jieba: builds, no cache), then passes (ours: %d, jieba: 1) of\n"
              "  default: our default search listing  / cut_for_search, HMM off\n"
              "  engine:  our search engine mode      / cut_for_search, HMM on\n"
              "ratios above 1: wickmere faster\n",
              mb, rounds, kOurPasses);
  std::printf("%-5s %-6s %-8s %9s %9s %9s %9s | %9s %9s %9s %9s | %7s %7s %7s\n", "round", "first", "pass", "load_s",
              "MB/s", "cpuMB/s", "words", "j.load_s", "j.MB/s", "j.cpuMB/s", "j.words", "load", "MB/s", "cpuMB/s");
  std::vector<double> load_ratio, search_ratio, search_cpu_ratio, engine_ratio, engine_cpu_ratio;
  std::vector<double> kept_load_s, search_rate, engine_rate, search_cpu_rate, engine_cpu_rate;
  double first_load_s = 0, rss_ours = 0, rss_theirs = 0;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    const bool ours_first = round % 2 == 0;
    Ours o;
    std::map<std::string, double> j;
    if (ours_first) o = RunOurs(dict_path, corpus);
    j = RunJieba(script, dict_path, corpus_path);
    if (!ours_first) o = RunOurs(dict_path, corpus);
    for (const char* key : {"load_s", "rss_mb", "search_s", "search_cpu_s", "words", "hmm_s", "hmm_cpu_s",
                            "hmm_words", "bytes"}) {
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
    if (round == 0) {
      rss_ours = o.rss_mb, rss_theirs = j["rss_mb"], first_load_s = o.load_s;
    } else {
      kept_load_s.push_back(o.load_s);
    }
    // The default listing keeps fewer sub-words than cut_for_search and
    // lower-cases Latin letters, so those lists differ a little by design
    // (about 0.5% on the manual-page corpus); more than kWordSlack apart
    // means different work.
    constexpr double kWordSlack = 0.02;
    const auto apart = [&](std::size_t ours, double theirs) {
      return std::abs(double(ours) - theirs) > kWordSlack * theirs;
    };
    if (std::size_t(j["bytes"]) != corpus.size() || apart(o.search.words, j["words"]) ||
        apart(o.engine.words, j["hmm_words"])) {
      std::printf("different work: jieba read %.0f bytes and listed %.0f and %.0f words, we read %zu and listed %zu "
                  "and %zu\n",
                  j["bytes"], j["words"], j["hmm_words"], corpus.size(), o.search.words, o.engine.words);
      failed = true;
    }
    load_ratio.push_back(j["load_s"] / o.load_s);
    search_ratio.push_back(j["search_s"] / o.search.s);
    search_cpu_ratio.push_back(j["search_cpu_s"] / o.search.cpu_s);
    engine_ratio.push_back(j["hmm_s"] / o.engine.s);
    engine_cpu_ratio.push_back(j["hmm_cpu_s"] / o.engine.cpu_s);
    search_rate.push_back(mb / o.search.s);
    engine_rate.push_back(mb / o.engine.s);
    search_cpu_rate.push_back(mb / o.search.cpu_s);
    engine_cpu_rate.push_back(mb / o.engine.cpu_s);
    std::printf("%-5d %-6s %-8s %9.3f %9.2f %9.2f %9zu | %9.3f %9.2f %9.2f %9.0f | %6.1fx %6.1fx %6.1fx\n", round + 1,
                ours_first ? "ours" : "jieba", "default", o.load_s, mb / o.search.s, mb / o.search.cpu_s,
                o.search.words, j["load_s"], mb / j["search_s"], mb / j["search_cpu_s"], j["words"],
                load_ratio.back(), search_ratio.back(), search_cpu_ratio.back());
    std::printf("%-5s %-6s %-8s %9s %9.2f %9.2f %9zu | %9s %9.2f %9.2f %9.0f | %7s %6.1fx %6.1fx\n", "", "",
                "engine", "", mb / o.engine.s, mb / o.engine.cpu_s, o.engine.words, "", mb / j["hmm_s"],
                mb / j["hmm_cpu_s"], j["hmm_words"], "", engine_ratio.back(), engine_cpu_ratio.back());
  }
  if (failed) return 1;

  auto summary = [](const char* name, const std::vector<double>& v) {
    std::printf("%-50s median %7.1fx  spread %.1fx..%.1fx\n", name, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  std::printf("ratios (above 1: wickmere faster)\n");
  summary("dictionary load time (jieba / ours)", load_ratio);
  summary("default search listing, wall (ours / jieba)", search_ratio);
  summary("default search listing, CPU (ours / jieba)", search_cpu_ratio);
  summary("search engine mode, wall (ours / jieba, HMM on)", engine_ratio);
  summary("search engine mode, CPU (ours / jieba, HMM on)", engine_cpu_ratio);
  std::printf("ours: dictionary load %.3f s building it (round 1)", first_load_s);
  if (!kept_load_s.empty()) {
    std::printf(", %.3f s median reading the kept build (rounds 2-%d, %.3f..%.3f)", Median(kept_load_s), rounds,
                *std::min_element(kept_load_s.begin(), kept_load_s.end()),
                *std::max_element(kept_load_s.begin(), kept_load_s.end()));
  }
  std::printf("\nours, median MB/s wall (thread CPU): default search listing %.2f (%.2f), search engine mode %.2f "
              "(%.2f)\n",
              Median(search_rate), Median(search_cpu_rate), Median(engine_rate), Median(engine_cpu_rate));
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

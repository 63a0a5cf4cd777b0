#!/usr/bin/python3
"""jieba's side of the segmentation benchmark.

usage: jieba_bench.py DICTIONARY CORPUS

Loads DICTIONARY into a fresh jieba tokenizer (no cache from earlier runs),
then runs cut_for_search over CORPUS with HMM off and then with HMM on.
Prints one line: "load_s=<seconds> rss_mb=<MiB added by the load>
search_s=<seconds> search_cpu_s=<thread CPU seconds> words=<n> hmm_s=<seconds>
hmm_cpu_s=<thread CPU seconds> hmm_words=<n> bytes=<n>" (search_*: HMM off,
hmm_*: HMM on). Times are taken with the monotonic clock and this thread's
CPU clock, as the other side does.
"""
import logging
import sys
import tempfile
import time


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    dictionary, corpus = sys.argv[1], sys.argv[2]
    import jieba
    jieba.setLogLevel(logging.WARNING)
    text = open(corpus, encoding="utf-8").read()
    with tempfile.TemporaryDirectory() as tmp:
        tok = jieba.Tokenizer(dictionary)
        tok.tmp_dir = tmp
        before = rss_mb()
        t0 = time.perf_counter()
        tok.initialize()
        load_s = time.perf_counter() - t0
        added = rss_mb() - before
        passes = []
        for hmm in (False, True):
            t0, c0 = time.perf_counter(), time.thread_time()
            words = sum(1 for _ in tok.cut_for_search(text, HMM=hmm))
            passes.append((time.perf_counter() - t0, time.thread_time() - c0, words))
    (search_s, search_cpu_s, words), (hmm_s, hmm_cpu_s, hmm_words) = passes
    print("load_s=%.4f rss_mb=%.1f search_s=%.4f search_cpu_s=%.4f words=%d hmm_s=%.4f hmm_cpu_s=%.4f hmm_words=%d "
          "bytes=%d" % (load_s, added, search_s, search_cpu_s, words, hmm_s, hmm_cpu_s, hmm_words,
                        len(text.encode("utf-8"))))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""jieba's side of the segmentation benchmark.

usage: jieba_bench.py DICTIONARY CORPUS

Loads DICTIONARY into a fresh jieba tokenizer (no cache from earlier runs),
then runs cut_for_search with HMM off over CORPUS. Prints one line:
"load_s=<seconds> rss_mb=<MiB added by the load> search_s=<seconds>
search_cpu_s=<thread CPU seconds> bytes=<n> words=<n>". Times are taken with
the monotonic clock and this thread's CPU clock, as the other side does.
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
        t0, c0 = time.perf_counter(), time.thread_time()
        words = sum(1 for _ in tok.cut_for_search(text, HMM=False))
        search_s, search_cpu_s = time.perf_counter() - t0, time.thread_time() - c0
    print("load_s=%.4f rss_mb=%.1f search_s=%.4f search_cpu_s=%.4f bytes=%d words=%d"
          % (load_s, added, search_s, search_cpu_s, len(text.encode("utf-8")), words))


if __name__ == "__main__":
    main()

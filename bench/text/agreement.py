#!/usr/bin/python3
"""Token agreement of our segmentation modes with jieba's (HMM on).

usage: agreement.py DICTIONARY CORPUS BENCH_TEXT

For each mode pair (ours / jieba): engine (the search engine mode) /
cut_for_search, precise / cut, full / cut(cut_all=True), and for comparison
our default search listing / cut_for_search, runs `BENCH_TEXT words MODE
DICTIONARY CORPUS` and jieba on the same text and prints the F1 of the two
lists, with precision and recall. The default listing follows a fixed rule of
its own (least cost, every shorter word listed, no unknown-word model), so
its row is shown but not held to agreement. In the precise and full modes every word of both lists is placed
in the text (at the first place, at or after the previous word's start,
where it stands; Latin letters compared without case) and the F1 is that of
the two multisets of (start, end) places. The search listings (engine and
default) put a word's shorter words before it, so there the F1 is that of
the multisets of words (Latin letters without case). Exits 1 when a side fails or a word cannot be
placed.
"""
import logging
import subprocess
import sys
import tempfile
from collections import Counter


def place(text, words):
    """(start, end) of each word, in order; raises ValueError for a word not found."""
    low = text.lower()
    out, start = [], 0
    for w in words:
        if not w:
            continue
        at = low.find(w.lower(), start)
        if at < 0:
            raise ValueError("word %r not found after offset %d" % (w, start))
        out.append((at, at + len(w)))
        start = at
    return out


def f1(ours, theirs):
    a, b = Counter(ours), Counter(theirs)
    common = sum((a & b).values())
    p = common / max(1, sum(a.values()))
    r = common / max(1, sum(b.values()))
    return (2 * p * r / (p + r) if p + r else 0.0), p, r


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    dictionary, corpus, bench = sys.argv[1:]
    import jieba
    jieba.setLogLevel(logging.WARNING)
    text = open(corpus, encoding="utf-8").read()
    with tempfile.TemporaryDirectory() as tmp:
        tok = jieba.Tokenizer(dictionary)
        tok.tmp_dir = tmp
        tok.initialize()
        theirs = {
            "search": list(tok.cut_for_search(text, HMM=True)),
            "precise": list(tok.cut(text, HMM=True)),
            "full": list(tok.cut(text, cut_all=True)),
        }
    status = 0
    # our mode, jieba's listing, label
    pairs = (("engine", "search", "engine"), ("precise", "precise", "precise"), ("full", "full", "full"),
             ("search", "search", "default"))
    for mode, their_mode, label in pairs:
        run = subprocess.run([bench, "words", mode, dictionary, corpus], capture_output=True, check=True)
        ours = run.stdout.decode("utf-8").split("\0")
        try:
            if their_mode == "search":
                score, p, r = f1([w.lower() for w in ours if w], [w.lower() for w in theirs[their_mode] if w])
            else:
                score, p, r = f1(place(text, ours), place(text, theirs[their_mode]))
        except ValueError as e:
            print("%-8s cannot compare: %s" % (label, e))
            status = 1
            continue
        print("token F1 %-8s %.4f  (precision %.4f, recall %.4f; ours %d words, jieba %d)%s"
              % (label, score, p, r, len([w for w in ours if w]), len([w for w in theirs[their_mode] if w]),
                 "  our default search listing, for comparison" if mode == "search" else ""))
    return status


if __name__ == "__main__":
    sys.exit(main())

#!/bin/sh
# Data file interop between our engine/codec (store_tool) and the reference
# bbolt + Go gob (gobolt). Usage: run_interop.sh <store_tool> <gobolt source dir> <work dir>
set -eu
tool=$1; src=$2; work=$3
if ! command -v go >/dev/null 2>&1 || [ ! -f /usr/share/gocode/src/go.etcd.io/bbolt/db.go ]; then
  echo "FAIL: the Go toolchain or the bbolt sources are missing (golang-go, golang-github-coreos-bbolt-dev): run scripts/install-deps" >&2
  exit 1
fi
rm -rf "$work"; mkdir -p "$work"
export GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$work/../go-cache" GOFLAGS=
(cd "$src" && go build -o "$work/gobolt" .)
gobolt="$work/gobolt"
fails=0
step() { echo "== $*"; }
bad() { echo "FAIL: $*"; fails=$((fails + 1)); }

step "the same workload written by the reference and by us"
"$gobolt" write "$work/go.db"
"$tool" write "$work/ours.db"

step "bbolt's Check and ours on both files"
"$gobolt" check "$work/ours.db" || bad "bbolt Check reports problems in our file"
"$gobolt" check "$work/go.db" || bad "bbolt Check reports problems in its own file"
"$tool" check "$work/go.db" || bad "our check reports problems in the reference file"
"$tool" check "$work/ours.db" || bad "our check reports problems in our file"

step "every record reads the same through both readers, and both files hold the same content"
"$gobolt" dump "$work/go.db" > "$work/go-by-go.txt"
"$tool" dump "$work/go.db" > "$work/go-by-us.txt"
"$gobolt" dump "$work/ours.db" > "$work/ours-by-go.txt"
"$tool" dump "$work/ours.db" > "$work/ours-by-us.txt"
test "$(wc -l < "$work/go-by-go.txt")" -gt 250 || bad "reference dump is unexpectedly short"
! grep -q undecodable "$work"/*.txt || bad "some records did not decode"
cmp -s "$work/go-by-go.txt" "$work/go-by-us.txt" || { bad "we read the reference file differently"; diff "$work/go-by-go.txt" "$work/go-by-us.txt" | head -20; }
cmp -s "$work/ours-by-go.txt" "$work/ours-by-us.txt" || { bad "the reference reads our file differently"; diff "$work/ours-by-go.txt" "$work/ours-by-us.txt" | head -20; }
cmp -s "$work/go-by-go.txt" "$work/ours-by-go.txt" || { bad "the two files differ in content"; diff "$work/go-by-go.txt" "$work/ours-by-go.txt" | head -20; }

step "we can keep writing to the reference file, and it stays valid for bbolt"
cp "$work/go.db" "$work/go-then-ours.db"
"$tool" write "$work/go-then-ours.db"
"$gobolt" check "$work/go-then-ours.db" || bad "bbolt Check fails after we wrote to its file"
"$gobolt" dump "$work/go-then-ours.db" > "$work/mixed-by-go.txt"
"$tool" dump "$work/go-then-ours.db" > "$work/mixed-by-us.txt"
cmp -s "$work/mixed-by-go.txt" "$work/mixed-by-us.txt" || bad "mixed file reads differently"

step "record streams are byte-identical to Go's for the same values"
for kind in env project doc out out-cookie; do
  "$gobolt" gob "$kind" > "$work/gob-$kind.go"
  "$tool" gob "$kind" > "$work/gob-$kind.ours"
  cmp -s "$work/gob-$kind.go" "$work/gob-$kind.ours" || { bad "stream for $kind differs"; od -An -tx1 "$work/gob-$kind.go" | head -8; echo; od -An -tx1 "$work/gob-$kind.ours" | head -8; }
done

if [ "$fails" -ne 0 ]; then
  echo "$fails interop failure(s)"
  exit 1
fi
echo "interop OK"

# Helpers shared by the benchmark scripts (sourced).

# True when BENCH_QUICK asks for a short pass.
bench_quick() { [ -n "${BENCH_QUICK:-}" ] && [ "${BENCH_QUICK}" != 0 ]; }

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# median VALUE...: the median of the values.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# summary NAME RATIO...: the median ratio over the rounds and its spread.
summary() {
  local name=$1
  shift
  printf '%-52s median %.2f  spread %.2f..%.2f  (%d rounds)\n' "$name" "$(median "$@")" \
    "$(printf '%s\n' "$@" | sort -g | head -n 1)" "$(printf '%s\n' "$@" | sort -g | tail -n 1)" $#
}

# ab_rps AB_ARGS...: requests per second from `ab -q`; fails, saying why on
# stderr, when ab failed or any request failed or was answered other than 2xx.
ab_rps() {
  local out
  if ! out=$(ab -q "$@" 2>&1); then
    printf 'ab %s failed:\n%s\n' "$*" "$(tail -n 3 <<<"$out")" >&2
    return 1
  fi
  awk -v args="$*" '/^Requests per second/ { r = $4 } /^Failed requests/ { f = $3 }
    /^Non-2xx responses/ { n = $3 } /^Complete requests/ { c = $3 }
    END { if (r == "" || f + 0 > 0 || n + 0 > 0) {
            printf "ab %s: %d complete, %d failed, %d not 2xx\n", args, c, f, n > "/dev/stderr"; exit 1 }
          print r }' <<<"$out"
}

# wrk_rps WRK_ARGS...: requests per second from wrk; fails, saying why on
# stderr, when wrk failed, met socket errors, or got answers other than 2xx.
wrk_rps() {
  local out
  if ! out=$(wrk "$@" 2>&1); then
    printf 'wrk %s failed:\n%s\n' "$*" "$(tail -n 3 <<<"$out")" >&2
    return 1
  fi
  awk -v args="$*" '/Requests\/sec/ { r = $2 } /Non-2xx or 3xx responses/ { n = $5 } /Socket errors/ { e = $0 }
    END { if (r == "" || n + 0 > 0 || e != "") {
            printf "wrk %s: %d not 2xx/3xx; %s\n", args, n, e > "/dev/stderr"; exit 1 }
          print r }' <<<"$out"
}

#!/usr/bin/env bash
# How responsive the SWT shell stays while the bridge works: the shell program of ./run shell
# (tools/shell.sh, under a private Xvfb) runs a 50 ms SWT timer and prints its longest gap while
# SWT's loop runs alone (the reference, before the library is loaded), during startClientApp,
# during the opening of a module and an object, and during a document load that the server makes
# a job of at least 3.6 s. Goal: no gap above 150 ms outside startClientApp (the ratio is the
# longest gap over 150 ms).
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
source "$(dirname "$0")/report.bash"
command -v Xvfb >/dev/null || bench_fail "Xvfb is not installed"
out=$(mktemp "${TMPDIR:-/tmp}/ks-shell-timers.XXXXXX")
trap 'rm -f "$out"' EXIT
BUILD=$BUILD bash "$(dirname "$0")/../tools/shell.sh" >"$out" 2>&1 || { tail -40 "$out" >&2; bench_fail "the shell program failed"; }

# The largest figure of a phase over both rounds.
gap() { sed -n "s/^ *timer gap: $1 \([0-9]*\) ms.*/\1/p" "$out" | sort -n | tail -1; }
alone=$(gap "SWT loop alone")
[ -n "$alone" ] || bench_fail "the shell printed no timer figures (no SWT window?)"
printf '%-36s %6s ms\n' "SWT loop alone (reference)" "$alone"
for phase in startClientApp opening "long server job"; do
  printf '%-36s %6s ms\n' "$phase" "$(gap "$phase")"
done
for phase in opening "long server job"; do
  ms=$(gap "$phase")
  bench_result "SWT timer longest gap, $phase (of 150 ms)" "SWT loop alone ${alone} ms" \
    "$(awk "BEGIN {printf \"%.2f\", $ms / 150}")" "<=1"
done

#!/bin/sh
# Runs the reader's fuzzer: 60 seconds when $CI is set, a few seconds otherwise. New inputs go
# to a scratch directory; the committed corpus is only read.
set -eu
fuzzer=$1
corpus=$2
seconds=5
if [ -n "${CI:-}" ]; then seconds=60; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# not exec: the trap must still run when the fuzzer is done
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=8192 \
    -print_final_stats=1 "$scratch" "$corpus"

#!/bin/sh
# Starts a server, loads one of its pages in headless Chromium, checks the page as the browser
# built it and leaves a screenshot of it.
#
#   page-screenshot.sh SERVER_NAME URL_PATTERN PAGE_NAME PAGE_PATH SHOT WANT... -- COMMAND...
#
# COMMAND starts the server, which prints its URL (matched by the grep pattern URL_PATTERN)
# on standard output; the page is that URL followed by PAGE_PATH. Each WANT is a text the page
# must contain; SERVER_NAME and PAGE_NAME name the two in messages. The PNG goes to SHOT.
#
# Exits 77 (skipped) when Chromium is not installed or cannot start here.
set -eu
server=$1 pattern=$2 page=$3 path=$4 shot=$5
shift 5
wants=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    wants="$wants$1
"
    shift
done
[ $# -gt 0 ] && shift

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "chromium is not installed: skipped"
    exit 77
fi

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$@" >"$work/out" 2>"$work/log" &
pid=$!
url=
for _ in $(seq 100); do
    url=$(grep -o "$pattern" "$work/out" || true)
    [ -n "$url" ] && break
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "$server printed no URL"; cat "$work/log"; exit 1
fi

set -- --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-dev-shm-usage
# A browser that cannot start here at all (no display libraries, a locked-down container) is
# not a fault of the page: skipped, with what it said.
if ! timeout 120 "$browser" "$@" --user-data-dir="$work/profile-probe" --dump-dom about:blank >"$work/probe" 2>"$work/probe.log" ||
   ! grep -q '<html' "$work/probe"; then
    echo "chromium does not run here: skipped"; tail -20 "$work/probe.log"
    exit 77
fi
timeout 120 "$browser" "$@" --user-data-dir="$work/profile-dom" --dump-dom "$url$path" >"$work/dom" 2>"$work/browser.log" || {
    echo "chromium failed"; tail -20 "$work/browser.log"; exit 1; }
while IFS= read -r want; do
    [ -n "$want" ] || continue
    if ! grep -qF "$want" "$work/dom"; then
        echo "the $page as the browser built it lacks: $want"; cat "$work/dom"; exit 1
    fi
done <<WANTS
$wants
WANTS

mkdir -p "$(dirname "$shot")"
rm -f "$shot"
timeout 120 "$browser" "$@" --user-data-dir="$work/profile-shot" --hide-scrollbars --window-size=800,600 \
    --screenshot="$shot" "$url$path" >>"$work/browser.log" 2>&1 || {
    echo "chromium failed"; tail -20 "$work/browser.log"; exit 1; }
if [ ! -s "$shot" ] || [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "no PNG screenshot at $shot"; exit 1
fi
echo "screenshot: $shot ($(wc -c <"$shot") bytes)"

#!/bin/sh
# Loads the Perl demo's main page in headless Chromium: the page must come with what its Perl
# package binds, and a screenshot of it is left in the artefact directory.
#
#   demo-screenshot.sh VANTLEPERL DEMO_SCRIPT ARTEFACT_DIR
#
# Exits 77 (skipped) when Chromium is not installed or cannot start here.
set -eu
vantleperl=$1 script=$2 artefacts=$3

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

"$vantleperl" "$script" 0 >"$work/out" 2>"$work/log" &
pid=$!
url=
for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/Guestbook' "$work/out" || true)
    [ -n "$url" ] && break
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "vantleperl printed no URL"; cat "$work/log"; exit 1
fi

set -- --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-dev-shm-usage
if ! timeout 120 "$browser" "$@" --user-data-dir="$work/profile-probe" --dump-dom about:blank >"$work/probe" 2>"$work/probe.log" ||
   ! grep -q '<html' "$work/probe"; then
    echo "chromium does not run here: skipped"; tail -20 "$work/probe.log"
    exit 77
fi
timeout 120 "$browser" "$@" --user-data-dir="$work/profile-dom" --dump-dom "$url/Main" >"$work/dom" 2>"$work/browser.log" || {
    echo "chromium failed"; tail -20 "$work/browser.log"; exit 1; }
for want in '<h1>Guestbook</h1>' 'Visit number 1 of this session.' 'Sign the guestbook'; do
    if ! grep -qF "$want" "$work/dom"; then
        echo "the main page as the browser built it lacks: $want"; cat "$work/dom"; exit 1
    fi
done

mkdir -p "$artefacts"
shot="$artefacts/vantle-demo-main.png"
rm -f "$shot"
timeout 120 "$browser" "$@" --user-data-dir="$work/profile-shot" --hide-scrollbars --window-size=800,600 \
    --screenshot="$shot" "$url/Main" >>"$work/browser.log" 2>&1 || {
    echo "chromium failed"; tail -20 "$work/browser.log"; exit 1; }
if [ ! -s "$shot" ] || [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "no PNG screenshot at $shot"; exit 1
fi
echo "screenshot: $shot ($(wc -c <"$shot") bytes)"

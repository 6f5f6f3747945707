#!/bin/sh
# Loads the Perl demo's main page in headless Chromium: the page must come with what its Perl
# package binds, and a screenshot of it is left in the artefact directory.
#
#   demo-screenshot.sh VANTLEPERL DEMO_SCRIPT ARTEFACT_DIR
#
# Exits 77 (skipped) when Chromium is not installed or cannot start here.
set -eu
vantleperl=$1 script=$2 artefacts=$3

exec "$(dirname "$0")/../../lib/page-screenshot.sh" vantleperl 'http://127\.0\.0\.1:[0-9]*/Guestbook' \
    "main page" /Main "$artefacts/vantle-demo-main.png" \
    '<h1>Guestbook</h1>' 'Visit number 1 of this session.' 'Sign the guestbook' \
    -- "$vantleperl" "$script" 0

#!/bin/sh
# Loads the Gate example's login page in headless Chromium: the page must come with its form,
# and a screenshot of it is left in the artefact directory.
#
#   login-page-screenshot.sh LAUNCHER PORTCULL_LIB GATE_LIB GATE_DIR ARTEFACT_DIR
#
# Exits 77 (skipped) when Chromium is not installed or cannot start here.
set -eu
launcher=$1 portcull=$2 gate=$3 gatedir=$4 artefacts=$5

exec "$(dirname "$0")/../../lib/page-screenshot.sh" "the launcher" 'http://127\.0\.0\.1:[0-9]*/Gate' \
    "login page" /Club "$artefacts/login-page.png" \
    'type="password"' 'type="submit"' 'Log in to Gate &amp; club' \
    -- "$launcher" --load "$portcull" --load "$gate" --class PortcullApplication \
    --dir "$gatedir" --port 0 --no-host-lookup

#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Halvorn needs, and the Node packages
# of the sync tests' server.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/packages.sh
. "$here/packages.sh"

mapfile -t missing < <(halvorn_missing_packages "${halvorn_packages[@]}")
# The sync tests' CouchDB-protocol server runs on Node; a Node from elsewhere (with its npm) is fine.
command -v node >/dev/null 2>&1 || command -v nodejs >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
halvorn_apt_install bootstrap "${missing[@]}"

# The test server, exactly as the committed lock pins it. Install scripts never run: one of its
# optional dependencies would fetch a binary from outside the registry.
couch="$(dirname "$here")/testing/couch-server"
stamp="$couch/node_modules/.installed-lock"
if ! cmp -s "$couch/package-lock.json" "$stamp"; then
  echo "bootstrap: installing the test server in $couch" >&2
  (cd "$couch" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$couch/package-lock.json" "$stamp"
fi

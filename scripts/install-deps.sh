#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Idempotent and quiet when everything is already there.
# --tests also installs what only the tests use (a PostgreSQL server, a browser).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev sqlite3 libpq-dev
  libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev fonts-liberation
  libssl-dev
  libcpp-httplib-dev nlohmann-json3-dev
  libwmf-bin cups-client poppler-utils
  time
)

# Only for the tests: a throwaway PostgreSQL server (scripts/with-postgres.sh),
# and a real browser with its driver for the review pages.
TEST_PACKAGES=(
  postgresql
  chromium chromium-driver python3-selenium openssl
)

if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: these packages are missing and you are not root: ${missing[*]}" >&2
    echo "install-deps: install them with apt-get as root, then run this again." >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

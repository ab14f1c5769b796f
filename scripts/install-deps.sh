#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run, and
# makes the locales the program speaks (es_CO.UTF-8; en_US.UTF-8 for the tests
# that pin English). Idempotent and quiet when everything is already there.
# --tests also installs what only the tests use (a PostgreSQL server).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev sqlite3 libpq-dev
  libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev fonts-liberation
  libssl-dev
  libwmf-bin cups-client poppler-utils
  time
  gettext locales libc-l10n
)

# Generated locales belong to no package: each is made here when missing.
LOCALES=(es_CO.UTF-8 en_US.UTF-8)

# Only for the tests: a throwaway PostgreSQL server (scripts/with-postgres.sh).
TEST_PACKAGES=(
  postgresql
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

# "es_CO.UTF-8" is listed by `locale -a` as "es_CO.utf8".
missing_locales=()
for l in "${LOCALES[@]}"; do
  listed="${l%%.*}.utf8"
  if ! LC_ALL=C locale -a 2>/dev/null | grep -qx "$listed"; then
    missing_locales+=("$l")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing and you are not root: ${missing[*]} ${missing_locales[*]}" >&2
    echo "install-deps: run this script as root, then run it again as yourself." >&2
    exit 1
  fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "install-deps: generating the locales ${missing_locales[*]}" >&2
  for l in "${missing_locales[@]}"; do
    # Kept in /etc/locale.gen so that a later locale-gen keeps making it.
    if ! grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null; then
      if grep -qx "# *$l UTF-8" /etc/locale.gen 2>/dev/null; then
        $SUDO sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
      else
        echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
      fi
    fi
  done
  $SUDO locale-gen >/dev/null
fi

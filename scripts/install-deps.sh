#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test, and
# makes the locales the program speaks. Idempotent and quiet when everything
# is already there.
#
#   bash scripts/install-deps.sh            what building and running srfs1 needs
#   bash scripts/install-deps.sh --tests    that, and what the tests and the checks need
#   bash scripts/install-deps.sh --list [--tests]   print the declared packages, one a line
#
# Packages are installed without their recommendations, so every package a
# program or a test opens must be listed here (or be a dependency of one that
# is); .ci/run checks that under strace.
set -euo pipefail

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$0"
}

# Building (git for the commit in the version), running and the demo
# (libcrypto reads openssl's /etc/ssl/openssl.cnf when it is there); the
# message catalogs (gettext builds them; locales makes the Spanish locale and
# libc-l10n brings the system's own messages in Spanish); ICU for the numbers
# of the screens in the user's locale; the spreadsheets: writing .xlsx, and
# reading one (its zip and its XML).
PACKAGES=(
  build-essential cmake pkg-config git
  libsqlite3-dev sqlite3 libpq-dev
  libfmt-dev libcli11-dev
  libcairo2-dev fonts-liberation
  libssl-dev openssl
  libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev libicu-dev
  cups-client poppler-utils
  time
  gettext locales libc-l10n
  libxlsxwriter-dev libzip-dev libexpat1-dev
)

# Generated locales belong to no package, so nothing else would notice one
# missing on a fresh machine: each is made here when `locale -a` lacks it.
# es_CO.UTF-8 is the program's Spanish; the tests pin English under en_US.UTF-8.
LOCALES=(es_CO.UTF-8 en_US.UTF-8)

# Only the tests and the checks: a throwaway PostgreSQL server
# (scripts/with-postgres.sh), the test framework, the page-file converter
# that reads the report's metafiles back (with the fonts it cannot start
# without), the bold italic serif face a report test asks for, the call tracer
# of the package check and its package lists (see below), the formatter and
# the linter; a real browser and its driver for the review pages (with the
# Python start-up file and the library of a helper the browser runs, which
# the package check sees them open); a spreadsheet reader that checks the
# program's .xlsx and writes the ones it imports; the extended-attribute
# library that cp and mv open when the tests copy a file with them.
TEST_PACKAGES=(
  postgresql
  libgtest-dev libgmock-dev
  libwmf-bin fonts-urw-base35
  fonts-dejavu-extra
  strace
  clang-format clang-tidy-16
  chromium chromium-driver python3-selenium
  python3-setuptools libsmartcols1
  python3-openpyxl
  libattr1
)

tests=0 list=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --list) list=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install-deps: unknown option $arg; see 'bash scripts/install-deps.sh --help'." >&2; exit 2 ;;
  esac
done

wanted=("${PACKAGES[@]}")
[ "$tests" -eq 1 ] && wanted+=("${TEST_PACKAGES[@]}")
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The package check asks apt which package depends on which: with the tests,
# apt's package lists must be there even when nothing is missing.
lists_missing=0
if [ "$tests" -eq 1 ] && ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  lists_missing=1
fi
# "es_CO.UTF-8" is listed by `locale -a` as "es_CO.utf8".
missing_locales=()
for l in "${LOCALES[@]}"; do
  if ! LC_ALL=C locale -a 2>/dev/null | grep -qx "${l%%.*}.utf8"; then
    missing_locales+=("$l")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ "$lists_missing" -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: these packages or locales are missing and you are not root: ${missing[*]:-} ${missing_locales[*]:-}" >&2
    echo "install-deps: run this script as root (or install them with apt-get as root), then run it again." >&2
    exit 1
  fi
fi
# apt's and locale-gen's own chatter is shown only when they fail.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
APT=(env DEBIAN_FRONTEND=noninteractive apt-get)  # sudo does not pass the environment on
if [ ${#missing[@]} -gt 0 ] || [ "$lists_missing" -eq 1 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}" >&2
  else
    echo "install-deps: fetching apt's package lists" >&2
  fi
  if ! $SUDO "${APT[@]}" update -qq >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: apt-get update failed; check the network and apt's sources, then run this again." >&2
    exit 1
  fi
  if [ ${#missing[@]} -gt 0 ] && ! $SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: apt-get could not install ${missing[*]}; see apt's messages above." >&2
    exit 1
  fi
fi

if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "install-deps: generating the locales ${missing_locales[*]}" >&2
  for l in "${missing_locales[@]}"; do
    # Kept in /etc/locale.gen, so that a later locale-gen makes it again.
    if ! grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null; then
      if grep -qx "# *$l UTF-8" /etc/locale.gen 2>/dev/null; then
        $SUDO sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
      else
        echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
      fi
    fi
  done
  if ! $SUDO locale-gen >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: locale-gen could not make ${missing_locales[*]}; see its messages above." >&2
    exit 1
  fi
fi

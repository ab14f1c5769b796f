#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo company in out/demo.db,
# runs the semester recalculation on it in web mode and shows the result.
# It builds only the program and its libraries, quietly unless the build fails.
# SRFS1=PATH runs that srfs1 (an installed or unpacked one) instead of building.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${SRFS_BUILD_DIR:-build}"
if [ -z "${SRFS1:-}" ]; then
  # Only the program and its libraries.
  echo "demo: building srfs1 ..." >&2
  bash scripts/build.sh --quiet srfs1
  SRFS1="$BUILD_DIR/srfs1"
fi

mkdir -p out
rm -f out/demo.db out/demo.db-wal out/demo.db-shm out/SRFS1.txt out/SRFS1.wsy out/SRFS1[0-9]*.wmf out/SRFS1.pdf out/report.pdf
"$SRFS1" init out/demo.db
"$SRFS1" demo out/demo.db
# The printed report first, as a dry run (so both outputs show the same
# percentages before the run): interactive mode without a terminal takes the
# dialog's defaults; its messages go to out/report-run.log, in English (C
# locale) because the preview's file name is read from them.
LC_ALL=C LANGUAGE= "$SRFS1" run out/demo.db --dry-run --from 2016-01-01 --to 2016-06-30 --destination MetaFile --file out/SRFS1 \
    --yes </dev/null 2>out/report-run.log
preview="$(sed -n 's/^srfs1: print preview: \(.*\) ([0-9]* pages\{0,1\})$/\1/p' out/report-run.log)"
if [ -n "$preview" ] && [ -f "$preview" ]; then
    cp "$preview" out/report.pdf
fi
"$SRFS1" run out/demo.db --web --from 2016-01-01 --to 2016-06-30 --pathbase out/

echo
echo "== Text file out/SRFS1.txt (one line per calculated employee)"
tr -d '\r' < out/SRFS1.txt
echo
echo "== Where everything is"
echo "  database:   out/demo.db  (srfs1 export out/demo.db EMP shows the new percentages)"
echo "  text file:  out/SRFS1.txt"
if [ -f out/report.pdf ]; then
    echo "  report:     out/report.pdf  (page files out/SRFS1001.wmf ..., page list out/SRFS1.wsy)"
fi
echo "  trace:      $SRFS1 trace out/demo.db   (rows of the RRU table, $("$SRFS1" trace out/demo.db | wc -l) lines)"
echo "  one employee explained: $SRFS1 explain out/demo.db 1001 --from 2016-01-01 --to 2016-06-30"
echo "  parameters: $SRFS1 params out/demo.db --employee 1001"

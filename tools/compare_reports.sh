#!/usr/bin/env bash
# Compares two reports of simple_bench from different builds of the same commit
# (tools/report/report_compare.py says what may differ).
# Usage: tools/compare_reports.sh REFERENCE OTHER
# Exits 0 when the reports agree, 1 with the first difference of each case.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 REFERENCE OTHER" >&2
  exit 2
fi
exec /usr/bin/python3 -B "$(dirname "$0")/report/reports.py" compare "$1" "$2"

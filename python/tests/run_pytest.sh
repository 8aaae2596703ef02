#!/bin/sh
# Runs pytest with the given interpreter: run_pytest.sh PYTHON [pytest arguments].
# Exits 77 (skipped, for CTest) when that interpreter has no pytest.
python=$1
shift
if ! "$python" -c 'import pytest' 2>/dev/null; then
  echo "skipped: $python has no pytest (Debian package python3-pytest)"
  exit 77
fi
exec "$python" -m pytest -q -p no:cacheprovider "$@"

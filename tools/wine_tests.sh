#!/usr/bin/env bash
# Runs the Windows test suite under Wine, headless, then the cross-system
# comparison of the Linux and the Windows worker.
#   tools/wine_tests.sh WINDOWS_TEST_TREE LINUX_RELEASE_TREE [JOBS]
# A private Wine prefix lives in the Windows tree; one Wine server is kept
# running for the whole run (each process then starts in a few hundredths of
# a second instead of seconds) and is ended at the end.
set -euo pipefail
tree=$(realpath "$1")
linux=$(realpath "$2")
jobs=${3:-2}
here=$(dirname "$(realpath "$0")")
export WINEPREFIX="$tree/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
mkdir -p "$WINEPREFIX"

# The first Wine process starts the prefix's services, which inherit its
# standard streams: they must not hold the caller's output open.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

(cd "$tree" && ctest -LE large --output-on-failure -j "$jobs" --timeout 600)
"$here/compare_systems.py" "$linux" "$tree" "$jobs"

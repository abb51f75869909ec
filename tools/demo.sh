#!/usr/bin/env bash
# Runs the worker once on a sample volume, as a host application would:
# the worker and its parameter file side by side in demo/, a phantom volume,
# "Manual" thresholds and execution requested.
#   usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: tools/demo.sh BUILD_DIR}"
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="$root/demo"

rm -rf "$demo"
mkdir -p "$demo"
cp "$build/volseg" "$demo/volseg"
"$build/make_phantom" --out "$demo/phantom.f3dt" --width 128 --height 96 --depth 48 --seed 1
cat > "$demo/volsegPAR.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Parameters>
  <IN Value="$demo/phantom.f3dt"/>
  <OUT Value="$demo/segmented.f3dt"/>
  <OUTPREV Value="$demo/preview.f2dt"/>
  <Critere Value="Manual"/>
  <type Value="classique"/>
  <nbclasse Value="4"/>
  <nbclasseauto Value="false"/>
  <nbseuil Value="3"/>
  <MS1 Value="60"/>
  <MS2 Value="120"/>
  <MS3 Value="190"/>
  <Axe3D Value="0"/>
  <Plan3D Value="24"/>
  <procExecute Value="true"/>
</Parameters>
XML

echo "== worker output (demo/volseg, parameters in demo/volsegPAR.xml)"
# The worker ends by itself once it has written the segmented volume; a build
# whose pass does not execute yet keeps watching, and is stopped after a while.
status=0
timeout 5 "$demo/volseg" || status=$?
case "$status" in
  0) echo "== worker finished (exit code 0)" ;;
  124) echo "== worker still watching after 5 s; stopped" ;;
  *) echo "== worker failed with exit status $status" >&2; exit 1 ;;
esac
echo "== files in demo/"
ls -l "$demo"

#!/usr/bin/env bash
# The README's first session, run as written, in demo/:
#  1. the worker as a host application runs it: the worker and its parameter
#     file side by side in demo/, a phantom volume, "Manual" thresholds and
#     execution requested; pictures of the source plane beside the preview;
#  2. the commands of the README's walk-through (the lines starting with "$ "
#     between the markers demo:begin and demo:end), run one by one from the
#     repository's root: volseg-run on the phantom and a NIfTI of the result.
#   usage: tools/demo.sh BUILD_DIR   (BUILD_DIR is build/release for the README)
set -euo pipefail
build="${1:?usage: tools/demo.sh BUILD_DIR}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

rm -rf demo
mkdir -p demo && cp "$build/volseg" demo/volseg
"$build/make_phantom" --out demo/phantom.f3dt --width 128 --height 96 --depth 48 --seed 1
# Relative paths in the parameter file are taken from the worker's working
# folder: the worker runs in the repository's root.
cat > demo/volsegPAR.xml <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Parameters>
  <IN Value="demo/phantom.f3dt"/>
  <OUT Value="demo/segmented.f3dt"/>
  <OUTPREV Value="demo/preview.f2dt"/>
  <Critere Value="Manual"/>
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
# The worker ends by itself once it has written the segmented volume; one that
# is still watching after 5 s has gone wrong and is stopped.
status=0
timeout 5 demo/volseg || status=$?
case "$status" in
  0) echo "== worker finished (exit code 0)" ;;
  124) echo "== worker still watching after 5 s; stopped" >&2; exit 1 ;;
  *) echo "== worker failed with exit status $status" >&2; exit 1 ;;
esac
# Pictures: the source plane beside the segmented preview, and the same plane
# of the segmented volume beside the source along the other two axes.
"$build/f2dt_png" --scale 3 demo/preview.png demo/phantom.f3dt:0:24 demo/preview.f2dt
"$build/f2dt_png" --scale 3 demo/segmented_y.png demo/phantom.f3dt:1:48 demo/segmented.f3dt:1:48
"$build/f2dt_png" --scale 3 demo/segmented_x.png demo/phantom.f3dt:2:64 demo/segmented.f3dt:2:64

echo "== the README's walk-through"
walk_through=$(sed -n '/<!-- demo:begin -->/,/<!-- demo:end -->/p' README.md | sed -n 's/^    \$ //p')
[ -n "$walk_through" ] || { echo "no walk-through found in README.md" >&2; exit 1; }
while IFS= read -r command; do
  echo "\$ $command"
  bash -c "set -e; ${command//build\/release/$build}"
done <<< "$walk_through"

echo "== pictures (left: source plane, right: segmented)"
for picture in demo/*.png; do echo "   $picture"; done
echo "== files in demo/"
ls -l demo

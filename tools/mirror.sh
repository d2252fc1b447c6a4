#!/usr/bin/env bash
# Sets up and builds the tree, then shows the camera mirror at work.
#
#   bash tools/mirror.sh            the mirror on a made clip, scored
#   bash tools/mirror.sh --camera   the mirror live on the first camera
#
# Without --camera: for 320 x 240 and 640 x 480 it makes a clip of the
# tracking tests' synthetic head wearing a face photograph (moving,
# turning, leaving the picture on the right and coming back elsewhere,
# its true pose known), runs the Mirror program on it (under xvfb-run when
# no display is set), keeps a picture of every tenth frame and a video of
# what the window showed in build/artefacts/mirror/clip-<size>/, and prints
# the accuracy against the truth (pose, where the glasses were drawn) and
# the frame time. With --camera it needs a display and a camera; its
# pictures and video go to build/artefacts/mirror/camera/ (close the
# window to stop).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$top/build/artefacts/mirror"
bin="$top/build/bin"

if [ "${1:-}" = "--camera" ]; then
  bash "$top/tools/build.sh"
  if [ -z "${DISPLAY:-}" ]; then
    echo "mirror.sh --camera: no display (DISPLAY is not set)" >&2
    exit 1
  fi
  mkdir -p "$out/camera"
  exec "$bin/Mirror" --size 640x480 --save "$out/camera" --report "$out/camera/report.csv"
fi

if [ -z "${KX_MIRROR_UNDER_X:-}" ]; then
  bash "$top/tools/build.sh"
  if [ -z "${DISPLAY:-}" ]; then
    exec env KX_MIRROR_UNDER_X=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
      bash "${BASH_SOURCE[0]}" "$@"
  fi
fi

for size in 320x240 640x480; do
  width=${size%x*}
  height=${size#*x}
  run="$out/clip-$size"
  rm -rf "$run"
  mkdir -p "$run"
  "$bin/MakeMirrorClip" make "$run/clip.avi" "$run/truth.txt" "$width" "$height"
  "$bin/Mirror" --video "$run/clip.avi" --save "$run" --report "$run/report.csv" 2>"$run/log.txt" \
    || { cat "$run/log.txt" >&2; exit 1; }
  "$bin/MakeMirrorClip" score "$run/truth.txt" "$run/report.csv" "$width" "$height"
  echo "  pictures: $run/mirror-*.png (the glasses on the face: $run/mirror-0090.png)"
  echo "  video: $run/mirror.avi"
done

#!/bin/sh
# Decoding speed of the GStreamer plugin against the library's own read
# loop and against GStreamer decoding the same frames as ZMBV in AVI
# (avdec_zmbv). A 1280x720 screen-like clip at 32 bits (BGRx; ZMBV's bgr0),
# every path run as a whole process, best of RUNS, ratios from one run.
#   zormedia/bench/gst/bench_gst.sh [BUILD_DIR] [FRAMES] [RUNS]
set -eu
build=${1:-build/dev}
frames=${2:-600}
runs=${3:-5}
tool=$build/zormedia/gst/tests/zor_fixture_tool
[ -x "$tool" ] || { echo "build zor_fixture_tool and gstzormedia in $build first" >&2; exit 2; }
export GST_PLUGIN_PATH="$build/zormedia/gst"
export GST_REGISTRY="$build/zormedia/gst/tests/gst-registry.bin"
dir=$(mktemp -d /tmp/zorbench-XXXXXX)
trap 'rm -rf "$dir"' EXIT

"$tool" make "$dir/clip.zor" 1280 720 32 "$frames" 30 0 0 screen >/dev/null
"$tool" raw "$dir/clip.zor" "$dir/clip.bgr0" >/dev/null
ffmpeg -v error -f rawvideo -pix_fmt bgr0 -s 1280x720 -r 30 -i "$dir/clip.bgr0" -c:v zmbv "$dir/clip.avi"
rm -f "$dir/clip.bgr0"
gst-inspect-1.0 zormedia >/dev/null  # registry up to date before timing

best() {  # command...: prints the best wall time in seconds over $runs runs
  b=""
  i=0
  while [ $i -lt "$runs" ]; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-999999}" | awk '{t = $2 - $1; print (t < $3) ? t : $3}')
    i=$((i + 1))
  done
  echo "$b"
}

lib=$(best "$tool" decode "$dir/clip.zor")
plugin=$(best gst-launch-1.0 -q filesrc location="$dir/clip.zor" ! decodebin ! fakesink)
# A queue that holds many frames keeps every buffer of the decoder's ring
# busy: the decoder then copies the reference for each frame.
held=$(best gst-launch-1.0 -q filesrc location="$dir/clip.zor" ! decodebin ! queue max-size-buffers=100 ! fakesink)
zmbv=$(best gst-launch-1.0 -q filesrc location="$dir/clip.avi" ! decodebin ! fakesink)
empty=$(best gst-launch-1.0 -q fakesrc num-buffers=1 ! fakesink)

echo "1280x720, $frames frames, BGRx; ZOR $(stat -c %s "$dir/clip.zor") bytes, ZMBV AVI $(stat -c %s "$dir/clip.avi") bytes"
awk -v lib="$lib" -v plugin="$plugin" -v zmbv="$zmbv" -v held="$held" -v empty="$empty" -v n="$frames" 'BEGIN {
  printf "library read loop            %7.3f s  %6.2f ms/frame\n", lib, 1000 * lib / n
  printf "gst decodebin (zordemux/dec) %7.3f s  %6.2f ms/frame  %.2fx the library\n", plugin, 1000 * plugin / n, plugin / lib
  printf "  ... frames held downstream %7.3f s  %6.2f ms/frame  %.2fx the library\n", held, 1000 * held / n, held / lib
  printf "gst decodebin (avdec_zmbv)   %7.3f s  %6.2f ms/frame  %.2fx the library\n", zmbv, 1000 * zmbv / n, zmbv / lib
  printf "gst-launch-1.0 start-up      %7.3f s  (included in both gst figures)\n", empty
  printf "plugin / library %.2f (target <= 1.20), plugin / zmbv %.2f (target < 1)\n", plugin / lib, plugin / zmbv
}'

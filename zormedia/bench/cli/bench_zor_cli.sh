#!/bin/bash
# Benchmarks of the zor tool against ffmpeg on the same screen-like clip,
# all in one run so that the ratios hold on a shared, noisy machine.
#
#   zormedia/bench/cli/bench_zor_cli.sh [ZOR_BINARY] [SECONDS]
#
# 1. zor encode (-j 1, -j 4, -j N) of a 1280x720 clip against ffmpeg's zmbv
#    encoder and lossless libx264rgb (ultrafast): wall time, output size.
# 2. zor decode to MKV (FFV1) against ffmpeg decoding the zmbv AVI to the
#    same MKV, and to nothing.
# 3. A 1920x1080 30 fps capture under Xvfb for 20 s on one job, with a
#    window playing video on the screen: frames captured and dropped.
set -eu

ZOR=${1:-build/bench/zormedia/cli/zor}
SECONDS_OF_CLIP=${2:-10}
JOBS_MAX=$(nproc)
work=$(mktemp -d)
trap 'kill $xpid $ppid 2>/dev/null || true; rm -rf "$work"' EXIT
xpid=""; ppid=""

# Wall seconds of a command (output discarded).
wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
size() { stat -c %s "$1"; }

# A desktop: flat background, a window playing video that drifts slowly,
# a field of cells that changes a little each frame, a static panel.
echo "making a ${SECONDS_OF_CLIP} s 1280x720 30 fps screen-like clip..."
ffmpeg -nostdin -v error -y \
  -f lavfi -i "color=c=0xd8d8d8:s=1280x720:r=30[bg];
               testsrc2=s=400x224:r=30[win];
               life=s=360x280:r=30:mold=10:ratio=0.08:seed=7:death_color=#303030:life_color=#f0f0f0[cells];
               rgbtestsrc=s=240x160:r=30[panel];
               [bg][win]overlay=x='80+t*12':y=90[a];
               [a][cells]overlay=x=820:y=380[b];
               [b][panel]overlay=x=60:y=480,format=bgr0" \
  -t "$SECONDS_OF_CLIP" -c:v rawvideo "$work/screen.nut"
frames=$((SECONDS_OF_CLIP * 30))

printf "\n== encode, %d frames 1280x720 (input: raw pictures)\n" "$frames"
printf "%-44s %8s %12s %10s\n" command seconds bytes "x zmbv"
t_zmbv=$(wall ffmpeg -nostdin -y -i "$work/screen.nut" -c:v zmbv "$work/zmbv.avi")
s_zmbv=$(size "$work/zmbv.avi")
row() { printf "%-44s %8s %12s %10s\n" "$1" "$2" "$3" "$(awk -v a="$t_zmbv" -v b="$2" 'BEGIN { printf "%.1f", a / b }')"; }
row "ffmpeg -c:v zmbv (32 bits)" "$t_zmbv" "$s_zmbv"
t=$(wall ffmpeg -nostdin -y -i "$work/screen.nut" -c:v libx264rgb -qp 0 -preset ultrafast "$work/x264.mkv")
row "ffmpeg -c:v libx264rgb -qp 0 ultrafast" "$t" "$(size "$work/x264.mkv")"
for j in 1 4 "$JOBS_MAX"; do
  t=$(wall "$ZOR" encode -q -j "$j" "$work/screen.nut" "$work/j$j.zor")
  row "zor encode -j $j (24 bits)" "$t" "$(size "$work/j$j.zor")"
done
t=$(wall "$ZOR" encode -q -j 1 -b 32 "$work/screen.nut" "$work/b32.zor")
row "zor encode -j 1 -b 32" "$t" "$(size "$work/b32.zor")"
cmp -s "$work/j1.zor" "$work/j4.zor" && echo "(-j 1 and -j 4 wrote the same bytes)"

printf "\n== decode to MKV (FFV1)\n"
t=$(wall "$ZOR" decode -q "$work/j1.zor" "$work/zor.mkv")
printf "%-44s %8s\n" "zor decode to .mkv" "$t"
t=$(wall ffmpeg -nostdin -y -i "$work/zmbv.avi" -c:v ffv1 -level 3 -slicecrc 1 "$work/zmbv.mkv")
printf "%-44s %8s\n" "ffmpeg zmbv.avi to .mkv (ffv1 level 3)" "$t"
t=$(wall ffmpeg -nostdin -i "$work/zmbv.avi" -f null -)
printf "%-44s %8s\n" "ffmpeg zmbv.avi decode only" "$t"
t=$(wall "$ZOR" check -q "$work/j1.zor")
printf "%-44s %8s\n" "zor check (decode and code again)" "$t"

printf "\n== capture, 1920x1080 at 30 fps under Xvfb, 20 s, -j 1\n"
if ! command -v Xvfb >/dev/null; then echo "Xvfb missing: skipped"; exit 0; fi
n=99; while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
# Something moving on the screen: a 960x540 window playing video.
DISPLAY=":$n" SDL_VIDEODRIVER=x11 ffmpeg -nostdin -v error -re -f lavfi -i testsrc2=s=960x540:r=30 \
  -t 40 -pix_fmt yuv420p -f sdl "player" >/dev/null 2>&1 & ppid=$!
sleep 2
"$ZOR" encode -f x11grab --framerate 30 --video-size 1920x1080 -i ":$n" --duration 20 "$work/cap.zor" 2>"$work/cap.txt" || true
cat "$work/cap.txt"
"$ZOR" info "$work/cap.zor" | sed -n '2,3p'

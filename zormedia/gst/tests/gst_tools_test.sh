#!/bin/sh
# The plugin through GStreamer's command-line tools: gst-inspect-1.0,
# gst-discoverer-1.0 and gst-launch-1.0 (a file, a pipe, a recording).
#   gst_tools_test.sh FIXTURE_TOOL [ZOR_TOOL]
# With the zor tool, files it writes are held against zormux's too.
set -eu
tool=$1
zor=${2:-}
dir=$(mktemp -d /tmp/zorgst-tools-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# gst-inspect-1.0 lists the four elements and the type finder, warning-free.
gst-inspect-1.0 zormedia >"$dir/inspect" 2>"$dir/inspect.err" || fail "gst-inspect-1.0 zormedia"
[ ! -s "$dir/inspect.err" ] || { cat "$dir/inspect.err" >&2; fail "gst-inspect-1.0 printed warnings"; }
for e in zordemux zordec zorenc zormux; do
  grep -q "^  $e:" "$dir/inspect" || fail "$e not listed"
done
grep -q "4 elements" "$dir/inspect" || fail "not four elements"
grep -q "1 typefinders" "$dir/inspect" || fail "no type finder"
check_factory() {  # element rank klass
  gst-inspect-1.0 "$1" >"$dir/f" 2>&1 || fail "gst-inspect-1.0 $1"
  grep -Eq "Rank +$2" "$dir/f" || fail "$1: rank is not $2"
  grep -Eq "Klass +$3\$" "$dir/f" || fail "$1: klass is not $3"
}
check_factory zordemux primary Codec/Demuxer
check_factory zordec primary Codec/Decoder/Video
check_factory zorenc none Codec/Encoder/Video
check_factory zormux none Codec/Muxer
gst-inspect-1.0 zormux | grep -A3 "SINK template: 'audio_%u'" | grep -q "Availability: On request" \
  || fail "zormux has no audio_%u request pad"

# gst-discoverer-1.0 on a file the library wrote in the tool's layout:
# 2 s of 64x48 video at 25 fps and 2 s of stereo audio.
"$tool" make "$dir/clip.zor" >/dev/null || fail "fixture"
gst-discoverer-1.0 "$dir/clip.zor" >"$dir/disc" 2>&1 || { cat "$dir/disc"; fail "gst-discoverer-1.0"; }
for want in "Duration: 0:00:02.000000000" "Width: 64" "Height: 48" "Frame rate: 25/1" \
            "container #0: video/x-zor-container" "audio #" "Sample rate: 44100" "Channels: 2"; do
  grep -q "$want" "$dir/disc" || { cat "$dir/disc"; fail "discoverer: no '$want'"; }
done

# gst-launch-1.0: test sources into a ZOR file that the library reads whole.
gst-launch-1.0 -q videotestsrc num-buffers=100 ! zorenc ! zormux name=mx ! filesink location="$dir/t.zor" \
  audiotestsrc num-buffers=30 ! audioconvert ! mx. >"$dir/launch" 2>&1 || { cat "$dir/launch"; fail "encode pipeline"; }
"$tool" check "$dir/t.zor" >"$dir/check" || { cat "$dir/check"; fail "zormux output not whole"; }
grep -q "^frames 100 size 320x240 bpp 24 method [34] key_interval 30 rate 30.000000 samples 30720 rate 44100 channels 1 status 0" "$dir/check" \
  || { cat "$dir/check"; fail "zormux output has the wrong format"; }

# A pipe: the demuxer in push mode gives the frames the library gives.
"$tool" raw "$dir/t.zor" "$dir/lib.bgr" >/dev/null
cat "$dir/t.zor" | gst-launch-1.0 -q fdsrc ! decodebin ! video/x-raw ! filesink location="$dir/pipe.bgr" \
  >"$dir/pipe" 2>&1 || { cat "$dir/pipe"; fail "pipe pipeline"; }
cmp -s "$dir/lib.bgr" "$dir/pipe.bgr" || fail "frames through a pipe differ from the library's"

# Converting to MKV (the README's pipeline) gives a file with both streams.
gst-launch-1.0 -q filesrc location="$dir/t.zor" ! decodebin name=d \
  d. ! queue ! videoconvert ! avenc_ffv1 ! queue ! matroskamux name=m ! filesink location="$dir/t.mkv" \
  d. ! queue ! audioconvert ! vorbisenc ! queue ! m. >"$dir/mkv" 2>&1 || { cat "$dir/mkv"; fail "MKV pipeline"; }
gst-discoverer-1.0 "$dir/t.mkv" >"$dir/mkvdisc" 2>&1 || fail "discoverer on the MKV file"
grep -q "Duration: 0:00:03.3" "$dir/mkvdisc" || { cat "$dir/mkvdisc"; fail "MKV duration"; }
if [ -n "$zor" ]; then
  # The zor tool and zorenc ! zormux, given the same frames (a lossless RGB
  # source, so that both see the same pixels), write the same file.
  ffmpeg -v error -f lavfi -i testsrc=size=321x241:rate=25 -frames:v 60 -pix_fmt bgr0 \
    -c:v ffv1 "$dir/src.mkv" || fail "ffmpeg source"
  "$zor" encode -q --no-audio "$dir/src.mkv" "$dir/tool.zor" || fail "zor encode"
  gst-launch-1.0 -q filesrc location="$dir/src.mkv" ! decodebin ! videoconvert ! video/x-raw,format=BGR \
    ! zorenc ! zormux ! filesink location="$dir/mux.zor" >"$dir/mux" 2>&1 || { cat "$dir/mux"; fail "zormux"; }
  cmp -s "$dir/tool.zor" "$dir/mux.zor" || fail "the zor tool and zormux wrote different files"
  "$zor" check "$dir/t.zor" >/dev/null 2>&1 || fail "zor check refuses zormux's file"
  "$zor" encode -q "$dir/t.mkv" "$dir/back.zor" || fail "zor encode of the MKV file"
  gst-discoverer-1.0 "$dir/back.zor" >"$dir/backdisc" 2>&1 || fail "discoverer on the zor tool's file"
  grep -q "Duration: 0:00:03.3" "$dir/backdisc" && grep -q "audio #" "$dir/backdisc" \
    || { cat "$dir/backdisc"; fail "discoverer on the zor tool's file"; }
fi
echo "all command-line checks passed"

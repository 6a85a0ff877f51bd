#!/usr/bin/env bash
# Figures for the engine's job and file routes: GET /api/jobs/{id} of a
# finished job of 100 results, and GET /files/... of a result of about
# 50 MB beside reading the same file with cat (wrk at 1, 16 and 64
# connections); then the engine's peak memory during a 2 GiB upload
# (PUT /api/import), which streams the body to disk in blocks.
# Usage: bench/engine_files.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
engine=$build/modules/variantes_media/orvane-media
for tool in wrk curl ffmpeg python3; do
  command -v $tool >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 1; }
done

scratch=$(mktemp -d)
. bench/engine_common.sh
api_content_type=application/json
trap 'stop_engine; rm -rf "$scratch"' EXIT

# Bytes per microsecond over the whole run are MB/s.
cat >"$scratch/rate.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("rate %.1f\n", summary.bytes / summary.duration))
end
LUA

ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "$scratch/small.jpg"
# Noise does not compress: a picture of 3840 x 3840 gives a PNG result near 50 MB.
ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s 3840x3840 -i /dev/urandom -frames:v 1 "$scratch/noise.png"

start_engine
echo "load: $(uptime)"
many=$(finished_job "$scratch/small.jpg" 100)
results=$(api GET "/api/jobs/$many" | field '["completed"]')
echo "GET /api/jobs/{id}, finished job of $results results ($(api GET "/api/jobs/$many" | wc -c) bytes):"
for connections in 1 16 64; do
  echo " $connections connection(s):"
  wrk_at "$connections" "$base/api/jobs/$many" --latency | grep -E 'Requests/sec|Latency|50%|99%'
done

large=$(finished_job "$scratch/noise.png" 1)
file=$(api GET "/api/jobs/$large" | field '["output_directory"]')/$(api GET "/api/jobs/$large" | field '["results"][0]["file"]')
size=$(stat -c %s "$file")
cat "$file" >/dev/null
reads=20
start=$(date +%s.%N)
for _ in $(seq $reads); do cat "$file" >/dev/null; done
cat_rate=$(echo "$size * $reads / ($(date +%s.%N) - $start) / 1000000" | bc -l)
printf 'GET /files/{job}/0/inline, %.1f MB; cat to /dev/null %.0f MB/s:\n' "$(echo "$size / 1000000" | bc -l)" "$cat_rate"
for connections in 1 16 64; do
  rate=$(wrk_at "$connections" "$base/files/$large/0/inline" --latency -s "$scratch/rate.lua" | sed -n 's/^rate //p')
  printf ' %2d connection(s): %.0f MB/s, %.2f x cat\n' "$connections" "$rate" "$(echo "$rate / $cat_rate" | bc -l)"
done
stop_engine

# A fresh engine, so that its peak is the upload's and not the file route's.
upload=$scratch/upload.mp4
head -c 2147483648 /dev/zero >"$upload"
start_engine
before=$(vm VmHWM)
highest=0
start=$(date +%s.%N)
curl -fsS -o /dev/null -X PUT -H "X-Orvane-Token: $token" -H 'Expect:' -T "$upload" "$base/api/import?name=upload.mp4" &
sender=$!
while kill -0 $sender 2>/dev/null; do
  rss=$(vm VmRSS)
  (( rss > highest )) && highest=$rss
  sleep 0.05
done
wait $sender
seconds=$(echo "$(date +%s.%N) - $start" | bc -l)
after=$(vm VmHWM)
printf 'PUT /api/import of 2 GiB in %.1f s (%.0f MB/s): engine VmHWM %d MiB before, %d MiB after' \
  "$seconds" "$(echo "2147.483648 / $seconds" | bc -l)" $(( before / 1024 )) $(( after / 1024 ))
printf ' (highest VmRSS seen %d MiB)\n' $(( highest / 1024 ))
api POST /api/clear '{}' >/dev/null

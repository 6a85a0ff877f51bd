#!/usr/bin/env bash
# Figures for the engine's HTTP frame and start-up: requests per second and
# latency of GET /api/info at 1, 16 and 64 connections (wrk), and the time
# from exec to the printed URL beside the time of the four probe runs alone.
# Usage: bench/engine_http.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
engine=$build/modules/variantes_media/orvane-media
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps" >&2; exit 1; }

now() { date +%s.%N; }

out=$(mktemp)
start=$(now)
"$engine" ui --no-open --port 0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$out"' EXIT
until grep -q 'Traitement' "$out"; do sleep 0.005; done
ready=$(now)
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
token=$(curl -s -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port/" | sed -n "s/.*const token='\([^']*\)'.*/\1/p")

probe_start=$(now)
ffmpeg -version >/dev/null
ffprobe -version >/dev/null
ffmpeg -hide_banner -encoders >/dev/null
ffmpeg -hide_banner -filters >/dev/null
probe_end=$(now)

printf 'start-up: exec to printed URL %.3f s; the four probe runs alone %.3f s\n' \
  "$(echo "$ready - $start" | bc)" "$(echo "$probe_end - $probe_start" | bc)"

for connections in 1 16 64; do
  threads=$(( connections < 8 ? connections : 8 ))
  echo "GET /api/info, $connections connection(s):"
  wrk -t "$threads" -c "$connections" -d 5s --latency \
    -H "Host: 127.0.0.1:$port" -H "X-Orvane-Token: $token" \
    "http://127.0.0.1:$port/api/info" | grep -E 'Requests/sec|Latency|50%|99%'
done

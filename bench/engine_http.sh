#!/usr/bin/env bash
# Figures for the engine's HTTP frame and start-up. With wrk at 1, 16 and 64
# connections, side by side in one run: a bare reference server of ours
# (bench/bare_http_server.cpp: accept, read a head, write a fixed answer of
# the size of /api/info's, close, a new thread per connection as the engine), GET
# /api/info, and GET /api/jobs/{id} of a finished job of 100 results.
# Requests/s, p50 and p99, the ratios, and the CPU time that each server
# spends per request in user and system mode (where the time goes). Then the
# time from exec to the printed URL beside the time of the four probe runs.
# Usage: bench/engine_http.sh [build-dir]   (default build/release, built in Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
engine=$build/modules/variantes_media/orvane-media
bare=$build/bench/bare_http_server
for tool in wrk curl ffmpeg python3 bc; do
  command -v $tool >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 1; }
done
[ -x "$bare" ] || { echo "$bare is missing: cmake --build --preset release --target bare_http_server" >&2; exit 1; }

now() { date +%s.%N; }

scratch=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT

start=$(now)
"$engine" ui --no-open --port 0 >"$scratch/engine.out" &
engine_pid=$!
pids+=("$engine_pid")
until grep -q 'Traitement' "$scratch/engine.out"; do sleep 0.005; done
ready=$(now)
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/engine.out")
base=http://127.0.0.1:$port
token=$(curl -s "$base/" | sed -n "s/.*const token='\([^']*\)'.*/\1/p")

probe_start=$(now)
ffmpeg -version >/dev/null
ffprobe -version >/dev/null
ffmpeg -hide_banner -encoders >/dev/null
ffmpeg -hide_banner -filters >/dev/null
probe_end=$(now)

api() {  # METHOD PATH [JSON-BODY]
  curl -sS -X "$1" -H "X-Orvane-Token: $token" ${3:+--data-binary "$3"} "$base$2"
}
field() { python3 -c 'import json,sys; v=json.load(sys.stdin); print(eval("v"+sys.argv[1]))' "$1"; }

# A finished job of 100 results on one small picture.
ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "$scratch/small.jpg"
source=$(api POST /api/sources "{\"paths\": [\"$scratch/small.jpg\"]}" | field '["sources"][0]["id"]')
job=$(api POST /api/jobs "{\"sources\": [\"$source\"], \"settings\": {\"count\": 100}, \
\"destination\": \"$scratch/out\"}" | field '["id"]')
while case $(api GET "/api/jobs/$job" | field '["status"]') in queued|running) true ;; *) false ;; esac; do
  sleep 0.2
done

# The reference answers with as many bytes as the engine's /api/info answer.
info_bytes=$(curl -s -i -H "X-Orvane-Token: $token" "$base/api/info" | wc -c)
job_bytes=$(curl -s -i -H "X-Orvane-Token: $token" "$base/api/jobs/$job" | wc -c)
"$bare" "$info_bytes" >"$scratch/bare.out" &
bare_pid=$!
pids+=("$bare_pid")
until grep -q 'http://' "$scratch/bare.out"; do sleep 0.005; done
bare_url=$(cat "$scratch/bare.out")

cat >"$scratch/figures.lua" <<'LUA'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("%.0f %.3f %.3f %d %d\n", summary.requests / summary.duration * 1e6,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, summary.requests,
    e.connect + e.read + e.write + e.status + e.timeout))
end
LUA

cpu_ticks() { awk '{print $14 + $15, $14, $15}' "/proc/$1/stat"; }

# One wrk run: "req/s p50-ms p99-ms requests errors user-us/req system-us/req".
measure() {  # CONNECTIONS URL SERVER-PID
  local before after tick
  tick=$(getconf CLK_TCK)
  before=$(cpu_ticks "$3")
  local figures
  figures=$(wrk -t $(( $1 < 8 ? $1 : 8 )) -c "$1" -d 5s -H "X-Orvane-Token: $token" -s "$scratch/figures.lua" "$2" | tail -1)
  after=$(cpu_ticks "$3")
  read -r rps p50 p99 requests errors <<<"$figures"
  read -r _ user0 sys0 <<<"$before"
  read -r _ user1 sys1 <<<"$after"
  echo "$rps $p50 $p99 $requests $errors $(( (user1 - user0) * 1000000 / tick / requests )) $(( (sys1 - sys0) * 1000000 / tick / requests ))"
}

row() {  # LABEL FIGURES...
  printf '  %-22s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  %6s errors  cpu %3s us user + %3s us system per request\n' \
    "$1" "$2" "$3" "$4" "$6" "$7" "$8"
}

echo "load: $(uptime)"
echo "answers: /api/info $info_bytes bytes (the reference's too), /api/jobs/{id} of 100 results $job_bytes bytes"
for connections in 1 16 64; do
  read -r -a ref <<<"$(measure "$connections" "$bare_url/" "$bare_pid")"
  read -r -a info <<<"$(measure "$connections" "$base/api/info" "$engine_pid")"
  read -r -a snap <<<"$(measure "$connections" "$base/api/jobs/$job" "$engine_pid")"
  echo "$connections connection(s):"
  row "bare reference" "${ref[@]}"
  row "GET /api/info" "${info[@]}"
  row "GET /api/jobs/{id}" "${snap[@]}"
  printf '  ratios: /api/info %.2f x the reference; /api/jobs/{id} %.2f x /api/info\n' \
    "$(echo "${info[0]} / ${ref[0]}" | bc -l)" "$(echo "${snap[0]} / ${info[0]}" | bc -l)"
done

printf 'start-up: exec to printed URL %.3f s; the four probe runs alone %.3f s\n' \
  "$(echo "$ready - $start" | bc)" "$(echo "$probe_end - $probe_start" | bc)"

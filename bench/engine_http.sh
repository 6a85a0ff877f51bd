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
. bench/engine_common.sh
bare_pid=
trap 'stop_engine; if [ -n "$bare_pid" ]; then kill "$bare_pid" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT

start_engine
engine_pid=$pid

probe_start=$(now)
ffmpeg -version >/dev/null
ffprobe -version >/dev/null
ffmpeg -hide_banner -encoders >/dev/null
ffmpeg -hide_banner -filters >/dev/null
probe_end=$(now)

# A finished job of 100 results on one small picture.
ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "$scratch/small.jpg"
job=$(finished_job "$scratch/small.jpg" 100)

# The reference answers with as many bytes as the engine's /api/info answer.
info_bytes=$(curl -s -i -H "X-Orvane-Token: $token" "$base/api/info" | wc -c)
job_bytes=$(curl -s -i -H "X-Orvane-Token: $token" "$base/api/jobs/$job" | wc -c)
"$bare" "$info_bytes" >"$scratch/bare.out" &
bare_pid=$!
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

cpu_ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }  # user, system

# One wrk run: "req/s p50-ms p99-ms requests errors user-us/req system-us/req".
measure() {  # CONNECTIONS URL SERVER-PID
  local before after tick
  tick=$(getconf CLK_TCK)
  before=$(cpu_ticks "$3")
  local figures
  figures=$(wrk_at "$1" "$2" -s "$scratch/figures.lua" | tail -1)
  after=$(cpu_ticks "$3")
  read -r rps p50 p99 requests errors <<<"$figures"
  read -r user0 sys0 <<<"$before"
  read -r user1 sys1 <<<"$after"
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
  "$(echo "$engine_ready - $engine_started" | bc)" "$(echo "$probe_end - $probe_start" | bc)"

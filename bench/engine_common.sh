# Sourced by the bench/engine_*.sh scripts: the engine's
# start, its API and the wrk runs they share. Needs $engine and $scratch.

pid=
stop_engine() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; fi; }

# Starts the engine and waits for its printed URL; sets pid, port, base and
# token, and engine_started and engine_ready (date +%s.%N) around the wait.
start_engine() {
  local out=$scratch/engine.out
  : >"$out"
  engine_started=$(date +%s.%N)
  "$engine" ui --no-open --port 0 >"$out" &
  pid=$!
  until grep -q 'Traitement' "$out"; do sleep 0.005; done
  engine_ready=$(date +%s.%N)
  port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
  base=http://127.0.0.1:$port
  token=$(curl -s "$base/" | sed -n "s/.*const token='\([^']*\)'.*/\1/p")
}

# A memory figure of the running engine from /proc, in kB: vm VmRSS, vm VmHWM.
vm() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" /proc/$pid/status; }

# The engine reads no Content-Type; a script sets api_content_type to send one.
api() {  # METHOD PATH [JSON-BODY]
  curl -sS -X "$1" -H "X-Orvane-Token: $token" ${api_content_type:+-H "Content-Type: $api_content_type"} \
    ${3:+--data-binary "$3"} "$base$2"
}

field() { python3 -c 'import json,sys; v=json.load(sys.stdin); print(eval("v"+sys.argv[1]))' "$1"; }

# Starts a job on one registered file and waits for its end; prints its id.
finished_job() {  # FILE COUNT
  local source job status
  source=$(api POST /api/sources "{\"paths\": [\"$1\"]}" | field '["sources"][0]["id"]')
  job=$(api POST /api/jobs "{\"sources\": [\"$source\"], \"settings\": {\"count\": $2}, \
\"destination\": \"$scratch/out\"}" | field '["id"]')
  while :; do
    status=$(api GET "/api/jobs/$job" | field '["status"]')
    case $status in queued|running) sleep 0.2 ;; *) break ;; esac
  done
  echo "$job"
}

# At most 8 threads, never more than connections.
wrk_at() {  # CONNECTIONS URL [wrk options...]
  local connections=$1 url=$2
  shift 2
  wrk -t $(( connections < 8 ? connections : 8 )) -c "$connections" -d 5s \
    -H "X-Orvane-Token: $token" "$@" "$url"
}

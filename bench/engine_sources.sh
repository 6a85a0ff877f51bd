#!/usr/bin/env bash
# Figures for POST /api/sources naming one large folder several times: the
# time of the registration beside the same number of walks of the folder by
# find (a reference that only reads the folders and prints the names), and
# the engine's peak memory during the request beside the answer's size.
# Time to the first byte of the answer is the walks and the writing of its
# text; the rest is the sending.
# Usage: bench/engine_sources.sh [build-dir] [files]   (default build/release, 170000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=${2:-170000}
engine=$build/modules/variantes_media/orvane-media
for tool in curl find python3 bc; do
  command -v $tool >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 1; }
done

scratch=$(mktemp -d)
. bench/engine_common.sh
trap 'stop_engine; rm -rf "$scratch"' EXIT

# A tree shaped like a system folder: 500 folders two levels deep, names of
# 12 to 40 characters, almost no media (the first 64 media files register,
# every other file comes back in ignorees).
tree=$scratch/tree
python3 - "$tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
folders = [os.path.join(root, f"lib{a:02d}-module", f"part-{b:03d}") for a in range(25) for b in range(20)]
for f in folders:
    os.makedirs(f)
suffixes = [".so", ".h", ".txt", ".py", ".conf"]
for i in range(total):
    name = f"file-{i:07d}-" + "x" * (i % 29) + (suffixes[i % len(suffixes)] if i % 997 else ".png")
    os.close(os.open(os.path.join(folders[i % len(folders)], name), os.O_CREAT | os.O_WRONLY, 0o600))
PY
find "$tree" -type f -printf '%f\n' >/dev/null  # warm the folder cache

echo "load: $(uptime)"
echo "a folder of $files files in 500 folders:"
for times in 1 10 40; do
  body=$(python3 -c 'import json, sys; print(json.dumps({"paths": [sys.argv[1]] * int(sys.argv[2])}))' "$tree" "$times")
  start=$(date +%s.%N)
  for _ in $(seq "$times"); do find "$tree" -type f -printf '%f\n' >/dev/null; done
  walks=$(echo "$(date +%s.%N) - $start" | bc -l)

  start_engine  # a fresh engine, so that its peak is this request's
  before=$(vm VmRSS)
  read -r status first total bytes < <(curl -sS -o /dev/null -X POST -H "X-Orvane-Token: $token" \
    --data-binary "$body" -w '%{http_code} %{time_starttransfer} %{time_total} %{size_download}\n' \
    "$base/api/sources")
  peak=$(( $(vm VmHWM) - before ))
  stop_engine

  answer_mib=$(echo "$bytes / 1048576" | bc -l)
  printf ' %2d times: status %s, answer %.1f MiB\n' "$times" "$status" "$answer_mib"
  printf '   time %.2f s (%.2f s to the first byte, %.2f s sending); find %.2f s: %.2f x find\n' \
    "$total" "$first" "$(echo "$total - $first" | bc -l)" "$walks" "$(echo "$total / $walks" | bc -l)"
  printf '   peak memory of the request %.1f MiB: %.2f x the answer; target 1.5 x answer + 100 MiB = %.1f MiB\n' \
    "$(echo "$peak / 1024" | bc -l)" "$(echo "$peak * 1024 / $bytes" | bc -l)" \
    "$(echo "1.5 * $answer_mib + 100" | bc -l)"
done

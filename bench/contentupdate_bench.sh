#!/usr/bin/env bash
# Content update on loopback: the real client against curl, for a first start (a generated version of
# 2000 files / 200 MB to fetch: the bundled content and random files) and a second start (nothing to fetch);
# then the UI Worker's CPU time per downloaded file over a first start of 3000 small files.
#
#     bench/contentupdate_bench.sh [build-dir] [ui]   build-dir defaults to build/ and holds client/tavrix;
#                                                     with ui, only the UI Worker's row
#
# A client start is timed from its launch to the log line that ends its content step ("Async
# Initialization of VFS took"): the content is then current and the pages are set. That line's own time
# (the content step alone, without the window's and the engine's start) is shown beside. The baselines are one
# curl process fetching every URL in turn over the connection it keeps, as the client keeps its own
# (first start), and currentVersion.txt plus the file list (second start). The UI Worker's CPU time is read
# from its thread's stat between the update's first and last log lines; its baseline is the update thread's
# ("Ordered Async", the start-up executor) over the same span. The client only ever asks 127.0.0.1:8090, so
# that port must be free. Without a display it runs under xvfb-run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rows=${2:-all}
client="$build/client/tavrix"
port=8090
files=2000
file_size=$((200 * 1000 * 1000 / files))
small_files=3000
small_file_size=1024
content_current="Async Initialization of VFS took"

[ -x "$client" ] || { echo "no client at $client; build the tavrix target first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$rows"
fi
# Reusing the address as the server does, so only a listener (not a closed connection) counts as busy.
if ! python3 -c "import socket; s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', $port))" 2>/dev/null; then
  echo "port $port is busy; stop whatever listens there first" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid="$work/assetserver.pid"
cleanup() {
  python3 "$root/tools/assetserver.py" stop --port "$port" --pid-file "$server_pid" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The bundled content, so that the client starts as it does at home, and random files of one size up to
# the given count, published as the given version. The server reads currentVersion.txt on every request,
# so a version published later is the one it offers.
publish_tree() {
  local tree=$1 count=$2 size=$3 version=$4
  cp -r "$root/content" "$tree"
  python3 - "$tree" "$count" "$size" <<'EOF'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
bundled = sum(len(names) for _, _, names in os.walk(f"{root}/data"))
for i in range(count - bundled):
    folder = f"{root}/data/bench/d{i // 100:02d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/f{i:04d}.bin", "wb") as f:
        f.write(os.urandom(size))
EOF
  python3 "$root/tools/publish.py" "$tree" "$work/assets" "$version" >/dev/null
}

mkdir -p "$work/assets"
python3 "$root/tools/assetserver.py" start "$work/assets" --port "$port" --pid-file "$server_pid" \
  --log "$work/assetserver.log" >/dev/null 2>"$work/assetserver.start" || { cat "$work/assetserver.start" >&2; exit 1; }
base="http://127.0.0.1:$port"

# Milliseconds from launch until the content is current, and of the content step as the client logs it;
# the client is then ended and waited for. The log must hold the first line given and not the second,
# which tells whether this start fetched anything. Beside, in a file named by the third argument if one
# is given: the CPU milliseconds of the UI Worker and of the start-up executor from the update's first log
# line to its last.
client_run() {
  local expected=$1 unexpected=$2 cpu=${3:-/dev/null} dir="$work/run" start pid elapsed=""
  mkdir -p "$dir"
  rm -f "$dir/client.log"
  start=$(now_ms)
  (cd "$dir" && ALSOFT_DRIVERS=null exec "$client") >"$dir/stdout.log" 2>&1 &
  pid=$!
  python3 - "$pid" "$dir/client.log" "vfs: Update Required" "$expected" >"$cpu" <<'EOF' &
import os, sys, time
pid, log, first, last = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode()
tick_ms = 1000 / os.sysconf("SC_CLK_TCK")

def cpu_ms(name):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm", "rb") as f:
                if f.read().rstrip(b"\n") != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) * tick_ms
        except OSError:
            pass
    return None

def sample():
    return cpu_ms(b"UI Worker"), cpu_ms(b"Ordered Async S")

text, begun = b"", None
try:
    while True:
        try:
            with open(log, "rb") as f:
                text = f.read()
        except OSError:
            pass
        if begun is None and first in text:
            begun = sample()
        if begun is not None and last in text:
            ended = sample()
            print(" ".join(f"{b - a:.0f}" for a, b in zip(begun, ended)))
            break
        time.sleep(0.002)
except (OSError, TypeError):
    pass
EOF
  local monitor=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qaF "$content_current" "$dir/client.log" 2>/dev/null; then
      elapsed=$(($(now_ms) - start))
      break
    fi
    sleep 0.005
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  wait "$monitor" || true
  if [ -z "$elapsed" ]; then
    echo "the client ended before its content was current; see its log:" >&2
    tail -n 20 "$dir/client.log" >&2 || true
    exit 1
  fi
  if ! grep -qaF "$expected" "$dir/client.log" || grep -qaF "$unexpected" "$dir/client.log"; then
    echo "client.log should hold \"$expected\" and not \"$unexpected\"; its end:" >&2
    tail -n 20 "$dir/client.log" >&2
    exit 1
  fi
  echo "$elapsed $(grep -aoE "$content_current [0-9]+" "$dir/client.log" | grep -oE '[0-9]+$')"
}

# Milliseconds for one curl process fetching the given paths into a fresh folder.
curl_run() {
  local dir="$work/curl" config="$work/curl.cfg" start path
  rm -rf "$dir" && mkdir -p "$dir"
  : >"$config"
  for path in "$@"; do
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$base" "$path" "$dir" "$path" >>"$config"
  done
  start=$(now_ms)
  curl -sSf --create-dirs -K "$config"
  echo $(($(now_ms) - start))
}

ratio() { python3 -c "print(f'{$1 / max($2, 1):.2f}')"; }

content_rows() {
  local version=1000 paths first_client first_step first_curl second_client second_step second_curl
  publish_tree "$work/tree" "$files" "$file_size" "$version"
  mapfile -t paths < <(cd "$work/tree" && find data -type f | sort)
  read -r first_client first_step < <(client_run "vfs: Update to Content-Version $version complete" "downloadAndPatch()")
  first_curl=$(curl_run "${paths[@]/#/$version/}")
  read -r second_client second_step < <(client_run "vfs: Local Assetserver returned Content Version $version" "vfs: Update Required")
  second_curl=$(curl_run currentVersion.txt "$version/fileDB.txt")
  echo "content update, ${#paths[@]} files (the bundled content, the rest of $file_size bytes each) on 127.0.0.1:$port"
  echo "first start:  client $first_client ms (content step $first_step ms), curl (one process, all URLs in turn) $first_curl ms, client/curl $(ratio "$first_client" "$first_curl") (content step $(ratio "$first_step" "$first_curl"))"
  echo "second start: client $second_client ms (content step $second_step ms), curl (currentVersion.txt + fileDB.txt) $second_curl ms, client/curl $(ratio "$second_client" "$second_curl") (content step $(ratio "$second_step" "$second_curl"))"
}

# A first start in a fresh folder, so that every file is fetched.
ui_row() {
  local version=2000 count ui_ms update_ms
  publish_tree "$work/small" "$small_files" "$small_file_size" "$version"
  count=$(cd "$work/small" && find data -type f | wc -l)
  rm -rf "$work/run"
  client_run "vfs: Update to Content-Version $version complete" "downloadAndPatch()" "$work/cpu" >/dev/null
  read -r ui_ms update_ms <"$work/cpu"
  echo "UI Worker during a first start of $count files (the bundled content, the rest of $small_file_size bytes each): $ui_ms ms CPU, $(python3 -c "print(f'{$ui_ms / $count:.3f}')") ms a file; the update thread $update_ms ms, $(python3 -c "print(f'{$update_ms / $count:.3f}')") ms a file; UI Worker/update thread $(ratio "$ui_ms" "$update_ms")"
}

[ "$rows" = ui ] || content_rows
ui_row

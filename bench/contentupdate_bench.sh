#!/usr/bin/env bash
# Content update against nginx: the real client beside curl, for a first start (a generated version of
# 2000 files / 200 MB to fetch: the bundled content and random files) and a second start (nothing to fetch);
# then, at loopback pace and with each answer held 2 ms and 10 ms, a first start of 1000 small files: its
# content step beside curl's, and the CPU time per downloaded file of the UI Worker and of the update thread.
#
#     bench/contentupdate_bench.sh [build-dir] [paced]   build-dir defaults to build/ and holds client/tavrix;
#                                                        with paced, only the small files' rows
#     files=1000 file_size=100000 bench/contentupdate_bench.sh   another size for the first start
#     TMPDIR=/dev/shm bench/contentupdate_bench.sh                 everything on tmpfs: on a shared machine
#                                                                  ext4 then charges no other program's
#                                                                  recently deleted inodes to the update
#
# nginx serves the published folder with the connection kept alive, to the client and to curl alike. A paced
# run puts bench/delayproxy.py in front of it, which holds every answer the given time, as a link with that
# round trip would. The whole run is in a network namespace of its own (so it needs root): its port 8090,
# the one the client asks, is then its own.
#
# A client start is timed from its launch to the log line that ends its content step ("Async
# Initialization of VFS took"): the content is then current and the pages are set. That line's own time
# (the content step alone, without the window's and the engine's start) is shown beside. The baselines are one
# curl process fetching every URL in turn over the connection it keeps, as the client keeps its own
# (first start), and currentVersion.txt plus the file list (second start). A thread's CPU time is read from
# its schedstat between the update's first and last log lines: the UI Worker's and the update thread's
# ("Ordered Async", the start-up executor, with the thread that takes its checksums), beside curl's own CPU
# time per file: a thread that sleeps between files does the same work with cold caches after each wait, and
# curl shows what that costs on this machine.
# Without a display it runs under xvfb-run. There Mesa's llvmpipe draws the client's frames on the processor,
# by default with a thread on every core woken at each frame: those bursts land on the cores the update
# runs on, which a player's graphics card keeps free. The client runs with LP_NUM_THREADS=0, so it still
# draws every frame, on its render thread alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rows=${2:-all}
client="$build/client/tavrix"
port=8090
upstream_port=8091
files=${files:-2000}
file_size=${file_size:-$((200 * 1000 * 1000 / files))}
small_files=1000
small_file_size=1024
paces=(0 2 10)
content_current="Async Initialization of VFS took"

[ -x "$client" ] || { echo "no client at $client; build the tavrix target first" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing; tools/install.sh installs it" >&2; exit 1; }
if [ -z "${CONTENTBENCH_OWN_NETWORK:-}" ]; then
  export CONTENTBENCH_OWN_NETWORK=1 files file_size
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' contentbench "$0" "$build" "$rows"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$rows"
fi

work=$(mktemp -d)
# nginx's workers read the published folder as another user.
chmod 755 "$work"
nginx_pid=""
proxy_pid=""
stop_servers() {
  local pid
  for pid in "$proxy_pid" "$nginx_pid"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  proxy_pid=""
  nginx_pid=""
}
cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

wait_listening() {
  local tries
  for tries in $(seq 500); do
    curl -s -o /dev/null "http://127.0.0.1:$1/currentVersion.txt" && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1; see $work/nginx/error.log" >&2
  cat "$work/nginx/error.log" >&2 || true
  exit 1
}

# nginx on the given port, in the foreground of its own process, with its own configuration, pid file and
# temporary folders in the work folder.
start_nginx() {
  local listen=$1 prefix="$work/nginx"
  mkdir -p "$prefix"
  cat >"$prefix/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  types {}
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$listen;
    root $work/assets;
    add_header Cache-Control no-store;
  }
}
EOF
  nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
  nginx_pid=$!
  wait_listening "$listen"
}

# The server the client asks, at the given pace: nginx itself, or the delaying proxy in front of it.
start_servers() {
  local delay=$1
  if [ "$delay" = 0 ]; then
    start_nginx "$port"
    return
  fi
  start_nginx "$upstream_port"
  python3 "$root/bench/delayproxy.py" "$port" "$upstream_port" "$delay" >"$work/proxy.ready" &
  proxy_pid=$!
  wait_listening "$port"
}

# The bundled content, so that the client starts as it does at home, and random files of one size up to
# the given count, published as the given version (the latest published is the one offered).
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
  chmod -R a+rX "$work/assets"
}

base="http://127.0.0.1:$port"

# The CPU milliseconds of the UI Worker and of the start-up executor from the update's first log line to
# its last, printed once both are seen; nothing when the client ends first.
thread_cpu_monitor() {
  python3 - "$1" "$2" "vfs: Update Required" "$3" <<'EOF'
import os, sys, time
pid, log, first, last = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode()

def cpu_ms(name):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm", "rb") as f:
                if f.read().rstrip(b"\n") != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/schedstat", "rb") as f:
                return int(f.read().split()[0]) / 1e6
        except OSError:
            pass
    return None

def sample():
    return cpu_ms(b"UI Worker"), cpu_ms(b"Ordered Async S")

# The update's checksums are taken on a thread that lives only for the run of downloads: its time, as last
# seen, is counted as the update thread's.
text, begun, hasher = b"", None, 0.0
try:
    while os.path.exists(f"/proc/{pid}"):
        try:
            with open(log, "rb") as f:
                text = f.read()
        except OSError:
            pass
        if begun is None and first in text:
            begun = sample()
        if begun is not None:
            hasher = cpu_ms(b"VFS Hasher") or hasher
        if begun is not None and last in text:
            ended = sample()
            ui, update = (b - a for a, b in zip(begun, ended))
            print(f"{ui:.1f} {update + hasher:.1f}")
            break
        time.sleep(0.002)
except (OSError, TypeError):
    pass
EOF
}

# Milliseconds from launch until the content is current, and of the content step as the client logs it;
# the client is then ended and waited for. The log must hold the first line given and not the second,
# which tells whether this start fetched anything. With a third argument, the threads' CPU milliseconds
# over the update (see thread_cpu_monitor) go to the file it names. The client runs in run_dir.
client_run() {
  local expected=$1 unexpected=$2 cpu=${3:-} dir=$run_dir start pid monitor="" elapsed=""
  mkdir -p "$dir"
  rm -f "$dir/client.log"
  start=$(now_ms)
  (cd "$dir" && ALSOFT_DRIVERS=null LP_NUM_THREADS=0 exec "$client") >"$dir/stdout.log" 2>&1 &
  pid=$!
  if [ -n "$cpu" ]; then
    thread_cpu_monitor "$pid" "$dir/client.log" "$expected" >"$cpu" &
    monitor=$!
  fi
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qaF "$content_current" "$dir/client.log" 2>/dev/null; then
      elapsed=$(($(now_ms) - start))
      break
    fi
    sleep 0.005
  done
  [ -z "$monitor" ] || wait "$monitor" || true
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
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

# Milliseconds for one curl process fetching the given paths into a fresh folder (none is deleted before the
# end, see paced_rows), and the CPU milliseconds it used (user and system).
curl_run() {
  local dir config="$work/curl.cfg" path
  dir=$(mktemp -d "$work/curl.XXXXXX")
  : >"$config"
  for path in "$@"; do
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$base" "$path" "$dir" "$path" >>"$config"
  done
  python3 - "$config" <<'EOF_CURL'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(["curl", "-sSf", "--create-dirs", "-K", sys.argv[1]], check=True)
elapsed = (time.monotonic() - start) * 1000
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{elapsed:.0f} {(used.ru_utime + used.ru_stime) * 1000:.1f}")
EOF_CURL
}

ratio() { python3 -c "print(f'{$1 / max($2, 1):.2f}')"; }
per_file() { python3 -c "print(f'{$1 / $2:.3f}')"; }

content_rows() {
  local version=1000 paths first_client first_step first_curl second_client second_step second_curl
  publish_tree "$work/tree" "$files" "$file_size" "$version"
  mapfile -t paths < <(cd "$work/tree" && find data -type f | sort)
  start_servers 0
  run_dir="$work/run"
  read -r first_client first_step < <(client_run "vfs: Update to Content-Version $version complete" "downloadAndPatch()")
  read -r first_curl _ < <(curl_run "${paths[@]/#/$version/}")
  read -r second_client second_step < <(client_run "vfs: Local Assetserver returned Content Version $version" "vfs: Update Required")
  read -r second_curl _ < <(curl_run currentVersion.txt "$version/fileDB.txt")
  stop_servers
  echo "content update on nginx, ${#paths[@]} files (the bundled content, the rest of $file_size bytes each) on 127.0.0.1:$port"
  echo "first start:  client $first_client ms (content step $first_step ms), curl (one process, all URLs in turn) $first_curl ms, client/curl $(ratio "$first_client" "$first_curl") (content step $(ratio "$first_step" "$first_curl"))"
  echo "second start: client $second_client ms (content step $second_step ms), curl (currentVersion.txt + fileDB.txt) $second_curl ms, client/curl $(ratio "$second_client" "$second_curl") (content step $(ratio "$second_step" "$second_curl"))"
}

# At each pace a first start in a fresh folder, so that every file is fetched, then curl on the same URLs.
paced_rows() {
  local version=2000 paths count delay client_ms step_ms curl_ms curl_cpu_ms ui_ms update_ms
  publish_tree "$work/small" "$small_files" "$small_file_size" "$version"
  mapfile -t paths < <(cd "$work/small" && find data -type f | sort)
  count=${#paths[@]}
  echo "first start of $count files (the bundled content, the rest of $small_file_size bytes each) on nginx, each answer held the given time"
  for delay in "${paces[@]}"; do
    start_servers "$delay"
    # A fresh folder, as a player's, and no files deleted just before: ext4 then passes over the inodes
    # freed in the last seconds while it creates files, which would be charged to the update thread.
    run_dir="$work/run-$delay"
    read -r client_ms step_ms < <(client_run "vfs: Update to Content-Version $version complete" "downloadAndPatch()" "$work/cpu")
    read -r curl_ms curl_cpu_ms < <(curl_run "${paths[@]/#/$version/}")
    stop_servers
    read -r ui_ms update_ms <"$work/cpu"
    echo "$delay ms: content step $step_ms ms, curl $curl_ms ms, content step/curl $(ratio "$step_ms" "$curl_ms"); CPU a file: UI Worker $(per_file "$ui_ms" "$count") ms, update thread $(per_file "$update_ms" "$count") ms, curl $(per_file "$curl_cpu_ms" "$count") ms"
  done
}

[ "$rows" = paced ] || content_rows
paced_rows

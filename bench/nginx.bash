# Sourced by the benchmarks: Debian's nginx on a loopback port with a private configuration, temp
# folders and logs under $work (never the system's service or files).
#   nginx_start NAME ROOT            serves the folder ROOT as it is (an origin)
#   nginx_start NAME http://HOST:N   a caching proxy in front of that origin
# sets nginx_port_NAME and nginx_pid_NAME; nginx_stop_all ends every one started. The access log,
# $work/nginx-NAME/access.log, has lines "METHOD URI STATUS BYTES "RANGE" CACHE CONNECTION".
nginx_pids=()
nginx_start() {
  local name=$1 what=$2 dir=$work/nginx-$1 port location user=
  mkdir -p "$dir/tmp" "$dir/cache"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if [[ $what == http://* ]]; then
    location="location / { proxy_pass $what; proxy_http_version 1.1; proxy_set_header Connection \"\";
      proxy_cache mirror; proxy_cache_valid 200 1m; proxy_cache_revalidate on; proxy_cache_lock on; proxy_cache_lock_timeout 300s; }"
  else
    location="root $what;"
  fi
  [ "$(id -u)" -ne 0 ] || user="user root;"
  cat > "$dir/nginx.conf" <<EOF
daemon off;
worker_processes 1;
$user
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  log_format mirror '\$request_method \$request_uri \$status \$body_bytes_sent "\$http_range" \$upstream_cache_status \$connection';
  access_log $dir/access.log mirror;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  proxy_cache_path $dir/cache levels=1:2 keys_zone=mirror:10m max_size=4g inactive=1h use_temp_path=off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 60s;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    $location
  }
}
EOF
  /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  local pid=$!
  nginx_pids+=("$pid")
  local _
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$dir/error.log" >&2; return 1; }
    sleep 0.05
  done
  printf -v "nginx_port_$name" '%s' "$port"
  printf -v "nginx_pid_$name" '%s' "$pid"
}
nginx_stop_all() {
  local pid
  for pid in "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  nginx_pids=()
}
# CPU seconds (user + system) so far of the process PID and its children that are alive.
cpu_seconds() {
  local pid=$1 ticks=0 p
  for p in "$pid" $(pgrep -P "$pid" || true); do
    [ -r "/proc/$p/stat" ] || continue
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}'
}

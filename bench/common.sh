# Shared by the benchmark scripts: tools, the benchmark program, a work folder and a loopback nginx.
# Source it, then: bench_require TOOL...; bench_program DIR TARGET (sets $bench);
# bench_workdir PREFIX (sets $work, removed on exit with nginx); bench_free_port;
# bench_nginx SERVERS (the "server { ... }" lines; sets $nginx_pid).

bench_require() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup)"; exit 1; }
  done
}

bench_program() {
  local build="$1" target="$2"
  if [ ! -x "$build/bench/$target" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_GUI=OFF >/dev/null
  fi
  ninja -C "$build" "$target" >/dev/null
  bench="$build/bench/$target"
}

nginx_pid=""
bench_cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}

bench_workdir() {
  work="$(mktemp -d "/tmp/$1-XXXXXX")"
  chmod 755 "$work"  # nginx workers may run as another user
  mkdir -p "$work/www" "$work/logs"
  trap bench_cleanup EXIT
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# $NGINX_HTTP may replace the http-level "access_log off;" (a log format and an access log, say).
bench_nginx() {
  cat > "$work/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 4096; }
http {
  ${NGINX_HTTP:-access_log off;}
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  $1
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
}

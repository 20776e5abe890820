# Sourced by the benchmark scripts.

# Waits up to 10 s until the url answers.
wait_up() {  # url
  for _ in $(seq 1 100); do
    if curl -fsS -o /dev/null "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$(basename "$0"): $1 does not answer" >&2
  return 1
}

# nginx serving one file as the current user, everything under a folder of
# the caller's. Sets NGINX_PID; the caller stops it.
#
#   nginx_static_start <folder> <port> <url path> <body file>
nginx_static_start() {
  local dir="$1" port="$2" path="$3" body="$4" user_line=""
  mkdir -p "$dir/www$(dirname "$path")" "$dir/logs"
  cp "$body" "$dir/www$path"
  if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location = $path { default_type application/json; }
  }
}
CONF
  nginx -e "$dir/logs/error.log" -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  wait_up "http://127.0.0.1:$port$path"
}

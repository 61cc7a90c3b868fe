#!/usr/bin/env bash
# The main job: the update loop as a vendor and a user see it. Builds the
# tools, makes a real signed offline installer of version 1 of a demo
# application (the shipped updater, the application and a private JRE made
# from the machine's JDK) whose update URL is a private nginx on 127.0.0.1,
# and runs it: version 1 installs and starts. Then publishes version 2 to that
# nginx with pellomar-wrap publish and starts the installed application again
# with the same installer: the updater finds version 2, downloads, verifies
# and installs it, and version 2 starts. Last, on a machine without the
# application (its folder removed), an online installer that carries neither
# the application nor a JRE installs both from the server. Installs what it
# needs; nginx is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pellomar-extractor pellomar-wrap lzma32 \
  pellomar_shipped_updater pellomar_demo_app pellomar_test_jre

app=PellomarDemo
out=out/demo
site="$out/site"
rm -rf "$out/app1" "$out/app2" "$site" "$out/nginx"
mkdir -p "$out/app1" "$out/app2" "$site" "$out/nginx/tmp"
chmod 700 "$out/nginx"
wrap=build/bin/pellomar-wrap

# The application, versions 1 and 2: the same jar, each version's folder
# saying which it is.
for v in 1 2; do
  cp build/java/app.jar "$out/app$v/"
  echo "$v" > "$out/app$v/version.txt"
done
# The vendor's signing key, made once.
if [ ! -f "$out/vendor.key" ]; then
  $wrap keygen --private-key "$out/vendor.key" --public-key "$out/vendor.pub"
fi

# The vendor's update server: a private nginx on 127.0.0.1 serving the
# published folder as static files, on a free port, stopped at the end.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/"
nginx_dir="$(cd "$out/nginx" && pwd)"
site_dir="$(cd "$site" && pwd)"
{
  # Run by root, the workers stay root so that they read the folder wherever
  # it is; run by a user, nginx runs as that user.
  [ "$(id -u)" = 0 ] && echo "user root root;"
  cat <<EOF
daemon off;
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 256; }
http {
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/tmp/body;
  proxy_temp_path $nginx_dir/tmp/proxy;
  fastcgi_temp_path $nginx_dir/tmp/fastcgi;
  uwsgi_temp_path $nginx_dir/tmp/uwsgi;
  scgi_temp_path $nginx_dir/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $site_dir;
    location / { }
  }
}
EOF
} > "$nginx_dir/nginx.conf"
/usr/sbin/nginx -p "$nginx_dir/" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" &
nginx_pid=$!
xvfb_pid=""
cleanup() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done
echo "== the update server: nginx serving $site at $url =="

echo "== publishing version 1 to $site =="
$wrap publish --app "$out/app1" --app-version 1 --app-name "$app" --app-main-class DemoApp \
  --private-key "$out/vendor.key" -o "$site"

wrapper="$out/$app-installer"
echo "== building $wrapper, version 1 with the shipped updater (compressing a private JRE takes a little while) =="
$wrap build --app-name "$app" --install-type perm_user \
  --app "$out/app1" --app-version 1 --app-main-class DemoApp \
  --jre build/java/jre --jre-version 17 --param jre_name=demojre \
  --splash tools/demo/nativesplash.png --update-url "$url" \
  --private-key "$out/vendor.key" --param splash_buffer=6 \
  -o "$wrapper"
ls -l "$wrapper"

# The splash needs a display: without one, a private Xvfb stands in, and the
# first run's splash is captured in out/demo/splash.png.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 70 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  echo "== no display: the splash shows on a private Xvfb at $DISPLAY =="
fi

# Screenshots of the whole screen while a run goes on; the one with the most
# detail (the splash up) is kept.
capture_splash() {
  local shots="$out/shots" best=""
  rm -rf "$shots"; mkdir -p "$shots"
  local i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do
    xwd -root -silent 2>/dev/null | /usr/bin/convert xwd:- "png:$shots/$i.png" 2>/dev/null || true
    i=$((i + 1))
    sleep 0.05
  done
  best=$(ls -S "$shots"/*.png 2>/dev/null | head -1)
  [ -n "$best" ] && cp "$best" "$out/splash.png" && echo "== splash screenshot: $out/splash.png =="
  rm -rf "$shots"
}

master="$(getent passwd "$(id -u)" | cut -d: -f6)/.Pellomar/Pellomar-$app"
echo "== a fresh start: removing $master =="
rm -rf "$master"

# Runs an installer; its output, and the application's, go to the console
# and to $out/<label>.log. The pipe through tee waits for the Java side as
# well, so that the application's output shows.
run() {
  local label=$1 file=$2 start end pid
  echo "== $label: $file =="
  start=$(date +%s%N)
  ( "$file" --from-demo 2>&1 | tee "$out/$label.log" ) &
  pid=$!
  if [ "$label" = first-run ] && command -v xwd >/dev/null; then capture_splash "$pid"; fi
  wait "$pid"
  end=$(date +%s%N)
  echo "== $label: $(( (end - start) / 1000000 )) ms until the application finished =="
}
expect() {
  grep -q "$2" "$out/$1.log" || { echo "demo: '$2' was expected in $out/$1.log" >&2; exit 1; }
}

run first-run "$wrapper"
expect first-run "Hello from DemoApp 1"

echo "== publishing version 2 (and the JRE, for online installers) to $site =="
$wrap publish --app "$out/app2" --app-version 2 --app-main-class DemoApp \
  --jre build/java/jre --jre-version 17 --jre-name demojre \
  --private-key "$out/vendor.key" -o "$site"
ls -l "$site"

run second-run "$wrapper"
expect second-run "Hello from DemoApp 2"
echo "== installed version folders in $master =="
ls "$master"

online="$out/$app-online-installer"
echo "== building $online: no application and no JRE, both come from $url =="
$wrap build --app-name "$app" --install-type perm_user --param jre_name=demojre \
  --update-url "$url" --private-key "$out/vendor.key" -o "$online"
ls -l "$online"
echo "== another machine: removing $master =="
rm -rf "$master"
run online-install "$online"
expect online-install "Hello from DemoApp 2"
echo "== installed version folders in $master =="
ls "$master"
echo "== what nginx served =="
cat "$nginx_dir/access.log"

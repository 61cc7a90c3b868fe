#!/usr/bin/env bash
# The main job: builds the extractor and pellomar-wrap, makes a real offline
# wrapper (the updater stand-in, a demo application and a private JRE made from
# the machine's JDK, all signed) and runs it twice as a user would: the first
# run installs and launches, the second starts the installed version at once.
# Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pellomar-extractor pellomar-wrap lzma32 \
  pellomar_updater_standin pellomar_demo_app pellomar_test_jre

app=PellomarDemo
out=out/demo
rm -rf "$out/gu" "$out/app"
mkdir -p "$out/gu" "$out/app"
wrap=build/bin/pellomar-wrap

# The updater component: the stand-in, its launch file and its splash picture.
cp build/java/updater.jar "$out/gu/"
cp tools/demo/nativesplash.png "$out/gu/"
$wrap launch-file --main-class UpdaterStandIn --app-name "$app" --classpath updater.jar \
  --compatibility-class CompatibilityCheck -o "$out/gu/PellomarLaunch"
# The application.
cp build/java/app.jar "$out/app/"
echo 3 > "$out/app/version.txt"
# The vendor's signing key, made once.
if [ ! -f "$out/vendor.key" ]; then
  $wrap keygen --private-key "$out/vendor.key" --public-key "$out/vendor.pub"
fi

wrapper="$out/$app-installer"
echo "== building $wrapper with pellomar-wrap (compressing a private JRE takes a little while) =="
$wrap build --app-name "$app" --install-type perm_user \
  --gu "$out/gu" --gu-version 12 \
  --app "$out/app" --app-version 3 \
  --jre build/java/jre --jre-version 17 \
  --private-key "$out/vendor.key" \
  --param jre_name=demojre --param splash_buffer=6 \
  -o "$wrapper"
ls -l "$wrapper"

# The splash needs a display: without one, a private Xvfb stands in, and the
# first run's splash is captured in out/demo/splash.png.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 70 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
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

run() {
  local label=$1 start end pid
  echo "== $label run of $wrapper =="
  start=$(date +%s%N)
  # The pipe through cat waits for the Java side as well, so its output shows.
  ( "$wrapper" --from-demo | cat ) &
  pid=$!
  if [ "$label" = first ] && command -v xwd >/dev/null; then capture_splash "$pid"; fi
  wait "$pid"
  end=$(date +%s%N)
  echo "== $label run: $(( (end - start) / 1000000 )) ms until the demo application finished =="
}
run first
run second

echo "== installed version folders in $master =="
ls "$master"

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

# The updater component: the stand-in and its launch file.
cp build/java/updater.jar "$out/gu/"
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
  --param jre_name=demojre \
  -o "$wrapper"
ls -l "$wrapper"

master="$(getent passwd "$(id -u)" | cut -d: -f6)/.Pellomar/Pellomar-$app"
echo "== a fresh start: removing $master =="
rm -rf "$master"

run() {
  local label=$1 start end
  echo "== $label run of $wrapper =="
  start=$(date +%s%N)
  # The pipe through cat waits for the Java side as well, so its output shows.
  "$wrapper" --from-demo | cat
  end=$(date +%s%N)
  echo "== $label run: $(( (end - start) / 1000000 )) ms until the demo application finished =="
}
run first
run second

echo "== installed version folders in $master =="
ls "$master"

#!/usr/bin/env bash
# The main job: builds the extractor and pellomar-wrap, makes a real wrapper
# and runs it as a user would. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pellomar-extractor pellomar-wrap

out=out/demo
mkdir -p "$out"
wrapper="$out/DemoApp-installer"

echo "== building $wrapper with pellomar-wrap =="
build/bin/pellomar-wrap build \
  --stub build/bin/pellomar-extractor \
  --app-name DemoApp --app-version 3 --gu-version 12 --jre-version 17 \
  --min-splash-ms 1500 --install-type perm_user --silent-parameter -quiet \
  --java-version 11 --update-url D \
  --param update_url=http://127.0.0.1:8080/demo \
  --param jre_name=demo-jre \
  --param splash_buffer=8 \
  -o "$wrapper"

echo "== running $wrapper =="
set +e
"$wrapper" --from-demo
status=$?
set -e
echo "== the wrapper exited with status $status =="
exit "$status"

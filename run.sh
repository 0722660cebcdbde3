#!/usr/bin/env bash
# Builds the launcher, lays out a demo install folder and starts the launcher in it.
#
#   ./run.sh
#
# On a fresh Debian 12 machine it first installs the packages it needs. The build is a Release
# build in build-release/, the demo install folder is build-release/demo/ (a second run
# refreshes its programs and keeps its configuration), and the registry is kept inside the demo
# folder. Without an X display the launcher runs on a virtual one, saves its main dialog as a
# picture in build-release/demo-snapshots/ and ends; the picture's path is printed. The exit
# status is the launcher's; without a display, one that saved no picture (a launcher already
# running, say) makes it 1 or more, and the picture of an earlier run stays.
set -euo pipefail
cd "$(dirname "$0")"

. tools/packages.sh
ensure_packages "${build_packages[@]}" "${window_packages[@]}" "${run_packages[@]}"

build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_TESTS=OFF >/dev/null
cmake --build "$build" --target BrisaldeLauncher game_standin hlsl_helper

demo="$PWD/$build/demo"
apps/launcher/demo/make-demo.sh "$build/apps/launcher/BrisaldeLauncher" \
  "$build/apps/game-standin/game_standin" "$build/apps/hlsl-helper/hlsl_helper" "$demo"
export ENGINE_REGISTRY_DIR="$demo/registry"

status=3
if [ -n "${DISPLAY:-}" ]; then
  set +e
  "$demo/BrisaldeLauncher"
  status=$?
  set -e
fi
# The launcher ends with status 3 when it cannot open the display.
if [ "$status" -eq 3 ]; then
  echo "No X display: running the launcher on a virtual display and saving its main dialog."
  status=0
  apps/launcher/demo/snapshot.sh "$demo/BrisaldeLauncher" "$PWD/$build/demo-snapshots" ||
    status=$?
fi
exit "$status"

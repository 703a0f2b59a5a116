#!/usr/bin/env bash
# The asset table follows the page: built from the page's build output, rebuilt when a page source changes,
# left alone when nothing changed, and a page without node_modules fails the build with a clear message.
set -euo pipefail
root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/tests/page_pipeline/fixture_web" "$work/web"
mkdir "$work/web/node_modules"
cmake -S "$root/tests/page_pipeline" -B "$work/build" -G Ninja -DCORVYN_ROOT="$root" -DWEB_DIR="$work/web" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }

cmake --build "$work/build" >/dev/null
out=$("$work/build/dump_assets")
grep -q '^/index.html text/html$' <<<"$out" || fail "no index.html in the table: $out"
grep -qE '^/assets/index-[0-9a-f]{8}\.js text/javascript$' <<<"$out" || fail "no script in the table: $out"
grep -q 'version one' <<<"$out" || fail "the table does not hold the built script: $out"

# Nothing changed: nothing to do.
again=$(cmake --build "$work/build")
grep -qE 'Building the page|Embedding' <<<"$again" && fail "an unchanged page was rebuilt: $again"

# A page source changes: the page and its table are built again.
sleep 1
echo 'console.log("version two")' > "$work/web/src/main.js"
cmake --build "$work/build" >/dev/null
out=$("$work/build/dump_assets")
grep -q 'version two' <<<"$out" || fail "the table was not rebuilt after a page change: $out"
grep -q 'version one' <<<"$out" && fail "the old script stayed in the table: $out"
[ "$(grep -c '^/assets/' <<<"$out")" = 1 ] || fail "the old build output was kept: $out"

# No node_modules: the build says what to do.
rm -rf "$work/web/node_modules"
echo 'console.log("version three")' > "$work/web/src/main.js"
if msg=$(cmake --build "$work/build" 2>&1); then fail "built without node_modules"; fi
grep -q 'node_modules is missing' <<<"$msg" || fail "unclear failure without node_modules: $msg"
echo "page pipeline: ok"

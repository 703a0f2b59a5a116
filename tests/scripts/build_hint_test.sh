#!/usr/bin/env bash
# scripts/build on a machine without the Debian packages names every missing one in one line, points to
# scripts/setup and stops before configuring anything.
set -euo pipefail
root=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A dpkg-query that knows every package as installed except those named in $ABSENT.
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for arg in "$@"; do
  case "$arg" in -*) continue ;; esac
  grep -qw -- "$arg" <<<"$ABSENT" && { echo "dpkg-query: no packages found matching $arg" >&2; continue; }
  echo "$arg install ok installed"
done
STUB
chmod +x "$work/bin/dpkg-query"

run_build() { PATH="$work/bin:$PATH" BUILD_DIR="$work/build" "$root/scripts/build" "$@" 2>"$work/err" >"$work/out"; }

if ABSENT="libcurl4-openssl-dev libcbor-dev" run_build; then fail "built with packages missing"; fi
[ "$(wc -l <"$work/err")" = 1 ] || fail "the hint is not one line: $(cat "$work/err")"
grep -q 'libcbor-dev' "$work/err" && grep -q 'libcurl4-openssl-dev' "$work/err" || fail "a missing package is not named: $(cat "$work/err")"
grep -q 'scripts/setup' "$work/err" || fail "the hint does not say what installs them: $(cat "$work/err")"
[ ! -e "$work/build" ] || fail "cmake ran although packages were missing"

# Every package there: the check stays quiet and cmake runs (stopped at once by a generator that does not exist).
if ABSENT="" run_build -G "No Such Generator"; then fail "cmake accepted a generator that does not exist"; fi
grep -q 'missing Debian packages' "$work/err" && fail "hint shown with every package installed: $(cat "$work/err")"
grep -qi 'generator' "$work/err" || fail "cmake was not reached: $(cat "$work/err")"
echo "build hint: ok"

# Sourced by scripts/setup and scripts/build: the Debian packages the project needs, and a way to find the missing.
# Recommended packages come along when installed: WebKitGTK and chromium are tested with them.

# What configuring and building every target needs.
build_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libfido2-dev libfido2-doc libhidapi-dev libcbor-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libfmt-dev libasio-dev libbrotli-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev
)
# What the test suites need besides: the browser, the virtual display and the report tools.
test_packages=(
  chromium xvfb xauth xdotool fonts-noto-cjk fonts-noto-color-emoji qpdf poppler-utils
)

# What scripts/bench needs besides (GTK and WebKitGTK's bindings for Python come with the build's -dev packages).
bench_packages=(python3-gi)

# Prints the packages among the arguments that are not installed, one line, space-separated (nothing when all are).
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/install ok installed$/ {print $1}' || true)
  local p missing=()
  for p in "$@"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
  done
  echo "${missing[*]}"
}

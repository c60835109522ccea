#!/usr/bin/env bash
# Single entry point: installs what the build needs, configures, builds, tests, runs.
#   ./build.sh            build (RelWithDebInfo) into build/
#   ./build.sh test       build, then run every test (ctest)
#   ./build.sh asan       build with AddressSanitizer+UBSan into build-asan/ and test
#   ./build.sh tsan       build with ThreadSanitizer into build-tsan/ and test
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl
          zlib1g-dev libpugixml-dev libxml2-utils python3 clang)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}"
    fi
}

# The script engine links Debian's libnode (Node 18). A third-party Node.js (for example the
# image's Node 20) blocks libnode-dev, so nodejs is moved to the version of Debian's libnode,
# which a new machine may bring back: the step runs every time and does nothing when in place.
install_libnode() {
    if dpkg-query -W -f='${Status}' libnode-dev 2>/dev/null | grep -q "install ok installed" &&
        [ -f /usr/include/node/node.h ] && [ -f /usr/include/nodejs/deps/v8/include/v8-inspector.h ]; then
        return
    fi
    as_root apt-get update -qq
    local version
    version=$(apt-cache policy libnode108 | awk '/Candidate:/ {print $2}')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        echo "libnode108 is not available from the package sources" >&2
        exit 1
    fi
    echo "Installing Debian's libnode $version (nodejs downgraded to the same version)"
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --allow-downgrades \
        "nodejs=$version" "libnode108=$version" "libnode-dev=$version"
}

# The tests' one npm package (an independent DevTools client, pinned with its lock file in
# tests/) comes through Debian's npm, which runs on the nodejs installed just above. Installed
# again only when the lock file has changed.
install_test_node_modules() {
    if ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "install ok installed"; then
        as_root apt-get update -qq
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq npm
    fi
    local stamp=tests/node_modules/.installed-lock.json
    if [ -f "$stamp" ] && cmp -s tests/package-lock.json "$stamp"; then
        return
    fi
    (cd tests && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/package-lock.json "$stamp"
}

configure_and_build() {
    local dir=$1; shift
    # A compiler cache, when the machine has one, lets several checkouts share their objects.
    local launcher=()
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$dir" "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

run_tests() {
    local dir=$1
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600
}

cmd=${1:-build}
install_packages
install_libnode
install_test_node_modules
case "$cmd" in
    build) configure_and_build build ;;
    test) configure_and_build build && run_tests build ;;
    asan) configure_and_build build-asan -DQZ_SANITIZE=ON && run_tests build-asan ;;
    tsan) configure_and_build build-tsan -DQZ_TSAN=ON && run_tests build-tsan ;;
    *) echo "usage: $0 [build|test|asan|tsan]" >&2; exit 2 ;;
esac

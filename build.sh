#!/usr/bin/env bash
# Single entry point: installs what the build needs, configures, builds, tests, runs.
#   ./build.sh            build (RelWithDebInfo) into build/
#   ./build.sh test       build, then run every test (ctest)
#   ./build.sh asan       build with AddressSanitizer+UBSan into build-asan/ and test
#   ./build.sh tsan       build with ThreadSanitizer into build-tsan/ and test
#   ./build.sh bench      build, then run the benchmarks (tests/bench) and print every figure with
#                         its floor measured in the same run, as a ratio
#   ./build.sh demo       build, start the test server over demo/ on a free port, run quorvane
#                         against it as the demo user, print its log and result, stop the server
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl acl
          zlib1g-dev libpugixml-dev libxml2-utils python3 clang rapidjson-dev
          libffi-dev libicu-dev desktop-file-utils unzip fuse2fs python3-fusepy btrfs-progs xfsprogs)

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

# Every benchmark next to its floor (a label "floor=BM_Name" in the same program), one line per
# figure with the ratio. Pinned to one core when taskset is there, so runs compare.
run_benchmarks() {
    local dir=$1 pin=()
    command -v taskset >/dev/null && pin=(taskset -c "${BENCH_CORE:-2}")
    "${pin[@]}" python3 tests/bench/ratios.py "$dir"/tests/bench_tdata "$dir"/tests/bench_json_form \
        "$dir"/tests/bench_streams "$dir"/tests/bench_engine_start "$dir"/tests/bench_round_trip \
        "$dir"/tests/bench_documents "$dir"/tests/bench_record_getter \
        "$dir"/tests/bench_records_open "$dir"/tests/bench_record_folder \
        "$dir"/tests/bench_transaction_scope
    # The whole program against its floor (unpinned: it runs the program, a server and Node).
    "$dir"/tests/bench_cli
    # A run with a 64 MiB result against the same run with an empty one: peak memory.
    "$dir"/tests/bench_cli_result
    # One long line of console.log into a pipe's reader against Node's own: time.
    "$dir"/tests/bench_cli_output
}

# The README's demo: the bundled test server serves demo/ on a free loopback port; quorvane
# logs in there as "demo" with its result going to a temporary folder. Exits with quorvane's code.
run_demo() {
    local dir=build
    local server="$dir/tests/support/quorvane-test-server" program="$dir/command/quorvane"
    # Global: the exit trap runs after this function has returned.
    DEMO_WORK=$(mktemp -d)
    local work=$DEMO_WORK
    "$server" --data demo --time-limit 600 >"$work/server.out" 2>"$work/server.err" &
    DEMO_SERVER=$!
    local server_pid=$DEMO_SERVER
    trap 'kill "$DEMO_SERVER" 2>/dev/null; wait "$DEMO_SERVER" 2>/dev/null; rm -rf "$DEMO_WORK"' EXIT
    local port="" tries=0
    while [ -z "$port" ] && [ $tries -lt 200 ]; do
        port=$(head -n 1 "$work/server.out" 2>/dev/null || true)
        if [ -z "$port" ]; then
            if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
            sleep 0.1
            tries=$((tries + 1))
        fi
    done
    if [ -z "$port" ]; then
        echo "The test server did not start:" >&2
        cat "$work/server.err" >&2
        exit 1
    fi
    echo "Test server on 127.0.0.1:$port, serving demo/"
    echo "Running: quorvane -host 127.0.0.1:$port -user demo -password demo -app Demo.Greeting -out $work/result.txt"
    local rc=0
    # A home of its own: the caches of earlier runs (class definitions kept by their change
    # time, application files) stay out of this one.
    mkdir -p "$work/home"
    HOME="$work/home" XDG_DOCUMENTS_DIR= XDG_CONFIG_HOME= XDG_DATA_HOME= \
        "$program" -host "127.0.0.1:$port" -user demo -password demo -app Demo.Greeting -out "$work/result.txt" \
        </dev/null >"$work/quorvane.out" 2>&1 || rc=$?
    echo "--- log"
    if [ -s "$work/quorvane.out" ]; then cat "$work/quorvane.out"; else echo "(nothing logged)"; fi
    echo "--- result"
    if [ -f "$work/result.txt" ]; then cat "$work/result.txt"; echo
    elif [ -f "$work/result.error" ]; then echo "error file:"; cat "$work/result.error"; echo
    else echo "(no result file)"; fi
    echo "--- quorvane exited with $rc"
    return $rc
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
    bench) configure_and_build build && run_benchmarks build ;;
    demo) configure_and_build build && run_demo ;;
    *) echo "usage: $0 [build|test|asan|tsan|bench|demo]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./build.sh run    install what is missing, build, and start ftpquay
#   ./build.sh test   install what is missing, build with warnings as errors, and run every test,
#                     once normally and once under AddressSanitizer + UBSan
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ qt6-base-dev python3-pyftpdlib)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

jobs=$(nproc)

# The two builds are the configure, build and test presets "default" (build/) and "asan" (build-asan/)
# of CMakePresets.json, so that an IDE and this script build the same way.
configure_and_build() { # preset, extra cmake arguments...
    local preset=$1
    shift
    cmake --preset "$preset" "$@"
    cmake --build --preset "$preset" -j "$jobs"
}

run_tests() { # preset
    ctest --preset "$1" -j "$jobs"
}

case "${1:-}" in
run)
    # A warning never keeps the window from starting, whatever an earlier test run left in the cache.
    install_missing
    configure_and_build default -DFTPQUAY_TESTS=OFF -DFTPQUAY_WERROR=OFF
    exec ./build/ui/ftpquay
    ;;
test)
    # Warnings are errors here, so that the tree stays warning-free in both builds.
    install_missing
    configure_and_build default -DFTPQUAY_WERROR=ON
    run_tests default
    configure_and_build asan -DFTPQUAY_WERROR=ON
    run_tests asan
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

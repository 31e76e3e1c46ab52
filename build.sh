#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   ./build.sh run    install what is missing, build, and start ftpquay
#   ./build.sh test   install what is missing, build with warnings as errors, and run every test,
#                     once normally and once under AddressSanitizer + UBSan
#   ./build.sh package
#                     install what is missing, build, and pack build/ftpquay_<version>_amd64.deb,
#                     checked with lintian when it is installed
#   ./build.sh fuzz [seconds]
#                     install clang's libFuzzer, build the fuzz targets in build-fuzz/ and run each
#                     for the given time (600 s by default); not part of the test run
set -euo pipefail
cd "$(dirname "$0")"

# The engine encrypts with OpenSSL 3 (libssl-dev). The window's drags onto the desktop's file manager
# talk to the X server with libxcb, whose libxcb1-dev qt6-base-dev brings along (through libx11-dev).
# mold links much faster than the default linker (CMakeLists.txt uses it when it is there). The
# transfer queue is kept in SQLite through Qt SQL: qt6-base-dev has its headers, libqt6sql6-sqlite
# the driver.
packages=(cmake ninja-build g++ mold qt6-base-dev qtkeychain-qt6-dev libssl-dev python3-pyftpdlib
    libqt6sql6-sqlite)
# The install test validates the desktop entry and the AppStream file with the first two, and builds
# the Debian package with dpkg-dev's dpkg-shlibdeps and dpkg-deb, and checks it with lintian. The
# two after that give the secret store test a keyring of its own on a private D-Bus session. pyftpdlib serves FTP over TLS with
# python3-openssl, the fixtures make their test certificates with the openssl program, and their
# self-test checks the TLS servers with curl as the client. The drag onto a file manager runs on an X
# server of its own, xvfb's.
test_packages=(desktop-file-utils appstream dpkg-dev lintian dbus-daemon gnome-keyring python3-openssl openssl curl xvfb)
fuzz_packages=(clang libclang-rt-14-dev)
# cpack reads the package's library dependencies off the program with dpkg-dev's dpkg-shlibdeps.
package_packages=(dpkg-dev)

install_missing() { # extra packages...
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# vsftpd and pure-ftpd for the tests against real servers, unpacked from Debian's packages into
# build-servers/ and never installed: Debian's FTP servers conflict with each other, and each package
# would start a system service on port 21. The libraries they link beyond a base system come along
# beside them: libwrap0 for vsftpd, libsodium23 for pure-ftpd.
unpack_server() { # name, program inside the package, packages...
    local dir=build-servers/$1 program=$2 download deb
    shift 2
    [[ -x $dir/$program ]] && return 0
    download=$(mktemp -d)
    # apt downloads as its own user when it can write the folder.
    chown _apt "$download" 2>/dev/null || true
    if ! (cd "$download" && apt-get download "$@"); then
        apt-get update
        (cd "$download" && apt-get download "$@")
    fi
    mkdir -p "$dir"
    for deb in "$download"/*.deb; do
        dpkg-deb -x "$deb" "$dir"
    done
    rm -rf "$download"
}

unpack_servers() {
    unpack_server vsftpd usr/sbin/vsftpd vsftpd libwrap0
    unpack_server pure-ftpd usr/sbin/pure-ftpd pure-ftpd libsodium23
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
    # Warnings are errors here, so that the tree stays warning-free in both builds. The tests are
    # turned on by name: `run` and `package` leave them off in the cache of build/.
    install_missing "${test_packages[@]}"
    unpack_servers
    configure_and_build default -DFTPQUAY_WERROR=ON -DFTPQUAY_TESTS=ON
    run_tests default
    configure_and_build asan -DFTPQUAY_WERROR=ON
    run_tests asan
    ;;
package)
    # The package is built from the optimised build without the tests, which it never carries.
    install_missing "${package_packages[@]}"
    configure_and_build default -DFTPQUAY_TESTS=OFF -DFTPQUAY_WERROR=OFF
    (cd build && cpack -G DEB)
    if command -v lintian >/dev/null; then
        lintian --info build/ftpquay_*.deb
    fi
    ;;
fuzz)
    # Each target starts from its corpus in the tree and keeps what it finds in build-fuzz/, so the
    # tree only changes when someone copies an input over on purpose.
    seconds=${2:-600}
    install_missing "${fuzz_packages[@]}"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFTPQUAY_FUZZ=ON
    cmake --build build-fuzz -j "$jobs" --target fuzz_listing fuzz_control
    for target in listing control; do
        mkdir -p "build-fuzz/corpus/$target"
        "./build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=65536 \
            "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target"
    done
    ;;
*)
    echo "usage: $0 run|test|package|fuzz [seconds]" >&2
    exit 2
    ;;
esac

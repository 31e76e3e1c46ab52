#!/usr/bin/env bash
# Checks FTP over TLS against four real servers on loopback: vsftpd (with its default
# require_ssl_reuse=YES), pure-ftpd, proftpd with mod_tls and pyftpdlib, each with TLS required on
# control and data. For every server, TLS version (1.2, 1.3, forced from our side) and data mode
# (active, passive) it runs three ftpbench sessions: a listing four times, a download eight times
# (eight data connections resuming one control session) compared byte for byte, and an upload twice,
# compared on the server's disk. Prints one line per combination and a table; exits 1 when any failed.
# Run as root on Debian: it unpacks the servers privately (see bench/servers.sh) and creates a
# throw-away login for them, removed at the end.
#
#   bench/tls-interop.sh [--size MIB] [--build-dir DIR] [--ftpbench PATH] [--servers "LIST"]
set -euo pipefail

size_mib=16
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build-bench
ftpbench=
server_kinds="vsftpd pure-ftpd proftpd pyftpdlib"

usage() {
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
}

while (($#)); do
    case $1 in
    --size) size_mib=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --ftpbench) ftpbench=$2; shift 2 ;;
    --servers) server_kinds=$2; shift 2 ;;
    -h | --help) usage ;;
    *) echo "tls-interop.sh: unknown argument $1" >&2; usage ;;
    esac
done
[[ $size_mib =~ ^[1-9][0-9]*$ ]] || usage
if ((EUID != 0)); then
    echo "tls-interop.sh: run as root (it unpacks the servers and creates their login)" >&2
    exit 2
fi

log() { echo "tls-interop.sh: $*" >&2; }

# shellcheck source=bench/servers.sh
source "$repo/bench/servers.sh"

needed=()
for p in openssl python3-pyftpdlib python3-openssl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || needed+=("$p")
done
if ((${#needed[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

if [[ -z $ftpbench ]]; then
    log "building ftpbench in $build_dir"
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --target ftpbench >/dev/null
    ftpbench=$build_dir/bench/ftpbench
fi
[[ -x $ftpbench ]] || { log "no ftpbench at $ftpbench"; exit 1; }

servers_unpack "$repo/build-servers"

work=$(mktemp -d /tmp/ftpquay-tls-interop.XXXXXX)
root=$work/root
local_dir=$work/local
mkdir -p "$root" "$local_dir"
chmod 755 "$work"
cleanup() {
    servers_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

servers_user "$root"
servers_certificate "$work"
head -c $((size_mib * 1024 * 1024 + 777)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$local_dir/source.bin"
for i in $(seq 1 50); do : >"$root/entry-$i.dat"; done
chown -R "$SERVER_USER" "$root"

# One ftpbench session; its output goes to the run's log, its status decides.
session() { # log-file ftpbench-arguments...
    local out=$1
    shift
    "$ftpbench" --timeout 120 --tls required --ca "$SERVER_CERT" "$@" >>"$out" 2>&1
}

declare -A outcome
failures=0
for kind in $server_kinds; do
    servers_start "$kind" tls "$work" "$root"
    log "$kind (pid $SERVER_PID) on 127.0.0.1:$SERVER_PORT"
    for version in 1.2 1.3; do
        for mode in active passive; do
            flags=(--tls-version "$version")
            [[ $mode == passive ]] && flags+=(--passive)
            out=$work/$kind-$version-$mode.log
            server=127.0.0.1:$SERVER_PORT
            rm -f "$root/up.bin"
            result=ok
            session "$out" "${flags[@]}" -n 4 --expect-entries 51 "$server" "$SERVER_USER" "$SERVER_PASSWORD" \
                list || result="list failed"
            [[ $result == ok ]] && { session "$out" "${flags[@]}" -n 8 --verify "$root/big.bin" "$server" \
                "$SERVER_USER" "$SERVER_PASSWORD" get big.bin "$local_dir/get.bin" || result="get failed"; }
            [[ $result == ok ]] && { session "$out" "${flags[@]}" -n 2 --verify-root "$root" "$server" \
                "$SERVER_USER" "$SERVER_PASSWORD" put "$local_dir/source.bin" up.bin || result="put failed"; }
            outcome[$kind/$version/$mode]=$result
            if [[ $result != ok ]]; then
                failures=$((failures + 1))
                log "$kind TLS $version $mode: $result; its log, then the server's last lines:"
                sed 's/^/    /' "$out" >&2
                tail -n 15 "$work/$kind.out" | sed 's/^/    server: /' >&2
            else
                log "$kind TLS $version $mode: ok"
            fi
        done
    done
    servers_stop
done

echo
echo "FTP over TLS, $size_mib MiB: 4 listings, 8 downloads and 2 uploads per combination, each checked"
echo
echo "| server | TLS 1.2 active | TLS 1.2 passive | TLS 1.3 active | TLS 1.3 passive |"
echo "|---|---|---|---|---|"
for kind in $server_kinds; do
    echo "| $kind | ${outcome[$kind/1.2/active]} | ${outcome[$kind/1.2/passive]} |" \
        "${outcome[$kind/1.3/active]} | ${outcome[$kind/1.3/passive]} |"
done
((failures == 0))

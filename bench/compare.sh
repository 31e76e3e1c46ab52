#!/usr/bin/env bash
# Measures ftpbench (the ftpquay engine) beside curl and lftp against a vsftpd and a pure-ftpd of its
# own on loopback: a download and an upload of one large file and a listing of a directory of many
# entries, in active and in passive mode, alternating the clients run by run; beside them ftplimit, a
# plain C loop, shows the machine's limit for the transfers. With --tls every client and server uses
# FTP over TLS (TLS required on control and data; vsftpd with require_ssl_reuse=YES) and there is no
# limit. Prints every run, the medians and the ratio of ours to the best peer and to the limit. Run as
# root on Debian (it installs what is missing, unpacks the servers privately as bench/servers.sh does,
# creates a throw-away system user for the servers' login and removes it at the end). See
# bench/README.md.
#
#   bench/compare.sh [--runs N] [--size MIB] [--entries N] [--build-dir DIR] [--ftpbench PATH]
#                    [--tls] [--keep-going]
set -euo pipefail

runs=5
size_mib=512
entries=100000
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build-bench
ftpbench=
keep_going=0
security=plain

usage() {
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
}

while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --size) size_mib=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --ftpbench) ftpbench=$2; shift 2 ;;
    --keep-going) keep_going=1; shift ;;
    --tls) security=tls; shift ;;
    -h | --help) usage ;;
    *) echo "compare.sh: unknown argument $1" >&2; usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $size_mib =~ ^[1-9][0-9]*$ && $entries =~ ^[1-9][0-9]*$ ]] || usage
if ((EUID != 0)); then
    echo "compare.sh: run as root (it installs packages and creates the server's user)" >&2
    exit 2
fi

log() { echo "compare.sh: $*" >&2; }

# --- packages ----------------------------------------------------------------------------------------

missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

install_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]})) || return 0
    log "installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_packages curl lftp diffutils gcc libc6-dev openssl

if [[ -z $ftpbench ]]; then
    install_packages cmake ninja-build g++ qt6-base-dev
    log "building ftpbench in $build_dir"
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --target ftpbench >/dev/null
    ftpbench=$build_dir/bench/ftpbench
fi
[[ -x $ftpbench ]] || { log "no ftpbench at $ftpbench"; exit 1; }

# --- the servers ---------------------------------------------------------------------------------------

# Memory-backed when there is room, so that the disk does not take part in the figures.
need_kib=$(((size_mib * 1024) * 8 + 512 * 1024))
base=/tmp
if [[ -d /dev/shm ]] && (($(df -Pk /dev/shm | awk 'NR == 2 {print $4}') > need_kib)); then
    base=/dev/shm
fi
work=$(mktemp -d "$base/ftpquay-compare.XXXXXX")
root=$work/root
local_dir=$work/local
mkdir -p "$root" "$local_dir"
chmod 755 "$work"

# shellcheck source=bench/servers.sh
source "$repo/bench/servers.sh"

cleanup() {
    servers_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The limit: a plain C client from this directory, built for this run.
ftplimit=$work/ftplimit
cc -O2 -o "$ftplimit" "$repo/bench/ftplimit.c"

servers_unpack "$repo/build-servers"
servers_user "$root"
user=$SERVER_USER
password=$SERVER_PASSWORD
[[ $security == tls ]] && servers_certificate "$work"
SERVERS_LIST_LIMIT=$((entries + 2))

declare -A server_port
servers=(vsftpd pure-ftpd)
for server in "${servers[@]}"; do
    servers_start "$server" "$security" "$work" "$root"
    server_port[$server]=$SERVER_PORT
    log "$server (pid $SERVER_PID) on 127.0.0.1:$SERVER_PORT, root $root, $security"
done

log "making a file of $size_mib MiB and a directory of $entries entries"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp "$root/big.bin" "$local_dir/source.bin"
mkdir "$root/many"
seq -f "$root/many/entry-%07.0f.dat" 0 $((entries - 1)) | xargs touch
chown -R "$user" "$root"
chmod 644 "$root/big.bin"
size_bytes=$((size_mib * 1024 * 1024))

# --- the clients -----------------------------------------------------------------------------------------

# One command line per client, operation, mode and server port. Downloads go to $local_dir/get.bin,
# uploads to up.bin in the server's root, listings to $local_dir/list.txt (ftpbench keeps its listing in
# memory and counts the names instead). ftplimit moves files only; as "ceiling" it uploads without
# reading the file (ftplimit.c says how), the fastest the server takes any upload.
client_command() { # client op mode port
    local client=$1 op=$2 mode=$3 port=$4
    local url=ftp://$user:$password@127.0.0.1:$port
    case $client in
    ftpbench)
        local flags=(-n 1)
        [[ $mode == passive ]] && flags+=(--passive)
        [[ $security == tls ]] && flags+=(--tls required --ca "$SERVER_CERT")
        case $op in
        get) echo "$ftpbench ${flags[*]} 127.0.0.1:$port $user $password get big.bin $local_dir/get.bin" ;;
        put) echo "$ftpbench ${flags[*]} 127.0.0.1:$port $user $password put $local_dir/source.bin up.bin" ;;
        list) echo "$ftpbench ${flags[*]} --expect-entries $entries 127.0.0.1:$port $user $password list many" ;;
        esac
        ;;
    curl)
        local flags=(-sS)
        [[ $mode == active ]] && flags+=(--ftp-port 127.0.0.1)
        [[ $security == tls ]] && flags+=(--ssl-reqd --cacert "$SERVER_CERT")
        case $op in
        get) echo "curl ${flags[*]} -o $local_dir/get.bin $url/big.bin" ;;
        put) echo "curl ${flags[*]} -T $local_dir/source.bin $url/up.bin" ;;
        list) echo "curl ${flags[*]} -o $local_dir/list.txt $url/many/" ;;
        esac
        ;;
    limit)
        local flag=
        [[ $mode == active ]] && flag=--active
        case $op in
        get) echo "$ftplimit 127.0.0.1 $port $user $password get big.bin $local_dir/get.bin $flag" ;;
        put) echo "$ftplimit 127.0.0.1 $port $user $password put up.bin $local_dir/source.bin $flag" ;;
        esac
        ;;
    ceiling)
        local flag=
        [[ $mode == active ]] && flag=--active
        echo "$ftplimit 127.0.0.1 $port $user $password put-ceiling up.bin $local_dir/source.bin $flag"
        ;;
    lftp)
        local passive=off
        [[ $mode == passive ]] && passive=on
        local setup="set ftp:passive-mode $passive; set cache:enable no;"
        if [[ $security == tls ]]; then
            setup+=" set ftp:ssl-force true; set ftp:ssl-protect-data true; set ftp:ssl-protect-list true;"
            setup+=" set ssl:ca-file $SERVER_CERT;"
        else
            setup+=" set ftp:ssl-allow no;"
        fi
        setup+=" set net:max-retries 1; set xfer:clobber on;"
        setup+=" open -u $user,$password -p $port 127.0.0.1;"
        case $op in
        get) echo "lftp -c '$setup get big.bin -o $local_dir/get.bin'" ;;
        put) echo "lftp -c '$setup put $local_dir/source.bin -o up.bin'" ;;
        list) echo "lftp -c '$setup ls many > $local_dir/list.txt'" ;;
        esac
        ;;
    esac
}

# Whatever a run left behind goes before the next run starts, so every client writes a new file.
clear_targets() {
    rm -f "$local_dir/get.bin" "$local_dir/list.txt" "$root/up.bin"
}

# Checks the run's result; prints nothing and returns 0 when it holds.
check_result() { # client op
    case $2 in
    get) cmp -s "$local_dir/get.bin" "$root/big.bin" || { echo "download differs"; return 1; } ;;
    put)
        if [[ $1 == ceiling ]]; then
            (($(stat -c %s "$root/up.bin") == size_bytes)) || { echo "stored file has the wrong size"; return 1; }
        else
            cmp -s "$root/up.bin" "$local_dir/source.bin" || { echo "stored file differs"; return 1; }
        fi
        ;;
    list)
        if [[ $1 == curl || $1 == lftp ]]; then
            local lines
            lines=$(wc -l <"$local_dir/list.txt")
            ((lines == entries)) || { echo "listing has $lines lines, expected $entries"; return 1; }
        fi
        ;;
    esac
}

declare -A times
# With --keep-going, a client that failed a combination is not run for it again: its cell says failed.
declare -A gave_up
failures=0
run_timeout=$((20 + size_mib / 8))
clients=(ftpbench curl lftp limit ceiling)
# The plain C loop speaks no TLS: under --tls there is no limit to compare with.
measured() { # client op: whether the client takes part in this operation
    case $1 in
    limit) [[ $2 != list && $security != tls ]] ;;
    ceiling) [[ $2 == put && $security != tls ]] ;;
    *) true ;;
    esac
}

run_one() { # server client op mode round
    local server=$1 client=$2 op=$3 mode=$4 command start end ms why
    command=$(client_command "$client" "$op" "$mode" "${server_port[$server]}")
    clear_targets
    sync_caches
    start=$(date +%s%N)
    # A client that hangs (curl does in active mode over TLS) fails its run instead of the whole one.
    if ! timeout "$run_timeout" bash -c "$command" >"$work/run.out" 2>&1; then
        end=$(date +%s%N)
        log "FAILED: $server $client $op ($mode): $(tail -3 "$work/run.out" | tr '\n' ' ')"
        failures=$((failures + 1))
        gave_up[$server.$op.$mode.$client]=1
        return
    fi
    end=$(date +%s%N)
    if ! why=$(check_result "$client" "$op"); then
        log "FAILED: $server $client $op ($mode): $why"
        failures=$((failures + 1))
        gave_up[$server.$op.$mode.$client]=1
        return
    fi
    ms=$(((end - start) / 1000000))
    times[$server.$op.$mode.$client]+="$ms "
    printf '  round %d  %-9s %-6s %-8s %-9s %7d ms\n' "$5" "$server" "$op" "$mode" "$client" "$ms"
}

# Unwritten pages of the previous run's files would otherwise be flushed during the next one.
sync_caches() { sync; }

log "measuring: $runs rounds, clients alternating"
for round in $(seq 1 "$runs"); do
    for server in "${servers[@]}"; do
        for mode in active passive; do
            for op in get put list; do
                for i in "${!clients[@]}"; do
                    client=${clients[$(((i + round) % ${#clients[@]}))]}
                    measured "$client" "$op" || continue
                    [[ -n ${gave_up[$server.$op.$mode.$client]:-} ]] && continue
                    run_one "$server" "$client" "$op" "$mode" "$round"
                    if ((failures)) && ((!keep_going)); then
                        log "stopping after a failed run (use --keep-going to go on)"
                        exit 1
                    fi
                done
            done
        done
    done
done

# --- the summary -------------------------------------------------------------------------------------------

median() { tr ' ' '\n' | { grep -v '^$' || true; } | sort -n | awk '{v[NR] = $1} END {if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ratio() { # our ms, other ms: how our throughput compares (other time / our time)
    [[ -n $1 && -n $2 ]] || { echo "-"; return; }
    awk -v o="$1" -v p="$2" 'BEGIN {printf "%.2f", (o > 0 ? p / o : 0)}'
}

rate() { # bytes, ms
    awk -v b="$1" -v t="$2" 'BEGIN {if (t > 0) printf "%.0f", b / t / 1000; else print "-"}'
}

echo
[[ $security == tls ]] && echo "FTP over TLS (TLS required on control and data), no limit."
echo "Medians of $runs runs, wall-clock milliseconds per client process (login included);"
echo "ratio = other time / our time, so above 1.00 means ftpbench is faster; best = the faster of"
echo "curl and lftp; limit = ftplimit, a plain C loop of large recv + write or read + send;"
echo "ceiling = ftplimit sending one cached MiB over and over instead of the file, the fastest the"
echo "server takes an upload from any client; ceiling/best is then the most any client can reach."
echo
echo "| server | operation | mode | ftpbench | curl | lftp | limit | ceiling | ours/best | ours/limit | ceiling/best |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for server in "${servers[@]}"; do
    for mode in active passive; do
        for op in get put list; do
            declare -A med=()
            for client in "${clients[@]}"; do
                med[$client]=$(echo "${times[$server.$op.$mode.$client]:-}" | median)
            done
            best=
            for client in curl lftp; do
                [[ -n ${med[$client]} && -z ${gave_up[$server.$op.$mode.$client]:-} ]] || continue
                if [[ -z $best ]] || awk -v a="${med[$client]}" -v b="$best" 'BEGIN {exit !(a < b)}'; then
                    best=${med[$client]}
                fi
            done
            case $op in
            get) label="download $size_mib MiB" ;;
            put) label="upload $size_mib MiB" ;;
            list) label="list $entries entries" ;;
            esac
            cells=()
            for client in "${clients[@]}"; do
                if ! measured "$client" "$op"; then
                    cells+=("-")
                elif [[ -z ${med[$client]} || -n ${gave_up[$server.$op.$mode.$client]:-} ]]; then
                    cells+=("failed")
                elif [[ $op == list ]]; then
                    cells+=("${med[$client]} ms")
                else
                    cells+=("${med[$client]} ms ($(rate "$size_bytes" "${med[$client]}") MB/s)")
                fi
            done
            echo "| $server | $label | $mode | ${cells[0]} | ${cells[1]} | ${cells[2]} | ${cells[3]} | ${cells[4]} |" \
                "$(ratio "${med[ftpbench]}" "$best") | $(ratio "${med[ftpbench]}" "${med[limit]:-}") |" \
                "$(ratio "${med[ceiling]:-}" "$best") |"
            unset med
        done
    done
done
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(awk '/MemTotal/ {printf "%.0f GiB RAM", $2 / 1048576}' /proc/meminfo); files in $base;" \
    "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
if ((failures)); then
    echo "$failures run(s) failed."
    exit 1
fi

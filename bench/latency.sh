#!/usr/bin/env bash
# What a user waits for when moving a whole site over a real link: ftpquay's transfer queue
# (runnerbench, the window's queue runner without the window) beside curl, lftp and wget, each timed
# as one whole command, over a link with a round trip of --rtt milliseconds between two network
# namespaces of this machine (bench/latency-net.sh), to a vsftpd of its own in plain FTP. The cases: a
# folder of 100 files of 4 KiB, a folder of 2,000 files of 4 KiB, one file of 64 MiB, each downloaded
# and uploaded, and --listings listings of the 100-file folder. Rounds alternate which client goes
# first; every result is compared with its source (diff -r, cmp, the listed names) and a wrong one
# fails its round loudly. Prints the measured round trip before each round, every run, then per case
# the median and min-max of each client and ours against the best peer at one connection and at any
# number (with --sessions N, ours at any number is the better of ours and runnerbench --sessions N). Run as root on Debian; it installs what is missing, removes the namespaces, daemons, server
# login and files it made when it ends, also on Ctrl-C. See bench/README.md.
#
#   bench/latency.sh [--rtt MS] [--jitter MS] [--rounds N] [--cases LIST] [--tools LIST]
#                    [--listings N] [--sessions N] [--runnerbench PATH] [--build-dir DIR]
#                    [--results FILE]
#     --cases  comma-separated, of files100,files2000,big,list (default all four)
#     --tools  comma-separated, of ours,curl1,curl4,lftp1,lftp4,wget (default all); oursN is
#              runnerbench --sessions N, which --sessions N adds
#     --results  also keep every run as a line "case direction tool ms ok|FAIL" in FILE
set -euo pipefail

rtt=20
jitter=1
rounds=3
cases=files100,files2000,big,list
tools=ours,curl1,curl4,lftp1,lftp4,wget
listings=20
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$repo/build-bench
runnerbench=
keep_results=
# Each client command ends by this many seconds, whatever the link or the server does.
run_limit=1800

usage() {
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
}

while (($#)); do
    case $1 in
    --rtt) rtt=$2; shift 2 ;;
    --jitter) jitter=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --listings) listings=$2; shift 2 ;;
    --sessions) [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; tools+=,ours$2; shift 2 ;;
    --runnerbench) runnerbench=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --results) keep_results=$2; shift 2 ;;
    -h | --help) usage ;;
    *) echo "latency.sh: unknown argument $1" >&2; usage ;;
    esac
done
[[ $rtt =~ ^[0-9]+$ && $jitter =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ && $listings =~ ^[1-9][0-9]*$ ]] ||
    usage
((rtt % 2 == 0)) || { echo "latency.sh: --rtt must be even (half of it delays each direction)" >&2; exit 2; }
IFS=, read -r -a case_list <<<"$cases"
IFS=, read -r -a tool_list <<<"$tools"
if ((EUID != 0)); then
    echo "latency.sh: run as root (it makes network namespaces and the server's login)" >&2
    exit 2
fi

log() { echo "latency.sh: $*" >&2; }

# --- packages and the program measured ------------------------------------------------------------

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

install_packages vde-switch vde-wirefilter iproute2 iputils-ping procps curl lftp wget diffutils

if [[ -z $runnerbench ]]; then
    install_packages cmake ninja-build g++ qt6-base-dev
    log "building runnerbench in $build_dir"
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --target runnerbench >/dev/null
    runnerbench=$build_dir/bench/runnerbench
fi
[[ -x $runnerbench ]] || { log "no runnerbench at $runnerbench"; exit 1; }

# --- the work directory, the link and the server --------------------------------------------------

# Memory-backed when there is room, so that the disk does not take part in the figures.
base=/tmp
if [[ -d /dev/shm ]] && (($(df -Pk /dev/shm | awk 'NR == 2 {print $4}') > 1024 * 1024)); then
    base=/dev/shm
fi
work=$(mktemp -d "$base/ftpquay-latency.XXXXXX")
chmod 755 "$work"
root=$work/root # the server's side
src=$work/src   # the clients' side of uploads
down=$work/down # where downloads go, emptied before each run
results=$work/results
mkdir -p "$root" "$src" "$down"
: >"$results"

# shellcheck source=bench/servers.sh
source "$repo/bench/servers.sh"
# shellcheck source=bench/latency-net.sh
source "$repo/bench/latency-net.sh"

server_pid=
run_pid=
cleanup() {
    # timeout hands the signal on to the whole client it runs.
    if [[ -n $run_pid ]] && kill -0 "$run_pid" 2>/dev/null; then
        kill "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    latency_net_down
    servers_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Random bytes cut into files f0000, f0001...
make_files() { # folder count size
    mkdir -p "$1"
    head -c $(($2 * $3)) /dev/urandom | split -b "$3" -a 4 -d - "$1/f"
}
make_files "$root/d100" 100 4096
make_files "$root/d2000" 2000 4096
head -c $((64 * 1024 * 1024)) /dev/urandom >"$root/big.bin"
cp -r "$root/d100" "$src/u100"
cp -r "$root/d2000" "$src/u2000"
cp "$root/big.bin" "$src/ubig.bin"

# Only vsftpd is needed here: an unpacked one is used as it is.
if [[ -x $repo/build-servers/root/usr/sbin/vsftpd ]]; then
    SERVERS_DIR=$repo/build-servers
else
    servers_unpack "$repo/build-servers"
fi
servers_user "$root"
chown -R "$SERVER_USER" "$root"

latency_net_up "$work" $((rtt / 2)) "$jitter"
port=2121
mkdir -p "$work/empty"
# servers.sh's vsftpd, on the server's namespace address, with passive ports enough for thousands of
# data connections in a row.
servers_config_vsftpd "$port" plain "$work" "$root" |
    sed -e "s/127\.0\.0\.1/$NET_SERVER_IP/" -e "s/^pasv_max_port=.*/pasv_max_port=60000/" >"$work/vsftpd.conf"
ip netns exec "$NET_SERVER_NS" env LD_LIBRARY_PATH="$SERVERS_DIR/root/usr/lib/x86_64-linux-gnu" \
    "$SERVERS_DIR/root/usr/sbin/vsftpd" "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
server_pid=$!
server_up=0
for _ in $(seq 1 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    if ip netns exec "$NET_CLIENT_NS" bash -c "exec 3<>/dev/tcp/$NET_SERVER_IP/$port" 2>/dev/null; then
        server_up=1
        break
    fi
    sleep 0.2
done
((server_up)) || { log "vsftpd did not start: $(cat "$work/vsftpd.out")"; exit 1; }
log "vsftpd (pid $server_pid) on $NET_SERVER_IP:$port in $NET_SERVER_NS, clients in $NET_CLIENT_NS"

export LAT_HOST=$NET_SERVER_IP LAT_PORT=$port LAT_USER=$SERVER_USER LAT_PASSWORD=$SERVER_PASSWORD
export LAT_DOWN=$down LAT_SRC=$src LAT_LISTINGS=$listings LAT_LIST_NAMES=100
export LAT_RUNNERBENCH=$runnerbench

# --- the runs --------------------------------------------------------------------------------------

remote_of() { case $1 in files100) echo d100 ;; files2000) echo d2000 ;; big) echo big.bin ;; list) echo d100 ;; esac; }
upload_of() { case $1 in files100) echo u100 ;; files2000) echo u2000 ;; big) echo ubig.bin ;; esac; }

# Whether TOOL takes part in CASE/DIRECTION: wget only downloads; one file or a run of listings over
# several connections is the same as over one, but for curl's listings, which split over processes
# (runnerbench lists on its browsing session); wget lists only to fetch.
applies() { # tool case direction
    [[ $1 == wget && ($3 == put || $2 == list) ]] && return 1
    [[ $2 == list && $3 == put ]] && return 1
    [[ $2 == big && ($1 == curl4 || $1 == lftp4) ]] && return 1
    [[ $2 == list && $1 == lftp4 ]] && return 1
    [[ ($2 == big || $2 == list) && $1 == ours[1-9]* ]] && return 1
    return 0
}

# Empty: the result is what it must be; otherwise why not.
check_result() { # tool case direction
    local tool=$1 case=$2 direction=$3 remote upload
    remote=$(remote_of "$case")
    upload=$(upload_of "$case")
    if [[ $case == list ]]; then
        [[ $tool == ours* ]] && return 0 # runnerbench checks each listing's names itself
        local expected got
        expected=$(find "$root/$remote" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
        got=$(cat "$down"/lists/* 2>/dev/null | awk '{print $NF}' | sed 's#.*/##' | sort | uniq -c |
            awk -v n="$listings" '$1 == n {print $2}')
        [[ $got == "$expected" ]] || echo "the listings do not hold every name $listings times"
        [[ $(cat "$down"/lists/* 2>/dev/null | wc -l) -eq $((listings * 100)) ]] ||
            echo "the listings hold other lines"
        return 0
    fi
    if [[ $direction == get ]]; then
        if [[ -d $root/$remote ]]; then
            diff -rq "$root/$remote" "$down/$remote" 2>&1 | head -n 3
        else
            cmp "$root/$remote" "$down/$remote" 2>&1 | head -n 3
        fi
    elif [[ -d $src/$upload ]]; then
        diff -rq "$src/$upload" "$root/$upload" 2>&1 | head -n 3
    else
        cmp "$src/$upload" "$root/$upload" 2>&1 | head -n 3
    fi
}

failures=0
run_one() { # round tool case direction
    local round=$1 tool=$2 case=$3 direction=$4 upload started ended status=0 why
    rm -rf "${down:?}"/* "$down"/.curl*
    upload=$(upload_of "$case")
    [[ $direction == put ]] && rm -rf "${root:?}/$upload"
    started=$(date +%s%N)
    # In the background and waited for, so that Ctrl-C ends the run at once: timeout keeps the client
    # in a process group of its own, which the terminal's signal does not reach, and the shell runs its
    # trap only once a foreground command has ended.
    timeout "$run_limit" ip netns exec "$NET_CLIENT_NS" bash "$repo/bench/latency-clients.sh" "$tool" "$case" \
        "$direction" >"$work/run.out" 2>&1 &
    run_pid=$!
    wait "$run_pid" || status=$?
    run_pid=
    ended=$(date +%s%N)
    why=
    ((status == 0)) || why="exit status $status: $(tail -n 3 "$work/run.out" | tr '\n' ' ')"
    [[ -n $why ]] || why=$(check_result "$tool" "$case" "$direction" | tr '\n' ' ')
    local ms=$(((ended - started) / 1000000))
    if [[ -n $why ]]; then
        failures=$((failures + 1))
        echo "!!!! FAILED round $round $case $direction $tool after $ms ms: $why" >&2
        echo "$case $direction $tool $ms FAIL" >>"$results"
    else
        printf 'round %d  %-9s %-3s  %-5s  %8d ms\n' "$round" "$case" "$direction" "$tool" "$ms"
        echo "$case $direction $tool $ms ok" >>"$results"
    fi
}

echo "latency rig: round trip $rtt ms (jitter $jitter ms each way), $rounds rounds, cases $cases"
for ((round = 1; round <= rounds; round++)); do
    echo "round $round: ping $(latency_net_ping 10)"
    for case in "${case_list[@]}"; do
        for direction in get put; do
            order=()
            for tool in "${tool_list[@]}"; do
                applies "$tool" "$case" "$direction" && order+=("$tool")
            done
            ((${#order[@]})) || continue
            # Who goes first moves on by one each round.
            shift_by=$(((round - 1) % ${#order[@]}))
            order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
            for tool in "${order[@]}"; do
                run_one "$round" "$tool" "$case" "$direction"
            done
        done
    done
done

# --- the table ---------------------------------------------------------------------------------------

echo
echo "round trip $rtt ms; whole commands, seconds: median, min-max and number of good runs"
awk -v tools="$tools" '
function median(list, n,    sorted, i, j, t) {
    for (i = 1; i <= n; i++) sorted[i] = list[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
    }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
}
{
    key = $1 " " $2
    if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
    k = key SUBSEP $3
    present[k] = 1
    if ($5 != "ok") { bad[k]++; next }
    n[k]++; v[k, n[k]] = $4 / 1000
    if (!(k in lo) || $4 / 1000 < lo[k]) lo[k] = $4 / 1000
    if (!(k in hi) || $4 / 1000 > hi[k]) hi[k] = $4 / 1000
}
END {
    ntools = split(tools, order, ",")
    printf "%-10s %-4s %-6s %8s %15s %3s\n", "case", "dir", "tool", "median", "min-max", "n"
    for (i = 1; i <= nkeys; i++) {
        split(keys[i], part, " ")
        best1 = ""; bestany = ""; oursany = ""
        delete m
        for (t = 1; t <= ntools; t++) {
            tool = order[t]; k = keys[i] SUBSEP tool
            if (!(k in present)) continue
            printf "%-10s %-4s %-6s ", part[1], part[2], tool
            if (!(k in n)) { printf "%8s %15s %3d  FAILED %d\n", "-", "-", 0, bad[k]; continue }
            for (r = 1; r <= n[k]; r++) l[r] = v[k, r]
            m[tool] = median(l, n[k])
            printf "%8.2f %15s %3d", m[tool], sprintf("%.2f-%.2f", lo[k], hi[k]), n[k]
            if (k in bad) printf "  FAILED %d", bad[k]
            printf "\n"
            if (tool ~ /^ours/) {
                if (oursany == "" || m[tool] < m[oursany]) oursany = tool
                continue
            }
            if ((tool ~ /1$/ || tool == "wget") && (best1 == "" || m[tool] < m[best1])) best1 = tool
            if (bestany == "" || m[tool] < m[bestany]) bestany = tool
        }
        if (("ours" in m) && best1 != "")
            printf "%-22s ours/best at one connection %.2f (%s)", "", m["ours"] / m[best1], best1
        if (oursany != "" && bestany != "")
            printf "%s at any %.2f (%s/%s)", ("ours" in m) && best1 != "" ? "," : sprintf("%-22s ours", ""), \
                m[oursany] / m[bestany], oursany, bestany
        if (oursany != "") printf "\n"
    }
}' "$results"
[[ -z $keep_results ]] || cp "$results" "$keep_results"

if ((failures)); then
    log "$failures runs FAILED (see the lines marked !!!! above)"
    exit 1
fi

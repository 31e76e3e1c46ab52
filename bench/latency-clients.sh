#!/usr/bin/env bash
# One client moving one case of bench/latency.sh, as a user of that client would move it: run inside
# the clients' network namespace, timed as a whole by latency.sh, which also checks the result. Each
# client is used with its defaults; only what it needs to know (the server, the login, where things
# go) is given. curl has no folder walk: it lists the folder (NLST) and fetches what it names, and for
# N connections splits the names over N processes (xargs -P), each on one connection.
#
#   latency-clients.sh TOOL CASE DIRECTION
#     TOOL       ours | oursN (runnerbench --sessions N) | curl1 | curl4 | lftp1 | lftp4 | wget
#     CASE       one of: a folder (files100, files2000), big (one file), list (listings of the 100 files)
#     DIRECTION  get | put
# The environment says the rest: LAT_HOST, LAT_PORT, LAT_USER, LAT_PASSWORD, LAT_DOWN (an empty folder
# downloads go into), LAT_SRC (the local side of uploads), LAT_LISTINGS, LAT_LIST_NAMES (the names
# a listing holds) and LAT_RUNNERBENCH.
set -euo pipefail

tool=$1
case=$2
direction=$3
server=ftp://$LAT_HOST:$LAT_PORT
lftp_open="open -u $LAT_USER,$LAT_PASSWORD $server"

# The remote name of each case, and the local one an upload comes from.
case $case in
files100) remote=d100 source=u100 ;;
files2000) remote=d2000 source=u2000 ;;
big) remote=big.bin source=ubig.bin ;;
list) remote=d100 source= ;;
*) echo "latency-clients: unknown case $case" >&2; exit 2 ;;
esac

ours() { # sessions (empty: runnerbench's default)
    local options=()
    [[ -z $1 ]] || options+=(--sessions "$1")
    local login=("$LAT_HOST:$LAT_PORT" "$LAT_USER" "$LAT_PASSWORD")
    case $case/$direction in
    list/get) "$LAT_RUNNERBENCH" "${options[@]}" -n "$LAT_LISTINGS" --expect-entries "$LAT_LIST_NAMES" \
        "${login[@]}" list "$remote" ;;
    */get) "$LAT_RUNNERBENCH" "${options[@]}" "${login[@]}" get "$remote" "$LAT_DOWN" ;;
    */put) "$LAT_RUNNERBENCH" "${options[@]}" "${login[@]}" put "$LAT_SRC/$source" ;;
    esac
}

# curl with one config file per connection; the files' names are in $names.
curl_configs() { # connections kind(get|put|list)
    local connections=$1 kind=$2 index=0 name
    for ((index = 0; index < connections; index++)); do
        printf 'user = "%s:%s"\nsilent\nshow-error\nfail\n' "$LAT_USER" "$LAT_PASSWORD" >"$LAT_DOWN/.curl$index"
    done
    index=0
    for name in "${names[@]}"; do
        case $kind in
        get) printf 'url = "%s/%s/%s"\noutput = "%s/%s/%s"\n' "$server" "$remote" "$name" "$LAT_DOWN" "$remote" \
            "$name" ;;
        put) printf 'upload-file = "%s/%s/%s"\nurl = "%s/%s/%s"\n' "$LAT_SRC" "$source" "$name" "$server" \
            "$source" "$name" ;;
        list) printf 'url = "%s/%s/"\noutput = "%s/lists/%s"\n' "$server" "$remote" "$LAT_DOWN" "$name" ;;
        esac >>"$LAT_DOWN/.curl$((index % connections))"
        index=$((index + 1))
    done
}

curl_run() { # connections
    if (($1 == 1)); then
        curl --create-dirs --ftp-create-dirs --config "$LAT_DOWN/.curl0"
    else
        local index
        for ((index = 0; index < $1; index++)); do echo "$LAT_DOWN/.curl$index"; done |
            xargs -P "$1" -n 1 curl --create-dirs --ftp-create-dirs --config
    fi
    rm -f "$LAT_DOWN"/.curl*
}

curl_tool() { # connections
    local names=()
    case $case/$direction in
    big/get) curl -sS --fail --user "$LAT_USER:$LAT_PASSWORD" -o "$LAT_DOWN/$remote" "$server/$remote" ;;
    big/put) curl -sS --fail --user "$LAT_USER:$LAT_PASSWORD" -T "$LAT_SRC/$source" "$server/$source" ;;
    list/get)
        mapfile -t names < <(seq -f 'listing%02g' 1 "$LAT_LISTINGS")
        curl_configs "$1" list
        curl_run "$1"
        ;;
    */get)
        mapfile -t names < <(curl -sS --fail --list-only --user "$LAT_USER:$LAT_PASSWORD" "$server/$remote/")
        curl_configs "$1" get
        curl_run "$1"
        ;;
    */put)
        mapfile -t names < <(cd "$LAT_SRC/$source" && ls -A)
        curl_configs "$1" put
        curl_run "$1"
        ;;
    esac
}

lftp_tool() { # parallel
    local commands
    case $case/$direction in
    big/get) commands="get $remote -o $LAT_DOWN/$remote" ;;
    big/put) commands="put $LAT_SRC/$source -o $source" ;;
    list/get)
        # A listing lftp has cached would not travel; each of these must.
        mkdir -p "$LAT_DOWN/lists"
        commands="set cache:enable no"
        local listing
        for ((listing = 1; listing <= LAT_LISTINGS; listing++)); do
            commands+="; cls -1 $remote > $LAT_DOWN/lists/listing$listing"
        done
        ;;
    */get) commands="mirror --parallel=$1 $remote $LAT_DOWN/$remote" ;;
    */put) commands="mirror -R --parallel=$1 $LAT_SRC/$source $source" ;;
    esac
    lftp -c "$lftp_open; $commands"
}

wget_tool() {
    local login=(--user="$LAT_USER" --password="$LAT_PASSWORD")
    case $case/$direction in
    big/get) wget -q "${login[@]}" -O "$LAT_DOWN/$remote" "$server/$remote" ;;
    */get) wget -q "${login[@]}" -r -l 1 -np -nH -P "$LAT_DOWN" "$server/$remote/" ;;
    *) echo "latency-clients: wget only downloads" >&2; exit 2 ;;
    esac
}

case $tool in
ours) ours "" ;;
ours[1-9]*) ours "${tool#ours}" ;;
curl1) curl_tool 1 ;;
curl4) curl_tool 4 ;;
lftp1) lftp_tool 1 ;;
lftp4) lftp_tool 4 ;;
wget) wget_tool ;;
*) echo "latency-clients: unknown tool $tool" >&2; exit 2 ;;
esac

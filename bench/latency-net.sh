# shellcheck shell=bash
# A delayed link between two network namespaces of this machine, for bench/latency.sh: the server's
# namespace and the clients' one, each with a tap device, joined by a vde_switch hub (in the server's
# namespace, on its tap) and a wirefilter that plugs the clients' tap into the switch and delays every
# frame by half the round trip, so both directions are delayed alike. The kernel here has no netem,
# hence the user-space wire; its frames keep their order (wirefilter's FIFO is on by default). Sourced,
# not run. Every name carries the shell's pid, so several rigs may run at once, and latency_net_down
# removes whatever latency_net_up made, also when it stopped half-way.
#
#   latency_net_up WORK ONE_WAY_MS JITTER_MS   NET_SERVER_NS, NET_CLIENT_NS, NET_SERVER_IP
#   latency_net_ping COUNT                     the round trip, as ping's summary line
#   latency_net_down
#
# The addresses are from the range set aside for benchmarks (RFC 2544), and they exist only inside the
# two namespaces, which have no other link.

NET_SERVER_NS=ftpqlat$$s
NET_CLIENT_NS=ftpqlat$$c
NET_SERVER_IP=198.18.0.1
NET_CLIENT_IP=198.18.0.2
net_server_tap=fql$$s
net_client_tap=fql$$c
net_work=

net_log() { echo "latency-net: $*" >&2; }

latency_net_up() { # work one_way_ms jitter_ms
    net_work=$1
    local one_way=$2 jitter=$3
    ip netns add "$NET_SERVER_NS"
    ip netns add "$NET_CLIENT_NS"
    ip -n "$NET_SERVER_NS" link set lo up
    ip -n "$NET_CLIENT_NS" link set lo up
    ip -n "$NET_SERVER_NS" tuntap add dev "$net_server_tap" mode tap
    ip -n "$NET_CLIENT_NS" tuntap add dev "$net_client_tap" mode tap
    ip -n "$NET_SERVER_NS" addr add "$NET_SERVER_IP/24" dev "$net_server_tap"
    ip -n "$NET_CLIENT_NS" addr add "$NET_CLIENT_IP/24" dev "$net_client_tap"
    ip -n "$NET_SERVER_NS" link set "$net_server_tap" up
    ip -n "$NET_CLIENT_NS" link set "$net_client_tap" up
    ip netns exec "$NET_SERVER_NS" vde_switch --daemon --hub --tap "$net_server_tap" --sock "$net_work/switch" \
        --pidfile "$net_work/switch.pid" </dev/null >"$net_work/switch.log" 2>&1
    # wirefilter wants a standard input that stays open; through dpipe it damages frames, so it plugs
    # the switch and the tap itself.
    ip netns exec "$NET_CLIENT_NS" setsid -f sh -c "sleep infinity | exec wirefilter \
        -v '$net_work/switch:tap://$net_client_tap' -d '$one_way+$jitter' --pidfile '$net_work/wire.pid'" \
        </dev/null >"$net_work/wire.log" 2>&1
    for _ in $(seq 1 50); do
        [[ -s $net_work/wire.pid ]] && break
        sleep 0.1
    done
    [[ -s $net_work/wire.pid ]] || { net_log "wirefilter did not start: $(cat "$net_work/wire.log")"; return 1; }
    # The first frames wait for ARP; the link is ready once a ping comes back.
    ip netns exec "$NET_CLIENT_NS" ping -q -c 1 -W 5 "$NET_SERVER_IP" >/dev/null ||
        { net_log "no answer across the link"; return 1; }
}

latency_net_ping() { # count
    ip netns exec "$NET_CLIENT_NS" ping -q -c "$1" -i 0.2 "$NET_SERVER_IP" | tail -n 1
}

# Stops a daemon by the pid its pidfile holds; wirefilter with its whole process group, which also
# holds the sleep that keeps its input open.
net_stop_pidfile() { # file group
    [[ -s $1 ]] || return 0
    local pid group
    pid=$(cat "$1")
    kill -0 "$pid" 2>/dev/null || return 0
    if [[ $2 == group ]]; then
        group=$(ps -o pgid= -p "$pid" | tr -d ' ')
        [[ -n $group ]] && kill -- "-$group" 2>/dev/null
    fi
    kill "$pid" 2>/dev/null || true
}

latency_net_down() {
    if [[ -n $net_work ]]; then
        net_stop_pidfile "$net_work/wire.pid" group
        net_stop_pidfile "$net_work/switch.pid" single
    fi
    local ns
    for ns in "$NET_CLIENT_NS" "$NET_SERVER_NS"; do
        ip netns list | grep -qw "$ns" || continue
        # Persistent taps would outlive their namespace; deleting them first leaves nothing behind.
        ip -n "$ns" link del "$net_server_tap" 2>/dev/null || true
        ip -n "$ns" link del "$net_client_tap" 2>/dev/null || true
        ip netns del "$ns"
    done
    net_work=
}

# Real FTP servers for the bench scripts, each started on 127.0.0.1 and a free port for one run, with
# its configuration in the run's work directory, plain or with TLS, and stopped by its pid. Sourced,
# not run. Debian's FTP server packages conflict with each other, so vsftpd, pure-ftpd and proftpd are
# never installed: their packages (and the libraries they need beyond a base system) are unpacked
# with apt-get download + dpkg-deb -x into a private directory, once, and run from there.
#
#   servers_unpack DIR                     unpack the three servers into DIR (kept for the next run)
#   servers_user ROOT                      a throw-away login whose home is ROOT: SERVER_USER and
#                                          SERVER_PASSWORD; servers_cleanup removes it
#   servers_certificate DIR                a self-signed EC certificate for 127.0.0.1: DIR/cert.pem,
#                                          DIR/key.pem
#   servers_start KIND TLS WORK ROOT       KIND vsftpd|pure-ftpd|proftpd|pyftpdlib, TLS plain|tls
#                                          (TLS required on control and data); SERVER_PID, SERVER_PORT
#                                          of this one; several may run at once, each with its own WORK
#                                          files named after its KIND
#   servers_stop                           stop every server started
#   servers_cleanup                        stop the servers and remove the login
#
# SERVERS_LIST_LIMIT (default 100002) is pure-ftpd's most entries in a listing; it counts an MLSD
# listing's . and .. too.

SERVERS_DIR=
SERVER_USER=
SERVER_PASSWORD=
SERVER_PID=
SERVER_PORT=
SERVER_PIDS=()
SERVER_CERT=
SERVER_KEY=

# Package names of Debian 12; the libraries are the ones a base system lacks.
servers_packages=(vsftpd pure-ftpd proftpd-core proftpd-mod-crypto libwrap0 libmemcached11
    libmemcachedutil2 libhashkit2 libhiredis0.14 libpcre2-posix3 libsodium23)

servers_log() { echo "servers: $*" >&2; }

servers_unpack() { # dir
    SERVERS_DIR=$1
    [[ -x $SERVERS_DIR/root/usr/sbin/vsftpd && -x $SERVERS_DIR/root/usr/sbin/pure-ftpd &&
        -x $SERVERS_DIR/root/usr/sbin/proftpd ]] && return 0
    mkdir -p "$SERVERS_DIR/debs" "$SERVERS_DIR/root"
    servers_log "unpacking ${servers_packages[*]} into $SERVERS_DIR"
    # apt-get download writes into the current directory, as the _apt user where it can.
    chmod 777 "$SERVERS_DIR/debs"
    (cd "$SERVERS_DIR/debs" && apt-get download -qq "${servers_packages[@]}" 2>/dev/null) || {
        apt-get update -qq
        (cd "$SERVERS_DIR/debs" && apt-get download -qq "${servers_packages[@]}")
    }
    local deb
    for deb in "$SERVERS_DIR"/debs/*.deb; do
        dpkg-deb -x "$deb" "$SERVERS_DIR/root"
    done
}

servers_user() { # root
    local attempt candidate
    for attempt in 1 2 3 4 5 6 7 8 9; do
        candidate=ftpqs$$x$attempt
        if ! id "$candidate" >/dev/null 2>&1; then
            SERVER_USER=$candidate
            break
        fi
    done
    [[ -n $SERVER_USER ]] || { servers_log "cannot find a free user name"; return 1; }
    SERVER_PASSWORD=bench$RANDOM$RANDOM
    # A real local user: the servers check the login through PAM or the shadow file, and pure-ftpd and
    # vsftpd want a shell listed in /etc/shells.
    useradd --no-create-home --home-dir "$1" --shell /bin/bash "$SERVER_USER"
    echo "$SERVER_USER:$SERVER_PASSWORD" | chpasswd
    chown "$SERVER_USER" "$1"
}

servers_certificate() { # dir
    SERVER_CERT=$1/cert.pem
    SERVER_KEY=$1/key.pem
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$SERVER_KEY" -out "$SERVER_CERT" 2>/dev/null
    chmod 600 "$SERVER_KEY"
}

servers_port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

servers_config_vsftpd() { # port tls work root
    local pasv=$(($1 + 1))
    cat <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$4
chroot_local_user=YES
allow_writeable_chroot=YES
secure_chroot_dir=$3/empty
pam_service_name=vsftpd
userlist_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
port_enable=YES
connect_from_port_20=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$pasv
pasv_max_port=$((pasv + 200))
xferlog_enable=NO
syslog_enable=NO
vsftpd_log_file=$3/vsftpd.log
session_support=NO
dirmessage_enable=NO
use_localtime=NO
idle_session_timeout=600
data_connection_timeout=600
EOF
    # require_ssl_reuse stays at its default, YES: data connections must resume the control
    # connection's TLS session. vsftpd's default cipher list is DES-CBC3-SHA alone, which OpenSSL 3
    # refuses, so TLS 1.2 needs a list of today's ciphers.
    [[ $2 == tls ]] && cat <<EOF
ssl_enable=YES
ssl_ciphers=HIGH
rsa_cert_file=$SERVER_CERT
rsa_private_key_file=$SERVER_KEY
force_local_logins_ssl=YES
force_local_data_ssl=YES
ssl_tlsv1=NO
ssl_sslv2=NO
ssl_sslv3=NO
EOF
    return 0
}

servers_config_proftpd() { # port tls work root
    cat <<EOF
ServerType standalone
DefaultServer on
Port $1
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
User root
Group root
PidFile $3/proftpd.pid
ScoreboardFile $3/proftpd.scoreboard
DelayTable none
WtmpLog off
RequireValidShell off
AuthOrder mod_auth_unix.c
UseReverseDNS off
DefaultRoot $4
PassivePorts $(($1 + 1)) $(($1 + 201))
AllowOverwrite on
AllowStoreRestart on
AllowRetrieveRestart on
TimeoutIdle 600
ModulePath $SERVERS_DIR/root/usr/lib/proftpd
EOF
    [[ $2 == tls ]] && cat <<EOF
LoadModule mod_tls.c
TLSEngine on
TLSRequired on
TLSECCertificateFile $SERVER_CERT
TLSECCertificateKeyFile $SERVER_KEY
TLSProtocol TLSv1.2 TLSv1.3
TLSLog $3/proftpd-tls.log
EOF
    return 0
}

# pyftpdlib's TLS handler needs a script; plain pyftpdlib runs as its module.
servers_pyftpdlib_tls_script() { # port root user password
    cat <<EOF
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("$3", "$4", "$2", perm="elradfmwMT")
handler = TLS_FTPHandler
handler.certfile = "$SERVER_CERT"
handler.keyfile = "$SERVER_KEY"
handler.tls_control_required = True
handler.tls_data_required = True
handler.authorizer = authorizer
FTPServer(("127.0.0.1", $1), handler).serve_forever()
EOF
}

servers_launch() { # kind port tls work root
    local kind=$1 port=$2 tls=$3 work=$4 root=$5
    local lib=$SERVERS_DIR/root/usr/lib/x86_64-linux-gnu
    case $kind in
    vsftpd)
        mkdir -p "$work/empty"
        chmod 755 "$work/empty"
        servers_config_vsftpd "$port" "$tls" "$work" "$root" >"$work/vsftpd.conf"
        LD_LIBRARY_PATH=$lib "$SERVERS_DIR/root/usr/sbin/vsftpd" "$work/vsftpd.conf" &
        ;;
    pure-ftpd)
        # Its own options, no configuration files: loopback, the system's accounts, everyone locked into
        # the home, no anonymous login, no name lookups, listings up to SERVERS_LIST_LIMIT entries (2,000
        # by default); -Y 2 requires TLS on control and data.
        local tls_options=()
        [[ $tls == tls ]] && tls_options=(-Y 2 -2 "$SERVER_CERT,$SERVER_KEY")
        LD_LIBRARY_PATH=$lib "$SERVERS_DIR/root/usr/sbin/pure-ftpd" -S "127.0.0.1,$port" -4 -l unix -A -E -H \
            -p "$((port + 1)):$((port + 201))" -P 127.0.0.1 -L "${SERVERS_LIST_LIMIT:-100002}:16" -c 50 -C 50 \
            -I 15 -U 022:022 "${tls_options[@]}" &
        ;;
    proftpd)
        servers_config_proftpd "$port" "$tls" "$work" "$root" >"$work/proftpd.conf"
        LD_LIBRARY_PATH=$lib "$SERVERS_DIR/root/usr/sbin/proftpd" -n -q -c "$work/proftpd.conf" &
        ;;
    pyftpdlib)
        if [[ $tls == tls ]]; then
            servers_pyftpdlib_tls_script "$port" "$root" "$SERVER_USER" "$SERVER_PASSWORD" >"$work/tls_ftpd.py"
            /usr/bin/python3 "$work/tls_ftpd.py" &
        else
            /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$root" -u "$SERVER_USER" \
                -P "$SERVER_PASSWORD" &
        fi
        ;;
    *)
        servers_log "unknown server $kind"
        return 1
        ;;
    esac
    SERVER_PID=$!
}

servers_start() { # kind tls work root
    local attempt port tries
    for attempt in $(seq 1 20); do
        port=$((20000 + RANDOM % 30000))
        servers_port_in_use "$port" && continue
        servers_launch "$1" "$port" "$2" "$3" "$4" >"$3/$1.out" 2>&1 || return 1
        for tries in $(seq 1 50); do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            if servers_port_in_use "$port"; then
                SERVER_PORT=$port
                SERVER_PIDS+=("$SERVER_PID")
                return 0
            fi
            sleep 0.1
        done
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    done
    servers_log "$1 did not start: $(cat "$3/$1.out" 2>/dev/null)"
    return 1
}

servers_stop() {
    local pid
    for pid in "${SERVER_PIDS[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    SERVER_PIDS=()
    SERVER_PID=
    SERVER_PORT=
}

servers_cleanup() {
    servers_stop
    if [[ -n $SERVER_USER ]] && id "$SERVER_USER" >/dev/null 2>&1; then
        userdel "$SERVER_USER" 2>/dev/null || true
    fi
    SERVER_USER=
}

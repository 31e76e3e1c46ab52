"""pyftpdlib serving FTP over TLS (RFC 4217) for the test suite's PyFtpdServer fixture.

The plain fixture runs "python3 -m pyftpdlib", whose command line has no TLS options; this is the
same server with pyftpdlib's TLS handler, requiring TLS on the control connection before the login
and on every data connection (PROT P before PASV/EPSV/PORT/EPRT). It announces its port with the
same start-up line as the plain one.

With "truncate-downloads" every download's data connection ends with a bare TCP close after the
file's bytes, without the TLS close_notify, while the control connection still reports success: what
an attacker cutting the connection short looks like to the client. With "max-cons-per-ip=N" one more
session from one address is refused with a 421 once N are open. CERT and KEY "-" serve plain FTP, for
that limit, which the plain command line cannot set. With "send-rate=N" (plain FTP only) the server
sends at most N bytes a second on each data connection, so that a download lasts a while.

usage: pyftpd_tls.py HOST CERT KEY ROOT USER PASSWORD [truncate-downloads] [max-cons-per-ip=N]
                     [send-rate=N]
"""
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class TruncatingDTPHandler(TLS_DTPHandler):
    """Closes a finished download's socket under the TLS connection instead of shutting TLS down."""

    def close(self):
        if self.file_obj is not None and not self.receive and self._ssl_established:
            self.socket.sock_shutdown(socket.SHUT_RDWR)
            self._ssl_established = False
        super().close()


def main():
    host, cert, key, root, user, password = sys.argv[1:7]
    options = sys.argv[7:]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    if cert == "-":
        handler = FTPHandler
    else:
        handler = TLS_FTPHandler
        handler.certfile = cert
        handler.keyfile = key
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    if "truncate-downloads" in options:
        handler.dtp_handler = TruncatingDTPHandler
    for option in options:
        if option.startswith("send-rate="):
            ThrottledDTPHandler.write_limit = int(option.split("=", 1)[1])
            handler.dtp_handler = ThrottledDTPHandler
            # sendfile() would hand the whole file to the kernel, past the limit.
            handler.use_sendfile = False
    server = FTPServer((host, 0), handler)
    for option in options:
        if option.startswith("max-cons-per-ip="):
            server.max_cons_per_ip = int(option.split("=", 1)[1])
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    main()

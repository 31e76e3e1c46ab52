"""pyftpdlib serving FTP over TLS (RFC 4217) for the test suite's PyFtpdServer fixture.

The plain fixture runs "python3 -m pyftpdlib", whose command line has no TLS options; this is the
same server with pyftpdlib's TLS handler, requiring TLS on the control connection before the login
and on every data connection (PROT P before PASV/EPSV/PORT/EPRT). It announces its port with the
same start-up line as the plain one.

With "truncate-downloads" every download's data connection ends with a bare TCP close after the
file's bytes, without the TLS close_notify, while the control connection still reports success: what
an attacker cutting the connection short looks like to the client.

usage: pyftpd_tls.py HOST CERT KEY ROOT USER PASSWORD [truncate-downloads]
"""
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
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
    truncate_downloads = sys.argv[7:] == ["truncate-downloads"]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.tls_control_required = True
    handler.tls_data_required = True
    if truncate_downloads:
        handler.dtp_handler = TruncatingDTPHandler

    server = FTPServer((host, 0), handler)
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    main()

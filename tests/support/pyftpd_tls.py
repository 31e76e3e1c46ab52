"""pyftpdlib serving FTP over TLS (RFC 4217) for the test suite's PyFtpdServer fixture.

The plain fixture runs "python3 -m pyftpdlib", whose command line has no TLS options; this is the
same server with pyftpdlib's TLS handler, requiring TLS on the control connection before the login
and on every data connection (PROT P before PASV/EPSV/PORT/EPRT). It announces its port with the
same start-up line as the plain one.

usage: pyftpd_tls.py CERT KEY ROOT USER PASSWORD
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    cert, key, root, user, password = sys.argv[1:6]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.tls_control_required = True
    handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", 0), handler)
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Loopback FTP(S) server of the Launcher tests, on pyftpdlib.

Serves a folder tree on 127.0.0.1 at a free port and prints "PORT <n>" on
its first output line once it listens. Faults are scripted by options:

  --fault drop-at-login      close the connection when the client sends USER
  --fault drop --file NAME   close every connection after --after bytes of NAME
  --fault stall --file NAME  stop sending after --after bytes of NAME
  --fault trickle --file NAME  after --after bytes of NAME, send one byte
                             every --interval seconds
  --log-commands FILE        append every LIST and RETR command (with its
                             argument) to FILE, one line each
  --hostile-name TEXT        add a file entry named TEXT to every listing
  --dots                     add "." and ".." entries to every listing

It runs until it is killed.
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--fault", default="")
    parser.add_argument("--file", default="")
    parser.add_argument("--after", type=int, default=0)
    parser.add_argument("--hostile-name", default=None)
    parser.add_argument("--dots", action="store_true")
    parser.add_argument("--interval", type=float, default=0.2)
    parser.add_argument("--log-commands", default=None)
    options = parser.parse_args()

    logging.basicConfig(level=logging.CRITICAL)

    class FaultyFile:
        """A file whose reading ends the session (drop) or hangs (stall)
        once --after bytes have gone out."""

        def __init__(self, handler, real):
            self.handler = handler
            self.real = real
            self.sent = 0
            self.name = real.name
            self.closed = False

        def read(self, size):
            left = options.after - self.sent
            if left <= 0:
                if options.fault == "trickle":
                    time.sleep(options.interval)
                    data = self.real.read(1)
                    self.sent += len(data)
                    return data
                if options.fault == "stall":
                    time.sleep(3600)
                self.handler.close()
                return b""
            data = self.real.read(min(size, left))
            self.sent += len(data)
            return data

        def close(self):
            self.closed = True
            self.real.close()

        def seek(self, *args):
            return self.real.seek(*args)

        def tell(self):
            return self.real.tell()

    class ScriptedFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for line in super().format_list(basedir, listing, ignore_err):
                yield line
            extra = []
            if options.dots:
                extra += [".", ".."]
            if options.hostile_name is not None:
                extra.append(options.hostile_name)
            for name in extra:
                kind = "d" if name in (".", "..") else "-"
                line = "%srw-r--r--   1 owner    group           5 Jan 01 00:00 %s\r\n" % (kind, name)
                yield line.encode("utf8", self.cmd_channel.unicode_errors)

    base = TLS_FTPHandler if options.cert else FTPHandler

    def log_command(command, argument):
        if options.log_commands:
            with open(options.log_commands, "a", encoding="utf8") as log:
                log.write("%s %s\n" % (command, argument))

    class Handler(base):
        use_sendfile = not options.fault and not options.cert

        def ftp_LIST(self, path):
            log_command("LIST", path)
            return super().ftp_LIST(path)

        def ftp_USER(self, line):
            if options.fault == "drop-at-login":
                self.close()
                return
            return super().ftp_USER(line)

        def ftp_RETR(self, file):
            log_command("RETR", file)
            if options.fault in ("drop", "stall", "trickle") and os.path.basename(file) == options.file:
                self.use_sendfile = False
                real_open = self.fs.open

                def faulty_open(path, mode):
                    return FaultyFile(self, real_open(path, mode))

                self.fs.open = faulty_open
                try:
                    return super().ftp_RETR(file)
                finally:
                    self.fs.open = real_open
            return super().ftp_RETR(file)

    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elr")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = ScriptedFS
    Handler.banner = "ready"
    Handler.auth_failed_timeout = 0
    Handler.timeout = 60
    if options.cert:
        Handler.certfile = options.cert
        Handler.keyfile = options.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True
        # Data connections resume the control connection's TLS session:
        # the server needs a session id context for that.
        from OpenSSL import SSL
        context = SSL.Context(SSL.TLS_METHOD)
        context.use_certificate_chain_file(options.cert)
        context.use_privatekey_file(options.key)
        context.set_session_id(b"kx-ftp-fixture")
        context.set_options(SSL.OP_NO_TLSv1_3)
        Handler.ssl_context = context

        class DTP(TLS_DTPHandler):
            # A client starts the data connection's TLS handshake at once,
            # before it sends the transfer command; the base class would
            # take that early input for a hang-up.
            def readable(self):
                if self._ssl_accepting or self._ssl_want_read:
                    return True
                return super().readable()

        Handler.dtp_handler = DTP

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64
    sys.stdout.write("PORT %d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Loopback identifier service of the Launcher tests (http.server + ssl).

Prints "PORT <n>" on its first output line once it listens on 127.0.0.1.
Every request line (method, target, Host header) is appended to --log as
one line "METHOD TARGET HOST". How it answers is chosen by --answer:

  reply      status --status with the body --body (\\xNN escapes allowed)
  garbage    raw bytes that are not HTTP
  silent     accepts the request and never answers

With --cert and --key it speaks TLS. It runs until it is killed.
"""
import argparse
import http.server
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--answer", default="reply")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            with lock, open(options.log, "a", encoding="latin-1") as log:
                log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Host", "")))
            if options.answer == "silent":
                time.sleep(3600)
                return
            if options.answer == "garbage":
                self.wfile.write(b"\x00\xffNOT HTTP AT ALL\r\n\r\n")
                self.close_connection = True
                return
            # Escapes such as \x00 in --body stand for their bytes.
            body = options.body.encode("latin-1").decode("unicode_escape").encode("latin-1")
            self.send_response(options.status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()

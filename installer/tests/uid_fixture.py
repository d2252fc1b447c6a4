#!/usr/bin/python3
"""Loopback identifier service of the Launcher tests (http.server + ssl).

Prints "PORT <n>" on its first output line once it listens on 127.0.0.1.
Every request line (method, target, Host header) is appended to --log as
one line "METHOD TARGET HOST". How it answers is chosen by --answer:

  reply      status --status with the body --body (\\xNN escapes allowed)
  garbage    raw bytes that are not HTTP
  silent     accepts the request and never answers
  hangup     closes the connection without answering
  truncated  announces a Content-Length of --length, sends the body, closes
  chunked    the body in two chunks and the last chunk
  chunked-cut  the body in two chunks, then closes without the last chunk
  to-close   no length: the body runs to the end of the connection
  continue   an interim "100 Continue" reply, then the reply
  stall      announces the body's length, sends half of it, then waits
  huge       the body followed by --size bytes of "a", announced by a
             Content-Length (--frame length), sent in chunks (chunked) or
             running to the end of the connection (close); appends
             "SENT <bytes>" to --log once the client stops taking them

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
    parser.add_argument("--length", type=int, default=200)
    parser.add_argument("--size", type=int, default=64 * 1024 * 1024)
    parser.add_argument("--frame", default="length")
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
            head = b"HTTP/1.1 %d OK\r\nContent-Type: text/plain\r\n" % options.status
            raw = None
            if options.answer == "hangup":
                self.close_connection = True
                return
            if options.answer == "truncated":
                raw = head + b"Content-Length: %d\r\n\r\n" % options.length + body
            elif options.answer in ("chunked", "chunked-cut"):
                half = len(body) // 2
                raw = head + b"Transfer-Encoding: chunked\r\n\r\n"
                for part in (body[:half], body[half:]):
                    raw += b"%x\r\n" % len(part) + part + b"\r\n"
                if options.answer == "chunked":
                    raw += b"0\r\n\r\n"
            elif options.answer == "to-close":
                raw = head + b"\r\n" + body
            elif options.answer == "continue":
                raw = b"HTTP/1.1 100 Continue\r\n\r\n" + head + b"Content-Length: %d\r\n\r\n" % len(body) + body
            elif options.answer == "stall":
                self.wfile.write(head + b"Content-Length: %d\r\n\r\n" % len(body) + body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(3600)
                return
            elif options.answer == "huge":
                self.send_huge(head, body)
                return
            if raw is not None:
                self.wfile.write(raw)
                self.wfile.flush()
                self.close_connection = True
                return
            self.send_response(options.status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def send_huge(self, head, body):
            sent = 0
            block = b"a" * 65536
            try:
                if options.frame == "length":
                    self.wfile.write(head + b"Content-Length: %d\r\n\r\n" % (len(body) + options.size) + body)
                elif options.frame == "chunked":
                    self.wfile.write(head + b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n")
                else:
                    self.wfile.write(head + b"\r\n" + body)
                while sent < options.size:
                    part = block[:min(len(block), options.size - sent)]
                    if options.frame == "chunked":
                        self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                    else:
                        self.wfile.write(part)
                    sent += len(part)
                self.wfile.flush()
            except Exception:
                pass
            with lock, open(options.log, "a", encoding="latin-1") as log:
                log.write("SENT %d\n" % sent)
            self.close_connection = True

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

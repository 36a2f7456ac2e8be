#!/usr/bin/env python3
"""Baseline for remote_bench: Python's ThreadingHTTPServer answering /api/status with the
same JSON body and the same token check, keep-alive on, request log off.

    remote_baseline.py PORT TOKEN BODY_FILE      prints "ready" once it listens
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

port, token, body_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(body_file, "rb") as f:
    BODY = f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        parts = urlsplit(self.path)
        given = parse_qs(parts.query).get("token", [""])[0]
        status, body = (200, BODY) if given == token and parts.path == "/api/status" else (403, b"{}")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    do_GET = _answer
    do_POST = _answer


# The default waiting line of 5 would make most of 64 clients wait out SYN retries.
ThreadingHTTPServer.request_queue_size = 128
server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
print("ready", flush=True)
server.serve_forever()

#!/usr/bin/python3
"""A model mirror for tests: an HTTPS server on 127.0.0.1 that serves the files
of one folder under one path prefix, with ways to misbehave.

Usage: model_mirror.py --cert PEM --key PEM --root DIR --prefix /path --log FILE
                       [--mode MODE] [--only NAME] [--rate BYTES_PER_SECOND]

It prints the port it listens on (chosen by the system) as the first line of
standard output, then serves until it is killed. Every request is appended to
the log file as "<file name> <Range header or ->".

Modes (applied to every file, or only to --only NAME; other files are served
normally):
  ok              serve the file, honouring "Range: bytes=N-" with 206 (416 past the end)
  norange         ignore Range and always send the whole file with 200
  short:N         a complete answer with at most N body bytes (Content-Length says N)
  extra:N         the file followed by N more bytes (Content-Length counts them)
  cut:N           announce the full length, send N bytes, then close the connection
  throttle        send the body at --rate bytes per second
  stall           read the request and never answer
  status:CODE     answer with that status code
  redirect:ORIGIN answer 302 with the same path on ORIGIN
"""
import argparse
import http.server
import os
import re
import ssl
import sys
import threading
import time


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--mode", default="ok")
    p.add_argument("--only")
    p.add_argument("--rate", type=int, default=50_000)
    return p.parse_args()


ARGS = parse_args()
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, name):
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(f"{name} {self.headers.get('Range') or '-'}\n")

    def send_body(self, data, rate=None):
        try:
            if rate is None:
                self.wfile.write(data)
            else:
                step = max(1, rate // 20)
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                    time.sleep(step / rate)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def do_GET(self):
        prefix = ARGS.prefix.rstrip("/") + "/"
        name = self.path[len(prefix):] if self.path.startswith(prefix) else None
        if not name or "/" in name:
            self.record(self.path)
            self.send_error(404)
            return
        self.record(name)
        mode = ARGS.mode if (ARGS.only is None or ARGS.only == name) else "ok"
        kind, _, arg = mode.partition(":")

        if kind == "stall":
            time.sleep(3600)
            return
        if kind == "status":
            self.send_response(int(arg))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", arg.rstrip("/") + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        path = os.path.join(ARGS.root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)
        start = 0
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if m and kind != "norange":
            start = int(m.group(1))
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            self.send_response(200)
        body = data[start:]
        if kind == "short":
            body = body[:int(arg)]
        if kind == "extra":
            body = body + b"\0" * int(arg)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        if kind == "cut":
            self.send_body(body[:int(arg)])
            self.close_connection = True
            return
        self.send_body(body, ARGS.rate if kind == "throttle" else None)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = self.socket.accept()
        return CONTEXT.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(ARGS.cert, ARGS.key)

server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)

#!/usr/bin/python3
"""A local stand-in of the backend: the five calls over loopback HTTP or HTTPS.

Answers can be set per request path by a rules file (JSON), read again for every request:
  {"rules": [{"path": "/sensors/v1/auth/token", "status": 400, "body": "...",
              "delay_ms": 0, "drop": "before-head" | "in-body", "raw": "HTTP/1.1 ...",
              "times": 1, "id": "once", "endless": true}]}
"endless" sends the head without a length, then the body and filler after it until the client
goes away (an answer that never ends).
The first rule whose "path" (and "method", when given) matches and that is not used up answers.
Every request is appended to the log file as one JSON line with its raw bytes (base64url).
"""

import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

AUTHORIZE = "/sensors/v1/auth/authorize"
TOKEN = "/sensors/v1/auth/token"
REFRESH = "/sensors/v1/auth/token/refresh"
ACTIVITY = "/sensors/v1/activity"
HEARTBEAT = "/sensors/v1/heartbeat"
PAGE = "/authorize-page"
CALLBACK = "quillora-desktop://auth/callback"
MAX_HEAD = 64 * 1024
MAX_BODY = 4 * 1024 * 1024

REASONS = {200: "OK", 204: "No Content", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
           404: "Not Found", 500: "Internal Server Error"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def jwt_with_exp(exp):
    head = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    payload = b64url(json.dumps({"sub": "stand-in", "exp": exp}).encode())
    return f"{head}.{payload}.stand-in"


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.used = {}
        self.counter = 0

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def rule_for(self, method, path):
        if not self.args.script:
            return None
        try:
            with open(self.args.script, encoding="utf-8") as f:
                rules = json.load(f).get("rules", [])
        except (OSError, ValueError):
            return None
        with self.lock:
            for index, rule in enumerate(rules):
                if rule.get("path") != path or rule.get("method", method) != method:
                    continue
                key = rule.get("id", index)
                times = rule.get("times")
                if times is not None and self.used.get(key, 0) >= times:
                    continue
                self.used[key] = self.used.get(key, 0) + 1
                return rule
        return None

    def log(self, record):
        if not self.args.log:
            return
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


class Request:
    def __init__(self, raw_head, body):
        self.raw = raw_head + body
        lines = raw_head.decode("latin-1").split("\r\n")
        self.method, self.target, self.version = (lines[0].split(" ") + ["", "", ""])[:3]
        self.headers = []
        for line in lines[1:]:
            if line:
                name, _, value = line.partition(":")
                self.headers.append((name.strip(), value.strip()))
        parts = urllib.parse.urlsplit(self.target)
        self.path, self.query = parts.path, parts.query
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def read_request(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        buffer += chunk
        if len(buffer) > MAX_HEAD:
            return None, b""
    end = buffer.index(b"\r\n\r\n") + 4
    head, rest = buffer[:end], buffer[end:]
    request = Request(head, b"")
    length = int(request.header("content-length") or 0)
    if length < 0 or length > MAX_BODY:
        return None, b""
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    request.body = rest[:length]
    return request, rest[length:]


def response_bytes(status, body, content_type="application/json", extra=()):
    reason = REASONS.get(status, "Status")
    head = [f"HTTP/1.1 {status} {reason}", f"content-length: {len(body)}"]
    if body:
        head.append(f"content-type: {content_type}")
    head.extend(f"{k}: {v}" for k, v in extra)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        conn = self.request
        if self.server.tls is not None:
            try:
                conn = self.server.tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return
        buffer = b""
        try:
            while True:
                request, buffer = read_request(conn, buffer)
                if request is None:
                    return
                state.log({"method": request.method, "path": request.path, "query": request.query,
                           "headers": request.headers, "body": request.body.decode("utf-8", "replace"),
                           "raw": b64url(request.raw)})
                if not self.answer(conn, request):
                    return
        except (OSError, ssl.SSLError):
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def origin(self, request):
        scheme = "https" if self.server.tls is not None else "http"
        return f"{scheme}://{request.header('host') or '127.0.0.1'}"

    def answer(self, conn, request):
        """Sends one answer; False when the connection is to be closed."""
        rule = self.server.state.rule_for(request.method, request.path)
        if rule is not None:
            time.sleep(rule.get("delay_ms", 0) / 1000.0)
            drop = rule.get("drop")
            if drop == "before-head":
                return False
            if "raw" in rule:
                conn.sendall(rule["raw"].encode("latin-1"))
                return False
            body = rule.get("body", "").encode("utf-8")
            status = rule.get("status", 200)
            if rule.get("endless"):
                head = f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}\r\nconnection: close\r\n\r\n"
                conn.sendall(head.encode("latin-1") + body)
                filler = b" " * 65536
                while True:
                    conn.sendall(filler)
            if drop == "in-body":
                data = response_bytes(status, body + b" " * 64)
                conn.sendall(data[: len(data) - 64])
                return False
            conn.sendall(response_bytes(status, body, rule.get("content_type", "application/json")))
            return True
        status, body, ctype, extra = self.default_answer(request)
        conn.sendall(response_bytes(status, body, ctype, extra))
        return True

    def default_answer(self, request):
        state = self.server.state
        query = dict(urllib.parse.parse_qsl(request.query))
        if request.method == "GET" and request.path == AUTHORIZE:
            if not query.get("codeChallenge") or not query.get("deviceId"):
                return 400, b"", "text/plain", ()
            url = f"{self.origin(request)}{PAGE}?" + urllib.parse.urlencode({"provider": query.get("provider", "")})
            return 200, json.dumps({"authUrl": url}).encode(), "application/json", ()
        if request.method == "GET" and request.path == PAGE:
            target = f"{CALLBACK}?code=standin-code-{state.next_number()}"
            page = (f'<!doctype html><meta http-equiv="refresh" content="0;url={target}">'
                    f'<a href="{target}">Continue to quillora Vumo</a>').encode()
            return 302, page, "text/html", (("location", target),)
        try:
            fields = json.loads(request.body or b"null")
        except ValueError:
            fields = None
        if request.method == "POST" and request.path == TOKEN:
            if not isinstance(fields, dict) or not all(
                    isinstance(fields.get(k), str) for k in ("code", "deviceId", "codeVerifier")):
                return 400, b"", "text/plain", ()
            token = f"standin-refresh-{state.next_number()}"
            return 200, json.dumps({"refreshToken": token}).encode(), "application/json", ()
        if request.method == "POST" and request.path == REFRESH:
            if not isinstance(fields, dict) or not isinstance(fields.get("refreshToken"), str):
                return 400, b"", "text/plain", ()
            token = jwt_with_exp(int(time.time()) + 3600)
            return 200, json.dumps({"accessToken": token}).encode(), "application/json", ()
        if request.method == "POST" and request.path in (ACTIVITY, HEARTBEAT):
            if not (request.header("authorization") or "").startswith("Bearer "):
                return 401, b"", "text/plain", ()
            if request.path == HEARTBEAT:
                return 204, b"", "text/plain", ()
            office = {"uuid": "00000000-0000-4000-8000-000000000001", "name": "Stand-in Office"}
            return 200, json.dumps({"detectedOffice": office}).encode(), "application/json", ()
        return 404, b"", "text/plain", ()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--script")
    parser.add_argument("--log")
    args = parser.parse_args()

    server = Server((args.host, args.port), Handler)
    server.state = State(args)
    server.tls = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.tls = context
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w", encoding="ascii") as f:
            f.write(f"{port}\n")
        os.replace(args.port_file + ".tmp", args.port_file)
    print(f"backend stand-in on {'https' if args.tls_cert else 'http'}://{args.host}:{port}", file=sys.stderr)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

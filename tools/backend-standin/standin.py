#!/usr/bin/python3
"""A local stand-in of the backend: the five calls over loopback HTTP or HTTPS, checked as the backend checks them.

What it checks. A request that breaks a check is a violation: one line {"violation": ...} in the
log and one line on standard error; when the stand-in gives its own answer the request is refused
with the backend's answer (the status in brackets).
- Every request: HTTP/1.1; the headers "host", "user-agent" (exactly
  "quillora-sensors-client/0.1.3") and "accept" ("*/*"), each once, and no others except
  "content-type" ("application/json") and "content-length" on a POST, and
  "authorization" on the activity and heartbeat calls (400).
- The method and path of one of the five calls (404, 405).
- Authorize: the query "codeChallenge", "provider", "deviceId" in this order, form-encoded as
  the program encodes it (400); a challenge of 43 base64url characters (400).
- Token exchange: {"code","deviceId","codeVerifier"}; a code this stand-in issued, never
  exchanged before, for the device id of its authorize call, and a verifier whose SHA-256 in
  base64url is the challenge of that call (400).
- Token refresh: {"refreshToken","deviceId"}; a refresh token it issued (or was given with
  --refresh-token or "refresh_tokens") for that device id (401).
- Activity and heartbeat: "authorization: Bearer <token>" with an access token it issued that
  has not expired (401); the bodies {"capturedAt","networks","monitors"} and {"capturedAt"}
  with every key, order and type of the program's records, timestamps in RFC 3339 UTC with
  0, 3, 6 or 9 fraction digits as the value needs (400).
- Bodies are compact JSON objects in UTF-8, without repeated keys (400); one device id is used
  by every call (400).

Its own answers: authorize {"authUrl": "<origin>/authorize-page?provider=..&request=N"}; the
page (GET, a browser's) answers 302 to quillora-desktop://auth/callback?code=standin-code-K for
authorize call N (the latest one without "request"); the exchange {"refreshToken":
"standin-refresh-K"}; the refresh {"accessToken": a JWT whose "exp" lies --token-lifetime
seconds ahead (90: the program uses it for 30 s, so a run refreshes)}; activity
{"detectedOffice": {"uuid": ..., "name": "Stand-in Office"}}; heartbeat 204.

Rules (a JSON file given with --script, read again for every request; counts start again
whenever the file changes):
  {"refresh_tokens": ["stored-token", ...],
   "rules": [{"path": "/sensors/v1/auth/token", "method": "POST", "times": 1,
              "status": 400, "body": "...", "content_type": "application/json",
              "delay_ms": 0, "drop": "before-head" | "in-body", "raw": "HTTP/1.1 ...",
              "endless": true, "token_lifetime_s": 90}]}
The first rule whose "path" (and "method", when given) matches and that is not used up applies
to the request. "times" is how many requests it applies to (default 1; "every": all of them).
"delay_ms" waits before the answer. A rule with none of "status", "body", "raw", "drop",
"endless" keeps the stand-in's own answer (checked as always; "token_lifetime_s" sets the
lifetime of the access token a refresh answer issues). Otherwise the rule gives the answer:
"drop" "before-head" closes the connection without answering, "in-body" closes it inside the
body; "raw" sends those bytes and closes; "endless" sends the head without a length, then the
body and filler until the client goes away. The checks of headers, method and body shape still
run and log their violations; those of codes, verifiers, tokens and the device id do not, and a
2xx answer of the exchange or the refresh that names a "refreshToken" or an "accessToken"
issues it.

Refresh tokens it issued are kept in --state (when given) for its next start, as the keyring
keeps them. When it ends it writes how many requests and violations it counted to standard error.

The log (--log): one JSON line per request, {"n", "connection", "on_connection", "method",
"path", "query", "headers", "body", "raw" (base64url)}, in arrival order, and one line per
violation, {"violation", "request" (its "n"), "method", "path"}.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from datetime import datetime

AUTHORIZE = "/sensors/v1/auth/authorize"
TOKEN = "/sensors/v1/auth/token"
REFRESH = "/sensors/v1/auth/token/refresh"
ACTIVITY = "/sensors/v1/activity"
HEARTBEAT = "/sensors/v1/heartbeat"
PAGE = "/authorize-page"
CALLS = {AUTHORIZE: "GET", TOKEN: "POST", REFRESH: "POST", ACTIVITY: "POST", HEARTBEAT: "POST"}
CALLBACK = "quillora-desktop://auth/callback"
USER_AGENT = "quillora-sensors-client/0.1.3"
OFFICE = {"uuid": "00000000-0000-4000-8000-000000000001", "name": "Stand-in Office"}
MAX_HEAD = 64 * 1024
MAX_BODY = 4 * 1024 * 1024
ANSWER_FIELDS = ("status", "body", "raw", "drop", "endless")

REASONS = {200: "OK", 204: "No Content", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
           404: "Not Found", 405: "Method Not Allowed", 500: "Internal Server Error",
           503: "Service Unavailable"}

BASE64URL_43 = re.compile(r"[A-Za-z0-9_-]{43}")
TIMESTAMP = re.compile(r"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{3}|\d{6}|\d{9}))?Z")

def is_text(v):
    return isinstance(v, str)


def is_bool(v):
    return isinstance(v, bool)


def is_uint(bits):
    return lambda v: type(v) is int and 0 <= v < (1 << bits)


def is_texts(v):
    return type(v) is list and all(isinstance(x, str) for x in v)


def is_list(v):
    return type(v) is list


class Obj(list):
    """A JSON object as its (key, value) pairs in order."""


# Keys of the records in their order: (key, required, type check).
NETWORK_ITEM = [("default", True, is_bool), ("gatewayIp", False, is_text),
                ("gatewayMac", False, is_text), ("subnets", True, is_texts),
                ("ssids", True, is_texts), ("bssids", True, is_texts)]
MONITOR_ITEM = [("serialNumber", True, is_text), ("productCode", True, is_text),
                ("displayName", False, is_text), ("manufacturerId", False, is_text),
                ("manufactureWeek", False, is_uint(8)), ("manufactureYear", False, is_uint(16))]


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def jwt_with_exp(exp, serial):
    head = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    payload = b64url(json.dumps({"sub": "stand-in", "exp": exp, "jti": serial}).encode())
    return f"{head}.{payload}.stand-in"


def jwt_exp(token):
    """The "exp" of a JWT, or None."""
    parts = token.split(".")
    if len(parts) < 2:
        return None
    try:
        claims = json.loads(base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4)))
        exp = claims.get("exp") if isinstance(claims, dict) else None
    except (ValueError, TypeError):
        return None
    return exp if type(exp) is int else None


def form_encode(text):
    """application/x-www-form-urlencoded as the program writes it."""
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "*-._"):
            out.append(c)
        elif c == " ":
            out.append("+")
        else:
            out.append(f"%{b:02X}")
    return "".join(out)


def timestamp_problem(value):
    if not isinstance(value, str):
        return "is not a string"
    m = TIMESTAMP.fullmatch(value)
    if not m:
        return f"{value!r} is not an RFC 3339 UTC timestamp"
    try:
        datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        return f"{value!r} is not a valid date and time"
    fraction = m.group(2)
    if fraction is not None and fraction.endswith("000"):
        return f"{value!r} has a fraction longer than its value needs"
    return None


def compact_problem(text):
    """Whitespace between JSON tokens, or None."""
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in " \t\r\n":
            return "is not compact JSON (white space between tokens)"
    return None


def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("a key appears twice")
    return Obj(pairs)


def parse_pairs(body):
    """The body as nested lists of (key, value) pairs; raises ValueError."""
    return json.loads(body.decode("utf-8"), object_pairs_hook=no_repeats)


def record_problems(name, pairs, fields):
    """Problems of one object against its ordered field list."""
    if not isinstance(pairs, Obj):
        return [f"{name} is not an object"]
    problems = []
    keys = [k for k, _ in pairs]
    known = [k for k, _, _ in fields]
    for k in keys:
        if k not in known:
            problems.append(f"{name} has the unknown key {k!r}")
    for k, required, _ in fields:
        if required and k not in keys:
            problems.append(f"{name} lacks the key {k!r}")
    present = [k for k in known if k in keys]
    if [k for k in keys if k in known] != present:
        problems.append(f"{name} has its keys out of order: {keys}")
    values = dict(pairs)
    for k, _, check in fields:
        if k in values and not check(values[k]):
            problems.append(f"{name}: {k!r} has the wrong type: {json.dumps(plain(values[k]))}")
    return problems


def plain(value):
    """Pairs back to plain JSON values."""
    if isinstance(value, Obj):
        return {k: plain(v) for k, v in value}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.rules_seen = None  # (inode, mtime, content) of the rules file whose counts run
        self.used = {}
        self.requests = 0
        self.connections = 0
        self.serials = {}
        self.authorizations = []  # [{"challenge", "device"}], index + 1 = request number
        self.codes = {}  # code -> {"authorization", "exchanged"}
        self.refresh_tokens = {t: None for t in args.refresh_token or []}  # token -> device id
        self.violations = 0
        if args.state:
            try:
                with open(args.state, encoding="utf-8") as f:
                    self.refresh_tokens.update(json.load(f).get("refresh_tokens", {}))
            except (OSError, ValueError, AttributeError):
                pass
        self.access_tokens = {}  # token -> exp (None: no expiry)
        self.device_id = None

    def next_serial(self, kind):
        """1, 2, ... for each kind of thing issued."""
        with self.lock:
            self.serials[kind] = self.serials.get(kind, 0) + 1
            return self.serials[kind]

    def read_rules(self):
        if not self.args.script:
            return {}
        try:
            with open(self.args.script, "rb") as f:
                st = os.fstat(f.fileno())
                content = f.read()
            data = json.loads(content)
        except (OSError, ValueError):
            return {}
        with self.lock:
            seen = (st.st_ino, st.st_mtime_ns, content)
            if seen != self.rules_seen:
                self.rules_seen = seen
                self.used = {}
        return data if isinstance(data, dict) else {}

    def rule_for(self, data, method, path):
        with self.lock:
            for index, rule in enumerate(data.get("rules", [])):
                if not isinstance(rule, dict):
                    continue
                if rule.get("path") != path or rule.get("method", method) != method:
                    continue
                times = rule.get("times", 1)
                if times != "every" and self.used.get(index, 0) >= times:
                    continue
                self.used[index] = self.used.get(index, 0) + 1
                return rule
        return None

    def save(self):
        """Keeps the refresh tokens it issued for its next start (called with the lock held)."""
        if not self.args.state:
            return
        with open(self.args.state + ".tmp", "w", encoding="utf-8") as f:
            json.dump({"refresh_tokens": self.refresh_tokens}, f)
        os.replace(self.args.state + ".tmp", self.args.state)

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
        self.number = 0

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
    try:
        length = int(request.header("content-length") or 0)
    except ValueError:
        return None, b""
    if length < 0 or length > MAX_BODY:
        return None, b""
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    request.body = rest[:length]
    request.raw = head + request.body
    return request, rest[length:]


def response_bytes(status, body, content_type="application/json", extra=()):
    reason = REASONS.get(status, "Status")
    head = [f"HTTP/1.1 {status} {reason}", f"content-length: {len(body)}"]
    if body:
        head.append(f"content-type: {content_type}")
    head.extend(f"{k}: {v}" for k, v in extra)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class Checks:
    """The backend's checks of one request: format ones always, state ones for its own answers."""

    def __init__(self, state, request):
        self.state = state
        self.request = request
        self.problems = []  # (status, text)

    def fail(self, status, text):
        self.problems.append((status, text))

    def headers(self, known_call):
        r = self.request
        if r.version != "HTTP/1.1":
            self.fail(400, f"protocol {r.version!r}, not HTTP/1.1")
        names = [k.lower() for k, _ in r.headers]
        for name in set(names):
            if names.count(name) > 1:
                self.fail(400, f"header {name!r} sent {names.count(name)} times")
        allowed = {"host", "user-agent", "accept"}
        if r.method == "POST":
            allowed |= {"content-type", "content-length"}
        bearer_call = r.path in (ACTIVITY, HEARTBEAT) or not known_call
        if bearer_call:
            allowed.add("authorization")
        for name in names:
            if name not in allowed:
                self.fail(400, f"unexpected header {name!r}")
        for name, value in (("user-agent", USER_AGENT), ("accept", "*/*")):
            if r.header(name) != value:
                self.fail(400, f"header {name!r} is {r.header(name)!r}, not {value!r}")
        if r.header("host") is None:
            self.fail(400, "no host header")
        if r.method == "POST":
            if r.header("content-type") != "application/json":
                self.fail(400, f"content-type is {r.header('content-type')!r}, not 'application/json'")
            if r.header("content-length") is None:
                self.fail(400, "a POST without content-length")

    def bearer(self, check_state):
        value = self.request.header("authorization")
        if value is None or not value.startswith("Bearer ") or not value[7:] or " " in value[7:]:
            self.fail(401, f"authorization is {value!r}, not 'Bearer <token>'")
            return
        if not check_state:
            return
        token = value[7:]
        with self.state.lock:
            known = token in self.state.access_tokens
            exp = self.state.access_tokens.get(token)
        if not known:
            self.fail(401, "an access token this backend did not issue")
        elif exp is not None and time.time() >= exp:
            self.fail(401, f"an access token that expired {time.time() - exp:.1f} s ago")

    def body(self, fields):
        """The body's pairs checked against `fields`; None when it is not readable."""
        text = self.request.body
        try:
            decoded = text.decode("utf-8")
            pairs = parse_pairs(text)
        except ValueError as e:
            self.fail(400, f"the body is not JSON: {e}")
            return None
        problem = compact_problem(decoded)
        if problem:
            self.fail(400, f"the body {problem}")
        for p in record_problems("the body", pairs, fields):
            self.fail(400, p)
        return dict(pairs) if isinstance(pairs, Obj) else None

    def device(self, device_id):
        with self.state.lock:
            if self.state.device_id is None:
                self.state.device_id = device_id
            pinned = self.state.device_id
        if device_id != pinned:
            self.fail(400, f"device id {device_id!r}, but this backend knows {pinned!r}")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        conn = self.request
        # As servers do: no Nagle wait behind TLS's session tickets (40 ms of delayed ACK).
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls is not None:
            try:
                conn = self.server.tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return
        with state.lock:
            state.connections += 1
            connection = state.connections
        buffer = b""
        on_connection = 0
        try:
            while True:
                request, buffer = read_request(conn, buffer)
                if request is None:
                    return
                on_connection += 1
                with state.lock:
                    state.requests += 1
                    request.number = state.requests
                state.log({"n": request.number, "connection": connection,
                           "on_connection": on_connection, "method": request.method,
                           "path": request.path, "query": request.query, "headers": request.headers,
                           "body": request.body.decode("utf-8", "replace"), "raw": b64url(request.raw)})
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

    def report(self, request, problems):
        for _, text in problems:
            with self.server.state.lock:
                self.server.state.violations += 1
            self.server.state.log({"violation": text, "request": request.number,
                                   "method": request.method, "path": request.path})
            print(f"backend stand-in: violation: {request.method} {request.path} "
                  f"(request {request.number}): {text}", file=sys.stderr, flush=True)

    def answer(self, conn, request):
        """Sends one answer; False when the connection is to be closed."""
        state = self.server.state
        data = state.read_rules()
        with state.lock:
            for token in data.get("refresh_tokens", []):
                if isinstance(token, str):
                    state.refresh_tokens.setdefault(token, None)
        rule = state.rule_for(data, request.method, request.path)
        rule_answers = rule is not None and any(k in rule for k in ANSWER_FIELDS)
        checks = Checks(state, request)
        own = None
        if request.path != PAGE:
            own = self.checked_answer(checks, request, rule, check_state=not rule_answers)
        self.report(request, checks.problems)
        if rule is not None:
            time.sleep(rule.get("delay_ms", 0) / 1000.0)
        if not rule_answers:
            if request.path == PAGE:
                own = self.page(request)
            if checks.problems:
                status, text = checks.problems[0]
                own = (status, json.dumps({"error": text}).encode(), "application/json", ())
            status, body, ctype, extra = own
            conn.sendall(response_bytes(status, body, ctype, extra))
            return True
        drop = rule.get("drop")
        if drop == "before-head":
            return False
        if "raw" in rule:
            conn.sendall(rule["raw"].encode("latin-1"))
            return False
        body = rule.get("body", "").encode("utf-8")
        status = rule.get("status", 200)
        self.issue_named(request.path, status, body)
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

    def issue_named(self, path, status, body):
        """A rule's 2xx answer issues the token it names."""
        if not 200 <= status <= 299:
            return
        try:
            fields = json.loads(body)
        except ValueError:
            return
        if not isinstance(fields, dict):
            return
        state = self.server.state
        with state.lock:
            if path == TOKEN and isinstance(fields.get("refreshToken"), str):
                state.refresh_tokens.setdefault(fields["refreshToken"], None)
            if path == REFRESH and isinstance(fields.get("accessToken"), str):
                state.access_tokens[fields["accessToken"]] = jwt_exp(fields["accessToken"])

    def page(self, request):
        state = self.server.state
        query = dict(urllib.parse.parse_qsl(request.query))
        with state.lock:
            number = len(state.authorizations)
            if query.get("request", "").isdigit():
                number = int(query["request"])
            if not 1 <= number <= len(state.authorizations):
                return 404, b"no such authorization", "text/plain", ()
            state.serials["code"] = state.serials.get("code", 0) + 1
            code = f"standin-code-{state.serials['code']}"
            state.codes[code] = {"authorization": number, "exchanged": False}
        target = f"{CALLBACK}?code={code}"
        page = (f'<!doctype html><meta http-equiv="refresh" content="0;url={target}">'
                f'<a href="{target}">Continue to quillora Vumo</a>').encode()
        return 302, page, "text/html", (("location", target),)

    def checked_answer(self, checks, request, rule, check_state):
        """Runs the checks of the call; the stand-in's own answer to it."""
        state = self.server.state
        method = CALLS.get(request.path)
        checks.headers(method is not None)
        if method is None:
            if rule is None:
                checks.fail(404, f"no such call: {request.method} {request.path}")
            return 200, b"", "text/plain", ()
        if request.method != method:
            checks.fail(405, f"{request.method} on {request.path}, which takes {method}")
            return 405, b"", "text/plain", ()
        if request.path == AUTHORIZE:
            return self.authorize(checks, request, check_state)
        if request.path == TOKEN:
            fields = checks.body([("code", True, is_text), ("deviceId", True, is_text),
                                  ("codeVerifier", True, is_text)])
            if fields is None or checks.problems or not check_state:
                return 400, b"", "text/plain", ()
            return self.exchange(checks, fields)
        if request.path == REFRESH:
            fields = checks.body([("refreshToken", True, is_text), ("deviceId", True, is_text)])
            if fields is None or checks.problems or not check_state:
                return 400, b"", "text/plain", ()
            return self.refresh(checks, fields, rule)
        checks.bearer(check_state)
        if request.path == HEARTBEAT:
            fields = checks.body([("capturedAt", True, is_text)])
            if fields is not None and "capturedAt" in fields:
                problem = timestamp_problem(fields["capturedAt"])
                if problem:
                    checks.fail(400, f"capturedAt {problem}")
            return 204, b"", "text/plain", ()
        fields = checks.body([("capturedAt", True, is_text), ("networks", True, is_list),
                              ("monitors", True, is_list)])
        if fields is not None:
            if "capturedAt" in fields:
                problem = timestamp_problem(fields["capturedAt"])
                if problem:
                    checks.fail(400, f"capturedAt {problem}")
            for name, items, shape in (("networks", fields.get("networks"), NETWORK_ITEM),
                                       ("monitors", fields.get("monitors"), MONITOR_ITEM)):
                for i, item in enumerate(items if is_list(items) else []):
                    for p in record_problems(f"{name}[{i}]", item, shape):
                        checks.fail(400, p)
        return 200, json.dumps({"detectedOffice": OFFICE}).encode(), "application/json", ()

    def authorize(self, checks, request, check_state):
        state = self.server.state
        pairs = urllib.parse.parse_qsl(request.query, keep_blank_values=True)
        names = [k for k, _ in pairs]
        if names != ["codeChallenge", "provider", "deviceId"]:
            checks.fail(400, f"authorize query names {names}, not codeChallenge, provider, deviceId")
            return 400, b"", "text/plain", ()
        encoded = "&".join(f"{form_encode(k)}={form_encode(v)}" for k, v in pairs)
        if encoded != request.query:
            checks.fail(400, f"authorize query {request.query!r} is not form-encoded as {encoded!r}")
        query = dict(pairs)
        if check_state:
            if not BASE64URL_43.fullmatch(query["codeChallenge"]):
                checks.fail(400, f"code challenge {query['codeChallenge']!r} is not 43 base64url characters")
            checks.device(query["deviceId"])
        if checks.problems:
            return 400, b"", "text/plain", ()
        with state.lock:
            state.authorizations.append({"challenge": query["codeChallenge"],
                                         "device": query["deviceId"]})
            number = len(state.authorizations)
        url = f"{self.origin(request)}{PAGE}?" + urllib.parse.urlencode(
            {"provider": query["provider"], "request": number})
        return 200, json.dumps({"authUrl": url}).encode(), "application/json", ()

    def exchange(self, checks, fields):
        state = self.server.state
        checks.device(fields["deviceId"])
        with state.lock:
            code = state.codes.get(fields["code"])
            authorization = state.authorizations[code["authorization"] - 1] if code else None
            reused = code is not None and code["exchanged"]
            if code is not None:
                code["exchanged"] = True
        if code is None:
            checks.fail(400, f"code {fields['code']!r} was not issued by this backend")
        elif reused:
            checks.fail(400, f"code {fields['code']!r} was exchanged before")
        else:
            digest = b64url(hashlib.sha256(fields["codeVerifier"].encode("utf-8")).digest())
            if digest != authorization["challenge"]:
                checks.fail(400, "the code verifier does not hash to the challenge of the "
                                 f"authorize call that issued code {fields['code']!r}")
            if fields["deviceId"] != authorization["device"]:
                checks.fail(400, "the code was issued for device "
                                 f"{authorization['device']!r}, not {fields['deviceId']!r}")
        if checks.problems:
            return 400, b"", "text/plain", ()
        token = f"standin-refresh-{state.next_serial('refresh')}"
        with state.lock:
            state.refresh_tokens[token] = fields["deviceId"]
            state.save()
        return 200, json.dumps({"refreshToken": token}).encode(), "application/json", ()

    def refresh(self, checks, fields, rule):
        state = self.server.state
        checks.device(fields["deviceId"])
        with state.lock:
            known = fields["refreshToken"] in state.refresh_tokens
            device = state.refresh_tokens.get(fields["refreshToken"])
        if not known:
            checks.fail(401, "a refresh token this backend did not issue")
        elif device is not None and device != fields["deviceId"]:
            checks.fail(401, f"the refresh token was issued for device {device!r}")
        if checks.problems:
            return 401, b"", "text/plain", ()
        lifetime = self.server.state.args.token_lifetime
        if rule is not None and isinstance(rule.get("token_lifetime_s"), (int, float)):
            lifetime = rule["token_lifetime_s"]
        exp = int(time.time() + lifetime)
        token = jwt_with_exp(exp, state.next_serial("access"))
        with state.lock:
            state.access_tokens[token] = exp
        return 200, json.dumps({"accessToken": token}).encode(), "application/json", ()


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
    parser.add_argument("--script", help="the rules file")
    parser.add_argument("--log", help="the request log (JSON lines)")
    parser.add_argument("--refresh-token", action="append",
                        help="a refresh token issued earlier (one stored in the keyring)")
    parser.add_argument("--state", help="a file that keeps the refresh tokens it issued across starts")
    parser.add_argument("--token-lifetime", type=float, default=90.0,
                        help="seconds from a refresh to its access token's exp (90)")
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
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        state = server.state
        print(f"backend stand-in: {state.requests} requests, {state.violations} violations",
              file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()

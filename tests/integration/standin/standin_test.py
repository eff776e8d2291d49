#!/usr/bin/python3
"""The backend stand-in refuses what the backend refuses, with the backend's answer, and logs
each refusal as a violation; what the program sends passes without one."""

import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

STANDIN = os.environ.get("QL_STANDIN", os.path.join(os.path.dirname(__file__), "../../../tools/backend-standin/standin.py"))
DEVICE = "dev-1"
ACTIVITY_BODY = ('{"capturedAt":"2023-11-14T22:13:20.120Z","networks":[{"default":true,'
                 '"gatewayIp":"10.0.0.1","subnets":["10.0.0.0/24"],"ssids":[],"bssids":[]}],'
                 '"monitors":[{"serialNumber":"S1","productCode":"P1","manufactureWeek":12}]}')


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def pkce():
    verifier = b64url(os.urandom(32))
    return verifier, b64url(hashlib.sha256(verifier.encode()).digest())


def compact(value):
    return json.dumps(value, separators=(",", ":"))


class StandIn:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory(prefix="ql-standin-test.")
        self.log = os.path.join(self.dir.name, "log.jsonl")
        self.rules = os.path.join(self.dir.name, "rules.json")
        port_file = os.path.join(self.dir.name, "port")
        self.process = subprocess.Popen(
            [sys.executable, STANDIN, "--port", "0", "--port-file", port_file, "--log", self.log,
             "--script", self.rules, *extra], stderr=subprocess.PIPE)
        for _ in range(250):
            if os.path.exists(port_file):
                break
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        self.process.terminate()
        self.stderr = self.process.communicate()[1].decode()
        self.dir.cleanup()

    def set_rules(self, rules, **top):
        with open(self.rules + ".tmp", "w") as f:
            json.dump({"rules": rules, **top}, f)
        os.replace(self.rules + ".tmp", self.rules)

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def violations(self):
        return [line["violation"] for line in self.lines() if "violation" in line]

    def requests(self):
        return [line for line in self.lines() if "violation" not in line]

    def send(self, method, target, body=None, bearer=None, headers=None):
        """Sends one request with the program's headers (or `headers`); (status, body, head)."""
        lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{self.port}"]
        if headers is None:
            headers = ["User-Agent: quillora-sensors-client/0.1.3", "Accept: */*"]
            if body is not None:
                headers.append("Content-Type: application/json")
            if bearer is not None:
                headers.append(f"Authorization: Bearer {bearer}")
        lines += headers
        data = (body or "").encode()
        if body is not None:
            lines.append(f"Content-Length: {len(data)}")
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + data)
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = s.recv(65536)
                if not chunk:
                    return None, b"", ""
                answer += chunk
            head, rest = answer.split(b"\r\n\r\n", 1)
            head = head.decode("latin-1")
            status = int(head.split(" ")[1])
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            while len(rest) < length:
                rest += s.recv(65536)
            return status, rest[:length], head

    def authorize(self, challenge, device=DEVICE):
        """The authorize call and the browser's visit of its page: the code it issued."""
        query = urllib.parse.urlencode({"codeChallenge": challenge, "provider": "google", "deviceId": device})
        status, body, _ = self.send("GET", "/sensors/v1/auth/authorize?" + query)
        assert status == 200, (status, body)
        page = urllib.parse.urlsplit(json.loads(body)["authUrl"])
        status, _, head = self.send("GET", f"{page.path}?{page.query}", headers=[])
        assert status == 302, status
        location = [l for l in head.split("\r\n") if l.lower().startswith("location:")][0]
        return urllib.parse.parse_qs(urllib.parse.urlsplit(location.split(":", 1)[1].strip()).query)["code"][0]

    def exchange(self, code, verifier, device=DEVICE):
        body = compact({"code": code, "deviceId": device, "codeVerifier": verifier})
        return self.send("POST", "/sensors/v1/auth/token", body)[:2]

    def refresh(self, token, device=DEVICE):
        return self.send("POST", "/sensors/v1/auth/token/refresh",
                         compact({"refreshToken": token, "deviceId": device}))[:2]

    def signed_in(self):
        """A whole sign-in and one refresh: the access token."""
        verifier, challenge = pkce()
        status, body = self.exchange(self.authorize(challenge), verifier)
        assert status == 200, body
        status, body = self.refresh(json.loads(body)["refreshToken"])
        assert status == 200, body
        return json.loads(body)["accessToken"]


class StandInTest(unittest.TestCase):
    def setUp(self):
        self.standin = StandIn()

    def tearDown(self):
        self.standin.stop()

    def assertRefused(self, outcome, status, violation):
        """The answer's status and body, and a violation logged that contains `violation`."""
        self.assertEqual(outcome[0], status, outcome)
        found = self.standin.violations()
        self.assertTrue(found)
        self.assertIn(violation, found[0])
        self.assertEqual(json.loads(outcome[1])["error"], found[0])

    def test_the_program_s_calls_pass_without_a_violation(self):
        token = self.standin.signed_in()
        self.assertEqual(self.standin.send("POST", "/sensors/v1/activity", ACTIVITY_BODY, token)[0], 200)
        self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat",
                                           '{"capturedAt":"2023-11-14T22:13:20.000001Z"}', token)[0], 204)
        self.assertEqual(self.standin.violations(), [])
        requests = self.standin.requests()
        self.assertEqual([r["n"] for r in requests], list(range(1, 7)))
        self.assertEqual(requests[2]["path"], "/sensors/v1/auth/token")

    def test_a_wrong_verifier_is_refused(self):
        _, challenge = pkce()
        other, _ = pkce()
        code = self.standin.authorize(challenge)
        self.assertRefused(self.standin.exchange(code, other), 400, "does not hash to the challenge")

    def test_a_code_is_exchanged_once(self):
        verifier, challenge = pkce()
        code = self.standin.authorize(challenge)
        self.assertEqual(self.standin.exchange(code, verifier)[0], 200)
        self.assertRefused(self.standin.exchange(code, verifier), 400, "was exchanged before")

    def test_a_code_it_did_not_issue_is_refused(self):
        verifier, _ = pkce()
        self.assertRefused(self.standin.exchange("stray", verifier), 400, "was not issued")

    def test_each_code_pairs_with_the_verifier_of_its_own_authorization(self):
        first_verifier, first = pkce()
        second_verifier, second = pkce()
        first_code = self.standin.authorize(first)
        second_code = self.standin.authorize(second)
        self.assertEqual(self.standin.exchange(first_code, first_verifier)[0], 200)
        self.assertEqual(self.standin.violations(), [])
        self.assertRefused(self.standin.exchange(second_code, first_verifier), 400, "does not hash")

    def test_unknown_and_expired_bearer_tokens_are_refused(self):
        self.assertRefused(self.standin.send("POST", "/sensors/v1/heartbeat",
                                             '{"capturedAt":"2023-11-14T22:13:20Z"}', "made-up"),
                           401, "did not issue")

    def test_an_expired_access_token_is_refused(self):
        self.standin.set_rules([{"path": "/sensors/v1/auth/token/refresh", "token_lifetime_s": 1}])
        token = self.standin.signed_in()
        time.sleep(1.2)
        self.assertRefused(self.standin.send("POST", "/sensors/v1/activity", ACTIVITY_BODY, token),
                           401, "expired")

    def test_a_refresh_token_it_did_not_issue_is_refused(self):
        self.assertRefused(self.standin.refresh("made-up"), 401, "did not issue")

    def test_bodies_are_checked_key_by_key(self):
        token = self.standin.signed_in()
        rows = [
            ("missing key", '{"capturedAt":"2023-11-14T22:13:20Z","networks":[]}', "lacks the key 'monitors'"),
            ("order", '{"networks":[],"capturedAt":"2023-11-14T22:13:20Z","monitors":[]}', "out of order"),
            ("spaces", '{"capturedAt":"2023-11-14T22:13:20Z", "networks":[],"monitors":[]}', "not compact"),
            ("repeated key", '{"capturedAt":"2023-11-14T22:13:20Z","capturedAt":"x","networks":[],"monitors":[]}',
             "twice"),
            ("fraction", '{"capturedAt":"2023-11-14T22:13:20.100000Z","networks":[],"monitors":[]}', "fraction"),
            ("local time", '{"capturedAt":"2023-11-14T22:13:20+01:00","networks":[],"monitors":[]}', "RFC 3339"),
            ("item key", ACTIVITY_BODY.replace('"ssids":[],', ''), "networks[0] lacks the key 'ssids'"),
            ("null optional", ACTIVITY_BODY.replace('"gatewayIp":"10.0.0.1"', '"gatewayIp":null'), "wrong type"),
            ("week as text", ACTIVITY_BODY.replace('"manufactureWeek":12', '"manufactureWeek":"12"'), "wrong type"),
            ("extra key", ACTIVITY_BODY.replace('"monitors":[', '"x":1,"monitors":['), "unknown key 'x'"),
        ]
        for name, body, violation in rows:
            with self.subTest(name):
                before = len(self.standin.violations())
                status, answer, _ = self.standin.send("POST", "/sensors/v1/activity", body, token)
                self.assertEqual(status, 400, name)
                found = self.standin.violations()[before:]
                self.assertTrue(found and violation in found[0], (name, found))
        self.standin.set_rules([])
        self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat", "{}", token)[0], 400)
        self.assertIn("lacks the key 'capturedAt'", self.standin.violations()[-1])

    def test_headers_are_exactly_the_program_s(self):
        token = self.standin.signed_in()
        beat = '{"capturedAt":"2023-11-14T22:13:20Z"}'
        common = ["User-Agent: quillora-sensors-client/0.1.3", "Accept: */*", "Content-Type: application/json",
                  f"Authorization: Bearer {token}"]
        rows = [
            ("another user agent", [h.replace("0.1.3", "0.1.4") for h in common], 400, "user-agent"),
            ("no accept", common[0:1] + common[2:], 400, "accept"),
            ("a cookie", common + ["Cookie: a=b"], 400, "unexpected header 'cookie'"),
            ("expect", common + ["Expect: 100-continue"], 400, "unexpected header 'expect'"),
            ("text body", common[:2] + ["Content-Type: text/plain", common[3]], 400, "content-type"),
            ("bearer in lower case", common[:3] + [f"Authorization: bearer {token}"], 401, "Bearer <token>"),
        ]
        for name, headers, status, violation in rows:
            with self.subTest(name):
                before = len(self.standin.violations())
                self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat", beat, headers=headers)[0],
                                 status, name)
                found = self.standin.violations()[before:]
                self.assertTrue(found and violation in found[0], (name, found))
        self.assertEqual(self.standin.send("GET", "/sensors/v1/heartbeat")[0], 405)
        self.assertEqual(self.standin.send("GET", "/nowhere")[0], 404)

    def test_one_device_id(self):
        self.standin.signed_in()
        self.assertRefused(self.standin.refresh("standin-refresh-2", device="dev-2"), 400, "device id")

    def test_a_rule_applies_once_unless_told_otherwise(self):
        token = self.standin.signed_in()
        beat = '{"capturedAt":"2023-11-14T22:13:20Z"}'
        self.standin.set_rules([{"path": "/sensors/v1/heartbeat", "drop": "before-head"}])
        self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat", beat, token)[0], None)
        self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat", beat, token)[0], 204)
        self.standin.set_rules([{"path": "/sensors/v1/heartbeat", "status": 503, "times": 2}])
        statuses = [self.standin.send("POST", "/sensors/v1/heartbeat", beat, token)[0] for _ in range(3)]
        self.assertEqual(statuses, [503, 503, 204])
        self.standin.set_rules([{"path": "/sensors/v1/heartbeat", "status": 500, "times": "every"}])
        statuses = [self.standin.send("POST", "/sensors/v1/heartbeat", beat, token)[0] for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 500])
        self.assertEqual(self.standin.violations(), [])

    def test_a_rule_s_answer_issues_the_tokens_it_names(self):
        self.standin.set_rules([{"path": "/sensors/v1/auth/token/refresh", "body": '{"accessToken":"given"}'}],
                               refresh_tokens=["stored"])
        self.assertEqual(self.standin.refresh("stored")[0], 200)
        self.assertEqual(self.standin.send("POST", "/sensors/v1/heartbeat",
                                           '{"capturedAt":"2023-11-14T22:13:20Z"}', "given")[0], 204)
        self.assertEqual(self.standin.violations(), [])


if __name__ == "__main__":
    unittest.main()

"""The preview server's answers to requests a page or another program may
send: refused callers, bad bodies and values, and the counts and pixels it
reports against what `pfhost render` gives."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from preview_support import (IDMATTE, PFHOST, SOURCE_DIR, Preview, parse_render,  # noqa: E402
                             run_pfhost, stats_kept)

MAKE_EXAMPLE = os.environ.get("SOLVANE_MAKE_EXAMPLE")

# The shipped ID matte's flat colours and a pixel inside each.
DISC, DISC_AT = "#E6194BFF", (40, 45)
BACKGROUND, BACKGROUND_AT = "#1E1E28FF", (5, 5)


def connect(port, first):
    """A raw connection to the server with `first` (text or bytes) sent; 60 s
    only guard against a hang."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(first if isinstance(first, bytes) else first.encode())
    return s


def start_trickling(socks, stop, every):
    """A thread that sends one more byte on each of `socks` every `every`
    seconds (a connection the server has closed is passed over) until `stop`
    is set."""
    def trickle():
        while not stop.wait(every):
            for s in socks:
                try:
                    s.sendall(b"a")
                except OSError:
                    pass

    t = threading.Thread(target=trickle)
    t.start()
    return t


class SlowClients(unittest.TestCase):
    """Connections that never finish their headers, and keep them alive with a
    byte now and then, hold no worker that a valid request needs."""

    SLOW = 64

    def setUp(self):
        self.p = Preview(IDMATTE)
        self.slow = []
        self.stop_trickle = threading.Event()

    def tearDown(self):
        self.stop_trickle.set()
        self.trickle.join()
        for s in self.slow:
            s.close()
        self.p.stop()

    def test_a_valid_request_is_answered_beside_64_slow_ones(self):
        head = f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{self.p.port}\r\nX-A: "
        for _ in range(self.SLOW):
            self.slow.append(connect(self.p.port, head))
        # One more byte of the never-ending header on each, twice a second:
        # well within any read timeout.
        self.trickle = start_trickling(self.slow, self.stop_trickle, 0.5)
        # The answer must come; 60 s only guards against a hang.
        status, _, body = self.p.request("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertIn("width", json.loads(body))
        self.assertTrue(self.p.alive())


def limits_env(**limits):
    """The environment that sets the server's deadlines and bounds."""
    return dict(os.environ,
                PFHOST_PREVIEW_LIMITS=",".join(f"{k}={v}" for k, v in limits.items()))


def read_until_closed(sock, guard=60):
    """Everything the server sends until it closes the connection (a reset
    counts as closed). `guard` seconds only stop a hang."""
    sock.settimeout(guard)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def still_open(sock):
    """True when the server has neither closed nor answered the connection."""
    sock.setblocking(False)
    try:
        sock.recv(1, socket.MSG_PEEK)  # an answer, or b"" once closed
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


class SlowClientsOfEachKind(unittest.TestCase):
    """Connections that hold a request open in every way a client can: the
    head never finished, the head trickled, the body trickled. With deadlines
    far off they all stay open, and a valid request is answered beside them."""

    EACH = 22  # 66 slow connections in all

    def setUp(self):
        self.p = Preview(IDMATTE, env=limits_env(head=600, body=600, idle=600))
        self.slow = []
        self.stop_trickle = threading.Event()
        self.trickle = None

    def tearDown(self):
        self.stop_trickle.set()
        if self.trickle:
            self.trickle.join()
        for s in self.slow:
            s.close()
        self.p.stop()

    def open(self, first):
        s = connect(self.p.port, first)
        self.slow.append(s)
        return s

    def test_a_valid_request_is_answered_beside_each_kind(self):
        host = f"Host: 127.0.0.1:{self.p.port}\r\n"
        token = f"X-Preview-Token: {self.p.token}\r\n"
        unfinished, trickled, bodies = [], [], []
        for _ in range(self.EACH):
            unfinished.append(self.open(f"GET /api/state?t={self.p.token} HTTP/1.1\r\n{host}".encode()))
            trickled.append(self.open(f"GET /api/state HTTP/1.1\r\n{host}{token}X-A: ".encode()))
            bodies.append(self.open(
                f"POST /api/key HTTP/1.1\r\n{host}{token}Content-Type: application/json\r\n"
                f"Content-Length: 60000\r\n\r\n{{\"text\": \"".encode()))
        self.trickle = start_trickling(trickled + bodies, self.stop_trickle, 0.5)
        status, _, body = self.p.request("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertIn("width", json.loads(body))
        # They were open all along: none was answered or closed.
        for kind, socks in (("unfinished", unfinished), ("trickled", trickled),
                            ("slow body", bodies)):
            with self.subTest(kind=kind):
                self.assertEqual([still_open(s) for s in socks], [True] * self.EACH)


class Deadlines(unittest.TestCase):
    """A client that trickles its request, a byte at a time and far faster
    than any wait for one byte, loses its connection at the deadline for the
    whole head, or for the whole body."""

    def test_a_trickler_is_cut_at_the_deadline(self):
        p = Preview(IDMATTE, env=limits_env(head=1, body=1))
        try:
            host = f"Host: 127.0.0.1:{p.port}\r\nX-Preview-Token: {p.token}\r\n"
            cases = [
                ("head", f"GET /api/state HTTP/1.1\r\n{host}X-A: ", b"HTTP/1.1 408"),
                ("body", f"POST /api/key HTTP/1.1\r\n{host}Content-Type: application/json\r\n"
                         f"Content-Length: 60000\r\n\r\n{{\"text\": \"", b"HTTP/1.1 400"),
            ]
            for name, first, answer in cases:
                with self.subTest(part=name):
                    s = connect(p.port, first)
                    try:
                        cut = False
                        # 600 bytes at most, a tenth of a second apart: a
                        # hang guard only, the deadline is a second.
                        for _ in range(600):
                            time.sleep(0.1)
                            try:
                                s.sendall(b"a")
                            except OSError:
                                cut = True
                                break
                            if not still_open(s):
                                cut = True
                                break
                        self.assertTrue(cut, "still open after a minute of trickling")
                        data = read_until_closed(s)
                        if data:
                            self.assertTrue(data.startswith(answer), data[:200])
                    finally:
                        s.close()
            self.assertEqual(p.request("GET", "/api/state")[0], 200)
        finally:
            p.stop()

    def test_ctrl_c_does_not_wait_on_trickling_clients(self):
        p = Preview(IDMATTE, env=limits_env(head=600, body=600))
        slow = []
        stop = threading.Event()
        host = f"Host: 127.0.0.1:{p.port}\r\nX-Preview-Token: {p.token}\r\n"
        for i in range(16):
            slow.append(connect(p.port, f"GET /api/state HTTP/1.1\r\n{host}X-A: " if i % 2 else
                                f"POST /api/key HTTP/1.1\r\n{host}Content-Length: 9999\r\n\r\n"))
        t = start_trickling(slow, stop, 0.2)
        try:
            self.assertEqual(p.request("GET", "/api/state")[0], 200)
            os.kill(p.proc.pid, signal.SIGINT)
            # Ended by the signal while they still trickle; two minutes only
            # guard against a hang (they would trickle for ten).
            p.proc.wait(timeout=120)
        finally:
            stop.set()
            t.join()
            for s in slow:
                s.close()
            err = p.stop()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("stopped", err)


class EarlyRefusal(unittest.TestCase):
    """A wrong token is refused as soon as the line that carries it is in,
    before the head is finished: the client gets its 403 and the connection
    ends, although it never sent the blank line."""

    @classmethod
    def setUpClass(cls):
        cls.p = Preview(IDMATTE, env=limits_env(head=600))

    @classmethod
    def tearDownClass(cls):
        cls.p.stop()

    def test_a_wrong_token_before_the_headers_are_complete(self):
        port, token = self.p.port, self.p.token
        host = f"Host: 127.0.0.1:{port}\r\n"
        cases = [
            ("wrong in the address", f"GET /api/state?t={'0' * 32} HTTP/1.1\r\n"),
            ("empty in the address", "GET /api/state?t= HTTP/1.1\r\n" + host + "X-A: "),
            ("one digit short", f"POST /api/render?t={token[:-1]} HTTP/1.1\r\n{host}"),
            ("right in a header, wrong in the address",
             f"GET /?t={token.upper()}x HTTP/1.1\r\nX-Preview-Token: {token}\r\nX-A: "),
            ("wrong in a header", f"GET /api/state HTTP/1.1\r\n{host}X-Preview-Token: nope\r\nX-A: "),
        ]
        for name, head in cases:
            with self.subTest(case=name):
                s = connect(port, head)
                try:
                    data = read_until_closed(s)
                finally:
                    s.close()
                status_line, _, rest = data.partition(b"\r\n")
                self.assertEqual(status_line, b"HTTP/1.1 403 Forbidden")
                self.assertIn("token", json.loads(rest.partition(b"\r\n\r\n")[2])["error"])
        # The same server still answers the right token.
        self.assertEqual(self.p.request("GET", "/api/state")[0], 200)


class ConnectionsPerClient(unittest.TestCase):
    """One address holds at most the bound of connections; past it a
    connection is answered 503 and closed, and once one of them ends a new
    one is served again."""

    BOUND = 4

    def test_the_bound_of_connections_from_one_address(self):
        p = Preview(IDMATTE, env=limits_env(per_client=self.BOUND, idle=600))
        held = []
        try:
            # Each one answered, so that the server has counted it, and kept
            # alive.
            for _ in range(self.BOUND):
                c = http.client.HTTPConnection("127.0.0.1", p.port, timeout=60)
                c.request("GET", "/api/state", headers={"X-Preview-Token": p.token})
                r = c.getresponse()
                r.read()
                self.assertEqual(r.status, 200)
                held.append(c)
            status, _, body = p.request("GET", "/api/state")
            self.assertEqual(status, 503)
            self.assertIn("too many connections", json.loads(body)["error"])
            held.pop().close()
            # The server sees the close when it reads it; until then a new
            # connection may still be refused. A hang guard of a minute.
            statuses = []
            for _ in range(600):
                statuses.append(p.request("GET", "/api/state")[0])
                if statuses[-1] == 200:
                    break
                time.sleep(0.1)
            self.assertEqual(statuses[-1], 200)
            self.assertEqual(set(statuses[:-1]) - {503}, set())
        finally:
            for c in held:
                c.close()
            p.stop()

    def test_malformed_limits_stop_the_command(self):
        r = subprocess.run([PFHOST, "preview", IDMATTE],
                           capture_output=True, text=True, timeout=300,
                           env=limits_env(head="soon"))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("PFHOST_PREVIEW_LIMITS", r.stderr)


class OpenInBrowser(unittest.TestCase):
    """--open hands the browser a page that leads to the address: the token is
    on no command line, and the page is readable by its user only."""

    def test_the_token_is_on_no_command_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            record = os.path.join(tmp, "record")
            # A stand-in for the desktop's opener: it keeps its arguments,
            # the file it was given and that file's mode.
            opener = os.path.join(bin_dir, "xdg-open")
            with open(opener, "w") as f:
                f.write("#!/bin/sh\n"
                        f"printf '%s\\n' \"$@\" > '{record}.args'\n"
                        f"cp \"$1\" '{record}.page'\n"
                        f"stat -c %a \"$1\" > '{record}.mode'\n"
                        f"touch '{record}.done'\n")
            os.chmod(opener, 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
            p = Preview(IDMATTE, "--open", env=env)
            try:
                # The opener runs beside the server; wait for it (a hang guard
                # only: it is done once its record is).
                for _ in range(600):
                    if os.path.exists(record + ".done"):
                        break
                    time.sleep(0.1)
                with open(record + ".args") as f:
                    args = f.read()
                self.assertNotIn(p.token, args)
                page_path = args.strip()
                self.assertTrue(page_path.endswith(".html"), args)
                with open(record + ".page") as f:
                    page = f.read()
                self.assertIn(p.url, page)
                with open(record + ".mode") as f:
                    self.assertEqual(f.read().strip(), "600")
            finally:
                err = p.stop()
            self.assertFalse(os.path.exists(page_path), "the page outlived the preview")
            self.assertNotIn("cannot", err)


class RefusedCallers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.save = os.path.join(cls.tmp.name, "saved.json")
        cls.p = Preview(IDMATTE, "--save-project", cls.save)

    @classmethod
    def tearDownClass(cls):
        cls.p.stop()
        cls.tmp.cleanup()

    def test_token_is_required_on_every_route(self):
        routes = [("GET", "/"), ("GET", "/preview.js"), ("GET", "/preview.css"),
                  ("GET", "/api/state"), ("GET", "/api/source"), ("GET", "/api/pixel?x=1&y=1"),
                  ("GET", "/api/idview"), ("POST", "/api/key"), ("POST", "/api/keymask"),
                  ("POST", "/api/pick"), ("POST", "/api/render"), ("POST", "/api/save")]
        wrong = "0" * len(self.p.token)
        for method, path in routes:
            for token in (None, wrong, self.p.token[:-1], self.p.token.upper() + "x", ""):
                with self.subTest(method=method, path=path, token=token):
                    status, _, body = self.p.request(method, path, body=b"{}", token=token)
                    self.assertEqual(status, 403)
                    self.assertIn("token", json.loads(body)["error"])
        self.assertFalse(os.path.exists(self.save))

    def test_token_in_the_address_or_a_header(self):
        status, _, body = self.p.request("GET", f"/?t={self.p.token}", token=None)
        self.assertEqual(status, 200)
        # The page's own requests carry the token it was served with.
        self.assertIn(f"preview.js?t={self.p.token}".encode(), body)
        self.assertEqual(self.p.request("GET", "/api/state")[0], 200)

    def test_foreign_host_is_refused(self):
        for host in ("evil.example", f"evil.example:{self.p.port}", f"127.0.0.1:{self.p.port + 1}",
                     f"127.0.0.2:{self.p.port}", f"localhost.evil.example:{self.p.port}", ""):
            with self.subTest(host=host):
                status, _, body = self.p.request("GET", "/api/state", host=host)
                self.assertEqual(status, 403)
                self.assertIn("Host", json.loads(body)["error"])
        self.assertEqual(self.p.request("GET", "/api/state", host=f"localhost:{self.p.port}")[0],
                         200)

    def test_foreign_origin_is_refused(self):
        for origin in ("http://evil.example", f"http://evil.example:{self.p.port}", "null",
                       f"https://127.0.0.1:{self.p.port}", f"http://127.0.0.1:{self.p.port + 1}"):
            with self.subTest(origin=origin):
                status, _, body = self.p.request(
                    "POST", "/api/save", body={"keys": [DISC], "enabled": 1},
                    headers={"Origin": origin})
                self.assertEqual(status, 403)
                self.assertIn("origin", json.loads(body)["error"])
        self.assertFalse(os.path.exists(self.save))
        status, _, _ = self.p.request("GET", "/api/state",
                                      headers={"Origin": f"http://127.0.0.1:{self.p.port}"})
        self.assertEqual(status, 200)

    def test_answers_forbid_framing_and_leaking_the_address(self):
        _, headers, _ = self.p.request("GET", "/")
        self.assertEqual(headers.get("Referrer-Policy"), "no-referrer")
        self.assertEqual(headers.get("X-Frame-Options"), "DENY")
        self.assertNotIn("Access-Control-Allow-Origin", headers)


class BadRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.save = os.path.join(cls.tmp.name, "saved.json")
        cls.p = Preview(IDMATTE, "--save-project", cls.save)

    @classmethod
    def tearDownClass(cls):
        cls.p.stop()
        cls.tmp.cleanup()

    def test_oversize_body(self):
        big = b'{"keys": [' + b'"#000000",' * 20000 + b'"#000000"], "enabled": 1}'
        self.assertGreater(len(big), 64 * 1024)
        status, _, body = self.p.request("POST", "/api/render", body=big,
                                         headers={"Content-Type": "application/json"})
        self.assertEqual(status, 413)
        self.assertIn("too large", json.loads(body)["error"])

    def test_bad_values_get_400_with_a_message(self):
        many = ["#%06X" % i for i in range(101)]
        cases = [
            ("POST", "/api/render", b"not json", "not JSON"),
            ("POST", "/api/render", [1, 2], "JSON object"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 1, "path": "/tmp/x"}, "unknown field"),
            ("POST", "/api/render", {"keys": DISC, "enabled": 1}, "list of colours"),
            ("POST", "/api/render", {"enabled": 0}, "list of colours"),
            ("POST", "/api/render", {"keys": ["#12345"], "enabled": 1}, "6 or 8 digits"),
            ("POST", "/api/render", {"keys": ["230,25"], "enabled": 1}, "key 1"),
            ("POST", "/api/render", {"keys": [DISC, "0x1p3,0,0,1"], "enabled": 2}, "key 2"),
            ("POST", "/api/render", {"keys": [7], "enabled": 1}, "string"),
            ("POST", "/api/render", {"keys": ["#" + "0" * 300], "enabled": 1}, "too long"),
            ("POST", "/api/render", {"keys": many, "enabled": 1}, "at most 100 keys"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 2}, "within 0..1"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": -1}, "within 0..1"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 1.5}, "whole number"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": "1"}, "whole number"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 2 ** 63}, "within 0..1"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 2 ** 64}, "whole number"),
            ("POST", "/api/render", {"keys": [DISC]}, "missing field enabled"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 1, "frame": 1}, "no frame number"),
            ("POST", "/api/pick", {"x": 160, "y": 0, "w": 1, "h": 1}, "x must be within 0..159"),
            ("POST", "/api/pick", {"x": 0, "y": -1, "w": 1, "h": 1}, "y must be within 0..99"),
            ("POST", "/api/pick", {"x": 150, "y": 0, "w": 11, "h": 1}, "w must be within 1..10"),
            ("POST", "/api/pick", {"x": 0, "y": 0, "w": 0, "h": 1}, "w must be within"),
            ("POST", "/api/pick", {"x": 0, "y": 0, "w": 1}, "missing field h"),
            ("GET", "/api/pixel?x=-1&y=0", None, "x must be within 0..159"),
            ("GET", "/api/pixel?x=1e3&y=0", None, "whole number"),
            ("GET", "/api/pixel?x=0", None, "missing parameter y"),
            ("GET", "/api/pixel?x=0&y=100", None, "y must be within 0..99"),
            ("GET", "/api/source?frame=1", None, "no frame number"),
            ("GET", "/api/source?layer=nosuch", None, "no layer 'nosuch'"),
            ("GET", "/api/idview?layer=id", None, "no layer 'id'"),
            ("POST", "/api/render", {"keys": [DISC], "enabled": 1, "layer": 3}, "layer must be"),
            ("POST", "/api/pick", {"x": 0, "y": 0, "w": 1, "h": 1, "min_count": 0},
             "min_count must be within 1..16000"),
            ("POST", "/api/pick", {"x": 0, "y": 0, "w": 1, "h": 1, "min_count": "8"},
             "whole number"),
            ("POST", "/api/key", {"text": 5}, "text must be a string"),
            ("POST", "/api/key", {"text": "#" + "0" * 300}, "too long"),
            ("POST", "/api/keymask", {"key": "#12"}, "--key #12: a hex colour"),
            ("POST", "/api/keymask", {}, "key must be a string"),
            ("POST", "/api/save", {"keys": [DISC], "enabled": 1, "path": "/tmp/elsewhere.json"},
             "unknown field"),
        ]
        for method, path, body, message in cases:
            with self.subTest(path=path, body=body):
                status, _, data = self.p.request(method, path, body=body)
                self.assertEqual(status, 400, data)
                self.assertIn(message, json.loads(data)["error"])
        self.assertFalse(os.path.exists(self.save))
        self.assertFalse(os.path.exists("/tmp/elsewhere.json"))
        self.assertTrue(self.p.alive())

    def test_unknown_route_and_method(self):
        for method, path in (("GET", "/etc/passwd"), ("GET", "/../../etc/passwd"),
                             ("GET", "/api/render"), ("DELETE", "/api/state")):
            with self.subTest(method=method, path=path):
                status, _, _ = self.p.request(method, path)
                self.assertIn(status, (404, 405))

    def test_region_colours_up_to_the_limit(self):
        from PIL import Image

        # 16 x 8 pixels, every one its own colour: 128 in all.
        im = Image.new("RGBA", (16, 8))
        im.putdata([(i, 255 - i, 7, 255) for i in range(128)])
        path = os.path.join(self.tmp.name, "many.png")
        im.save(path)
        p = Preview(path)
        try:
            status, _, data = p.request("POST", "/api/pick", body={"x": 0, "y": 0, "w": 16, "h": 8})
            self.assertEqual(status, 200)
            j = json.loads(data)
            self.assertTrue(j["over"])
            self.assertEqual(j["colours"], [])
            self.assertIn("100", j["message"])
            # Six rows hold 96 colours, which fit.
            status, _, data = p.request("POST", "/api/pick", body={"x": 0, "y": 0, "w": 16, "h": 6})
            j = json.loads(data)
            self.assertFalse(j["over"])
            self.assertEqual(len(j["colours"]), 96)
            self.assertEqual(j["colours"][0], {"value": "#00FF07FF", "count": 1})
            self.assertEqual(j["colours"][17]["value"], "#11EE07FF")
        finally:
            p.stop()
        os.remove(path)

    def test_save_writes_only_the_given_path(self):
        status, _, data = self.p.request("POST", "/api/save", body={"keys": [DISC], "enabled": 1})
        self.assertEqual(status, 200, data)
        self.assertEqual(json.loads(data)["path"], self.save)
        with open(self.save) as f:
            saved = json.load(f)
        self.assertEqual(saved["params"]["Color[1]"], DISC)
        self.assertEqual(saved["params"]["Enabled Color Num"], 1)
        self.assertEqual(os.listdir(self.tmp.name), ["saved.json"])


class WithoutSavePath(unittest.TestCase):
    def test_save_is_refused_and_nothing_is_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = Preview(IDMATTE, cwd=tmp)
            try:
                status, _, data = p.request("POST", "/api/save", body={"keys": [DISC], "enabled": 1})
                self.assertEqual(status, 403)
                self.assertIn("--save-project", json.loads(data)["error"])
                state = json.loads(p.request("GET", "/api/state")[2])
                self.assertIsNone(state["save_project"])
            finally:
                p.stop()
            self.assertEqual(os.listdir(tmp), [])


class Lifetime(unittest.TestCase):
    def test_ctrl_c_stops_it_cleanly(self):
        p = Preview(IDMATTE)
        status, _, _ = p.request("POST", "/api/render", body={"keys": [DISC], "enabled": 1})
        self.assertEqual(status, 200)
        # A connection left open does not keep it alive.
        import socket
        idle = socket.create_connection(("127.0.0.1", p.port))
        try:
            err = p.stop()
        finally:
            idle.close()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("stopped", err)
        for bad in ("AddressSanitizer", "runtime error", "LeakSanitizer"):
            self.assertNotIn(bad, err)


class CommandLine(unittest.TestCase):
    def test_refused_before_serving(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                (["preview", IDMATTE, "--save-project", IDMATTE], "would overwrite an image"),
                (["preview", IDMATTE, "--save-project", tmp], "is a folder"),
                (["preview", IDMATTE, "--save-project", os.path.join(tmp, "no", "p.json")],
                 "no folder"),
                (["preview", IDMATTE, "--key", "#12"], "--key #12"),
                (["preview", IDMATTE, "--port", "70000"], "70000"),
                (["preview", os.path.join(tmp, "missing.png")], "missing.png"),
                (["preview", os.path.join(tmp, "shot.####.png")], "--frames"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    r = run_pfhost(*args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(message, r.stderr)

    def test_an_effect_without_key_slots_is_refused(self):
        # Its slider ("Amount") and colour ("Key") are not an enabled count
        # and key slots, though they are the first of their kinds.
        fake = os.environ.get("PFHOST_FAKE_MODULE")
        if not fake:
            self.skipTest("PFHOST_FAKE_MODULE not set")
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(fake, tmp)
            r = run_pfhost("preview", IDMATTE, "--plugins", tmp, "--effect", "PFHost Fake")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn('no "Enabled Color Num" slider and "Color" slots', r.stderr)


class Counts(unittest.TestCase):
    """Per-key figures agree with the module's render through the command."""

    def test_idmatte_keys(self):
        p = Preview(IDMATTE, "--key", DISC, "--key", "#3CB44B")
        try:
            state = json.loads(p.request("GET", "/api/state")[2])
            self.assertEqual(state["keys"], [DISC, "#3CB44BFF"])
            self.assertEqual(state["enabled"], 2)
            keys = [DISC, "#3CB44BFF", "#4363D8FF", "#42D4F480", BACKGROUND]
            status, _, data = p.request("POST", "/api/render", body={"keys": keys, "enabled": 5})
            self.assertEqual(status, 200)
            head, alpha = parse_render(data)
            self.assertEqual(len(alpha), 160 * 100)
            sets = ["--set", "Enabled Color Num=5"]
            for i, k in enumerate(keys):
                sets += ["--set", f"Color[{i + 1}]={k}"]
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out.png")
                self.assertEqual(head["kept"], stats_kept(IDMATTE, out, *sets))
                for i, k in enumerate(keys):
                    with self.subTest(key=k):
                        one = stats_kept(IDMATTE, out, "--set", f"Color[1]={k}")
                        self.assertEqual(head["keys"][i]["kept"], one)
                        self.assertGreater(one, 0)
                        self.assertIsNotNone(head["keys"][i]["near_miss"])
            # Distinct keys keep distinct pixels: the figures add up.
            self.assertEqual(sum(k["kept"] for k in head["keys"]), head["kept"])
            self.assertEqual(sum(1 for a in alpha if a != 0), head["kept"])
            # Only the enabled keys keep pixels.
            _, data = p.request("POST", "/api/render", body={"keys": keys, "enabled": 1})[::2]
            head1, _ = parse_render(data)
            self.assertEqual(head1["kept"], head["keys"][0]["kept"])
            self.assertIn("--set 'Enabled Color Num=1'", head1["command"])
        finally:
            p.stop()

    def test_near_misses_against_an_independent_count(self):
        from PIL import Image

        rgba = list(Image.open(IDMATTE).convert("RGBA").getdata())

        # color_count's near window at 8 bits: 4 levels on every channel.
        def near(key):
            k = [int(key[i:i + 2], 16) for i in (1, 3, 5, 7)]
            return sum(1 for px in rgba
                       if px != tuple(k) and all(abs(c - kc) <= 4 for c, kc in zip(px, k)))

        p = Preview(IDMATTE)
        try:
            # The disc's colour, and one level below its red: that one keeps
            # nothing, and the disc is among its near misses.
            for key in (DISC, "#E5194BFF", "#3CB44BFF"):
                with self.subTest(key=key):
                    status, _, data = p.request("POST", "/api/render",
                                                body={"keys": [key], "enabled": 1})
                    self.assertEqual(status, 200)
                    head, _ = parse_render(data)
                    exact = sum(1 for px in rgba if px == tuple(int(key[i:i + 2], 16) for i in (1, 3, 5, 7)))
                    self.assertEqual(head["keys"][0]["kept"], exact)
                    self.assertEqual(head["keys"][0]["near_miss"], near(key))
            self.assertGreater(near("#E5194BFF"), 1000)
        finally:
            p.stop()

    def test_pick_then_render_keeps_the_picked_pixel_at_every_depth(self):
        if not MAKE_EXAMPLE:
            self.skipTest("SOLVANE_MAKE_EXAMPLE not set")
        with tempfile.TemporaryDirectory() as tmp:
            files = {}
            hdr = os.path.join(tmp, "hdr.exr")
            self.assertEqual(os.spawnv(os.P_WAIT, MAKE_EXAMPLE, [MAKE_EXAMPLE, "hdr", hdr]), 0)
            files[32] = hdr
            png16 = os.path.join(tmp, "idmatte16.png")
            r = subprocess.run(["oiiotool", IDMATTE, "-d", "uint16", "-o", png16],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            files[16] = png16
            files[8] = IDMATTE
            for depth, path in sorted(files.items()):
                with self.subTest(depth=depth):
                    p = Preview(path)
                    try:
                        state = json.loads(p.request("GET", "/api/state")[2])
                        self.assertEqual(state["depth"], depth)
                        x, y = DISC_AT
                        status, _, data = p.request("POST", "/api/pick",
                                                    body={"x": x, "y": y, "w": 1, "h": 1})
                        self.assertEqual(status, 200, data)
                        value = json.loads(data)["colours"][0]["value"]
                        px = json.loads(p.request("GET", f"/api/pixel?x={x}&y={y}")[2])
                        self.assertEqual(px["value"], value)
                        status, _, data = p.request("POST", "/api/render",
                                                    body={"keys": [value], "enabled": 1})
                        head, alpha = parse_render(data)
                        self.assertGreater(head["keys"][0]["kept"], 100)
                        out = os.path.join(tmp, f"out{depth}.tif")
                        args = [path, out, "--set", f"Color[1]={value}"]
                        kept = stats_kept(*args)
                        self.assertEqual(head["kept"], kept)
                        self.assertEqual(head["keys"][0]["kept"], kept)
                        self.assertNotEqual(alpha[y * 160 + x], 0)
                    finally:
                        p.stop()


class CopiedCommand(unittest.TestCase):
    def test_it_renders_what_the_page_shows(self):
        import shlex
        p = Preview(IDMATTE, "--set", "Color[1]=#3CB44B", "--set", "Color[3]=#4363D8", cwd=SOURCE_DIR)
        try:
            state = json.loads(p.request("GET", "/api/state")[2])
            self.assertEqual(state["keys"], ["#3CB44BFF"])  # Enabled Color Num is 1
            with tempfile.TemporaryDirectory() as tmp:
                for keys, enabled in (([DISC], 1), ([DISC, "#42D4F480"], 2), ([DISC, "#42D4F480"], 1),
                                      ([], 0)):
                    with self.subTest(keys=keys, enabled=enabled):
                        status, _, data = p.request("POST", "/api/render",
                                                    body={"keys": keys, "enabled": enabled})
                        self.assertEqual(status, 200, data)
                        head, alpha = parse_render(data)
                        words = shlex.split(head["command"])
                        self.assertEqual(words[:2], ["pfhost", "render"])
                        self.assertNotIn("Color[1]=#3CB44B", words)
                        self.assertEqual(words.count("--key"), len(keys))
                        words[3] = os.path.join(tmp, "out.png")
                        self.assertEqual(stats_kept(*words[2:], cwd=SOURCE_DIR), head["kept"])
        finally:
            p.stop()


class Layers(unittest.TestCase):
    def test_the_chosen_layer_is_shown_picked_and_keyed(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A flat base layer and the ID matte as layer "id", in one EXR.
            multi = os.path.join(tmp, "multi.exr")
            r = subprocess.run(["oiiotool", "--pattern", "constant:color=0.25,0.5,0.75,1",
                                "160x100", "4", IDMATTE, "--chnames", "id.R,id.G,id.B,id.A",
                                "--chappend", "-d", "half", "-o", multi],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            x, y = DISC_AT
            values = {}
            for layer in ("", "id"):
                with self.subTest(layer=layer):
                    args = ["--layer", layer] if layer else []
                    p = Preview(multi, *args)
                    try:
                        state = json.loads(p.request("GET", "/api/state")[2])
                        self.assertEqual(state["layer"], layer)
                        self.assertEqual(state["depth"], 32)
                        value = json.loads(p.request("GET", f"/api/pixel?x={x}&y={y}")[2])["value"]
                        values[layer] = value
                        status, _, data = p.request("POST", "/api/render",
                                                    body={"keys": [value], "enabled": 1})
                        self.assertEqual(status, 200, data)
                        head, _ = parse_render(data)
                        out = os.path.join(tmp, "out.exr")
                        kept = stats_kept(multi, out, *args, "--set", f"Color[1]={value}")
                        self.assertEqual(head["kept"], kept)
                        self.assertEqual(head["keys"][0]["kept"], kept)
                        self.assertEqual("--layer id" in head["command"], bool(layer))
                    finally:
                        p.stop()
            self.assertEqual(values[""], "0.25,0.5,0.75,1")
            self.assertNotEqual(values["id"], values[""])
            # One preview serves every layer the file has, as a request asks.
            save = os.path.join(tmp, "saved.json")
            p = Preview(multi, "--save-project", save)
            try:
                state = json.loads(p.request("GET", "/api/state")[2])
                self.assertEqual(state["layers"], ["", "id"])
                for layer in ("id", ""):
                    with self.subTest(switch_to=layer):
                        value = json.loads(p.request(
                            "GET", f"/api/pixel?x={x}&y={y}&layer={layer}")[2])["value"]
                        self.assertEqual(value, values[layer])
                        status, _, data = p.request("POST", "/api/render", body={
                            "keys": [value], "enabled": 1, "layer": layer})
                        head, alpha = parse_render(data)
                        args = ["--layer", layer] if layer else []
                        out = os.path.join(tmp, "out.exr")
                        self.assertEqual(head["kept"], stats_kept(multi, out, *args, "--key", value))
                        self.assertEqual(head["layer"], layer)
                        self.assertEqual("--layer id" in head["command"], bool(layer))
                status, _, data = p.request("POST", "/api/save", body={
                    "keys": [values["id"]], "enabled": 1, "layer": "id"})
                self.assertEqual(status, 200, data)
                with open(save) as f:
                    saved = json.load(f)
                self.assertIn("layer id", saved["comment"])
                self.assertIn("--layer id", saved["comment"])
                self.assertEqual(saved["params"]["Color[1]"], values["id"])
            finally:
                p.stop()
            r = run_pfhost("preview", multi, "--layer", "nosuch")
            self.assertEqual(r.returncode, 2)
            self.assertIn("nosuch", r.stderr)


class PageRoutes(unittest.TestCase):
    """The routes behind the page's typed keys, box picks, one key's pixels,
    exposure, channels and ID view."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.p = Preview(IDMATTE)

    @classmethod
    def tearDownClass(cls):
        cls.p.stop()
        cls.tmp.cleanup()

    def test_typed_keys_are_read_as_the_command_reads_them(self):
        # 16-bit levels are read as the host's 0..32768, not as 8-bit ones:
        # both 16-bit forms give one key, which no 8-bit form writes.
        sixteen = json.loads(self.p.request("POST", "/api/key",
                                            body={"text": "#E6E619194B4B"})[2])["canonical"]
        self.assertNotEqual(sixteen, "#E6194BFF")
        good = [("#E6194B", "#E6194BFF"), ("  #e6194bff\t", "#E6194BFF"),
                ("#E6E619194B4BFFFF", sixteen),
                ("0.5,0.25,1", "0.5,0.25,1,1"), ("1,0,0,0.5", "1,0,0,0.5")]
        for text, canonical in good:
            with self.subTest(text=text):
                status, _, data = self.p.request("POST", "/api/key", body={"text": text})
                self.assertEqual(status, 200, data)
                j = json.loads(data)
                self.assertEqual(j["value"], text.strip())
                self.assertEqual(j["canonical"], canonical)
                self.assertEqual(j["warnings"], [])
        # 8-bit levels typed as floats: read as floats, and said so.
        j = json.loads(self.p.request("POST", "/api/key", body={"text": "230,25,75"})[2])
        self.assertIn("#E6194B", j["warnings"][0])
        # A bad key gets the message `pfhost render --key` prints.
        out = os.path.join(self.tmp.name, "bad.png")
        for bad in ("#E6194", "red", "1,2", "0x1p3,0,0", "#GGGGGG", ""):
            with self.subTest(bad=bad):
                status, _, data = self.p.request("POST", "/api/key", body={"text": bad})
                self.assertEqual(status, 400)
                message = json.loads(data)["error"]
                r = run_pfhost("render", IDMATTE, out, "--key", bad)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_box_pick_leaves_out_colours_under_the_minimum(self):
        from collections import Counter
        from PIL import Image
        im = Image.open(IDMATTE).convert("RGBA")
        box = (55, 35, 20, 20)   # across the disc's anti-aliased edge
        counts = Counter(im.getpixel((x, y)) for x in range(box[0], box[0] + box[2])
                         for y in range(box[1], box[1] + box[3]))
        for minimum in (None, 1, 2, 8, 200):
            with self.subTest(minimum=minimum):
                body = dict(zip("xywh", box))
                if minimum is not None:
                    body["min_count"] = minimum
                j = json.loads(self.p.request("POST", "/api/pick", body=body)[2])
                m = minimum or 1
                want = {"#%02X%02X%02X%02X" % c: n for c, n in counts.items() if n >= m}
                self.assertEqual({c["value"]: c["count"] for c in j["colours"]}, want)
                self.assertEqual(j["left_out"], sum(1 for n in counts.values() if n < m))
                self.assertEqual("left out" in j.get("message", ""), j["left_out"] > 0)
        # The page's default keeps the disc and the background, and only them.
        j = json.loads(self.p.request("POST", "/api/pick", body={**dict(zip("xywh", box)),
                                                                  "min_count": 8})[2])
        self.assertIn(DISC, [c["value"] for c in j["colours"]])
        self.assertIn(BACKGROUND, [c["value"] for c in j["colours"]])
        self.assertGreater(j["left_out"], 8)

    def test_a_box_of_many_rare_colours_with_a_minimum(self):
        from PIL import Image
        path = os.path.join(self.tmp.name, "noise.png")
        im = Image.new("RGBA", (40, 10), (9, 9, 9, 255))
        im.putdata([(i % 256, i // 256, 1, 255) if i % 2 else (9, 9, 9, 255) for i in range(400)])
        im.save(path)
        p = Preview(path)
        try:
            whole = {"x": 0, "y": 0, "w": 40, "h": 10}
            j = json.loads(p.request("POST", "/api/pick", body=whole)[2])
            self.assertTrue(j["over"])
            j = json.loads(p.request("POST", "/api/pick", body={**whole, "min_count": 2})[2])
            self.assertFalse(j["over"])
            self.assertEqual(j["colours"], [{"value": "#090909FF", "count": 200}])
            self.assertEqual(j["left_out"], 200)
        finally:
            p.stop()

    def test_one_keys_pixels_are_what_the_command_keeps(self):
        for key in (DISC, BACKGROUND, "#E6194C"):
            with self.subTest(key=key):
                status, _, data = self.p.request("POST", "/api/keymask", body={"key": key})
                self.assertEqual(status, 200, data)
                head, mask = parse_render(data)
                out = os.path.join(self.tmp.name, "one.png")
                kept = stats_kept(IDMATTE, out, "--key", key)
                self.assertEqual(head["kept"], kept)
                self.assertEqual(head["key"], key)
                self.assertEqual(len(mask), 160 * 100)
                self.assertEqual([255 if a else 0 for a in png_alpha(out)], list(mask))

    def test_exposure_and_channels_change_the_view_not_the_values(self):
        path = os.path.join(self.tmp.name, "hdr.exr")
        r = subprocess.run(["oiiotool", "--pattern", "constant:color=2,0.25,0.5,1", "4x2", "4",
                            "-d", "float", "-o", path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        p = Preview(path)
        try:
            plain = p.request("GET", "/api/source")[2]
            self.assertEqual(plain[:4], bytes([255, 64, 128, 255]))
            cases = [("exposure=-1", [255, 32, 64, 255]), ("exposure=-2", [128, 16, 32, 255]),
                     ("exposure=1.5", [255, 180, 255, 255]), ("exposure=0&channel=rgb", None),
                     ("channel=g", [64, 64, 64, 255]), ("channel=r&exposure=-2", [128, 128, 128, 255]),
                     ("channel=a&exposure=-3", [255, 255, 255, 255])]
            for query, first in cases:
                with self.subTest(query=query):
                    status, headers, data = p.request("GET", f"/api/source?{query}")
                    self.assertEqual(status, 200, data)
                    self.assertEqual(len(data), 4 * 2 * 4)
                    self.assertEqual(list(data[:4]), first if first else list(plain[:4]))
                    self.assertEqual(data[:4] * 8, data)
            for query in ("exposure=x", "exposure=nan", "exposure=inf", "exposure=20.5",
                          "exposure=", "exposure=1e400", "channel=x", "channel=R"):
                with self.subTest(query=query):
                    status, _, data = p.request("GET", f"/api/source?{query}")
                    self.assertEqual(status, 400, data)
            # The read-out is the stored value whatever the view.
            self.assertEqual(json.loads(p.request("GET", "/api/pixel?x=1&y=1")[2])["value"],
                             "2,0.25,0.5,1")
        finally:
            p.stop()

    def test_id_view_gives_each_value_its_own_colour_in_every_run(self):
        from PIL import Image
        path = os.path.join(self.tmp.name, "ids.png")
        # Four columns of IDs one level apart in red, green, blue and alpha.
        im = Image.new("RGBA", (5, 1))
        im.putdata([(100, 50, 50, 200), (101, 50, 50, 200), (101, 51, 50, 200),
                    (101, 51, 51, 200), (101, 51, 51, 201)])
        im.save(path)
        views = []
        for _ in range(2):
            p = Preview(path)
            try:
                status, headers, data = p.request("GET", "/api/idview")
                self.assertEqual(status, 200, data)
                self.assertEqual(headers["X-Distinct"], "5")
                views.append(data)
            finally:
                p.stop()
        self.assertEqual(views[0], views[1])
        colours = [tuple(views[0][i * 4:i * 4 + 4]) for i in range(5)]
        self.assertEqual(len(set(colours)), 5)
        self.assertTrue(all(c[3] == 255 for c in colours))
        for a, b in zip(colours, colours[1:]):
            self.assertGreaterEqual(hue_apart(a, b), 60, (a, b))


def hue_apart(a, b):
    import colorsys
    ha = colorsys.rgb_to_hsv(*[v / 255 for v in a[:3]])[0]
    hb = colorsys.rgb_to_hsv(*[v / 255 for v in b[:3]])[0]
    d = abs(ha - hb) * 360
    return min(d, 360 - d)


def png_alpha(path):
    from PIL import Image
    return [px[3] for px in Image.open(path).convert("RGBA").getdata()]


class Sequences(unittest.TestCase):
    def test_frames_are_bounded_and_each_is_its_own(self):
        if not MAKE_EXAMPLE:
            self.skipTest("SOLVANE_MAKE_EXAMPLE not set")
        with tempfile.TemporaryDirectory() as tmp:
            seq = os.path.join(tmp, "seq")
            self.assertEqual(os.spawnv(os.P_WAIT, MAKE_EXAMPLE, [MAKE_EXAMPLE, "sequence", seq, "3"]), 0)
            pattern = os.path.join(seq, "shot.####.png")
            p = Preview(pattern, "--frames", "1-3")
            try:
                state = json.loads(p.request("GET", "/api/state")[2])
                self.assertEqual(state["frames"], {"first": 1, "last": 3})
                for bad in ("frame=0", "frame=4", "frame=x", ""):
                    with self.subTest(query=bad):
                        status, _, _ = p.request("GET", f"/api/source?{bad}")
                        self.assertEqual(status, 400)
                sources = [p.request("GET", f"/api/source?frame={f}")[2] for f in (1, 2, 3)]
                self.assertEqual({len(s) for s in sources}, {160 * 100 * 4})
                self.assertNotEqual(sources[0], sources[2])  # the disc moves
                for f in (1, 3):
                    status, _, data = p.request("POST", "/api/render",
                                                body={"keys": [DISC], "enabled": 1, "frame": f})
                    head, _ = parse_render(data)
                    out = os.path.join(tmp, "out.####.png")
                    r = run_pfhost("render", pattern, out, "--frames", f"{f}-{f}", "--set",
                                   f"Color[1]={DISC}", "--stats")
                    self.assertEqual(head["kept"], json.loads(r.stdout.splitlines()[0])["kept"])
                    self.assertIn("--frames 1-3", head["command"])
            finally:
                p.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

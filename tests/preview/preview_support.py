"""Starting and stopping `pfhost preview` and a headless Chromium for the
preview tests. Every process is started here and stopped by its id."""

import http.client
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse

PFHOST = os.environ.get("PFHOST", "pfhost")
SOURCE_DIR = os.environ.get("SOLVANE_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
IDMATTE = os.path.join(SOURCE_DIR, "examples", "idmatte.png")


class Preview:
    """One `pfhost preview` process; its address and token once it listens."""

    def __init__(self, *args, cwd=None, env=None):
        self.proc = subprocess.Popen([PFHOST, "preview", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env)
        line = self._first_line(timeout=60)
        if not line:
            err = self.stop()
            raise RuntimeError(f"pfhost preview did not start: {err}")
        self.url = line
        parts = urllib.parse.urlsplit(line)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["t"][0]

    def _first_line(self, timeout):
        deadline = time.monotonic() + timeout
        buf = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    return None
                buf += chunk
                if b"\n" in buf:
                    return buf.split(b"\n", 1)[0].decode().strip()
            elif self.proc.poll() is not None:
                return None
        return None

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Ctrl-C, as a user would; a kill by id if it does not end. Returns
        its stderr."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.returncode = self.proc.returncode
        err = self.proc.stderr.read().decode(errors="replace")
        self.proc.stdout.close()
        self.proc.stderr.close()
        return err

    def request(self, method, path, body=None, headers=None, token=True, host=None):
        """Returns (status, headers, body bytes). `token` True sends the
        session's token as a header; a string sends that instead."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        h = {"Host": host if host is not None else f"127.0.0.1:{self.port}"}
        if token is True:
            h["X-Preview-Token"] = self.token
        elif isinstance(token, str):
            h["X-Preview-Token"] = token
        if headers:
            h.update(headers)
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        # http.client adds its own Host header unless told not to.
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            conn.putheader(k, v)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, dict(res.getheaders()), data


def parse_render(data):
    """The render answer: its JSON head and the alpha bytes."""
    n = int.from_bytes(data[:4], "little")
    return json.loads(data[4:4 + n]), data[4 + n:]


def run_pfhost(*args, cwd=None):
    return subprocess.run([PFHOST, *args], capture_output=True, text=True, cwd=cwd, timeout=300)


def stats_kept(*args, cwd=None):
    """`pfhost render ... --stats` for one frame: its kept count."""
    r = run_pfhost("render", *args, "--stats", cwd=cwd)
    if r.returncode != 0:
        raise RuntimeError(f"pfhost render failed: {r.stderr}")
    return json.loads(r.stdout.splitlines()[0])["kept"]


def find_chromium():
    for env in ("CHROMIUM", "CHROME_BIN"):
        if os.environ.get(env):
            return os.environ[env]
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("no chromium found on PATH; install it (scripts/install-deps) or set CHROMIUM")


def find_chromedriver():
    path = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not path:
        raise RuntimeError("no chromedriver on PATH; install chromium-driver or set CHROMEDRIVER")
    return path


class Browser:
    """A headless Chromium with a profile of its own, driven by Selenium."""

    def __init__(self, width=1400, height=860):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="preview-chromium-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = find_chromium()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self.profile}",
                     # Containers often give /dev/shm 64 MB, too little for
                     # a 4K page; this keeps Chromium's shared memory in /tmp.
                     "--disable-dev-shm-usage",
                     f"--window-size={width},{height}"):
            opts.add_argument(flag)
        # Chromium's sandbox cannot run as root; anyone else keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        self.service = Service(executable_path=find_chromedriver())
        self.driver = webdriver.Chrome(service=self.service, options=opts)
        self.driver.set_script_timeout(60)

    def quit(self):
        proc = self.service.process
        try:
            self.driver.quit()
        finally:
            # quit() ends the driver and its browser; one that hangs is
            # killed by its id.
            if proc is not None and proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

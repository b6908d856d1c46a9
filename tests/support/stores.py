"""The object stores the tests read from, each started on 127.0.0.1 on a
port the system picks and stopped by the test: the project's own test
server (s3_server.py, beside this file) and moto_server, a store no one here
wrote that answers as S3 does."""

import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "s3_server.py")
MOTO = shutil.which("moto_server") or ("/root/.pyenv/shims/moto_server"
                                       if os.access("/root/.pyenv/shims/moto_server", os.X_OK) else None)


class TestStore:
    """The test server over the buckets in `root` (a folder each), with the
    server's own options, until stopped."""

    def __init__(self, root, *options):
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--root", root, *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def stop(self):
        # The server ends at the end of its standard input.
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Moto:
    """moto_server on a port the system picked, until stopped; its output
    goes to `log`."""

    def __init__(self, log):
        if MOTO is None:
            raise RuntimeError("moto_server not found")
        # The port is free when picked, and may be taken before the server
        # binds it: a few tries.
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen([MOTO, "-H", "127.0.0.1", "-p", str(self.port)],
                                            stdout=log, stderr=log)
            if self.wait_until_it_answers():
                return
            self.stop()
        raise RuntimeError("moto_server did not start")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def wait_until_it_answers(self):
        # A deadline that only catches a server that never starts.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                urllib.request.urlopen(self.url + "/moto-api/", timeout=5).close()
                return True
            except (urllib.error.URLError, ConnectionError, OSError):
                time.sleep(0.1)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

"""A test authority for TLS, made with openssl for the tests' servers on
loopback: ca.pem, a certificate it signed for 127.0.0.1 (server.pem with
server.key), and other.pem, an authority that signed nothing here."""

import os
import subprocess


def make_authority(folder):
    """Makes the files in `folder` (which must exist), readable by anyone,
    as a server run by another user needs them."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    for name, subject in (("ca", "Tavik test authority"), ("other", "Another authority")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
                "-days", "2", "-subj", f"/CN={subject}")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san"), "w", encoding="ascii") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san")
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o644)

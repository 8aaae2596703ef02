#!/usr/bin/python3
"""Test servers on the loopback interface for the URL tests.

    url_servers.py start DIR   start them, serving DIR/docs; writes DIR/servers.env
    url_servers.py stop DIR    stop the servers that start left running

Servers: nginx for http and https (ranges served; a certificate made with
openssl for 127.0.0.1), pyftpdlib for ftp, Python's http.server (which ignores
Range), a liar that answers ranges wrongly, a drip server whose replies come
slowly or never end, and a silent server that accepts connections and never
answers. A
server that cannot start is listed under MISSING; the tests that need it skip.
Runs with Debian's /usr/bin/python3, where python3-pyftpdlib installs.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

SILENT_SERVER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
held = []
while True:
    held.append(s.accept()[0])  # accepted, never answered
"""

LIAR_SERVER = r"""
import http.server, re, sys

class Liar(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, headers, body):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        asked = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        first, last = (int(asked.group(1)), int(asked.group(2))) if asked else (0, 99)
        n = last - first + 1
        if self.path == "/wrong-start":  # another range than the one asked for
            self.reply(206, [("Content-Range", f"bytes {first + 1}-{last + 1}/100000")], bytes(n))
        elif self.path == "/too-long":  # more bytes than asked for
            self.reply(206, [("Content-Range", f"bytes {first}-{last}/100000")], bytes(n + 10))
        elif self.path == "/no-range-header":  # a 206 that says nothing of its range
            self.reply(206, [], bytes(n))
        elif self.path == "/huge":  # a size past what 32-bit positions reach
            self.reply(206, [("Content-Range", f"bytes {first}-{last}/1099511627776")], bytes(n))
        else:
            self.reply(404, [], b"")

    do_HEAD = do_GET

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Liar).serve_forever()
"""

DRIP_SERVER = r"""
import http.server, re, sys, time

class Drip(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def start(self, status, headers):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()

    def do_GET(self):
        asked = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        self.close_connection = True
        try:
            if self.path == "/drip-206" and asked:  # the range asked for, 8 bytes a second
                first, last = int(asked.group(1)), int(asked.group(2))
                self.start(206, [("Content-Range", f"bytes {first}-{last}/1000000"),
                                 ("Content-Length", str(last - first + 1))])
                for _ in range((last - first + 1) // 2):
                    self.wfile.write(b"II")
                    time.sleep(0.25)
            elif self.path == "/drip-200":  # a whole document that never ends, 8 bytes a second
                self.start(200, [("Connection", "close")])
                while True:
                    self.wfile.write(b"II")
                    time.sleep(0.25)
            elif self.path == "/endless-200":  # a whole document that never ends, fast
                self.start(200, [("Connection", "close")])
                chunk = bytes(65536)
                while True:
                    self.wfile.write(chunk)
            else:
                self.start(404, [("Content-Length", "0")])
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Drip).serve_forever()
"""

NGINX_CONF = """
worker_processes 1;
master_process off;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  log_format counted '$request_method $uri $status $bytes_sent "$http_range"';
  access_log {dir}/access.log counted;
  client_body_temp_path {dir}/nginx-tmp/body;
  proxy_temp_path {dir}/nginx-tmp/proxy;
  fastcgi_temp_path {dir}/nginx-tmp/fastcgi;
  uwsgi_temp_path {dir}/nginx-tmp/uwsgi;
  scgi_temp_path {dir}/nginx-tmp/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{http};
    listen 127.0.0.1:{https} ssl;
    ssl_certificate {dir}/cert.pem;
    ssl_certificate_key {dir}/key.pem;
    root {dir}/docs;
    # A redirect to a document on this machine must never be followed.
    location = /to-file {{ add_header Location "file://{dir}/docs/redirect-target.tif" always; return 302; }}
    location = /to-doc {{ return 302 /redirect-target.tif; }}
    location = /to-ftp {{ return 302 ftp://127.0.0.1:{ftp}/redirect-target.tif; }}
    location = /loop {{ return 302 /loop; }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=10.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def spawn(dir, name, command, ports, pids):
    log = open(os.path.join(dir, name + ".log"), "wb")
    try:
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
    except OSError as error:
        print(f"{name}: cannot start: {error}")
        return False
    if all(wait_for_port(port, process) for port in ports):
        pids.append(process.pid)
        return True
    print(f"{name}: did not come up (see {name}.log)")
    process.kill()
    return False


def make_certificate(dir):
    if shutil.which("openssl") is None:
        return False
    result = subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", f"{dir}/key.pem", "-out", f"{dir}/cert.pem", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"], capture_output=True)
    return result.returncode == 0


def start(dir):
    stop(dir)
    docs = os.path.join(dir, "docs")
    shutil.rmtree(dir, ignore_errors=True)
    os.makedirs(os.path.join(dir, "nginx-tmp"))
    os.makedirs(docs)
    env = {"DOC_ROOT": docs}
    missing = []
    pids = []

    ftp_port = free_port()
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx and make_certificate(dir):
        ports = {"http": free_port(), "https": free_port()}
        with open(os.path.join(dir, "nginx.conf"), "w") as conf:
            conf.write(NGINX_CONF.format(dir=dir, ftp=ftp_port, **ports))
        if spawn(dir, "nginx", [nginx, "-c", f"{dir}/nginx.conf", "-p", dir,
                                "-e", f"{dir}/nginx-error.log"],
                 ports.values(), pids):
            env.update(HTTP_PORT=ports["http"], HTTPS_PORT=ports["https"],
                       CA_FILE=f"{dir}/cert.pem", ACCESS_LOG=f"{dir}/access.log")
        else:
            missing.append("nginx")
    else:
        missing.append("nginx (or openssl)")

    try:
        import pyftpdlib  # noqa: F401
        have_ftp = True
    except ImportError:
        have_ftp = False
    if have_ftp and spawn(dir, "ftp", [sys.executable, "-m", "pyftpdlib", "-i", "127.0.0.1",
                                       "-p", str(ftp_port), "-d", docs], [ftp_port], pids):
        env["FTP_PORT"] = ftp_port
    else:
        missing.append("pyftpdlib")

    port = free_port()
    if spawn(dir, "plain", [sys.executable, "-m", "http.server", str(port), "--bind",
                            "127.0.0.1", "--directory", docs], [port], pids):
        env["PLAIN_PORT"] = port
    else:
        missing.append("http.server")

    port = free_port()
    if spawn(dir, "liar", [sys.executable, "-c", LIAR_SERVER, str(port)], [port], pids):
        env["LIAR_PORT"] = port
    else:
        missing.append("liar server")

    port = free_port()
    if spawn(dir, "drip", [sys.executable, "-c", DRIP_SERVER, str(port)], [port], pids):
        env["DRIP_PORT"] = port
    else:
        missing.append("drip server")

    port = free_port()
    if spawn(dir, "silent", [sys.executable, "-c", SILENT_SERVER, str(port)], [port], pids):
        env["SILENT_PORT"] = port
    else:
        missing.append("silent server")

    with open(os.path.join(dir, "pids"), "w") as out:
        out.write("".join(f"{pid}\n" for pid in pids))
    env["MISSING"] = ",".join(missing)
    with open(os.path.join(dir, "servers.env"), "w") as out:
        out.write("".join(f"{key}={value}\n" for key, value in env.items()))
    print("servers:", ", ".join(f"{k}={v}" for k, v in env.items()))
    return 0


def stop(dir):
    try:
        with open(os.path.join(dir, "pids")) as listed:
            pids = [int(line) for line in listed if line.strip()]
    except OSError:
        return 0
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGTERM)  # each server leads its own session
        except OSError:
            pass
    os.remove(os.path.join(dir, "pids"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    sys.exit(start(folder) if sys.argv[1] == "start" else stop(folder))

#!/usr/bin/env python3
"""Replays a fixed set of raw requests over every route against an agent binary and prints each
reply with its Date header blanked, so that two builds can be compared byte for byte:
    scripts/isolated scripts/replay.py BUILD_A/qtb-kestrow-agent > a.txt
    scripts/isolated scripts/replay.py BUILD_B/qtb-kestrow-agent > b.txt && diff a.txt b.txt
The fixture (home, token, files with fixed times) is made afresh at the same place for every run."""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

ROOT = "/tmp/kestrow-replay"
TOKEN = "replay-token-0123456789abcdef"
ORIGIN = "https://kestrow.example"


def fixture():
    shutil.rmtree(ROOT, ignore_errors=True)
    home = f"{ROOT}/home"
    os.makedirs(f"{home}/.config/qtb-kestrow-agent", mode=0o700)
    with open(f"{home}/.config/qtb-kestrow-agent/token", "w") as token:
        token.write(TOKEN)
    tree = f"{ROOT}/tree"
    for folder in ["a/b/c", "a/node_modules/x", "Docs", "empty"]:
        os.makedirs(f"{tree}/{folder}")
    files = {"a/report.txt": "report\n", "a/b/Report-2.TXT": "second\n", "a/b/c/deep.bin": "x" * 5000,
             "a/node_modules/x/skip.js": "s", "Docs/readme.md": "# readme\n", "caf\u00e9.txt": "caf\n"}
    for name, content in files.items():
        with open(f"{tree}/{name}", "w") as out:
            out.write(content)
    os.symlink(f"{tree}/Docs", f"{tree}/docs-link")
    for folder, subfolders, names in os.walk(tree, topdown=False):
        for name in names + subfolders:
            os.utime(os.path.join(folder, name), (1700000000, 1700000000), follow_symlinks=False)
        os.utime(folder, (1700000000, 1700000000))
    return home, tree


def exchange(raw):
    with socket.create_connection(("127.0.0.1", 47600), timeout=10) as connection:
        connection.sendall(raw)
        reply = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            reply += chunk
    return re.sub(rb"Date: [^\r]*\r\n", b"Date: -\r\n", reply)


def request(method, target, body=b"", token=True, extra=""):
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nConnection: close\r\n"
    if token:
        head += f"Authorization: Bearer {TOKEN}\r\n"
    head += extra
    if body or method == "POST":
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


def main():
    agent = os.path.abspath(sys.argv[1])
    home, tree = fixture()
    env = {"HOME": home, "PATH": "/usr/bin:/bin"}
    process = subprocess.Popen([agent], env=env, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", 47600)).close()
                break
            except OSError:
                time.sleep(0.05)
        q = lambda path: path.replace("%", "%25").replace(" ", "%20").replace("\u00e9", "%C3%A9")
        cases = [
            request("GET", "/ping", token=False), request("GET", "/ping/", token=False),
            request("GET", "//ping", token=False), request("GET", "/a/../ping?x=1", token=False),
            request("GET", "/pair", token=False, extra=f"Origin: {ORIGIN}\r\n"),
            request("GET", "/pair", token=False, extra="Origin: https://other.example\r\n"),
            request("OPTIONS", "/list", token=False, extra=f"Origin: {ORIGIN}\r\nAccess-Control-Request-Method: GET\r\n"
                    "Access-Control-Request-Private-Network: true\r\n"),
            request("OPTIONS", "*", token=False), request("GET", "*", token=False),
            request("GET", "/drives", token=False), request("GET", "/drives?token=wrong", token=False),
            request("GET", f"/list?path={q(tree)}"), request("GET", f"/list?path={q(tree)}/missing"),
            request("GET", "/list"), request("GET", f"/read?path={q(tree)}/a/report.txt"),
            request("GET", f"/read?path={q(tree)}/a"), request("GET", f"/hash?path={q(tree)}/a/b/c/deep.bin"),
            request("GET", f"/hash?path={q(tree)}/none"), request("GET", f"/scan?path={q(tree)}"),
            request("GET", f"/scan?path={q(tree)}&limit=2"), request("GET", f"/scan?path={q(tree)}/docs-link"),
            request("GET", f"/search?path={q(tree)}&q=REPORT"), request("GET", f"/search?path={q(tree)}&q=caf\u00e9".encode().decode()),
            request("GET", f"/search?path={q(tree)}"), request("GET", f"/dirsize?path={q(tree)}"),
            request("GET", f"/dirsize?path={q(tree)}/missing"),
            request("POST", f"/write?path={q(tree)}/new/file.txt", b"hello"),
            request("POST", f"/write?path={q(tree)}/a/report.txt", b"replaced"),
            request("POST", "/write"), request("POST", "/mkdir", f'{{"path":"{tree}/made/deep"}}'.encode()),
            request("POST", "/mkdir", b"not json"),
            request("POST", "/move", f'{{"from":"{tree}/new/file.txt","to":"{tree}/moved.txt"}}'.encode()),
            request("POST", "/move", f'{{"from":"{tree}/none","to":"{tree}/x"}}'.encode()),
            request("POST", "/delete", f'{{"path":"{tree}/moved.txt"}}'.encode()),
            request("POST", "/delete", f'{{"path":"{tree}/Docs"}}'.encode()),
            request("POST", "/rmdir", f'{{"path":"{tree}/made"}}'.encode()),
            request("POST", "/rmdir", b'{"path":"/"}'), request("POST", "/rmdir", f'{{"path":"{tree}/none"}}'.encode()),
            request("GET", f"/list?path={q(tree)}/a/b"), b"GARBAGE\r\n\r\n",
            request("POST", "/quit"),
        ]
        for number, raw in enumerate(cases):
            sys.stdout.buffer.write(f"=== {number}\n".encode() + raw.split(b"\r\n")[0] + b"\n" + exchange(raw) + b"\n")
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(ROOT, ignore_errors=True)


main()

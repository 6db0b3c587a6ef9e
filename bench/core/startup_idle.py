#!/usr/bin/env python3
"""Start-up time (as seen from Python), idle memory, and a ping on a new connection while 1000 idle
connections are open. startup_time.c measures the start-up without an interpreter in the way.

Usage: startup_idle.py AGENT HOME   (inside a private loopback; the token file must exist in HOME)
"""
import os, socket, statistics, subprocess, sys, time

agent, home = sys.argv[1], sys.argv[2]
env = {"HOME": home, "PATH": "/usr/bin:/bin"}
token = open(os.path.join(home, ".config/qtb-kestrow-agent/token")).read()

def wait_connect(deadline):
    while time.perf_counter() < deadline:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", 47600))
            return s
        except OSError:
            s.close()
    raise SystemExit("agent did not start")

def ping(s):
    s.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.encode() + b"\r\n\r\n")
    data = b""
    while b"\n}" not in data and not data.endswith(b"}\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data

starts = []
for _ in range(7):
    t0 = time.perf_counter()
    p = subprocess.Popen([agent], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = wait_connect(t0 + 5)
    starts.append((time.perf_counter() - t0) * 1000)
    s.close()
    p.kill(); p.wait()
print(f"exec to first accepted connection: median {statistics.median(starts):.2f} ms over {len(starts)} starts")

p = subprocess.Popen([agent], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wait_connect(time.perf_counter() + 5).close()
time.sleep(0.5)
def rss():
    for line in open(f"/proc/{p.pid}/status"):
        if line.startswith(("VmRSS", "VmHWM")):
            print("  ", line.strip())
print("idle agent memory:")
rss()
idle = []
for _ in range(1000):
    s = socket.socket()
    s.connect(("127.0.0.1", 47600))
    idle.append(s)
time.sleep(0.5)
times = []
for _ in range(21):
    t0 = time.perf_counter()
    s = socket.socket(); s.connect(("127.0.0.1", 47600))
    reply = ping(s)
    times.append((time.perf_counter() - t0) * 1000)
    s.close()
    assert reply.startswith(b"HTTP/1.1 200"), reply[:40]
print(f"ping on a new connection with 1000 idle ones open: median {statistics.median(times):.2f} ms, max {max(times):.2f} ms")
print("agent memory with 1000 idle connections:")
rss()
for s in idle:
    s.close()
p.kill(); p.wait()

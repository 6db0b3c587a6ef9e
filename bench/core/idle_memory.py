#!/usr/bin/env python3
"""Resident memory of an agent holding idle connections, each of which has sent one large request
head (a million bytes, under the 1 MiB head limit; PAD=N for another size) and had its reply: what the connections gave back once their
request was done, whatever the processor count. Prints the processor count the agent could use.

Usage: idle_memory.py AGENT [COUNT ...]   (inside a private loopback; default counts 64 and 300)
Extra environment for the agent alone: AGENT_ENV="NAME=VALUE ...", for comparisons.
"""
import os, socket, subprocess, sys, tempfile, time

agent = sys.argv[1]
counts = [int(c) for c in sys.argv[2:]] or [64, 300]
home = tempfile.mkdtemp(prefix="kestrow-idle-")
env = {"HOME": home, "PATH": "/usr/bin:/bin"}
for pair in os.environ.get("AGENT_ENV", "").split():
    name, _, value = pair.partition("=")
    env[name] = value

pad = int(os.environ.get("PAD", 1000 * 1000))
head = (b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nX-Pad: " + b"p" * pad +
        b"\r\n\r\n")

def reply(s):
    data = b""
    while not data.endswith(b"}\n"):
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed before its reply")
        data += chunk
    return data

def resident_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
    return -1

def run(count):
    p = subprocess.Popen([agent], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", 47600)).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise SystemExit("agent did not start")
                time.sleep(0.01)
        idle = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", 47600))
            s.sendall(head)
            if not reply(s).startswith(b"HTTP/1.1 200 "):
                raise SystemExit("the large head was refused")
            idle.append(s)
        time.sleep(0.3)
        print(f"{count} idle connections after a 1 MiB head each: {resident_kb(p.pid)} kB resident "
              f"(agent on {len(os.sched_getaffinity(p.pid))} of {os.cpu_count()} processors)")
        for s in idle:
            s.close()
    finally:
        p.kill()
        p.wait()

for c in counts:
    run(c)

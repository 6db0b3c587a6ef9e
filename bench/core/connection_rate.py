#!/usr/bin/env python3
"""New connections a second that the agent serves: each one connects, sends GET /ping with
"Connection: close" and reads the reply to its end, one after another, while `idle` other
connections stay open (the kernel's socket table grows with them).
   connection_rate.py COUNT IDLE"""
import socket
import sys
import time

count, idle = int(sys.argv[1]), int(sys.argv[2])
held = [socket.create_connection(("127.0.0.1", 47600)) for _ in range(idle)]
request = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nConnection: close\r\n\r\n"
started = time.perf_counter()
answered = 0
for _ in range(count):
    with socket.create_connection(("127.0.0.1", 47600)) as connection:
        connection.sendall(request)
        reply = b""
        while chunk := connection.recv(4096):
            reply += chunk
        answered += reply.startswith(b"HTTP/1.1 200 ")
elapsed = time.perf_counter() - started
print(f"{count / elapsed:.0f} connections/s ({answered} of {count} answered, {idle} idle held)")

#!/usr/bin/env python3
"""The client side of the port scan benchmark: one scan of HOST through
/tool/wsport on 127.0.0.1:9090, every result message received and counted.

usage: wsscan.py HOST PORTS NTHREAD
Prints "seconds=<s> results=<n> open=<p1,p2,...>", the time from sending the
request to the last result. Exits 1 when the connection closes early.
"""
import base64
import json
import os
import socket
import struct
import sys
import time


def connect():
    sock = socket.create_connection(("127.0.0.1", 9090), timeout=120)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /tool/wsport HTTP/1.1\r\nHost: 127.0.0.1:9090\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("wsscan: no upgrade answer")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise SystemExit("wsscan: upgrade refused: %r" % head[:80])
    return sock, rest


def send_text(sock, text):
    data = text.encode()
    mask = os.urandom(4)
    n = len(data)
    header = struct.pack("!BB", 0x81, 0x80 | n) if n < 126 else struct.pack("!BBH", 0x81, 0x80 | 126, n)
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def scan(host, ports, nthread, expected):
    """Returns (seconds, results, open ports) once `expected` results are in."""
    sock, buf = connect()
    start = time.perf_counter()
    send_text(sock, json.dumps({"ip": host, "port": ports, "ntime": "1", "nthread": str(nthread)}))
    results, open_ports, pos = 0, set(), 0
    while results < expected:
        # Parse every whole frame in the buffer, then read more.
        while True:
            if len(buf) - pos < 2:
                break
            n, off = buf[pos + 1] & 0x7F, 2
            if n == 126:
                if len(buf) - pos < 4:
                    break
                n, off = struct.unpack_from("!H", buf, pos + 2)[0], 4
            elif n == 127:
                if len(buf) - pos < 10:
                    break
                n, off = struct.unpack_from("!Q", buf, pos + 2)[0], 10
            if len(buf) - pos < off + n:
                break
            opcode = buf[pos] & 0x0F
            payload = buf[pos + off:pos + off + n]
            pos += off + n
            if opcode == 0x8:
                raise SystemExit("wsscan: closed after %d results" % results)
            if opcode == 0x1:
                results += 1
                if b'"Status":"1"' in payload:
                    open_ports.add(int(json.loads(payload)["Port"]))
        if results >= expected:
            break
        chunk = sock.recv(1 << 20)
        if not chunk:
            if results < expected:
                raise SystemExit("wsscan: connection ended after %d results" % results)
            break
        buf = buf[pos:] + chunk
        pos = 0
    elapsed = time.perf_counter() - start
    sock.close()
    return elapsed, results, open_ports


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    host, ports, nthread = sys.argv[1], sys.argv[2], int(sys.argv[3])
    expected = sum(int(b) - int(a) + 1 if b else 1
                   for a, _, b in (e.partition("-") for e in ports.split(",") if e))
    elapsed, results, open_ports = scan(host, ports, nthread, expected)
    print("seconds=%.4f results=%d open=%s" % (elapsed, results, ",".join(str(p) for p in sorted(open_ports))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

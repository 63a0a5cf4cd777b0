"""A small WebSocket client for the integration tests: the opening handshake
over a plain socket, masked text frames out, frames in (fragments joined,
pings answered, a close frame ends the stream)."""

import base64
import hashlib
import json
import os
import socket
import struct

from harness import PORT

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def mask(payload, key):
    """`payload` XOR the 4-byte `key` repeated."""
    n = len(payload)
    if n == 0:
        return b""
    keys = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(keys, "big")).to_bytes(n, "big")


def frame(opcode, payload, fin=True, rsv=0, masked=True, length=None):
    """One frame as a client sends it. `rsv` sets the three reserved bits (0-7);
    `length` overrides the length written in the head."""
    n = len(payload) if length is None else length
    b1 = (0x80 if fin else 0) | (rsv & 7) << 4 | opcode
    m = 0x80 if masked else 0
    if n < 126:
        head = struct.pack("!BB", b1, m | n)
    elif n < 65536:
        head = struct.pack("!BBH", b1, m | 126, n)
    else:
        head = struct.pack("!BBQ", b1, m | 127, n)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + mask(payload, key)


class Closed(Exception):
    """The server closed the connection (close frame or end of stream)."""


class WsClient:
    def __init__(self, path, origin=None, host="127.0.0.1", port=PORT, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (host, port), "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Closed("handshake: connection closed")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n")[0]
        self.status = int(status.split()[1])
        if self.status != 101:
            raise Closed("handshake refused: %r" % status)
        accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
        if ("sec-websocket-accept: " + accept.lower()).encode() not in head.lower():
            raise AssertionError("bad Sec-WebSocket-Accept in %r" % head)

    def _frame(self, opcode, payload):
        self.sock.sendall(frame(opcode, payload))

    def send_raw(self, data):
        """Writes bytes as they are: frames built with frame(), or anything else."""
        self.sock.sendall(data)

    def send(self, text):
        self._frame(0x1, text.encode() if isinstance(text, str) else text)

    def send_json(self, obj):
        self.send(json.dumps(obj, ensure_ascii=False))

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed("end of stream")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv_frame(self):
        """The next frame as (fin, opcode, payload), control frames included."""
        b1, b2 = self._need(2)
        n = b2 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._need(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._need(8))[0]
        if b2 & 0x80:
            self._need(4)  # servers do not mask; tolerated anyway
        return bool(b1 & 0x80), b1 & 0x0F, self._need(n)

    def recv(self):
        """The next text message as str; raises Closed when the server ends."""
        parts = []
        while True:
            fin, opcode, payload = self.recv_frame()
            if opcode == 0x8:
                raise Closed("close frame")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            parts.append(payload)
            if fin:
                return b"".join(parts).decode("utf-8")

    def recv_json(self):
        return json.loads(self.recv())

    def closed_by_server(self):
        """True when the server ends the connection before sending anything."""
        try:
            self.recv()
        except (Closed, ConnectionError):
            return True
        except socket.timeout:
            return False
        return False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

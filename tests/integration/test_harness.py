"""The harness itself: it must never test a process other than the one it started."""

import http.server
import threading
import time
import unittest

from harness import PORT, Wickmere


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def listen_when_free(wait=15):
    """A foreign server on the port, once an earlier process let it go."""
    deadline = time.time() + wait
    while True:
        try:
            return http.server.HTTPServer(("127.0.0.1", PORT), QuietHandler)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


class HarnessTest(unittest.TestCase):
    def test_refuses_a_port_held_by_another_process(self):
        other = listen_when_free()
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            with self.assertRaisesRegex(RuntimeError, "still taken"):
                with Wickmere():
                    pass
        finally:
            other.shutdown()
            other.server_close()


if __name__ == "__main__":
    unittest.main()

"""A stand-in for the project's web site on 127.0.0.1:18081: answers the
four resources with whatever a test sets, and counts the requests."""

import http.server
import json
import threading

SITE_PORT = 18081


class FakeSite:
    def __init__(self):
        self.replies = {}  # path -> bytes body
        self.hits = {}
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.lstrip("/")
                with site.lock:
                    site.hits[path] = site.hits.get(path, 0) + 1
                    body = site.replies.get(path)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", SITE_PORT), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def set(self, path, obj):
        with self.lock:
            self.replies[path] = obj if isinstance(obj, bytes) else json.dumps(obj).encode()

    def count(self, path):
        with self.lock:
            return self.hits.get(path, 0)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

"""HTTPS test server of the window test: serves the test pages and keeps
the report that the page posts. Prints its port, then serves until killed.
Arguments: certificate, key, folder of pages, report file."""
import http.server
import ssl
import sys

certificate, key, pages, report = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=pages, **kwargs)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/rapport":
            with open(report + ".part", "wb") as out:
                out.write(body)
            import os
            os.replace(report + ".part", report)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

"""HTTPS server of the window and update tests: serves the files of a
folder, appends the path of every GET to a log and keeps the last report
posted to /rapport. Prints its port, then serves until killed.
Arguments: certificate, key, folder, log file, report file."""
import http.server
import os
import ssl
import sys

certificate, key, folder, log, report = sys.argv[1:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_GET(self):
        with open(log, "a") as out:
            out.write(self.path + "\n")
        super().do_GET()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/rapport":
            with open(report + ".part", "wb") as out:
                out.write(body)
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

"""Servers of the hostile-caller test, in one process: the hosted origin
(HTTPS), another origin on the same host (HTTPS, next port), the
development origin (plain HTTP, port 8081) and a stand-in for the engine on
127.0.0.1:8765 whose page calls the commands from the engine window. Every
server serves the same folder of pages; "/" of the engine stand-in is
medias.html. Each line posted to /rapport, on any server, is appended to
the report; every request is noted in the log as "PORT METHOD PATH".
Arguments: hosted port, certificate, key, folder of pages, report, log.
Prints "prêt" once every port is taken."""
import http.server
import ssl
import sys
import threading

port, certificate, key, pages, report, log = sys.argv[1:7]
lock = threading.Lock()


def note(line, path):
    with lock, open(path, "ab") as out:
        out.write(line.replace(b"\n", b" ") + b"\n")


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=pages, **kwargs)

    def parse_request(self):
        ok = super().parse_request()
        if ok:
            own = self.server.server_address[1]
            note(f"{own} {self.command} {self.path}".encode(), log)
        return ok

    def do_GET(self):
        if self.server.server_address[1] == 8765 and self.path == "/":
            self.path = "/medias.html"
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/rapport":
            note(body, report)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve(address, tls):
    server = http.server.ThreadingHTTPServer(address, Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


http.server.ThreadingHTTPServer.allow_reuse_address = True
servers = [
    serve(("127.0.0.1", int(port)), True),
    serve(("127.0.0.1", int(port) + 1), True),
    serve(("127.0.0.1", 8081), False),
    serve(("127.0.0.1", 8765), False),
]
print("prêt", flush=True)
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
servers[0].serve_forever()

# Serves a MapProxy configuration on 127.0.0.1:PORT until it is killed, for
# the tests that ask a real server for the tiles our URLs name.
#   python3 serve-mapproxy.py CONFIG.yaml PORT
import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from mapproxy.wsgiapp import make_wsgi_app


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


app = make_wsgi_app(sys.argv[1])
make_server("127.0.0.1", int(sys.argv[2]), app, handler_class=QuietHandler).serve_forever()

# Routes of the master server for the loopback test server (http_test_server.py --routes).
#
# The test puts the lines SCENARIO_FILE = "<path>" and PREFIXES = [...] before this text. Every
# page "<prefix>/<page>.php" of the eight pages is served for GET and POST. Each request takes
# the next answer of its page's queue in the scenario file (read at every request, so a test
# rewrites it between steps; the position in each queue is kept here, and starts over when the
# scenario's "round" changes), else the page's default:
#
#   {"round": n, "pages": {"ident": [answer, ...], ...}, "defaults": {"live": answer, ...}}
#   answer: {"status": 200, "body": "text", "html": true (wrapped in a page), "chunked": false,
#            "delay_ms": at most 2000, "cut": bytes after which the connection is closed,
#            "fill": blanks after the text (at most 16 MB), "length": the Content-Length
#            announced in place of the body's, "trailers": bytes of trailer fields of 100 bytes
#            after a chunked body (at most 16 MB); with any of these the connection ends after
#            the answer, which a client may refuse halfway}
#
# Besides the server's own request line, one JSON line per request: the page, its path, the
# method, the raw query and the query as ordered pairs, the body's CRC-32 ("%08X") and the first
# 4 KB of the body in hex.

import json
import time
import urllib.parse
import zlib

PAGES = ["ident", "subscribe", "live", "publi", "gen_caps", "gfx_perf", "put", "putgamelog"]
POSITIONS = {}
ROUND = [None]


def scenario():
    try:
        with open(SCENARIO_FILE, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def next_answer(page):
    current = scenario()
    if current.get("round") != ROUND[0]:
        ROUND[0] = current.get("round")
        POSITIONS.clear()
    queue = current.get("pages", {}).get(page, [])
    position = POSITIONS.get(page, 0)
    if position < len(queue):
        POSITIONS[page] = position + 1
        return queue[position]
    return current.get("defaults", {}).get(page, {"status": 200, "body": "0"})


def make_route(page):
    def route(h):
        target = urllib.parse.urlsplit(h.path)
        raw = target.query
        log(event="master", page=page, path=target.path, method=h.command, raw=raw,
            query=urllib.parse.parse_qsl(raw, keep_blank_values=True),
            crc="%08X" % (zlib.crc32(h.body) & 0xFFFFFFFF), body_hex=h.body[:4096].hex())
        answer = next_answer(page)
        body = answer.get("body", "").encode("utf-8")
        body += b" " * min(int(answer.get("fill", 0)), 16 << 20)
        if answer.get("html"):
            body = b"<html><head><title>t</title></head><body>" + body + b"</body></html>"
        time.sleep(min(int(answer.get("delay_ms", 0)), 2000) / 1000.0)
        h.send_response(int(answer.get("status", 200)))
        h.send_header("Content-Type", "text/html")
        chunked = bool(answer.get("chunked"))
        if chunked:
            h.send_header("Transfer-Encoding", "chunked")
        else:
            h.send_header("Content-Length", str(int(answer.get("length", len(body)))))
        h.end_headers()
        trailers = b"X-Pad: " + b"t" * 91 + b"\r\n"
        trailers *= min(int(answer.get("trailers", 0)), 16 << 20) // len(trailers)
        data = b"%x\r\n" % len(body) + body + b"\r\n" if chunked and body else body
        if chunked:
            data += b"0\r\n" + trailers + b"\r\n"
        if "fill" in answer or "length" in answer or "trailers" in answer:
            h.close_connection = True
        cut = answer.get("cut")
        if cut is not None:
            data = data[:int(cut)]
            h.close_connection = True
        try:
            h.wfile.write(data)
            h.wfile.flush()
        except OSError:
            h.close_connection = True
    return route


for prefix in PREFIXES:
    for name in PAGES:
        ROUTES[prefix + "/" + name + ".php"] = make_route(name)

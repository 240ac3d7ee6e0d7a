"""A fake Twitter REST service for end-to-end runs of flockscope.

The fake listens on 127.0.0.1 (an ephemeral port) as an HTTP CONNECT proxy.
A client that asks for a tunnel to api.twitter.com:443 gets
"HTTP/1.1 200 Connection established"; the fake then terminates TLS itself on
that socket, with a certificate for api.twitter.com from a test CA (ALPN
offers http/1.1 only), and serves HTTP/1.1 keep-alive requests from a
scripted scenario. Every other CONNECT target is refused. The fake never
opens a connection of its own.

Every request is recorded (connection number, method, path, raw query,
headers) together with an independent check of its OAuth 1.0a HMAC-SHA1
signature (RFC 5849) against the credentials the test wrote into
twitterConfig.json. Answers come either from a list of `Reply` values, one
per request in arrival order, or from a route: a function that picks the
reply from the request itself (its screen_name, say), for clients that
fetch over several connections at once. Besides status and body a reply can
be gzip encoded and can misbehave (delay, stall or reset in the middle of
the body, truncated gzip, raw bytes) so that tests of hostile peers can
reuse the fake. A fixed delay before every CONNECT answer and before every
answer to a request simulates the round trips of a distant service;
connections are served in threads of their own, concurrently, or, as by a
service under load, only so many at once: a connection beyond that number is
closed unanswered once its first request is read.

Python standard library only; certificates are made with the openssl CLI.
"""

from __future__ import annotations

import base64
import dataclasses
import datetime
import gzip
import hashlib
import hmac
import http
import json
import re
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Callable, Optional, Sequence, Union

API_HOST = "api.twitter.com"
API_TARGET = API_HOST + ":443"

# --------------------------------------------------------------------------
# Credentials and the OAuth 1.0a verifier
# --------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Credentials:
    consumer_key: str
    consumer_secret: str
    token: str
    token_secret: str

    def config_json(self) -> str:
        """The twitterConfig.json text that holds these credentials."""
        return json.dumps({
            "consumer_key": self.consumer_key,
            "consumer_secret": self.consumer_secret,
            "access_token_key": self.token,
            "access_token_secret": self.token_secret,
        }, ensure_ascii=False)

    def secrets(self) -> list[str]:
        return [self.consumer_key, self.consumer_secret, self.token, self.token_secret]


def percent_encode(text: str) -> str:
    """RFC 5849 section 3.6: unreserved characters stay, every other byte of
    the UTF-8 form becomes %XX with uppercase hex digits."""
    return urllib.parse.quote(text.encode("utf-8"), safe="-._~")


def form_decode_query(raw_query: str) -> list[tuple[str, str]]:
    """Query parameters, decoded as an HTML form ("+" is a blank)."""
    if not raw_query:
        return []
    pairs = []
    for item in raw_query.split("&"):
        name, _, value = item.partition("=")
        pairs.append((urllib.parse.unquote_plus(name), urllib.parse.unquote_plus(value)))
    return pairs


_AUTH_ITEM = re.compile(r'\s*([A-Za-z0-9_]+)\s*=\s*"([^"]*)"\s*')


def parse_authorization(value: str) -> Optional[list[tuple[str, str]]]:
    """The parameters of an "OAuth ..." header value as written (still
    percent-encoded), in their order; None when the value is not of that
    form. Lenient about blanks: the exact layout is for the tests to judge."""
    if not value.startswith("OAuth "):
        return None
    items = []
    for item in value[len("OAuth "):].split(","):
        match = _AUTH_ITEM.fullmatch(item)
        if match is None:
            return None
        items.append((match[1], match[2]))
    return items


_REQUIRED_OAUTH = ("oauth_consumer_key", "oauth_nonce", "oauth_signature",
                   "oauth_signature_method", "oauth_timestamp", "oauth_token")


@dataclasses.dataclass
class OAuthCheck:
    valid: bool
    problem: str = ""
    # Header parameters, percent-decoded.
    params: dict = dataclasses.field(default_factory=dict)
    # Header parameters as written, in order.
    written: list = dataclasses.field(default_factory=list)
    base_string: str = ""


def signature_base_string(method: str, base_uri: str,
                          params: Sequence[tuple[str, str]]) -> str:
    encoded = sorted((percent_encode(n), percent_encode(v)) for n, v in params)
    normalized = "&".join(f"{n}={v}" for n, v in encoded)
    return "&".join([method.upper(), percent_encode(base_uri), percent_encode(normalized)])


def hmac_sha1_signature(base_string: str, consumer_secret: str, token_secret: str) -> str:
    key = percent_encode(consumer_secret) + "&" + percent_encode(token_secret)
    digest = hmac.new(key.encode("ascii"), base_string.encode("ascii"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def verify_oauth(method: str, base_uri: str, raw_query: str,
                 authorization: Optional[str], credentials: Credentials,
                 body_params: Sequence[tuple[str, str]] = ()) -> OAuthCheck:
    """Checks an HMAC-SHA1 signed request the way the service would."""
    if authorization is None:
        return OAuthCheck(False, "no Authorization header")
    written = parse_authorization(authorization)
    if written is None:
        return OAuthCheck(False, "Authorization is not an OAuth header")
    params: dict[str, str] = {}
    for name, raw in written:
        if name in params:
            return OAuthCheck(False, f"{name} given twice", written=written)
        params[name] = urllib.parse.unquote(raw, errors="strict")
    check = OAuthCheck(False, params=params, written=written)
    missing = [n for n in _REQUIRED_OAUTH if n not in params]
    if missing:
        check.problem = "missing " + ", ".join(missing)
        return check
    if params["oauth_signature_method"] != "HMAC-SHA1":
        check.problem = "signature method " + params["oauth_signature_method"]
        return check
    if params.get("oauth_version", "1.0") != "1.0":
        check.problem = "version " + params["oauth_version"]
        return check
    if params["oauth_consumer_key"] != credentials.consumer_key:
        check.problem = "unknown consumer key"
        return check
    if params["oauth_token"] != credentials.token:
        check.problem = "unknown token"
        return check
    signed = form_decode_query(raw_query) + list(body_params) + [
        (n, v) for n, v in params.items() if n not in ("oauth_signature", "realm")]
    check.base_string = signature_base_string(method, base_uri, signed)
    expected = hmac_sha1_signature(check.base_string, credentials.consumer_secret,
                                   credentials.token_secret)
    if not hmac.compare_digest(expected.encode(), params["oauth_signature"].encode()):
        check.problem = "signature does not match"
        return check
    check.valid = True
    return check


# --------------------------------------------------------------------------
# Certificates
# --------------------------------------------------------------------------


class TestCertificates:
    """Certificates made with the openssl CLI in `directory`:

    - ca_file: the trusted test CA (the file SSL_CERT_FILE names);
    - chains["good"]: a leaf for api.twitter.com signed by that CA;
    - chains["untrusted"]: a leaf for api.twitter.com from a second CA that
      nobody trusts;
    - chains["wrong_host"]: a leaf for another host name, signed by the
      trusted CA.
    Each chain is a (certificate file, key file) pair; chain_for(host)
    makes (once) a leaf for another host, signed by the trusted CA.
    """

    __test__ = False  # not a unittest case despite its name

    def __init__(self, directory: Path, openssl: str = "openssl"):
        self.directory = Path(directory)
        self.openssl = openssl
        self._serial = 1000
        self._lock = threading.Lock()
        self._hosts: dict[str, tuple[Path, Path]] = {}
        self.ca_file, ca_key = self._make_ca("trusted-ca", "Flockscope Test CA")
        self._ca_key = ca_key
        other_ca, other_key = self._make_ca("untrusted-ca", "Flockscope Untrusted CA")
        self.chains = {
            "good": self._make_leaf("good", API_HOST, self.ca_file, ca_key),
            "untrusted": self._make_leaf("untrusted", API_HOST, other_ca, other_key),
            "wrong_host": self._make_leaf("wrong-host", "wrong-host.flockscope.invalid",
                                          self.ca_file, ca_key),
        }

    def chain_for(self, host: str) -> tuple[Path, Path]:
        """A leaf for `host` signed by the trusted CA, made on first use."""
        with self._lock:
            if host not in self._hosts:
                stem = "host-" + re.sub(r"[^a-z0-9.-]", "_", host.lower())
                self._hosts[host] = self._make_leaf(stem, host, self.ca_file, self._ca_key)
            return self._hosts[host]

    def _run(self, *args: str) -> None:
        subprocess.run([self.openssl, *args], cwd=self.directory, check=True,
                       capture_output=True, timeout=60)

    def _make_ca(self, stem: str, common_name: str) -> tuple[Path, Path]:
        cert, key = self.directory / f"{stem}.pem", self.directory / f"{stem}.key"
        self._run("req", "-x509", "-new", "-newkey", "ec",
                  "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", str(key), "-out", str(cert), "-days", "3",
                  "-subj", f"/CN={common_name}",
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                  "-addext", "subjectKeyIdentifier=hash")
        return cert, key

    def _make_leaf(self, stem: str, host: str, ca_cert: Path, ca_key: Path) -> tuple[Path, Path]:
        cert, key = self.directory / f"{stem}.pem", self.directory / f"{stem}.key"
        csr, ext = self.directory / f"{stem}.csr", self.directory / f"{stem}.ext"
        ext.write_text("basicConstraints=critical,CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=serverAuth\n"
                       f"subjectAltName=DNS:{host}\n"
                       "subjectKeyIdentifier=hash\n"
                       "authorityKeyIdentifier=keyid\n")
        self._run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={host}")
        self._serial += 1
        self._run("x509", "-req", "-in", str(csr), "-CA", str(ca_cert), "-CAkey", str(ca_key),
                  "-set_serial", str(self._serial), "-days", "3", "-extfile", str(ext),
                  "-out", str(cert))
        return cert, key


# --------------------------------------------------------------------------
# Scenario and records
# --------------------------------------------------------------------------


@dataclasses.dataclass
class Reply:
    """The answer to one request.

    status, body: the answer; Content-Length always matches what is sent.
    gzip: send the body gzip encoded, only if the request accepts gzip.
    headers: extra (name, value) header pairs.
    delay: seconds to wait before the status line.
    stall_after: send this many body bytes, then stall for stall_seconds
        (cut short when the fake stops), then send the rest.
    reset_after: send this many body bytes, then reset the TCP connection
        (no TLS close_notify).
    truncate_gzip: bytes cut from the end of the gzip encoded body.
    close: close the connection after the answer ("Connection: close").
    raw: bytes sent as they are instead of a built answer (the delay still
        applies).
    chunked: frame the body with "Transfer-Encoding: chunked" (chunks of
        64 KiB) instead of sending Content-Length; stall_after and
        reset_after then count the framed bytes.
    """

    status: int = 200
    body: bytes = b""
    gzip: bool = False
    headers: tuple = ()
    delay: float = 0.0
    stall_after: Optional[int] = None
    stall_seconds: float = 60.0
    reset_after: Optional[int] = None
    truncate_gzip: int = 0
    close: bool = False
    raw: Optional[bytes] = None
    chunked: bool = False

    @classmethod
    def json(cls, value, status: int = 200, **options) -> "Reply":
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        return cls(status=status, body=body, **options)


UNSCRIPTED = Reply.json({"errors": [{"code": 131, "message": "the fake has no answer scripted"}]},
                        status=500)


@dataclasses.dataclass
class Connection:
    """One TCP connection accepted by the proxy."""

    number: int
    request_line: str = ""
    target: str = ""           # the CONNECT target
    refused: bool = False      # the proxy turned the request down
    tls: bool = False          # the TLS handshake completed
    tls_error: str = ""        # why it did not
    alpn: Optional[str] = None
    request_count: int = 0     # HTTP requests received on it
    host: str = API_HOST       # the host of the CONNECT target
    turned_away: bool = False  # closed unanswered (see FakeTwitter's serve_at_once)


@dataclasses.dataclass
class Request:
    """One HTTP request received inside a tunnel."""

    index: int                 # arrival order over all connections, from 0
    connection: int            # Connection.number it came on
    method: str
    target: str                # request-target as sent
    version: str
    headers: list              # (name, value) pairs in order
    path: str
    query: Optional[str]       # raw text after "?", None without "?"
    oauth: OAuthCheck
    host: str = API_HOST       # the host whose tunnel it came through
    scripted: bool = True      # False when the scenario had no reply for it
                               # (with a route: settled before the answer
                               # goes out)
    answered_gzip: bool = False
    body_bytes: int = 0        # body bytes of the answer as put on the wire
                               # (after gzip and truncation, before chunk
                               # framing; what was meant to go, even if the
                               # peer left early)

    def header_values(self, name: str) -> list[str]:
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def header(self, name: str) -> Optional[str]:
        values = self.header_values(name)
        return values[0] if values else None

    def params(self) -> dict[str, str]:
        """The query parameters, decoded as an HTML form, by name (a name
        given more than once keeps its last value); {} without a query.
        E.g. {"count": "200", "max_id": "123", "screen_name": "jack"}."""
        return dict(form_decode_query(self.query or ""))


# A route picks the answer to one request from the request itself; None
# means that the scenario has no answer for it (UNSCRIPTED goes out).
Route = Callable[[Request], Optional[Reply]]


class _ProtocolError(Exception):
    pass


class _Stream:
    """Buffered reads of request heads and bodies from a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()

    def read_head(self, limit: int = 64 * 1024) -> Optional[bytes]:
        """Bytes up to and including the blank line; None on a clean end."""
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                head = bytes(self.buffer[:end + 4])
                del self.buffer[:end + 4]
                return head
            if len(self.buffer) > limit:
                raise _ProtocolError("request head too long")
            chunk = self.sock.recv(65536)
            if not chunk:
                if self.buffer:
                    raise _ProtocolError("connection ended inside a request head")
                return None
            self.buffer += chunk

    def read_exact(self, size: int) -> bytes:
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise _ProtocolError("connection ended inside a request body")
            self.buffer += chunk
        data = bytes(self.buffer[:size])
        del self.buffer[:size]
        return data


def _parse_head(head: bytes) -> tuple[str, list[tuple[str, str]]]:
    lines = head.decode("latin-1").split("\r\n")[:-2]
    headers = []
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            raise _ProtocolError(f"bad header line {line!r}")
        headers.append((name, value.strip(" \t")))
    return lines[0], headers


def _accepts_gzip(values: list[str]) -> bool:
    for value in values:
        for item in value.split(","):
            coding, *params = [p.strip() for p in item.split(";")]
            if coding.lower() not in ("gzip", "x-gzip", "*"):
                continue
            refused = any(p.replace(" ", "").lower() in ("q=0", "q=0.0", "q=0.00", "q=0.000")
                          for p in params)
            if not refused:
                return True
    return False


def _reason(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


# --------------------------------------------------------------------------
# The server
# --------------------------------------------------------------------------


class ThreadedProxy:
    """What the fakes share: a listener on 127.0.0.1 whose connections are
    each served in a thread of the test process by `_serve_accepted`,
    started and stopped as a context manager, reached as the proxy at
    `proxy_url`."""

    def __init__(self):
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads: list[threading.Thread] = []
        self._live: set = set()
        self._listener: Optional[socket.socket] = None
        self.port = 0

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.1)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._spawn(self._accept_loop)
        return self

    def close(self) -> None:
        self._stop.set()
        with self._lock:
            live = list(self._live)
        for sock in live:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in list(self._threads):
            thread.join(timeout=10)
        if self._listener is not None:
            self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc) -> None:
        self.close()

    @property
    def proxy_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads.append(thread)
        thread.start()

    def _track(self, sock, live: bool) -> None:
        with self._lock:
            (self._live.add if live else self._live.discard)(sock)

    def _close(self, *socks) -> None:
        """Closes each of `socks` that is not None, no longer live."""
        for sock in socks:
            if sock is not None:
                self._track(sock, False)
                try:
                    sock.close()
                except OSError:
                    pass

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._serve_accepted(sock)

    def _serve_accepted(self, sock: socket.socket) -> None:
        """Serves the connection `sock`, just accepted (in a thread of its
        own, by _spawn)."""
        raise NotImplementedError


class FakeTwitter(ThreadedProxy):
    """The proxy and fake api.twitter.com, run in threads of the test process.

    Use as a context manager, or call start() and close(). `replies` is the
    scenario, in one of two forms:
    - a sequence: replies[i] answers the request with index i (arrival
      order over all connections); requests beyond it get UNSCRIPTED;
    - a route, `route(request) -> Reply`: called once per request with its
      Request record (already in `requests`), from the thread of the
      request's connection, concurrently with other connections and with no
      lock of the fake held (so it must be thread-safe itself, and may call
      the fake's methods). Returning None or UNSCRIPTED answers UNSCRIPTED
      and marks the request unscripted; an exception does the same and is
      recorded in `failures`.
    `certificate` picks the chain of TestCertificates that the TLS side
    presents. `connect_delay`: seconds between accepting a TCP connection
    and answering its CONNECT (one round trip of connection set-up).
    `handshake_delay`: seconds to wait after granting a tunnel before
    answering the client's TLS hello, for peers that stall the TLS set-up.
    `request_delay`: seconds to wait after every request before its answer
    (one round trip per request), on top of the reply's own delay. All
    delays are cut short when the fake stops, and hold back only their own
    connection. `nodelay`: set TCP_NODELAY on accepted sockets, so that no
    answer waits for the client's delayed ACK (Nagle); for timing runs.
    `serve_at_once`: how many connections are served at once, as a server or
    proxy under load serves them; a connection is served from its first
    request until it ends. The first request of a connection beyond that
    number is read and the connection closed without an answer byte: the
    request is not recorded in `requests` (it was not processed), its
    connection is marked `turned_away`. None: every connection is served.
    `hosts`: further hosts the proxy grants a tunnel to (port 443), each
    with the route that answers its requests and a leaf of its own from the
    trusted CA (TestCertificates.chain_for): the fakes of other networks'
    services, served by the one proxy. Their requests are recorded in
    `requests` too, with their `host`.
    Records: `connections`, `requests`, `failures`.
    """

    def __init__(self, certificates: TestCertificates, credentials: Credentials,
                 replies: Union[Sequence[Reply], Route] = (), certificate: str = "good",
                 idle_timeout: float = 30.0, handshake_delay: float = 0.0,
                 nodelay: bool = False, request_delay: float = 0.0,
                 connect_delay: float = 0.0, serve_at_once: Optional[int] = None,
                 hosts: Optional[dict] = None):
        self.certificates = certificates
        self.credentials = credentials
        self.route: Optional[Route] = replies if callable(replies) else None
        self.replies = [] if self.route is not None else list(replies)
        self.idle_timeout = idle_timeout
        self.handshake_delay = handshake_delay
        self.request_delay = request_delay
        self.connect_delay = connect_delay
        self.nodelay = nodelay
        self.serve_at_once = serve_at_once
        self._served_now = 0  # connections served at this moment, with serve_at_once
        cert_file, key_file = certificates.chains[certificate]
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert_file, key_file)
        self._context.set_alpn_protocols(["http/1.1"])
        self.hosts: dict = {host.lower(): route for host, route in (hosts or {}).items()}
        self._host_contexts = {}
        for host in self.hosts:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificates.chain_for(host))
            context.set_alpn_protocols(["http/1.1"])
            self._host_contexts[host] = context
        super().__init__()
        self.connections: list[Connection] = []
        self.requests: list[Request] = []
        self.failures: list[str] = []   # unexpected errors inside the fake

    # Life cycle -----------------------------------------------------------

    def handshakes(self) -> int:
        """Number of completed TLS handshakes."""
        with self._lock:
            return sum(1 for c in self.connections if c.tls)

    def tls_connections_used(self) -> int:
        """Number of connections that carried at least one HTTP request."""
        with self._lock:
            return sum(1 for c in self.connections if c.request_count > 0)

    def turned_away(self) -> int:
        """Number of connections closed unanswered (see serve_at_once)."""
        with self._lock:
            return sum(1 for c in self.connections if c.turned_away)

    # Threads ----------------------------------------------------------------

    def _serve_accepted(self, sock: socket.socket) -> None:
        accepted = time.monotonic()
        with self._lock:
            record = Connection(number=len(self.connections) + 1)
            self.connections.append(record)
        self._spawn(self._serve_connection, sock, record, accepted)

    def _serve_connection(self, sock: socket.socket, record: Connection,
                          accepted: float) -> None:
        sock.settimeout(self.idle_timeout)
        if self.nodelay:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._track(sock, True)
        tls = None
        try:
            stream = _Stream(sock)
            head = stream.read_head()
            if head is None:
                return
            request_line, _ = _parse_head(head)
            record.request_line = request_line
            if self.connect_delay:
                remaining = accepted + self.connect_delay - time.monotonic()
                if remaining > 0 and self._stop.wait(remaining):
                    return
            parts = request_line.split(" ")
            if len(parts) != 3 or parts[0] != "CONNECT":
                record.refused = True
                sock.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            record.target = parts[1]
            target_host, _, target_port = parts[1].lower().rpartition(":")
            other_host = target_port == "443" and target_host in self.hosts
            if (parts[1].lower() != API_TARGET and not other_host) or stream.buffer:
                record.refused = True
                sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if self.handshake_delay and self._stop.wait(self.handshake_delay):
                return
            if other_host:
                record.host = target_host
            context = self._host_contexts.get(record.host, self._context)
            try:
                tls = context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as error:
                record.tls_error = str(error) or type(error).__name__
                return
            self._track(sock, False)
            self._track(tls, True)
            record.tls = True
            record.alpn = tls.selected_alpn_protocol()
            self._serve_http(tls, record)
        except (_ProtocolError, OSError) as error:
            if not self._stop.is_set() and not isinstance(error, (ConnectionError, socket.timeout)):
                with self._lock:
                    self.failures.append(f"connection {record.number}: {error}")
        finally:
            self._close(tls, sock)

    def _serve_http(self, tls: ssl.SSLSocket, record: Connection) -> None:
        admitted = []  # holds one place of serve_at_once while the connection is served
        try:
            self._serve_requests(tls, record, admitted)
        finally:
            if admitted:
                with self._lock:
                    self._served_now -= 1

    def _admit(self, record: Connection) -> bool:
        """Whether the connection `record` is served, at its first request
        (see serve_at_once)."""
        with self._lock:
            if self._served_now >= self.serve_at_once:
                record.turned_away = True
                return False
            self._served_now += 1
            return True

    def _serve_requests(self, tls: ssl.SSLSocket, record: Connection, admitted: list) -> None:
        stream = _Stream(tls)
        while not self._stop.is_set():
            try:
                head = stream.read_head()
            except ssl.SSLError:
                return
            if head is None:
                return
            request_line, headers = _parse_head(head)
            parts = request_line.split(" ")
            if len(parts) != 3:
                raise _ProtocolError(f"bad request line {request_line!r}")
            method, target, version = parts
            lengths = [v for n, v in headers if n.lower() == "content-length"]
            if any(n.lower() == "transfer-encoding" for n, _ in headers):
                raise _ProtocolError("chunked request bodies are not served")
            if lengths:
                stream.read_exact(int(lengths[0]))
            if self.serve_at_once is not None and not admitted:
                if not self._admit(record):
                    return  # closed with no answer byte
                admitted.append(True)
            request, reply = self._take_request(record, method, target, version, headers)
            if self.request_delay and self._stop.wait(self.request_delay):
                return
            if not self._answer(tls, reply, request.answered_gzip, request):
                return
            connection_values = ",".join(request.header_values("Connection")).lower()
            if reply.close or "close" in connection_values or version != "HTTP/1.1":
                return

    def _take_request(self, record: Connection, method: str, target: str, version: str,
                      headers: list) -> tuple[Request, Reply]:
        """Records one request received on `record` (its OAuth check
        included) and picks its answer from the scenario; answered_gzip
        tells whether that answer goes out gzip encoded."""
        path, question, query = target.partition("?")
        authorization = [v for n, v in headers if n.lower() == "authorization"]
        oauth = verify_oauth(method, "https://" + API_HOST + path, query,
                             authorization[0] if len(authorization) == 1 else None,
                             self.credentials)
        with self._lock:
            index = len(self.requests)
            record.request_count += 1
            scripted = self.route is not None or index < len(self.replies)
            reply = self.replies[index] if self.route is None and scripted else UNSCRIPTED
            request = Request(index=index, connection=record.number, method=method,
                              target=target, version=version, headers=headers, path=path,
                              query=query if question else None, oauth=oauth,
                              scripted=scripted, host=record.host)
            self.requests.append(request)
        if record.host != API_HOST:
            reply = self._routed(request, self.hosts[record.host])
            request.scripted = reply is not UNSCRIPTED
        elif self.route is not None:
            reply = self._routed(request)
            request.scripted = reply is not UNSCRIPTED
        accepted = _accepts_gzip([v for n, v in headers if n.lower() == "accept-encoding"])
        request.answered_gzip = reply.gzip and accepted
        return request, reply

    def _routed(self, request: Request, route: Optional[Route] = None) -> Reply:
        """The answer of `route` (the fake's own by default) to `request`;
        UNSCRIPTED when it has none."""
        try:
            reply = (route or self.route)(request)
        except Exception as error:  # a fault of the test's route: record it
            with self._lock:
                self.failures.append(f"request {request.index}: the route raised {error!r}")
            return UNSCRIPTED
        if reply is None:
            return UNSCRIPTED
        if not isinstance(reply, Reply):
            with self._lock:
                self.failures.append(f"request {request.index}: the route gave {reply!r}")
            return UNSCRIPTED
        return reply

    def _answer(self, tls: ssl.SSLSocket, reply: Reply, encode: bool,
                request: Optional[Request] = None) -> bool:
        """Sends one answer; False when the connection must end after it."""
        if reply.delay and self._stop.wait(reply.delay):
            return False
        if reply.raw is not None:
            tls.sendall(reply.raw)
            return True
        status = reply.status
        fields, body = answer_fields(reply, encode)
        if request is not None:
            request.body_bytes = len(body)
        if status not in (204, 304) and status >= 200 and reply.chunked:
            body = _chunk_frames(body)
        lines = [f"HTTP/1.1 {status} {_reason(status)}"] + [f"{n}: {v}" for n, v in fields]
        if reply.close:
            lines.append("Connection: close")
        tls.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if reply.reset_after is not None:
            tls.sendall(body[:reply.reset_after])
            # A reset drops what the peer has not read yet: give it the time
            # to read the part sent, so that it sees an answer cut short
            # rather than a connection that died before any answer.
            self._stop.wait(0.3)
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            tls.close()  # no close_notify: the peer sees a TCP reset
            return False
        if reply.stall_after is not None:
            tls.sendall(body[:reply.stall_after])
            if self._stop.wait(reply.stall_seconds):
                return False
            body = body[reply.stall_after:]
        tls.sendall(body)
        return True


def answer_fields(reply: Reply, encode: bool) -> tuple[list[tuple[str, str]], bytes]:
    """The header fields (after the status) and the body of the answer
    `reply`, gzip encoded when `encode`: Content-Encoding, Content-Type and
    Content-Length (or Transfer-Encoding for a chunked reply) for an answer
    that has a body, then the reply's own headers. The body is the one put
    on the wire before any chunk framing; empty for 1xx, 204 and 304."""
    fields: list[tuple[str, str]] = []
    body = reply.body
    if reply.status not in (204, 304) and reply.status >= 200:
        if encode:
            body = gzip.compress(body, mtime=0)
            if reply.truncate_gzip:
                body = body[:-reply.truncate_gzip]
            fields += [("Content-Encoding", "gzip"), ("Vary", "Accept-Encoding")]
        fields.append(("Content-Type", "application/json;charset=utf-8"))
        if reply.chunked:
            fields.append(("Transfer-Encoding", "chunked"))
        else:
            fields.append(("Content-Length", str(len(body))))
    else:
        body = b""
    return fields + [(n, v) for n, v in reply.headers], body


def _chunk_frames(body: bytes, size: int = 64 * 1024) -> bytes:
    """`body` in the chunked transfer coding, ended by the last chunk."""
    frames = [b"%x\r\n%s\r\n" % (len(body[at:at + size]), body[at:at + size])
              for at in range(0, len(body), size)]
    return b"".join(frames) + b"0\r\n\r\n"


# --------------------------------------------------------------------------
# The version 2 endpoints
# --------------------------------------------------------------------------

V2_PROBLEMS = "https://api.twitter.com/2/problems/"
V2_FIELDS = ("created_at,source,note_tweet,entities,public_metrics,referenced_tweets,"
             "in_reply_to_user_id,lang")


def v2_not_found(name: str, parameter: str = "username") -> dict:
    """The `errors` entry of a lookup of a username nobody has."""
    return {"value": name, "detail": f"Could not find user with username: [{name}].",
            "title": "Not Found Error", "resource_type": "user", "parameter": parameter,
            "resource_id": name, "type": V2_PROBLEMS + "resource-not-found"}


def v2_client_not_enrolled() -> Reply:
    """403 for credentials of an App outside a Project, in the problem form."""
    return Reply.json({
        "client_id": "27000001",
        "detail": "When authenticating requests to the Twitter API v2 endpoints, you must use "
                  "keys and tokens from a Twitter developer App that is attached to a Project.",
        "registration_url": "https://developer.twitter.com/en/docs/projects/overview",
        "title": "Client Forbidden", "required_enrollment": "Appropriate Level of API Access",
        "reason": "client-not-enrolled", "type": V2_PROBLEMS + "client-forbidden"}, status=403)


def v2_too_many_requests(reset_epoch: int) -> Reply:
    """429 once a rate window is spent, with the x-rate-limit headers."""
    return Reply.json({"title": "Too Many Requests", "detail": "Too Many Requests",
                       "type": "about:blank", "status": 429}, status=429,
                      headers=(("x-rate-limit-limit", "1500"), ("x-rate-limit-remaining", "0"),
                               ("x-rate-limit-reset", str(int(reset_epoch)))))


def v2_usage_capped(reset_epoch: int) -> Reply:
    """429 once the monthly post cap is spent; its reset header says nothing
    about the cap."""
    return Reply.json({"title": "UsageCapExceeded", "detail": "Usage cap exceeded: Monthly "
                       "product cap", "type": V2_PROBLEMS + "usage-capped", "period": "Monthly",
                       "scope": "Product"}, status=429,
                      headers=(("x-rate-limit-reset", str(int(reset_epoch))),))


def v2_post(post_id: int, text: str, created_at: str, source: Optional[str] = None,
            note: Optional[str] = None) -> dict:
    """One post as GET /2/users/ID/tweets sends it; `created_at` in the
    form "2021-01-06T18:40:40.000Z"."""
    post = {"id": str(post_id), "text": text, "created_at": created_at,
            "edit_history_tweet_ids": [str(post_id)]}
    if source is not None:
        post["source"] = source
    if note is not None:
        post["note_tweet"] = {"text": note}
    return post


# --------------------------------------------------------------------------
# Made-up posts, in the shape of either version
# --------------------------------------------------------------------------


@dataclasses.dataclass
class MadePost:
    """What a made-up post of an account is, to be sent by either version:
    `v11_status` gives it as a v1.1 timeline answer holds it, `v2_post_of` as
    a v2 one does. `created_at` in the v1.1 form
    "Thu Dec 10 20:53:00 +0000 2015". A reply names the account it answers
    (`reply_to`); a repost passes on a post of `reposted` (its text should
    begin "RT @name: "); a quote embeds the post at `quoted`, a
    https://twitter.com/NAME/status/ID link. `mentions` are screen names and
    `links` expanded URLs; a count or language of None is one the service
    leaves out."""
    id: int
    text: str
    created_at: str
    source: Optional[str] = '<a href="https://mobile.twitter.com" rel="nofollow">Twitter Web App</a>'
    reply_to: Optional[str] = None
    reply_to_status: Optional[int] = None
    mentions: Sequence[str] = ()
    links: Sequence[str] = ()
    likes: Optional[int] = 0
    reposts: Optional[int] = 0
    lang: Optional[str] = "en"
    reposted: Optional[str] = None
    quoted: Optional[str] = None
    author: str = "someone"


def user_id_of(screen_name: str) -> int:
    """A made-up user id, the same for a name in any case."""
    return 10_000 + int(hashlib.sha1(screen_name.lower().encode()).hexdigest()[:10], 16)


def _span(text: str, part: str) -> list[int]:
    """The code point offsets [start, end) of `part` in `text`, or [0, 0]."""
    at = text.find(part)
    return [at, at + len(part)] if at >= 0 else [0, 0]


def _short_link(post: MadePost, k: int) -> str:
    return f"https://t.co/{post.id % 10_000_000:07d}{k}"


def _quoted_id(post: MadePost) -> Optional[int]:
    if post.quoted is None:
        return None
    return int(re.search(r"/status/([0-9]+)", post.quoted)[1])


def _v11_user(screen_name: str) -> dict:
    uid = user_id_of(screen_name)
    return {"id": uid, "id_str": str(uid), "name": "Name " + screen_name,
            "screen_name": screen_name, "protected": False, "verified": False,
            "followers_count": 10, "friends_count": 10, "statuses_count": 100,
            "created_at": "Wed Mar 21 20:50:14 +0000 2007", "lang": None}


def v11_status(post: MadePost) -> dict:
    """`post` as a status of GET 1.1/statuses/user_timeline: the members and
    entity shapes of the real answers of tests/data."""
    mentions = [{"screen_name": name, "name": "Name " + name, "id": user_id_of(name),
                 "id_str": str(user_id_of(name)), "indices": _span(post.text, "@" + name)}
                for name in post.mentions]
    urls = []
    for k, link in enumerate(post.links):
        short = _short_link(post, k)
        urls.append({"url": short, "expanded_url": link,
                     "display_url": re.sub(r"^https?://(www\.)?", "", link)[:26],
                     "indices": _span(post.text, short)})
    reply_user = user_id_of(post.reply_to) if post.reply_to else None
    reply_status = post.reply_to_status
    if post.reply_to and reply_status is None:
        reply_status = post.id - 1_000_000
    status = {
        "created_at": post.created_at, "id": post.id, "id_str": str(post.id), "text": post.text,
        "source": post.source if post.source is not None else "", "truncated": False,
        "in_reply_to_status_id": reply_status,
        "in_reply_to_status_id_str": None if reply_status is None else str(reply_status),
        "in_reply_to_user_id": reply_user,
        "in_reply_to_user_id_str": None if reply_user is None else str(reply_user),
        "in_reply_to_screen_name": post.reply_to,
        "user": _v11_user(post.author), "geo": None, "coordinates": None, "place": None,
        "contributors": None,
    }
    if post.reposted is not None:
        original = post.text.split(": ", 1)[1] if ": " in post.text else post.text
        status["retweeted_status"] = {
            "created_at": post.created_at, "id": post.id - 7, "id_str": str(post.id - 7),
            "text": original, "user": _v11_user(post.reposted), "is_quote_status": False,
            "retweet_count": post.reposts, "favorite_count": post.likes, "lang": post.lang}
    status["is_quote_status"] = post.quoted is not None
    if post.quoted is not None:
        status["quoted_status_id"] = _quoted_id(post)
        status["quoted_status_id_str"] = str(_quoted_id(post))
    if post.reposts is not None:
        status["retweet_count"] = post.reposts
    if post.likes is not None:
        status["favorite_count"] = 0 if post.reposted is not None else post.likes
    status["entities"] = {"hashtags": [], "symbols": [], "user_mentions": mentions, "urls": urls}
    status.update(favorited=False, retweeted=False)
    if post.lang is not None:
        status["lang"] = post.lang
    return status


def v2_post_of(post: MadePost, note: Optional[str] = None) -> dict:
    """`post` as GET /2/users/ID/tweets sends it with V2_FIELDS: the
    referenced posts, the replied-to user's id only, entities and public
    metrics; members without a value left out, as the service does."""
    when = datetime.datetime.strptime(post.created_at, "%a %b %d %H:%M:%S %z %Y")
    when = when.astimezone(datetime.timezone.utc)
    result = v2_post(post.id, post.text, when.strftime("%Y-%m-%dT%H:%M:%S.000Z"),
                     None if post.source is None else re.sub(r"<[^>]*>", "", post.source), note)
    references = []
    if post.reposted is not None:
        references.append({"type": "retweeted", "id": str(post.id - 7)})
    if post.quoted is not None:
        references.append({"type": "quoted", "id": str(_quoted_id(post))})
    if post.reply_to:
        reply_status = post.reply_to_status or post.id - 1_000_000
        references.append({"type": "replied_to", "id": str(reply_status)})
        result["in_reply_to_user_id"] = str(user_id_of(post.reply_to))
    if references:
        result["referenced_tweets"] = references
    entities = {}
    if post.mentions:
        entities["mentions"] = [dict(zip(("start", "end"), _span(post.text, "@" + name)),
                                     username=name, id=str(user_id_of(name)))
                                for name in post.mentions]
    if post.links:
        entities["urls"] = [dict(zip(("start", "end"), _span(post.text, _short_link(post, k))),
                                 url=_short_link(post, k), expanded_url=link,
                                 display_url=re.sub(r"^https?://(www\.)?", "", link)[:26])
                            for k, link in enumerate(post.links)]
    if entities:
        result["entities"] = entities
    metrics = {}
    if post.reposts is not None:
        metrics["retweet_count"] = post.reposts
    metrics.update(reply_count=0, quote_count=0, bookmark_count=0, impression_count=0)
    if post.likes is not None:
        metrics["like_count"] = 0 if post.reposted is not None else post.likes
    result["public_metrics"] = metrics
    if post.lang is not None:
        result["lang"] = post.lang
    return result


def _v2_seconds(text: str) -> int:
    """Seconds since the Unix epoch of a version 2 time, "2021-01-06T18:40:40.000Z"
    or "2021-01-06T18:40:40Z"."""
    when = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


class V2Service:
    """A route (see FakeTwitter) serving the version 2 user lookups and user
    timelines of `accounts` (username -> posts, newest first):

    - GET /2/users/by/username/NAME and GET /2/users/by?usernames=A,B: the
      users found in `data` (username as spelt in `accounts`, matched
      without regard to case), the others as not-found `errors` entries;
    - GET /2/users/ID/tweets: `page_size` posts a page (or page_sizes[k]
      for page k), meta.next_token while more remain; a token holds "+",
      "/" and "=" so that it must be percent-encoded. since_id and until_id
      keep the posts above and below those ids (both ends excluded),
      start_time and end_time those posted from and to those times (both
      ends included).
    `scripted[key]`: replies sent first, one per request, for key "lookup"
    (either lookup) or "tweets:NAME"; then the normal answers. Requests of
    another path, or with the wrong timeline parameters, get UNSCRIPTED.
    Thread-safe."""

    def __init__(self, accounts, page_size: int = 100, page_sizes=None, scripted=None):
        self.accounts = {name.lower(): (name, list(posts)) for name, posts in accounts.items()}
        self.ids = {key: str(4_000_000_000 + i) for i, key in enumerate(self.accounts)}
        self.page_size = page_size
        self.page_sizes = list(page_sizes or [])
        self.scripted = {key: list(replies) for key, replies in (scripted or {}).items()}
        self.lock = threading.Lock()

    @staticmethod
    def token(offset: int) -> str:
        return f"7140dibdnow9c7btw3w29+/=p{offset}"

    def _scripted(self, key: str) -> Optional[Reply]:
        with self.lock:
            replies = self.scripted.get(key)
            return replies.pop(0) if replies else None

    def _users(self, names: list) -> dict:
        data, errors = [], []
        for name in names:
            key = name.lower()
            if key in self.accounts:
                data.append({"id": self.ids[key], "name": "Name " + name,
                             "username": self.accounts[key][0]})
            else:
                errors.append(v2_not_found(name))
        answer = {}
        if data:
            answer["data"] = data
        if errors:
            answer["errors"] = errors
        return answer

    def __call__(self, request: Request) -> Optional[Reply]:
        path = request.path
        if path.startswith("/2/users/by/username/"):
            reply = self._scripted("lookup")
            if reply is not None:
                return reply
            answer = self._users([urllib.parse.unquote(path[len("/2/users/by/username/"):])])
            if "data" in answer:
                answer["data"] = answer["data"][0]
            return Reply.json(answer)
        if path == "/2/users/by":
            reply = self._scripted("lookup")
            if reply is not None:
                return reply
            return Reply.json(self._users(request.params().get("usernames", "").split(",")))
        match = re.fullmatch(r"/2/users/([0-9]+)/tweets", path)
        if match is None:
            return None
        key = next((k for k, v in self.ids.items() if v == match[1]), None)
        params = request.params()
        if key is None or params.get("max_results") != "100" or \
                params.get("tweet.fields") != V2_FIELDS:
            return None
        reply = self._scripted("tweets:" + key)
        if reply is not None:
            return reply
        posts = self.accounts[key][1]
        since, until = params.get("since_id"), params.get("until_id")
        start, end = params.get("start_time"), params.get("end_time")
        posts = [post for post in posts
                 if (since is None or int(post["id"]) > int(since)) and
                 (until is None or int(post["id"]) < int(until)) and
                 (start is None or _v2_seconds(post["created_at"]) >= _v2_seconds(start)) and
                 (end is None or _v2_seconds(post["created_at"]) <= _v2_seconds(end))]
        token = params.get("pagination_token")
        offset = 0
        if token is not None:
            if not token.startswith(self.token(0)[:-1]):
                return None
            offset = int(token[len(self.token(0)) - 1:])
        with self.lock:
            size = self.page_sizes.pop(0) if self.page_sizes else self.page_size
        page = posts[offset:offset + size]
        meta = {"result_count": len(page)}
        if page:
            meta.update(newest_id=page[0]["id"], oldest_id=page[-1]["id"])
        if offset + size < len(posts):
            meta["next_token"] = self.token(offset + size)
        answer = {"meta": meta}
        if page:
            answer = {"data": page, "meta": meta}
        return Reply.json(answer)


def wait_until(predicate, timeout: float = 5.0, step: float = 0.01) -> bool:
    """Polls `predicate` until it holds or `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


__all__ = [
    "API_HOST", "API_TARGET", "Connection", "Credentials", "FakeTwitter", "OAuthCheck",
    "Reply", "Request", "Route", "TestCertificates", "UNSCRIPTED", "answer_fields",
    "form_decode_query", "hmac_sha1_signature", "parse_authorization", "percent_encode",
    "signature_base_string", "verify_oauth", "wait_until", "MadePost", "V2Service", "V2_FIELDS",
    "V2_PROBLEMS", "user_id_of", "v11_status", "v2_client_not_enrolled", "v2_not_found",
    "v2_post", "v2_post_of", "v2_too_many_requests", "v2_usage_capped",
]

if __name__ == "__main__":  # pragma: no cover - manual use only
    raise SystemExit("import this module from a test; it has no command line")

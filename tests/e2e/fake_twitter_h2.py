"""The fake Twitter service of fake_twitter.py speaking HTTP/2.

The same CONNECT proxy on 127.0.0.1, the same test CA and certificate, the
same scenario (a list of replies or a route), OAuth checks and records; TLS
offers ALPN "h2" first and "http/1.1" second, and a connection that picks
HTTP/1.1 is served exactly as by FakeTwitter. Over HTTP/2 (python3-h2) an
answer carries the status, headers, body and gzip encoding of its Reply; the
misbehaviours of a Reply (stalls, resets, raw bytes, chunking) are HTTP/1.1
only.

A request counts as processed, and is recorded in `requests` and handed to
the scenario, only when its answer is about to go out (request_delay
seconds after it arrived): a stream the fake refuses or drops never reaches
the scenario, so the scenario sees exactly the requests that a real server
would have acted upon. Knobs, each for one kind of server behaviour:

- goaway_every=K: once a connection has processed K requests, the fake sends
  GOAWAY(NO_ERROR) whose last_stream_id is the stream of the K-th, answers
  that stream in full, ignores every later stream of the connection (never
  processed) and closes the connection cleanly (TLS close_notify, then FIN).
- max_streams=N: SETTINGS_MAX_CONCURRENT_STREAMS = N, and a stream opened
  while N are being answered is refused with RST_STREAM(REFUSED_STREAM).
  late_settings: send the server's SETTINGS only once the client's first
  request has arrived (a server slow to send its preface), so that a client
  does not know the limit before its first flight of requests.
- header_list_limit: the largest request header block accepted (64 KiB, as
  h2's own default); a larger one is a connection error: GOAWAY
  (ENHANCE_YOUR_CALM) whose last_stream_id is the last stream processed,
  then a clean close, every stream not yet processed dropped.
  advertise_header_limit: also send the limit as SETTINGS_MAX_HEADER_LIST_SIZE.
- none of these: a plain HTTP/2 server without a stream limit.

`events` records what the HTTP/2 side did, as H2Event values.
"""

from __future__ import annotations

import dataclasses
import select
import socket
import ssl
import time
import urllib.parse
from typing import Optional

try:
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    import h2.exceptions
    import h2.settings
    import hyperframe.frame
except ImportError:  # the interpreter is not Debian's own: try its packages
    import sys
    sys.path.append("/usr/lib/python3/dist-packages")
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    import h2.exceptions
    import h2.settings
    import hyperframe.frame

from fake_twitter import Connection, FakeTwitter, answer_fields, parse_authorization

REFUSED = "refused"            # RST_STREAM(REFUSED_STREAM) sent
OVER_LIMIT = "over limit"      # a stream opened past the limit after the client acknowledged it
GOAWAY = "goaway"              # GOAWAY(NO_ERROR) sent; stream is its last_stream_id
DROPPED = "dropped"            # a stream past a GOAWAY, never processed
CONNECTION_ERROR = "connection error"  # GOAWAY with an error; stream is its last_stream_id
CUT = "cut"                    # a processed answer not fully sent when the connection ended


@dataclasses.dataclass(frozen=True)
class H2Event:
    connection: int
    kind: str
    stream: int
    detail: str = ""


def _nonce_detail(headers) -> str:
    """"nonce=..." with the oauth_nonce of a request's raw header list
    (as written), or "" without one: a request that was not processed is
    known by its nonce, should it come again unchanged."""
    for name, value in headers:
        if name.lower() == b"authorization":
            for item, raw in parse_authorization(value.decode("latin-1")) or []:
                if item == "oauth_nonce":
                    return "nonce=" + urllib.parse.unquote(raw)
    return ""


class _Connection(h2.connection.H2Connection):
    """h2's connection without its own stream limit: the fake refuses the
    excess itself, with REFUSED_STREAM instead of a connection error."""

    @property
    def open_inbound_streams(self):
        return 0


class FakeTwitterH2(FakeTwitter):
    def __init__(self, certificates, credentials, replies=(), *,
                 goaway_every: Optional[int] = None, max_streams: Optional[int] = None,
                 late_settings: bool = False, header_list_limit: int = 64 * 1024,
                 advertise_header_limit: bool = False, **options):
        super().__init__(certificates, credentials, replies, **options)
        self._context.set_alpn_protocols(["h2", "http/1.1"])
        self.goaway_every = goaway_every
        self.max_streams = max_streams
        self.late_settings = late_settings
        self.header_list_limit = header_list_limit
        self.advertise_header_limit = advertise_header_limit
        self.events: list[H2Event] = []

    def _serve_http(self, tls: ssl.SSLSocket, record: Connection) -> None:
        if record.alpn == "h2":
            try:
                _Session(self, tls, record).run()
            except (ssl.SSLError, OSError):
                raise
            except Exception as error:  # a fault of the fake itself: record it
                with self._lock:
                    self.failures.append(f"connection {record.number}: {error!r}")
        else:
            super()._serve_http(tls, record)

    def _event(self, record: Connection, kind: str, stream: int, detail: str = "") -> None:
        with self._lock:
            self.events.append(H2Event(record.number, kind, stream, detail))

    def count(self, kind: str) -> int:
        with self._lock:
            return sum(1 for e in self.events if e.kind == kind)

    def h2_connections(self) -> int:
        """Connections that spoke HTTP/2 and carried at least one request."""
        with self._lock:
            return sum(1 for c in self.connections if c.alpn == "h2" and c.request_count > 0)


class _Session:
    """One HTTP/2 connection, served in the thread of its connection."""

    def __init__(self, fake: FakeTwitterH2, tls: ssl.SSLSocket, record: Connection):
        self.fake, self.tls, self.record = fake, tls, record
        self.conn = _Connection(h2.config.H2Configuration(client_side=False,
                                                          header_encoding=None))
        self.conn.decoder.max_header_list_size = fake.header_list_limit
        codes = h2.settings.SettingCodes
        settings = {}
        if fake.max_streams is not None:
            settings[codes.MAX_CONCURRENT_STREAMS] = fake.max_streams
        if fake.advertise_header_limit:
            settings[codes.MAX_HEADER_LIST_SIZE] = fake.header_list_limit
        self.conn.local_settings = h2.settings.Settings(client=False, initial_values=settings)
        self.preface_sent = False
        self.settings_acked = False
        self.heads: dict[int, list] = {}
        self.active: set[int] = set()        # accepted, answer not fully sent
        self.due: list[tuple[float, int]] = []  # (time, stream) of complete requests
        self.sending: dict[int, bytearray] = {}  # body bytes still to send
        self.processed = 0
        self.last_processed = 0
        self.last_stream: Optional[int] = None  # after a GOAWAY: its last_stream_id

    # Output ------------------------------------------------------------------

    def flush(self) -> None:
        if not self.preface_sent:
            return
        data = self.conn.data_to_send()
        if data:
            self.tls.sendall(data)

    def send_frame(self, frame) -> None:
        """A frame written past h2 (which would refuse to send after a
        GOAWAY of its own), after everything h2 has queued."""
        self.flush()
        self.tls.sendall(frame.serialize())

    def goaway(self, last_stream: int, error_code: int, detail: bytes = b"") -> None:
        self.send_frame(hyperframe.frame.GoAwayFrame(0, last_stream_id=last_stream,
                                                     error_code=error_code,
                                                     additional_data=detail))
        self.last_stream = last_stream
        for _, stream in self.due:
            if stream > last_stream:
                self.fake._event(self.record, DROPPED, stream,
                                 _nonce_detail(self.heads.get(stream, [])))
        self.due = [(t, s) for t, s in self.due if s <= last_stream]
        self.active = {s for s in self.active if s <= last_stream}

    def push_bodies(self) -> None:
        for stream in list(self.sending):
            body = self.sending[stream]
            while body:
                room = min(self.conn.local_flow_control_window(stream),
                           self.conn.max_outbound_frame_size, len(body))
                if room <= 0:
                    break
                self.conn.send_data(stream, bytes(body[:room]), end_stream=room == len(body))
                del body[:room]
            if not body:
                del self.sending[stream]
                self.active.discard(stream)
        self.flush()

    def answer(self, stream: int) -> None:
        head = self.heads.pop(stream, [])
        pseudo = {n: v for n, v in head if n.startswith(b":")}
        headers = [(n.decode("latin-1"), v.decode("latin-1"))
                   for n, v in head if not n.startswith(b":")]
        method = pseudo.get(b":method", b"").decode("latin-1")
        target = pseudo.get(b":path", b"").decode("latin-1")
        request, reply = self.fake._take_request(self.record, method, target, "HTTP/2", headers)
        self.processed += 1
        self.last_processed = stream
        if self.fake.goaway_every and self.processed == self.fake.goaway_every:
            self.goaway(stream, h2.errors.ErrorCodes.NO_ERROR)
            self.fake._event(self.record, GOAWAY, stream)
        fields, body = answer_fields(reply, request.answered_gzip)
        request.body_bytes = len(body)
        self.conn.send_headers(stream, [(":status", str(reply.status))]
                               + [(n.lower(), v) for n, v in fields],
                               end_stream=not body)
        if body:
            self.sending[stream] = bytearray(body)
        else:
            self.active.discard(stream)

    # Input -------------------------------------------------------------------

    def on_event(self, event) -> None:
        if isinstance(event, h2.events.RequestReceived):
            stream = event.stream_id
            if self.last_stream is not None and stream > self.last_stream:
                self.fake._event(self.record, DROPPED, stream, _nonce_detail(event.headers))
                return
            limit = self.fake.max_streams
            if limit is not None and len(self.active) >= limit:
                self.conn.reset_stream(stream, h2.errors.ErrorCodes.REFUSED_STREAM)
                self.fake._event(self.record, REFUSED, stream, _nonce_detail(event.headers))
                if self.settings_acked:
                    self.fake._event(self.record, OVER_LIMIT, stream)
                return
            self.active.add(stream)
            self.heads[stream] = event.headers
        elif isinstance(event, h2.events.StreamEnded):
            if event.stream_id in self.heads:
                self.due.append((time.monotonic() + self.fake.request_delay, event.stream_id))
        elif isinstance(event, h2.events.DataReceived):
            self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamReset):
            self.active.discard(event.stream_id)
            self.sending.pop(event.stream_id, None)
            self.heads.pop(event.stream_id, None)
            self.due = [(t, s) for t, s in self.due if s != event.stream_id]
        elif isinstance(event, h2.events.SettingsAcknowledged):
            self.settings_acked = True

    def connection_error(self, error: h2.exceptions.ProtocolError) -> None:
        """A request the fake cannot take ends the connection, as a real
        server ends it: GOAWAY with the error and the last stream processed."""
        self.conn.clear_outbound_data_buffer()
        code = int(getattr(error, "error_code", h2.errors.ErrorCodes.PROTOCOL_ERROR))
        for stream in self.sending:
            self.fake._event(self.record, CUT, stream)
        self.sending.clear()
        self.goaway(self.last_processed, code, str(error).encode("ascii", "replace")[:200])
        self.fake._event(self.record, CONNECTION_ERROR, self.last_processed, str(error))

    def close_cleanly(self, linger: float = 2.0) -> None:
        """TLS close_notify, then FIN; then what the client still sends is
        read and dropped until it closes too (at most `linger` seconds), so
        that the kernel does not answer it with a reset that could destroy
        answers the client has not read yet."""
        try:
            self.tls.setblocking(False)
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass  # close_notify is out; the client's own is not awaited
            self.tls.shutdown(socket.SHUT_WR)  # TLS is off the socket from here on
            self.tls.settimeout(0.1)
            deadline = time.monotonic() + linger
            while time.monotonic() < deadline and not self.fake._stop.is_set():
                try:
                    if not socket.socket.recv(self.tls, 65536):
                        return
                except socket.timeout:
                    continue
        except (ssl.SSLError, OSError):
            pass

    def run(self) -> None:
        if not self.fake.late_settings:
            self.conn.initiate_connection()
            self.preface_sent = True
            self.flush()
        stop = self.fake._stop
        while not stop.is_set():
            if self.last_stream is not None and not self.due and not self.sending:
                self.close_cleanly()
                return
            now = time.monotonic()
            wait = min([t for t, _ in self.due], default=now + 0.2) - now
            readable = self.tls.pending() > 0
            if not readable:
                readable = bool(select.select([self.tls], [], [], max(0.0, min(wait, 0.2)))[0])
            if readable:
                try:
                    data = self.tls.recv(65536)
                except ssl.SSLWantReadError:
                    continue
                except (ssl.SSLError, OSError):
                    return
                if not data:
                    return
                try:
                    events = self.conn.receive_data(data)
                except h2.exceptions.ProtocolError as error:
                    self.connection_error(error)
                    self.close_cleanly()
                    return
                if not self.preface_sent:
                    if not any(isinstance(e, h2.events.RequestReceived) for e in events):
                        continue  # nothing goes out before the first request
                    # The server's SETTINGS go first, then what h2 queued
                    # (the acknowledgement of the client's).
                    queued = self.conn.data_to_send()
                    self.conn.initiate_connection()
                    self.preface_sent = True
                    self.tls.sendall(self.conn.data_to_send() + queued)
                for event in events:
                    if isinstance(event, h2.events.ConnectionTerminated):
                        self.flush()
                        return
                    self.on_event(event)
            # Answering may send a GOAWAY, which drops later streams from due.
            while self.due and min(self.due)[0] <= time.monotonic():
                earliest = min(self.due)
                self.due.remove(earliest)
                self.answer(earliest[1])
            self.push_bodies()


__all__ = ["CONNECTION_ERROR", "CUT", "DROPPED", "FakeTwitterH2", "GOAWAY", "H2Event",
           "OVER_LIMIT", "REFUSED"]

"""A fake of Mastodon servers' public API for end-to-end runs of flockscope.

The fake listens on 127.0.0.1 (an ephemeral port) as an HTTP CONNECT proxy,
as fake_twitter.FakeTwitter does. A tunnel to HOST:443 for one of the
server names it serves gets "HTTP/1.1 200 Connection established"; the fake
then terminates TLS itself, with a certificate for HOST from the test CA of
fake_twitter.TestCertificates, and answers HTTP/1.1 keep-alive requests
from the route of that server. A tunnel to a target named in `forward` is
passed on, bytes as they are, to another fake's proxy on 127.0.0.1 (so that
one run can reach the fakes of several services through one HTTPS_PROXY).
Every other CONNECT target is refused. The fake opens no connection but to
127.0.0.1.

MastodonServer answers as a server's public API does, in the shapes its
documentation gives: GET /api/v1/accounts/lookup?acct=USER (an Account, or
404 {"error":"Record not found"}), GET /api/v1/accounts/ID/statuses with
limit (default 20, at most 40), max_id, since_id and min_id (an array of
Status entities, newest first, ids as JSON strings, with a Link header
naming the next and previous pages), 401 for a server that wants a login,
and 429 with X-RateLimit-Limit, X-RateLimit-Remaining and X-RateLimit-Reset
(an ISO time) where scripted.

Python standard library only.
"""

from __future__ import annotations

import dataclasses
import datetime
import socket
import ssl
import threading
import urllib.parse
from typing import Callable, Mapping, Optional

from fake_twitter import (Reply, TestCertificates, ThreadedProxy, _ProtocolError, _Stream,
                          _parse_head, _reason, answer_fields, form_decode_query)

UNSCRIPTED = Reply.json({"error": "the fake has no answer scripted"}, status=500)
NOT_FOUND = Reply.json({"error": "Record not found"}, status=404)
LOGIN_REQUIRED = Reply.json({"error": "This API requires an authenticated user"}, status=401)


@dataclasses.dataclass
class MastodonRequest:
    """One HTTP request received inside a tunnel."""

    index: int           # arrival order over all servers, from 0
    host: str            # the server the tunnel was for
    method: str
    target: str          # request-target as sent
    headers: list        # (name, value) pairs in order
    path: str
    query: Optional[str]  # raw text after "?", None without "?"

    def header(self, name: str) -> Optional[str]:
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def params(self) -> dict[str, str]:
        return dict(form_decode_query(self.query or ""))

    @property
    def url(self) -> str:
        return "https://" + self.host + self.target


MastodonRoute = Callable[[MastodonRequest], Optional[Reply]]


# --------------------------------------------------------------------------
# The entities
# --------------------------------------------------------------------------


def iso_time(when: datetime.datetime) -> str:
    """A time as the server writes it: "2024-05-01T12:34:56.789Z"."""
    when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S.") + f"{when.microsecond // 1000:03d}Z"


def account(account_id: str, username: str, server: str, home: Optional[str] = None) -> dict:
    """An Account entity of `username` on `home` (its own server when None),
    as `server` shows it: its acct is the bare username for a local account,
    username@home for a remote one."""
    home = home or server
    acct = username if home == server else f"{username}@{home}"
    return {
        "id": account_id, "username": username, "acct": acct, "display_name": username.title(),
        "locked": False, "bot": False, "discoverable": True, "group": False,
        "created_at": "2022-11-01T00:00:00.000Z", "note": "<p>A test account.</p>",
        "url": f"https://{home}/@{username}", "avatar": f"https://{home}/avatars/original/missing.png",
        "avatar_static": f"https://{home}/avatars/original/missing.png",
        "header": f"https://{home}/headers/original/missing.png",
        "header_static": f"https://{home}/headers/original/missing.png",
        "followers_count": 3, "following_count": 2, "statuses_count": 10,
        "last_status_at": "2024-05-01", "emojis": [], "fields": [],
    }


def mention(of: dict) -> dict:
    """The Status::Mention of the account `of`."""
    return {"id": of["id"], "username": of["username"], "url": of["url"], "acct": of["acct"]}


def mention_html(of: dict) -> str:
    """A mention as the server writes it in a status's content."""
    return (f'<span class="h-card" translate="no"><a href="{of["url"]}" class="u-url mention">'
            f'@<span>{of["username"]}</span></a></span>')


def hashtag_html(server: str, tag: str) -> str:
    return (f'<a href="https://{server}/tags/{tag}" class="mention hashtag" rel="tag">'
            f'#<span>{tag}</span></a>')


def link_html(url: str) -> str:
    """A link as the server writes it: the address shortened by spans the
    page hides."""
    scheme, _, rest = url.partition("://")
    shown, hidden = rest[:30], rest[30:]
    return (f'<a href="{url}" rel="nofollow noopener noreferrer" translate="no" target="_blank">'
            f'<span class="invisible">{scheme}://</span><span class="ellipsis">{shown}</span>'
            f'<span class="invisible">{hidden}</span></a>')


def status(status_id: int, author: dict, when: datetime.datetime, content: str,
           **members) -> dict:
    """A Status entity of `author`, with every member a public timeline gives;
    `members` replace them (reblog, in_reply_to_id, mentions, tags, card,
    quote, application, language, counts...)."""
    home = urllib.parse.urlsplit(author["url"]).hostname
    value = {
        "id": str(status_id), "created_at": iso_time(when), "in_reply_to_id": None,
        "in_reply_to_account_id": None, "sensitive": False, "spoiler_text": "",
        "visibility": "public", "language": "en",
        "uri": f"https://{home}/users/{author['username']}/statuses/{status_id}",
        "url": f"https://{home}/@{author['username']}/{status_id}",
        "replies_count": 0, "reblogs_count": 0, "favourites_count": 0, "quotes_count": 0,
        "edited_at": None, "content": content, "reblog": None,
        "application": {"name": "Web", "website": None}, "account": author,
        "media_attachments": [], "mentions": [], "tags": [], "emojis": [], "card": None,
        "poll": None, "quote": None,
    }
    value.update(members)
    return value


def reblog(status_id: int, booster: dict, when: datetime.datetime, reblogged: dict) -> dict:
    """The status by which `booster` reblogs `reblogged`: no content of its
    own, no application, the reblogged status nested."""
    return status(status_id, booster, when, "", reblog=reblogged, application=None,
                  language=None, url=None,
                  uri=f"{booster['url'].replace('/@', '/users/')}/statuses/{status_id}/activity")


def card(url: str, title: str = "A page") -> dict:
    """A PreviewCard of type link."""
    return {"url": url, "title": title, "description": "", "type": "link", "authors": [],
            "author_name": "", "author_url": "", "provider_name": "", "provider_url": "",
            "html": "", "width": 0, "height": 0, "image": None, "embed_url": "",
            "blurhash": None}


def rate_limited(reset: datetime.datetime) -> Reply:
    """The answer of a server whose rate limit is spent until `reset`."""
    return Reply.json({"error": "Too many requests"}, status=429, headers=(
        ("X-RateLimit-Limit", "300"), ("X-RateLimit-Remaining", "0"),
        ("X-RateLimit-Reset", reset.astimezone(datetime.timezone.utc)
         .strftime("%Y-%m-%dT%H:%M:%S.%fZ"))))


class MastodonServer:
    """The public API of one server `host`: `accounts` maps a username
    (local to the server) to the Account entity and its statuses, newest
    first. `login_required`: every request is answered 401 as a server in
    limited federation mode does. `scripted(request)` may answer a request
    first (a rate limit, say); None leaves it to the server. `links`: send
    the Link header of each page."""

    def __init__(self, host: str, accounts: Mapping[str, tuple[dict, list[dict]]],
                 login_required: bool = False,
                 scripted: Optional[MastodonRoute] = None, links: bool = True):
        self.host = host
        self.accounts = dict(accounts)
        self.login_required = login_required
        self.scripted = scripted
        self.links = links

    def __call__(self, request: MastodonRequest) -> Optional[Reply]:
        if self.scripted is not None:
            reply = self.scripted(request)
            if reply is not None:
                return reply
        if self.login_required:
            return LOGIN_REQUIRED
        if request.method != "GET":
            return NOT_FOUND
        parts = request.path.split("/")
        if request.path == "/api/v1/accounts/lookup":
            found = self.accounts.get(request.params().get("acct", "").lower())
            return Reply.json(found[0]) if found else NOT_FOUND
        if len(parts) == 6 and parts[:4] == ["", "api", "v1", "accounts"] and \
                parts[5] == "statuses":
            for entity, statuses in self.accounts.values():
                if entity["id"] == parts[4]:
                    return self._page(entity["id"], statuses, request.params())
        return NOT_FOUND

    def _page(self, account_id: str, statuses: list[dict], params: dict) -> Reply:
        limit = min(40, max(1, int(params.get("limit", "20"))))
        chosen = [s for s in statuses
                  if ("max_id" not in params or int(s["id"]) < int(params["max_id"]))
                  and ("since_id" not in params or int(s["id"]) > int(params["since_id"]))]
        if "min_id" in params:
            newer = [s for s in chosen if int(s["id"]) > int(params["min_id"])]
            chosen = newer[-limit:]
        page = chosen[:limit]
        headers = ()
        if page and self.links:
            base = f"https://{self.host}/api/v1/accounts/{account_id}/statuses"
            headers = (("Link", f'<{base}?limit={limit}&max_id={page[-1]["id"]}>; rel="next", '
                                f'<{base}?limit={limit}&min_id={page[0]["id"]}>; rel="prev"'),)
        return Reply.json(page, headers=headers)


# --------------------------------------------------------------------------
# The proxy
# --------------------------------------------------------------------------


class FakeMastodon(ThreadedProxy):
    """The proxy and the fake servers, run in threads of the test process.

    `servers` maps a host name to its route (a MastodonServer or any
    function of a MastodonRequest that gives a Reply); `forward` maps a
    CONNECT target ("api.twitter.com:443") to the port on 127.0.0.1 of the
    proxy of another fake that serves it. Records: `requests` (every
    request, in arrival order), `targets` (every CONNECT target asked for),
    `failures` (unexpected errors inside the fake). Use as a context
    manager."""

    def __init__(self, certificates: TestCertificates, servers: Mapping[str, MastodonRoute],
                 forward: Optional[Mapping[str, int]] = None, idle_timeout: float = 30.0):
        self.servers = dict(servers)
        self.forward = dict(forward or {})
        self.idle_timeout = idle_timeout
        ca_key = certificates.directory / "trusted-ca.key"
        self._contexts = {}
        for host in self.servers:
            leaf = certificates._make_leaf("mastodon-" + host, host, certificates.ca_file, ca_key)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*leaf)
            context.set_alpn_protocols(["http/1.1"])
            self._contexts[host] = context
        super().__init__()
        self.requests: list[MastodonRequest] = []
        self.targets: list[str] = []
        self.failures: list[str] = []

    def requests_to(self, host: str) -> list[MastodonRequest]:
        with self._lock:
            return [r for r in self.requests if r.host == host]

    def _serve_accepted(self, sock: socket.socket) -> None:
        self._spawn(self._serve_connection, sock)

    def _serve_connection(self, sock: socket.socket) -> None:
        sock.settimeout(self.idle_timeout)
        self._track(sock, True)
        tls = None
        try:
            stream = _Stream(sock)
            head = stream.read_head()
            if head is None:
                return
            request_line, _ = _parse_head(head)
            parts = request_line.split(" ")
            target = parts[1].lower() if len(parts) == 3 and parts[0] == "CONNECT" else ""
            with self._lock:
                self.targets.append(target)
            if target in self.forward and not stream.buffer:
                self._relay(sock, head, self.forward[target])
                return
            host, _, port = target.rpartition(":")
            if port != "443" or host not in self._contexts or stream.buffer:
                sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            try:
                tls = self._contexts[host].wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
            self._track(sock, False)
            self._track(tls, True)
            self._serve_requests(tls, host)
        except (_ProtocolError, OSError) as error:
            if not self._stop.is_set() and not isinstance(error, (ConnectionError, socket.timeout)):
                with self._lock:
                    self.failures.append(f"connection: {error}")
        finally:
            self._close(tls, sock)

    def _relay(self, sock: socket.socket, head: bytes, port: int) -> None:
        """Passes the tunnel asked for by `head` on to the proxy at `port`,
        both ways, until either side ends."""
        upstream = socket.create_connection(("127.0.0.1", port), timeout=self.idle_timeout)
        self._track(upstream, True)
        try:
            upstream.sendall(head)

            def pump(source, sink):
                try:
                    while True:
                        data = source.recv(65536)
                        if not data:
                            break
                        sink.sendall(data)
                except OSError:
                    pass
                finally:
                    try:
                        sink.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass

            back = threading.Thread(target=pump, args=(upstream, sock), daemon=True)
            back.start()
            pump(sock, upstream)
            back.join(timeout=self.idle_timeout)
        finally:
            self._track(upstream, False)
            upstream.close()

    def _serve_requests(self, tls: ssl.SSLSocket, host: str) -> None:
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
            path, question, query = target.partition("?")
            with self._lock:
                request = MastodonRequest(index=len(self.requests), host=host, method=method,
                                          target=target, headers=headers, path=path,
                                          query=query if question else None)
                self.requests.append(request)
            try:
                reply = self.servers[host](request) or UNSCRIPTED
            except Exception as error:  # a mistake of the test's route: record it
                with self._lock:
                    self.failures.append(f"request {request.index}: the route raised {error!r}")
                reply = UNSCRIPTED
            fields, body = answer_fields(reply, False)
            lines = [f"HTTP/1.1 {reply.status} {_reason(reply.status)}"]
            lines += [f"{n}: {v}" for n, v in fields]
            tls.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
            if version != "HTTP/1.1":
                return


__all__ = [
    "FakeMastodon", "LOGIN_REQUIRED", "MastodonRequest", "MastodonServer", "NOT_FOUND",
    "UNSCRIPTED", "account", "card", "hashtag_html", "iso_time", "link_html", "mention",
    "mention_html", "rate_limited", "reblog", "status",
]

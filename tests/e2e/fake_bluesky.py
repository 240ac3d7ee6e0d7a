"""A fake of Bluesky's public AppView (public.api.bsky.app) for end-to-end
runs of flockscope: a route for FakeTwitter's `hosts`, served through the
same CONNECT proxy with a leaf of the test CA for that host.

It answers app.bsky.actor.getProfile and app.bsky.feed.getAuthorFeed with
the shapes of their lexicons (app.bsky.actor.defs#profileViewDetailed; an
object of `feed`, items app.bsky.feed.defs#feedViewPost, and `cursor` while
more remain), and fails as the service does: an unknown actor is
400 {"error":"InvalidRequest","message":"Profile not found"}. Posts are
made by BskyPost: originals, replies with and without the parent's view,
reposts (a `reason` of type reasonRepost), quotes (an embed of a record),
external embeds, and facets whose byte offsets index the UTF-8 text.

Python standard library only.
"""

from __future__ import annotations

import dataclasses
import datetime
import threading
import urllib.parse
from typing import Optional

from fake_twitter import Reply, Request

BSKY_HOST = "public.api.bsky.app"
TID_ALPHABET = "234567abcdefghijklmnopqrstuvwxyz"
NOT_FOUND = Reply.json({"error": "InvalidRequest", "message": "Profile not found"}, status=400)


def tid(value: int) -> str:
    """The record key (TID) of the 64-bit number `value`."""
    text = ""
    for _ in range(13):
        text = TID_ALPHABET[value & 31] + text
        value >>= 5
    return text


def tid_of_time(seconds: int, clock_id: int = 0) -> int:
    """The number of a TID made at `seconds` since the Unix epoch."""
    return (seconds * 1_000_000) << 10 | clock_id


def iso(seconds: int, millis: int = 0) -> str:
    """A record's datetime: "2024-05-01T12:34:56.789Z"."""
    when = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + f".{millis:03d}Z"


def did_of(handle: str) -> str:
    """The DID the fake gives the account `handle`."""
    digits = "".join(c for c in handle.lower() if c.isalnum())
    return "did:plc:" + (digits + "abcdefghijklmnopqrstuvwx")[:24]


def _byte_slice(text: str, part: str) -> dict:
    data, found = text.encode("utf-8"), part.encode("utf-8")
    start = data.index(found)
    return {"byteStart": start, "byteEnd": start + len(found)}


@dataclasses.dataclass
class BskyPost:
    """One post of an account's author feed, as the fake sends it.

    key: the number of its record key (a TID); seconds: its createdAt.
    author: the post's author (another account's for a repost). mentions
    and links: texts in `text` that a facet marks (a mention "@handle", a
    link whose facet uri is links[text]). reply_parent: for a reply, the
    handle of the parent's author, or "" for a reply whose item gives no
    parent view. repost_seconds: a repost by the account at that time, its
    reason's indexedAt; repost_key its record key (None: the reason has no
    uri). quote: an embed of a record; external: an external embed's uri.
    """

    key: int
    seconds: int
    text: str
    author: str
    langs: tuple = ("en",)
    likes: Optional[int] = 0
    reposts: Optional[int] = 0
    mentions: tuple = ()
    links: dict = dataclasses.field(default_factory=dict)
    reply_parent: Optional[str] = None
    repost_seconds: Optional[int] = None
    repost_key: Optional[int] = None
    quote: bool = False
    external: Optional[str] = None

    @property
    def is_repost(self) -> bool:
        return self.repost_seconds is not None

    @property
    def order(self) -> int:
        """Its place in the feed, newest first: the repost's time for a
        repost, else its own."""
        return self.repost_seconds if self.is_repost else self.seconds

    def program_id(self) -> int:
        """The id the program gives it: its key, or for a repost the
        repost's key, or the TID of the repost's time without one."""
        if not self.is_repost:
            return self.key
        return self.repost_key if self.repost_key is not None else \
            tid_of_time(self.repost_seconds)

    def url(self) -> str:
        return f"https://bsky.app/profile/{self.author}/post/{tid(self.key)}"


def _profile_basic(handle: str) -> dict:
    return {"did": did_of(handle), "handle": handle, "displayName": handle.split(".")[0],
            "avatar": f"https://cdn.bsky.app/img/avatar/plain/{did_of(handle)}/x@jpeg",
            "labels": [], "createdAt": "2023-04-01T00:00:00.000Z"}


def _post_view(post: BskyPost, account: str) -> dict:
    record: dict = {"$type": "app.bsky.feed.post", "text": post.text,
                    "createdAt": iso(post.seconds, post.key % 1000)}
    if post.langs:
        record["langs"] = list(post.langs)
    facets = []
    for mention in post.mentions:
        facets.append({"$type": "app.bsky.richtext.facet",
                       "index": _byte_slice(post.text, "@" + mention),
                       "features": [{"$type": "app.bsky.richtext.facet#mention",
                                     "did": did_of(mention)}]})
    for shown, uri in post.links.items():
        facets.append({"index": _byte_slice(post.text, shown),
                       "features": [{"$type": "app.bsky.richtext.facet#link", "uri": uri}]})
    if facets:
        record["facets"] = facets
    parent_ref = {"uri": f"at://{did_of(post.reply_parent or 'x.example')}/app.bsky.feed.post/"
                         f"{tid(post.key - 1)}", "cid": "bafyreiparent"}
    if post.reply_parent is not None:
        record["reply"] = {"root": parent_ref, "parent": parent_ref}
    if post.quote:
        record["embed"] = {"$type": "app.bsky.embed.record",
                           "record": {"uri": "at://did:plc:quoted/app.bsky.feed.post/"
                                             + tid(post.key - 7), "cid": "bafyreiquoted"}}
    elif post.external is not None:
        record["embed"] = {"$type": "app.bsky.embed.external",
                           "external": {"uri": post.external, "title": "A page",
                                        "description": "What it is about"}}
    view = {"uri": f"at://{did_of(post.author)}/app.bsky.feed.post/{tid(post.key)}",
            "cid": "bafyrei" + tid(post.key), "author": _profile_basic(post.author),
            "record": record, "replyCount": 0, "quoteCount": 0,
            "indexedAt": iso(post.seconds + 1), "labels": []}
    if post.likes is not None:
        view["likeCount"] = post.likes
    if post.reposts is not None:
        view["repostCount"] = post.reposts
    if post.external is not None:
        view["embed"] = {"$type": "app.bsky.embed.external#view",
                         "external": {"uri": post.external, "title": "A page",
                                      "description": "What it is about"}}
    return view


def feed_item(post: BskyPost, account: str) -> dict:
    """The feedViewPost of `post` in the author feed of `account`."""
    item: dict = {"post": _post_view(post, account)}
    if post.reply_parent:
        parent = BskyPost(key=post.key - 1, seconds=post.seconds - 60, text="the parent",
                          author=post.reply_parent)
        item["reply"] = {"root": _post_view(parent, account),
                         "parent": _post_view(parent, account)}
    if post.is_repost:
        reason = {"$type": "app.bsky.feed.defs#reasonRepost", "by": _profile_basic(account),
                  "indexedAt": iso(post.repost_seconds)}
        if post.repost_key is not None:
            reason["uri"] = f"at://{did_of(account)}/app.bsky.feed.repost/{tid(post.repost_key)}"
            reason["cid"] = "bafyreirepost"
        item["reason"] = reason
    return item


class BlueskyService:
    """A route serving the profiles and author feeds of `accounts` (handle
    -> posts, newest first):

    - GET /xrpc/app.bsky.actor.getProfile?actor=HANDLE-OR-DID: the profile
      (did, handle, counts), or NOT_FOUND;
    - GET /xrpc/app.bsky.feed.getAuthorFeed?actor=DID&limit=100
      &filter=posts_with_replies[&cursor=C]: `page_size` items a page, and a
      cursor (an opaque text with "+", ":" and "/") while more remain; an
      unknown actor gets NOT_FOUND.
    `scripted[key]`: replies sent first, one per request, for key
    "profile:HANDLE" or "feed:HANDLE". A request with other parameters, or
    with an Authorization header, gets UNSCRIPTED. Thread-safe."""

    def __init__(self, accounts: dict, page_size: int = 100, scripted=None):
        self.accounts = {h.lower(): (h, list(posts)) for h, posts in accounts.items()}
        self.page_size = page_size
        self.scripted = {key: list(replies) for key, replies in (scripted or {}).items()}
        self.lock = threading.Lock()

    @staticmethod
    def cursor(offset: int) -> str:
        return f"2024:off+set/{offset}"

    def _scripted(self, key: str) -> Optional[Reply]:
        with self.lock:
            replies = self.scripted.get(key)
            return replies.pop(0) if replies else None

    def _account(self, actor: str) -> Optional[str]:
        for key, (handle, _) in self.accounts.items():
            if actor.lower() == key or actor == did_of(handle):
                return key
        return None

    def __call__(self, request: Request) -> Optional[Reply]:
        if request.header("Authorization") is not None or request.method != "GET":
            return None
        params = dict(urllib.parse.parse_qsl(request.query or "", keep_blank_values=True))
        key = self._account(params.get("actor", ""))
        if request.path == "/xrpc/app.bsky.actor.getProfile":
            if set(params) != {"actor"}:
                return None
            reply = self._scripted("profile:" + (key or params["actor"].lower()))
            if reply is not None:
                return reply
            if key is None:
                return NOT_FOUND
            handle, posts = self.accounts[key]
            return Reply.json({**_profile_basic(handle), "description": "", "followersCount": 3,
                               "followsCount": 4, "postsCount": len(posts),
                               "indexedAt": "2024-01-01T00:00:00.000Z"})
        if request.path != "/xrpc/app.bsky.feed.getAuthorFeed":
            return None
        if params.get("limit") != "100" or params.get("filter") != "posts_with_replies" or \
                not set(params) <= {"actor", "limit", "filter", "cursor"} or \
                not params.get("actor", "").startswith("did:"):
            return None
        reply = self._scripted("feed:" + (key or ""))
        if reply is not None:
            return reply
        if key is None:
            return NOT_FOUND
        handle, posts = self.accounts[key]
        offset = 0
        if "cursor" in params:
            if not params["cursor"].startswith(self.cursor(0)[:-1]):
                return None
            offset = int(params["cursor"][len(self.cursor(0)) - 1:])
        page = posts[offset:offset + self.page_size]
        answer: dict = {"feed": [feed_item(post, handle) for post in page]}
        if offset + self.page_size < len(posts):
            answer["cursor"] = self.cursor(offset + self.page_size)
        return Reply.json(answer)


# The newest post's time; the feed goes back an hour a post.
NEWEST = 1_714_566_896


def made_posts(handle: str, count: int, newest: int = NEWEST) -> list[BskyPost]:
    """`count` posts of `handle`, newest first, of every kind in turn: originals
    in two languages, reposts with and without the repost's key, replies with
    and without the parent shown, quotes, external links, and mentions and
    links in a text of several-byte characters."""
    posts = []
    for i in range(count):
        at = newest - 3600 * i
        kind = i % 8
        post = BskyPost(key=tid_of_time(at, 2), seconds=at, text=f"word{i % 5} common post {i}",
                        author=handle, langs=("pt",) if i % 3 == 0 else ("en",),
                        likes=i % 13, reposts=i % 4)
        if kind == 1:  # a repost of another account's post, with its key
            post = BskyPost(key=tid_of_time(at - 86400, 1), seconds=at - 86400,
                            text=f"reposted text {i}", author="carol.bsky.social",
                            repost_seconds=at, repost_key=tid_of_time(at, 5))
        elif kind == 2:
            post.reply_parent = "dave.bsky.social"
        elif kind == 3:
            post.reply_parent = ""  # a reply whose parent the item does not show
        elif kind == 4:
            post.quote = True
        elif kind == 5:
            post.external = "https://www.news.example/story/" + str(i)
        elif kind == 6:
            post.text = f"h\u00e9llo \U0001f44b @bob.bsky.social see example.org/{i} ok"
            post.mentions = ("bob.bsky.social",)
            post.links = {f"example.org/{i}": f"https://example.org/page/{i}"}
        elif kind == 7:  # a repost whose reason names no record
            post = BskyPost(key=tid_of_time(at - 7200, 3), seconds=at - 7200,
                            text=f"another repost {i}", author="erin.bsky.social",
                            repost_seconds=at)
        posts.append(post)
    return posts


def feed_requests(fake, handle: str) -> list[dict]:
    """The parameters of the feed requests for `handle` that `fake` saw."""
    return [dict(urllib.parse.parse_qsl(r.query or "")) for r in fake.requests
            if r.host == BSKY_HOST and r.path == "/xrpc/app.bsky.feed.getAuthorFeed"
            and dict(urllib.parse.parse_qsl(r.query or "")).get("actor") == did_of(handle)]

"""Checks of the fake service itself, with Python's own HTTPS client on
127.0.0.1: the OAuth verifier, the CONNECT tunnel and its records, gzip
negotiation, the misbehaving answers that tests of hostile peers use,
answers routed by account over several connections, the simulated round
trips, which must hold back only their own connection, and the shapes of
made-up posts."""

from __future__ import annotations

import gzip
import http.client
import socket
import json
import ssl
import threading
import time
import unittest
import urllib.parse

import harness
from fake_twitter import API_HOST, UNSCRIPTED, V2_FIELDS, Credentials, MadePost, Reply, \
    hmac_sha1_signature, percent_encode, signature_base_string, user_id_of, v11_status, \
    v2_post_of, verify_oauth, wait_until

# The worked example of Twitter's developer documentation ("Creating a
# signature"), with its published signature.
EXAMPLE = Credentials(consumer_key="xvz1evFS4wEEPTGEFPHBog",
                      consumer_secret="kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                      token="370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                      token_secret="LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE")
EXAMPLE_URI = "https://api.twitter.com/1.1/statuses/update.json"
EXAMPLE_QUERY = urllib.parse.urlencode(
    {"include_entities": "true", "status": "Hello Ladies + Gentlemen, a signed OAuth request!"})
EXAMPLE_SIGNATURE = "hCtSmYh+iHYCEqBWrE7C7hYmtUk="


def example_header(**changes) -> str:
    params = {"oauth_consumer_key": EXAMPLE.consumer_key,
              "oauth_nonce": "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg",
              "oauth_signature": EXAMPLE_SIGNATURE,
              "oauth_signature_method": "HMAC-SHA1",
              "oauth_timestamp": "1318622958",
              "oauth_token": EXAMPLE.token,
              "oauth_version": "1.0"}
    params.update(changes)
    return "OAuth " + ", ".join(f'{n}="{percent_encode(v)}"' for n, v in sorted(params.items()))


class OAuthVerifierTest(unittest.TestCase):

    def test_published_example_verifies(self):
        check = verify_oauth("POST", EXAMPLE_URI, EXAMPLE_QUERY, example_header(), EXAMPLE)
        self.assertTrue(check.valid, check.problem)
        self.assertEqual(hmac_sha1_signature(check.base_string, EXAMPLE.consumer_secret,
                                             EXAMPLE.token_secret), EXAMPLE_SIGNATURE)

    def test_changed_requests_do_not_verify(self):
        other_secret = Credentials(EXAMPLE.consumer_key, EXAMPLE.consumer_secret + "x",
                                   EXAMPLE.token, EXAMPLE.token_secret)
        cases = [
            # (method, query, header, credentials, problem)
            ("GET", EXAMPLE_QUERY, example_header(), EXAMPLE, "signature does not match"),
            ("POST", EXAMPLE_QUERY.replace("true", "false"), example_header(), EXAMPLE,
             "signature does not match"),
            ("POST", EXAMPLE_QUERY, example_header(oauth_timestamp="1318622959"), EXAMPLE,
             "signature does not match"),
            ("POST", EXAMPLE_QUERY, example_header(), other_secret, "signature does not match"),
            ("POST", EXAMPLE_QUERY, example_header(oauth_token="other"), EXAMPLE,
             "unknown token"),
            ("POST", EXAMPLE_QUERY, example_header(oauth_signature_method="PLAINTEXT"), EXAMPLE,
             "signature method PLAINTEXT"),
            ("POST", EXAMPLE_QUERY, None, EXAMPLE, "no Authorization header"),
            ("POST", EXAMPLE_QUERY, "Basic Zm9vOmJhcg==", EXAMPLE,
             "Authorization is not an OAuth header"),
        ]
        for method, query, header, credentials, problem in cases:
            with self.subTest(problem=problem, method=method, query=query):
                check = verify_oauth(method, EXAMPLE_URI, query, header, credentials)
                self.assertFalse(check.valid)
                self.assertEqual(check.problem, problem)

    def test_form_blank_is_signed_as_percent_20(self):
        base = signature_base_string("GET", "https://api.twitter.com/1.1/x.json",
                                     [("screen_name", "a b+c")])
        self.assertEqual(base, "GET&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fx.json&"
                               "screen_name%3Da%2520b%252Bc")


def tunnel(fake, timeout: float = 5.0) -> http.client.HTTPSConnection:
    context = ssl.create_default_context(cafile=str(harness.certificates().ca_file))
    context.set_alpn_protocols(["h2", "http/1.1"])
    connection = http.client.HTTPSConnection("127.0.0.1", fake.port, context=context,
                                             timeout=timeout)
    connection.set_tunnel(API_HOST, 443)
    return connection


TIMELINE = "/1.1/statuses/user_timeline.json"


def exchange(connection, headers=None, query="count=1"):
    connection.request("GET", TIMELINE + "?" + query, headers=headers or {})
    response = connection.getresponse()
    return response, response.read()


class TunnelTest(unittest.TestCase):

    def test_keep_alive_gzip_and_records(self):
        body = b'[{"id": 1}]'
        with harness.fake_twitter([Reply(body=body, gzip=True)] * 2 + [Reply(status=204)]) as fake:
            first = tunnel(fake)
            response, data = exchange(first, {"Accept-Encoding": "gzip, deflate"})
            self.assertEqual(response.getheader("Content-Encoding"), "gzip")
            self.assertEqual(gzip.decompress(data), body)
            self.assertEqual(first.sock.selected_alpn_protocol(), "http/1.1")
            response, data = exchange(first)  # Accept-Encoding: identity
            self.assertIsNone(response.getheader("Content-Encoding"))
            self.assertEqual(data, body)
            first.close()
            second = tunnel(fake)
            response, data = exchange(second)
            self.assertEqual((response.status, data), (204, b""))
            second.close()
        self.assertEqual([r.connection for r in fake.requests], [1, 1, 2])
        self.assertEqual([r.answered_gzip for r in fake.requests], [True, False, False])
        self.assertEqual(fake.handshakes(), 2)
        self.assertEqual(fake.requests[0].query, "count=1")
        self.assertEqual(fake.requests[0].path, "/1.1/statuses/user_timeline.json")
        self.assertEqual(fake.requests[0].oauth.problem, "no Authorization header")
        self.assertEqual(fake.failures, [])

    def test_other_targets_are_refused(self):
        cases = [
            (b"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", b"403"),
            (b"CONNECT api.twitter.com:80 HTTP/1.1\r\n\r\n", b"403"),
            (b"GET http://api.twitter.com/ HTTP/1.1\r\nHost: api.twitter.com\r\n\r\n", b"405"),
        ]
        with harness.fake_twitter() as fake:
            for request, status in cases:
                with self.subTest(request=request):
                    with socket.create_connection(("127.0.0.1", fake.port), timeout=5) as sock:
                        sock.sendall(request)
                        answer = sock.recv(4096)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 " + status + b" "), answer)
        self.assertTrue(all(c.refused and not c.tls for c in fake.connections))
        self.assertEqual(len(fake.connections), len(cases))
        self.assertEqual(fake.requests, [])

    def test_misbehaving_answers(self):
        body = b"[" + b'{"id": 1},' * 2000 + b'{"id": 2}]'
        replies = [Reply(body=body, delay=0.3),
                   Reply(body=body, reset_after=100),
                   Reply(body=body, stall_after=100, stall_seconds=30),
                   Reply(body=body, gzip=True, truncate_gzip=8),
                   Reply(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]")]
        with harness.fake_twitter(replies) as fake:
            connection = tunnel(fake)
            started = time.monotonic()
            response, data = exchange(connection)
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertEqual(data, body)

            with self.assertRaises((http.client.IncompleteRead, OSError)):
                exchange(connection)
            connection.close()

            connection = tunnel(fake, timeout=0.5)
            connection.request("GET", "/1.1/statuses/user_timeline.json")
            response = connection.getresponse()
            self.assertEqual(response.read(100), body[:100])
            with self.assertRaises(TimeoutError):
                response.read(1)
            connection.close()

            connection = tunnel(fake)
            response, data = exchange(connection, {"Accept-Encoding": "gzip"})
            self.assertEqual(int(response.getheader("Content-Length")), len(data))
            with self.assertRaises(EOFError):
                gzip.decompress(data)
            response, data = exchange(connection)
            self.assertEqual((response.status, data), (200, b"[]"))
            connection.close()
        self.assertEqual([r.connection for r in fake.requests], [1, 1, 2, 3, 3])

    def test_chunked_answers_and_body_byte_records(self):
        body = b"[" + b'{"id": 3},' * 20000 + b'{"id": 4}]'  # over one 64 KiB chunk
        replies = [Reply(body=body, chunked=True), Reply(body=body, gzip=True, chunked=True),
                   Reply(body=body, gzip=True)]
        with harness.fake_twitter(replies) as fake:
            connection = tunnel(fake)
            response, data = exchange(connection)
            self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
            self.assertIsNone(response.getheader("Content-Length"))
            self.assertEqual(data, body)
            response, data = exchange(connection, {"Accept-Encoding": "gzip"})
            self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
            self.assertEqual(gzip.decompress(data), body)
            response, data = exchange(connection)  # gzip not accepted
            self.assertEqual(data, body)
            connection.close()
        self.assertEqual([r.connection for r in fake.requests], [1, 1, 1])
        compressed = len(gzip.compress(body, mtime=0))
        self.assertLess(compressed, len(body) // 10)
        self.assertEqual([r.body_bytes for r in fake.requests], [len(body), compressed, len(body)])
        self.assertEqual(fake.failures, [])

    def test_handshake_delay_holds_back_the_tls_hello(self):
        with harness.fake_twitter([Reply(body=b"[]")], handshake_delay=0.5) as fake:
            connection = tunnel(fake)
            started = time.monotonic()
            response, data = exchange(connection)
            elapsed = time.monotonic() - started
            connection.close()
        self.assertGreaterEqual(elapsed, 0.5)
        self.assertEqual((response.status, data), (200, b"[]"))
        self.assertEqual(fake.handshakes(), 1)


def page(name: str, k: int) -> Reply:
    return Reply(body=json.dumps([f"{name} page {k}"]).encode())


class RouteTest(unittest.TestCase):

    def test_accounts_interleaved_on_two_connections_get_their_own_pages(self):
        reset = 1_717_171_717
        scripts = {"alpha": [page("alpha", 0), page("alpha", 1)],
                   "beta": [page("beta", 0), harness.rate_limited(reset)],
                   "zo\u00eb x": [page("zoe", 0)]}
        with harness.fake_twitter(harness.route_by_screen_name(scripts)) as fake:
            a, b, idle = tunnel(fake), tunnel(fake), tunnel(fake)
            for connection in (a, b, idle):
                connection.connect()  # connections 1, 2 and 3, in this order
            idle.close()
            steps = [
                # (connection, query, status, body)
                (a, "count=200&screen_name=alpha", 200, page("alpha", 0).body),
                (b, "count=200&screen_name=beta", 200, page("beta", 0).body),
                (b, "count=200&max_id=41&screen_name=beta", 429,
                 harness.rate_limited(reset).body),
                (a, "count=200&max_id=42&screen_name=alpha", 200, page("alpha", 1).body),
                (b, "count=200&screen_name=zo%C3%AB+x", 200, page("zoe", 0).body),
                (a, "count=200&max_id=43&screen_name=alpha", 500, UNSCRIPTED.body),
                (b, "count=200&screen_name=gamma", 500, UNSCRIPTED.body),
                (a, "count=200&screen_name=Alpha", 500, UNSCRIPTED.body),
                (b, "count=200", 500, UNSCRIPTED.body),
            ]
            for connection, query, status, body in steps:
                with self.subTest(query=query):
                    response, data = exchange(connection, query=query)
                    self.assertEqual((response.status, data), (status, body))
                    if status == 429:
                        self.assertEqual(
                            [response.getheader(f"x-rate-limit-{n}") for n in
                             ("limit", "remaining", "reset")], ["900", "0", str(reset)])
                        self.assertEqual(json.loads(data)["errors"],
                                         [{"code": 88, "message": "Rate limit exceeded"}])
            a.close()
            b.close()
        self.assertEqual([r.connection for r in fake.requests], [1, 2, 2, 1, 2, 1, 2, 1, 2])
        self.assertEqual([r.scripted for r in fake.requests], [True] * 5 + [False] * 4)
        self.assertEqual([r.params() for r in fake.requests[2:5]],
                         [{"count": "200", "max_id": "41", "screen_name": "beta"},
                          {"count": "200", "max_id": "42", "screen_name": "alpha"},
                          {"count": "200", "screen_name": "zo\u00eb x"}])
        self.assertEqual([c.request_count for c in fake.connections], [4, 5, 0])
        self.assertEqual((fake.handshakes(), fake.tls_connections_used()), (3, 2))
        self.assertEqual(fake.failures, [])

    def test_route_without_an_answer_gets_unscripted(self):
        cases = [
            # (label, route, failures recorded)
            ("None", lambda request: None, 0),
            ("an exception", lambda request: 1 // 0, 1),
            ("not a Reply", lambda request: b"[]", 1),
        ]
        for label, route, failures in cases:
            with self.subTest(label):
                with harness.fake_twitter(route) as fake:
                    connection = tunnel(fake)
                    response, data = exchange(connection)
                    connection.close()
                self.assertEqual((response.status, data), (500, UNSCRIPTED.body))
                self.assertEqual([r.scripted for r in fake.requests], [False])
                self.assertEqual(len(fake.failures), failures, fake.failures)


class SimulatedLatencyTest(unittest.TestCase):
    DELAY = 0.5
    MARGIN = 0.4   # local set-up or exchange time allowed on top, under load

    def test_each_delay_holds_back_its_own_phase(self):
        cases = [
            # (option, seconds added to the tunnel set-up, to each exchange)
            ("connect_delay", self.DELAY, 0.0),
            ("request_delay", 0.0, self.DELAY),
        ]
        for option, set_up, per_exchange in cases:
            with self.subTest(option):
                with harness.fake_twitter([Reply(body=b"[]")] * 2,
                                          **{option: self.DELAY}) as fake:
                    connection = tunnel(fake)
                    started = time.monotonic()
                    connection.connect()
                    times = [time.monotonic() - started]
                    for _ in range(2):
                        started = time.monotonic()
                        response, data = exchange(connection)
                        times.append(time.monotonic() - started)
                        self.assertEqual((response.status, data), (200, b"[]"))
                    connection.close()
                for seconds, delay in zip(times, [set_up, per_exchange, per_exchange]):
                    self.assertGreaterEqual(seconds, delay, times)
                    self.assertLess(seconds, delay + self.MARGIN, times)
                self.assertEqual([r.connection for r in fake.requests], [1, 1])

    def test_concurrent_connections_wait_side_by_side(self):
        delay = 0.3
        names = ("alpha", "beta")
        for option in ("connect_delay", "request_delay"):
            with self.subTest(option):
                route = harness.route_by_screen_name({n: [page(n, 0)] for n in names})
                with harness.fake_twitter(route, **{option: delay}) as fake:
                    connections = {name: tunnel(fake) for name in names}
                    if option == "request_delay":
                        for connection in connections.values():
                            connection.connect()
                    start = threading.Barrier(len(names) + 1)
                    results = {}

                    def client(name):
                        try:
                            start.wait(timeout=5)
                            began = time.monotonic()
                            response, data = exchange(connections[name],
                                                      query=f"count=200&screen_name={name}")
                            results[name] = (time.monotonic() - began, response.status, data)
                        except Exception as error:  # reported by the checks below
                            results[name] = error

                    threads = [threading.Thread(target=client, args=(n,)) for n in names]
                    for thread in threads:
                        thread.start()
                    start.wait(timeout=5)
                    began = time.monotonic()
                    for thread in threads:
                        thread.join(timeout=10)
                    total = time.monotonic() - began
                    for connection in connections.values():
                        connection.close()
                for name in names:
                    self.assertIsInstance(results.get(name), tuple, results)
                    seconds, status, data = results[name]
                    self.assertEqual((status, data), (200, page(name, 0).body))
                    self.assertGreaterEqual(seconds, delay)
                # One after the other would take at least twice the delay.
                self.assertLess(total, 1.6 * delay, results)
                self.assertEqual(sorted(r.connection for r in fake.requests), [1, 2])
                self.assertEqual(fake.tls_connections_used(), 2)
                self.assertEqual(fake.failures, [])

    def test_stopping_the_fake_cuts_the_delays_short(self):
        cases = [
            # (option, the fake is in the delay once this holds)
            ("connect_delay", lambda fake: len(fake.connections) == 1),
            ("request_delay", lambda fake: len(fake.requests) == 1),
        ]
        for option, waiting in cases:
            with self.subTest(option):
                fake = harness.fake_twitter([Reply(body=b"[]")], **{option: 60}).start()
                connection = tunnel(fake, timeout=30)
                outcome = []

                def client():
                    try:
                        outcome.append(exchange(connection)[0].status)
                    except (http.client.HTTPException, OSError) as error:
                        outcome.append(error)

                thread = threading.Thread(target=client)
                thread.start()
                try:
                    self.assertTrue(wait_until(lambda: waiting(fake)))
                    time.sleep(0.2)  # into the wait
                finally:
                    began = time.monotonic()
                    fake.close()
                    closing = time.monotonic() - began
                thread.join(timeout=10)
                connection.close()
                self.assertLess(closing, 3.0)
                self.assertFalse(thread.is_alive())
                self.assertEqual(len(outcome), 1)
                self.assertIsInstance(outcome[0], Exception, "no answer after the stop")



class MadePostTest(unittest.TestCase):
    """Made-up posts have the shape of the real v1.1 answers of tests/data
    and of a v2 answer to the timeline fields the program asks for."""

    POSTS = [
        MadePost(9001, "@hemos Come visit https://t.co/00090010 with @Ikai",
                 "Wed Dec 09 02:44:54 +0000 2015", reply_to="hemos", mentions=["hemos", "Ikai"],
                 links=["https://www.example.com/a"], likes=3, reposts=1, lang="en"),
        MadePost(9002, "RT @NASA: Liftoff!", "Thu Dec 10 20:53:00 +0000 2015",
                 reposted="NASA", mentions=["NASA"], likes=0, reposts=4012, lang="en"),
        MadePost(9003, "Mira esto https://t.co/00090030", "Fri Dec 11 08:00:00 +0100 2015",
                 quoted="https://twitter.com/jack/status/20", links=["https://twitter.com/jack/status/20"],
                 likes=7, reposts=0, lang="es"),
        MadePost(9004, "plain", "Sat Dec 12 00:00:00 +0000 2015", likes=None, reposts=None,
                 lang=None, source=None),
    ]

    def test_v11_statuses_have_the_members_of_the_real_answers(self):
        real = harness.fixture_statuses()
        every = set.intersection(*(set(status) for status in real))
        some = set.union(*(set(status) for status in real))
        mention_keys = {k for s in real for m in s["entities"]["user_mentions"] for k in m}
        url_keys = {k for s in real for u in s["entities"]["urls"] for k in u}
        for post in self.POSTS:
            status = v11_status(post)
            with self.subTest(post=post.id):
                self.assertLessEqual(set(status), some)
                counted = {"retweet_count", "favorite_count", "lang"}
                self.assertLessEqual(every - counted, set(status))
                self.assertEqual(json.loads(json.dumps(status)), status)
                for mention in status["entities"]["user_mentions"]:
                    self.assertEqual(set(mention), mention_keys)
                    start, end = mention["indices"]
                    self.assertEqual(post.text[start:end], "@" + mention["screen_name"])
                for url in status["entities"]["urls"]:
                    self.assertEqual(set(url), url_keys)
        reply, repost, quote, plain = (v11_status(post) for post in self.POSTS)
        self.assertEqual((reply["in_reply_to_screen_name"], reply["in_reply_to_user_id"]),
                         ("hemos", user_id_of("HEMOS")))
        self.assertIsInstance(reply["in_reply_to_status_id_str"], str)
        self.assertEqual([m["screen_name"] for m in reply["entities"]["user_mentions"]],
                         ["hemos", "Ikai"])
        self.assertEqual([u["expanded_url"] for u in reply["entities"]["urls"]],
                         ["https://www.example.com/a"])
        self.assertEqual((reply["favorite_count"], reply["retweet_count"]), (3, 1))
        self.assertEqual(repost["retweeted_status"]["user"]["screen_name"], "NASA")
        self.assertEqual((repost["favorite_count"], repost["retweet_count"]), (0, 4012))
        self.assertNotIn("retweeted_status", reply)
        self.assertEqual((quote["is_quote_status"], quote["quoted_status_id_str"]), (True, "20"))
        self.assertEqual(quote["lang"], "es")
        self.assertFalse({"favorite_count", "retweet_count", "lang"} & set(plain))
        self.assertIsNone(plain["in_reply_to_status_id_str"])

    def test_v2_posts_have_the_members_asked_for(self):
        reply, repost, quote, plain = (v2_post_of(post) for post in self.POSTS)
        asked = set(V2_FIELDS.split(",")) | {"id", "text", "edit_history_tweet_ids"}
        for post in (reply, repost, quote, plain):
            self.assertLessEqual(set(post), asked)
        self.assertEqual(reply["created_at"], "2015-12-09T02:44:54.000Z")
        self.assertEqual(quote["created_at"], "2015-12-11T07:00:00.000Z")
        self.assertEqual(reply["source"], "Twitter Web App")
        self.assertEqual(reply["referenced_tweets"][0]["type"], "replied_to")
        self.assertEqual(reply["in_reply_to_user_id"], str(user_id_of("hemos")))
        self.assertEqual([(m["username"], m["start"], m["end"])
                          for m in reply["entities"]["mentions"]],
                         [("hemos", 0, 6), ("Ikai", 45, 50)])
        self.assertEqual([u["expanded_url"] for u in reply["entities"]["urls"]],
                         ["https://www.example.com/a"])
        self.assertEqual((reply["public_metrics"]["like_count"],
                          reply["public_metrics"]["retweet_count"]), (3, 1))
        self.assertEqual(repost["referenced_tweets"], [{"type": "retweeted", "id": "8995"}])
        self.assertEqual(quote["referenced_tweets"], [{"type": "quoted", "id": "20"}])
        self.assertEqual(quote["lang"], "es")
        self.assertFalse({"source", "lang", "entities", "referenced_tweets",
                          "in_reply_to_user_id"} & set(plain))
        self.assertFalse({"like_count", "retweet_count"} & set(plain["public_metrics"]))


if __name__ == "__main__":
    harness.main()

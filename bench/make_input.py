#!/usr/bin/env python3
"""Writes a synthetic file of saved statuses for --input: N v1.1 user-timeline
statuses as JSON Lines, one a line, shaped as the recorded pages of
tests/data are (the user object whole, entities with hashtags, mentions,
urls and media, replies, quotes with their quoted status, retweets with
their retweeted status, counts, the source anchor, lang).

  python3 bench/make_input.py OUT.jsonl [--posts 250000] [--accounts 8] [--seed 1]

Every text is drawn from one vocabulary, so that the report's counts (words,
hashtags, clients, months, accounts, domains, languages) come to the same
size whatever the number of posts: two files of different sizes differ in
what holding their posts would cost, not in their counts. The posts of an
account go back in time from 2024 by about 40 minutes each, their ids
descending; one status in 200 is written twice (a later line, as a second
fetch saves it, with higher counts).
"""
import argparse
import datetime
import json
import random

# The archive generator's vocabulary, so that both kinds of input count the
# same words and hashtags.
from make_archive import HASHTAGS, WORDS

SOURCES = [
    ('<a href="http://twitter.com" rel="nofollow">Twitter Web Client</a>', 6),
    ('<a href="http://twitter.com/download/android" rel="nofollow">Twitter for Android</a>', 3),
    ('<a href="http://twitter.com/download/iphone" rel="nofollow">Twitter for iPhone</a>', 2),
    ('<a href="https://about.twitter.com/products/tweetdeck" rel="nofollow">TweetDeck</a>', 1),
]
PEOPLE = ["skgsergio", "notasintel", "tinybirdco", "jvm_dev", "ana_m", "pgconf", "devrel_es",
          "Ethervoid", "abel_vm", "maduil", "dewitt", "jack"]
SITES = ["https://example.com/post/%d", "https://blog.example.org/%d/notes",
         "https://www.cnbc.com/2015/12/%d/story.html", "https://github.com/org/repo/pull/%d",
         "https://medium.com/@someone/post-%d"]
LANGS = [("en", 6), ("es", 3), ("und", 1)]
# The t.co codes of links and photos, few enough to be part of the vocabulary.
CODES = ["".join(random.Random(i).choice("abcdefghEFGH1234") for _ in range(10))
         for i in range(400)]


def pick(rng, table):
    return rng.choices([c for c, _ in table], weights=[w for _, w in table])[0]


def user_of(index):
    """The user object of account `index`, as a timeline page holds it."""
    name = "bench_input_%02d" % index
    return {
        "id": 900000 + index, "id_str": str(900000 + index), "name": "Bench Input %d" % index,
        "screen_name": name, "location": "Seattle, WA",
        "description": "Father, husband, engineer. Mostly.", "url": None,
        "entities": {"description": {"urls": []}}, "protected": False,
        "followers_count": 6164, "friends_count": 973, "listed_count": 379,
        "created_at": "Sun Jan 21 01:07:00 +0000 2007", "favourites_count": 3246,
        "utc_offset": -28800, "time_zone": "Pacific Time (US & Canada)", "geo_enabled": True,
        "verified": False, "statuses_count": 4167, "lang": "en",
        "profile_image_url_https": "https://pbs.twimg.com/profile_images/1/%s_normal.jpg" % name,
        "following": False, "follow_request_sent": False, "notifications": False,
    }


def entities_of(rng, text, ident):
    """Text with mentions, hashtags, links and maybe a photo, and its entities."""
    mentions, hashtags, urls, media = [], [], [], []
    prefix = ""
    for name in rng.sample(PEOPLE, rng.choice([0, 0, 0, 1, 1, 2])):
        mentions.append({"screen_name": name, "name": name.title(), "id": 1000 + len(name),
                         "id_str": str(1000 + len(name)),
                         "indices": [len(prefix), len(prefix) + len(name) + 1]})
        prefix += "@" + name + " "
    text = prefix + text
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        tag = rng.choice(HASHTAGS)
        hashtags.append({"text": tag, "indices": [len(text) + 1, len(text) + 2 + len(tag)]})
        text += " #" + tag
    for _ in range(rng.choice([0, 0, 1])):
        code = rng.choice(CODES)
        urls.append({"url": "https://t.co/" + code,
                     "expanded_url": rng.choice(SITES) % rng.randint(1, 30),
                     "display_url": "example.com/post…", "indices": [len(text) + 1,
                                                                   len(text) + 24]})
        text += " https://t.co/" + code
    if rng.random() < 0.2:
        code = rng.choice(CODES)
        media.append({"id": ident - 7, "id_str": str(ident - 7), "type": "photo",
                      "url": "https://t.co/" + code, "display_url": "pic.twitter.com/" + code,
                      "expanded_url": "https://twitter.com/x/status/%d/photo/1" % ident,
                      "media_url_https": "https://pbs.twimg.com/media/F%s.jpg" % code,
                      "indices": [len(text) + 1, len(text) + 24],
                      "sizes": {"large": {"w": 2048, "h": 1365, "resize": "fit"}}})
        text += " https://t.co/" + code
    entities = {"hashtags": hashtags, "symbols": [], "user_mentions": mentions, "urls": urls}
    if media:
        entities["media"] = media
    return text, entities


def status_of(rng, ident, when, user, depth=0):
    """One status of `user`: an original, a reply, a quote or a retweet."""
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 24)))
    text, entities = entities_of(rng, text, ident)
    status = {
        "created_at": when.strftime("%a %b %d %H:%M:%S +0000 %Y"), "id": ident,
        "id_str": str(ident), "text": text, "source": pick(rng, SOURCES), "truncated": False,
        "in_reply_to_status_id": None, "in_reply_to_status_id_str": None,
        "in_reply_to_user_id": None, "in_reply_to_user_id_str": None,
        "in_reply_to_screen_name": None, "user": user, "geo": None, "coordinates": None,
        "place": None, "contributors": None, "is_quote_status": False,
        "retweet_count": rng.randint(0, 40), "favorite_count": rng.randint(0, 200),
        "entities": entities, "favorited": False, "retweeted": False,
        "possibly_sensitive": False, "lang": pick(rng, LANGS),
    }
    kind = rng.random() if depth == 0 else 1.0
    if kind < 0.1:
        other = user_of(rng.randint(50, 60))
        inner = status_of(rng, ident - 1000, when - datetime.timedelta(hours=3), other, 1)
        status["retweeted_status"] = inner
        status["text"] = "RT @" + other["screen_name"] + ": " + inner["text"]
        status["favorite_count"] = 0
    elif kind < 0.15:
        other = user_of(rng.randint(50, 60))
        status["is_quote_status"] = True
        status["quoted_status_id"] = ident - 2000
        status["quoted_status_id_str"] = str(ident - 2000)
        status["quoted_status"] = status_of(rng, ident - 2000,
                                            when - datetime.timedelta(days=1), other, 1)
    elif kind < 0.4:
        name = rng.choice(PEOPLE)
        status["in_reply_to_status_id"] = ident - 5000
        status["in_reply_to_status_id_str"] = str(ident - 5000)
        status["in_reply_to_user_id"] = 1000 + len(name)
        status["in_reply_to_user_id_str"] = str(1000 + len(name))
        status["in_reply_to_screen_name"] = name
        status["text"] = "@" + name + " " + status["text"]
    return status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--posts", type=int, default=250000)
    parser.add_argument("--accounts", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    users = [user_of(i) for i in range(args.accounts)]
    newest = datetime.datetime(2024, 6, 30, 12, 0, 0)
    ident = 1800000000000000000
    again = []  # statuses written a second time, a few lines later
    with open(args.out, "w", encoding="utf-8") as out:
        for n in range(args.posts):
            ident -= rng.randint(10**9, 10**11)
            when = newest - datetime.timedelta(seconds=n * 2400 // args.accounts
                                               + rng.randint(0, 60))
            status = status_of(rng, ident, when, users[n % args.accounts])
            line = json.dumps(status, ensure_ascii=False, separators=(",", ":"))
            out.write(line + "\n")
            if rng.random() < 0.005:
                status["favorite_count"] += 3
                again.append(json.dumps(status, ensure_ascii=False, separators=(",", ":")))
            if len(again) > 20:
                out.write(again.pop(0) + "\n")
        for line in again:
            out.write(line + "\n")


if __name__ == "__main__":
    main()

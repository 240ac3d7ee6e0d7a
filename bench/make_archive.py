#!/usr/bin/env python3
"""Writes a synthetic account archive: data/manifest.js, data/tweets.js and
data/note-tweet.js in the 2024 layout, laid out as the service writes them
(two-space indentation, " : " between key and value, every number a string).

  python3 bench/make_archive.py OUT_DIR [--posts 100000] [--zip OUT.zip] [--seed 1]

About 2.8 KB of tweets.js per post, shaped as the two fixture archives of
tests/data/archives are: entities arrays of several mentions, links and
hashtags, photos (some animated, with video_info) in entities.media and
extended_entities.media, replies, retweets ("RT @"), accented and emoji
text, edit_info, counts, the source anchor. Three posts in 100 are long
posts with their note; one in 200 starts a chain of two versions.
"""
import argparse
import datetime
import json
import os
import random
import zipfile

WORDS = ("the of and to in is for on that with this data we it at be are from as new have you "
         "not was but by our an they will can just all more about out one so time team week "
         "build release query api code test pipeline cloud open source today great thanks "
         "learning fast better real join talk meetup slides blog post shipped working "
         "el la de que en los por con una para es también muy año código datos equipo "
         "gracias mañana así qué más está señal café 👇 🚀 🙌 😅").split()
HASHTAGS = ["DataEngineering", "opensource", "100DaysOfCode", "python", "cpp", "sql", "rust",
            "devops", "AI", "analytics", "DANA", "Valencia"]
SOURCES = [
    ('<a href="https://mobile.twitter.com" rel="nofollow">Twitter Web App</a>', 6),
    ('<a href="http://twitter.com/download/android" rel="nofollow">Twitter for Android</a>', 3),
    ('<a href="http://twitter.com/download/iphone" rel="nofollow">Twitter for iPhone</a>', 2),
    ('<a href="https://tweetdeck.twitter.com" rel="nofollow">TweetDeck Web App</a>', 1),
]
USERS = [("skgsergio", "Sergio Gómez"), ("notasintel", "Notas 🤷‍♂️"), ("tinybirdco", "Tinybird"),
         ("jvm_dev", "JVM dev - @jvm@mastodon.social"), ("ana_m", "Ana Martínez 🇪🇸"),
         ("pgconf", "PG Conf"), ("devrel_es", "DevRel en español"), ("Ethervoid", "Ethervoid 🐢"),
         ("abel_vm", "Abel Vázquez"), ("maduil", "Mario del Valle")]
# How many objects an entities array holds, and how often: (count, weight),
# as in the two fixture archives of tests/data/archives.
MENTIONS = [(0, 59), (1, 27), (2, 8), (3, 2), (4, 2), (6, 1), (11, 1)]
URLS = [(0, 72), (1, 26), (2, 2), (3, 0.3)]
TAGS = [(0, 85), (1, 8), (2, 2), (3, 2), (4, 3)]


def v11(when):
    return when.strftime("%a %b %d %H:%M:%S +0000 %Y")


def sentence(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def pick(rng, table):
    return rng.choices([c for c, _ in table], weights=[w for _, w in table])[0]


def indices(start, length):
    return [str(start), str(start + length)]


def photo(rng, ident, at, video):
    media_id = str(ident - rng.randint(1000, 99999))
    code = "".join(rng.choice("abcdefghijkLMNOPQ0123456789") for _ in range(10))
    item = {"expanded_url": "https://twitter.com/synthetic/status/%d/photo/1" % ident,
            "indices": indices(at, 23), "url": "https://t.co/" + code,
            "media_url": "http://pbs.twimg.com/media/F%s.jpg" % code, "id_str": media_id,
            "id": media_id, "media_url_https": "https://pbs.twimg.com/media/F%s.jpg" % code,
            "sizes": {k: {"w": w, "h": h, "resize": r} for k, w, h, r in
                      (("large", "2048", "1365", "fit"), ("thumb", "150", "150", "crop"),
                       ("medium", "1200", "800", "fit"), ("small", "680", "453", "fit"))},
            "type": "photo", "display_url": "pic.twitter.com/" + code}
    extended = dict(item)
    if video:
        extended["type"] = "animated_gif"
        extended["video_info"] = {"aspect_ratio": ["200", "127"], "variants": [
            {"bitrate": "0", "content_type": "video/mp4",
             "url": "https://video.twimg.com/tweet_video/E%s.mp4" % code}]}
    return item, extended


def make_post(rng, ident, when, chain=None, initial=True):
    """A post shaped as the fixture archives' are: several mentions, links
    and hashtags in one entities array, photos in entities.media and
    extended_entities.media, two posts in three replies, retweets."""
    text = sentence(rng, rng.randint(8, 30))
    mentions, hashtags, urls = [], [], []
    users = rng.sample(USERS, min(pick(rng, MENTIONS), len(USERS)))
    retweet = rng.random() < 0.01
    prefix = ""
    for name, display in users:
        mentions.append({"name": display, "screen_name": name,
                         "indices": indices(len(prefix), len(name) + 1),
                         "id_str": str(rng.randint(10**6, 10**18)),
                         "id": str(rng.randint(10**6, 10**18))})
        prefix += "@" + name + " "
    if retweet and mentions:
        text = "RT @" + mentions[0]["screen_name"] + ": " + text
    else:
        text = prefix + text
    for _ in range(pick(rng, TAGS)):
        tag = rng.choice(HASHTAGS)
        hashtags.append({"text": tag, "indices": indices(len(text) + 1, len(tag) + 1)})
        text += " #" + tag
    for i in range(pick(rng, URLS)):
        code = "".join(rng.choice("abcdefghEFGH12") for _ in range(10))
        urls.append({"url": "https://t.co/" + code,
                     "expanded_url": "https://example.com/post/%d/%d" % (ident % 100000, i),
                     "display_url": "example.com/post/%d…" % (ident % 1000),
                     "indices": indices(len(text) + 1, 23)})
        text += " https://t.co/" + code
    if rng.random() < 0.1:
        text += " &amp; more &lt;3"
    media, extended = [], []
    if rng.random() < 0.52:
        item, extended_item = photo(rng, ident, len(text) + 1, rng.random() < 0.15)
        media.append(item)
        extended.append(extended_item)
        text += " " + item["url"]
    if chain is None:
        chain = [str(ident)]
    if initial:
        edit_info = {"initial": {"editTweetIds": chain, "editableUntil": when.isoformat() + ".000Z",
                                 "editsRemaining": "5", "isEditEligible": True}}
    else:
        edit_info = {"edit": {"initialTweetId": chain[0],
                              "editControlInitial": {"editTweetIds": chain,
                                                     "editableUntil": when.isoformat() + ".000Z",
                                                     "editsRemaining": "4", "isEditEligible": True}}}
    source = rng.choices([s for s, _ in SOURCES], weights=[w for _, w in SOURCES])[0]
    entities = {"hashtags": hashtags, "symbols": [], "user_mentions": mentions, "urls": urls}
    if media:
        entities["media"] = media
    post = {
        "edit_info": edit_info,
        "retweeted": False,
        "source": source,
        "entities": entities,
        "display_text_range": ["0", str(len(text))],
        "favorite_count": str(rng.randint(0, 50)),
        "id_str": str(ident),
        "truncated": False,
        "retweet_count": str(rng.randint(0, 10)),
        "id": str(ident),
        "created_at": v11(when),
        "favorited": False,
        "full_text": text,
        "lang": rng.choice(["en", "es"]),
    }
    if media:
        post["possibly_sensitive"] = False
        post["extended_entities"] = {"media": extended}
    if not retweet and (mentions or rng.random() < 0.4) and rng.random() < 0.85:
        replied = str(ident - rng.randint(10**6, 10**10))
        user = mentions[0] if mentions else {"screen_name": "synthetic", "id_str": "1"}
        post["in_reply_to_status_id_str"] = replied
        post["in_reply_to_status_id"] = replied
        post["in_reply_to_user_id"] = user["id_str"]
        post["in_reply_to_screen_name"] = user["screen_name"]
        post["in_reply_to_user_id_str"] = user["id_str"]
    return post


def dump(value):
    return json.dumps(value, indent=2, ensure_ascii=False, separators=(",", " : "))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--posts", type=int, default=100000)
    parser.add_argument("--zip")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    start = datetime.datetime(2015, 1, 1)
    ident = 550000000000000000
    posts, notes = [], []
    while len(posts) < args.posts:
        when = start + datetime.timedelta(seconds=len(posts) * 2731 + rng.randint(0, 60))
        ident += rng.randint(10**9, 10**12)
        if rng.random() < 0.005 and len(posts) + 2 <= args.posts:
            chain = [str(ident), str(ident + 5000)]
            posts.append(make_post(rng, ident, when, chain, initial=True))
            posts.append(make_post(rng, ident + 5000, when + datetime.timedelta(seconds=40), chain,
                                   initial=False))
            ident += 5000
            continue
        post = make_post(rng, ident, when)
        if rng.random() < 0.03:
            whole = sentence(rng, 70)
            post["full_text"] = whole[:270] + "… https://t.co/noteLink99"
            notes.append({"noteTweet": {"noteTweetId": str(ident + 77), "updatedAt": when.isoformat() + ".000Z",
                                        "lifecycle": {"value": "1", "name": "Active", "originalName": "Active",
                                                      "annotations": {}},
                                        "createdAt": when.isoformat() + ".000Z",
                                        "core": {"styletags": [], "urls": [], "text": whole, "mentions": [],
                                                 "cashtags": [], "hashtags": []}}})
        posts.append(post)
    posts.reverse()  # newest first, as the service writes them

    files = {
        "data/manifest.js": "window.__THAR_CONFIG = " + dump({
            "userInfo": {"accountId": "1", "userName": "synthetic", "displayName": "Synthetic"},
            "archiveInfo": {"generationDate": "2024-11-16T11:33:22.222Z", "isPartialArchive": False},
            "dataTypes": {
                "tweets": {"mediaDirectory": "data/tweets_media", "files": [
                    {"fileName": "data/tweets.js", "globalName": "YTD.tweets.part0", "count": str(len(posts))}]},
                "noteTweet": {"files": [
                    {"fileName": "data/note-tweet.js", "globalName": "YTD.note_tweet.part0",
                     "count": str(len(notes))}]},
            }}),
        "data/tweets.js": "window.YTD.tweets.part0 = " + dump([{"tweet": p} for p in posts]),
        "data/note-tweet.js": "window.YTD.note_tweet.part0 = " + dump(notes),
    }
    os.makedirs(os.path.join(args.out, "data"), exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)
    if args.zip:
        with zipfile.ZipFile(args.zip, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in files.items():
                z.writestr(name, text)
    size = os.path.getsize(os.path.join(args.out, "data/tweets.js"))
    print(f"{len(posts)} posts, {len(notes)} notes, tweets.js {size} bytes ({size / len(posts):.0f} per post)")


if __name__ == "__main__":
    main()

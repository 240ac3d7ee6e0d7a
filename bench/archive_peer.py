#!/usr/bin/env python3
"""The short Python peer of the archive benchmark: reads the posts files of an
archive folder (or of the downloaded .zip, inflated with zipfile), json.loads
after the `window.… = ` prefix, and counts words, hashtags, days, hours and
clients with collections.Counter.

  python3 bench/archive_peer.py ARCHIVE_DIR_OR_ZIP
"""
import collections
import json
import re
import sys
import zipfile

root = sys.argv[1]
if root.endswith(".zip"):
    archive = zipfile.ZipFile(root)
    read = archive.read
else:
    def read(name):
        with open(root + "/" + name, "rb") as file:
            return file.read()
manifest = read("data/manifest.js")
manifest = json.loads(manifest[manifest.index(b"=") + 1:])
names = [f["fileName"] for kind in ("tweets", "tweet")
         for f in manifest["dataTypes"].get(kind, {}).get("files", [])]
words, hashtags, days, hours, clients = (collections.Counter() for _ in range(5))
posts = 0
for name in names:
    data = read(name)
    for element in json.loads(data[data.index(b"=") + 1:]):
        tweet = element["tweet"]
        posts += 1
        for word in tweet["full_text"].split():
            words[word] += 1
            if "#" in word:
                hashtags[word] += 1
        fields = tweet["created_at"].split()
        days[fields[0]] += 1
        hours[fields[3][:2]] += 1
        clients[re.sub(r"<[^>]*>", "", tweet["source"])] += 1
print(posts, "posts;", len(words), "words;", hashtags.most_common(3), days.most_common(2),
      hours.most_common(2), clients.most_common(4))

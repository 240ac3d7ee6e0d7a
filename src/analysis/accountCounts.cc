/*
 * Tallies the names found in one account's posts and ranks them in three independent lists. A
 * single pass feeds three NameTally objects, which fold case and drop the account itself as names
 * come in; top() then ranks what was kept. A repost feeds only its own list, while a reply can
 * count both as a reply and as a mention.
 */
#include "analysis/accountCounts.h"

#include <algorithm>
#include <unordered_map>

#include "base/countTable.h"

namespace flockscope {
namespace {

void lowerAscii(std::string_view name, std::string& out) {
  out.assign(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Counts by the lower-case form, keeping the first spelling seen: with the
// posts newest first, the newest one's.
class NameTally {
 public:
  explicit NameTally(std::string_view self) { lowerAscii(self, self_); }

  // Adding "Bob", "bob" and "BOB" leaves one entry under "bob", shown as "Bob" with count 3. key_
  // is a member so that its buffer is reused between calls.
  void add(std::string_view name) {
    if (name.empty()) return;
    lowerAscii(name, key_);
    if (key_ == self_) return;
    auto it = names_.find(key_);
    if (it == names_.end()) {
      names_.emplace(key_, Entry{std::string(name), 1});
    } else {
      ++it->second.count;
    }
  }

  std::vector<NameCount> top() const {
    struct Row {
      const std::string* key;
      const Entry* entry;
    };
    std::vector<Row> rows;
    rows.reserve(names_.size());
    for (const auto& [key, entry] : names_) rows.push_back({&key, &entry});
    // Keys are unique, so ties are fully settled and the result does not depend on the map's
    // iteration order.
    auto before = [](const Row& a, const Row& b) {
      if (a.entry->count != b.entry->count) return a.entry->count > b.entry->count;
      return *a.key < *b.key;
    };
    std::size_t listed = std::min(rows.size(), kListedAccounts);
    // Only the listed front is put in order; the rest is never read.
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(listed), rows.end(),
                      before);
    std::vector<NameCount> top;
    top.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
      top.push_back({rows[i].entry->shown, rows[i].entry->count});
    }
    return top;
  }

 private:
  struct Entry {
    std::string shown;
    std::int64_t count;
  };
  std::string self_;
  std::string key_;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> names_;
};

bool sameAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

AccountCounts analyzeAccounts(const std::vector<Tweet>& tweets, std::string_view self) {
  NameTally replied_to(self), mentioned(self), reposted(self);
  for (const Tweet& tweet : tweets) {
    if (tweet.kind == PostKind::kRetweet) {
      reposted.add(tweet.reposted);
      continue;
    }
    if (tweet.kind == PostKind::kReply) replied_to.add(tweet.reply_to);
    for (std::size_t i = 0; i < tweet.mentions.size(); ++i) {
      const std::string& name = tweet.mentions[i];
      // A name already seen earlier in the same post is skipped, so "@Bob @bob" adds one mention.
      bool again = std::any_of(
          tweet.mentions.begin(), tweet.mentions.begin() + static_cast<std::ptrdiff_t>(i),
          [&](const std::string& earlier) { return sameAsciiCase(earlier, name); });
      if (!again) mentioned.add(name);
    }
  }
  return {replied_to.top(), mentioned.top(), reposted.top()};
}

}  // namespace flockscope

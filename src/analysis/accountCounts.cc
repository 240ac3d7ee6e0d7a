/*
 * Tallies the names an account deals with under their lower-case form and ranks them.
 * AccountCounter::add hands the names of each post to three separate NameTally objects, and finish
 * ranks each through top, which changes nothing, so posts may still be added afterwards.
 */
#include "analysis/accountCounts.h"

#include <algorithm>

#include "base/ascii.h"

namespace flockscope {

NameTally::NameTally(std::string_view self) { lowerAsciiInto(self, self_); }

// key_ is a buffer that each call overwrites, so two calls on one tally must not overlap.
void NameTally::add(std::string_view name, std::int64_t id) {
  if (name.empty()) return;
  lowerAsciiInto(name, key_);
  if (key_ == self_) return;
  auto it = names_.find(key_);
  if (it == names_.end()) {
    names_.emplace(key_, Entry{std::string(name), 1, id});
    return;
  }
  Entry& entry = it->second;
  ++entry.count;
  // "Bob" in post 5, "BOB" in 9 and "bob" in 7 give a count of 3 shown as "BOB".
  if (id > entry.id) {
    entry.shown.assign(name);
    entry.id = id;
  }
}

std::vector<NameCount> NameTally::top() const {
  // Rows point into names_, so a string is copied only for a name that gets listed.
  struct Row {
    const std::string* key;
    const Entry* entry;
  };
  std::vector<Row> rows;
  rows.reserve(names_.size());
  for (const auto& [key, entry] : names_) rows.push_back({&key, &entry});
  auto before = [](const Row& a, const Row& b) {
    if (a.entry->count != b.entry->count) return a.entry->count > b.entry->count;
    // Keys are unique, so the order never depends on how the hash map iterates.
    return *a.key < *b.key;
  };
  std::size_t listed = std::min(rows.size(), kListedAccounts);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(listed), rows.end(),
                    before);
  std::vector<NameCount> top;
  top.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i)
    top.push_back({rows[i].entry->shown, rows[i].entry->count});
  return top;
}

void AccountCounter::add(const Tweet& tweet) {
  // A repost counts only for the account reposted; its mentions are skipped.
  if (tweet.kind == PostKind::kRetweet) {
    reposted_.add(tweet.reposted, tweet.id);
    return;
  }
  if (tweet.kind == PostKind::kReply) replied_to_.add(tweet.reply_to, tweet.id);
  // Mentions "Ann", "bob", "ANN" in one post count ann once, spelled "Ann".
  for (std::size_t i = 0; i < tweet.mentions.size(); ++i) {
    const std::string& name = tweet.mentions[i];
    bool again = std::any_of(
        tweet.mentions.begin(), tweet.mentions.begin() + static_cast<std::ptrdiff_t>(i),
        [&](const std::string& earlier) { return equalsIgnoringAsciiCase(earlier, name); });
    if (!again) mentioned_.add(name, tweet.id);
  }
}

AccountCounts AccountCounter::finish() const {
  return {replied_to_.top(), mentioned_.top(), reposted_.top()};
}

}  // namespace flockscope

#include "analysis/textCounts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/stopWords.h"

namespace flockscope {
namespace {

// The stop lists' words, each with the lists it is on (bit i: list i of
// stopWordLists()).
const std::unordered_map<std::string_view, std::uint32_t>& stopWordMasks() {
  static const std::unordered_map<std::string_view, std::uint32_t> masks = [] {
    std::unordered_map<std::string_view, std::uint32_t> built;
    std::span<const StopWordList> lists = stopWordLists();
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (std::string_view word : lists[i].words) built[word] |= std::uint32_t{1} << i;
    }
    return built;
  }();
  return masks;
}

// The words of the posts, by number: how often each was counted for posts
// whose list does not stop it, and, apart, for the posts without a list,
// which the fallback list decides at the end.
class WordTally {
 public:
  std::uint32_t idOf(std::string word) {
    auto found = ids_.find(word);
    if (found != ids_.end()) return found->second;
    auto id = static_cast<std::uint32_t>(words_.size());
    auto mask = stopWordMasks().find(word);
    masks_.push_back(mask == stopWordMasks().end() ? 0 : mask->second);
    counted_.push_back(0);
    unlisted_.push_back(0);
    ids_.emplace(word, id);
    words_.push_back(std::move(word));
    return id;
  }

  // One more of word `id` in a post of list `list` (-1: none).
  void add(std::uint32_t id, int list, std::int64_t count) {
    std::uint32_t mask = masks_[id];
    if (mask == 0) {
      counted_[id] += count;
    } else if (list < 0) {
      unlisted_[id] += count;
    } else if ((mask & (std::uint32_t{1} << list)) == 0) {
      counted_[id] += count;
    }
  }

  std::vector<WordCount> listed(int fallback) const {
    struct Row {
      std::uint32_t id;
      std::int64_t count;
    };
    std::vector<Row> rows;
    for (std::uint32_t id = 0; id < words_.size(); ++id) {
      std::int64_t count = counted_[id];
      if (fallback < 0 || (masks_[id] & (std::uint32_t{1} << fallback)) == 0) {
        count += unlisted_[id];
      }
      if (count > 1) rows.push_back({id, count});
    }
    auto before = [&](const Row& a, const Row& b) {
      return a.count != b.count ? a.count > b.count : words_[a.id] < words_[b.id];
    };
    std::size_t kept = std::min(rows.size(), kListedContentWords);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(),
                      before);
    std::vector<WordCount> listed;
    listed.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) listed.push_back({words_[rows[i].id], rows[i].count});
    return listed;
  }

 private:
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> ids_;
  std::vector<std::string> words_;
  std::vector<std::uint32_t> masks_;
  std::vector<std::int64_t> counted_;
  std::vector<std::int64_t> unlisted_;
};

// The pieces of the texts, kept as views into them: entries in the order
// first seen, found through an open-addressing table of their numbers and
// hashes. It holds no copy of a text, so that it costs little beside the
// table it is turned into.
class PieceTable {
 public:
  struct Entry {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t words_begin = 0;  // in words()
    std::int64_t count = 0;
    std::uint32_t words_count = 0;

    std::string_view piece() const { return {data, size}; }
  };

  PieceTable() : slots_(1024) {}

  // The entry of `piece`, with its count 0 when it is new.
  Entry& find(std::string_view piece) {
    auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(piece));
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        if (2 * (entries_.size() + 1) > slots_.size()) {
          grow();
          return find(piece);
        }
        entries_.push_back({piece.data(), static_cast<std::uint32_t>(piece.size()), 0, 0, 0});
        slot = {static_cast<std::uint32_t>(entries_.size()), hash};
        return entries_.back();
      }
      if (slot.hash == hash) {
        Entry& entry = entries_[slot.entry - 1];
        if (entry.piece() == piece) return entry;
      }
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::uint32_t>& words() { return words_; }

 private:
  struct Slot {
    std::uint32_t entry = 0;  // its number from 1; 0: an empty slot
    std::uint32_t hash = 0;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == 0) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].entry != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> words_;
};

// The non-repost posts of each language code, as countPieces counts them,
// for the fallback list.
struct LanguagePosts {
  std::string lang;
  std::int64_t posts = 0;
  int list = -1;
};

int listIndex(std::string_view lang) {
  const StopWordList* list = stopWordsOf(lang);
  return list == nullptr ? -1 : static_cast<int>(list - stopWordLists().data());
}

}  // namespace

TextCounts countTexts(const std::vector<Tweet>& tweets) {
  auto owned_pieces = std::make_unique<PieceTable>();
  PieceTable& pieces = *owned_pieces;
  WordTally tally;
  std::vector<LanguagePosts> languages;
  std::vector<std::string> cut;
  std::size_t last = 0;
  for (const Tweet& tweet : tweets) {
    bool repost = tweet.kind == PostKind::kRetweet;
    int list = -1;
    if (!repost) {
      if (last >= languages.size() || languages[last].lang != tweet.lang) {
        auto it = std::ranges::find(languages, tweet.lang, &LanguagePosts::lang);
        if (it == languages.end()) {
          languages.push_back({tweet.lang, 0, listIndex(tweet.lang)});
          it = languages.end() - 1;
        }
        last = static_cast<std::size_t>(it - languages.begin());
      }
      ++languages[last].posts;
      list = languages[last].list;
    }
    std::string_view text = tweet.text;
    for (;;) {
      std::size_t blank = text.find(' ');
      PieceTable::Entry& slot = pieces.find(text.substr(0, blank));
      if (slot.count++ == 0) {
        cut.clear();
        addWordsOfPiece(slot.piece(), cut);
        slot.words_begin = static_cast<std::uint32_t>(pieces.words().size());
        slot.words_count = static_cast<std::uint32_t>(cut.size());
        for (std::string& word : cut) pieces.words().push_back(tally.idOf(std::move(word)));
      }
      if (!repost) {
        for (std::uint32_t i = 0; i < slot.words_count; ++i) {
          tally.add(pieces.words()[slot.words_begin + i], list, 1);
        }
      }
      if (blank == std::string_view::npos) break;
      text.remove_prefix(blank + 1);
    }
  }
  // The fallback list: that of the language with a list that most posts
  // have (ties: by the list's code), English when none has one.
  const LanguagePosts* best = nullptr;
  for (const LanguagePosts& language : languages) {
    if (language.list < 0) continue;
    if (best == nullptr || language.posts > best->posts ||
        (language.posts == best->posts &&
         stopWordLists()[static_cast<std::size_t>(language.list)].lang <
             stopWordLists()[static_cast<std::size_t>(best->list)].lang)) {
      best = &language;
    }
  }
  TextCounts counts;
  counts.content_words = tally.listed(best != nullptr ? best->list : listIndex("en"));
  counts.words.reserve(pieces.entries().size());
  for (const PieceTable::Entry& entry : pieces.entries()) {
    counts.words.emplace(entry.piece(), entry.count);
  }
  // The pieces are let go before the hashtags are copied, so that the two
  // tables of the pieces are never held with a third.
  owned_pieces.reset();
  for (const auto& [word, count] : counts.words) {
    if (word.find('#') != std::string::npos) counts.hashtags.emplace(word, count);
  }
  return counts;
}

}  // namespace flockscope

/*
 * Counts the pieces of posts and, on request, the content words they are cut into. Without content
 * words, add only fills a CountTable. With them, each piece goes through a PieceTable, whose entry
 * tells which word numbers it was cut into, so that a repeated piece costs a lookup and not a new
 * cut. A shared dictionary holds pieces and words while each TextCounter holds its own counts; it
 * is changed without a lock, so its sharers must not add at the same time.
 */
#include "analysis/textCounts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "analyzeHashtags.h"
#include "analyzeWords.h"

namespace flockscope {
namespace {

// The bytes of pieces are kept in blocks of at most this size, the first of
// kFirstBlockBytes, each next one twice the last; a piece longer than a
// quarter of the largest gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kFirstBlockBytes = 512;

}  // namespace

PieceTable::Entry& PieceTable::find(std::string_view piece) {
  auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(piece));
  // The number of slots is a power of two, 16 doubled by grow, so the mask does the work of a
  // modulo.
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.entry == 0) {
      // At most half the slots are used, which leaves an empty one to end each search: of 16 slots
      // the eighth entry still fits and the ninth doubles them. grow replaces the slots, so `slot`
      // is no longer valid and the search starts over.
      if (2 * (entries_.size() + 1) > slots_.size()) {
        grow();
        return find(piece);
      }
      // Adding an entry may move the others, so a reference from find holds only until the next
      // new piece.
      entries_.push_back({stored(piece), static_cast<std::uint32_t>(piece.size()), 0, 0, 0});
      slot = {static_cast<std::uint32_t>(entries_.size()), hash};
      return entries_.back();
    }
    if (slot.hash == hash) {
      Entry& entry = entries_[slot.entry - 1];
      if (entry.piece() == piece) return entry;
    }
  }
}

void PieceTable::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    // The pieces are known to be distinct, so the first empty slot will do without comparing them.
    std::size_t at = slot.hash & mask;
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

const char* PieceTable::stored(std::string_view piece) {
  if (piece.empty()) return "";
  if (piece.size() > kBlockBytes / 4) {
    // A long piece gets a block of its own, before the one being filled.
    auto own = std::make_unique_for_overwrite<char[]>(piece.size());
    std::memcpy(own.get(), piece.data(), piece.size());
    const char* at = own.get();
    block_bytes_ += piece.size();
    // blocks_.back() must stay the block that block_left_ describes, so the long piece goes in
    // before it. If it is the very first block, block_left_ is still 0 and the next short piece
    // opens a block after it.
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return at;
  }
  if (piece.size() > block_left_) {
    // Whatever is free in the last block stays unused. A first piece of 600 bytes doubles 512 to
    // 1024.
    std::size_t size = block_size_ == 0 ? kFirstBlockBytes : std::min(2 * block_size_, kBlockBytes);
    while (size < piece.size()) size *= 2;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_bytes_ += size;
    block_size_ = size;
    block_left_ = size;
  }
  char* at = blocks_.back().get() + (block_size_ - block_left_);
  std::memcpy(at, piece.data(), piece.size());
  block_left_ -= piece.size();
  return at;
}

std::size_t PieceTable::heldBytes() const {
  return slots_.capacity() * sizeof(Slot) + entries_.capacity() * sizeof(Entry) +
         words_.capacity() * sizeof(std::uint32_t) + blocks_.capacity() * sizeof(blocks_[0]) +
         block_bytes_;
}

std::size_t TextCounter::heldBytes() const {
  std::size_t bytes = tableBytes(words_) + counted_.capacity() * sizeof(Counted) +
                      slots_.capacity() * sizeof(std::uint32_t);
  if (dictionary_ != nullptr && !shared_) {
    bytes += dictionary_->pieces.heldBytes() + dictionary_->words.heldBytes();
  }
  return bytes;
}

TextCounter::TextCounter(bool content_words, std::shared_ptr<TextDictionary> dictionary)
    : shared_(dictionary != nullptr),
      dictionary_(!content_words          ? nullptr
                  : dictionary != nullptr ? std::move(dictionary)
                                          : std::make_shared<TextDictionary>()) {}

void TextCounter::add(const Tweet& tweet) {
  if (dictionary_ != nullptr) {
    addWithContentWords(tweet);
  } else {
    mapWords(tweet.text, words_);
  }
}

std::int64_t& TextCounter::countOf(std::uint32_t piece) {
  auto first = [](std::uint32_t number, std::size_t slots) {
    // The multiplier is odd, so consecutive piece numbers, up to as many as there are slots, start
    // at different slots.
    return (std::size_t{number} * 0x9E3779B1u) & (slots - 1);
  };
  // slots_ starts empty, so this must come before the first masking with its size.
  if (2 * (counted_.size() + 1) > slots_.size()) {
    // Twice the slots (16 at first), every piece placed again.
    slots_.assign(std::max<std::size_t>(slots_.size() * 2, 16), 0);
    for (std::size_t i = 0; i < counted_.size(); ++i) {
      std::size_t at = first(counted_[i].piece, slots_.size());
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::size_t at = first(piece, slots_.size());
  for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
    if (counted_[slots_[at] - 1].piece == piece) return counted_[slots_[at] - 1].count;
  }
  counted_.push_back({piece, 0});
  slots_[at] = static_cast<std::uint32_t>(counted_.size());
  return counted_.back().count;
}

void TextCounter::addWithContentWords(const Tweet& tweet) {
  const bool repost = tweet.kind == PostKind::kRetweet;
  // A repost's pieces are still counted and cut below, but its words stay out of the tally.
  if (!repost) tally_.startPost(tweet.lang);
  PieceTable& pieces = dictionary_->pieces;
  WordTable& words = dictionary_->words;
  forEachPiece(tweet.text, [&](std::string_view piece) {
    PieceTable::Entry& entry = pieces.find(piece);
    const bool first = entry.count == 0;  // of the dictionary: its words not cut yet
    if (shared_) {
      // Here the count only marks the piece as cut; how often it occurred is kept in counted_.
      if (first) entry.count = 1;
      ++countOf(pieces.numberOf(entry));
    } else {
      ++entry.count;  // the dictionary's counts are the posts'
    }
    if (first) {
      cut_.clear();
      addWordsOfPiece(entry.piece(), cut_);
      entry.words_begin = static_cast<std::uint32_t>(pieces.words().size());
      entry.words_count = static_cast<std::uint32_t>(cut_.size());
      for (std::string& word : cut_) pieces.words().push_back(words.idOf(std::move(word)));
    }
    if (repost) return;
    for (std::uint32_t i = 0; i < entry.words_count; ++i) {
      tally_.add(pieces.words()[entry.words_begin + i], words);
    }
  });
}

TextCounts TextCounter::finish() && {
  TextCounts counts;
  if (dictionary_ != nullptr) {
    counts.content_words = tally_.listed(dictionary_->words);
    // Each table is let go as soon as the next is made, so that no more
    // than two are ever held (the dictionary once no analysis shares it).
    tally_ = {};
    slots_ = {};
    const std::vector<PieceTable::Entry>& entries = dictionary_->pieces.entries();
    if (shared_) {
      counts.words.reserve(counted_.size());
      for (const Counted& piece : counted_) {
        counts.words.emplace(entries[piece.piece].piece(), piece.count);
      }
    } else {
      counts.words.reserve(entries.size());
      for (const PieceTable::Entry& entry : entries)
        counts.words.emplace(entry.piece(), entry.count);
    }
    counted_ = {};
    dictionary_.reset();
  } else {
    counts.words = std::move(words_);
  }
  counts.hashtags = hashtagsOf(counts.words);
  return counts;
}

}  // namespace flockscope

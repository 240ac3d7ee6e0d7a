/*
 * Cleans up and completes posts already in memory. Order matters: newestFirstOnce sorts by falling
 * id, and dropEarlierVersions relies on that order for its binary searches. placeNotes takes posts
 * in whatever order: it compares them by the text comparableText gives, measures likeness with
 * sharedBeginning and writes the winning note's text back escaped. No state is kept between calls.
 */
#include "sources/archiveRules.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "records/jsonReading.h"
#include "records/statusMembers.h"

namespace flockscope {
namespace {

// Whether `posts`, newest first, has a post of `id`.
bool has(const std::vector<Tweet>& posts, std::int64_t id) {
  // The comparator is turned round because ids fall along the list; on posts in another order the
  // search could miss an id that is there.
  auto it =
      std::lower_bound(posts.begin(), posts.end(), id,
                       [](const Tweet& post, std::int64_t wanted) { return post.id > wanted; });
  return it != posts.end() && it->id == id;
}

std::string escapeNote(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::vector<std::int64_t> earlierVersions(const std::vector<EditChain>& chains,
                                          const std::function<bool(std::int64_t)>& in_archive) {
  std::vector<std::int64_t> earlier;
  for (const EditChain& chain : chains) {
    // The post listing the chain starts as newest without being looked up; another version
    // replaces it only if higher and held. With post 10, versions 10, 11 and 12 and an archive
    // holding 10 and 11, the newest is 11 and the result is 10 and 12.
    std::int64_t newest = chain.post;
    for (std::int64_t id : chain.versions) {
      if (id > newest && in_archive(id)) newest = id;
    }
    for (std::int64_t id : chain.versions) {
      if (id != newest) earlier.push_back(id);
    }
    if (chain.post != newest) earlier.push_back(chain.post);
  }
  std::sort(earlier.begin(), earlier.end());
  earlier.erase(std::unique(earlier.begin(), earlier.end()), earlier.end());
  return earlier;
}

void dropEarlierVersions(std::vector<Tweet>& posts, const std::vector<EditChain>& chains) {
  // Gathered in full before anything is erased, as has searches posts while the list is built.
  std::vector<std::int64_t> earlier =
      earlierVersions(chains, [&](std::int64_t id) { return has(posts, id); });
  if (earlier.empty()) return;
  std::erase_if(posts, [&](const Tweet& post) {
    return std::binary_search(earlier.begin(), earlier.end(), post.id);
  });
}

std::string comparableText(std::string_view text) {
  // Each round drops one mention and the blanks after it: "@ann @bob hi" becomes "hi". A lone @, a
  // mention followed by something other than a blank, or one that ends the text stops the loop and
  // stays.
  while (text.starts_with('@')) {
    std::size_t end = 1;
    while (end < text.size() && isNameCharacter(text[end])) ++end;
    if (end == 1 || end == text.size() || !isJsonBlank(text[end])) break;
    while (end < text.size() && isJsonBlank(text[end])) ++end;
    text.remove_prefix(end);
  }
  std::string plain;
  plain.reserve(text.size());
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (auto [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          plain += c;
          // Going past the whole entity decodes it once only: "&amp;lt;" gives "&lt;", not "<".
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) plain += text[i++];
  }
  return plain;
}

std::size_t sharedBeginning(std::string_view a, std::string_view b) {
  std::size_t bytes = 0;
  std::size_t limit = std::min(a.size(), b.size());
  while (bytes < limit && a[bytes] == b[bytes]) ++bytes;
  // Back to the start of a character cut in the middle.
  while (bytes > 0 && bytes < limit && (static_cast<unsigned char>(a[bytes]) & 0xC0) == 0x80) {
    // Two characters can differ in their last byte alone: é (C3 A9) and è (C3 A8) share one byte,
    // and stepping back makes that none.
    --bytes;
  }
  std::size_t characters = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(a[i]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

void placeNotes(std::vector<Tweet>& posts, const std::vector<Note>& notes) {
  if (notes.empty()) return;
  // The posts created in a second some note was, by second and then by
  // comparable text: of them, the ones sharing the longest beginnings with
  // a note stand next to where the note's text would be. The characters
  // shared grow with the bytes shared, so the two that share most are among
  // the two on either side of that place.
  std::unordered_set<std::int64_t> note_seconds;
  for (const Note& note : notes) note_seconds.insert(note.second);
  struct Candidate {
    std::int64_t second;
    std::string text;  // comparableText
    std::size_t post;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const std::optional<std::chrono::sys_seconds>& time = posts[i].time;
    std::int64_t second = time ? time->time_since_epoch().count() : 0;
    // A post without a time has second 0 here, so time is tested as well, or it would match a note
    // of the epoch.
    if (time && note_seconds.contains(second)) {
      candidates.push_back({second, comparableText(posts[i].text), i});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.second, a.text, a.post) < std::tie(b.second, b.text, b.post);
  });
  struct Placement {
    std::size_t note;
    std::size_t shared;
  };
  std::unordered_map<std::size_t, Placement> placed;  // by post
  for (std::size_t n = 0; n < notes.size(); ++n) {
    const Note& note = notes[n];
    auto first = std::lower_bound(
        candidates.begin(), candidates.end(), note.second,
        [](const Candidate& candidate, std::int64_t second) { return candidate.second < second; });
    auto last = std::upper_bound(
        first, candidates.end(), note.second,
        [](std::int64_t second, const Candidate& candidate) { return second < candidate.second; });
    if (first == last) continue;
    auto at = std::lower_bound(first, last, std::string_view(note.text),
                               [](const Candidate& candidate, std::string_view text) {
                                 return std::string_view(candidate.text) < text;
                               });
    // Shared counts of 30, 45 and 45 leave best_shared and runner_up both at 45, a tie that places
    // nothing.
    std::size_t best = 0, best_shared = 0, runner_up = 0;
    auto consider = [&](const Candidate& candidate) {
      std::size_t shared = sharedBeginning(candidate.text, note.text);
      if (shared > best_shared) {
        runner_up = best_shared;
        best_shared = shared;
        best = candidate.post;
      } else {
        runner_up = std::max(runner_up, shared);
      }
    };
    // Two are taken on each side, since the best and the runner-up may both stand on one side; the
    // min keeps the range within this second's candidates.
    auto from = at - std::min<std::ptrdiff_t>(at - first, 2);
    auto to = at + std::min<std::ptrdiff_t>(last - at, 2);
    for (auto it = from; it != to; ++it) consider(*it);
    if (best_shared < kNoteShared || best_shared == runner_up) continue;
    auto [entry, inserted] = placed.try_emplace(best, Placement{n, best_shared});
    // Only a strictly larger share replaces an earlier note, so of equals the first in notes
    // stays.
    if (!inserted && best_shared > entry->second.shared) entry->second = {n, best_shared};
  }
  for (auto& [post, placement] : placed) {
    posts[post].text = escapeNote(notes[placement.note].text);
  }
}

void newestFirstOnce(std::vector<Tweet>& posts) {
  auto newer = [](const Tweet& a, const Tweet& b) { return a.id > b.id; };
  // Neighbours with one id also pass this test, so duplicates are still removed below.
  if (!std::is_sorted(posts.begin(), posts.end(), newer)) {
    // Stable, so that of posts with one id the first given stays in front, which is the one unique
    // keeps.
    std::stable_sort(posts.begin(), posts.end(), newer);
  }
  posts.erase(std::unique(posts.begin(), posts.end(),
                          [](const Tweet& a, const Tweet& b) { return a.id == b.id; }),
              posts.end());
}

}  // namespace flockscope

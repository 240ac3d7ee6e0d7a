// A post: what every source of the program reads into, the store keeps and
// every analysis counts. It belongs to no source: the readers of each record
// shape fill it, once, and nothing after them reads a source's own text.
#ifndef FLOCKSCOPE_MODEL_TWEET_H_
#define FLOCKSCOPE_MODEL_TWEET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace flockscope {

// How a post's `source` names the client it was posted with.
enum class SourceForm : std::uint8_t {
  kAnchor,  // an HTML anchor whose text is the name (user timeline, version 1.1)
  kName,    // the name itself (version 2)
  kAbsent,  // no client is known: the answer had no source (version 2)
};

// What a post is. A repost (retweet) passes on another account's post; a
// reply answers one; a quote comments on one it embeds.
enum class PostKind : std::uint8_t { kOriginal, kReply, kRetweet, kQuote };

// One post of an account. Missing or null members stay empty / 0; counts the
// source does not give stay absent.
struct Tweet {
  // The time as a status of the user timeline writes it ("Thu Dec 10
  // 20:53:00 +0000 2015"), kept as received where a source gives that form,
  // for the text report prints it unchanged; empty for other sources.
  std::string created_at{};
  std::int64_t id = 0;
  std::string source{};  // names the posting client, as source_form says
  std::string text{};
  SourceForm source_form = SourceForm::kAnchor;
  PostKind kind = PostKind::kOriginal;    // see postKind
  std::string reply_to{};                 // screen name of the account replied to
  std::vector<std::string> mentions{};    // screen names mentioned, as written
  std::vector<std::string> links{};       // the expanded URLs of the links, as given
  std::optional<std::int64_t> likes{};    // favourites
  std::optional<std::int64_t> reposts{};  // reposts of this post
  std::string lang{};                     // the source's language code ("en", "und")
  std::string reposted{};                 // of a repost: the account reposted
  // Whose post: the author's user id where the status names it (version 1.1
  // user.id_str), else 0.
  std::int64_t user_id = 0;
  // When it was posted, as its reader read it; absent when its source gave
  // no time it could read.
  std::optional<std::chrono::sys_seconds> time{};
  // The kind, and the accounts replied to and reposted, were inferred by
  // the reader for lack of the source's signs (an archive's post told from
  // its text and links; a reply's account taken from a leading mention),
  // rather than stated by the source; a stated read replaces them.
  bool kind_inferred = false;
  // When its like and repost counts were read from the service; absent
  // when unknown (a file's post, one stored before that was kept).
  std::optional<std::chrono::sys_seconds> counts_read_at{};
  std::string url{};  // the post's own address, where its network gives one

  bool operator==(const Tweet&) const = default;
};

// Calls visit(name, member) for every member of `tweet` in declaration order:
// the one list of a post's members, for whatever treats them all alike
// (copies, rows, sizes, test messages). `TweetRef` is Tweet or const Tweet.
template <class TweetRef, class Visit>
requires std::is_same_v<std::remove_const_t<TweetRef>, Tweet>
constexpr void forEachMember(TweetRef& tweet, Visit&& visit) {
  visit("created_at", tweet.created_at);
  visit("id", tweet.id);
  visit("source", tweet.source);
  visit("text", tweet.text);
  visit("source_form", tweet.source_form);
  visit("kind", tweet.kind);
  visit("reply_to", tweet.reply_to);
  visit("mentions", tweet.mentions);
  visit("links", tweet.links);
  visit("likes", tweet.likes);
  visit("reposts", tweet.reposts);
  visit("lang", tweet.lang);
  visit("reposted", tweet.reposted);
  visit("user_id", tweet.user_id);
  visit("time", tweet.time);
  visit("kind_inferred", tweet.kind_inferred);
  visit("counts_read_at", tweet.counts_read_at);
  visit("url", tweet.url);
}

// The kind of a post from the facts a source gives: a repost above a reply,
// a reply above a quote, a quote above an original post. A source may know
// that a post answers another without knowing the account it answers.
constexpr PostKind postKindOf(bool is_retweet, bool is_reply, bool is_quote) {
  if (is_retweet) return PostKind::kRetweet;
  if (is_reply) return PostKind::kReply;
  if (is_quote) return PostKind::kQuote;
  return PostKind::kOriginal;
}

// The same, a reply being a post with a non-empty reply target.
constexpr PostKind postKind(bool is_retweet, std::string_view reply_to, bool is_quote) {
  return postKindOf(is_retweet, !reply_to.empty(), is_quote);
}

// Whether `text` is a repost written out: it begins "RT @".
constexpr bool isRepostText(std::string_view text) { return text.starts_with("RT @"); }

// Of a text "RT @name: ...": "name"; of any other text: empty.
constexpr std::string_view repostedName(std::string_view text) {
  if (!isRepostText(text)) return {};
  text.remove_prefix(4);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  return text.substr(0, colon);
}

// Merges `copy`, another read of the post `held`, into it by the rule the
// store keeps between reads: the members `held` lacks (empty, absent, 0)
// are filled in and the ones it knows stay, but the counts, of which the
// higher stays, and the kind: a stated one replaces an inferred one, with
// the accounts replied to and reposted (kind_inferred). The client's form
// goes with the client; of the times the counts were read, the later stays.
void mergeCopy(Tweet& held, const Tweet& copy);

// The time of `tweet` as the text report writes it: its created_at where the
// source gave one, else its time in that form ("Www Mmm dd hh:mm:ss +0000
// yyyy", UTC), else empty.
std::string createdAtText(const Tweet& tweet);

// What a string holds outside itself: its characters, when they do not fit
// in it.
std::size_t heapBytes(const std::string& text);
// What a post holds outside its record: the characters of its strings that
// do not fit in them, and its lists.
std::size_t heapBytes(const Tweet& tweet);
// What a post holds in memory: its record and heapBytes.
std::size_t heldBytes(const Tweet& tweet);

}  // namespace flockscope

#endif  // FLOCKSCOPE_MODEL_TWEET_H_

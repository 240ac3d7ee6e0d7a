// The records of the user-timeline exchange: the query of one request, one
// decoded status and the service's error answer.
#ifndef FLOCKSCOPE_API_TIMELINE_H_
#define FLOCKSCOPE_API_TIMELINE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope {

// How a record's `source` names the client it was posted with.
enum class SourceForm : std::uint8_t {
  kAnchor,  // an HTML anchor whose text is the name (user timeline, version 1.1)
  kName,    // the name itself (version 2)
  kAbsent,  // no client is known: the answer had no source (version 2)
};

// What a post is. A repost (retweet) passes on another account's post; a
// reply answers one; a quote comments on one it embeds.
enum class PostKind : std::uint8_t { kOriginal, kReply, kRetweet, kQuote };

// One status of a user timeline. Missing or null members stay empty / 0;
// counts the source does not give stay absent.
struct Tweet {
  std::string created_at;  // e.g. "Thu Dec 10 20:53:00 +0000 2015", as received
  std::int64_t id = 0;
  std::string source;  // names the posting client, as source_form says
  std::string text;
  SourceForm source_form = SourceForm::kAnchor;
  PostKind kind = PostKind::kOriginal;    // see postKind
  std::string reply_to{};                 // screen name of the account replied to
  std::vector<std::string> mentions{};    // screen names mentioned, as written
  std::vector<std::string> links{};       // the expanded URLs of the links, as given
  std::optional<std::int64_t> likes{};    // favourites
  std::optional<std::int64_t> reposts{};  // retweets of this post
  std::string lang{};                     // the source's language code ("en", "und")
  std::string reposted{};                 // of a repost: the name after "RT @" up to ":"
  // Whose post: the author's user id where the status names it (version
  // 1.1 user.id_str), else 0.
  std::int64_t user_id = 0;
};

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

// Of a text "RT @name: ...": "name"; of any other text: empty.
constexpr std::string_view repostedName(std::string_view text) {
  if (!text.starts_with("RT @")) return {};
  text.remove_prefix(4);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  return text.substr(0, colon);
}

// What a status holds in memory, about: the record and the text of its
// strings and lists.
inline std::size_t heldBytes(const Tweet& tweet) {
  std::size_t bytes = sizeof(Tweet) + tweet.created_at.capacity() + tweet.source.capacity() +
                      tweet.text.capacity() + tweet.reply_to.capacity() + tweet.lang.capacity() +
                      tweet.reposted.capacity();
  for (const std::vector<std::string>* names : {&tweet.mentions, &tweet.links}) {
    bytes += names->capacity() * sizeof(std::string);
    for (const std::string& name : *names) bytes += name.capacity();
  }
  return bytes;
}

// Parameters of one request. A key whose value is 0 or empty is not sent.
struct TimelineQuery {
  std::string screen_name;
  std::int64_t count = 0;
  std::int64_t max_id = 0;
  // Sends tweet_mode=extended, so that full_text holds the untruncated text.
  bool full_text = false;
  std::int64_t since_id = 0;  // only statuses above this id
};

// The JSON body of an answer outside 200-299.
struct ServiceError {
  struct Entry {
    std::int64_t code = 0;
    std::string message;
  };
  std::vector<Entry> errors;

  // "twitter: <code> <message>" of the first entry; requires an entry.
  std::string text() const;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TIMELINE_H_

/*
 * Turns Bluesky's JSON answers into a profile, a page of posts or a Failure. Both decoders hand a
 * status outside 200-299 to blueskyFailure and otherwise parse the body once; the feed decoder
 * then builds one Tweet per item through the small readers below. Those readers return views into
 * the parser's buffers, so text that must outlive the next parse is copied into the records.
 * Missing optional members leave their fields unset, while an item without a post record fails the
 * whole page.
 */
#include "api/decodeBluesky.h"

#include <simdjson.h>

#include <utility>

#include "api/blueskyLinks.h"
#include "base/ascii.h"
#include "base/isoTime.h"
#include "records/jsonReading.h"

namespace flockscope {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::size_t npos = std::string_view::npos;

// The text member `key` of `from`; empty when absent, null or not a text.
std::string_view textAt(object from, std::string_view key) {
  // An absent key needs no test of its own: simdjson carries the lookup error through to get(),
  // which then returns it. The view lives only until the parser's next answer.
  std::string_view text;
  if (from[key].get_string().get(text)) return {};
  return text;
}

// The object member `key` of `from`, if it is one.
std::optional<object> objectAt(object from, std::string_view key) {
  object found;
  if (from[key].get_object().get(found)) return std::nullopt;
  return found;
}

// The integer member `key` of `from`, if it is one.
std::optional<std::int64_t> countAt(object from, std::string_view key) {
  std::int64_t count = 0;
  // A number written with a fraction or exponent, such as 3.0, is not an integer to simdjson and
  // gives none, as does one beyond int64.
  if (from[key].get_int64().get(count)) return std::nullopt;
  return count;
}

// The record key of an at:// address ("at://DID/COLLECTION/KEY").
std::string_view recordKeyOf(std::string_view uri) {
  if (!uri.starts_with("at://")) return {};
  std::size_t slash = uri.rfind('/');
  return slash < 5 ? std::string_view() : uri.substr(slash + 1);
}

// An id in time order for a post whose record key is no TID: as a TID of
// its time would be (microseconds since the epoch, shifted past the 10 bits
// of a clock id).
std::int64_t idOfTime(std::optional<std::int64_t> seconds) {
  // 0 stands for no usable time. Otherwise the multiplication comes before the shift: 1 second is
  // 1,000,000 microseconds, and shifted by 10 bits it is 1,024,000,000.
  if (!seconds || *seconds < 0 || *seconds > 253402300799) return 0;
  return *seconds * 1'000'000 << 10;
}

// A record key safe in an address: 1 to 512 of "A-Za-z0-9._:~-".
bool isRecordKey(std::string_view key) {
  // "." and ".." consist of allowed characters but are refused, because as path segments of a URL
  // they would be resolved away and lead to another page.
  if (key.empty() || key.size() > 512 || key == "." || key == "..") return false;
  for (char c : key) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && std::string_view("._:~-").find(c) == npos) {
      return false;
    }
  }
  return true;
}
// The mentions and links of a record's facets: a mention is the text it
// spans (bytes of the UTF-8 text), its "@" dropped; a link is its uri.
void readFacets(object record, std::string_view text, Tweet& post) {
  // A facet or feature of the wrong shape is skipped rather than failing the post. Links need no
  // index, so only mentions depend on it.
  simdjson::dom::array facets;
  if (record["facets"].get_array().get(facets)) return;
  for (element facet : facets) {
    object members;
    if (facet.get_object().get(members)) continue;
    std::optional<object> index = objectAt(members, "index");
    simdjson::dom::array features;
    if (members["features"].get_array().get(features)) continue;
    for (element feature : features) {
      object kind;
      if (feature.get_object().get(kind)) continue;
      std::string_view type = textAt(kind, "$type");
      if (type == "app.bsky.richtext.facet#link") {
        if (std::string_view uri = textAt(kind, "uri"); !uri.empty()) post.links.emplace_back(uri);
      } else if (type == "app.bsky.richtext.facet#mention" && index) {
        std::optional<std::int64_t> start = countAt(*index, "byteStart");
        std::optional<std::int64_t> end = countAt(*index, "byteEnd");
        // The order matters: once start is known to be at least 0 and end greater than start, the
        // casts to unsigned cannot wrap. In "hi @ann.example", start 3 and end 15 pass, the size
        // being 15, and the 12 bytes between them give "ann.example".
        if (!start || !end || *start < 0 || *end <= *start ||
            static_cast<std::uint64_t>(*end) > text.size()) {
          continue;
        }
        std::string_view shown =
            text.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(*end - *start));
        if (shown.starts_with('@')) shown.remove_prefix(1);
        if (!shown.empty()) post.mentions.emplace_back(shown);
      }
    }
  }
}

// Whether a record's embed quotes a record, and the link of an external one.
bool readEmbed(object record, Tweet& post) {
  std::optional<object> embed = objectAt(record, "embed");
  if (!embed) return false;
  std::string_view type = textAt(*embed, "$type");
  if (type == "app.bsky.embed.external") {
    if (std::optional<object> external = objectAt(*embed, "external")) {
      if (std::string_view uri = textAt(*external, "uri"); !uri.empty()) {
        post.links.emplace_back(uri);
      }
    }
  }
  return type == "app.bsky.embed.record" || type == "app.bsky.embed.recordWithMedia";
}

// One feed item as a post; a failure for an item without its post.
Result<Tweet> readItem(element item) {
  object members;
  if (item.get_object().get(members))
    return std::unexpected(decodeFailure("a feed item is not an object"));
  std::optional<object> view = objectAt(members, "post");
  std::optional<object> record = view ? objectAt(*view, "record") : std::nullopt;
  if (!record) return std::unexpected(decodeFailure("a feed item has no post record"));
  Tweet post;
  post.source_form = SourceForm::kAbsent;
  post.text.assign(textAt(*record, "text"));
  std::string_view handle;
  if (std::optional<object> author = objectAt(*view, "author")) handle = textAt(*author, "handle");
  std::string_view key = recordKeyOf(textAt(*view, "uri"));
  std::optional<std::int64_t> seconds = blueskyTimeSeconds(textAt(*record, "createdAt"));
  // The record key gives the id where it is a TID; otherwise the creation time does, and without
  // either the id is 0.
  post.id = tidValue(key).value_or(idOfTime(seconds));
  // Both parts go into the address unescaped, so it is built only when each passes its check;
  // otherwise url stays as it was.
  if (isBlueskyName(handle) && isRecordKey(key)) {
    post.url = "https://bsky.app/profile/" + std::string(handle) + "/post/" + std::string(key);
  }
  simdjson::dom::array langs;
  if (!(*record)["langs"].get_array().get(langs) && langs.size() != 0) {
    std::string_view lang;
    if (!langs.at(0).get_string().get(lang)) post.lang.assign(lang);
  }
  post.likes = countAt(*view, "likeCount");
  post.reposts = countAt(*view, "repostCount");
  // The facets' byte offsets refer to the text, so post.text must be set before this call and stay
  // unchanged during it.
  readFacets(*record, post.text, post);
  const bool quote = readEmbed(*record, post);
  // The record itself decides whether this is a reply. The parent's handle comes from the feed
  // item beside it, so a reply whose parent is not given keeps its kind but has no reply_to.
  const bool reply = objectAt(*record, "reply").has_value();
  if (reply) {
    std::optional<object> thread = objectAt(members, "reply");
    std::optional<object> parent = thread ? objectAt(*thread, "parent") : std::nullopt;
    std::optional<object> parent_author = parent ? objectAt(*parent, "author") : std::nullopt;
    if (parent_author) post.reply_to.assign(textAt(*parent_author, "handle"));
  }
  bool repost = false;
  // A repost takes its id and time from the repost, while url and text remain those of the post.
  // Overwriting seconds means an unreadable indexedAt leaves the time unset instead of falling
  // back to the post's creation. Reasons of other types change nothing.
  if (std::optional<object> reason = objectAt(members, "reason")) {
    if (textAt(*reason, "$type") == "app.bsky.feed.defs#reasonRepost") {
      repost = true;
      post.reposted.assign(handle);
      seconds = blueskyTimeSeconds(textAt(*reason, "indexedAt"));
      post.id = tidValue(recordKeyOf(textAt(*reason, "uri"))).value_or(idOfTime(seconds));
    }
  }
  if (seconds) post.time = std::chrono::sys_seconds(std::chrono::seconds(*seconds));
  post.kind = postKindOf(repost, reply, quote);
  // Must follow the reply step above, which may have filled in the parent of the reposted post.
  if (repost) post.reply_to.clear();
  return post;
}

// The error name and message of a failed answer's body, where it gives them.
std::pair<std::string, std::string> errorOf(AnswerParser& parser, const std::string& body) {
  Result<element> root = parseFirstValue(parser.json(), body);
  object members;
  if (!root || root->get_object().get(members)) return {};
  return {std::string(textAt(members, "error")), std::string(textAt(members, "message"))};
}

}  // namespace

std::optional<std::int64_t> blueskyTimeSeconds(std::string_view text) {
  if (text.ends_with('Z') || text.ends_with('z')) {
    std::string utc(text);
    utc.back() = 'Z';
    return isoTimeSeconds(utc, IsoTimeRules::kLenient);
  }
  // "...+HH:MM" or "...-HH:MM".
  if (text.size() < 7 || text[text.size() - 3] != ':') return std::nullopt;
  char sign = text[text.size() - 6];
  auto digit = [&](std::size_t from_end) { return text[text.size() - from_end] - '0'; };
  for (std::size_t at : {5u, 4u, 2u, 1u}) {
    if (digit(at) < 0 || digit(at) > 9) return std::nullopt;
  }
  // Also turns away a time without a zone: in "2024-05-01T12:00:00" the colon and digits fit, but
  // the character in the sign's place is a colon.
  if (sign != '+' && sign != '-') return std::nullopt;
  int offset = ((digit(5) * 10 + digit(4)) * 60 + digit(2) * 10 + digit(1)) * 60;
  std::string utc(text.substr(0, text.size() - 6));
  utc += 'Z';
  std::optional<std::int64_t> local = isoTimeSeconds(utc, IsoTimeRules::kLenient);
  if (!local) return std::nullopt;
  // The local time was read as if it were UTC, so the offset is taken back out: 12:00:00+02:00 has
  // the offset 7200 seconds and becomes 10:00:00 UTC.
  return sign == '+' ? *local - offset : *local + offset;
}

Result<BlueskyProfile> decodeBlueskyProfile(AnswerParser& parser, long status,
                                            const std::string& body, std::string_view actor) {
  if (status < 200 || status > 299) {
    return std::unexpected(blueskyFailure(parser, status, body, actor));
  }
  Result<element> root = parseFirstValue(parser.json(), body);
  if (!root) return std::unexpected(root.error());
  object members;
  if (root->get_object().get(members)) {
    return std::unexpected(decodeFailure("the profile is not a JSON object"));
  }
  BlueskyProfile profile{std::string(textAt(members, "did")),
                         std::string(textAt(members, "handle"))};
  // The DID is required, but a handle that fails its check is only cleared and the profile still
  // returned.
  if (!isBlueskyDid(profile.did)) {
    return std::unexpected(decodeFailure("the profile has no DID"));
  }
  if (!isBlueskyHandle(profile.handle)) profile.handle.clear();
  return profile;
}

Result<BlueskyFeedPage> decodeBlueskyFeed(AnswerParser& parser, long status,
                                          const std::string& body) {
  if (status < 200 || status > 299) return std::unexpected(blueskyFailure(parser, status, body));
  Result<element> root = parseFirstValue(parser.json(), body);
  if (!root) return std::unexpected(root.error());
  object members;
  simdjson::dom::array feed;
  // members is filled by the first test, and the second runs only when that one succeeded.
  if (root->get_object().get(members) || members["feed"].get_array().get(feed)) {
    return std::unexpected(decodeFailure("undecodable feed (HTTP status " + std::to_string(status) +
                                         "): no \"feed\" array"));
  }
  if (feed.size() > kMaxStatusesPerAnswer) {
    return std::unexpected(
        Failure{Failure::Kind::kLimit,
                "answer holds more than " + std::to_string(kMaxStatusesPerAnswer) + " statuses"});
  }
  BlueskyFeedPage page;
  page.posts.reserve(feed.size());
  for (element item : feed) {
    Result<Tweet> post = readItem(item);
    if (!post) return std::unexpected(post.error());
    page.posts.push_back(std::move(*post));
  }
  std::string_view cursor;
  // An absent, null or empty cursor leaves page.cursor unset, so a cursor that is set has text.
  if (!members["cursor"].get_string().get(cursor) && !cursor.empty()) page.cursor.emplace(cursor);
  return page;
}

// The order of the cases decides the kind: 429 is a rate limit whatever the body says, then comes
// the missing account, then a bare HTTP status when the body names nothing. "Not found" in a
// message counts only with 400 or 404, so a 500 with that wording stays a general service failure.
Failure blueskyFailure(AnswerParser& parser, long status, const std::string& body,
                       std::string_view actor) {
  auto [error, message] = errorOf(parser, body);
  if (status == 429) {
    return Failure{Failure::Kind::kRateLimited,
                   message.empty() ? "HTTP status 429" : std::move(message)};
  }
  const bool not_found = lowerAscii(message).find("not found") != std::string::npos;
  if (error == "ActorNotFound" || ((status == 400 || status == 404) && not_found)) {
    std::string message_text = "bluesky: no such account";
    if (!actor.empty()) message_text += ": " + std::string(actor);
    return Failure{Failure::Kind::kService, std::move(message_text)};
  }
  if (error.empty() && message.empty()) {
    return Failure{Failure::Kind::kHttpStatus, "HTTP status " + std::to_string(status)};
  }
  // At least one of the two is non-empty here. Error "InvalidRequest" with message "bad limit"
  // gives "bluesky: InvalidRequest: bad limit"; either alone follows the prefix directly.
  return Failure{Failure::Kind::kService,
                 "bluesky: " + (error.empty()     ? message
                                : message.empty() ? error
                                                  : error + ": " + message)};
}

}  // namespace flockscope

#include "api/decodeMastodon.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "api/exchange.h"
#include "api/mastodonContent.h"
#include "base/decimalId.h"
#include "base/isoTime.h"
#include "records/jsonReading.h"
#include "records/recordMembers.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

// Member `key` of `value`, when `value` is an object that has it, not null.
std::optional<element> memberOf(element value, std::string_view key) {
  element member;
  if (!value.is_object() || value[key].get(member) || member.is_null()) return std::nullopt;
  return member;
}

// The string member `key` of `value`; empty when it has none.
std::string_view textOf(element value, std::string_view key) {
  std::optional<element> member = memberOf(value, key);
  std::string_view text;
  if (!member || member->get_string().get(text)) return {};
  return text;
}

// The `error` of the JSON object of `body`; empty when it gives none.
std::string errorText(AnswerParser& parser, const HttpReply& reply) {
  Result<element> root = parseFirstValue(parser.json(), reply.body);
  if (!root) return {};
  return std::string(textOf(*root, "error"));
}

Failure undecodable(std::string_view what, long status, const Failure& failure) {
  if (failure.kind != Failure::Kind::kDecode) return failure;
  return decodeFailure("undecodable " + std::string(what) + " (HTTP status " +
                       std::to_string(status) + "): " + failure.message);
}

// Reads the content of `status` into the text and links of `tweet`, its
// card's address after them, and its mentions; why it does not fit, if it
// does not.
std::optional<std::string> readWords(element status, Tweet& tweet) {
  std::string_view html;
  if (std::optional<element> content = memberOf(status, "content")) {
    if (content->get_string().get(html)) return "member \"content\" has the wrong type";
  }
  StatusContent read = readStatusContent(html);
  tweet.text = std::move(read.text);
  tweet.links = std::move(read.links);
  std::optional<element> card = memberOf(status, "card");
  if (std::string_view address = card ? textOf(*card, "url") : std::string_view();
      !address.empty() && std::ranges::find(tweet.links, address) == tweet.links.end()) {
    tweet.links.emplace_back(address);
  }
  tweet.mentions.clear();
  if (std::optional<element> mentions = memberOf(status, "mentions")) {
    readNames(*mentions, "acct", tweet.mentions);
  }
  return std::nullopt;
}

// The account a reply of `status` answers: the mention whose id is its
// in_reply_to_account_id, else its author when that is the author's id;
// empty when neither is.
std::string_view repliedAccount(element status) {
  std::string_view replied = textOf(status, "in_reply_to_account_id");
  if (replied.empty()) return {};
  simdjson::dom::array mentions;
  if (std::optional<element> list = memberOf(status, "mentions");
      list && !list->get_array().get(mentions)) {
    for (element mention : mentions) {
      if (textOf(mention, "id") == replied) return textOf(mention, "acct");
    }
  }
  std::optional<element> author = memberOf(status, "account");
  if (author && textOf(*author, "id") == replied) return textOf(*author, "acct");
  return {};
}

// Reads the members of `status` that never refuse it into `tweet`.
void readFacts(element status, Tweet& tweet) {
  tweet.lang.assign(textOf(status, "language"));
  tweet.url.assign(textOf(status, "url"));
  if (std::optional<element> likes = memberOf(status, "favourites_count")) {
    tweet.likes = readCount(*likes, CountForm::kInteger);
  }
  if (std::optional<element> reposts = memberOf(status, "reblogs_count")) {
    tweet.reposts = readCount(*reposts, CountForm::kInteger);
  }
  std::optional<element> application = memberOf(status, "application");
  std::string_view client = application ? textOf(*application, "name") : std::string_view();
  tweet.source.assign(client);
  tweet.source_form = client.empty() ? SourceForm::kAbsent : SourceForm::kName;
  bool is_reply = !textOf(status, "in_reply_to_id").empty();
  if (is_reply) tweet.reply_to.assign(repliedAccount(status));
  bool is_quote = memberOf(status, "quote").has_value();
  tweet.kind = postKindOf(false, is_reply, is_quote);
}

// Reads the reblogged status `reblog` into `tweet`, a repost of it.
std::optional<std::string> readReblog(element reblog, Tweet& tweet) {
  if (!reblog.is_object()) return "member \"reblog\" is not an object";
  if (std::optional<std::string> why = readWords(reblog, tweet)) return "reblog " + *why;
  tweet.kind = PostKind::kRetweet;
  tweet.reply_to.clear();
  std::optional<element> author = memberOf(reblog, "account");
  tweet.reposted.assign(author ? textOf(*author, "acct") : std::string_view());
  if (tweet.lang.empty()) tweet.lang.assign(textOf(reblog, "language"));
  if (tweet.url.empty()) tweet.url.assign(textOf(reblog, "url"));
  return std::nullopt;
}

// Reads the id and time of `status` into `tweet`; why they do not fit, if
// they do not.
std::optional<std::string> readIdAndTime(element status, Tweet& tweet) {
  element id;
  std::string_view id_text;
  if (status["id"].get(id) || id.get_string().get(id_text)) return "has no id string";
  std::optional<std::int64_t> number = parseDecimalId(id_text);
  if (!number) return "member \"id\" is not decimal digits within int64 range";
  tweet.id = *number;
  if (std::optional<element> created = memberOf(status, "created_at")) {
    std::string_view time;
    if (created->get_string().get(time)) return "member \"created_at\" has the wrong type";
    std::optional<std::int64_t> seconds = isoTimeSeconds(time, IsoTimeRules::kExact);
    if (!seconds) return "member \"created_at\" is not a valid time";
    tweet.time = std::chrono::sys_seconds{std::chrono::seconds{*seconds}};
  }
  return std::nullopt;
}

// Reads status `index` of a page into `tweet`.
std::optional<Failure> readStatus(element status, std::size_t index, Tweet& tweet) {
  std::string where = "status " + std::to_string(index);
  if (!status.is_object()) return decodeFailure(where + " is not an object");
  std::optional<std::string> why = readIdAndTime(status, tweet);
  if (!why) why = readWords(status, tweet);
  if (!why) {
    readFacts(status, tweet);
    if (std::optional<element> reblog = memberOf(status, "reblog"))
      why = readReblog(*reblog, tweet);
  }
  if (why) return decodeFailure(where + ": " + *why);
  return std::nullopt;
}

Result<std::vector<Tweet>> readStatuses(simdjson::dom::parser& parser, const std::string& body) {
  Result<element> root = parseFirstValue(parser, body);
  if (!root) return std::unexpected(root.error());
  simdjson::dom::array statuses;
  if (root->get_array().get(statuses)) {
    return std::unexpected(decodeFailure("the answer is not a JSON array"));
  }
  static_assert(kMaxStatusesPerPage == 1000, "the failure text names the limit");
  if (statuses.size() > kMaxStatusesPerPage) {
    return std::unexpected(Failure{Failure::Kind::kLimit, "answer holds more than 1000 statuses"});
  }
  std::vector<Tweet> tweets;
  tweets.reserve(statuses.size());
  std::size_t index = 0;
  for (element status : statuses) {
    if (std::optional<Failure> failure = readStatus(status, index++, tweets.emplace_back())) {
      return std::unexpected(*failure);
    }
  }
  return tweets;
}

}  // namespace

// The failure of an answer outside 200-299 about the account `name`, in
// this program's words:
// - 404: kService "mastodon: no such account: USER@SERVER";
// - 401, 403 and 422 (the server wants a login): kService "SERVER does not
//   allow reading its API without logging in";
// - 429: kRateLimited, "mastodon: " and the body's `error` or "HTTP status
//   429", and where the X-RateLimit-Reset header holds an ISO time
//   ("2024-05-01T12:35:00.000Z") that time as the reset, " (limit resets at
//   HH:MM:SS UTC)" added;
// - any other: kService "mastodon: " and the body's `error` where it gives
//   one, else kHttpStatus "HTTP status <status>".
Failure mastodonFailure(AnswerParser& parser, const HttpReply& reply, const MastodonName& name) {
  long status = reply.status;
  if (status == 404) {
    return Failure{Failure::Kind::kService,
                   "mastodon: no such account: " + name.user + "@" + name.server};
  }
  if (status == 401 || status == 403 || status == 422) {
    return Failure{Failure::Kind::kService,
                   name.server + " does not allow reading its API without logging in"};
  }
  std::string said = errorText(parser, reply);
  std::string http = "HTTP status " + std::to_string(status);
  if (status == 429) {
    Failure failure{Failure::Kind::kRateLimited, "mastodon: " + (said.empty() ? http : said)};
    std::optional<std::string_view> header = reply.header("x-ratelimit-reset");
    std::optional<std::int64_t> reset = isoTimeSeconds(header.value_or(""), IsoTimeRules::kExact);
    if (reset && *reset > 0) {
      failure.message += " (limit resets at " + utcTimeOfDay(*reset) + " UTC)";
      failure.rate_limit_reset = *reset;
    }
    return failure;
  }
  if (!said.empty()) return Failure{Failure::Kind::kService, "mastodon: " + said};
  return Failure{Failure::Kind::kHttpStatus, http};
}

// The id of the account a GET /api/v1/accounts/lookup answer gives: its
// `id`, a non-empty string, as sent. An answer outside 200-299 fails as
// mastodonFailure; a 2xx body that is not an account object with such an id
// is a kDecode failure "undecodable account lookup (HTTP status <status>):
// <why>".
Result<std::string> decodeMastodonLookup(AnswerParser& parser, const HttpReply& reply,
                                         const MastodonName& name) {
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(mastodonFailure(parser, reply, name));
  }
  Result<element> root = parseFirstValue(parser.json(), reply.body);
  Failure failure = root ? decodeFailure("the answer is not an account with an id") : root.error();
  if (root && root->is_object()) {
    if (std::string_view id = textOf(*root, "id"); !id.empty()) return std::string(id);
  }
  return std::unexpected(undecodable("account lookup", reply.status, failure));
}

// The posts of a GET /api/v1/accounts/ID/statuses answer, an array of
// statuses, newest first. Each status is an object whose `id` is a string of
// decimal digits within int64; `created_at` a time
// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (null: no time); `content` HTML read
// by readStatusContent into the text and links (null: empty). The other
// members never refuse a status: a value of another type is passed over.
// `language` is the language, `favourites_count` and `reblogs_count` the
// likes and reposts, `application.name` the client (SourceForm::kName;
// without it kAbsent), `url` the post's address; `mentions[].acct` the
// mentions; no user id (a server numbers only its own accounts, so two
// servers' ids may meet); `card.url` a link after
// the content's, where they do not hold it already. A non-null `reblog`
// makes a repost of `reblog.account.acct`, whose text, mentions, links and
// (where the status has none) language and address are the reblogged
// status's; an `in_reply_to_id` a reply to the account of the mention whose
// id is `in_reply_to_account_id` (or the author, whose id it may be); a
// non-null `quote` a quote. Outside 200-299 mastodonFailure; a body that
// does not fit a kDecode failure "undecodable statuses (HTTP status
// <status>): <why>"; more than kMaxStatusesPerPage statuses a kLimit failure
// "answer holds more than 1000 statuses".
Result<std::vector<Tweet>> decodeMastodonStatuses(AnswerParser& parser, const HttpReply& reply,
                                                  const MastodonName& name) {
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(mastodonFailure(parser, reply, name));
  }
  Result<std::vector<Tweet>> statuses = readStatuses(parser.json(), reply.body);
  if (!statuses) return std::unexpected(undecodable("statuses", reply.status, statuses.error()));
  return statuses;
}

}  // namespace flockscope

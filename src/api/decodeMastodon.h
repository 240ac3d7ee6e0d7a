// Decoding of the answers of a Mastodon server's public API: an account
// lookup, a page of an account's statuses, and the answers that refuse.
#ifndef FLOCKSCOPE_API_DECODE_MASTODON_H_
#define FLOCKSCOPE_API_DECODE_MASTODON_H_

#include <optional>
#include <string>
#include <vector>

#include "api/decode.h"
#include "api/mastodonLinks.h"
#include "api/transport.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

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
Failure mastodonFailure(AnswerParser& parser, const HttpReply& reply, const MastodonName& name);

// The id of the account a GET /api/v1/accounts/lookup answer gives: its
// `id`, a non-empty string, as sent. An answer outside 200-299 fails as
// mastodonFailure; a 2xx body that is not an account object with such an id
// is a kDecode failure "undecodable account lookup (HTTP status <status>):
// <why>".
Result<std::string> decodeMastodonLookup(AnswerParser& parser, const HttpReply& reply,
                                         const MastodonName& name);

// Statuses one page may hold: twenty-five times the 40 asked for.
inline constexpr std::size_t kMaxStatusesPerPage = kMaxStatusesPerAnswer;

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
                                                  const MastodonName& name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_MASTODON_H_

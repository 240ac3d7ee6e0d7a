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

// The failure of an answer outside 200-299 about `name`, in this program's
// words: 404 no such account, 401, 403 and 422 a server that wants a login,
// 429 a rate limit that resets at the time of X-RateLimit-Reset.
Failure mastodonFailure(AnswerParser& parser, const HttpReply& reply, const MastodonName& name);

// The `id` of the account a lookup answer gives, as sent: mastodonFailure
// outside 200-299, a kDecode failure for a body that is no account with one.
Result<std::string> decodeMastodonLookup(AnswerParser& parser, const HttpReply& reply,
                                         const MastodonName& name);

// Statuses one page may hold: twenty-five times the 40 asked for.
inline constexpr std::size_t kMaxStatusesPerPage = kMaxStatusesPerAnswer;

// The posts of a page of an account's statuses, newest first, read as their
// definition says: mastodonFailure outside 200-299, a kDecode failure for a
// body that does not fit, kLimit for more than kMaxStatusesPerPage.
Result<std::vector<Tweet>> decodeMastodonStatuses(AnswerParser& parser, const HttpReply& reply,
                                                  const MastodonName& name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_MASTODON_H_

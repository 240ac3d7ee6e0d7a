// Decoding of the answers of the version 2 service: user lookups, user
// timeline pages and the problem bodies of its errors.
#ifndef FLOCKSCOPE_API_DECODE_V2_H_
#define FLOCKSCOPE_API_DECODE_V2_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/decode.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

// One page of a version 2 user timeline.
struct TimelinePageV2 {
  std::vector<Tweet> tweets;              // newest first, as sent
  std::optional<std::string> next_token;  // the pagination token of the next page
  bool has_meta = false;                  // the answer had a meta object
};

// A problem the service reports: the body of an answer outside 200-299, or
// one entry of the `errors` of a 2xx answer. Absent or null members stay
// empty.
struct ProblemV2 {
  std::string title;
  std::string detail;
  std::string type;    // e.g. "https://api.twitter.com/2/problems/usage-capped"
  std::string reason;  // e.g. "client-not-enrolled"
  std::string value;   // the asked value an entry is about (a username)
  // The `message` of each entry of a body's own `errors` (a 400 says there
  // which parameter was wrong), and of an entry in the older code + message
  // form; `code` is that form's code, 0 when absent.
  std::vector<std::string> messages;
  std::int64_t code = 0;

  // The last path segment of `type` ("usage-capped"), so that both the
  // api.twitter.com and the api.x.com spellings match.
  std::string_view typeName() const;
  // Whether the problem says anything: a title, detail or message.
  bool empty() const;
  // One line: "twitter: <title>: <detail> (<reason>)", each part only where
  // given, then the messages joined by "; " after a space; a problem of the
  // older form only gives "twitter: <code> <message>".
  std::string text() const;
};

// The problem of an answer outside 200-299: its first JSON value, an object
// (null gives an empty problem). Not an object, or a member of the wrong
// type, is a kDecode failure.
Result<ProblemV2> decodeProblemV2(AnswerParser& parser, const std::string& body);

// The failure of an answer outside 200-299 (`status` is its HTTP status):
// - the monthly usage cap (type "usage-capped" or title "UsageCapExceeded"):
//   kService "twitter: the monthly usage cap is reached (<detail>)", at any
//   status, as it is not lifted by waiting for a rate-limit window;
// - any other 429: kRateLimited with the problem's text, or "HTTP status 429"
//   (rate_limit_reset stays 0: the caller has the header);
// - a problem that says something: kService with its text;
// - anything else (not JSON, nothing said): kHttpStatus "HTTP status <status>".
Failure decodeFailureV2(AnswerParser& parser, long status, const std::string& body);
Failure decodeFailureV2(long status, const std::string& body);

// Posts one page may hold: ten times the 100 a page is asked for.
inline constexpr std::size_t kMaxPostsPerAnswer = kMaxStatusesPerAnswer;

// Turns one answer of GET /2/users/ID/tweets into a page. 204 gives an empty
// page; an answer outside 200-299 decodeFailureV2. A 2xx body's first JSON
// value must be an object (null gives an empty page):
// - `data` (absent or null: no posts) is an array of post objects; a null
//   element gives an empty record; each post's `id` is a string of decimal
//   digits within int64 (null: 0), `text` and `source` strings (null: as
//   absent), `created_at` a time "YYYY-MM-DDTHH:MM:SS[.fraction]Z" read
//   into the post's time, its created_at left empty (null: no time); a
//   record with a source has SourceForm::kName, one without
//   SourceForm::kAbsent (readPostV2 reads each post);
// - with `full_text`, a post's text is note_tweet.text where that is a
//   string, else its text (note_tweet is not otherwise read);
// - the record's other members never refuse a post: a value of the type a
//   member takes is its value (the last one counts), any other, null
//   included, is passed over and leaves it unknown. The kind is
//   postKindOf(retweeted, replied_to, quoted) of the `type` strings of the
//   objects of the array referenced_tweets; a reply whose text begins with
//   "@" answers its first mention. entities, an object: the mentions are the
//   string username of each object of its array mentions, the links the
//   string expanded_url of each object of its array urls. public_metrics,
//   an object: like_count and retweet_count, whole numbers of at least 0
//   within int64, are the likes and reposts. lang, a string. A repost's
//   reposted account is the name its text gives after "RT @" (repostedName);
// - meta.next_token, a string, is the next page's token (absent, null or
//   empty: this is the last page);
// - `errors` entries beside posts (some posts withheld) are passed over;
//   errors and no posts is a kService failure with the first entry's text.
// Anything else that does not fit (not JSON, a member of the wrong type, an
// id that is not digits within int64, a time that is not a valid UTC time of
// that form) is a kDecode failure "undecodable timeline (HTTP status
// <status>): <why>"; more than kMaxPostsPerAnswer posts a kLimit failure
// "answer holds more than 1000 posts".
Result<TimelinePageV2> decodeTimelineV2(AnswerParser& parser, long status, const std::string& body,
                                        bool full_text = false);
Result<TimelinePageV2> decodeTimelineV2(long status, const std::string& body,
                                        bool full_text = false);

// Turns one answer of GET /2/users/by/username/NAME or of
// GET /2/users/by?usernames=... into the user id of each of `usernames`, in
// their order. Names are matched to the answer's `data` (an object or an
// array of users) by `username`, and to its `errors` by `value`, without
// regard to ASCII case. An id is a string of decimal digits, kept as sent (it
// may exceed any integer type). A name with an error entry gets a kService
// failure with that entry's text; a name the answer does not mention a
// kService failure "twitter: no user named <name> in the answer". The whole
// answer fails as decodeFailureV2 when outside 200-299, and with a kDecode
// failure "undecodable user lookup (HTTP status <status>): <why>" when a 2xx
// body does not fit (not a JSON object, a member of the wrong type, an id
// that is not digits).
Result<std::vector<Result<std::string>>> decodeUserIdsV2(AnswerParser& parser, long status,
                                                         const std::string& body,
                                                         const std::vector<std::string>& usernames);
Result<std::vector<Result<std::string>>> decodeUserIdsV2(long status, const std::string& body,
                                                         const std::vector<std::string>& usernames);

// `failure` with " (this access level cannot read v1.1 timelines: try
// --api=v2, or --archive with your own account's archive)" appended to its
// message when it is the version 1.1 service error of code 453 (a kService
// failure "twitter: 453 ..."); any other failure unchanged.
Failure withAccessLevelHint(Failure failure);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_V2_H_

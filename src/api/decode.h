// Decoding of JSON answers into records.
#ifndef FLOCKSCOPE_API_DECODE_H_
#define FLOCKSCOPE_API_DECODE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/timeline.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace simdjson::dom {
class parser;
}  // namespace simdjson::dom

namespace flockscope {

// The parser of answers, owned by whoever decodes them one after another (a
// client): it keeps its buffers from one answer to the next, so that decoding
// a page allocates only the records. A decoded element lives until the next
// answer is parsed. Each decoding function below takes one; the forms
// without it parse with a parser of their own, made for that one answer.
class AnswerParser {
 public:
  AnswerParser();
  ~AnswerParser();
  AnswerParser(AnswerParser&&) noexcept;
  AnswerParser& operator=(AnswerParser&&) noexcept;

  simdjson::dom::parser& json() { return *parser_; }

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
};

// Statuses one answer may hold: five times the 200 a page is asked for.
inline constexpr std::size_t kMaxStatusesPerAnswer = 1000;

// The statuses of a 2xx body. Only the body's first JSON value is read;
// bytes after it are ignored. null or [] give no statuses; a null element
// gives an empty record. Anything else that does not fit (not JSON, not an
// array, an element that is not an object, a member of the wrong type, an id
// that is not an integer in int64 range) is a kDecode failure for the whole
// body; an array of more than kMaxStatusesPerAnswer elements is a kLimit
// failure "answer holds more than 1000 statuses", found before any record is
// made. With `full_text`, a status's text is its full_text member where that
// is a string, else its text member. A body with 64 bytes of spare capacity
// after its end is parsed in place, any other is copied first.
Result<std::vector<Tweet>> decodeTimeline(AnswerParser& parser, const std::string& body,
                                          bool full_text = false);
Result<std::vector<Tweet>> decodeTimeline(const std::string& body, bool full_text = false);

// The `errors` of an answer outside 200-299; its first JSON value only.
Result<ServiceError> decodeServiceError(AnswerParser& parser, const std::string& body);

// Turns one answer into a page: 204 gives no statuses, other 2xx statuses
// decodeTimeline (its kDecode failures prefixed with "undecodable timeline
// (HTTP status <status>): "), any other status a kService failure when the
// body carries error entries, else a kHttpStatus failure.
Result<std::vector<Tweet>> decodeAnswer(AnswerParser& parser, long status, const std::string& body,
                                        bool full_text = false);
Result<std::vector<Tweet>> decodeAnswer(long status, const std::string& body,
                                        bool full_text = false);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_H_

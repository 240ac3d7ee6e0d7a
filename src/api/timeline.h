// The records of the user-timeline exchange: the query of one request, one
// decoded status, the service's error answer and the outcome of a request.
#ifndef FLOCKSCOPE_API_TIMELINE_H_
#define FLOCKSCOPE_API_TIMELINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flockscope {

// One status of a user timeline. Missing or null members stay empty / 0.
struct Tweet {
  std::string created_at;  // e.g. "Thu Dec 10 20:53:00 +0000 2015", as received
  std::int64_t id = 0;
  std::string source;  // HTML anchor naming the posting client
  std::string text;
};

// Parameters of one request. A key whose value is 0 or empty is not sent.
struct TimelineQuery {
  std::string screen_name;
  std::int64_t count = 0;
  std::int64_t max_id = 0;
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

// Why a request yielded no page.
struct FetchError {
  enum class Kind {
    kTransport,   // no answer: connection, proxy, TLS, time-out, size limit
    kHttpStatus,  // an answer outside 200-299 without service error entries
    kService,     // an answer outside 200-299 carrying `errors`
    kDecode,      // a 2xx answer whose body could not be decoded
  };
  Kind kind;
  std::string message;  // the one-line reason shown to the user
};

// The outcome of one request: the statuses in answer order, and an error
// when the exchange failed (the page is then empty).
struct TimelinePage {
  std::vector<Tweet> tweets;
  std::optional<FetchError> error;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TIMELINE_H_

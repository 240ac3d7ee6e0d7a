// The records of the user-timeline exchange: the query of one request and
// the service's error answer.
#ifndef FLOCKSCOPE_API_TIMELINE_H_
#define FLOCKSCOPE_API_TIMELINE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace flockscope {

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

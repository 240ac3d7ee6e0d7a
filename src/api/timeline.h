// The records of the user-timeline exchange: the query of one request, one
// decoded status and the service's error answer.
#ifndef FLOCKSCOPE_API_TIMELINE_H_
#define FLOCKSCOPE_API_TIMELINE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace flockscope {

// How a record's `source` names the client it was posted with.
enum class SourceForm : std::uint8_t {
  kAnchor,  // an HTML anchor whose text is the name (user timeline, version 1.1)
  kName,    // the name itself (version 2)
  kAbsent,  // no client is known: the answer had no source (version 2)
};

// One status of a user timeline. Missing or null members stay empty / 0.
struct Tweet {
  std::string created_at;  // e.g. "Thu Dec 10 20:53:00 +0000 2015", as received
  std::int64_t id = 0;
  std::string source;  // names the posting client, as source_form says
  std::string text;
  SourceForm source_form = SourceForm::kAnchor;
  // Whose post: the author's user id where the status names it (version
  // 1.1 user.id_str), else 0.
  std::int64_t user_id = 0;
};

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

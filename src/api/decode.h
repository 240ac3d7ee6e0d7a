// Decoding of JSON answers into records.
#ifndef FLOCKSCOPE_API_DECODE_H_
#define FLOCKSCOPE_API_DECODE_H_

#include <string>
#include <string_view>
#include <vector>

#include "api/timeline.h"

namespace flockscope {

// Why a body could not be decoded.
struct DecodeError {
  std::string message;
};

// A decoded value, or the reason it could not be decoded.
template <class T>
class Decoded {
 public:
  Decoded(T value) : value_(std::move(value)) {}
  Decoded(DecodeError error) : error_(std::move(error.message)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  // The value; empty when decoding failed.
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  const std::string& error() const { return error_; }

 private:
  T value_{};
  std::string error_;
  bool failed_ = false;
};

// The statuses of a 2xx body. Only the body's first JSON value is read;
// bytes after it are ignored. null or [] give no statuses; a null element
// gives an empty record. Anything else that does not fit (not JSON, not an
// array, an element that is not an object, a member of the wrong type, an id
// that is not an integer in int64 range) is an error for the whole body.
Decoded<std::vector<Tweet>> decodeTimeline(const std::string& body);

// The `errors` of an answer outside 200-299; its first JSON value only.
Decoded<ServiceError> decodeServiceError(const std::string& body);

// Turns one answer into a page: 204 gives no statuses, other 2xx statuses
// decodeTimeline, any other status an empty page with a kService error when
// the body carries error entries, else a kHttpStatus error.
TimelinePage decodeAnswer(long status, const std::string& body);

// The end of the first JSON value of `text` (an offset past its last byte),
// found by scanning brackets and strings; text.size() if it does not end.
std::size_t endOfFirstValue(std::string_view text);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_H_

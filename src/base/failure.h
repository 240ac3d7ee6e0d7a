// Failure and Result<T>: the one way every operation of the program that can
// fail says so. Failures are values; they are printed only by the code that
// talks to the user.
#ifndef FLOCKSCOPE_BASE_FAILURE_H_
#define FLOCKSCOPE_BASE_FAILURE_H_

#include <cstdint>
#include <expected>
#include <string>

namespace flockscope {

struct Failure {
  enum class Kind {
    kSystem,        // the operating system refused: a file, the random source
    kTransport,     // no answer: connection, proxy, TLS, time-out, size limit
    kHttpStatus,    // an answer outside 200-299 without service error entries
    kService,       // an answer outside 200-299 carrying `errors`
    kDecode,        // a body that could not be decoded
    kLimit,         // a well-formed answer holding more statuses than one page may
    kRateLimited,   // a 429 answer; rate_limit_reset says when the limit resets (0: unknown)
    kNotProcessed,  // the server did not process the request (refused stream, GOAWAY past
                    // it, a connection closed before any byte of its answer): safe to send again
    kInvalid,       // a value given to the program that it cannot take: an unknown time zone,
                    // a malformed date
  };
  Kind kind;
  std::string message;  // the one-line reason shown after "error: "
  // For kRateLimited, when the answer said when its limit resets: that time
  // in seconds since the Unix epoch; else 0.
  std::int64_t rate_limit_reset = 0;
};

// The failure of a step that ran out of memory: kSystem "out of memory".
inline Failure outOfMemory() { return Failure{Failure::Kind::kSystem, "out of memory"}; }

// A value, or the Failure that prevented it.
template <class T>
using Result = std::expected<T, Failure>;

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_FAILURE_H_

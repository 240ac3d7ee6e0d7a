// Any bytes as the body of a 2xx user-timeline answer, decoded as the client
// decodes it (decodeAnswer with the transport's 64 bytes of spare capacity).
// Also checked: the outcome does not depend on that spare capacity, and the
// same bytes as the body of an error answer decode without trouble.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/decode.h"
#include "fuzzCheck.h"

namespace {

using flockscope::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);

  using Kind = flockscope::Failure::Kind;
  std::string body(bytes, size);
  body.reserve(size + 64);
  auto page = flockscope::decodeAnswer(200, body);
  if (!page && page.error().kind == Kind::kLimit) {
    require(page.error().message == "answer holds more than 1000 statuses",
            "an answer refused for its size without the reason");
  } else if (!page) {
    require(page.error().kind == Kind::kDecode, "a 2xx body failed other than by decoding");
    require(!page.error().message.empty(), "a decoding error without a reason");
  }

  // The same bytes without spare capacity: the decoder must copy them, and
  // the result must be the same.
  std::string tight(bytes, size);
  tight.shrink_to_fit();
  auto again = flockscope::decodeTimeline(tight);
  require(again.has_value() == page.has_value(), "success depends on the body's spare capacity");
  if (again) require(*again == *page, "a record depends on spare capacity");

  // 204 never decodes; other statuses read the service's error entries.
  auto empty = flockscope::decodeAnswer(204, body);
  require(empty && empty->empty(), "204 gave records");
  auto refused = flockscope::decodeAnswer(401, body);
  require(!refused, "a 401 answer gave a page");
  if (refused.error().kind == Kind::kService) {
    require(refused.error().message.starts_with("twitter: "), "a service error without its prefix");
  } else {
    require(refused.error().kind == Kind::kHttpStatus, "a 401 answer failed for another reason");
  }
  return 0;
}

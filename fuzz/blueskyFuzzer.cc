// Any bytes as a Bluesky AppView answer: a 2xx author-feed page, a profile,
// an error answer, a record key, and, as text, a record's datetime.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/blueskyLinks.h"
#include "api/decodeBluesky.h"
#include "fuzzCheck.h"

namespace {

using flockscope::Failure;
using flockscope::Tweet;
using flockscope::fuzz::require;
using Kind = Failure::Kind;

// A page's outcome: within the limit, each post of a kind its signs allow,
// with an address on bsky.app or none; or a failure of a decoder's kinds.
void checkFeed(const flockscope::Result<flockscope::BlueskyFeedPage>& page) {
  if (!page) {
    require(page.error().kind == Kind::kDecode || page.error().kind == Kind::kLimit,
            "a 2xx feed failed other than by decoding or its size");
    return;
  }
  require(page->posts.size() <= flockscope::kMaxStatusesPerAnswer, "a page beyond the limit");
  require(!page->cursor || !page->cursor->empty(), "an empty cursor kept");
  for (const Tweet& post : page->posts) {
    require(post.source.empty(), "a Bluesky post with a client");
    require(post.url.empty() || post.url.starts_with("https://bsky.app/profile/"),
            "an address off bsky.app");
    require(post.kind != flockscope::PostKind::kRetweet || post.reply_to.empty(),
            "a repost that replies");
    for (const std::string& mention : post.mentions) {
      require(!mention.empty() && mention.front() != '@', "a mention with its @ or none");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  flockscope::AnswerParser parser;
  checkFeed(flockscope::decodeBlueskyFeed(parser, 200, body));
  flockscope::Result<flockscope::BlueskyProfile> profile =
      flockscope::decodeBlueskyProfile(parser, 200, body);
  if (profile) {
    require(flockscope::isBlueskyDid(profile->did), "a profile without a DID");
    require(profile->handle.empty() || flockscope::isBlueskyHandle(profile->handle),
            "a profile's handle that is none");
  }
  for (long status : {400L, 429L, 502L}) {
    const Failure failure = flockscope::blueskyFailure(parser, status, body);
    require(status != 429 || failure.kind == Kind::kRateLimited, "a 429 not rate-limited");
    require(!failure.message.empty(), "a failure without a message");
  }
  const std::string_view text(body);
  if (std::optional<std::int64_t> value = flockscope::tidValue(text)) {
    require(*value >= 0 && flockscope::tidText(*value) == text, "a TID that does not round-trip");
  }
  (void)flockscope::blueskyTimeSeconds(text);
  return 0;
}

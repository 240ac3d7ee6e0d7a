// Any bytes as a version 2 answer: a 2xx user-timeline page (with and
// without full text, with and without the transport's 64 bytes of spare
// capacity), an error answer, a user lookup, and, as text, a post's time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/decodeV2.h"
#include "base/createdAt.h"
#include "base/isoTime.h"
#include "fuzzCheck.h"

namespace {

using flockscope::Failure;
using flockscope::SourceForm;
using flockscope::TimelinePageV2;
using flockscope::Tweet;
using flockscope::fuzz::require;
using Kind = Failure::Kind;

bool samePage(const TimelinePageV2& a, const TimelinePageV2& b) {
  return a.next_token == b.next_token && a.has_meta == b.has_meta && a.tweets == b.tweets;
}

bool allDigits(std::string_view text) {
  // Without this test an empty id would pass, since the loop would find nothing to reject.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A time in the version 1.1 form, as the decoder writes it.
void requireVersion1Time(std::string_view time) {
  // "Wed Oct 10 20:19:24 +0000 2018" has the form meant: 19 characters up to the seconds, 7 for
  // the zone, 4 for the year, 30 in all. The length is required first because substr throws when
  // its start lies past the end.
  require(time.size() == 30, "a converted time of the wrong length");
  require(time.substr(19, 7) == " +0000 ", "a converted time without its zone");
  static constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
  bool day = false;
  // Steps of three try whole names only: "Mon" matches at 3, while "unM", which stands at 2, is
  // not compared.
  for (std::size_t i = 0; i < kDays.size(); i += 3)
    day = day || time.substr(0, 3) == kDays.substr(i, 3);
  require(day, "a converted time without a weekday");
}

// A 2xx page's outcome: a page within the limit, of posts with a name or no
// client and a time of their own, or a failure of one of its kinds.
void checkPage(const flockscope::Result<TimelinePageV2>& page) {
  if (!page && page.error().kind == Kind::kLimit) {
    require(page.error().message == "answer holds more than 1000 posts",
            "an answer refused for its size without the reason");
  } else if (!page && page.error().kind == Kind::kService) {
    require(page.error().message.starts_with("twitter: "), "a service error without its prefix");
  } else if (!page) {
    require(page.error().kind == Kind::kDecode, "a 2xx body failed other than by decoding");
    require(page.error().message.starts_with("undecodable timeline (HTTP status 200): "),
            "a decoding error without its prefix");
  } else {
    require(page->tweets.size() <= flockscope::kMaxPostsPerAnswer, "a page over the limit");
    require(!page->next_token || !page->next_token->empty(), "an empty next token");
    for (const Tweet& tweet : page->tweets) {
      require(tweet.source_form != SourceForm::kAnchor, "a version 2 post read as an anchor");
      require(tweet.source_form == SourceForm::kName || tweet.source.empty(),
              "a post without a client has a source");
      require(tweet.created_at.empty(), "a version 2 post with a v1.1 created_at");
      if (tweet.time) requireVersion1Time(flockscope::createdAtText(tweet));
    }
  }
}

// The same body without spare capacity, and with full text: the outcome is
// the same but for the texts and what a post's text tells (the account it
// answers, the account it reposts).
void checkAlike(const char* bytes, std::size_t size, const std::string& body,
                const flockscope::Result<TimelinePageV2>& page) {
  std::string tight(bytes, size);
  tight.shrink_to_fit();
  auto again = flockscope::decodeTimelineV2(200, tight);
  require(again.has_value() == page.has_value(), "success depends on the body's spare capacity");
  if (again) require(samePage(*again, *page), "a page depends on spare capacity");

  auto full = flockscope::decodeTimelineV2(200, body, true);
  require(full.has_value() == page.has_value(), "success depends on full text");
  if (!full) return;
  require(full->tweets.size() == page->tweets.size(), "post count depends on full text");
  for (std::size_t i = 0; i < full->tweets.size(); ++i) {
    Tweet short_text = page->tweets[i];
    short_text.text = full->tweets[i].text;
    short_text.reply_to = full->tweets[i].reply_to;
    short_text.reposted = full->tweets[i].reposted;
    require(short_text == full->tweets[i], "full text changed more than the text");
  }
}

// 204 never decodes; other statuses give a failure of an error answer.
void checkErrorAnswers(const std::string& body) {
  auto empty = flockscope::decodeTimelineV2(204, body);
  require(empty && empty->tweets.empty() && !empty->next_token, "204 gave a page");
  for (long status : {400L, 403L, 429L, 503L}) {
    Failure failure = flockscope::decodeFailureV2(status, body);
    if (failure.kind == Kind::kService || failure.kind == Kind::kRateLimited) {
      require(failure.message.starts_with("twitter: ") ||
                  (failure.kind == Kind::kRateLimited && failure.message == "HTTP status 429"),
              "an error answer's reason without its prefix");
    } else {
      require(failure.kind == Kind::kHttpStatus, "an error answer failed for another reason");
      require(failure.message == "HTTP status " + std::to_string(status),
              "an HTTP status failure that does not name the status");
    }
    require(status == 429 || failure.kind != Kind::kRateLimited, "rate-limited without a 429");
    require(status != 429 || failure.kind != Kind::kHttpStatus, "a 429 not seen as one");
  }
}

// A lookup gives one result per asked name: digits or the service's reason.
void checkLookup(const std::string& body) {
  const std::vector<std::string> names = {"jack", "JACK", "a", "Nobody", ""};
  auto ids = flockscope::decodeUserIdsV2(200, body, names);
  if (!ids) {
    require(ids.error().kind == Kind::kDecode, "a 2xx lookup failed other than by decoding");
    return;
  }
  require(ids->size() == names.size(), "a lookup result per name");
  require((*ids)[0].has_value() == (*ids)[1].has_value(), "a lookup that depends on case");
  for (const auto& id : *ids) {
    if (id) {
      require(allDigits(*id), "a user id that is not digits");
    } else {
      require(id.error().kind == Kind::kService && id.error().message.starts_with("twitter: "),
              "a name's failure that is not the service's");
    }
  }
  if ((*ids)[0]) require(*(*ids)[0] == *(*ids)[1], "a lookup that depends on case");
}

// The bytes as a post's time: a valid one, written as the text report
// writes it, keeps its date and time fields.
void checkTime(std::string_view text) {
  std::optional<std::int64_t> seconds =
      flockscope::isoTimeSeconds(text, flockscope::IsoTimeRules::kExact);
  if (!seconds) return;
  const std::string time =
      flockscope::createdAtTextOf(std::chrono::sys_seconds{std::chrono::seconds{*seconds}});
  requireVersion1Time(time);
  require(time.substr(8, 2) == text.substr(8, 2) && time.substr(11, 8) == text.substr(11, 8) &&
              time.substr(26, 4) == text.substr(0, 4),
          "a converted time that moved its fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string body(bytes, size);
  body.reserve(size + 64);
  auto page = flockscope::decodeTimelineV2(200, body);
  checkPage(page);
  checkAlike(bytes, size, body, page);
  checkErrorAnswers(body);
  checkLookup(body);
  checkTime(std::string_view(bytes, size));
  return 0;
}

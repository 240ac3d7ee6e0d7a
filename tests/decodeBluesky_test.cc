// The Bluesky AppView's answers read into posts, profiles and failures.
#include "api/decodeBluesky.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tweetPrint.h"

namespace flockscope {
namespace {

using nlohmann::json;

constexpr char kAlice[] = "did:plc:alice234567abcdefghij";

// The did is built from the handle up to its first dot, so "alice.bsky.social" gets
// "did:plc:alice". A handle without a dot would be taken whole.
json author(const std::string& handle) {
  return {{"did", "did:plc:" + handle.substr(0, handle.find('.'))},
          {"handle", handle},
          {"displayName", handle}};
}

// A feed item of `handle`'s post `key` with `record`'s members over a plain
// post's.
json item(const std::string& handle, const std::string& key, json record) {
  // The post's indexedAt is 12:34:57, one second after this createdAt, so a test of the time can
  // tell which of the two was read.
  json post_record = {{"$type", "app.bsky.feed.post"},
                      {"text", "plain"},
                      {"createdAt", "2024-04-18T12:34:56.789Z"}};
  // update() replaces whole top-level members, so a `createdAt` or `embed` in `record` wins over
  // the plain one. It throws on a value that is not an object, which is why callers with nothing
  // to add pass json::object() and not `{}`, a null.
  post_record.update(record);
  return {{"post",
           {{"uri", "at://did:plc:x/app.bsky.feed.post/" + key},
            {"cid", "bafyreib2rxk3rh6kzwq"},
            {"author", author(handle)},
            {"record", post_record},
            {"replyCount", 0},
            {"repostCount", 2},
            {"likeCount", 5},
            {"quoteCount", 0},
            {"indexedAt", "2024-04-18T12:34:57.000Z"}}}};
}

// The byte slice of `part` in `text`, as a facet's index gives it.
json slice(const std::string& text, const std::string& part) {
  // Positions count UTF-8 bytes, not characters. In the text of the first feed item
  // "@bob.bsky.social" starts at byte 12, though at character 8, because the é takes two bytes and
  // the emoji four; its slice is 12 to 28. `part` must occur in `text`, or `at` is npos.
  std::size_t at = text.find(part);
  return {{"byteStart", at}, {"byteEnd", at + part.size()}};
}

// The answer goes through dump() so that the decoder reads text, as it would from a reply. The
// parser and that text are gone when this returns, so the page must hold its own strings.
Result<BlueskyFeedPage> decode(const json& answer, long status = 200) {
  AnswerParser parser;
  return decodeBlueskyFeed(parser, status, answer.dump());
}

TEST(DecodeBlueskyTest, EachKindOfFeedItemIsItsPost) {
  // The two multi-byte characters stand before both facets, so a decoder that counted characters
  // would cut the wrong handle. The bytes must be valid UTF-8, since dump() throws on others.
  const std::string text = "h\xc3\xa9llo \xf0\x9f\x91\x8b @bob.bsky.social see example.com/p";
  json facets = json::array(
      {{{"index", slice(text, "@bob.bsky.social")},
        {"features", {{{"$type", "app.bsky.richtext.facet#mention"}, {"did", "did:plc:bob"}}}}},
       {{"index", slice(text, "example.com/p")},
        {"features",
         {{{"$type", "app.bsky.richtext.facet#link"}, {"uri", "https://example.com/page"}}}}}});
  // A bare reference has a uri and a cid but no author. A reply that has only this says that there
  // is a parent, not whose post it is.
  json ref = {{"uri", "at://did:plc:d/app.bsky.feed.post/3kq2bmj4ebc2a"}, {"cid", "bafyx"}};
  json external = {
      {"createdAt", "2024-04-18T14:34:56+02:00"},
      {"embed",
       {{"$type", "app.bsky.embed.external"},
        {"external", {{"uri", "https://news.example/a"}, {"title", "A"}, {"description", ""}}}}}};
  json reply_parent = item("dave.bsky.social", "3kq2bmj4ebc2a", json::object());
  json feed = json::array({
      item("alice.bsky.social", "3kq2bmj4ebc2s",
           {{"text", text}, {"facets", facets}, {"langs", {"pt", "en"}}}),
      item("carol.bsky.social", "3kq2bmj4ebc2k", json::object()),
      item("alice.bsky.social", "3kq2bmj4ebc2j", {{"reply", {{"root", ref}, {"parent", ref}}}}),
      item("alice.bsky.social", "3kq2bmj4ebc2i", {{"reply", {{"root", ref}, {"parent", ref}}}}),
      item("alice.bsky.social", "3kq2bmj4ebc2h",
           {{"embed", {{"$type", "app.bsky.embed.record"}, {"record", ref}}}}),
      item("alice.bsky.social", "3kq2bmj4ebc2g", external),
      item("erin.bsky.social", "3kq2bmj4ebc2f", json::object()),
  });
  // The reason stands beside the post, not inside it: the post stays carol's, and `by` names alice
  // as the one who reposted it. The uri is that of the repost record, with a key of its own.
  feed[1]["reason"] = {{"$type", "app.bsky.feed.defs#reasonRepost"},
                       {"by", author("alice.bsky.social")},
                       {"uri", "at://did:plc:alice/app.bsky.feed.repost/3kq2bmj4ebc3a"},
                       {"cid", "bafyr"},
                       {"indexedAt", "2024-04-19T08:00:00.000Z"}};
  // Here the item's own `reply` holds the parent's full post with its author, which is where the
  // name dave.bsky.social comes from. Item 3 keeps only the references in its record.
  feed[2]["reply"] = {{"root", reply_parent["post"]}, {"parent", reply_parent["post"]}};
  // This reason has no uri, so there is no repost key to make an id from and only indexedAt is
  // left.
  feed[6]["reason"] = {{"$type", "app.bsky.feed.defs#reasonRepost"},
                       {"by", author("alice.bsky.social")},
                       {"indexedAt", "2024-04-20T00:00:00Z"}};
  Result<BlueskyFeedPage> page = decode({{"cursor", "2024-04-18T12:00:00.000Z"}, {"feed", feed}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->cursor, "2024-04-18T12:00:00.000Z");
  // The checks below index up to posts[6], so a wrong count has to end the test here.
  ASSERT_EQ(page->posts.size(), 7u);
  const auto at = [](std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
  };

  const Tweet& original = page->posts[0];
  EXPECT_EQ(original.id, 1754160386101452824);  // the TID 3kq2bmj4ebc2s
  EXPECT_EQ(original.text, text);
  EXPECT_EQ(original.kind, PostKind::kOriginal);
  // The mention's feature gives only a did, so the handle comes from the sliced text, without its
  // "@". The link is the other way round: it is the facet's uri, not the "example.com/p" shown in
  // the text.
  EXPECT_EQ(original.mentions, std::vector<std::string>{"bob.bsky.social"});
  EXPECT_EQ(original.links, std::vector<std::string>{"https://example.com/page"});
  EXPECT_EQ(original.lang, "pt");
  EXPECT_EQ(original.likes, 5);
  EXPECT_EQ(original.reposts, 2);
  // 1713443696 is 12:34:56Z on 2024-04-18: createdAt with its .789 seconds dropped.
  EXPECT_EQ(original.time, at(1713443696));
  EXPECT_EQ(original.source, "");
  EXPECT_EQ(original.source_form, SourceForm::kAbsent);
  EXPECT_EQ(original.url, "https://bsky.app/profile/alice.bsky.social/post/3kq2bmj4ebc2s");

  const Tweet& repost = page->posts[1];
  EXPECT_EQ(repost.kind, PostKind::kRetweet);
  EXPECT_EQ(repost.reposted, "carol.bsky.social");
  EXPECT_EQ(repost.time, at(1713513600));  // the reason's indexedAt
  EXPECT_NE(repost.id, 0);
  // The keys differ only in their last two characters, base-32 digits in the order 2-7, a-z: "3a"
  // is 1 * 32 + 6 = 38 and "2s" is 24, so the repost's id is larger by 14.
  EXPECT_GT(repost.id, original.id) << "the repost record's own key, later than the post's";
  // The link leads to carol's post under that post's key, although the id comes from the repost's
  // key.
  EXPECT_EQ(repost.url, "https://bsky.app/profile/carol.bsky.social/post/3kq2bmj4ebc2k");

  EXPECT_EQ(page->posts[2].kind, PostKind::kReply);
  EXPECT_EQ(page->posts[2].reply_to, "dave.bsky.social");
  EXPECT_EQ(page->posts[3].kind, PostKind::kReply) << "a reply whose parent is not given";
  EXPECT_EQ(page->posts[3].reply_to, "");
  EXPECT_EQ(page->posts[4].kind, PostKind::kQuote);
  EXPECT_EQ(page->posts[5].kind, PostKind::kOriginal);
  EXPECT_EQ(page->posts[5].links, std::vector<std::string>{"https://news.example/a"});
  EXPECT_EQ(page->posts[5].time, at(1713443696)) << "14:34:56+02:00 is 12:34:56Z";
  const Tweet& keyless = page->posts[6];
  EXPECT_EQ(keyless.kind, PostKind::kRetweet);
  EXPECT_EQ(keyless.time, at(1713571200));
  // The product is taken before the shift: microseconds since 1970, moved up ten bits. A TID has
  // its microseconds in the same place above ten low bits, so both sorts of id compare by time.
  EXPECT_EQ(keyless.id, std::int64_t{1713571200} * 1'000'000 << 10)
      << "without the repost's key, an id in time order of its time";
}

TEST(DecodeBlueskyTest, AFeedWithoutCursorEndsAndMalformedItemsFailTheAnswer) {
  Result<BlueskyFeedPage> last = decode({{"feed", json::array()}});
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->posts.empty());
  EXPECT_FALSE(last->cursor);
  // One bad part fails the whole answer: a missing feed, an answer that is no object, or a post
  // with nothing but a uri.
  EXPECT_FALSE(decode({{"cursor", "c"}}));
  EXPECT_FALSE(decode(json::array()));
  EXPECT_FALSE(decode({{"feed", {{{"post", {{"uri", "at://x/y/z"}}}}}}}));
  json many = json::array();
  // Every item is well formed, so only their number can fail the answer, and the kind must say so.
  for (int i = 0; i < 1001; ++i) many.push_back(item("a.example", "3kq2bmj4ebc2s", json::object()));
  Result<BlueskyFeedPage> over = decode({{"feed", many}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Failure::Kind::kLimit);
}

// `message` is what blueskyFailure() gives. The profile decoder's message is derived from it in
// the test.
struct FailureCase {
  std::string label;
  long status;
  std::string body;
  Failure::Kind kind;
  std::string message;
};

class BlueskyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BlueskyFailureTest, InTheProgramsWords) {
  const FailureCase& c = GetParam();
  AnswerParser parser;
  Failure failure = blueskyFailure(parser, c.status, c.body);
  EXPECT_EQ(failure.kind, c.kind);
  EXPECT_EQ(failure.message, c.message);
  // A profile's failure names the account asked for where it is unknown.
  Result<BlueskyProfile> profile = decodeBlueskyProfile(parser, c.status, c.body, "a.b");
  ASSERT_FALSE(profile);
  // Only the unknown account gets the name appended, as "bluesky: no such account: a.b"; other
  // messages must come through unchanged.
  EXPECT_EQ(profile.error().message,
            c.message == "bluesky: no such account" ? c.message + ": a.b" : c.message);
}

// InvalidRequest alone does not mean an unknown account: "Profile not found" does, while another
// message is passed on after the error's name. ActorNotFound is enough by itself, whatever its
// message. A 429 keeps the service's message without the name, or falls back to the status when
// the body is empty, and a body that is not JSON leaves only the status.
INSTANTIATE_TEST_SUITE_P(
    Answers, BlueskyFailureTest,
    ::testing::Values(
        FailureCase{"ProfileNotFound", 400,
                    R"({"error":"InvalidRequest","message":"Profile not found"})",
                    Failure::Kind::kService, "bluesky: no such account"},
        FailureCase{"ActorNotFound", 400, R"({"error":"ActorNotFound","message":"x"})",
                    Failure::Kind::kService, "bluesky: no such account"},
        FailureCase{"OtherRequestError", 400,
                    R"({"error":"InvalidRequest","message":"Error: actor must be a valid did"})",
                    Failure::Kind::kService,
                    "bluesky: InvalidRequest: Error: actor must be a valid did"},
        FailureCase{"TakenDown", 400,
                    R"({"error":"AccountTakedown","message":"Account has been taken down"})",
                    Failure::Kind::kService,
                    "bluesky: AccountTakedown: Account has been taken down"},
        FailureCase{"RateLimited", 429,
                    R"({"error":"RateLimitExceeded","message":"Rate Limit Exceeded"})",
                    Failure::Kind::kRateLimited, "Rate Limit Exceeded"},
        FailureCase{"RateLimitedBare", 429, "", Failure::Kind::kRateLimited, "HTTP status 429"},
        FailureCase{"NotJson", 502, "<html>bad gateway</html>", Failure::Kind::kHttpStatus,
                    "HTTP status 502"}),
    [](const ::testing::TestParamInfo<FailureCase>& failure_case) {
      // GoogleTest takes only letters, digits and underscores in these names, and each must be
      // unique within the suite.
      return failure_case.param.label;
    });

TEST(DecodeBlueskyTest, AProfileGivesTheDidAndHandle) {
  AnswerParser parser;
  Result<BlueskyProfile> profile = decodeBlueskyProfile(
      parser, 200,
      json{{"did", kAlice}, {"handle", "alice.bsky.social"}, {"followersCount", 3}}.dump());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->did, kAlice);
  EXPECT_EQ(profile->handle, "alice.bsky.social");
  // The did is required, and one that holds a path, such as "did:plc:a/../x", is refused like a
  // missing one.
  EXPECT_FALSE(decodeBlueskyProfile(parser, 200, R"({"handle":"alice.bsky.social"})"));
  EXPECT_FALSE(decodeBlueskyProfile(parser, 200, R"({"did":"did:plc:a/../x","handle":"a.b"})"));
}

// The accepted forms all name 12:34:56Z: 14:34:56 less 2 hours, and 07:04:56 plus 5 hours 30
// minutes. Fractions of any length shown are dropped. A time without a zone, or an offset without
// its colon, gives no value instead of a guess at UTC.
TEST(BlueskyTimeTest, UtcAndOffsetForms) {
  EXPECT_EQ(blueskyTimeSeconds("2024-05-01T12:34:56.789Z"), 1714566896);
  EXPECT_EQ(blueskyTimeSeconds("2024-05-01T12:34:56Z"), 1714566896);
  EXPECT_EQ(blueskyTimeSeconds("2024-05-01T14:34:56.1+02:00"), 1714566896);
  EXPECT_EQ(blueskyTimeSeconds("2024-05-01T07:04:56-05:30"), 1714566896);
  EXPECT_FALSE(blueskyTimeSeconds("2024-05-01T12:34:56"));
  EXPECT_FALSE(blueskyTimeSeconds("2024-05-01T12:34:56+0200"));
  EXPECT_FALSE(blueskyTimeSeconds(""));
}

}  // namespace
}  // namespace flockscope

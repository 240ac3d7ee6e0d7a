// The signed user-timeline request: query, OAuth signature and decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "api/decode.h"
#include "api/oauth.h"
#include "api/query.h"
#include "api/twitterClient.h"
#include "fakeTransport.h"

namespace flockscope {
namespace {

// The published example of RFC 5849 section 1.2: HMAC of its base string.
TEST(OAuthTest, HmacOfRfc5849Example) {
  // The base string is given ready-made, so this checks the keying, HMAC-SHA1 and Base64 alone,
  // without the sorting and escaping that signRequest does. The consumer secret comes before the
  // token secret; swapping them would give another key.
  EXPECT_EQ(signBaseString("GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26"
                           "oauth_consumer_key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26"
                           "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202%26"
                           "oauth_token%3Dnnch734d00sl2jdk%26size%3Doriginal",
                           "kd94hf93k423kf44", "pfsferu6ol9j7j98"),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// The same request as this program sends it, which always carries
// oauth_version: the base string gains that one pair.
TEST(OAuthTest, BaseStringOfRfc5849ExampleWithVersion) {
  // The URL goes in without its query, and the parameters unescaped. The credentials are consumer
  // key, consumer secret, token and token secret, in that order. Nonce and time are arguments, so
  // the result can be compared with fixed text.
  OAuthSignature s = signRequest(
      "GET", "http://photos.example.net/photos", {{"file", "vacation.jpg"}, {"size", "original"}},
      {"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnch734d00sl2jdk", "pfsferu6ol9j7j98"}, "chapoH",
      137131202);
  // Query and protocol parameters are sorted together by name: file comes before the oauth_ pairs
  // and size after them. The joined list is then escaped as one value, turning its "=" into %3D
  // and its "&" into %26.
  EXPECT_EQ(s.base_string,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26"
            "oauth_consumer_key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26"
            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202%26"
            "oauth_token%3Dnnch734d00sl2jdk%26oauth_version%3D1.0%26size%3Doriginal");
  EXPECT_EQ(s.signature, signBaseString(s.base_string, "kd94hf93k423kf44", "pfsferu6ol9j7j98"));
}

// Twitter's documented "creating a signature" example, end to end.
TEST(OAuthTest, TwitterDocumentationExample) {
  // status is passed before include_entities but must come after it in the base string, so the
  // caller's order has no effect on the signature.
  OAuthSignature s =
      signRequest("POST", "https://api.twitter.com/1.1/statuses/update.json",
                  {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
                   {"include_entities", "true"}},
                  {"xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                   "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd",
                   "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"},
                  "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", 1318622958);
  // The status is escaped twice, once as a value and once with the whole parameter string: a blank
  // becomes %20 and then %2520, "+" becomes %2B and then %252B.
  EXPECT_EQ(s.base_string,
            "POST&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fstatuses%2Fupdate.json&include_entities%"
            "3Dtrue%26oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%"
            "3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26oauth_signature_method%3DHMAC-SHA1%"
            "26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-"
            "GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26status%3DHello%"
            "2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521");
  EXPECT_EQ(s.signature, "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");
  // The header holds the protocol parameters and leaves out status and include_entities, though
  // both are signed. Its values are escaped once, so the "+" and "=" of the Base64 signature
  // appear as %2B and %3D.
  EXPECT_EQ(s.authorization,
            "OAuth oauth_consumer_key=\"xvz1evFS4wEEPTGEFPHBog\", "
            "oauth_nonce=\"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg\", "
            "oauth_signature=\"hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", "
            "oauth_token=\"379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd\", "
            "oauth_version=\"1.0\"");
}

TEST(OAuthTest, EmptyCredentialsStillGiveAllSevenParameters) {
  OAuthSignature s = signRequest("GET", "https://api.twitter.com/1.1/x", {}, {}, "n", 1);
  EXPECT_EQ(s.authorization,
            "OAuth oauth_consumer_key=\"\", oauth_nonce=\"n\", oauth_signature=\"" +
                percentEncode(s.signature) +
                "\", oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1\", "
                "oauth_token=\"\", oauth_version=\"1.0\"");
  // Key "&": both secrets empty.
  EXPECT_EQ(s.signature, signBaseString(s.base_string, "", ""));
  // A query parameter named like a protocol parameter is replaced by it.
  OAuthSignature replaced =
      signRequest("GET", "https://h/p", {{"oauth_nonce", "mine"}}, {}, "n", 1);
  // The header sends nonce "n". Were "mine" signed as well, the signature would cover a value that
  // differs from the one sent.
  EXPECT_EQ(replaced.base_string.find("mine"), std::string::npos);
}

TEST(OAuthTest, NonceIs32RandomBytesInBase64) {
  std::string a = makeNonce(), b = makeNonce();
  // 32 bytes are ten groups of three, giving 40 characters, and two bytes over, giving three
  // characters and one "=": 44 in all.
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_NE(a, b);
}

TEST(EscapingTest, FormAndPercentEncoding) {
  struct Case {
    // The two escapings differ just in the blank, "+" against %20. Both work on bytes, so the
    // two-byte é gives two escapes. The last row states its length because a NUL would otherwise
    // end the literal.
    std::string text, form, percent;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},      {"a b", "a+b", "a%20b"},
      {"+&=/%", "%2B%26%3D%2F%25", "%2B%26%3D%2F%25"}, {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formEscape(c.text), c.form) << c.text;
    EXPECT_EQ(percentEncode(c.text), c.percent) << c.text;
  }
  // Four bytes leave one over after the first group: "foo" gives Zm9v, and the lone "b" gives Yg
  // with two "=" as padding.
  EXPECT_EQ(base64Encode(std::vector<unsigned char>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(QueryTest, KeysSortedAndZeroOrEmptyLeftOut) {
  EXPECT_EQ(buildQueryString(queryParameters({"jack", 200, 0})), "count=200&screen_name=jack");
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. An id that
  // passed through floating point would come out ending in 992.
  EXPECT_EQ(buildQueryString(queryParameters({"a b", 200, 9007199254740993})),
            "count=200&max_id=9007199254740993&screen_name=a+b");
  EXPECT_EQ(buildQueryString(queryParameters({"", 200, 0})), "count=200");
  // Zero alone stands for "no max_id"; a negative value is still written.
  EXPECT_EQ(buildQueryString(queryParameters({"\xc3\xa9", 200, -1})),
            "count=200&max_id=-1&screen_name=%C3%A9");
}

// A blank in the screen name: "+" on the wire, %20 in the parameter string,
// %2520 in the base string.
TEST(TwitterClientTest, SendsSignedRequestForTheQuery) {
  // Declared before the client, so that it is destroyed after it: the transport the client owns is
  // given this vector's address.
  std::vector<SentRequest> sent;
  TwitterClient client({"ck", "cs", "tk", "ts"},
                       std::make_unique<FakeTransport>(
                           [](std::size_t, const std::string&) { return ok("[]"); }, &sent));
  TimelinePage page = client.fetchTimelinePage({"a b", 200, 42});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url,
            "https://api.twitter.com/1.1/statuses/user_timeline.json"
            "?count=200&max_id=42&screen_name=a+b");
  std::smatch m;
  // An ASSERT, since the captures are used below. The character classes admit "%" but not "+", "/"
  // or "=", so a nonce or signature sent unescaped fails to match.
  ASSERT_TRUE(std::regex_match(
      sent[0].authorization, m,
      std::regex("OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"([A-Za-z0-9%]+)\", "
                 "oauth_signature=\"([A-Za-z0-9%]+)\", oauth_signature_method=\"HMAC-SHA1\", "
                 "oauth_timestamp=\"([0-9]+)\", oauth_token=\"tk\", oauth_version=\"1.0\"")))
      << sent[0].authorization;
  // The nonce is 44 Base64 characters, so its "=" (and any "+", "/") is
  // written %3D, %2B, %2F.
  std::string nonce =
      std::regex_replace(std::regex_replace(std::regex_replace(m[1].str(), std::regex("%3D"), "="),
                                            std::regex("%2B"), "+"),
                         std::regex("%2F"), "/");
  EXPECT_EQ(nonce.size(), 44u);
  // Nonce and time change from run to run, so no fixed signature can be expected. The request is
  // signed again with the values captured from the header, and both signatures must agree.
  OAuthSignature expected =
      signRequest("GET", "https://api.twitter.com/1.1/statuses/user_timeline.json",
                  {{"count", "200"}, {"max_id", "42"}, {"screen_name", "a b"}},
                  {"ck", "cs", "tk", "ts"}, nonce, std::stoll(m[3].str()));
  // The URL writes the blank as "+", yet the signature must be made from %20. Signing the query
  // string as sent would put a%252Bb here.
  EXPECT_NE(expected.base_string.find("screen_name%3Da%2520b"), std::string::npos);
  EXPECT_EQ(m[2].str(), percentEncode(expected.signature));
  EXPECT_TRUE(page.tweets.empty());
  EXPECT_FALSE(page.error);
}

TEST(TwitterClientTest, TransportFailureIsAnEmptyPageWithItsReason) {
  std::vector<SentRequest> sent;
  TwitterClient client({}, std::make_unique<FakeTransport>(
                               [](std::size_t, const std::string&) {
                                 // Status 0 stands for no HTTP answer at all. It must be reported
                                 // as a transport failure with this text, not as an unexpected
                                 // HTTP status.
                                 return HttpReply{0, "", "Couldn't connect to server"};
                               },
                               &sent));
  TimelinePage page = client.fetchTimelinePage({"x", 200, 0});
  EXPECT_TRUE(page.tweets.empty());
  ASSERT_TRUE(page.error);
  EXPECT_EQ(page.error->kind, FetchError::Kind::kTransport);
  EXPECT_EQ(page.error->message, "Couldn't connect to server");
}

using Kind = FetchError::Kind;

TEST(DecodeTest, AnswersToPagesAndErrors) {
  struct Case {
    // A 2xx body is decoded, except that of a 204, which is ignored. With other statuses, an
    // errors list whose first entry has a numeric code and a message gives kService; an empty
    // list, a code that is text or a body that is not JSON falls back to kHttpStatus.
    long status;
    std::string body;
    std::size_t records;
    std::optional<Kind> error;
  } cases[] = {
      {200, "[]", 0, {}},
      {200, "null", 0, {}},
      {200, " [ ] \n", 0, {}},
      {204, "not json at all", 0, {}},
      {200, "{}", 0, Kind::kDecode},
      {200, "\"text\"", 0, Kind::kDecode},
      {200, "", 0, Kind::kDecode},
      {200, "[{\"id\":1},", 0, Kind::kDecode},
      {200, "[1]", 0, Kind::kDecode},
      {200, "[null,{\"id\":1}]", 2, {}},
      {200, "[{\"text\":5}]", 0, Kind::kDecode},
      {200, "[{\"created_at\":[]}]", 0, Kind::kDecode},
      {200, "[{\"source\":true}]", 0, Kind::kDecode},
      {200, "[{\"id\":\"123\"}]", 0, Kind::kDecode},
      {200, "[{\"id\":1.0}]", 0, Kind::kDecode},
      {200, "[{\"id\":1e3}]", 0, Kind::kDecode},
      {200, "[{\"id\":9223372036854775808}]", 0, Kind::kDecode},
      {200, "[{\"id\":18446744073709551616}]", 0, Kind::kDecode},
      {200, "[{\"id\":1},{\"id\":{}}]", 0, Kind::kDecode},
      {200, "[{\"id\":1,\"text\":\"\xff\"}]", 0, Kind::kDecode},
      // Only the first JSON value is read.
      {200, "[{\"id\":1}] trailing {", 1, {}},
      {200, "[{\"id\":1}][{\"id\":2},{\"id\":3}]", 1, {}},
      {200, "[{\"id\":1,\"text\":\"]\\\"]\"}]\x01\xff", 1, {}},
      {299, "[{}]", 1, {}},
      {401, R"({"errors":[{"code":32,"message":"Could not authenticate you."}]})", 0,
       Kind::kService},
      {429, R"({"errors":[{"code":88,"message":"Rate limit exceeded"}]} junk)", 0, Kind::kService},
      {500, "<html>oops</html>", 0, Kind::kHttpStatus},
      {404, R"({"errors":[]})", 0, Kind::kHttpStatus},
      {403, R"({"errors":[{"code":"x"}]})", 0, Kind::kHttpStatus},
      {301, "", 0, Kind::kHttpStatus},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    // The extra capacity changes neither the text nor its size. It keeps a parser that reads up to
    // 64 bytes past the end within the string's own allocation.
    body.reserve(body.size() + 64);
    TimelinePage page = decodeAnswer(c.status, body);
    // One bad record costs the whole page: a valid id 1 followed by a record whose id is an object
    // gives 0 records, not 1.
    EXPECT_EQ(page.tweets.size(), c.records) << c.status << " " << c.body;
    EXPECT_EQ(page.error.has_value(), c.error.has_value()) << c.status << " " << c.body;
    // Reading an empty optional is undefined, so the kinds are compared when both are there; a
    // mismatch in presence has already been reported above.
    if (page.error && c.error) {
      EXPECT_EQ(page.error->kind, *c.error) << c.body;
    }
  }
}

TEST(DecodeTest, ErrorTexts) {
  // With several errors in the list, the first one alone makes the message.
  EXPECT_EQ(decodeAnswer(401, R"({"errors":[{"code":32,"message":"Could not authenticate you."},
                                             {"code":1,"message":"second"}]})")
                .error->message,
            "twitter: 32 Could not authenticate you.");
  EXPECT_EQ(decodeAnswer(500, "oops").error->message, "HTTP status 500");
}

TEST(DecodeTest, RecordFieldsAreExact) {
  // The first record has a null field and a nested user whose id is text, which must not be
  // checked as the record's own id would be. The second has the lowest 64-bit id, a repeated key
  // and no source.
  auto tweets =
      decodeTimeline(R"([{"id":9007199254740993,"created_at":null,"text":"a\u001bb\n\u00e9",
      "source":"<a href=\"u\">c</a>","user":{"id":"not read"}},
      {"id":-9223372036854775808,"text":"x","text":"last wins"}])");
  ASSERT_TRUE(tweets) << tweets.error();
  ASSERT_EQ(tweets->size(), 2u);
  EXPECT_EQ((*tweets)[0].id, 9007199254740993);
  EXPECT_EQ((*tweets)[0].created_at, "");
  // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
  // and the "b" is one.
  EXPECT_EQ((*tweets)[0].text,
            "a\x1b"
            "b\n\xc3\xa9");
  EXPECT_EQ((*tweets)[0].source, "<a href=\"u\">c</a>");
  EXPECT_EQ((*tweets)[1].id, INT64_MIN);
  EXPECT_EQ((*tweets)[1].text, "last wins");
  EXPECT_EQ((*tweets)[1].source, "");
}

TEST(DecodeTest, RealTimelinePage) {
  std::ifstream file(TEST_DATA_DIR "/page_01.json", std::ios::binary);
  // The parentheses around the first iterator keep this from being read as a function declaration.
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto tweets = decodeTimeline(body);
  ASSERT_TRUE(tweets) << tweets.error();
  ASSERT_EQ(tweets->size(), 20u);
  EXPECT_EQ(tweets->front().id, 675055636267298821);
  EXPECT_EQ(tweets->front().created_at, "Thu Dec 10 20:53:00 +0000 2015");
  EXPECT_EQ(tweets->front().source,
            "<a href=\"http://twitter.com\" rel=\"nofollow\">Twitter Web Client</a>");
  // First and last record together show that the page keeps the order of the file, newest first,
  // and that ids above 2^53 come through exactly.
  EXPECT_EQ(tweets->back().id, 668206245971562496);
  EXPECT_EQ(tweets->back().created_at, "Sat Nov 21 23:15:58 +0000 2015");
}

TEST(DecodeTest, DeepNestingIsAnErrorNotACrash) {
  std::string body(100000, '[');
  EXPECT_EQ(decodeAnswer(200, body).error->kind, Kind::kDecode);
  // Once closed, the brackets are well-formed JSON, so what is refused here is the depth itself
  // and not a missing end.
  body += std::string(100000, ']');
  EXPECT_EQ(decodeAnswer(200, body).error->kind, Kind::kDecode);
}

TEST(DecodeTest, EndOfFirstValue) {
  struct Case {
    std::string text;
    // The offset just past the first value, leading blanks included: in the fourth row the object
    // fills bytes 1 to 8, so the end is 9. Brackets and escaped quotes inside a string do not
    // count, and a value left open ends with the text.
    std::size_t end;
  } cases[] = {
      {"", 0},
      {"  ", 2},
      {"[1] x", 3},
      {" {\"a\":[]}{}", 9},
      {"\"a\\\"b\"c", 6},
      {"null ", 4},
      {"12,3", 2},
      {"[\"]\"]]", 5},
      {"[[", 2},
      {"\"open", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(endOfFirstValue(c.text), c.end) << c.text;
}

}  // namespace
}  // namespace flockscope

// OAuth 1.0a signing: published examples and the protocol parameters.
#include "api/oauth.h"

#include <gtest/gtest.h>

#include <vector>

namespace flockscope {
namespace {

// The published example of RFC 5849 section 1.2: HMAC of its base string.
TEST(OAuthTest, HmacOfRfc5849Example) {
  EXPECT_EQ(*signBaseString("GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26"
                            "oauth_consumer_key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26"
                            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202%26"
                            "oauth_token%3Dnnch734d00sl2jdk%26size%3Doriginal",
                            "kd94hf93k423kf44", "pfkkdhi9sl3r4s00"),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// The same request as this program sends it, which always carries
// oauth_version: the base string gains that one pair.
TEST(OAuthTest, BaseStringOfRfc5849ExampleWithVersion) {
  OAuthSignature s = *signRequest(
      "GET", "http://photos.example.net/photos", {{"file", "vacation.jpg"}, {"size", "original"}},
      {"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnch734d00sl2jdk", "pfkkdhi9sl3r4s00"}, "chapoH",
      137131202);
  EXPECT_EQ(s.base_string,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26"
            "oauth_consumer_key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26"
            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202%26"
            "oauth_token%3Dnnch734d00sl2jdk%26oauth_version%3D1.0%26size%3Doriginal");
  // Computed apart from this program (Python's hmac).
  EXPECT_EQ(s.signature, "1IAE9RzK+DqSqVTdQ/0zWANXVzs=");
}

// Twitter's documented "creating a signature" example, end to end.
TEST(OAuthTest, TwitterDocumentationExample) {
  OAuthSignature s =
      *signRequest("POST", "https://api.twitter.com/1.1/statuses/update.json",
                   {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
                    {"include_entities", "true"}},
                   {"xvz1evFS4wEEPTGEFPHBog", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                    "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                    "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"},
                   "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", 1318622958);
  EXPECT_EQ(s.base_string,
            "POST&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fstatuses%2Fupdate.json&include_entities%"
            "3Dtrue%26oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%"
            "3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26oauth_signature_method%3DHMAC-SHA1%"
            "26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-"
            "GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26status%3DHello%"
            "2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521");
  EXPECT_EQ(s.signature, "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");
  EXPECT_EQ(s.authorization,
            "OAuth oauth_consumer_key=\"xvz1evFS4wEEPTGEFPHBog\", "
            "oauth_nonce=\"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg\", "
            "oauth_signature=\"hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", "
            "oauth_token=\"370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb\", "
            "oauth_version=\"1.0\"");
}

TEST(OAuthTest, EmptyCredentialsStillGiveAllSevenParameters) {
  OAuthSignature s = *signRequest("GET", "https://api.twitter.com/1.1/x", {}, {}, "n", 1);
  // The signature under the key "&" (both secrets empty), computed apart from
  // this program (Python's hmac).
  EXPECT_EQ(s.base_string,
            "GET&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fx&oauth_consumer_key%3D%26oauth_nonce%3Dn%"
            "26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1%26oauth_token%3D%26oauth_"
            "version%3D1.0");
  EXPECT_EQ(s.authorization,
            "OAuth oauth_consumer_key=\"\", oauth_nonce=\"n\", "
            "oauth_signature=\"sI1O%2B%2BS7VRN7PA9gsa0ujx4ZXd4%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1\", oauth_token=\"\", "
            "oauth_version=\"1.0\"");
  // A query parameter named like a protocol parameter is replaced by it.
  OAuthSignature replaced =
      *signRequest("GET", "https://h/p", {{"oauth_nonce", "mine"}}, {}, "n", 1);
  EXPECT_EQ(replaced.base_string.find("mine"), std::string::npos);
}

TEST(OAuthTest, NonceIs32RandomBytesInBase64) {
  std::string a = *makeNonce(), b = *makeNonce();
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace flockscope

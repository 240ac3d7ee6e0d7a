// The libcurl transport's own refusals, found before anything is sent.
#include "api/curlTransport.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope {
namespace {

// libcurl takes no string of more than 8,000,000 bytes: such a URL is
// refused for its length, with nothing sent.
TEST(CurlTransportTest, UrlTooLongForLibcurlIsRefusedForItsLength) {
  CurlTransport transport;
  std::string url = "https://127.0.0.1:9/" + std::string(8'000'000, 'a');
  Result<HttpReply> reply = transport.get(url, "OAuth x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.failure().kind, Failure::Kind::kTransport);
  EXPECT_EQ(reply.failure().message, "request URL too long");
}

}  // namespace
}  // namespace flockscope

// TwitterClient: the signed client of the Twitter REST API v1.1.
#ifndef FLOCKSCOPE_API_TWITTER_CLIENT_H_
#define FLOCKSCOPE_API_TWITTER_CLIENT_H_

#include <memory>
#include <string_view>

#include "api/oauth.h"
#include "api/timeline.h"
#include "api/transport.h"

namespace flockscope {

inline constexpr std::string_view kApiBase = "https://api.twitter.com/1.1/";
inline constexpr std::string_view kUserTimelinePath = "statuses/user_timeline.json";

class TwitterClient {
 public:
  // Holds the credentials and the transport; sends nothing.
  TwitterClient(OAuthCredentials credentials, std::unique_ptr<Transport> transport)
      : credentials_(std::move(credentials)), transport_(std::move(transport)) {}

  // One signed GET of the user timeline (fresh nonce and timestamp), decoded.
  // A failed exchange gives an empty page and an error; there is no retry.
  TimelinePage fetchTimelinePage(const TimelineQuery& query);

 private:
  OAuthCredentials credentials_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TWITTER_CLIENT_H_

// Start-up set-up: reading twitterConfig.json and building the client of a
// live source (the TwitterClient, or the one its registration names).
#ifndef FLOCKSCOPE_READ_CONFIG_TOKENS_AND_CONNECT_H_
#define FLOCKSCOPE_READ_CONFIG_TOKENS_AND_CONNECT_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/pageClient.h"
#include "api/transport.h"
#include "api/twitterClient.h"
#include "base/clock.h"
#include "base/failure.h"
#include "base/settings.h"

namespace flockscope {

// The four OAuth 1.0a credentials, and the application's bearer token (for
// the version 2 API only), empty until the file supplies them.
struct Config {
  std::string Consumer_key;
  std::string Consumer_secret;
  std::string Access_token_key;
  std::string Access_token_secret;
  std::string Bearer_token;
};

// Decodes the credentials file. `content` must be exactly one JSON text whose
// value is an object, else all fields stay empty. Keys match the five
// names case-insensitively (ASCII letters), the last of several members for
// one field wins, a null or non-string value leaves its field empty, other
// keys are ignored.
Config decodeConfig(const std::string& content);

// The largest credentials file read; four credentials take some 200 bytes.
inline constexpr std::size_t kMaxConfigBytes = 1u << 20;

// The whole content of the regular file at `path`, or a kSystem failure whose
// message is "<operation> <path>: <the system's reason>". Anything but a
// regular file is refused unread, without waiting ("read <path>: Is a
// directory", "read <path>: not a regular file"), and so is a file of more
// than kMaxConfigBytes ("read <path>: larger than 1 MiB").
Result<std::string> readWholeFile(const std::filesystem::path& path);

// The credentials of `path` when they serve the live `source`: all four
// OAuth 1.0a credentials, or a bearer_token instead where the source takes
// one (Source::kXv2). A kSystem failure when the file cannot be read, or one
// naming the file and the members that are missing or empty (for a source
// that takes no bearer token, given one, saying that the token serves
// --api=v2 only).
Result<Config> readCompleteConfig(const std::filesystem::path& path,
                                  Source source = Source::kXv1_1);

// The four OAuth 1.0a credentials of `config`.
OAuthCredentials oauthCredentialsOf(const Config& config);

// The client of the credentials of `config` over `transport`, signing with
// the time of `clock`.
TwitterClient connect(const Config& config, std::unique_ptr<Transport> transport, Clock& clock);

// The client of the live `source` for `config` over `transport`, as its
// registration builds it (Source::kXv2 authorizes with the bearer token when
// the file gave one, else with the four credentials). Sends nothing.
std::unique_ptr<PageClient> connect(Source source, const Config& config,
                                    std::unique_ptr<Transport> transport, Clock& clock);

// As connect(), then the client prepared for a run of `accounts`
// (PageClient::prepare: for Source::kXv2 their user ids looked up together)
// before it returns.
std::unique_ptr<PageClient> connectForAccounts(Source source, const Config& config,
                                               std::unique_ptr<Transport> transport, Clock& clock,
                                               const std::vector<std::string>& accounts);

// Reads the credentials from `path`, prints the set-up progress lines to
// `out` (with an "error: " line when the file cannot be read, the
// credentials then being empty) and returns the client over `transport`.
// Never fails and sends nothing; bad or missing credentials show at the
// first request.
TwitterClient readConfigTokensAndConnect(std::ostream& out, std::unique_ptr<Transport> transport,
                                         const std::filesystem::path& path, Clock& clock);

// As above, with the same lines, for the client of the live `source` (see
// connect()).
std::unique_ptr<PageClient> readConfigTokensAndConnect(std::ostream& out,
                                                       std::unique_ptr<Transport> transport,
                                                       const std::filesystem::path& path,
                                                       Source source, Clock& clock);

}  // namespace flockscope

#endif  // FLOCKSCOPE_READ_CONFIG_TOKENS_AND_CONNECT_H_

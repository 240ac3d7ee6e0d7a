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
#include "base/terminalText.h"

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

// The credentials of `path` when they serve a source: all four OAuth 1.0a
// credentials, or a bearer_token instead where `bearer_token_serves`. A
// kSystem failure when the file cannot be read, or one naming the file and
// the members that are missing or empty (where a bearer token does not
// serve, given one, saying that the token serves --api=v2 only).
Result<Config> readCompleteConfig(const std::filesystem::path& path,
                                  bool bearer_token_serves = false);

// The four OAuth 1.0a credentials of `config`.
OAuthCredentials oauthCredentialsOf(const Config& config);

// The client of the credentials of `config` over `transport`, signing with
// the time of `clock`.
TwitterClient connect(const Config& config, std::unique_ptr<Transport> transport, Clock& clock);

// Reads the credentials from `path`, prints the set-up progress lines to
// `out` (with an "error: " line when the file cannot be read, the
// credentials then being empty) around build(config), and returns what
// build made. Never fails; bad or missing credentials show at the first
// request.
template <class Build>
auto readConfigTokensAndBuild(std::ostream& out, const std::filesystem::path& path, Build build) {
  Result<std::string> content = readWholeFile(path);
  if (!content) printError(out, content.error());
  Config config = content ? decodeConfig(*content) : Config{};
  out << "twitterConfig.json read comlete\n";
  out << "connecting to twitter api --> ";
  auto client = build(config);
  out << "connection successfull\n";
  return client;
}

// readConfigTokensAndBuild with the client over `transport` (see connect()).
// Sends nothing.
TwitterClient readConfigTokensAndConnect(std::ostream& out, std::unique_ptr<Transport> transport,
                                         const std::filesystem::path& path, Clock& clock);

}  // namespace flockscope

#endif  // FLOCKSCOPE_READ_CONFIG_TOKENS_AND_CONNECT_H_

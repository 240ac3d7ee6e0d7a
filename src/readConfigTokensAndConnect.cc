/*
 * Turns a credentials file into a client. The file's bytes pass from readWholeFile to
 * decodeConfig, which reports no errors: whatever it cannot use leaves an empty field. Two paths
 * differ in how they treat that result. readCompleteConfig refuses a file that cannot be read or
 * lacks credentials, while readConfigTokensAndConnect builds its client from whatever was read,
 * through the template readConfigTokensAndBuild. The transport's ownership moves along that second
 * path into the client.
 */
#include "readConfigTokensAndConnect.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/terminalText.h"

namespace flockscope {
namespace {

constexpr char kConfigTooLarge[] = "larger than 1 MiB";
static_assert(kMaxConfigBytes == 1u << 20, "kConfigTooLarge names the limit");

}  // namespace

Config decodeConfig(const std::string& content) {
  Config config;
  simdjson::dom::parser parser;
  simdjson::dom::object members;
  // get() yields an error code, nonzero on failure, so this one test covers both malformed JSON
  // and a root that is not an object.
  if (parser.parse(content).get(members)) return config;
  for (simdjson::dom::key_value_pair member : members) {
    std::string* field = nullptr;
    if (equalsIgnoringAsciiCase(member.key, "consumer_key")) {
      field = &config.Consumer_key;
    } else if (equalsIgnoringAsciiCase(member.key, "consumer_secret")) {
      field = &config.Consumer_secret;
    } else if (equalsIgnoringAsciiCase(member.key, "access_token_key")) {
      field = &config.Access_token_key;
    } else if (equalsIgnoringAsciiCase(member.key, "access_token_secret")) {
      field = &config.Access_token_secret;
    } else if (equalsIgnoringAsciiCase(member.key, "bearer_token")) {
      field = &config.Bearer_token;
    }
    if (field == nullptr) continue;
    std::string_view value;
    if (member.value.get_string().get(value)) {
      // Clearing lets a later member undo an earlier one: {"bearer_token": "a", "BEARER_TOKEN":
      // null} ends with an empty Bearer_token.
      field->clear();
    } else {
      // The text must be copied, as `value` points into memory of `parser`, which ends with this
      // function.
      field->assign(value);
    }
  }
  return config;
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto failedWith = [&](const char* operation, std::string_view reason) {
    return Failure{Failure::Kind::kSystem,
                   std::string(operation) + ' ' + path.string() + ": " + std::string(reason)};
  };
  // `error` is errno as the failing call left it, before anything else runs.
  auto failed = [&](const char* operation, int error) {
    return failedWith(operation, std::strerror(error));
  };
  // Without blocking: a FIFO without a writer is refused, not waited for.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(failed("open", errno));
  struct stat status;
  std::optional<Failure> refused;
  if (::fstat(fd, &status) != 0) {
    // The reason is built here, before the shared close() below can change errno.
    refused = failed("stat", errno);
  } else if (S_ISDIR(status.st_mode)) {
    refused = failed("read", EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    refused = failedWith("read", "not a regular file");
  } else if (status.st_size > static_cast<off_t>(kMaxConfigBytes)) {
    refused = failedWith("read", kConfigTooLarge);
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(*refused);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    // A read interrupted by a signal (EINTR) matches no branch that leaves the loop, so it is
    // simply tried again.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
      // Checked after each append, so content outgrows the limit by at most one buffer, 65536
      // bytes, before the file is refused.
      if (content.size() > kMaxConfigBytes) {  // grown since fstat
        ::close(fd);
        return std::unexpected(failedWith("read", kConfigTooLarge));
      }
    } else if (n == 0) {
      break;
    } else if (int error = errno; error != EINTR) {
      ::close(fd);
      return std::unexpected(failed("read", error));
    }
  }
  ::close(fd);
  return content;
}

Result<Config> readCompleteConfig(const std::filesystem::path& path, bool bearer_token_serves) {
  Result<std::string> content = readWholeFile(path);
  if (!content) return std::unexpected(content.error());
  Config config = decodeConfig(*content);
  bool token = !config.Bearer_token.empty();
  // Returns before the OAuth fields are looked at, so a caller that lets a bearer token serve may
  // get a Config with those four empty.
  if (bearer_token_serves && token) return config;
  std::string empty;
  for (auto [value, key] : {std::pair{&config.Consumer_key, "consumer_key"},
                            {&config.Consumer_secret, "consumer_secret"},
                            {&config.Access_token_key, "access_token_key"},
                            {&config.Access_token_secret, "access_token_secret"}}) {
    // Collects every gap rather than stopping at the first: with two fields empty the list reads
    // "consumer_secret, access_token_key".
    if (!value->empty()) continue;
    if (!empty.empty()) empty += ", ";
    empty += key;
  }
  if (!empty.empty()) {
    // Here the bearer token is known to be empty, since a present one has already returned above.
    if (bearer_token_serves) {
      empty += " (or a bearer_token)";
    } else if (token) {
      empty += " (its bearer_token serves --api=v2 only)";
    }
    return std::unexpected(Failure{Failure::Kind::kSystem,
                                   path.string() + ": missing or empty credentials: " + empty});
  }
  return config;
}

OAuthCredentials oauthCredentialsOf(const Config& config) {
  // Matched by position, and all four have the same type, so a swapped pair would still compile.
  return OAuthCredentials{config.Consumer_key, config.Consumer_secret, config.Access_token_key,
                          config.Access_token_secret};
}

TwitterClient connect(const Config& config, std::unique_ptr<Transport> transport, Clock& clock) {
  return TwitterClient(oauthCredentialsOf(config), std::move(transport), clock);
}

TwitterClient readConfigTokensAndConnect(std::ostream& out, std::unique_ptr<Transport> transport,
                                         const std::filesystem::path& path, Clock& clock) {
  // The lambda moves `transport` out of this function's parameter, so it can serve one call only;
  // the template calls it once, before returning.
  return readConfigTokensAndBuild(out, path, [&](const Config& config) {
    return connect(config, std::move(transport), clock);
  });
}

}  // namespace flockscope

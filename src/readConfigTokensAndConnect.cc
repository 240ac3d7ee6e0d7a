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
#include "run/sourceRegistry.h"

namespace flockscope {
namespace {

constexpr char kConfigTooLarge[] = "larger than 1 MiB";
static_assert(kMaxConfigBytes == 1u << 20, "kConfigTooLarge names the limit");

}  // namespace

Config decodeConfig(const std::string& content) {
  Config config;
  simdjson::dom::parser parser;
  simdjson::dom::object members;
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
      field->clear();
    } else {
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
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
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

Result<Config> readCompleteConfig(const std::filesystem::path& path, Source source) {
  Result<std::string> content = readWholeFile(path);
  if (!content) return std::unexpected(content.error());
  Config config = decodeConfig(*content);
  bool token = !config.Bearer_token.empty();
  bool token_serves = registrationOf(source).takes_bearer_token;
  if (token_serves && token) return config;
  std::string empty;
  for (auto [value, key] : {std::pair{&config.Consumer_key, "consumer_key"},
                            {&config.Consumer_secret, "consumer_secret"},
                            {&config.Access_token_key, "access_token_key"},
                            {&config.Access_token_secret, "access_token_secret"}}) {
    if (!value->empty()) continue;
    if (!empty.empty()) empty += ", ";
    empty += key;
  }
  if (!empty.empty()) {
    if (token_serves) {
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
  return OAuthCredentials{config.Consumer_key, config.Consumer_secret, config.Access_token_key,
                          config.Access_token_secret};
}

TwitterClient connect(const Config& config, std::unique_ptr<Transport> transport, Clock& clock) {
  return TwitterClient(oauthCredentialsOf(config), std::move(transport), clock);
}

std::unique_ptr<PageClient> connect(Source source, const Config& config,
                                    std::unique_ptr<Transport> transport, Clock& clock) {
  return registrationOf(source).connect(config, std::move(transport), clock);
}

std::unique_ptr<PageClient> connectForAccounts(Source source, const Config& config,
                                               std::unique_ptr<Transport> transport, Clock& clock,
                                               const std::vector<std::string>& accounts) {
  std::unique_ptr<PageClient> client = connect(source, config, std::move(transport), clock);
  client->prepare(accounts);
  return client;
}

namespace {

// The set-up lines around reading `path` and building the client.
template <class Build>
auto readAndConnect(std::ostream& out, const std::filesystem::path& path, Build build) {
  Result<std::string> content = readWholeFile(path);
  if (!content) printError(out, content.error());
  Config config = content ? decodeConfig(*content) : Config{};
  out << "twitterConfig.json read comlete\n";
  out << "connecting to twitter api --> ";
  auto client = build(config);
  out << "connection successfull\n";
  return client;
}

}  // namespace

TwitterClient readConfigTokensAndConnect(std::ostream& out, std::unique_ptr<Transport> transport,
                                         const std::filesystem::path& path, Clock& clock) {
  return readAndConnect(out, path, [&](const Config& config) {
    return connect(config, std::move(transport), clock);
  });
}

std::unique_ptr<PageClient> readConfigTokensAndConnect(std::ostream& out,
                                                       std::unique_ptr<Transport> transport,
                                                       const std::filesystem::path& path,
                                                       Source source, Clock& clock) {
  return readAndConnect(out, path, [&](const Config& config) {
    return connect(source, config, std::move(transport), clock);
  });
}

}  // namespace flockscope

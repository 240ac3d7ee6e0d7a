#include "readConfigTokensAndConnect.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flockscope {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

Config decodeConfig(const std::string& content) {
  Config config;
  simdjson::dom::parser parser;
  simdjson::dom::object members;
  if (parser.parse(content).get(members)) return config;
  for (simdjson::dom::key_value_pair member : members) {
    std::string* field = nullptr;
    if (equalsIgnoringCase(member.key, "consumer_key")) {
      field = &config.Consumer_key;
    } else if (equalsIgnoringCase(member.key, "consumer_secret")) {
      field = &config.Consumer_secret;
    } else if (equalsIgnoringCase(member.key, "access_token_key")) {
      field = &config.Access_token_key;
    } else if (equalsIgnoringCase(member.key, "access_token_secret")) {
      field = &config.Access_token_secret;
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

std::string readWholeFile(const std::filesystem::path& path, std::ostream& out) {
  std::string content;
  auto fail = [&](const char* operation) {
    out << "error: " << operation << ' ' << path.string() << ": " << std::strerror(errno) << '\n';
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("open");
    return content;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      fail("read");
      break;
    }
  }
  ::close(fd);
  return content;
}

TwitterClient readConfigTokensAndConnect(std::ostream& out, std::unique_ptr<Transport> transport,
                                         const std::filesystem::path& path) {
  Config config = decodeConfig(readWholeFile(path, out));
  out << "twitterConfig.json read comlete\n";
  out << "connecting to twitter api --> ";
  TwitterClient client(OAuthCredentials{config.Consumer_key, config.Consumer_secret,
                                        config.Access_token_key, config.Access_token_secret},
                       std::move(transport));
  out << "connection successfull\n";
  return client;
}

}  // namespace flockscope

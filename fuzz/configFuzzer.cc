// Any bytes as the content of twitterConfig.json, decoded by decodeConfig.
// Also checked: the outcome does not depend on whether the text has spare
// capacity after its end (readWholeFile gives no guarantee either way).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzCheck.h"
#include "readConfigTokensAndConnect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);

  std::string tight(bytes, size);
  tight.shrink_to_fit();
  flockscope::Config config = flockscope::decodeConfig(tight);

  std::string padded(bytes, size);
  padded.reserve(size + 64);
  flockscope::Config again = flockscope::decodeConfig(padded);

  flockscope::fuzz::require(config.Consumer_key == again.Consumer_key &&
                                config.Consumer_secret == again.Consumer_secret &&
                                config.Access_token_key == again.Access_token_key &&
                                config.Access_token_secret == again.Access_token_secret,
                            "credentials depend on the text's spare capacity");

  // A value can only come from the text: none is longer than the input.
  flockscope::fuzz::require(
      config.Consumer_key.size() <= size && config.Consumer_secret.size() <= size &&
          config.Access_token_key.size() <= size && config.Access_token_secret.size() <= size,
      "a credential longer than the file");
  return 0;
}

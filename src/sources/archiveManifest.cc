/*
 * Turns the archive's manifest into a Manifest, or returns the first Failure met. The bytes are
 * read under the smaller of two limits, the JSON part is cut out of the script and parsed, then
 * the user name and the file lists are taken from it. The names are copied into the result, since
 * the strings simdjson hands out live only as long as the parser. The last step refuses the whole
 * manifest if one name leads out of the archive.
 */
#include "sources/archiveManifest.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "records/jsonReading.h"
#include "sources/archiveArray.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

}  // namespace

Result<Manifest> readManifest(FileSource& source, std::uint64_t limit) {
  simdjson::dom::parser parser;  // freed with the manifest's parse
  const std::string name(kManifestName);
  if (!source.has(name)) return std::unexpected(Failure{Failure::Kind::kSystem, "no " + name});
  Result<FileBytes> bytes = source.read(name, std::min(limit, kMaxManifestBytes));
  if (!bytes) return std::unexpected(bytes.error());
  auto part = jsonPart(*bytes);
  if (!part) return std::unexpected(decodeFailure(name + ": not the window.… = form"));
  element root;
  // The false tells simdjson not to copy the input, so the buffer must have the library's padding
  // bytes readable after the JSON part.
  simdjson::error_code error =
      parser.parse(bytes->data() + part->first, part->second - part->first, false).get(root);
  if (error) {
    return std::unexpected(
        decodeFailure(name + ": " + invalidJson(*bytes, part->first, part->second, error)));
  }
  auto shape = [&](const std::string& what) { return decodeFailure(name + ": " + what); };
  std::string_view user;
  if (root.at_pointer("/userInfo/userName").get_string().get(user) || user.empty()) {
    return std::unexpected(shape("no userInfo.userName"));
  }
  Manifest manifest;
  manifest.screen_name.assign(user);
  simdjson::dom::object types;
  if (root["dataTypes"].get_object().get(types))
    return std::unexpected(shape("no dataTypes object"));
  struct Listing {
    std::string_view type;
    std::vector<std::string>* names;
  };
  // These views point into the parser's strings, which stay valid because the parser parses
  // nothing else here. There are two sets, so a name may stand once in each list.
  std::unordered_set<std::string_view> posts_seen, notes_seen;  // the names already listed
  for (Listing listing :
       {Listing{"tweets", &manifest.posts_files}, Listing{"tweet", &manifest.posts_files},
        Listing{"noteTweet", &manifest.notes_files}}) {
    element type;
    // A manifest without this type is accepted; its list just gains nothing.
    if (types[listing.type].get(type)) continue;
    std::string where = "dataTypes." + std::string(listing.type) + ".files";
    simdjson::dom::array files;
    if (type["files"].get_array().get(files))
      return std::unexpected(shape(where + " is not an array"));
    for (element file : files) {
      std::string_view file_name;
      if (file["fileName"].get_string().get(file_name)) {
        return std::unexpected(shape(where + ": an entry without a fileName"));
      }
      std::string_view count;
      std::size_t listed = 0;
      // A count that is missing, not a string or not starting with a digit adds nothing and
      // refuses nothing.
      if (listing.names == &manifest.posts_files && !file["count"].get_string().get(count) &&
          std::from_chars(count.data(), count.data() + count.size(), listed).ec == std::errc()) {
        manifest.listed_posts += listed;
      }
      auto& seen = listing.names == &manifest.posts_files ? posts_seen : notes_seen;
      if (seen.insert(file_name).second) listing.names->emplace_back(file_name);
    }
  }
  // Every name is checked before any file is read.
  for (const auto* list : {&manifest.posts_files, &manifest.notes_files}) {
    for (const std::string& file : *list) {
      if (leavesArchive(file)) return std::unexpected(leadsOut(file));
    }
  }
  return manifest;
}

}  // namespace flockscope

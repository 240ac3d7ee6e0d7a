// The files of an archive read with read(2): the bytes of a file whole, and
// a file that ends before the size it had when it was opened, as one that
// shrinks while it is read does.
#include "sources/archiveFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace flockscope {
namespace {

namespace fs = std::filesystem;

TEST(ReadOpenFileTest, ReadsTheSizeGivenOrSaysTheFileWasCutShort) {
  const fs::path path = fs::path(::testing::TempDir()) /
                        ("flockscope_archive_files_" + std::to_string(::getpid()) + ".js");
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << text;
  struct Case {
    std::uint64_t size;  // the size the file is taken to have
    bool cut_short;
  };
  for (Case c : {Case{0, false}, Case{1, false}, Case{text.size(), false},
                 Case{text.size() + 1, true}, Case{3 * text.size(), true}}) {
    SCOPED_TRACE(c.size);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Result<FileBytes> bytes = readOpenFile(fd, c.size, "data/tweets.js");
    ::close(fd);
    if (c.cut_short) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error().message, "data/tweets.js: cut short while it was read");
      EXPECT_EQ(bytes.error().kind, Failure::Kind::kSystem);
    } else {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
      EXPECT_EQ(std::string_view(*bytes), std::string_view(text).substr(0, c.size));
    }
  }
  fs::remove(path);
}

}  // namespace
}  // namespace flockscope

// The file of -o: the run's output is written to a temporary file beside it
// and renamed over it once whole, so that a run that fails leaves the file
// as it was and never half written.
#ifndef FLOCKSCOPE_RUN_OUTPUT_FILE_H_
#define FLOCKSCOPE_RUN_OUTPUT_FILE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/failure.h"

namespace flockscope {

class OutputFile {
 public:
  // Creates the temporary ".NAME.XXXXXX" in the directory of `path`
  // (O_EXCL, close-on-exec), with the mode a new file of the user gets
  // (0666 less the umask), and registers it for removal should SIGINT or
  // SIGTERM end the process. A kSystem failure naming `path` when it is a
  // directory or its directory cannot be written.
  static Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path);
  // Removes the temporary unless commit() put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // What the output is written to.
  std::ostream& stream() { return stream_; }
  // The file's name as failures give it.
  const std::string& name() const { return name_; }

  // Flushes the stream, syncs the temporary to disk and renames it over the
  // file. A kSystem failure (the temporary removed) when any of that fails.
  std::optional<Failure> commit();

 private:
  // An unbuffered-by-the-library stream buffer over a descriptor: a failed
  // write(2) fails the stream, errno as it left it.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd);

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool drain();
    int fd_;
    char data_[64 * 1024];
  };

  OutputFile(std::filesystem::path path, std::filesystem::path temporary, int fd);
  void discard();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::string name_;
  int fd_;
  Buffer buffer_;
  std::ostream stream_;
  bool done_ = false;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_OUTPUT_FILE_H_

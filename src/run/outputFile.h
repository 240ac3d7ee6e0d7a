// The file of -o: the run's output is written to a temporary file beside it
// and renamed over it once whole, so that a run that fails leaves the file
// as it was and never half written. What is not a regular file (a device, a
// FIFO, a Unix socket) is written directly, as standard output is.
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
  // Creates the temporary ".NAME.XXXXXX" beside the file `path` names, its
  // symbolic links followed (O_EXCL, close-on-exec), with the permission bits
  // and, where the user may, the owner of the file it replaces (a new one:
  // 0666 less the umask), and registers it for removal should a signal end
  // the process. An existing `path` that is not a regular file (a device, a
  // FIFO, a socket) is opened for writing instead, nothing beside it. A kSystem failure
  // naming `path` when it is a directory, may not be written, or its
  // directory cannot be written.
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
  // file (written directly: only flushes). A kSystem failure (the temporary
  // removed) when any of that fails.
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

  // Opens `path`, which exists and is not a regular file, for writing: a
  // `socket` is connected to.
  static Result<std::unique_ptr<OutputFile>> openDirectly(const std::filesystem::path& path,
                                                          bool socket);
  // `temporary` empty: `fd` is `path` itself, opened directly.
  OutputFile(std::filesystem::path path, std::filesystem::path target,
             std::filesystem::path temporary, int fd);
  // Closes the descriptor and removes the temporary, once.
  void discard();

  std::filesystem::path path_;    // as given
  std::filesystem::path target_;  // what the temporary is renamed to: `path_`, links followed
  std::filesystem::path temporary_;
  std::string name_;
  int fd_;
  Buffer buffer_;
  std::ostream stream_;
  bool done_ = false;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_OUTPUT_FILE_H_

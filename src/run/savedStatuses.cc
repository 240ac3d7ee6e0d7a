// The run of a file of saved statuses (--input): its posts streamed through
// one analysis per account reported, and into the store in pages, as they
// are read; the reports written in order once the file is read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/postAnalysis.h"
#include "base/ascii.h"
#include "base/exitStatus.h"
#include "base/readProgress.h"
#include "fetch/storedFetch.h"
#include "output/readProgressLine.h"
#include "output/runOutput.h"
#include "run/batch.h"
#include "sources/readSavedTimeline.h"

namespace flockscope {
namespace {

// The posts read go to the store in pages of at most this many posts of one
// account, and no more than kHeldForStore posts wait for it in all.
constexpr std::size_t kStorePagePosts = 200;
constexpr std::size_t kHeldForStore = 1000;

// The posts on their way to the store: held per account, written as a page
// when the account has a page's worth or when too many wait in all; after a
// write fails, nothing more is written.
class StorePages {
 public:
  explicit StorePages(PostStore* store) : store_(store) {}

  // The account `index` is named `screen_name`.
  void account(std::size_t index, const std::string& screen_name) {
    if (store_ == nullptr) return;
    if (index >= pages_.size()) pages_.resize(index + 1);
    pages_[index].name = screen_name;
  }
  // Holds `post` of the account `index` for the store.
  void add(std::size_t index, Tweet&& post) {
    if (store_ == nullptr || failure_) return;
    pages_[index].posts.push_back(std::move(post));
    if (pages_[index].posts.size() >= kStorePagePosts) write(index);
    if (++held_ >= kHeldForStore) writeAll();
  }
  // Writes what is held, in the order of the accounts.
  void writeAll() {
    for (std::size_t i = 0; i < pages_.size(); ++i) write(i);
    held_ = 0;
  }
  // The first write that failed, if one did.
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  struct Page {
    std::string name;
    std::vector<Tweet> posts;
  };
  void write(std::size_t index) {
    Page& page = pages_[index];
    if (page.posts.empty()) return;
    if (!failure_) {
      failure_ =
          store_->addPage(storeKeyOf(Account{.service = Service::kX, .id = {}, .name = page.name}),
                          page.posts, false);
    }
    held_ -= std::min(held_, page.posts.size());
    page.posts.clear();
  }

  PostStore* store_;
  std::vector<Page> pages_;
  std::size_t held_ = 0;
  std::optional<Failure> failure_;
};

// The analyses of a run of saved statuses: with NAME arguments one for each
// name, as typed, counting the posts of the account of that name in any
// letter case; without, one for every account read, in the order of its
// first status. Each post read is counted by its account's analyses and
// goes on to the store.
class SavedAnalyses : public SavedStatusSink {
 public:
  SavedAnalyses(const CommandLine& line, PostStore* store) : line_(line), store_(store) {
    for (const std::string& argument : line.names) addAnalysis(screenNameOf(argument));
  }

  void account(std::size_t index, const std::string& screen_name) override {
    targets_.emplace_back();
    if (line_.names.empty()) {
      targets_[index].push_back(analyses_.size());
      addAnalysis(screen_name);
    } else {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (equalsIgnoringAsciiCase(names_[i], screen_name)) targets_[index].push_back(i);
      }
    }
    store_.account(index, screen_name);
  }

  void post(std::size_t index, Tweet&& post) override {
    for (std::size_t target : targets_[index]) analyses_[target]->add(post);
    store_.add(index, std::move(post));
  }

  // The names reported, in order.
  std::vector<std::string>& names() { return names_; }
  // The analysis of names()[i], given away.
  std::unique_ptr<PostAnalysis> takeAnalysis(std::size_t i) { return std::move(analyses_[i]); }
  // What is left for the store; then the store's failure, if any.
  StorePages& store() { return store_; }

 private:
  void addAnalysis(const std::string& name) {
    names_.push_back(name);
    analyses_.push_back(std::make_unique<PostAnalysis>(
        RunOutput::analysisFor(name, line_.settings.format, line_.analysis, dictionary_)));
  }

  const CommandLine& line_;
  // The pieces and words of every account's texts, shared by their analyses.
  std::shared_ptr<TextDictionary> dictionary_ = std::make_shared<TextDictionary>();
  StorePages store_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<PostAnalysis>> analyses_;
  std::vector<std::vector<std::size_t>> targets_;  // of each account read: its analyses
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The failure of a temporary copy of standard input, from errno.
Failure spoolFailure() {
  int error = errno != 0 ? errno : EIO;
  return Failure{Failure::Kind::kSystem,
                 std::string("-: cannot be held in a temporary file: ") + std::strerror(error)};
}

// Copies standard input, to its end, to an unnamed temporary file, which
// can be read twice; null when none can be made (the input then unread), or
// when it cannot be written (`failure` says why: the input is then taken).
File spooled(std::istream& in, std::optional<Failure>& failure) {
  File file(std::tmpfile(), &std::fclose);
  if (file == nullptr) return file;
  std::vector<char> buffer(std::size_t{64} << 10);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    if (got != 0 && std::fwrite(buffer.data(), 1, got, file.get()) != got) {
      failure = spoolFailure();
      return {nullptr, &std::fclose};
    }
    // The copy's bytes are part of the read, known once copied.
    tellRead(got, 0);
    tellExpected(got);
  }
  if (std::fflush(file.get()) != 0) {
    failure = spoolFailure();
    return {nullptr, &std::fclose};
  }
  std::rewind(file.get());
  return file;
}

// Reads the saved statuses of `in` into `analyses`, the line failures into
// `line_failures`; `shown` names it.
std::optional<Failure> streamInto(SavedAnalyses& analyses, std::istream& in,
                                  const std::string& shown, std::vector<Failure>& line_failures) {
  Result<std::vector<Failure>> read = streamSavedTimeline(in, shown, analyses);
  if (!read) return read.error();
  line_failures = std::move(*read);
  return std::nullopt;
}

// Reads the saved statuses of `in` into `analyses`: a temporary copy of
// standard input (read once, holding every post, when none can be made).
std::optional<Failure> readInto(SavedAnalyses& analyses, std::istream& in, const std::string& shown,
                                std::vector<Failure>& line_failures) {
  if (shown != "-") return streamInto(analyses, in, shown, line_failures);
  std::optional<Failure> failure;
  errno = 0;
  File spool = spooled(in, failure);
  if (failure) return failure;
  if (spool == nullptr) return streamInto(analyses, in, shown, line_failures);
  __gnu_cxx::stdio_filebuf<char> buffer(spool.get(), std::ios::in | std::ios::binary);
  std::istream copy(&buffer);
  failure = streamInto(analyses, copy, shown, line_failures);
  if (!failure && copy.bad()) return spoolFailure();
  return failure;
}

}  // namespace

int runSavedStatuses(const CommandLine& line, const Console& console, std::istream& in,
                     PostStore* store) {
  std::string shown = line.path.string();
  std::ifstream file;
  if (shown != "-") {
    file.open(line.path, std::ios::binary);
    if (!file) {
      int error = errno;
      printError(console.err,
                 Failure{Failure::Kind::kSystem, "open " + shown + ": " + std::strerror(error)});
      return kExitFailure;
    }
  }
  SavedAnalyses analyses(line, store);
  std::vector<Failure> line_failures;
  errno = 0;
  std::optional<Failure> read_failure = withReadProgress(
      console, [&] { return readInto(analyses, shown == "-" ? in : file, shown, line_failures); });
  if (!read_failure && shown != "-" && file.bad()) {
    // The stream keeps no reason; errno is that of the failed read(2), such
    // as EISDIR for a directory.
    int error = errno != 0 ? errno : EIO;
    read_failure = Failure{Failure::Kind::kSystem, "read " + shown + ": " + std::strerror(error)};
  }
  if (read_failure) {
    printError(console.err, *read_failure);
    return kExitFailure;
  }
  for (const Failure& failure : line_failures) printError(console.err, failure);
  analyses.store().writeAll();
  const std::optional<Failure> store_failure = analyses.store().failure();
  RunOutput output(line.settings.format, console, std::move(analyses.names()), line.analysis);
  std::optional<Failure> failure;
  for (std::size_t i = 0; i < output.names().size() && !failure; ++i) {
    // Each analysis is let go once written.
    std::unique_ptr<PostAnalysis> analysis = analyses.takeAnalysis(i);
    failure = output.writeAnalysis(std::move(*analysis), std::nullopt);
  }
  if (!failure) failure = output.finish();
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  if (store_failure) printError(console.err, *store_failure);
  return line_failures.empty() && !store_failure ? kExitSuccess : kExitFailure;
}

}  // namespace flockscope

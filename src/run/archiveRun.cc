// The run of an account archive (--archive): its posts streamed through the
// account's analysis, and into the store in pages within one transaction,
// as they are read; the report written once the archive is read.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/postAnalysis.h"
#include "base/exitStatus.h"
#include "fetch/storedFetch.h"
#include "output/readProgressLine.h"
#include "output/runOutput.h"
#include "run/batch.h"
#include "sources/readArchive.h"

namespace flockscope {
namespace {

// The posts read go to the store in pages of this many.
constexpr std::size_t kArchivePagePosts = 200;

// The posts of an archive on their way: each counted by the account's
// analysis and held for the store until a page is whole. The pages go into
// one Import, begun at the first page and committed by finishStore(), so
// that an archive whose read fails stores nothing; after a write fails,
// nothing more is written.
class ArchiveAnalysis : public ArchivePostSink {
 public:
  ArchiveAnalysis(const CommandLine& line, PostStore* store) : line_(line), store_(store) {}

  void account(const std::string& screen_name) override {
    screen_name_ = screen_name;
    analysis_.emplace(RunOutput::analysisFor(screen_name, line_.settings.format, line_.analysis));
  }

  void post(Tweet&& post) override {
    analysis_->add(post);
    if (store_ == nullptr || failure_) return;
    page_.push_back(std::move(post));
    if (page_.size() >= kArchivePagePosts) writePage();
  }

  // Writes the last page (a first one, empty, when none was written, so
  // that the account is stored) and commits: the first write that failed,
  // if one did.
  std::optional<Failure> finishStore() {
    if (store_ == nullptr) return std::nullopt;
    if (!failure_ && (!import_ || !page_.empty())) writePage();
    if (!failure_ && import_) failure_ = import_->commit();
    import_.reset();
    return failure_;
  }

  const std::string& screenName() const { return screen_name_; }
  // The analysis, given away.
  PostAnalysis takeAnalysis() { return std::move(*analysis_); }

 private:
  void writePage() {
    if (!import_) {
      Result<PostStore::Import> begun = store_->beginImport();
      if (!begun) {
        failure_ = begun.error();
        page_ = {};
        return;
      }
      import_.emplace(std::move(*begun));
    }
    // An archive's texts are the full texts.
    failure_ = store_->addPage(
        storeKeyOf(Account{.service = Service::kX, .id = {}, .name = screen_name_}), page_, true);
    page_.clear();
    if (failure_) page_.shrink_to_fit();
  }

  const CommandLine& line_;
  PostStore* store_;
  std::string screen_name_;
  std::optional<PostAnalysis> analysis_;
  std::vector<Tweet> page_;
  std::optional<PostStore::Import> import_;
  std::optional<Failure> failure_;
};

}  // namespace

int runArchive(const CommandLine& line, const Console& console, std::istream&, PostStore* store) {
  ArchiveAnalysis posts(line, store);
  std::optional<Failure> read_failure =
      withReadProgress(console, [&] { return streamArchive(line.path, posts); });
  if (read_failure) {
    // What was stored of it is rolled back as `posts` goes.
    printError(console.err, *read_failure);
    return kExitFailure;
  }
  std::optional<Failure> store_failure = posts.finishStore();
  RunOutput output(line.settings.format, console, {posts.screenName()}, line.analysis);
  std::optional<Failure> failure = output.writeAnalysis(posts.takeAnalysis(), std::nullopt);
  if (!failure) failure = output.finish();
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  if (store_failure) {
    printError(console.err, *store_failure);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace flockscope

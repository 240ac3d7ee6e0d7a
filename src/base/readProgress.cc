/*
 * Forwards reading progress to the receiver that the current thread's innermost scope has set;
 * without one the calls do nothing.
 */
#include "base/readProgress.h"

namespace flockscope {
namespace {

thread_local ReadProgress* current = nullptr;

}  // namespace

ReadProgressScope::ReadProgressScope(ReadProgress& progress) : before_(current) {
  current = &progress;
}

// Putting the earlier receiver back lets scopes nest, provided they end in reverse order.
ReadProgressScope::~ReadProgressScope() { current = before_; }

void tellRead(std::uint64_t bytes, std::uint64_t posts) {
  if (current != nullptr) current->read(bytes, posts);
}

void tellExpected(std::uint64_t bytes) {
  if (current != nullptr) current->expect(bytes);
}

void tellAccount(std::string_view screen_name) {
  if (current != nullptr) current->account(screen_name);
}

}  // namespace flockscope

/*
 * Runs a file replacement's two steps as one, puts errors into words, and keeps the process-wide
 * stop check that writing loops poll.
 */
#include "platform/platform.h"

#include <atomic>

namespace velm {
namespace {

std::atomic<bool (*)()> gStopCheck{nullptr};

}  // namespace

Result<void> Platform::ReplaceFile(const std::string& path, const std::string& bytes) {
  Result<std::unique_ptr<PendingWrite>> pending = PrepareReplace(path, bytes);
  if (!pending) return pending.error();
  return (*pending)->Commit();
}

std::string Platform::Reason(const Error& error) {
  if (error.kind == ErrorKind::kReplaced) return "replaced since it was listed";
  return ErrorText(error.code);
}

void SetStopCheck(bool (*stopRequested)()) {
  gStopCheck = stopRequested;
}

bool StopCheckSays() {
  // Loaded once, so that a SetStopCheck(nullptr) on another thread cannot fall between the null
  // test and the call.
  bool (*check)() = gStopCheck.load();
  return check != nullptr && check();
}

}  // namespace velm

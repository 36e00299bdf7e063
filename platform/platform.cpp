#include "platform/platform.h"

#include <atomic>

namespace velm {
namespace {

std::atomic<bool (*)()> gStopCheck{nullptr};

}  // namespace

WriteOutcome Platform::ReplaceFile(const std::string& path, const std::string& bytes) {
  WriteOutcome outcome;
  std::unique_ptr<PendingWrite> pending = PrepareReplace(path, bytes, outcome);
  if (!pending) return outcome;
  return pending->Commit();
}

void SetStopCheck(bool (*stopRequested)()) {
  gStopCheck = stopRequested;
}

bool StopCheckSays() {
  bool (*check)() = gStopCheck.load();
  return check != nullptr && check();
}

}  // namespace velm

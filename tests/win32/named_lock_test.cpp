// The named lock on Windows: the named mutex of the guard.
#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace velm::testing {
namespace {

TEST(Win32NamedLock, SecondTakeFindsTheMutexHeld) {
  EXPECT_EQ(TakeNamedLock("VELM-test-once"), NamedLockResult::kTaken);
  EXPECT_EQ(TakeNamedLock("VELM-test-once"), NamedLockResult::kHeldElsewhere);
  EXPECT_EQ(TakeNamedLock("VELM-test-other"), NamedLockResult::kTaken);
  // It is a mutex of that name that another program sees.
  HANDLE seen = ::OpenMutexW(SYNCHRONIZE, FALSE, L"VELM-test-once");
  EXPECT_NE(seen, nullptr);
  if (seen) ::CloseHandle(seen);
}

TEST(Win32NamedLock, NameHeldByAnotherKindOfObjectFails) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, L"VELM-test-event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(TakeNamedLock("VELM-test-event"), NamedLockResult::kFailed);
  ::CloseHandle(event);
}

}  // namespace
}  // namespace velm::testing

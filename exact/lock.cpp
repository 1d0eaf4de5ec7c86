/*
 * Implements the Windows lock and condition variable by passing each object's one pointer-sized
 * member straight to the system's slim lock calls.
 */
#include "exact/lock.hpp"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

namespace zellmar::exact {
namespace {

// The casts below treat the void* member itself as the system object, so the sizes must match
// exactly.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK srw(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE condition(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }

}  // namespace

// Not recursive: a thread that already holds it would deadlock here.
void Mutex::lock() { AcquireSRWLockExclusive(srw(state_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(state_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(state_)); }

void CondVar::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
    // Short of INFINITE: a timeout is a timeout, never a wait without end.
    const auto ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
    // Flags 0 means the lock is held exclusively, as lock() takes it. It is held again on return,
    // even after a timeout, and the result is dropped, so callers must recheck their condition.
    SleepConditionVariableSRW(condition(state_), srw(lock.mutex()->state_), ms, 0);
}

void CondVar::notify_one() { WakeConditionVariable(condition(state_)); }
void CondVar::notify_all() { WakeAllConditionVariable(condition(state_)); }

}  // namespace zellmar::exact

#endif  // _WIN32

// The queue's lock and the waits on it. On Windows, the system's own slim
// reader/writer lock and condition variable, whose waits and wakes stay in
// the process (winpthreads', under std::mutex in the MinGW build, become a
// round trip to the Wine server when contended, and cost more on Windows
// too); elsewhere the standard ones.
#pragma once

#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace zellmar::exact {

#ifdef _WIN32

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    bool try_lock();
    void unlock();

private:
    friend class CondVar;
    void* state_ = nullptr;  // an SRWLOCK, which SRWLOCK_INIT makes all zero
};

class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;
    // Like std::condition_variable's: may also wake without a notify.
    void wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);
    void notify_one();
    void notify_all();

private:
    void* state_ = nullptr;  // a CONDITION_VARIABLE, which CONDITION_VARIABLE_INIT makes all zero
};

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#endif

}  // namespace zellmar::exact

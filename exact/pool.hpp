// A handful of native threads for one solve: each runs the same body until
// the body returns, and all are joined before the pool is gone, so no thread
// outlives the call that made it. The threads never touch the interpreter.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace zellmar::exact {

class Pool {
public:
    // Starts up to `count` threads running `body`; fewer if the system refuses
    // more (the work then runs on those there are).
    Pool(int count, const std::function<void()>& body);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

private:
    std::vector<std::thread> threads_;
};

}  // namespace zellmar::exact

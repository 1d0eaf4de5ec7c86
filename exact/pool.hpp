// The native threads of one solve, started one at a time as work for them
// comes: each runs the same body until the body returns, and all are joined
// before the pool is gone, so no thread outlives the call that made it. The
// threads never touch the interpreter.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace zellmar::exact {

class Pool {
public:
    explicit Pool(std::function<void()> body) : body_(std::move(body)) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts one more thread; false when the system refuses one (the work then
    // runs on those there are). Any other failure, std::bad_alloc included,
    // throws with the threads already started kept, to be joined.
    bool add();
    int size() const { return static_cast<int>(threads_.size()); }

private:
    std::function<void()> body_;
    std::vector<std::thread> threads_;
};

// The cores this machine runs threads on: no solve starts more.
int machine_cores();

}  // namespace zellmar::exact

#include "exact/pool.hpp"

#include <system_error>

namespace zellmar::exact {

bool Pool::add() {
    // Room first: once the thread runs, nothing may fail before it is kept.
    if (threads_.size() == threads_.capacity()) threads_.reserve(threads_.empty() ? 16 : 2 * threads_.size());
    try {
        threads_.emplace_back(body_);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

Pool::~Pool() {
    for (auto& t : threads_) t.join();
}

int machine_cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace zellmar::exact

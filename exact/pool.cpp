/*
 * Starts threads on construction and blocks in destruction until each body returns.
 */
#include "exact/pool.hpp"

#include <system_error>

namespace zellmar::exact {

Pool::Pool(int count, const std::function<void()>& body) {
    threads_.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        try {
            threads_.emplace_back(body);
        } catch (const std::system_error&) {
            // Escaping here would skip ~Pool, and destroying already started, unjoined threads
            // terminates the process.
            break;
        }
    }
}

Pool::~Pool() {
    for (auto& t : threads_) t.join();
}

}  // namespace zellmar::exact

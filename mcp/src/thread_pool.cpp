// thread_pool: workers that start on demand and retire when idle.
#include "mcp/thread_pool.hpp"

#include <chrono>
#include <thread>

namespace mcp {

// A base of 0 becomes 1, and the maximum is raised to the base if lower: (4, 2) gives 4 and 4.
// This reads base_threads_, so that member must be initialised first.
thread_pool::thread_pool(std::uint64_t base_threads, std::uint64_t max_threads, std::uint64_t idle_timeout_ms)
    : base_threads_(base_threads == 0 ? 1 : base_threads),
      max_threads_(max_threads < base_threads_ ? base_threads_ : max_threads), idle_timeout_ms_(idle_timeout_ms) {
    try {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        for (std::uint64_t i = 0; i < base_threads_; ++i) {
            spawn_worker();
        }
    } catch (...) {
        // Let the workers that did start leave before the members go away.
        std::unique_lock<std::mutex> lock(pool_mutex_);
        stopping_ = true;
        task_cv_.notify_all();
        // The wait releases the mutex, which each worker needs in order to leave.
        exit_cv_.wait(lock, [this] { return live_threads_.load() == 0; });
        throw;
    }
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        stopping_ = true;
    }
    task_cv_.notify_all();
    std::unique_lock<std::mutex> lock(pool_mutex_);
    // Workers are detached and cannot be joined, so the live count reaching zero stands in for a
    // join.
    exit_cv_.wait(lock, [this] { return live_threads_.load() == 0; });
}

void thread_pool::spawn_worker() {
    // Counted before the thread exists, so a shutdown wait cannot see zero while a worker is still
    // starting.
    ++live_threads_;
    try {
        std::thread(&thread_pool::worker_loop, this).detach();
    } catch (...) {
        // The worker never ran: it must not be waited for.
        --live_threads_;
        throw;
    }
}

void thread_pool::worker_loop() {
    std::unique_lock<std::mutex> lock(pool_mutex_);
    for (;;) {
        ++idle_workers_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_timeout_ms_);
        const bool woken = task_cv_.wait_until(lock, deadline, [this] { return stopping_ || !tasks_.empty(); });
        --idle_workers_;
        // Stopping alone does not end a worker: tasks already queued are run first.
        if (stopping_ && tasks_.empty()) {
            if (--live_threads_ == 0) {
                exit_cv_.notify_all();
            }
            return;
        }
        // Checked under the mutex, so with base 2 and three idle workers timing out, one retires
        // and the others stay.
        if (!woken && tasks_.empty() && live_threads_.load() > base_threads_) {
            --live_threads_;
            return;
        }
        if (tasks_.empty()) {
            continue;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures while the mutex is free, so their destructors do not run
        // under it.
        task = nullptr;
        lock.lock();
    }
}

} // namespace mcp

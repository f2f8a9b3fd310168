// A thread pool that grows on demand and shrinks when idle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace mcp {

// Detached workers that grow on demand up to a ceiling and retire back to a base count after an idle period.
// The destructor runs every queued task before it returns.
class thread_pool {
public:
    thread_pool(std::uint64_t base_threads, std::uint64_t max_threads, std::uint64_t idle_timeout_ms);
    ~thread_pool();

    thread_pool(const thread_pool &) = delete;
    thread_pool &operator=(const thread_pool &) = delete;

    // Queues a callable; throws std::runtime_error once shutdown has begun.
    template <typename F>
    auto enqueue(F &&task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using result_type = std::invoke_result_t<std::decay_t<F>>;
        auto packaged = std::make_shared<std::packaged_task<result_type()>>(std::forward<F>(task));
        std::future<result_type> future = packaged->get_future();
        {
            std::unique_lock<std::mutex> lock(pool_mutex_);
            if (stopping_) {
                throw std::runtime_error("Thread pool stopped, cannot add task");
            }
            tasks_.emplace_back([packaged] { (*packaged)(); });
            // A woken worker counts as idle until it has taken its task, so only idle workers beyond the
            // queued tasks are free; without one the pool grows.
            if (tasks_.size() > idle_workers_ && live_threads_.load() < max_threads_) {
                spawn_worker();
            }
        }
        task_cv_.notify_one();
        return future;
    }

    std::uint64_t base_threads() const { return base_threads_; }
    std::uint64_t max_threads() const { return max_threads_; }
    std::uint64_t live_threads() const { return live_threads_.load(); }

private:
    void spawn_worker(); // with pool_mutex_ held, or before any worker runs
    void worker_loop();

    std::uint64_t base_threads_;
    std::uint64_t max_threads_;
    std::uint64_t idle_timeout_ms_;
    std::atomic<std::uint64_t> live_threads_{0};
    std::uint64_t idle_workers_ = 0;
    std::deque<std::function<void()>> tasks_;
    std::mutex pool_mutex_;
    std::condition_variable task_cv_;
    std::condition_variable exit_cv_;
    bool stopping_ = false;
};

} // namespace mcp

/*
 * Workers share one queue guarded by a mutex: post adds a job and wakes one worker, and each
 * worker takes the oldest job until stop is requested and the queue is empty.
 */
#include "platform/blocking_pool.h"

namespace tarnel::platform {

BlockingPool::BlockingPool(unsigned threads) {
    // With no worker, posted jobs would never run.
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this](std::stop_token stop) { run(stop); });
}

BlockingPool::~BlockingPool() {
    for (auto& w : workers_) w.request_stop();
    wake_.notify_all();
    workers_.clear();  // joins
}

void BlockingPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockingPool::run(std::stop_token stop) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
            if (jobs_.empty()) return;  // stop requested and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so other workers can proceed and a job may itself call
        // post.
        job();
    }
}

}  // namespace tarnel::platform

// A few worker threads for the services' blocking work (large file reads and
// writes), so the GLib main thread keeps painting. Destruction finishes the
// queued jobs and joins the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel::services {

class BlockingPool {
public:
    explicit BlockingPool(unsigned threads = 2);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> job);

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::jthread> workers_;
};

}  // namespace tarnel::services

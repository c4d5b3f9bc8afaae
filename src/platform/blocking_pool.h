// A fixed set of worker threads serving jobs in arrival order: the command
// thread, the blocking pool of the asynchronous commands, the services' file
// work. Destruction finishes the queued jobs (a save the user asked for is
// never dropped) and joins the workers. The constructor throws
// std::system_error when no thread can be started.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel::platform {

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

}  // namespace tarnel::platform

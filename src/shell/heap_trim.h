// Freed heap handed back to the system once a large body is done with:
// glibc keeps what a free returns for the next allocation, so one large
// request or reply would leave the idle host holding its size.
#pragma once

#include <cstddef>
#include <memory>

#include <glib.h>

typedef struct _SoupServerMessage SoupServerMessage;

namespace tarnel::shell {

// Bodies of at least this many bytes are large.
inline constexpr std::size_t kLargeBodyBytes = std::size_t{8} << 20;

class HeapTrim {
public:
    // Used on `context` (the server's) only; trims run there, this long
    // after the last large body went.
    explicit HeapTrim(GMainContext* context, unsigned delay_ms = 1000);
    ~HeapTrim();
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

    // On the context's thread: the heap is trimmed a moment after `msg` is
    // finished (its bodies are freed with it); each large body finished
    // meanwhile starts the wait again.
    void after_message(SoupServerMessage* msg);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarnel::shell

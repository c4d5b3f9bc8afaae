/*
 * Waits for a message to finish and, after a quiet delay, has glibc return free heap to the
 * system. after_message hooks the "finished" signal, whose handler arms a single timer in the
 * shared State; another finish before it fires moves that timer back.
 */
#include "shell/heap_trim.h"

#include <malloc.h>

#include <utility>

#include <libsoup/soup.h>

namespace tarnel::shell {

struct HeapTrim::State {
    GMainContext* context;
    unsigned delay_ms;
    GSource* timer = nullptr;  // the pending trim, if any
    bool closed = false;

    void arm(const std::shared_ptr<State>& self) {
        if (closed) return;
        if (timer) {
            // Ready times are in microseconds, hence the factor of 1000.
            g_source_set_ready_time(timer, g_source_get_time(timer) + gint64{delay_ms} * 1000);
            return;
        }
        timer = g_timeout_source_new(delay_ms);
        // The source's callback data keeps State alive until the source is destroyed, which
        // deletes this holder.
        auto* held = new std::shared_ptr<State>(self);
        g_source_set_callback(
            timer,
            [](gpointer p) -> gboolean {
                auto& state = **static_cast<std::shared_ptr<State>*>(p);
                // Gives up State's own reference and clears the field, so the next arm makes a new
                // timer instead of moving a spent one.
                if (state.timer) g_source_unref(state.timer);
                state.timer = nullptr;
                ::malloc_trim(0);
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
        g_source_attach(timer, context);
    }
};

HeapTrim::HeapTrim(GMainContext* context, unsigned delay_ms)
    : state_(std::make_shared<State>(State{g_main_context_ref(context), delay_ms})) {}

HeapTrim::~HeapTrim() {
    state_->closed = true;
    GSource* timer = std::exchange(state_->timer, nullptr);
    if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    g_main_context_unref(state_->context);
}

void HeapTrim::after_message(SoupServerMessage* msg) {
    // Weak, so a message that finishes after the HeapTrim is gone finds no State and does nothing.
    auto* held = new std::weak_ptr<State>(state_);
    g_signal_connect_data(
        msg, "finished",
        G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
            if (auto state = static_cast<std::weak_ptr<State>*>(p)->lock()) state->arm(state);
        }),
        held, [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<State>*>(p); },
        GConnectFlags{});
}

}  // namespace tarnel::shell

// One window's write, in a process of its own: sets the local option KEY to
// "value-of-KEY" in the core state under DIR and exits 0 once the write is answered.
// Started by the core stand-in's test of writers in several processes; not a test.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "contract/wire_buffers.h"

extern "C" {
wire_uint_8_list *new_uint_8_list_0(int32_t len);
void store_ui_post_cobject(NativePostFn post);
void wire_main_set_local_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
}

namespace {

constexpr int64_t kPort = 1;
// Only keeps a broken stand-in from hanging the test that started this process.
constexpr auto kAnswerBound = std::chrono::seconds(10);

// The post function is a bare C pointer, so what it sets has to live at file scope.
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;
};
Answer g_answer;

bool noteAnswer(int64_t, NativeMessage *) {
    std::lock_guard lock(g_answer.mutex);
    g_answer.answered = true;
    g_answer.arrived.notify_all();
    return true;
}

wire_uint_8_list *bytes(const std::string &text) {
    wire_uint_8_list *list = new_uint_8_list_0(static_cast<int32_t>(text.size()));
    if (!text.empty()) std::memcpy(list->ptr, text.data(), text.size());
    return list;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KEY DIR\n", argv[0]);
        return 2;
    }
    const std::string key = argv[1];
    ::setenv("HARBINET_CORE_DIR", argv[2], 1);
    store_ui_post_cobject(&noteAnswer);
    wire_main_set_local_option(kPort, bytes(key), bytes("value-of-" + key));
    std::unique_lock lock(g_answer.mutex);
    if (g_answer.arrived.wait_for(lock, kAnswerBound, [] { return g_answer.answered; })) return 0;
    std::fprintf(stderr, "%s: the write was never answered\n", argv[0]);
    return 1;
}

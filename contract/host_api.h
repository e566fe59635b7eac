/* What the host program gives App: one table of entries, which App finds in its own
 * process by the name "harbinet_host_api". Every entry is called on the window's Qt
 * thread. Each `done` runs exactly once, later, on that thread (never inside the call
 * that started it); a call still waiting when the process ends is dropped. Texts are
 * UTF-8; a `*_json` text is one JSON value. */
#ifndef HARBINET_PLATFORM_HOST_HOST_API_H
#define HARBINET_PLATFORM_HOST_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HARBINET_HOST_API_VERSION 1

/* ok != 0: `text` is the result as JSON text. ok == 0: `text` says why the call failed. */
typedef void (*harbinet_host_done)(void *context, int ok, const char *text);

/* A window method call that reached this window; answer it once with
 * `reply_window_method` and the same call_id. */
typedef void (*harbinet_host_method_handler)(void *context, uint64_t call_id, int64_t from_window,
                                             const char *method, const char *argument_json);

/* An event of this window's own top-level window: "close" (a close request while closing
 * is prevented), "focus", "blur", "maximize", "unmaximize", "minimize", "restore",
 * "enter-full-screen", "leave-full-screen", "move", "resize". */
typedef void (*harbinet_host_event_handler)(void *context, const char *event);

typedef struct HarbinetHostApi {
    uint32_t version; /* HARBINET_HOST_API_VERSION */

    /* Creates a window process started with the launch arguments
     * ["multi_window", "<id>", argument_text]; the result is the new id (1, 2, 3, ...). */
    void (*create_window)(const char *argument_text, harbinet_host_done done, void *context);

    /* Sends a method with one argument to window `window_id` (0 is the main window) and
     * passes back its reply; null when that window has no handler for it. */
    void (*invoke_window_method)(int64_t window_id, const char *method, const char *argument_json,
                                 harbinet_host_done done, void *context);
    /* Handler of the calls to this window; a null handler makes every call reply null. */
    void (*set_window_method_handler)(harbinet_host_method_handler handler, void *context);
    /* ok != 0: `text` is the reply as JSON text; ok == 0: the call fails with `text`. */
    void (*reply_window_method)(uint64_t call_id, int ok, const char *text);

    /* A window control command on window `window_id`, with a JSON argument (null when the
     * command takes none). The commands and their results are listed in
     * platform/host/window_control.h; "sub_window_ids" goes to window 0. */
    void (*control_window)(int64_t window_id, const char *command, const char *argument_json,
                           harbinet_host_done done, void *context);
    /* Handler of this window's own events (see harbinet_host_event_handler). */
    void (*set_window_event_handler)(harbinet_host_event_handler handler, void *context);

    /* A method on one of the host's named channels, e.g. "org.harbinet.harbinet/host". */
    void (*invoke_host_method)(const char *channel, const char *method, const char *argument_json,
                               harbinet_host_done done, void *context);

    /* Device and package information: "computer_name", "system_id", "documents_dir",
     * "version". Null when the host has no value for the key; the text lives as long as
     * the process. */
    const char *(*device_info)(const char *key);
} HarbinetHostApi;

/* Exported by the host program. */
const HarbinetHostApi *harbinet_host_api(void);

#ifdef __cplusplus
}
#endif

#endif

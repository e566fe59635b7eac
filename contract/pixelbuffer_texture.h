/* A pixel-buffer texture as the UI side hands it to the core library: the address of
 * this record is the native pointer given to session_register_pixelbuffer_texture. The
 * UI side owns the record and its buffers; the core library only draws into them. Both
 * entries may be called from any thread. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HarbinetPixelbufferTexture {
    /* sizeof(HarbinetPixelbufferTexture) of the UI side that made it. */
    uint32_t size;
    /* The UI side's own; the core library leaves it alone. */
    void *context;
    /* The buffer for a width x height frame of BGRA bytes, 8 bits each, rows of width * 4
     * bytes. Null while the frame presented last is not yet taken up (one frame in flight:
     * the core library skips or keeps this frame) or for a size it cannot hold. */
    uint8_t *(*acquire)(struct HarbinetPixelbufferTexture *self, int32_t width, int32_t height);
    /* The frame drawn into the buffer of the last acquire is complete. */
    void (*present)(struct HarbinetPixelbufferTexture *self);
} HarbinetPixelbufferTexture;

#ifdef __cplusplus
}
#endif

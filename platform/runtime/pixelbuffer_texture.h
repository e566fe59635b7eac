// platform/runtime/pixelbuffer_texture.h
#pragma once
#include <cstdint>
extern "C" {
struct HarbinetPixelbufferTexture {
    // BGRA buffer of width*height*4 bytes (stride width*4), or null while the last frame is not shown yet.
    uint8_t *(*acquire)(HarbinetPixelbufferTexture *self, int32_t width, int32_t height);
    // The frame written into the last acquired buffer is complete.
    void (*present)(HarbinetPixelbufferTexture *self);
};
}

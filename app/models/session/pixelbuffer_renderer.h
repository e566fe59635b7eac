// The pixel-buffer texture renderer of a window: textures under integer keys, each one
// record the core library draws frames into (contract/pixelbuffer_texture.h)
// and two App-owned buffers, so a view shows the last complete frame while the next is
// drawn, with no copy. Owned by the window's start-up; textures live on the UI thread,
// their acquire and present may come from the core library's threads.
#pragma once

#include "contract/pixelbuffer_texture.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class PixelbufferTexture : public QObject {
    Q_OBJECT
public:
    // Larger frames are refused: the buffers are sized by what the core library asks.
    static constexpr int32_t kMaxSide = 8192;

    explicit PixelbufferTexture(int id);
    ~PixelbufferTexture() override;

    int id() const { return m_id; }
    uint64_t nativePointer() { return reinterpret_cast<uint64_t>(&m_record); }
    // A view over the last complete frame, valid until the next frameReady; null before the first.
    QImage image() const;
    int framesShown() const { return m_framesShown; }

signals:
    void frameReady();

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        int32_t width = 0;
        int32_t height = 0;
    };
    static uint8_t *acquire(HarbinetPixelbufferTexture *self, int32_t width, int32_t height);
    static void present(HarbinetPixelbufferTexture *self);
    void swapBuffers();

    int m_id;
    HarbinetPixelbufferTexture m_record{};
    Buffer m_front;  // UI thread only
    Buffer m_back;   // the core library's while m_backBusy
    std::atomic<bool> m_backBusy{false};
    int m_framesShown = 0;
};

class PixelbufferRenderer {
public:
    virtual ~PixelbufferRenderer() = default;
    // The new texture's id, -1 when the key already has one.
    virtual int createTexture(int key);
    // The native pointer of the key's texture, 0 when there is none.
    virtual uint64_t texturePointer(int key) const;
    virtual void closeTexture(int key);
    // The texture a view shows by its id; null when there is none.
    PixelbufferTexture *texture(int id) const;

private:
    std::map<int, std::unique_ptr<PixelbufferTexture>> m_byKey;
    int m_nextId = 0;
};

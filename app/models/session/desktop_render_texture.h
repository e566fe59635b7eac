// TextureModel: one pixel-buffer texture and one GPU texture per shown display of a
// session, registered with the core library, which then draws each frame of a display
// straight into the texture of the kind it chose; the model only learns which kind
// carries each display. Owned by the session bundle; UI thread only.
#pragma once

#include "app/models/reactive.h"
#include "app/models/session/session_slots.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

class PixelbufferRenderer;

// What the view asked for, per display.
struct TextureControl {
    // Always the id of the texture of the current kind.
    ReactiveInt textureId{-1};
    // True once the core library said which kind carries the display.
    ReactiveBool hasFrame{false};
    int pixelbufferTextureId = -1;
    int gpuTextureId = -1;
    bool isGpu = false;
    void selectKind() { textureId.setValue(isGpu ? gpuTextureId : pixelbufferTextureId); }
};

struct PixelbufferTextureEntry {
    int textureKey = -1;
    int display = 0;
    std::optional<QUuid> sessionId;
    bool destroying = false;
    std::optional<int> textureId;
};

struct GpuTextureEntry {
    int textureId = -1;
    std::optional<QUuid> sessionId;
    bool supported = false;
    bool destroying = false;
    int display = 0;
    std::optional<int> rendererTextureId;
    std::optional<uint64_t> output;
};

class TextureModel {
public:
    // The renderer releases a texture no sooner than this after the core library was told
    // to stop drawing into it.
    static constexpr int kReleaseDelayMs = 100;

    TextureModel(FfiRef bundle, PixelbufferRenderer &pixelbuffers);
    ~TextureModel();

    // Makes sure the textures of the shown displays exist and drops the others (-1: all shown).
    void updateCurrentDisplay(int display);
    TextureControl &ensureControl(int display);
    ReactiveInt &getTextureId(int display) { return ensureControl(display).textureId; }
    bool hasFrame(int display) { return ensureControl(display).hasFrame.value(); }
    void setTextureType(int display, bool isGpu);
    void setRgbaTextureId(int display, int id);
    void setGpuTextureId(int display, int id);
    // The pages pass their close-session flag: a tab that moves keeps the registrations.
    // False when the window ended during a wait: the caller then touches nothing more.
    QCoro::Task<bool> onRemotePageDispose(bool unregister);
    QCoro::Task<bool> onViewCameraPageDispose(bool unregister) { return onRemotePageDispose(unregister); }

    // Set by the split workspace to the displays its panes show.
    void setLeasedDisplays(std::optional<std::set<int>> displays) { m_leasedDisplays = std::move(displays); }
    const std::optional<std::set<int>> &leasedDisplays() const { return m_leasedDisplays; }
    const std::set<int> &retainedDisplays() const { return m_retainedDisplays; }
    const std::map<int, std::unique_ptr<TextureControl>> &controls() const { return m_controls; }
    const std::map<int, std::shared_ptr<PixelbufferTextureEntry>> &pixelbufferTextures() const { return m_pixelbuffer; }
    const std::map<int, std::shared_ptr<GpuTextureEntry>> &gpuTextures() const { return m_gpu; }
    PixelbufferRenderer &pixelbufferRenderer() const { return m_renderer; }

private:
    void createTextures(int display);
    void removeTextures(int display);
    // False when the window ended during its wait.
    QCoro::Task<bool> destroyPixelbuffer(std::shared_ptr<PixelbufferTextureEntry> texture, bool unregister);
    QCoro::Task<> destroyGpu(std::shared_ptr<GpuTextureEntry> texture, bool unregister);

    FfiRef m_bundle;
    PixelbufferRenderer &m_renderer;
    std::map<int, std::unique_ptr<TextureControl>> m_controls;
    std::map<int, std::shared_ptr<PixelbufferTextureEntry>> m_pixelbuffer;
    std::map<int, std::shared_ptr<GpuTextureEntry>> m_gpu;
    std::optional<std::set<int>> m_leasedDisplays;
    std::set<int> m_retainedDisplays;
};

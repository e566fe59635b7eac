/*
 * Keeps up to two texture entries for a display, one for pixel buffers and one for the GPU, and a
 * control that picks the kind in use. updateCurrentDisplay decides which displays need textures
 * and calls createTextures and removeTextures, while setTextureType records which kind a display
 * uses. Releasing a pixel buffer texture can take time: the core library's pointer is withdrawn, a
 * delay passes, and then the renderer closes it. Entries are therefore shared pointers that can
 * outlive their place in the maps.
 */
#include "app/models/session/desktop_render_texture.h"

#include "app/models/shared_state/shared_state.h"
#include "app/models/native_model.h"
#include "app/models/session/model.h"
#include "app/models/session/pixelbuffer_renderer.h"
#include "app/utils/ui_timer.h"

#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

TextureModel::TextureModel(FfiRef bundle, PixelbufferRenderer &pixelbuffers) : m_bundle(bundle), m_renderer(pixelbuffers) {}

TextureModel::~TextureModel() = default;

// The control is held by pointer, so a reference to it holds until removeTextures erases it, even
// when other displays are added. The id setters and setTextureType all come here, so whichever
// runs first makes it.
TextureControl &TextureModel::ensureControl(int display) {
    auto &control = m_controls[display];
    if (!control) control = std::make_unique<TextureControl>();
    return *control;
}

void TextureModel::setRgbaTextureId(int display, int id) {
    TextureControl &control = ensureControl(display);
    control.pixelbufferTextureId = id;
    control.selectKind();
}

void TextureModel::setGpuTextureId(int display, int id) {
    TextureControl &control = ensureControl(display);
    control.gpuTextureId = id;
    control.selectKind();
}

void TextureModel::updateCurrentDisplay(int display) {
    FFI *b = m_bundle.data();
    if (!b) return;
    // Leased displays add up in the retained set, which removeTextures leaves alone: leases of {0,
    // 2} and then {1} give textures for 0, 1 and 2. The display passed in plays no part here.
    if (m_leasedDisplays) {
        m_retainedDisplays.insert(m_leasedDisplays->begin(), m_leasedDisplays->end());
        for (int d : m_retainedDisplays) createTextures(d);
        return;
    }
    const PeerInfo &info = b->ffiModel().peerInfo();
    if (display == PeerInfo::kAllDisplays) {
        const int shown = static_cast<int>(info.getCurDisplays().size());
        for (int d = 0; d < shown; ++d) createTextures(d);
        return;
    }
    createTextures(display);
    for (int d = 0; d < info.displays.size(); ++d)
        if (d != display) removeTextures(d);
}

// Does nothing for a display that already has both entries. An entry is stored even when no key or
// texture could be made, so creation isn't tried again until removeTextures has dropped it.
void TextureModel::createTextures(int display) {
    FFI *b = m_bundle.data();
    if (!b) return;
    PlatformFFI &hub = *b->context().hub;
    const QUuid sessionId = b->sessionId();
    if (!m_pixelbuffer.contains(display)) {
        auto texture = std::make_shared<PixelbufferTextureEntry>();
        m_pixelbuffer[display] = texture;
        texture->display = display;
        texture->textureKey = hub.ffiBind().getNextTextureKey().value_or(-1);
        texture->sessionId = sessionId;
        const int id = texture->textureKey == -1 ? -1 : m_renderer.createTexture(texture->textureKey);
        if (id != -1) {
            texture->textureId = id;
            setRgbaTextureId(display, id);
            const uint64_t pointer = m_renderer.texturePointer(texture->textureKey);
            const auto registered = hub.registerPixelbufferTexture(sessionId, static_cast<uint64_t>(display), pointer);
            if (!registered) qCWarning(lcSession).noquote() << "session_register_pixelbuffer_texture failed:" << registered.error().toString();
            qCDebug(lcSession).noquote() << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                                                .arg(b->id())
                                                .arg(display)
                                                .arg(id)
                                                .arg(pointer);
        }
    }
    if (!m_gpu.contains(display)) {
        auto texture = std::make_shared<GpuTextureEntry>();
        m_gpu[display] = texture;
        // No GPU renderer on this machine: the core library reports none, so nothing is made.
        texture->supported = hub.ffiBind().mainHasGpuTextureRender().value_or(false);
        if (texture->supported) {
            texture->sessionId = sessionId;
            texture->display = display;
            qCDebug(lcSession) << "Failed to register gpu texture: no GPU texture renderer";
        }
    }
}

// The map entry and control go at once, but the running task holds the pixel buffer entry until it
// is done. A display created again meanwhile gets a fresh entry and asks for a new key.
void TextureModel::removeTextures(int display) {
    if (m_retainedDisplays.contains(display)) return;
    m_controls.erase(display);
    if (const auto it = m_pixelbuffer.find(display); it != m_pixelbuffer.end()) {
        auto destroyed = destroyPixelbuffer(it->second, true);
        Q_UNUSED(destroyed);
        m_pixelbuffer.erase(it);
    }
    if (const auto it = m_gpu.find(display); it != m_gpu.end()) {
        auto destroyed = destroyGpu(it->second, true);
        Q_UNUSED(destroyed);
        m_gpu.erase(it);
    }
}

QCoro::Task<bool> TextureModel::destroyPixelbuffer(std::shared_ptr<PixelbufferTextureEntry> texture, bool unregister) {
    // A call during another's wait, or after the close set the key to -1, ends here, so
    // closeTexture runs once per texture.
    if (texture->destroying || texture->textureKey == -1 || !texture->sessionId) co_return true;
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return true;
    texture->destroying = true;
    // Copied into the coroutine's frame because this may be gone after the wait; from there on no
    // member is read.
    PixelbufferRenderer &renderer = m_renderer;
    const QString peer = b->id();
    // Pointer 0 withdraws the texture. It must come before closeTexture, or the core library could
    // draw into a texture already closed. Without unregister there is neither withdrawal nor wait.
    if (unregister) {
        const auto withdrawn = b->context().hub->registerPixelbufferTexture(*texture->sessionId, static_cast<uint64_t>(texture->display), 0);
        if (!withdrawn) qCWarning(lcSession).noquote() << "session_register_pixelbuffer_texture failed:" << withdrawn.error().toString();
        // The core library may still be drawing the frame it began.
        if (UiTimers *timers = b->context().timers) {
            if (!co_await delay(*timers, kReleaseDelayMs)) co_return false;
        }
        if (!b) co_return true;  // the renderer went with the window
    }
    renderer.closeTexture(texture->textureKey);
    texture->textureKey = -1;
    texture->destroying = false;
    qCDebug(lcSession).noquote() << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                                        .arg(peer)
                                        .arg(texture->display)
                                        .arg(texture->textureId.value_or(-1));
    co_return true;
}

QCoro::Task<> TextureModel::destroyGpu(std::shared_ptr<GpuTextureEntry> texture, bool) {
    // Nothing was ever registered without a GPU renderer.
    if (texture->destroying || texture->textureId == -1 || !texture->sessionId || !texture->supported) co_return;
    co_return;
}

QCoro::Task<bool> TextureModel::onRemotePageDispose(bool unregister) {
    QPointer<FFI> b(m_bundle.data());
    if (!b) co_return true;
    // The loop walks a copy, since removeTextures may change the map during a wait. Textures are
    // released one after another, so with unregister the delays add up.
    const auto pixelbuffers = m_pixelbuffer;
    for (const auto &[display, texture] : pixelbuffers) {
        if (!co_await destroyPixelbuffer(texture, unregister)) co_return false;
        // With the bundle gone after the wait, neither the next release nor m_gpu may be reached
        // through this.
        if (!b) co_return true;
    }
    const auto gpus = m_gpu;
    for (const auto &[display, texture] : gpus) {
        co_await destroyGpu(texture, unregister);
        if (!b) co_return true;
    }
    co_return true;
}

void TextureModel::setTextureType(int display, bool isGpu) {
    qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2")
                                        .arg(display)
                                        .arg(isGpu ? QStringLiteral("true") : QStringLiteral("false"));
    const auto apply = [this, isGpu](int d) {
        TextureControl &control = ensureControl(d);
        control.isGpu = isGpu;
        control.selectKind();
        control.hasFrame.setValue(true);
    };
    apply(display);
    FFI *b = m_bundle.data();
    // Without multi-session support on the peer, the shared current display may differ from the
    // one passed: for display 0 while the shared state holds 2, both get the type and hasFrame.
    if (!b || b->ffiModel().peerInfo().isSupportMultiUiSession || !b->context().registry) return;
    const auto current = CurrentDisplayState::find(*b->context().registry, b->id());
    if (!current) return;
    const int c = (*current)->value();
    if (c == display) return;
    qCDebug(lcSession).noquote() << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2")
                                        .arg(c)
                                        .arg(isGpu ? QStringLiteral("true") : QStringLiteral("false"));
    apply(c);
}

/*
 * Ties one window's drag sources and drop places to a shared drag scope and to the workspace's
 * callbacks. Tab sources are switched by the layout listener, header sources by updatePane, and
 * both kinds suspend input when a drag starts and resume it when it ends. A drop is passed on with
 * the index its pane was added under.
 */
#include "app/desktop/split/split_drags.h"

SplitDrags::SplitDrags(RemoteLayoutModel &layout, SplitDragOps ops, QWidget *view)
    : QObject(view), m_layout(layout), m_ops(std::move(ops)), m_scope(new RemoteWindowDragScope(view)) {
    m_listener = m_layout.addListener([this] { followLayout(); });
}

SplitDrags::~SplitDrags() {
    // The listener captures this, so it is taken off the layout first; the layout must therefore
    // outlive this object.
    m_layout.removeListener(m_listener);
    // Its sources may outlive this; a drag they still run ends without calling back here.
    delete m_scope;
}

RemotePaneDragSource *SplitDrags::addTab(QWidget *tabView, const QString &peerId) {
    // Tabs come and go, and a destroyed source leaves a null pointer here; clearing those first
    // keeps the list from growing.
    std::erase_if(m_tabSources, [](const QPointer<RemotePaneDragSource> &source) { return !source; });
    // A tab added while the layout is already split is enabled at once, without waiting for the
    // next layout change.
    auto *source = new RemotePaneDragSource(*m_scope, tabView,
                                            {.peerId = peerId,
                                             .display = std::nullopt,
                                             .affinity = Qt::Vertical,
                                             .enabled = m_layout.isSplit(),
                                             .onDragStarted = m_ops.suspendInput,
                                             .onDragEnded = m_ops.resumeInput});
    m_tabSources.emplace_back(source);
    return source;
}

void SplitDrags::addPane(int index, QWidget *pane, QWidget *title) {
    if (index < 0 || index >= static_cast<int>(kPaneSlotCount)) return;
    const auto slot = static_cast<std::size_t>(index);
    // Owned by the pane.
    new RemotePaneDropTarget(
        *m_scope, pane,
        [this, index](const RemotePaneDragData &data) { return m_ops.canDrop && m_ops.canDrop(index, data); },
        [this, index](const RemotePaneDragData &data) {
            if (m_ops.drop) m_ops.drop(index, data);
        });
    // Starts disabled and without a peer: updatePane must be called before this header can be
    // dragged. An index past the slots was turned away above, so the array access stays in range.
    m_paneSources[slot] = new RemotePaneDragSource(*m_scope, title,
                                                   {.enabled = false,
                                                    .onDragStarted = m_ops.suspendInput,
                                                    .onDragEnded = m_ops.resumeInput});
}

void SplitDrags::updatePane(int index, const std::optional<RemotePaneTarget> &target, bool stale) {
    RemotePaneDragSource *source = paneSource(index);
    if (!source) return;
    // An empty pane's header carries an empty peer, and starts no drag.
    source->setData(target ? QString::fromStdString(target->peerId) : QString(),
                    target ? std::optional(target->display) : std::nullopt);
    source->setEnabled(target && !stale);
}

RemotePaneDragSource *SplitDrags::paneSource(int index) const {
    if (index < 0 || index >= static_cast<int>(kPaneSlotCount)) return nullptr;
    return m_paneSources[static_cast<std::size_t>(index)];
}

void SplitDrags::followLayout() {
    // A tab starts a pane drag only while there are panes to drop it on.
    for (const QPointer<RemotePaneDragSource> &source : m_tabSources)
        if (source) source->setEnabled(m_layout.isSplit());
}

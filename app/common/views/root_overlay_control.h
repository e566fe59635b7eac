// A small control drawn in the window's root overlay, above every other overlay, while
// an empty box of its size keeps its place in the ordinary layout. UI thread only.
#pragma once

#include "app/common/views/overlay_host.h"

#include <QPointer>
#include <QWidget>

class RootOverlayControl : public QWidget {
    Q_OBJECT
public:
    // The child goes into the root overlay; it goes with this control.
    RootOverlayControl(OverlayKey &rootOverlay, QSize size, QWidget *child, QWidget *parent = nullptr);
    ~RootOverlayControl() override;

    QWidget *follower() const { return m_follower; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    void watchAncestors();

    OverlayKey &m_rootOverlay;
    QPointer<QWidget> m_follower;
    QList<QPointer<QWidget>> m_watched;
};

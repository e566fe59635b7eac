// The peer tabs' header controls: the search field that sets the window's search text,
// the sort menu that sets and stores its sort key, and the refresh control that turns
// while its list loads. Owned by the tab page's header; UI thread only.
#pragma once

#include "app/common/views/peers/peer_views_context.h"

#include <QIcon>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLineEdit;
class QMenu;
class QToolButton;

class PeerSearchBar : public QWidget {
    Q_OBJECT
public:
    PeerSearchBar(const PeerViewsContext &context, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    QToolButton *openButton() const { return m_open; }
    QLineEdit *field() const { return m_field; }
    QToolButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setExpanded(bool expanded);

    const PeerViewsContext &m_context;
    QToolButton *m_open = nullptr;
    QWidget *m_box = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_close = nullptr;
    bool m_expanded = false;
};

class PeerSortDropdown : public QWidget {
    Q_OBJECT
public:
    // Rewrites a stored sort key that is not one of the four to "Remote ID".
    PeerSortDropdown(const PeerViewsContext &context, QWidget *parent = nullptr);

    QToolButton *button() const { return m_button; }
    // The menu as the button opens it, for the caller to show or test.
    QMenu *buildMenu(QWidget *parent);

private:
    const PeerViewsContext &m_context;
    QToolButton *m_button = nullptr;
};

// Turns once per tap, and keeps turning while the loading flag holds.
class RefreshWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 200;

    RefreshWidget(const ReactiveBool *loading, std::function<void()> onTap, QWidget *parent = nullptr);
    int turns() const { return m_turns; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void addTurn();

    const ReactiveBool *m_loading;
    std::function<void()> m_onTap;
    int m_turns = 0;
    double m_angle = 0;
    QPointer<QVariantAnimation> m_spin;
    // Read once: the spin repaints it at every frame.
    QIcon m_icon;
};

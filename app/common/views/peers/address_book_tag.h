// The address book's tag chip, with its menu (rename, change colour, delete) for the
// current book. Owned by its Qt parent; UI thread only.
#pragma once

#include "app/common/views/peers/peer_card.h"
#include "app/common/views/peers/peer_views_context.h"
#include "app/models/ab_model.h"

#include <QFrame>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QMenu;
class QVBoxLayout;

class AddressBookTag : public QFrame {
    Q_OBJECT
public:
    // `selected`: the names shown as chosen (the current book's selection, or a dialog's).
    AddressBookTag(const PeerViewsContext &context, QString name, const Reactive<QStringList> &selected,
                   std::function<void()> onTap, bool showActionMenu, QWidget *parent = nullptr);

    const QString &name() const { return m_name; }
    bool isSelected() const;
    bool offersMenu() const { return m_showActionMenu && m_name != kUntagged; }
    // The chip's menu, as a secondary click or a long press opens it; none without one.
    QMenu *buildMenu(QWidget *parent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void openMenu();
    void rename();
    void changeColor();

    const PeerViewsContext &m_context;
    QString m_name;
    const Reactive<QStringList> *m_selected;
    std::function<void()> m_onTap;
    bool m_showActionMenu;
    QLabel *m_label = nullptr;
    // Where the last primary or secondary press was: the menu opens there.
    QPoint m_menuAt;
    LongPress m_longPress;
};

// The current book's tag edits with what follows each: a quiet re-pull of a server book,
// the selection renamed, the cache saved.
QCoro::Task<bool> renameCurrentAbTag(std::shared_ptr<AbModel> ab, QString oldName, QString newName);
QCoro::Task<bool> setCurrentAbTagColor(std::shared_ptr<AbModel> ab, QString tag, quint32 color);
QCoro::Task<bool> deleteCurrentAbTag(std::shared_ptr<AbModel> ab, QString tag);

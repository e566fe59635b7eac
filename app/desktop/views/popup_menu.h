// Desktop menus built from entries (button, check-box switch with an asynchronous or
// synchronous value, divider): each entry builds its popup-menu items for a layout
// configuration; PopupMenu shows items in place. Entries are shared by the items that
// show them; UI thread only.
#pragma once

#include "app/desktop/views/material_mod_popup_menu.h"
#include "app/models/reactive.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;

struct MenuConfig {
    double dividerHeight = 3;
    std::optional<double> boxWidth{};  // none: as wide as the menu
};

struct MenuTextStyle {
    QFont font{};
    QColor color{};
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
public:
    virtual ~MenuEntryBase() = default;
    // The items for this entry; `context` gives the theme in force.
    virtual QList<QWidget *> build(const QWidget *context, const MenuConfig &config) = 0;

    bool dismissOnClicked = false;
    std::function<void()> dismissCallback{};
    std::shared_ptr<ReactiveBool> enabled{};

    static MenuTextStyle enabledStyle(const QWidget *context);
    static MenuTextStyle disabledStyle(const QWidget *context);
};

class MenuEntryButton : public MenuEntryBase {
public:
    using LabelBuilder = std::function<QWidget *(const MenuTextStyle &)>;
    MenuEntryButton(LabelBuilder childBuilder, std::function<void()> proc, QMargins padding = {});
    QList<QWidget *> build(const QWidget *context, const MenuConfig &config) override;

private:
    LabelBuilder m_childBuilder;
    std::function<void()> m_proc;
    QMargins m_padding;
};

enum class SwitchType { scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase {
public:
    MenuEntrySwitchBase(SwitchType switchType, QString text, QMargins padding);
    QList<QWidget *> build(const QWidget *context, const MenuConfig &config) override;

    bool isEnabled() const { return !enabled || enabled->value(); }
    // Closes the menu first when the entry dismisses on click.
    void tryPop(const QWidget *context);
    ReactiveBool &curOption() { return *m_curOption; }
    virtual void setOption(std::optional<bool> value) = 0;

    std::optional<MenuTextStyle> textStyle{};

protected:
    std::shared_ptr<ReactiveBool> m_curOption = std::make_shared<ReactiveBool>(false);

private:
    SwitchType m_switchType;
    QString m_text;
    QMargins m_padding;
};

// A switch whose value comes from an asynchronous getter, read again after each write.
class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Setter = std::function<QCoro::Task<>(bool)>;
    static std::shared_ptr<MenuEntrySwitch> make(Getter getter, Setter setter, QString text, QMargins padding = {},
                                                 bool dismissOnClicked = false,
                                                 std::shared_ptr<ReactiveBool> enabled = nullptr);
    void setOption(std::optional<bool> value) override;

private:
    MenuEntrySwitch(Getter getter, Setter setter, QString text, QMargins padding);
    QCoro::Task<> readValue();
    Getter m_getter;
    Setter m_setter;
};

// A switch whose value the caller gives; a write stores what was asked for.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
    using Setter = std::function<QCoro::Task<>(bool)>;
    MenuEntrySwitchSync(Setter setter, QString text, bool current, QMargins padding = {});
    void setOption(std::optional<bool> value) override;

private:
    Setter m_setter;
};

class MenuEntryDivider : public MenuEntryBase {
public:
    QList<QWidget *> build(const QWidget *context, const MenuConfig &config) override;
};

// Builds every entry and joins their items.
QList<QWidget *> buildMenuItems(const QList<std::shared_ptr<MenuEntryBase>> &entries, const QWidget *context,
                                const MenuConfig &config);

// The same card as the route, in place: no route, no barrier, no animation.
class PopupMenu : public QFrame {
    Q_OBJECT
public:
    explicit PopupMenu(const QList<QWidget *> &items, QWidget *parent = nullptr);
    // One laid-out size per item.
    QList<QSize> itemSizes() const;
};

// A menu of labelled actions at the point where the pointer went down, in window
// coordinates; each label is translated, each press closes the menu and runs its action.
PopupMenuRoute *showActionsMenu(QWidget *context, const QList<std::pair<QString, std::function<void()>>> &actions,
                                QPoint pointerDown, const std::function<QString(const QString &)> &translate);

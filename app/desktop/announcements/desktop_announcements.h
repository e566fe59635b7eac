// DesktopAnnouncements: the layer over the main window's home that shows the first
// announcement the user has not dismissed as a modal card, while the window is in the
// foreground and someone is logged in, and asks the account server again on the window's
// timers (5 s after a refresh that found a notice, 60 s after one that did not). Owned by
// the main window's root; UI thread only.
#pragma once

#include "app/desktop/announcements/notice_body.h"
#include "app/utils/ui_timer.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QAccessibleInterface;
class QCheckBox;
class QLabel;
class QPushButton;

struct AnnouncementOperations {
    // What the user model answers, each for the user name given first.
    std::function<QCoro::Task<AnnouncementsResult>(QString)> loader;
    std::function<QCoro::Task<std::expected<void, QString>>(QString, qint64, QString)> hider;
    std::function<QCoro::Task<AnnouncementImageResult>(QString, qint64, qint64)> imageLoader;
    std::function<bool(const QUrl &)> openUrl;
};

class DesktopAnnouncements : public QWidget {
public:
    static constexpr int kShownRefreshMs = 5'000;
    static constexpr int kIdleRefreshMs = 60'000;
    static constexpr int kCardMaxWidth = 500;
    static constexpr int kCardPadding = 24;
    static constexpr QRgb kBarrier = 0x8A000000;  // black at 54 %
    static inline const QString kHideFailed = QStringLiteral("숨김 설정을 저장할 수 없습니다. 다시 시도해주세요.");

    // The layer lies over `child` (the home page), as a sibling above it in their parent,
    // which it fills; it shows only while its card is up, so the home takes every input
    // otherwise.
    DesktopAnnouncements(QWidget *child, QString userName, AnnouncementOperations ops, UiTimers &timers);
    ~DesktopAnnouncements() override;

    QWidget *child() const { return m_child; }
    // A home built anew lies under the layer in the old one's place.
    void setChild(QWidget *child);
    // Another user (or nobody): forgets the notice, the day and the dismissed ids, then refreshes.
    void setUserName(QString userName);
    // Focus and restore give true; blur and minimise false.
    void setForeground(bool foreground);
    // Whether the card is up (tests and the headless run look for it).
    bool cardShown() const { return m_visible && m_current.has_value(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // While the card is up, Tab and Backtab go round the card's own controls only.
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    QCoro::Task<> refreshing(int generation, QString userName);
    void apply(const QString &today, const std::vector<nlohmann::json> &notices);
    void confirm();
    QCoro::Task<> hiding(int confirmGeneration, QString day, qint64 id, QString userName);
    void dismiss(qint64 id);
    void rebuild();
    void buildCard();
    std::optional<qint64> currentId() const;
    // The home under a shown card takes no focus, no key and no part in the accessibility
    // tree: it is disabled while the card is up, as a modal dialog's window is, and
    // assistive technology sees it invisible, with nothing inside.
    void holdHome(bool held);
    // Qt's accessibility factory for the homes that a layer holds; none for anything else.
    static QAccessibleInterface *heldHomeInterface(const QString &className, QObject *object);

    QPointer<QWidget> m_child;
    bool m_held = false;  // m_child is disabled and hidden from accessibility by this layer
    QString m_userName;
    AnnouncementOperations m_ops;
    std::unique_ptr<UiTimer> m_timer;
    QWidget *m_barrier;
    QWidget *m_card = nullptr;
    QCheckBox *m_box = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_confirm = nullptr;
    std::optional<qint64> m_cardFor;  // the notice id the card was built for

    QSet<qint64> m_dismissed;
    std::optional<nlohmann::json> m_current;
    QString m_day;
    bool m_hideToday = false;
    bool m_saving = false;
    bool m_foreground = true;  // false from the start when the application starts hidden
    bool m_visible = false;
    std::optional<QString> m_error;
    int m_confirmGeneration = 0;
    int m_refreshGeneration = 0;
};

// The first-run question for the home page's start mode: two option cards ("legacy"
// and "agent"), "다음에 설정" to put it off and "선택 완료" to confirm. Shown as a modal
// route in the window's dialog layer; lives while shown.
#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>

#include <expected>
#include <functional>
#include <optional>

class OverlayDialogManager;

class QBoxLayout;
class QPushButton;
class QFrame;

class UserExperienceModeDialog : public QFrame {
public:
    static inline const QString kTag = QStringLiteral("user-experience-mode");
    static constexpr int kMaxWidth = 760;
    static constexpr int kMaxHeight = 720;
    static constexpr int kCardsSideBySideFrom = 600;
    static constexpr int kButtonsInRowFrom = 460;

    explicit UserExperienceModeDialog(const QString &initialMode, QWidget *parent = nullptr);

    const QString &selectedMode() const { return m_selectedMode; }
    void select(const QString &mode);
    // Told the answer once: "agent", "legacy", "__deferred__", or none after the close
    // button or Escape.
    std::function<void(std::optional<QString>)> onFinished;
    // Lays the cards and buttons out for a content area this wide.
    void layoutFor(int contentWidth);
    bool cardsSideBySide() const;
    bool buttonsInRow() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void finishWith(std::optional<QString> result);
    QFrame *makeCard(const QString &mode, const QString &title, const QString &line1, const QString &line2);

    QString m_selectedMode;
    QWidget *m_content = nullptr;
    int m_maxHeight = 0;
    QBoxLayout *m_cards = nullptr;
    QBoxLayout *m_buttons = nullptr;
    QFrame *m_legacyCard = nullptr;
    QFrame *m_agentCard = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_done = nullptr;
};

// The dialog's answer, or why it could not be shown.
using UserExperienceModeAnswer = std::expected<std::optional<QString>, QString>;

// Shows the dialog as a modal route of the window's dialogs and completes with its answer.
QCoro::Task<UserExperienceModeAnswer> showUserExperienceModeDialog(QString initialMode, OverlayDialogManager *dialogs);

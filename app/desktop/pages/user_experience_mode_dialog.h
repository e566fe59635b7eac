// The first-run question for the home page's start mode: two option cards ("legacy"
// and "agent"), "다음에 설정" to put it off and "선택 완료" to confirm. Lives while shown.
#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QBoxLayout;
class QPushButton;
class QFrame;

class UserExperienceModeDialog : public QDialog {
public:
    static constexpr int kMaxWidth = 760;
    static constexpr int kMaxHeight = 720;
    static constexpr int kCardsSideBySideFrom = 600;
    static constexpr int kButtonsInRowFrom = 460;

    explicit UserExperienceModeDialog(const QString &initialMode, QWidget *parent = nullptr);

    const QString &selectedMode() const { return m_selectedMode; }
    void select(const QString &mode);
    // "agent", "legacy", "__deferred__", or none after the close button.
    const std::optional<QString> &choice() const { return m_result; }
    // Lays the cards and buttons out for a content area this wide.
    void layoutFor(int contentWidth);
    bool cardsSideBySide() const;
    bool buttonsInRow() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void finishWith(std::optional<QString> result);
    QFrame *makeCard(const QString &mode, const QString &title, const QString &line1, const QString &line2);

    QString m_selectedMode;
    std::optional<QString> m_result;
    QBoxLayout *m_cards = nullptr;
    QBoxLayout *m_buttons = nullptr;
    QFrame *m_legacyCard = nullptr;
    QFrame *m_agentCard = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_done = nullptr;
};

// Shows the dialog modal over `parent` and completes with its result.
QCoro::Task<std::optional<QString>> showUserExperienceModeDialog(QString initialMode, QWidget *parent);

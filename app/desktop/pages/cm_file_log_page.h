// The connection manager's side page for a file-transfer connection: what the remote
// side did with this device's files over the selected connection, one card per entry of
// the transfer log (transfers with their size, speed and progress, removals, new folders,
// renames), following the shown log entry by entry. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/models/session/cm_file_model.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <tuple>

class QScrollArea;
class QVBoxLayout;

class CmFileLogPage : public QWidget {
public:
    static constexpr int kPreferredWidth = 200;

    CmFileLogPage(const WindowUi &ui, CmFileModel &model, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {kPreferredWidth, QWidget::sizeHint().height()}; }
    // The cards as shown, for tests: their texts joined by "|".
    QStringList cardsForTest() const { return m_cards; }
    // The list of cards; null while the log is empty.
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    void follow();
    // Only the cards whose entries changed are made again: the reader keeps the place.
    void rebuild();
    void clearBody();
    QWidget *entryCard(const CmFileLog &entry, QString &texts, QWidget *parent);
    // False when the card has no progress to move.
    bool updateProgress(qsizetype index, const CmFileLog &entry);
    QString speedText(const CmFileLog &entry) const;
    // Each picture is rendered once per page.
    QPixmap picture(const QString &path, int height, bool turned);

    const WindowUi &m_ui;
    QPointer<CmFileModel> m_model;
    QMetaObject::Connection m_tableConnection;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<CmFileLog> m_shown;
    QStringList m_cards;
    qint64 m_letGo = 0;  // the shown log's entries let go when the cards last followed it
    std::map<std::tuple<QString, int, bool, QRgb>, QPixmap> m_pictures;
};

// The connection manager's side page for a file-transfer connection: what the remote
// side did with this device's files over the selected connection, one card per entry of
// the transfer log (transfers with their size, speed and progress, removals, new folders,
// renames), redrawn whenever the shown log changes. UI thread only.
#pragma once

#include "app/common/views/window_ui.h"
#include "app/models/session/cm_file_model.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

class CmFileLogPage : public QWidget {
public:
    static constexpr int kPreferredWidth = 200;

    CmFileLogPage(const WindowUi &ui, CmFileModel &model, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {kPreferredWidth, QWidget::sizeHint().height()}; }
    // The cards as shown, for tests: their texts joined by "|".
    QStringList cardsForTest() const { return m_cards; }

private:
    void follow();
    void rebuild();
    QWidget *entryCard(const CmFileLog &entry, QWidget *parent);

    const WindowUi &m_ui;
    QPointer<CmFileModel> m_model;
    QMetaObject::Connection m_tableConnection;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
    QStringList m_cards;
};

#include "app/desktop/pages/cm_file_log_page.h"

#include "app/common/formatting.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr QRgb kGrey = 0xFF949494;

QPixmap picture(const QString &path, int height, QColor tint, bool turned = false) {
    QSvgRenderer renderer(path);
    QPixmap pixmap(height * 2, height * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        renderer.render(&p);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), tint);
    }
    if (turned) pixmap = pixmap.transformed(QTransform().rotate(180));
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

QLabel *plain(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // file names come from the peer
    label->setText(text);
    return label;
}

QLabel *grey(const QString &text, QWidget *parent) {
    QLabel *label = plain(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kGrey).name()));
    return label;
}

QFrame *card(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("logCard"));
    frame->setStyleSheet(QStringLiteral("#logCard { background: palette(base); border-radius: 8px; }"));
    return frame;
}

}  // namespace

CmFileLogPage::CmFileLogPage(const WindowUi &ui, CmFileModel &model, QWidget *parent)
    : QWidget(parent), m_ui(ui), m_model(&model) {
    setObjectName(QStringLiteral("transferLogPage"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(6, 6, 6, 6);
    connect(&model, &CmFileModel::currentJobTableChanged, this, &CmFileLogPage::follow);
    follow();
}

void CmFileLogPage::follow() {
    if (!m_model) return;
    disconnect(m_tableConnection);
    m_tableConnection = connect(m_model->currentJobTable().get(), &ReactiveBase::changed, this, &CmFileLogPage::rebuild);
    rebuild();
}

void CmFileLogPage::rebuild() {
    if (!m_model) return;
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_cards.clear();
    const QList<CmFileLog> &entries = m_model->currentJobTable()->entries;
    const QColor label = palette().color(QPalette::WindowText);
    if (entries.isEmpty()) {
        QFrame *empty = card(this);
        auto *column = new QVBoxLayout(empty);
        auto *icon = new QLabel(empty);
        icon->setPixmap(picture(QStringLiteral(":/assets/transfer.svg"), 40, label));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *text = plain(m_ui.translated(QStringLiteral("No transfers in progress")), empty);
        QFont font = text->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        text->setFont(font);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        m_body = empty;
        m_column->addWidget(empty, 0, Qt::AlignTop);
        m_cards << text->text();
        return;
    }
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(5);
    for (const CmFileLog &entry : entries) rows->addWidget(entryCard(entry, list));
    rows->addStretch(1);
    scroll->setWidget(list);
    m_body = scroll;
    m_column->addWidget(scroll);
}

QWidget *CmFileLogPage::entryCard(const CmFileLog &entry, QWidget *parent) {
    QFrame *frame = card(parent);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 6, 6, 6);
    QStringList texts;
    const QColor tint = palette().color(QPalette::WindowText);
    auto *action = new QWidget(frame);
    action->setFixedWidth(50);
    auto *actionColumn = new QVBoxLayout(action);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    const auto actionLabel = [&](const QString &svg, bool turned, const char *key) {
        auto *icon = new QLabel(action);
        icon->setPixmap(picture(svg, 20, tint, turned));
        actionColumn->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *text = plain(m_ui.translated(QString::fromLatin1(key)), action);
        text->setAlignment(Qt::AlignCenter);
        actionColumn->addWidget(text);
        texts << text->text();
    };
    const bool transfer = entry.action == CmFileAction::localToRemote || entry.action == CmFileAction::remoteToLocal;
    switch (entry.action) {
    case CmFileAction::none: break;
    case CmFileAction::remoteToLocal: actionLabel(QStringLiteral(":/assets/arrow.svg"), false, "Send"); break;
    case CmFileAction::localToRemote: actionLabel(QStringLiteral(":/assets/arrow.svg"), true, "Receive"); break;
    case CmFileAction::remove: actionLabel(QStringLiteral(":/assets/trash.svg"), false, "Delete"); break;
    case CmFileAction::createDir: actionLabel(QStringLiteral(":/assets/folder_new.svg"), false, "Create Folder"); break;
    case CmFileAction::rename: actionLabel(QStringLiteral(":/assets/file_transfer.svg"), false, "Rename"); break;
    }
    row->addWidget(action);
    auto *details = new QVBoxLayout;
    QLabel *name = plain(entry.fileName, frame);
    name->setWordWrap(true);
    details->addWidget(name);
    texts << entry.fileName;
    const bool running = entry.state == JobState::inProgress;
    if (entry.totalSize > 0) {
        const QString total = m_ui.translated(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(static_cast<double>(entry.totalSize));
        details->addWidget(grey(total, frame));
        texts << total;
        if (running) {
            const QString speed = m_ui.translated(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(entry.speed) + QStringLiteral("/s");
            details->addWidget(grey(speed, frame));
            texts << speed;
        }
    }
    if (transfer && !running) {
        const QString state = m_ui.translated(entry.display());
        details->addWidget(grey(state, frame));
        texts << state;
    }
    if (entry.totalSize > 0 && running) {
        auto *bar = new QProgressBar(frame);
        bar->setObjectName(QStringLiteral("logProgress"));
        bar->setRange(0, 1000);
        const double share = std::clamp(static_cast<double>(entry.finishedSize) / static_cast<double>(entry.totalSize), 0.0, 1.0);
        bar->setValue(static_cast<int>(std::lround(share * 1000)));
        bar->setTextVisible(true);
        bar->setAlignment(Qt::AlignCenter);
        bar->setFormat(QString::number(std::lround(share * 100)) + QLatin1Char('%'));
        details->addWidget(bar);
        texts << bar->format();
    }
    row->addLayout(details, 1);
    m_cards << texts.join(QLatin1Char('|'));
    return frame;
}

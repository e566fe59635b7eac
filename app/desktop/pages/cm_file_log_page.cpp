/*
 * Shows the current connection's file log as a column of cards, one for each entry, or a single
 * card when there are no entries. A change of table leads to follow(), which starts afresh; a
 * change within the table leads to rebuild(), which compares the entries with the copies in
 * `m_shown` and touches only cards that differ. `m_shown`, `m_cards` and the widgets in `m_rows`
 * run in step: one index means the same entry in each, and a stretch closes the layout.
 */
#include "app/desktop/pages/cm_file_log_page.h"
#include "app/desktop/views/titled_view.h"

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

QPixmap renderPicture(const QString &path, int height, QColor tint, bool turned) {
    QSvgRenderer renderer(path);
    // Drawn at double size for sharp display: a height of 20 gives 40 by 40 pixels, which the
    // ratio of 2 below shows as 20 by 20. The width follows the height, so pictures are square.
    QPixmap pixmap(height * 2, height * 2);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is turned and returned.
        QPainter p(&pixmap);
        renderer.render(&p);
        // Puts the tint only where the picture has painted and keeps its transparency, so the
        // file's own colours do not matter.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), tint);
    }
    if (turned) pixmap = pixmap.transformed(QTransform().rotate(180));
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

// Only the progress of a running transfer moved: its card's lines stay, their texts change.
bool onlyProgressMoved(const CmFileLog &a, const CmFileLog &b) {
    // Both states must be running, as a finished card has other lines. The total must be above
    // zero because updateProgress() divides by it.
    return a.action == b.action && a.state == JobState::inProgress && b.state == JobState::inProgress &&
           a.fileName == b.fileName && a.totalSize == b.totalSize && a.totalSize > 0 && a.err == b.err;
}

// What a card shows of an entry; the stopwatch fields only time the speed.
bool sameCard(const CmFileLog &a, const CmFileLog &b) {
    return a.action == b.action && a.state == b.state && a.fileName == b.fileName && a.totalSize == b.totalSize &&
           a.finishedSize == b.finishedSize && a.speed == b.speed && a.err == b.err;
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
    // The selector is the object name set above; it keeps the background and the round corners off
    // the labels inside the card.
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
    // The table in use at this moment sends no signal of its own, so the first pass is called
    // directly.
    follow();
}

void CmFileLogPage::follow() {
    if (!m_model) return;
    // Without this, the table left behind would go on rebuilding a page that shows another one.
    disconnect(m_tableConnection);
    m_tableConnection = connect(m_model->currentJobTable().get(), &ReactiveBase::changed, this, &CmFileLogPage::rebuild);
    // Another connection's log starts from its top.
    clearBody();
    // Entries this table dropped earlier never had a card here, so counting starts from its
    // present figure.
    m_letGo = m_model->currentJobTable()->letGo;
    rebuild();
}

QPixmap CmFileLogPage::picture(const QString &path, int height, bool turned) {
    const QColor tint = palette().color(QPalette::WindowText);
    // The tint is part of the key, so a changed palette gets a newly drawn picture and not the one
    // in the old colour.
    const auto key = std::make_tuple(path, height, turned, tint.rgba());
    auto it = m_pictures.find(key);
    if (it == m_pictures.end()) it = m_pictures.emplace(key, renderPicture(path, height, tint, turned)).first;
    return it->second;
}

void CmFileLogPage::clearBody() {
    for (QWidget *gone : {static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_scroll)}) {
        if (!gone) continue;
        // deleteLater() acts only back in the event loop; hiding now keeps the old body from
        // showing beside the new one.
        gone->hide();
        gone->deleteLater();
    }
    m_empty = nullptr;
    m_scroll = nullptr;
    // The layout goes with the scroll area's list, so its pointer must not outlive this call.
    m_rows = nullptr;
    m_shown.clear();
    m_cards.clear();
}

void CmFileLogPage::rebuild() {
    if (!m_model) return;
    const CmJobTable &table = *m_model->currentJobTable();
    const QList<CmFileLog> &entries = table.entries;
    // The oldest entries went: their cards go, and the others stay as they are.
    const qsizetype gone = std::min<qsizetype>(table.letGo - m_letGo, m_shown.size());
    // Kept so that the next pass counts only later losses. From 5 to 8 with ten cards shown, three
    // cards go; with two shown, the bound makes it two.
    m_letGo = table.letGo;
    if (gone > 0 && m_rows) {
        for (qsizetype i = 0; i < gone; ++i) {
            // Always index 0, since the rest move up after each removal. takeAt() hands over the
            // layout item only, so the widget and the item are released separately.
            QLayoutItem *item = m_rows->takeAt(0);
            item->widget()->hide();
            item->widget()->deleteLater();
            delete item;
        }
        m_shown.remove(0, gone);
        m_cards.remove(0, gone);
    }
    if (entries.isEmpty()) {
        // The empty card has nothing that changes with the table, so one that is already up stays.
        if (m_empty) return;
        clearBody();
        QFrame *empty = card(this);
        auto *column = new QVBoxLayout(empty);
        auto *icon = new QLabel(empty);
        icon->setPixmap(picture(QStringLiteral(":/assets/transfer.svg"), 40, false));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *text = plain(m_ui.translated(QStringLiteral("No transfers in progress")), empty);
        scaleFont(text, 1.2);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        m_empty = empty;
        m_column->addWidget(empty, 0, Qt::AlignTop);
        // `m_shown` stays empty here while `m_cards` holds this one text, the single case where
        // their sizes differ.
        m_cards << text->text();
        return;
    }
    if (!m_scroll) {
        // Also drops the empty card's text from `m_cards`, which brings it level with `m_shown`
        // before the first entry is added.
        clearBody();
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("transferLogList"));
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        auto *list = new QWidget;
        m_rows = new QVBoxLayout(list);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(5);
        // Takes up the free height below the cards and stays last, as cards are inserted before
        // it.
        m_rows->addStretch(1);
        m_scroll->setWidget(list);
        m_column->addWidget(m_scroll);
    }
    QWidget *list = m_scroll->widget();
    // Entries are appended and updated in place; a folder's removal may take some out.
    while (m_shown.size() > entries.size()) {
        // The last card sits just before the stretch. Cards leave from the end whichever entry
        // went, and the loop below corrects the rest: with A, B, C shown and A, C left, C's card
        // goes and B's is then replaced by one for C.
        QLayoutItem *item = m_rows->takeAt(static_cast<int>(m_shown.size()) - 1);
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
        m_shown.removeLast();
        m_cards.removeLast();
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CmFileLog &entry = entries.at(i);
        if (i < m_shown.size() && sameCard(entry, m_shown.at(i))) continue;
        // The cheap way for a running transfer; when updateProgress() finds no labels to change it
        // returns false, and a new card is built instead.
        if (i < m_shown.size() && onlyProgressMoved(entry, m_shown.at(i)) && updateProgress(i, entry)) continue;
        QString texts;
        QWidget *fresh = entryCard(entry, texts, list);
        const int at = static_cast<int>(i);
        if (i < m_shown.size()) {
            // The new card takes its place before the old one leaves, so that the list
            // never shrinks under the reader.
            m_rows->insertWidget(at, fresh);
            // The insertion has pushed the old card one place down, to at + 1.
            QLayoutItem *item = m_rows->takeAt(at + 1);
            item->widget()->deleteLater();
            delete item;
            m_shown[i] = entry;
            m_cards[i] = texts;
        } else {
            m_rows->insertWidget(at, fresh);  // before the closing stretch
            m_shown.append(entry);
            m_cards.append(texts);
        }
    }
}

QString CmFileLogPage::speedText(const CmFileLog &entry) const {
    return m_ui.translated(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(entry.speed) + QStringLiteral("/s");
}

// A progress bar's value moves no other card: the list is not laid out again for it.
bool CmFileLogPage::updateProgress(qsizetype index, const CmFileLog &entry) {
    QWidget *frame = m_rows->itemAt(static_cast<int>(index))->widget();
    auto *speed = frame->findChild<QLabel *>(QStringLiteral("logSpeed"));
    auto *bar = frame->findChild<QProgressBar *>(QStringLiteral("logProgress"));
    // Nothing has been changed yet at this point, so the caller can still replace the whole card.
    if (!speed || !bar) return false;
    const QString shownSpeed = speedText(entry);
    if (speed->text() != shownSpeed) speed->setText(shownSpeed);
    // Kept within 0 and 1, so a finished size above the total still reads 100%. For 300 of 1200
    // the share is 0.25, the bar stands at 250 of 1000 and the text is 25%.
    const double share = std::clamp(static_cast<double>(entry.finishedSize) / static_cast<double>(entry.totalSize), 0.0, 1.0);
    bar->setValue(static_cast<int>(std::lround(share * 1000)));
    const QString percent = QString::number(std::lround(share * 100)) + QLatin1Char('%');
    bar->setFormat(percent);
    // Speed and percentage are the last two texts of a running card, so they are addressed from
    // the end. A file name containing the separator adds parts further forward, and joining puts
    // it together again.
    QStringList texts = m_cards.at(index).split(QLatin1Char('|'));
    if (texts.size() >= 2) {
        texts[texts.size() - 2] = shownSpeed;
        texts.last() = percent;
    }
    m_cards[index] = texts.join(QLatin1Char('|'));
    // The next comparison must start from what the card shows now.
    m_shown[index] = entry;
    return true;
}

QWidget *CmFileLogPage::entryCard(const CmFileLog &entry, QString &shownTexts, QWidget *parent) {
    QFrame *frame = card(parent);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 6, 6, 6);
    QStringList texts;
    auto *action = new QWidget(frame);
    // A fixed width lines the file names up, even for `none`, whose action column stays empty.
    action->setFixedWidth(50);
    auto *actionColumn = new QVBoxLayout(action);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    // Adds the picture and its caption to the action column, and records the caption as the first
    // of the card's texts.
    const auto actionLabel = [&](const QString &svg, bool turned, const char *key) {
        auto *icon = new QLabel(action);
        icon->setPixmap(picture(svg, 20, turned));
        actionColumn->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *text = plain(m_ui.translated(QString::fromLatin1(key)), action);
        text->setAlignment(Qt::AlignCenter);
        actionColumn->addWidget(text);
        texts << text->text();
    };
    const bool transfer = entry.action == CmFileAction::localToRemote || entry.action == CmFileAction::remoteToLocal;
    switch (entry.action) {
    case CmFileAction::none: break;
    // The captions run against the action names: remoteToLocal reads "Send" with the arrow as
    // drawn, localToRemote "Receive" with the arrow turned half round.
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
    // With no known total there is neither a size nor a speed nor a bar, and updateProgress() is
    // not tried for such an entry.
    if (entry.totalSize > 0) {
        const QString total = m_ui.translated(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(static_cast<double>(entry.totalSize));
        details->addWidget(grey(total, frame));
        texts << total;
        if (running) {
            const QString speed = speedText(entry);
            QLabel *speedLabel = grey(speed, frame);
            // updateProgress() looks the label up by this name.
            speedLabel->setObjectName(QStringLiteral("logSpeed"));
            details->addWidget(speedLabel);
            texts << speed;
        }
    }
    // Only transfers that are not running get a state line, so in a running card the speed and the
    // percentage stay next to each other at the end.
    if (transfer && !running) {
        const QString state = m_ui.translated(entry.display());
        details->addWidget(grey(state, frame));
        texts << state;
    }
    if (entry.totalSize > 0 && running) {
        auto *bar = new QProgressBar(frame);
        bar->setObjectName(QStringLiteral("logProgress"));
        bar->setRange(0, 1000);
        // The same sums as in updateProgress(), which moves this bar later, so a new and an
        // updated card agree. A thousand steps are finer than the text: 1 of 3 gives 333 and 33%.
        const double share = std::clamp(static_cast<double>(entry.finishedSize) / static_cast<double>(entry.totalSize), 0.0, 1.0);
        bar->setValue(static_cast<int>(std::lround(share * 1000)));
        bar->setTextVisible(true);
        bar->setAlignment(Qt::AlignCenter);
        bar->setFormat(QString::number(std::lround(share * 100)) + QLatin1Char('%'));
        details->addWidget(bar);
        texts << bar->format();
    }
    row->addLayout(details, 1);
    shownTexts = texts.join(QLatin1Char('|'));
    return frame;
}

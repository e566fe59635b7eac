#include "app/desktop/pages/file_manager_view.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/formatting.h"
#include "app/common/translation.h"
#include "app/common/views/dialog.h"
#include "app/common/views/session_window_ui.h"
#include "app/models/session/model.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcFileView, "app.file_manager")

constexpr QRgb kSelectedFill = 0xFF2C8CFF;
constexpr QRgb kGrey = 0xFF949494;
const QString kRenameVersion = QStringLiteral("1.3.0");

enum Column { kName, kModified, kSize, kColumns };

QString modifiedText(const Entry &entry) {
    if (entry.isDrive()) return QStringLiteral(" ");
    const auto when = entry.lastModified();
    return when ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ") : QString();
}

QString nonBreaking(QString text) { return text.replace(QLatin1Char(' '), QChar(0x00A0)); }

QToolButton *iconButton(QWidget *parent, QStyle::StandardPixmap icon, const QString &tooltip, std::function<void()> action) {
    auto *button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    if (action) QObject::connect(button, &QToolButton::clicked, parent, std::move(action));
    else button->setEnabled(false);  // a picture without an action
    return button;
}

}  // namespace

TimeoutStringBuffer::TimeoutStringBuffer(std::function<qint64()> nowMs) : m_nowMs(std::move(nowMs)), m_last(m_nowMs()) {}

ListSearchAction TimeoutStringBuffer::input(QChar c) {
    const QString lower = QString(c).toLower();
    const qint64 now = m_nowMs();
    ListSearchAction action = ListSearchAction::search;
    if (now - m_last > kTimeoutMs) m_text = lower;
    else if (lower == m_text) action = ListSearchAction::next;
    else m_text += lower;
    m_last = now;
    return action;
}

FileEntriesModel::FileEntriesModel(FileController &controller, QObject *parent) : QAbstractTableModel(parent), m_controller(controller) {}

void FileEntriesModel::setEntries(QList<Entry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int FileEntriesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(m_entries.size()); }
int FileEntriesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FileEntriesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    const Entry &entry = m_entries[index.row()];
    const bool selected = m_controller.selectedItems().entries().contains(entry);
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == kName) return nonBreaking(entry.name);
        if (index.column() == kModified) return modifiedText(entry);
        return entry.isFile() ? readableFileSize(static_cast<double>(entry.size)) : QString();
    case Qt::ToolTipRole:
        if (index.column() == kName) return plainTextToolTip(entry.name);
        return plainTextToolTip(data(index, Qt::DisplayRole).toString().trimmed());
    case Qt::DecorationRole:
        if (index.column() != kName) return {};
        return QApplication::style()->standardIcon(entry.isDrive()    ? QStyle::SP_DriveHDIcon
                                                   : entry.isFile() ? QStyle::SP_FileIcon
                                                                    : QStyle::SP_DirIcon);
    case Qt::BackgroundRole:
        return selected ? QVariant(QColor::fromRgba(kSelectedFill)) : QVariant();
    case Qt::ForegroundRole:
        if (selected) return index.column() == kName ? QColor(Qt::white) : QColor(255, 255, 255, 178);
        return index.column() == kName ? QVariant() : QVariant(QColor::fromRgba(kGrey));
    default: return {};
    }
}

QVariant FileEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char *const kTitles[] = {"Name", "Modified", "Size"};
    if (section < 0 || section >= kColumns) return {};
    QString title = translate(QString::fromLatin1(kTitles[section]));
    const SortBy sort = m_controller.sortBy().value();
    const int sorted = sort == SortBy::name ? kName : sort == SortBy::modified ? kModified : sort == SortBy::size ? kSize : -1;
    if (section == sorted) title += m_controller.sortAscending() ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    return title;
}

void FileEntriesModel::selectionChanged() {
    if (!m_entries.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

FileManagerView::FileManagerView(FFI &bundle, FileController &controller, std::function<qint64()> nowMs, QWidget *parent)
    : QWidget(parent), m_bundle(&bundle), m_controller(controller),
      m_nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); }), m_buffer(m_nowMs) {
    setObjectName(controller.isLocal() ? QStringLiteral("LocalFileManagerView") : QStringLiteral("RemoteFileManagerView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);

    // Title row.
    auto *title = new QHBoxLayout;
    m_platform = new QLabel(QStringLiteral("…"), this);
    m_platform->setTextFormat(Qt::PlainText);
    m_platform->setFixedSize(50, 50);
    m_platform->setAlignment(Qt::AlignCenter);
    m_platform->setStyleSheet(QStringLiteral("background: #0071FF; color: white; border-radius: 8px;"));
    title->addWidget(m_platform);
    auto *side = new QLabel(tr_(controller.isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")), this);
    side->setTextFormat(Qt::PlainText);
    title->addWidget(side, 1);
    column->addLayout(title);
    auto platform = [](QPointer<QLabel> label, PlatformFFI *hub, QUuid session, bool remote) -> QCoro::Task<> {
        const auto answer = co_await hub->ffiBind().sessionGetPlatform(session, remote);
        if (!label || !answer || answer->isEmpty()) co_return;  // the spinner stays
        label->setText(*answer);
    }(m_platform, bundle.context().hub, bundle.sessionId(), !controller.isLocal());
    Q_UNUSED(platform);

    // Navigation row.
    auto *navigation = new QHBoxLayout;
    navigation->addWidget(iconButton(this, QStyle::SP_ArrowBack, tr_(QStringLiteral("Back")), [this] {
        m_controller.selectedItems().clear();
        auto back = m_controller.goBack();
        Q_UNUSED(back);
    }));
    navigation->addWidget(iconButton(this, QStyle::SP_ArrowUp, tr_(QStringLiteral("Parent directory")), [this] {
        m_controller.selectedItems().clear();
        auto up = m_controller.goToParentDirectory();
        Q_UNUSED(up);
    }));
    m_locationBox = new QWidget(this);
    m_locationBox->setObjectName(QStringLiteral("locationBox"));
    m_locationBox->installEventFilter(this);
    m_locationRow = new QHBoxLayout(m_locationBox);
    m_locationRow->setContentsMargins(0, 0, 0, 0);
    navigation->addWidget(m_locationBox, 1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setAutoRaise(true);
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        if (m_location == LocationStatus::fileSearchBar) {
            setSearchText(QString());
            setLocationStatus(LocationStatus::bread);
        } else if (m_location == LocationStatus::bread) {
            setLocationStatus(LocationStatus::fileSearchBar);
        }
    });
    navigation->addWidget(m_searchButton);
    navigation->addWidget(iconButton(this, QStyle::SP_BrowserReload, tr_(QStringLiteral("Refresh File")), [this] {
        auto refreshed = m_controller.refresh();
        Q_UNUSED(refreshed);
    }));
    column->addLayout(navigation);

    // Action row: the transfer button faces the space between the panes.
    auto *actions = new QHBoxLayout;
    m_transfer = new QPushButton(controller.isLocal() ? tr_(QStringLiteral("Send")) + QStringLiteral(" →")
                                                      : QStringLiteral("← ") + tr_(QStringLiteral("Receive")),
                                 this);
    m_transfer->setObjectName(QStringLiteral("transferButton"));
    connect(m_transfer, &QPushButton::clicked, this, [this] { transfer(); });
    QList<QWidget *> tools{
        iconButton(this, QStyle::SP_DirHomeIcon, tr_(QStringLiteral("Home")), [this] {
            auto home = m_controller.goToHomeDirectory();
            Q_UNUSED(home);
        }),
        iconButton(this, QStyle::SP_FileDialogNewFolder, tr_(QStringLiteral("Create Folder")), [this] { showCreateFolder(); }),
        m_delete = iconButton(this, QStyle::SP_TrashIcon, tr_(QStringLiteral("Delete")), [this] { removeSelected(); }),
    };
    auto *more = new QToolButton(this);
    more->setText(QStringLiteral("⋯"));
    more->setToolTip(tr_(QStringLiteral("More")));
    more->setAutoRaise(true);
    connect(more, &QToolButton::pressed, this, [this, more] { showMoreMenu(more->mapToGlobal(QPoint(0, more->height()))); });
    tools << more;
    if (!controller.isLocal()) actions->addWidget(m_transfer);
    if (!controller.isLocal()) actions->addStretch(1);
    for (QWidget *tool : tools) actions->addWidget(tool);
    if (controller.isLocal()) actions->addStretch(1);
    if (controller.isLocal()) actions->addWidget(m_transfer);
    column->addLayout(actions);

    // The list: only the visible rows are drawn, each 30 high, so a jump is one scroll.
    m_rows = new FileEntriesModel(controller, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setModel(m_rows);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_list->horizontalHeader()->setFixedHeight(kHeaderHeight);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionsClickable(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) { sortBy(section); });
    connect(m_list, &QTableView::customContextMenuRequested, this, [this](QPoint at) {
        const QModelIndex index = m_list->indexAt(at);
        if (index.isValid()) showRowMenu(index.row(), m_list->viewport()->mapToGlobal(at));
    });
    column->addWidget(m_list, 1);

    connect(&controller.directory(), &ReactiveBase::changed, this, [this] { onDirectoryChanged(); });
    connect(&controller.selectedItems().items(), &ReactiveBase::changed, this, [this] {
        m_rows->selectionChanged();
        updateButtons();
    });
    connect(&controller.sortBy(), &ReactiveBase::changed, this, [this] { rebuildHeaderArrows(); });
    rebuildLocation();
    rebuildList();
    updateButtons();
    QTimer::singleShot(0, m_list, [list = QPointer<QTableView>(m_list)] {
        if (list) list->setFocus(Qt::OtherFocusReason);
    });
}

FileManagerView::~FileManagerView() { *m_alive = false; }

QString FileManagerView::tr_(const QString &text) const { return translate(text); }

bool FileManagerView::isWindows() const { return m_controller.options().value().isWindows; }

void FileManagerView::open(const QString &path) {
    auto opened = m_controller.openDirectory(path);
    Q_UNUSED(opened);
}

void FileManagerView::rebuildList() {
    QList<Entry> listed;
    for (const Entry &entry : m_controller.directory().value().entries)
        if (m_searchText.isEmpty() || entry.name.contains(m_searchText)) listed.append(entry);
    m_rows->setEntries(std::move(listed));
    m_menuRow.reset();
    if (m_list->horizontalHeader()->sectionSize(kName) < 120 && width() > 0) {
        m_list->setColumnWidth(kName, std::max(120, width() / 2));
        m_list->setColumnWidth(kModified, std::max(100, width() / 4));
    }
}

void FileManagerView::rebuildHeaderArrows() { m_rows->headerDataChanged(Qt::Horizontal, 0, kColumns - 1); }

void FileManagerView::updateButtons() {
    const bool valid = m_controller.selectedItems().valid();
    m_delete->setEnabled(valid);
    m_transfer->setEnabled(valid);
    const bool any = !m_controller.selectedItems().entries().isEmpty();
    m_transfer->setStyleSheet(any ? QStringLiteral("QPushButton { background: #0071FF; color: white; border-radius: 6px; padding: 4px 12px; }")
                                  : QStringLiteral("QPushButton { background: #AA0071FF; color: #EFEFF2; border-radius: 6px; padding: 4px 12px; }"));
}

void FileManagerView::onDirectoryChanged() {
    rebuildList();
    rebuildLocation();
    QTimer::singleShot(0, this, [this] { selectPendingEntry(); });
    // The breadcrumb's end stays in view.
    QTimer::singleShot(200, this, [this] {
        if (m_crumbScroll) m_crumbScroll->horizontalScrollBar()->setValue(m_crumbScroll->horizontalScrollBar()->maximum());
    });
}

void FileManagerView::selectPendingEntry() {
    if (!isVisible() && !parentWidget()) return;
    const auto name = m_controller.takePendingSelectedName(m_controller.directory().value().path);
    if (!name || name->isEmpty()) return;
    const bool windows = isWindows();
    std::optional<Entry> found;
    for (const Entry &entry : m_controller.directory().value().entries)
        if (windows ? entry.name.toLower() == name->toLower() : entry.name == *name) {
            found = entry;
            break;
        }
    m_controller.selectedItems().clear();
    if (!found) return;
    jumpToEntry(*found);
}

QStringList FileManagerView::breadcrumbItems() const { return m_crumbs; }

void FileManagerView::rebuildLocation() {
    QLayoutItem *item = nullptr;
    while ((item = m_locationRow->takeAt(0))) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_crumbScroll = nullptr;
    m_field = nullptr;
    const QString path = m_controller.directory().value().path;
    switch (m_location) {
    case LocationStatus::bread: {
        m_searchButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
        m_searchButton->setToolTip(tr_(QStringLiteral("Search")));
        m_searchButton->setEnabled(true);
        m_crumbs.clear();
        auto *row = new QWidget;
        auto *crumbs = new QHBoxLayout(row);
        crumbs->setContentsMargins(0, 0, 0, 0);
        const bool windows = isWindows();
        const auto addCrumb = [&](const QString &text, const QString &target) {
            if (!m_crumbs.isEmpty()) crumbs->addWidget(new QLabel(QStringLiteral("›")));
            auto *button = new QToolButton;
            button->setText(text);
            button->setAutoRaise(true);
            connect(button, &QToolButton::clicked, this, [this, target] { open(target); });
            crumbs->addWidget(button);
            m_crumbs << text;
        };
        if (windows && path == QLatin1String("/")) {
            addCrumb(tr_(QStringLiteral("This PC")), QStringLiteral("/"));
        } else {
            const QStringList parts = PathUtil::split(path, windows);
            QString joined;
            for (const QString &part : parts) {
                joined = joined.isEmpty() ? part : PathUtil::join(joined, part, windows);
                addCrumb(part, joined);
            }
        }
        crumbs->addStretch(1);
        m_crumbScroll = new QScrollArea;
        m_crumbScroll->setWidget(row);
        m_crumbScroll->setWidgetResizable(true);
        m_crumbScroll->setFrameShape(QFrame::NoFrame);
        m_crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_crumbScroll->setFixedHeight(32);
        m_locationRow->addWidget(m_crumbScroll, 1);
        auto *drop = new QToolButton;
        drop->setArrowType(Qt::DownArrow);
        drop->setAutoRaise(true);
        connect(drop, &QToolButton::clicked, this, [this] { showBreadcrumbMenu(); });
        m_locationRow->addWidget(drop);
        break;
    }
    case LocationStatus::pathLocation:
    case LocationStatus::fileSearchBar: {
        const bool searching = m_location == LocationStatus::fileSearchBar;
        m_searchButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
        m_searchButton->setToolTip(searching ? tr_(QStringLiteral("Clear")) : QString());
        m_searchButton->setEnabled(searching);
        m_field = new QLineEdit;
        m_field->setObjectName(searching ? QStringLiteral("searchField") : QStringLiteral("pathField"));
        m_field->setText(searching ? m_searchText : path);
        m_field->setCursorPosition(static_cast<int>(m_field->text().size()));
        if (searching)
            connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
                m_controller.selectedItems().clear();
                m_searchText = text;
                rebuildList();
            });
        connect(m_field, &QLineEdit::returnPressed, this, [this] {
            if (m_field) open(m_field->text());
        });
        m_field->installEventFilter(this);
        m_locationRow->addWidget(m_field, 1);
        QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
            if (field) field->setFocus(Qt::OtherFocusReason);
        });
        break;
    }
    }
}

void FileManagerView::setLocationStatus(LocationStatus status) {
    if (status == m_location) return;
    m_location = status;
    // Asked from the field's own events: the field goes on the next turn.
    QMetaObject::invokeMethod(this, &FileManagerView::rebuildLocation, Qt::QueuedConnection);
}

void FileManagerView::setSearchText(const QString &text) {
    m_controller.selectedItems().clear();
    m_searchText = text;
    rebuildList();
}

bool FileManagerView::eventFilter(QObject *watched, QEvent *event) {
    if (!m_list) return QWidget::eventFilter(watched, event);  // still being built
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                clickRow(index.row(), mouse->modifiers());
                return true;
            }
        }
        if (event->type() == QEvent::MouseButtonDblClick) return true;  // double clicks are counted by clickRow
        if (event->type() == QEvent::Enter) m_list->setFocus(Qt::MouseFocusReason);
    } else if (watched == m_list && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (!text.isEmpty() && text[0].isPrint()) {
            typeCharacter(text[0]);
            return true;
        }
    } else if (watched == m_locationBox && event->type() == QEvent::MouseButtonPress) {
        setLocationStatus(m_location == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
        return true;
    } else if (watched == m_field && event->type() == QEvent::FocusOut) {
        qCDebug(lcFileView) << "focus changed on local";
        if (m_location == LocationStatus::pathLocation) setLocationStatus(LocationStatus::bread);
    }
    return QWidget::eventFilter(watched, event);
}

void FileManagerView::clickRow(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= m_rows->entries().size()) return;
    const Entry entry = m_rows->entries()[row];
    const qint64 now = m_nowMs();
    int interval = 500;
    if (m_bundle) {
        if (const auto asked = m_bundle->context().hub->ffiBind().getDoubleClickTime(); asked && *asked > 0) interval = *asked;
    }
    const bool doubleClick = m_lastClicked && *m_lastClicked == entry && now - m_lastClickMs < interval;
    m_lastClickMs = now;
    if (!m_lastClicked || !(*m_lastClicked == entry)) m_lastClicked = entry;
    SelectedItems &selection = m_controller.selectedItems();
    if (doubleClick) {
        open(entry.path);
        selection.clear();
        return;
    }
    if (modifiers & Qt::ControlModifier) {
        if (selection.entries().contains(entry)) selection.remove(entry);
        else selection.add(entry);
    } else if (modifiers & Qt::ShiftModifier) {
        const QList<Entry> &listed = m_rows->entries();
        qsizetype low = row, high = row;
        for (const Entry &selected : selection.entries()) {
            const qsizetype at = listed.indexOf(selected);
            if (at < 0) continue;
            low = std::min(low, at);
            high = std::max(high, at);
        }
        selection.clear();
        for (qsizetype i = low; i <= high; ++i) selection.add(listed[i]);
    } else {
        selection.clear();
        selection.add(entry);
    }
}

void FileManagerView::typeCharacter(QChar c) {
    const ListSearchAction action = m_buffer.input(c);
    if (action == ListSearchAction::next) searchNext(m_buffer.text());
    else search(m_buffer.text());
}

void FileManagerView::search(const QString &text) {
    qCDebug(lcFileView).noquote() << "searching for " + text;
    m_controller.selectedItems().clear();
    for (const Entry &entry : m_controller.directory().value().entries)
        if (entry.name.toLower().startsWith(text)) {
            jumpToEntry(entry);
            return;
        }
}

void FileManagerView::searchNext(const QString &text) {
    qCDebug(lcFileView).noquote() << "searching next for " + text;
    const QList<Entry> &entries = m_controller.directory().value().entries;
    qsizetype start = 0;
    const QList<Entry> &selected = m_controller.selectedItems().entries();
    if (!selected.isEmpty()) {
        const qsizetype at = entries.indexOf(selected.front());
        if (at < 0) return;
        start = at + 1;
    }
    for (qsizetype i = start; i < entries.size(); ++i)
        if (entries[i].name.toLower().startsWith(text)) {
            jumpToEntry(entries[i]);
            return;
        }
    qCDebug(lcFileView) << "restart search from head";
    for (const Entry &entry : entries)
        if (entry.name.toLower().startsWith(text)) {
            jumpToEntry(entry);
            return;
        }
    m_controller.selectedItems().clear();
}

void FileManagerView::jumpToEntry(const Entry &entry) {
    const qsizetype at = m_controller.directory().value().entries.indexOf(entry);
    if (at < 0) {
        qCDebug(lcFileView).noquote() << "entry is not valid: " + entry.path;
        m_controller.selectedItems().clear();
        return;
    }
    m_controller.selectedItems().clear();
    QScrollBar *bar = m_list->verticalScrollBar();
    bar->setValue(std::clamp(static_cast<int>(at) * kRowHeight, bar->minimum(), bar->maximum()));
    m_controller.selectedItems().add(entry);
    qCDebug(lcFileView).noquote() << "focused on " + entry.name;
}

bool FileManagerView::offersRename(const Entry &entry) const {
    if (entry.isDrive() || !m_bundle) return false;
    auto *model = dynamic_cast<SessionFileModel *>(&m_bundle->fileModel());
    return model && model->peerVersionCmp(kRenameVersion) >= 0;
}

void FileManagerView::showRowMenu(int row, QPoint global) {
    if (row < 0 || row >= m_rows->entries().size()) return;
    const Entry entry = m_rows->entries()[row];
    if (!offersRename(entry)) return;
    m_menuRow = entry;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr_(QStringLiteral("Rename")), this, [this, entry] {
        auto renamed = m_controller.renameAction(entry, m_controller.isLocal());
        Q_UNUSED(renamed);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] { m_menuRow.reset(); });
    menu->popup(global);
}

void FileManagerView::showMoreMenu(QPoint global) {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *hidden = menu->addAction(tr_(QStringLiteral("Show Hidden Files")), this, [this] {
        auto toggled = m_controller.toggleShowHidden();
        Q_UNUSED(toggled);
    });
    hidden->setCheckable(true);
    hidden->setChecked(m_controller.options().value().showHidden);
    menu->addAction(tr_(QStringLiteral("Select All")), this,
                    [this] { m_controller.selectedItems().selectAll(m_controller.directory().value().entries); });
    menu->addAction(tr_(QStringLiteral("Unselect All")), this, [this] { m_controller.selectedItems().clear(); });
    menu->popup(global);
}

void FileManagerView::showBreadcrumbMenu() {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool windows = isWindows();
    menu->addAction(windows ? tr_(QStringLiteral("This PC")) : QStringLiteral("/"), this, [this] { open(QStringLiteral("/")); });
    menu->addSeparator();
    menu->popup(m_locationBox->mapToGlobal(QPoint(0, m_locationBox->height() + 1)));
    if (!windows) return;
    auto drives = [](QPointer<QMenu> menu, QPointer<FileManagerView> view, FileFetcher *fetcher, bool isLocal, bool hidden) -> QCoro::Task<> {
        const auto root = co_await fetcher->fetchDirectory(QStringLiteral("/"), isLocal, hidden);
        if (!menu || !view) co_return;
        if (!root) {
            qCDebug(lcFileView).noquote() << "buildBread fetchDirectory err=" + root.error();
            co_return;
        }
        for (const Entry &drive : root->entries)
            menu->addAction(view->style()->standardIcon(QStyle::SP_DriveHDIcon), drive.name, view,
                            [view, name = drive.name] { if (view) view->open(name + QStringLiteral("\\")); });
        menu->addSeparator();
    }(menu, this, &m_controller.fileFetcher(), m_controller.isLocal(), m_controller.options().value().showHidden);
    Q_UNUSED(drives);
}

void FileManagerView::showCreateFolder() {
    OverlayDialogManager *manager = m_bundle ? overlayDialogs(*m_bundle) : nullptr;
    if (!manager) return;
    struct State {
        std::shared_ptr<QString> text = std::make_shared<QString>();
        QString error;
    };
    auto state = std::make_shared<State>();
    const QPointer<FileManagerView> self(this);
    manager->show([manager, state, self](OverlayDialogManager::SetState setState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = manager->ui();
        auto *field = new DialogTextField(translate(QStringLiteral("Please enter the folder name")), state->error, {});
        bindText(field->field(), state->text);
        QObject::connect(field->field(), &QLineEdit::textEdited, field, [state, setState](const QString &) {
            if (state->error.isEmpty()) return;
            state->error.clear();
            setState();
        });
        QTimer::singleShot(0, field->field(), [f = QPointer<QLineEdit>(field->field())] {
            if (f) f->setFocus(Qt::OtherFocusReason);
        });
        const auto ok = [state, close, self, setState] {
            const QString name = *state->text;
            if (name.isEmpty() || !self) return;
            const bool windows = self->isWindows();
            if (!PathUtil::validName(name, windows)) {
                state->error = translate(QStringLiteral("Invalid folder name"));
                setState();
                return;
            }
            self->m_controller.createDir(PathUtil::join(self->m_controller.directory().value().path, name, windows));
            close(std::nullopt);
        };
        const auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions{dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), dialogButton(ui, QStringLiteral("Ok"), ok)};
        return new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Create Folder")),
                                      .content = field,
                                      .actions = actions,
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

void FileManagerView::sortBy(int column) {
    const SortBy key = column == kName ? SortBy::name : column == kModified ? SortBy::modified : SortBy::size;
    const bool ascending = key == m_controller.sortBy().value() ? !m_controller.sortAscending() : true;
    m_controller.changeSortStyle(key, ascending);
    rebuildHeaderArrows();
}

void FileManagerView::transfer() {
    const std::vector<Entry> items(m_controller.selectedItems().entries().begin(), m_controller.selectedItems().entries().end());
    auto sent = m_controller.sendFiles(items, m_controller.selectedItems().isLocal(), m_controller.getOtherSideDirectoryData());
    Q_UNUSED(sent);
    m_controller.selectedItems().clear();
}

void FileManagerView::removeSelected() {
    const std::vector<Entry> items(m_controller.selectedItems().entries().begin(), m_controller.selectedItems().entries().end());
    auto removing = [](FileController *controller, QPointer<FFI> bundle, std::weak_ptr<bool> alive, std::vector<Entry> entries,
                       bool local) -> QCoro::Task<> {
        co_await controller->removeAction(std::move(entries), local);
        // The controller lives as long as its session's bundle.
        if (bundle && !alive.expired()) controller->selectedItems().clear();
    }(&m_controller, m_bundle, m_alive, items, m_controller.selectedItems().isLocal());
    Q_UNUSED(removing);
}

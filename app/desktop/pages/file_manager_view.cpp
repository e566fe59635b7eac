/*
 * Shows one side of a file transfer, local or remote, as a widget over a FileController. User
 * actions go to the controller, and the view redraws when the controller's directory, selection or
 * sort key reports a change, so the list mirrors that state. The view itself keeps the search
 * text, the mode of the location bar, the column widths and the type-ahead buffer. Clicks are
 * resolved against the rows in the model, which a search narrows, while type-ahead looks through
 * the controller's full listing. Slow work runs in coroutines that check that the view still
 * exists before they go on.
 */
#include "app/desktop/pages/file_manager_view.h"

#include "app/common/dialogs/dialog_parts.h"
#include "app/common/formatting.h"
#include "app/common/theme.h"
#include "app/common/translation.h"
#include "app/common/views/dialog.h"
#include "app/common/views/session_window_ui.h"
#include "app/common/widgets.h"
#include "app/desktop/pages/file_manager_icons.h"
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
#include <QPainter>
#include <QStyledItemDelegate>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

Q_LOGGING_CATEGORY(lcFileView, "app.file_manager")

constexpr QRgb kSelectedFill = 0xFF2C8CFF;
constexpr QRgb kGrey = 0xFF949494;
constexpr QRgb kAccent = 0xFF0071FF;
// The transfer button's fill while nothing is selected: the accent at alpha 0xAA, which is 170 of
// 255 or about two thirds opaque.
constexpr QRgb kAccentFaded = 0xAA0071FF;
constexpr QRgb kLightGreyText = 0xFFEFEFF2;
constexpr int kPlatformBox = 50;
constexpr int kPlatformImage = 38;
constexpr int kToolIcon = 20;
constexpr int kCreateFolderMaxWidth = 500;
constexpr int kDetailTextPx = 12;
// The lowest peer version for which offersRename lets the row menu appear.
const QString kRenameVersion = QStringLiteral("1.3.0");
// The most drives that showBreadcrumbMenu takes from one listing.
constexpr qsizetype kMaxDrives = 64;

// These values are model column numbers and also index the header titles and the kept widths, so
// their order must agree with both. kColumns has to stay last because it serves as the count.
enum Column { kName, kModified, kSize, kColumns };

// A drive gets a single space in place of a date. Other entries get three blanks after the time as
// padding, which the tooltip trims off again; an entry without a time gives an empty string.
QString modifiedText(const Entry &entry) {
    if (entry.isDrive()) return QStringLiteral(" ");
    const auto when = entry.lastModified();
    return when ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ") : QString();
}

// No-break spaces keep a name with blanks in it together as one run of text. Only the displayed
// text is changed: tooltips, searches and comparisons go on using entry.name with its ordinary
// spaces.
QString nonBreaking(QString text) { return text.replace(QLatin1Char(' '), QChar(0x00A0)); }

// The look of the pane's popup menus: entries 20 high, dividers 3, the highlight in the accent.
void styleMenu(QMenu *menu, int minimumWidth = 0) {
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 20px; padding: 0 16px 0 8px; }"
                                       "QMenu::item:selected { background: #0071FF; color: white; }"
                                       "QMenu::separator { height: 3px; }"));
    if (minimumWidth > 0) menu->setMinimumWidth(minimumWidth);
}

// The parent is also the context of the connection, so the action cannot run once the parent is
// gone. An empty action gives a disabled button, which a caller may enable again after connecting
// another signal.
QToolButton *iconButton(QWidget *parent, const QString &picture, int quarterTurns, const QString &tooltip, std::function<void()> action) {
    auto *button = new QToolButton(parent);
    button->setIcon(FileManagerIcons::icon(picture, FileManagerIcons::iconColor(parent), kToolIcon, quarterTurns));
    button->setIconSize(QSize(kToolIcon, kToolIcon));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    if (action) QObject::connect(button, &QToolButton::clicked, parent, std::move(action));
    else button->setEnabled(false);  // a picture without an action
    return button;
}

// Outlines the row whose menu is open with a 1-pixel line of the selection's blue.
class MenuRowDelegate : public QStyledItemDelegate {
public:
    MenuRowDelegate(const FileEntriesModel &rows, QObject *parent) : QStyledItemDelegate(parent), m_rows(rows) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The ordinary cell goes first, so that the outline lies on top of its background and
        // text.
        QStyledItemDelegate::paint(painter, option, index);
        if (!m_rows.isMenuRow(index.row())) return;
        painter->save();
        painter->setPen(QPen(QColor::fromRgba(kSelectedFill), 1));
        const QRect r = option.rect.adjusted(0, 0, -1, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        // Each cell draws its own top and bottom lines, but the left side comes from the first
        // column and the right side from the last. The cells together then form one box around the
        // row, with no lines between the columns.
        if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == kColumns - 1) painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }

private:
    // Held by reference, so the model has to exist for as long as rows are painted.
    const FileEntriesModel &m_rows;
};

}  // namespace

// m_last is set by calling m_nowMs, so m_nowMs must be declared before m_last in the class.
TimeoutStringBuffer::TimeoutStringBuffer(std::function<qint64()> nowMs) : m_nowMs(std::move(nowMs)), m_last(m_nowMs()) {}

// Gathers typed characters into a lower-case prefix and says how to search with it. Typing "d" and
// then "o" in quick succession gives "do" and a new search. Typing "d" twice leaves the text at
// "d" and answers next, so that a repeated letter steps through the matching names. After a pause
// longer than kTimeoutMs the text starts again from the new character.
ListSearchAction TimeoutStringBuffer::input(QChar c) {
    const QString lower = QString(c).toLower();
    const qint64 now = m_nowMs();
    ListSearchAction action = ListSearchAction::search;
    if (now - m_last > kTimeoutMs) m_text = lower;
    else if (lower == m_text) action = ListSearchAction::next;
    else m_text += lower;
    // Updated on each character, so the timeout measures the pause between two keys and not the
    // time taken for the whole word.
    m_last = now;
    return action;
}

FileEntriesModel::FileEntriesModel(FileController &controller, const QColor &iconColor, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller) {
    m_folderIcon = FileManagerIcons::icon(QStringLiteral("folder"), iconColor, 16);
    m_fileIcon = FileManagerIcons::icon(QStringLiteral("file"), iconColor, 16);
    QColor drive = iconColor;
    drive.setAlphaF(0.7);
    m_driveIcon = FileManagerIcons::icon(QStringLiteral("hard_drive"), drive, 16);
    m_detailFont.setPixelSize(kDetailTextPx);
}

// The swap has to happen between the begin and end calls: the reset makes attached views drop the
// indexes they hold for the old rows.
void FileEntriesModel::setEntries(QList<Entry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    m_menuRow.reset();  // a rebuilt list has no menu open
    endResetModel();
}

// The menu's row is remembered as an entry and not as a number, and isMenuRow finds it by
// comparison. The repaint goes through selectionChanged because that already covers every cell.
void FileEntriesModel::setMenuRow(std::optional<Entry> entry) {
    m_menuRow = std::move(entry);
    selectionChanged();
}

// Tests the range before the lookup, so an out-of-range row answers false instead of reading past
// the list.
bool FileEntriesModel::isMenuRow(int row) const { return m_menuRow && row >= 0 && row < m_entries.size() && m_entries[row] == *m_menuRow; }

// Rows of a flat table have no children, so a valid parent must report zero rows and, below, zero
// columns.
int FileEntriesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(m_entries.size()); }
int FileEntriesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FileEntriesModel::data(const QModelIndex &index, int role) const {
    // An index from before a reset may point past the present rows; it gets an empty value.
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    const Entry &entry = m_entries[index.row()];
    // Asked only for the two roles that show it.
    const auto selected = [&] { return m_controller.selectedItems().contains(entry); };
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == kName) return nonBreaking(entry.name);
        if (index.column() == kModified) return modifiedText(entry);
        // Only files show a size; the cell stays empty for folders and drives.
        return entry.isFile() ? readableFileSize(static_cast<double>(entry.size)) : QString();
    case Qt::ToolTipRole:
        if (index.column() == kName) return plainTextToolTip(entry.name);
        // Reuses the display text so that the tooltip and the cell agree, and trims the padding
        // from modifiedText. A drive's single space becomes an empty tooltip.
        return plainTextToolTip(data(index, Qt::DisplayRole).toString().trimmed());
    case Qt::DecorationRole:
        if (index.column() != kName) return {};
        return entry.isDrive() ? m_driveIcon : entry.isFile() ? m_fileIcon : m_folderIcon;
    case Qt::FontRole:
        // The dates and sizes in a smaller type, so that a column's share of the window holds them.
        if (index.column() == kName) return {};
        return m_detailFont;
    case Qt::BackgroundRole:
        // The highlight comes from the controller's selection, since the table's own selection is
        // switched off. The answer does not depend on the column, so a selected entry is filled
        // across the whole row.
        return selected() ? QVariant(QColor::fromRgba(kSelectedFill)) : QVariant();
    case Qt::ForegroundRole:
        // On the blue fill the name is solid white and the other columns are white at alpha 178,
        // about 70 percent.
        if (selected()) return index.column() == kName ? QColor(Qt::white) : QColor(255, 255, 255, 178);
        // An empty value leaves the name in the palette's normal text colour, while the date and
        // size are grey.
        return index.column() == kName ? QVariant() : QVariant(QColor::fromRgba(kGrey));
    default: return {};
    }
}

QVariant FileEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Listed in the order of the Column values, because the section number is the index into this
    // array.
    static const char *const kTitles[] = {"Name", "Modified", "Size"};
    if (section < 0 || section >= kColumns) return {};
    QString title = translate(QString::fromLatin1(kTitles[section]));
    const SortBy sort = m_controller.sortBy().value();
    // A sort key without a column here gives -1, which matches no section, so no title gets an
    // arrow.
    const int sorted = sort == SortBy::name ? kName : sort == SortBy::modified ? kModified : sort == SortBy::size ? kSize : -1;
    if (section == sorted) title += m_controller.sortAscending() ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
    return title;
}

// Has attached views redraw everything from the first cell to the last. An empty list is skipped
// because its last row would be -1, which gives no valid index.
void FileEntriesModel::selectionChanged() {
    if (!m_entries.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

// A caller can pass its own clock; otherwise the system time in milliseconds is used. Double
// clicks and the type-ahead buffer both run on this clock, and m_nowMs must be declared before
// m_buffer because the buffer is built from it.
FileManagerView::FileManagerView(FFI &bundle, FileController &controller, std::function<qint64()> nowMs, QWidget *parent)
    : QWidget(parent), m_bundle(&bundle), m_controller(controller),
      m_nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); }), m_buffer(m_nowMs) {
    setObjectName(controller.isLocal() ? QStringLiteral("LocalFileManagerView") : QStringLiteral("RemoteFileManagerView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);

    // Title row.
    auto *title = new QHBoxLayout;
    m_platformBox = new QWidget(this);
    m_platformBox->setObjectName(QStringLiteral("platformBox"));
    m_platformBox->setFixedSize(kPlatformBox, kPlatformBox);
    m_platformBox->setAttribute(Qt::WA_StyledBackground);
    m_platformBox->setStyleSheet(QStringLiteral("#platformBox { background: #0071FF; border-radius: 8px; }"));
    auto *boxLayout = new QVBoxLayout(m_platformBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_platformBox);
    spinner->setObjectName(QStringLiteral("platformSpinner"));
    spinner->setRange(0, 0);  // busy until the platform is known
    spinner->setTextVisible(false);
    spinner->setFixedSize(kPlatformImage, 6);
    boxLayout->addWidget(spinner, 0, Qt::AlignCenter);
    title->addWidget(m_platformBox);
    auto *side = new QLabel(tr_(controller.isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")), this);
    side->setTextFormat(Qt::PlainText);
    QFont sideFont = side->font();
    sideFont.setPointSizeF(sideFont.pointSizeF() * 1.2);
    sideFont.setBold(true);
    side->setFont(sideFont);
    title->addWidget(side, 1);
    column->addLayout(title);
    // Runs up to its first wait and then lets the constructor go on. The platform box and its
    // layout must exist by now, since the answer replaces the spinner inside them.
    auto platform = loadPlatform();
    Q_UNUSED(platform);

    // Navigation row.
    auto *navigation = new QHBoxLayout;
    navigation->addWidget(iconButton(this, QStringLiteral("arrow"), 2, tr_(QStringLiteral("Back")), [this] {
        // The selected entries belong to the directory being left, so they are dropped before the
        // controller moves.
        m_controller.selectedItems().clear();
        auto back = m_controller.goBack();
        Q_UNUSED(back);
    }));
    navigation->addWidget(iconButton(this, QStringLiteral("arrow"), 3, tr_(QStringLiteral("Parent directory")), [this] {
        m_controller.selectedItems().clear();
        auto up = m_controller.goToParentDirectory();
        Q_UNUSED(up);
    }));
    m_locationBox = new QWidget(this);
    m_locationBox->setObjectName(QStringLiteral("locationBox"));
    // Presses on this box reach eventFilter, which switches between the breadcrumb and the path
    // field.
    m_locationBox->installEventFilter(this);
    m_locationRow = new QHBoxLayout(m_locationBox);
    m_locationRow->setContentsMargins(0, 0, 0, 0);
    navigation->addWidget(m_locationBox, 1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setAutoRaise(true);
    m_searchButton->setIconSize(QSize(kToolIcon, kToolIcon));
    // One button serves two modes. During a search it empties the filter and returns to the
    // breadcrumb; on the breadcrumb it opens the search field. Path entry matches neither branch,
    // and rebuildLocation disables the button in that mode.
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        if (m_location == LocationStatus::fileSearchBar) {
            setSearchText(QString());
            setLocationStatus(LocationStatus::bread);
        } else if (m_location == LocationStatus::bread) {
            setLocationStatus(LocationStatus::fileSearchBar);
        }
    });
    navigation->addWidget(m_searchButton);
    navigation->addWidget(iconButton(this, QStringLiteral("refresh"), 0, tr_(QStringLiteral("Refresh File")), [this] {
        auto refreshed = m_controller.refresh();
        Q_UNUSED(refreshed);
    }));
    column->addLayout(navigation);

    // Action row: the transfer button faces the space between the panes.
    auto *actions = new QHBoxLayout;
    m_transfer = new QPushButton(tr_(controller.isLocal() ? QStringLiteral("Send") : QStringLiteral("Receive")), this);
    m_transfer->setObjectName(QStringLiteral("transferButton"));
    m_transfer->setIconSize(QSize(16, 16));
    // "Send" then the arrow; the arrow turned half a turn, then "Receive".
    if (controller.isLocal()) m_transfer->setLayoutDirection(Qt::RightToLeft);
    connect(m_transfer, &QPushButton::clicked, this, [this] { transfer(); });
    QList<QWidget *> tools{
        iconButton(this, QStringLiteral("home"), 0, tr_(QStringLiteral("Home")), [this] {
            auto home = m_controller.goToHomeDirectory();
            Q_UNUSED(home);
        }),
        iconButton(this, QStringLiteral("folder_new"), 0, tr_(QStringLiteral("Create Folder")), [this] { showCreateFolder(); }),
        m_delete = iconButton(this, QStringLiteral("trash"), 0, tr_(QStringLiteral("Delete")), [this] { removeSelected(); }),
    };
    // Opened where the pointer went down, so it takes the press rather than the click.
    QToolButton *more = iconButton(this, QStringLiteral("dots"), 0, tr_(QStringLiteral("More")), {});
    // iconButton disables a button that is given no action; this one gets its action through the
    // pressed signal below.
    more->setEnabled(true);
    connect(more, &QToolButton::pressed, this, [this] { showMoreMenu(QCursor::pos()); });
    tools << more;
    // The local pane reads tools, gap, Send, and the remote pane reads Receive, gap, tools.
    if (!controller.isLocal()) actions->addWidget(m_transfer);
    if (!controller.isLocal()) actions->addStretch(1);
    for (QWidget *tool : tools) actions->addWidget(tool);
    if (controller.isLocal()) actions->addStretch(1);
    if (controller.isLocal()) actions->addWidget(m_transfer);
    column->addLayout(actions);

    // The list: only the visible rows are drawn, each 30 high, so a jump is one scroll.
    m_rows = new FileEntriesModel(controller, FileManagerIcons::iconColor(this), this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new MenuRowDelegate(*m_rows, m_list));
    // The controller's selectedItems is the one record of what is selected: clickRow changes it
    // and the model colours the rows from it. A second selection kept by the table could disagree
    // with it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    // With scrolling by pixel the bar's value is an offset in pixels, which jumpToEntry counts on
    // when it multiplies a row number by kRowHeight.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalHeader()->hide();
    // Equal fixed heights put row n exactly n * kRowHeight pixels down; at 30 pixels, row 10
    // starts at 300. Rows sized to their contents would break the scroll position that jumpToEntry
    // works out.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_list->horizontalHeader()->setFixedHeight(kHeaderHeight);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionsClickable(true);
    m_list->horizontalHeader()->setMinimumSectionSize(1);  // the pane's own minimum holds
    m_list->setIconSize(QSize(16, 16));
    connect(m_list->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // A divider drag: the column left of it grows by what the one right of it gives.
        if (m_applyingWidths || section > 1 || !m_windowWidth) return;
        // The new size less the kept width is the distance dragged: a column kept at 200 that is
        // now 215 gives 15.
        dragDivider(section, size - m_widths[static_cast<std::size_t>(section)]);
        // Queued so that the header finishes its own resize first. The kept widths are then set
        // again, which also puts the column back when dragDivider has refused the move.
        QMetaObject::invokeMethod(this, &FileManagerView::applyColumnWidths, Qt::QueuedConnection);
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The viewport receives the mouse events and the table itself the key presses, so eventFilter
    // has to watch both.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) { sortBy(section); });
    connect(m_list, &QTableView::customContextMenuRequested, this, [this](QPoint at) {
        const QModelIndex index = m_list->indexAt(at);
        if (index.isValid()) showRowMenu(index.row(), m_list->viewport()->mapToGlobal(at));
    });
    column->addWidget(m_list, 1);

    // From here on the controller drives the widgets. With this view as the context, the
    // connections end when it is destroyed.
    connect(&controller.directory(), &ReactiveBase::changed, this, [this] { onDirectoryChanged(); });
    connect(&controller.selectedItems().items(), &ReactiveBase::changed, this, [this] {
        m_rows->selectionChanged();
        updateButtons();
    });
    connect(&controller.sortBy(), &ReactiveBase::changed, this, [this] { rebuildHeaderArrows(); });
    // The signals above tell only of later changes, so the present state is drawn once by hand.
    rebuildLocation();
    rebuildList();
    updateButtons();
    // Focus is given on the next turn of the event loop, so that typing searches the list without
    // a click first.
    QTimer::singleShot(0, m_list, [list = QPointer<QTableView>(m_list)] {
        if (list) list->setFocus(Qt::OtherFocusReason);
    });
}

FileManagerView::~FileManagerView() { *m_alive = false; }

QString FileManagerView::tr_(const QString &text) const { return translate(text); }

bool FileManagerView::isWindows() const { return m_controller.options().value().isWindows; }

// Starts the move without waiting for it. The view takes up a new listing through the directory's
// changed signal, not through a result here.
void FileManagerView::open(const QString &path) {
    auto opened = m_controller.openDirectory(path);
    Q_UNUSED(opened);
}

// Gives the model the controller's listing, narrowed to the names that contain the search text.
// The match keeps upper and lower case apart: with "Rep" typed, "Report.txt" stays and
// "report.txt" goes. This differs from type-ahead, which ignores case and only looks at the start
// of a name.
void FileManagerView::rebuildList() {
    const QList<Entry> &entries = m_controller.directory().value().entries;
    // Without a search the rows are the listing itself, shared rather than copied.
    QList<Entry> listed = m_searchText.isEmpty() ? entries : QList<Entry>();
    if (!m_searchText.isEmpty())
        for (const Entry &entry : entries)
            if (entry.name.contains(m_searchText)) listed.append(entry);
    m_rows->setEntries(std::move(listed));
    applyColumnWidths();
}

// Puts the picture of this side's platform in place of the spinner once the answer arrives. The
// view may be closed during the wait, so the QPointer is tested before any member is used.
QCoro::Task<> FileManagerView::loadPlatform() {
    const QPointer<FileManagerView> self(this);
    if (!m_bundle) co_return;
    PlatformFFI *hub = m_bundle->context().hub;
    const auto answer = co_await hub->ffiBind().sessionGetPlatform(m_bundle->sessionId(), !m_controller.isLocal());
    if (!self || !answer || answer->isEmpty()) co_return;  // the spinner stays
    // Clears out the spinner. The picture is made after this loop, so it is not swept away with
    // it.
    for (QWidget *child : m_platformBox->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
    // The platform's picture in white, which stands out on the box's blue.
    auto *image = new QLabel(m_platformBox);
    image->setPixmap(FileManagerIcons::pictureAt(platformImagePath(*answer), Qt::white, kPlatformImage));
    image->setObjectName(QStringLiteral("platformImage"));
    image->setToolTip(plainTextToolTip(*answer));
    m_platformBox->layout()->addWidget(image);
    m_platformBox->layout()->setAlignment(image, Qt::AlignCenter);
}

// Keeps the columns in proportion to the whole window rather than to this pane. The first width
// seen gives each column w * kColumnShare, with a third of that as the minimum. Later widths scale
// everything by the same ratio: from 1000 to 1200 it is 1.2, so a column of 150 becomes 180, and
// proportions the user has dragged are kept.
void FileManagerView::handleColumnProportions() {
    const QWidget *top = window();
    const int w = top ? top->width() : width();
    // A width of zero would be remembered, and the next resize would then divide by it.
    if (w <= 0) return;
    if (!m_windowWidth) {
        m_widths.fill(w * kColumnShare);
        m_minWidth = w * kColumnShare / 3;
        m_windowWidth = w;
    } else if (w != *m_windowWidth) {
        const double ratio = static_cast<double>(w) / *m_windowWidth;
        m_windowWidth = w;
        m_minWidth *= ratio;
        for (double &share : m_widths) share *= ratio;
    }
    applyColumnWidths();
}

// Moves width across a divider, so the sum of the two columns stays the same. With widths 200 and
// 150 and a minimum of 50, a dx of 30 gives 230 and 120. A dx of 100 would bring the right column
// down to 50 and is refused as a whole, so a step that reaches the minimum changes nothing.
void FileManagerView::dragDivider(int divider, double dx) {
    // Divider 0 lies between Name and Modified, and divider 1 between Modified and Size.
    if (divider < 0 || divider > 1) return;
    double &left = m_widths[static_cast<std::size_t>(divider)];
    double &right = m_widths[static_cast<std::size_t>(divider) + 1];
    if (left + dx <= m_minWidth || right - dx <= m_minWidth) return;
    left = std::max(left + dx, m_minWidth);
    right = std::max(right - dx, m_minWidth);
}

// Setting a width makes the header report a resized section, just as a drag does. The flag
// m_applyingWidths tells that handler to ignore it, and the guard puts the old value back on
// return.
void FileManagerView::applyColumnWidths() {
    // The constructor comes through here by way of rebuildList, before any window width has been
    // measured.
    if (!m_windowWidth) return;
    // Name and Modified take their widths; Size fills the rest of the row.
    const QScopedValueRollback<bool> applying(m_applyingWidths, true);
    m_list->setColumnWidth(kName, static_cast<int>(std::lround(m_widths[kName])));
    m_list->setColumnWidth(kModified, static_cast<int>(std::lround(m_widths[kModified])));
}

void FileManagerView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    handleColumnProportions();
}

// The pane may have been placed in another window since its last resize, so the width is looked at
// again when it is shown.
void FileManagerView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    handleColumnProportions();
}

QWidget *FileManagerView::breadcrumb() const { return m_crumbScroll; }

// The arrows are part of the titles that headerData builds, so the header has to ask for all of
// them again.
void FileManagerView::rebuildHeaderArrows() { m_rows->headerDataChanged(Qt::Horizontal, 0, kColumns - 1); }

// Whether the buttons work depends on valid(), while the transfer button's colours depend on
// whether anything is selected at all.
void FileManagerView::updateButtons() {
    const bool valid = m_controller.selectedItems().valid();
    m_delete->setEnabled(valid);
    m_transfer->setEnabled(valid);
    const bool any = !m_controller.selectedItems().entries().isEmpty();
    // Restyled only when its look changes: a selection grows a row at a time.
    const bool dark = MyTheme::isDark(this);
    // Going from one selected entry to two leaves the pair unchanged and stops here. Going from
    // none to one, or changing the theme, gets past this test.
    if (m_transferLook == std::pair(any, dark)) return;
    m_transferLook = std::pair(any, dark);
    const QColor text = any ? QColor(Qt::white) : QColor::fromRgba(dark ? kGrey : kLightGreyText);
    const QColor fill = any ? QColor::fromRgba(kAccent) : QColor::fromRgba(kAccentFaded);
    m_transfer->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 5px 14px; }")
                                  .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    // The arrow draws in the text's colour, enabled or not.
    QIcon arrow(FileManagerIcons::picture(QStringLiteral("arrow"), text, 16, m_controller.isLocal() ? 0 : 2));
    // Without a pixmap of its own for the disabled mode, QIcon would derive a greyed one.
    arrow.addPixmap(FileManagerIcons::picture(QStringLiteral("arrow"), text, 16, m_controller.isLocal() ? 0 : 2), QIcon::Disabled);
    m_transfer->setIcon(arrow);
}

// Brings the view in line with a new listing in three stages: the rows at once, the pending
// selection on the next turn, and the end of the breadcrumb after a short delay.
void FileManagerView::onDirectoryChanged() {
    rebuildList();
    // A path being typed and the search field keep their text and focus; the breadcrumb follows.
    if (m_location == LocationStatus::bread) rebuildLocation();
    // The table needs a turn to lay out the new rows. jumpToEntry clamps to the scroll bar's
    // range, which until then may still be that of the old listing.
    QTimer::singleShot(0, this, [this] { selectPendingEntry(); });
    // The breadcrumb's end comes into view once the new row is laid out.
    QTimer::singleShot(kCrumbScrollDelayMs, this, [this] { scrollCrumbsToEnd(); });
}

void FileManagerView::scrollCrumbsToEnd() {
    // There is no breadcrumb while the path or search field is shown.
    if (!m_crumbScroll) return;
    QScrollBar *bar = m_crumbScroll->horizontalScrollBar();
    // Owned by the bar: a rebuilt breadcrumb ends its animation with it.
    auto *animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(kCrumbScrollMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);  // fast at first, slow at the end
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Selects the entry that was asked for by name before this directory was open. On a Windows side
// the case is ignored, so "README.txt" finds "readme.txt"; elsewhere the name must match exactly.
// If a name was asked for and the listing lacks it, the selection ends up empty.
void FileManagerView::selectPendingEntry() {
    // A pane that is neither visible nor placed in a parent returns before it takes the pending
    // name.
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

// Empties the location row and builds the widgets for the current mode: crumbs with a drop-down
// button, or a text field for a path or a search. m_crumbScroll and m_field are set to null before
// anything new is made, so whichever one the mode does not use stays null, and other methods test
// for that.
void FileManagerView::rebuildLocation() {
    QLayoutItem *item = nullptr;
    // takeAt hands over the layout item but leaves its widget alive, so each needs its own
    // removal. The widget goes by deleteLater because a rebuild may start from one of its own
    // signals.
    while ((item = m_locationRow->takeAt(0))) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_crumbScroll = nullptr;
    m_field = nullptr;
    const QString path = m_controller.directory().value().path;
    switch (m_location) {
    case LocationStatus::bread: {
        m_searchButton->setIcon(FileManagerIcons::icon(QStringLiteral("search"), FileManagerIcons::iconColor(this), kToolIcon));
        m_searchButton->setToolTip(tr_(QStringLiteral("Search")));
        m_searchButton->setEnabled(true);
        m_crumbs.clear();
        auto *row = new QWidget;
        auto *crumbs = new QHBoxLayout(row);
        crumbs->setContentsMargins(0, 0, 0, 0);
        const bool windows = isWindows();
        // Adds one crumb, with an arrow before it unless it is the first. The target is captured
        // by value because it is needed at the click, long after the loop below has changed its
        // string.
        const auto addCrumb = [&](const QString &text, const QString &target, const QIcon &icon = {}) {
            if (!m_crumbs.isEmpty()) {
                auto *separator = new QLabel;
                separator->setPixmap(FileManagerIcons::picture(QStringLiteral("arrow"), QColor::fromRgba(kGrey), 12));
                crumbs->addWidget(separator);
            }
            auto *button = new QToolButton;
            button->setText(text);
            button->setAutoRaise(true);
            if (!icon.isNull()) {
                button->setIcon(icon);
                button->setIconSize(QSize(kToolIcon, kToolIcon));
                button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            }
            connect(button, &QToolButton::clicked, this, [this, target] { open(target); });
            crumbs->addWidget(button);
            m_crumbs << text;
        };
        // On a Windows side "/" stands for the list of drives and not for a folder, so it becomes
        // a single named crumb.
        if (windows && path == QLatin1String("/")) {
            addCrumb(tr_(QStringLiteral("This PC")), QStringLiteral("/"),
                     FileManagerIcons::icon(QStringLiteral("computer"), FileManagerIcons::iconColor(this), kToolIcon));
        } else {
            const QStringList parts = PathUtil::split(path, windows);
            QString joined;
            for (const QString &part : parts) {
                // The path grows by one part on each pass, so each crumb opens the directory up to
                // and including itself: with parts a, b and c, the second crumb opens a joined
                // with b.
                joined = joined.isEmpty() ? part : PathUtil::join(joined, part, windows);
                addCrumb(part, joined);
            }
        }
        m_crumbScroll = new QScrollArea;
        // The row keeps the width of its items and scrolls, rather than squeezing them.
        row->adjustSize();
        m_crumbScroll->setWidget(row);
        m_crumbScroll->setWidgetResizable(false);
        m_crumbScroll->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_crumbScroll->setFrameShape(QFrame::NoFrame);
        m_crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_crumbScroll->setFixedHeight(32);
        m_crumbScroll->setObjectName(QStringLiteral("breadcrumb"));
        // Wheel events arrive at the scroll area's viewport, so that is the object to watch.
        m_crumbScroll->viewport()->installEventFilter(this);
        m_locationRow->addWidget(m_crumbScroll, 1);
        auto *drop = new QToolButton;
        drop->setObjectName(QStringLiteral("breadcrumbMenu"));
        drop->setArrowType(Qt::DownArrow);
        drop->setAutoRaise(true);
        connect(drop, &QToolButton::clicked, this, [this] {
            auto shown = showBreadcrumbMenu();
            Q_UNUSED(shown);
        });
        m_locationRow->addWidget(drop);
        break;
    }
    case LocationStatus::pathLocation:
    case LocationStatus::fileSearchBar: {
        // Both modes use one text field; they differ in the starting text, the icon, the object
        // name and whether typing filters the list.
        const bool searching = m_location == LocationStatus::fileSearchBar;
        m_searchButton->setIcon(FileManagerIcons::icon(QStringLiteral("close"), FileManagerIcons::iconColor(this), kToolIcon));
        m_searchButton->setToolTip(searching ? tr_(QStringLiteral("Clear")) : QString());
        // The button can close a search only. Path entry ends when the field loses focus or the
        // location box is pressed.
        m_searchButton->setEnabled(searching);
        m_field = new QLineEdit;
        m_field->setObjectName(searching ? QStringLiteral("searchField") : QStringLiteral("pathField"));
        m_field->setText(searching ? m_searchText : path);
        m_field->setCursorPosition(static_cast<int>(m_field->text().size()));
        m_field->addAction(FileManagerIcons::icon(searching ? QStringLiteral("search") : QStringLiteral("folder"),
                                                  FileManagerIcons::iconColor(this), 16),
                           QLineEdit::LeadingPosition);
        if (searching)
            connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
                // Dropped before the filter changes, so that no entry stays selected while its row
                // is hidden.
                m_controller.selectedItems().clear();
                m_searchText = text;
                rebuildList();
            });
        connect(m_field, &QLineEdit::returnPressed, this, [this] {
            if (m_field) open(m_field->text());
        });
        // Needed for the FocusOut event, which ends path entry.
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
    // A repeated request must not rebuild the row, since that would throw away an open field with
    // its cursor and focus.
    if (status == m_location) return;
    m_location = status;
    // Asked from the field's own events: the field goes on the next turn.
    QMetaObject::invokeMethod(this, &FileManagerView::rebuildLocation, Qt::QueuedConnection);
}

// Does in code what typing in the search field does. An empty text brings back the full listing.
void FileManagerView::setSearchText(const QString &text) {
    m_controller.selectedItems().clear();
    m_searchText = text;
    rebuildList();
}

// Handles the events of the child widgets in one place. Returning true ends an event here, so the
// widget's own handling does not run; whatever is not taken goes on to the base class.
bool FileManagerView::eventFilter(QObject *watched, QEvent *event) {
    if (!m_list) return QWidget::eventFilter(watched, event);  // still being built
    if (m_crumbScroll && watched == m_crumbScroll->viewport() && event->type() == QEvent::Wheel) {
        // The wheel scrolls the breadcrumb sideways, by a quarter of its vertical turn.
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Devices that report pixels are read in pixels, others by wheel angle. One usual notch is
        // 120, so 120 / 4 moves the breadcrumb 30 to the left when the wheel is turned up.
        const int dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() : wheel->pixelDelta().y();
        QScrollBar *bar = m_crumbScroll->horizontalScrollBar();
        bar->setValue(bar->value() - dy / 4);
        return true;
    }
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
            // Only a left press on a row is taken. A right press passes on, so that the table can
            // ask for its context menu, and a press below the last row leaves the selection as it
            // is.
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                clickRow(index.row(), mouse->modifiers());
                return true;
            }
        }
        if (event->type() == QEvent::MouseButtonDblClick) return true;  // double clicks are counted by clickRow
        // The list under the pointer takes the keyboard, so with two panes side by side typing
        // searches the one being pointed at.
        if (event->type() == QEvent::Enter) m_list->setFocus(Qt::MouseFocusReason);
    } else if (watched == m_list && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        // Arrow keys and other keys without printable text keep their normal effect in the table.
        if (!text.isEmpty() && text[0].isPrint()) {
            typeCharacter(text[0]);
            return true;
        }
    } else if (watched == m_locationBox && event->type() == QEvent::MouseButtonPress) {
        // Starts path entry from the breadcrumb, and from either text field goes back to the
        // breadcrumb.
        setLocationStatus(m_location == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
        return true;
    } else if (watched == m_field && event->type() == QEvent::FocusOut) {
        qCDebug(lcFileView) << "focus changed on local";
        // Only path entry ends with the focus. A search stays open, so its filter holds while the
        // user works in the list.
        if (m_location == LocationStatus::pathLocation) setLocationStatus(LocationStatus::bread);
    }
    return QWidget::eventFilter(watched, event);
}

// Turns a left press into a selection or an opening. A plain press selects one entry, Ctrl adds or
// removes it, Shift selects a range, and a second quick press on the same entry opens it whatever
// keys are held.
void FileManagerView::clickRow(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= m_rows->entries().size()) return;
    // A copy, because opening a directory can replace the rows while the entry is still in use.
    const Entry entry = m_rows->entries()[row];
    const qint64 now = m_nowMs();
    int interval = 500;
    if (m_bundle) {
        // The 500 milliseconds set above stay in force when there is no answer or the answer is
        // not positive.
        if (const auto asked = m_bundle->context().hub->ffiBind().getDoubleClickTime(); asked && *asked > 0) interval = *asked;
    }
    // Compares entries and not row numbers, so two presses at the same place on different entries
    // do not count. At an interval of 500, presses at 1000 and 1400 make a double click, while
    // 1000 and 1500 do not.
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
        if (selection.contains(entry)) selection.remove(entry);
        else selection.add(entry);
    } else if (modifiers & Qt::ShiftModifier) {
        // One pass over the rows for the selected ones' positions, and the range told once.
        const QList<Entry> &listed = m_rows->entries();
        // The range starts as the pressed row and widens to the outermost selected rows. With rows
        // 2 and 5 selected, Shift on row 8 gives 2 to 8, on row 0 it gives 0 to 5, and on row 3 it
        // gives 2 to 5. With nothing selected only the pressed row is taken.
        qsizetype low = row, high = row;
        if (!selection.entries().isEmpty()) {
            for (qsizetype at = 0; at < listed.size(); ++at) {
                if (!selection.contains(listed[at])) continue;
                low = std::min(low, at);
                high = std::max(high, at);
            }
        }
        // mid takes a count, hence the added one: rows 2 to 8 are 8 - 2 + 1 = 7 entries.
        selection.replace(listed.mid(low, high - low + 1));
    } else {
        selection.clear();
        selection.add(entry);
    }
}

// The buffer has to take the character first, because the text searched for is read from it
// afterwards.
void FileManagerView::typeCharacter(QChar c) {
    const ListSearchAction action = m_buffer.input(c);
    if (action == ListSearchAction::next) searchNext(m_buffer.text());
    else search(m_buffer.text());
}

// Selects the first entry whose name starts with the text. The buffer already holds lower case, so
// only the names are lowered here; a text with capitals would match nothing. The selection is
// emptied beforehand and stays empty when there is no match.
void FileManagerView::search(const QString &text) {
    qCDebug(lcFileView).noquote() << "searching for " + text;
    m_controller.selectedItems().clear();
    for (const Entry &entry : m_controller.directory().value().entries)
        if (entry.name.toLower().startsWith(text)) {
            jumpToEntry(entry);
            return;
        }
}

// Looks for the next match after the first selected entry and goes on from the head when the end
// is reached. With a1, a2 and b1 listed and a2 selected, "a" finds nothing further down and comes
// back to a1. If only one name matches, it is found again.
void FileManagerView::searchNext(const QString &text) {
    qCDebug(lcFileView).noquote() << "searching next for " + text;
    const QList<Entry> &entries = m_controller.directory().value().entries;
    qsizetype start = 0;
    const QList<Entry> &selected = m_controller.selectedItems().entries();
    if (!selected.isEmpty()) {
        const qsizetype at = entries.indexOf(selected.front());
        // The selected entry is not in this listing, so there is no place to go on from and the
        // selection is left as it is.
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
    // Reached only when no name in the whole listing starts with the text.
    m_controller.selectedItems().clear();
}

// Makes the entry the only selected one and scrolls towards its row. An entry missing from the
// controller's listing clears the selection and scrolls nowhere.
void FileManagerView::jumpToEntry(const Entry &entry) {
    const qsizetype at = m_controller.directory().value().entries.indexOf(entry);
    if (at < 0) {
        qCDebug(lcFileView).noquote() << "entry is not valid: " + entry.path;
        m_controller.selectedItems().clear();
        return;
    }
    m_controller.selectedItems().clear();
    QScrollBar *bar = m_list->verticalScrollBar();
    // Row times height is the pixel offset that puts the row at the top, and near the end of the
    // list the bar's maximum limits it: at 30 pixels row 10 asks for 300, but a maximum of 250
    // stops it at 250.
    bar->setValue(std::clamp(static_cast<int>(at) * kRowHeight, bar->minimum(), bar->maximum()));
    m_controller.selectedItems().add(entry);
    qCDebug(lcFileView).noquote() << "focused on " + entry.name;
}

// Drives cannot be renamed, and the peer must be at kRenameVersion or later. The version test
// holds for the local pane too. A file model of another type gives a null cast and counts as not
// supported.
bool FileManagerView::offersRename(const Entry &entry) const {
    if (entry.isDrive() || !m_bundle) return false;
    auto *model = dynamic_cast<SessionFileModel *>(&m_bundle->fileModel());
    return model && model->peerVersionCmp(kRenameVersion) >= 0;
}

void FileManagerView::showRowMenu(int row, QPoint global) {
    if (row < 0 || row >= m_rows->entries().size()) return;
    // The list may be rebuilt while the menu is open, so the Rename action keeps its own copy of
    // the entry.
    const Entry entry = m_rows->entries()[row];
    if (!offersRename(entry)) return;
    m_rows->setMenuRow(entry);
    auto *menu = new QMenu(this);
    // popup returns at once, so the menu lives on the heap and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    styleMenu(menu);
    menu->addAction(tr_(QStringLiteral("Rename")), this, [this, entry] {
        auto renamed = m_controller.renameAction(entry, m_controller.isLocal());
        Q_UNUSED(renamed);
    });
    // Takes the outline away however the menu goes, whether an action was chosen or it was
    // dismissed.
    connect(menu, &QMenu::aboutToHide, this, [this] { m_rows->setMenuRow(std::nullopt); });
    menu->popup(global);
}

void FileManagerView::showMoreMenu(QPoint global) {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    styleMenu(menu);
    QAction *hidden = menu->addAction(tr_(QStringLiteral("Show Hidden Files")), this, [this] {
        auto toggled = m_controller.toggleShowHidden();
        Q_UNUSED(toggled);
    });
    hidden->setCheckable(true);
    // The tick shows the setting at the moment of opening; the menu is built anew each time, so it
    // cannot go stale.
    hidden->setChecked(m_controller.options().value().showHidden);
    menu->addAction(tr_(QStringLiteral("Select All")), this,
                    [this] { m_controller.selectedItems().selectAll(m_controller.directory().value().entries); });
    menu->addAction(tr_(QStringLiteral("Unselect All")), this, [this] { m_controller.selectedItems().clear(); });
    menu->popup(global);
}

// Opens a menu below the location box with the root and, on a Windows side, its drives. The drives
// have to be fetched first, which is why this is a coroutine; on other sides it reaches the menu
// without waiting.
QCoro::Task<> FileManagerView::showBreadcrumbMenu() {
    const QPointer<FileManagerView> self(this);
    const bool windows = isWindows();
    QList<Entry> drives;
    if (windows) {
        // The drives are the Windows side's root; the remote pane waits on the peer visibly.
        const QPointer<OverlayDialogManager> manager(!m_controller.isLocal() && m_bundle ? overlayDialogs(*m_bundle) : nullptr);
        // An empty tag means that no loading note was shown, as for the local pane, and tells the
        // code after the wait that there is nothing to dismiss.
        const QString tag = manager ? manager->showLoading(translate(QStringLiteral("Waiting"))) : QString();
        const QPointer<FFI> bundle = m_bundle;
        const auto root = co_await m_controller.fileFetcher().fetchDirectory(QStringLiteral("/"), m_controller.isLocal(),
                                                                             m_controller.options().value().showHidden);
        // Comes before the check that the view still exists: the note belongs to the manager and
        // would otherwise stay up after the view closed during the wait.
        if (manager && !tag.isEmpty()) manager->dismissByTag(tag);
        if (!self || !bundle) co_return;
        // A failed fetch is only logged. The menu still opens, with the root as its single entry.
        if (!root) qCDebug(lcFileView).noquote() << "buildBread fetchDirectory err=" + root.error();
        // The peer's list: each drive once, and no more of them than a menu can hold.
        QSet<QString> names;
        for (const Entry &entry : root ? root->entries : QList<Entry>()) {
            // The limit counts the drives kept, so repeated names do not use it up.
            if (drives.size() >= kMaxDrives) break;
            if (!names.contains(entry.name)) {
                names.insert(entry.name);
                drives.append(entry);
            }
        }
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("breadcrumbDropMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    styleMenu(menu, m_locationBox->width());
    menu->addAction(windows ? tr_(QStringLiteral("This PC")) : QStringLiteral("/"), this, [this] { open(QStringLiteral("/")); });
    menu->addSeparator();
    if (!drives.isEmpty()) {
        const QIcon drive = FileManagerIcons::icon(QStringLiteral("hard_drive"), FileManagerIcons::iconColor(this), 16);
        // The backslash turns a name such as "C:" into "C:\", the root of the drive; on Windows
        // the bare form means the current directory on that drive.
        for (const Entry &entry : drives)
            menu->addAction(drive, entry.name, this, [this, name = entry.name] { open(name + QStringLiteral("\\")); });
        menu->addSeparator();
    }
    menu->popup(m_locationBox->mapToGlobal(QPoint(0, m_locationBox->height() + 1)));
}

// Asks for a name and creates the folder in the directory that is open when the user confirms.
// Without a bundle or a dialog manager nothing is shown.
void FileManagerView::showCreateFolder() {
    OverlayDialogManager *manager = m_bundle ? overlayDialogs(*m_bundle) : nullptr;
    if (!manager) return;
    // Holds the typed text and the error outside the builder below, whose widgets are made anew on
    // each run. The callbacks share it through a shared_ptr, since they run after this method has
    // returned.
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
            // Asks for a redraw only when there is an error to remove, and not on each character
            // typed.
            if (state->error.isEmpty()) return;
            state->error.clear();
            setState();
        });
        QTimer::singleShot(0, field->field(), [f = QPointer<QLineEdit>(field->field())] {
            if (f) f->setFocus(Qt::OtherFocusReason);
        });
        const auto ok = [state, close, self, setState] {
            const QString name = *state->text;
            // An empty name simply leaves the dialog open. The view is tested because it may have
            // closed while the dialog was up, and the controller is reached through it.
            if (name.isEmpty() || !self) return;
            // The rules for names follow the side that will hold the folder, which may be another
            // system than the one this window runs on.
            const bool windows = self->isWindows();
            if (!PathUtil::validName(name, windows)) {
                state->error = translate(QStringLiteral("Invalid folder name"));
                setState();
                return;
            }
            // The directory's path is read now and not when the dialog opened, so a move in
            // between is taken into account.
            self->m_controller.createDir(PathUtil::join(self->m_controller.directory().value().path, name, windows));
            close(std::nullopt);
        };
        const auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions{
            dialogButton(ui, QStringLiteral("Cancel"), cancel, {.icon = dialogIcon(DialogIcon::close, QColor(kDialogAccent)), .isOutline = true}),
            dialogButton(ui, QStringLiteral("Ok"), ok, {.icon = dialogIcon(DialogIcon::check, Qt::white)}),
        };
        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto *picture = new QLabel;
        picture->setPixmap(FileManagerIcons::picture(QStringLiteral("folder_new"), QColor(kDialogAccent), 24));
        titleRow->addWidget(picture);
        titleRow->addSpacing(10);
        titleRow->addWidget(textTitle(ui, QStringLiteral("Create Folder")), 1);
        // The Ok button and onSubmit share one function, so the name is checked on either way in;
        // Cancel and onCancel are paired likewise.
        return new CustomAlertDialog({.title = title,
                                      .content = field,
                                      .actions = actions,
                                      .contentMaxWidth = kCreateFolderMaxWidth,
                                      .onSubmit = ok,
                                      .onCancel = cancel});
    });
}

// A click on the column already sorted by turns the direction round, and any other column starts
// ascending. With Name ascending, a click on Name gives descending and a click on Size gives Size
// ascending.
void FileManagerView::sortBy(int column) {
    const SortBy key = column == kName ? SortBy::name : column == kModified ? SortBy::modified : SortBy::size;
    const bool ascending = key == m_controller.sortBy().value() ? !m_controller.sortAscending() : true;
    m_controller.changeSortStyle(key, ascending);
    // Turning the direction round leaves the sort key the same, so the arrows are refreshed here
    // instead of relying on the key's changed signal.
    rebuildHeaderArrows();
}

// Sends the selected entries to the directory open on the other side. They are copied first
// because the selection is cleared as soon as the task has been started, not when the transfer
// ends.
void FileManagerView::transfer() {
    const std::vector<Entry> items(m_controller.selectedItems().entries().begin(), m_controller.selectedItems().entries().end());
    auto sent = m_controller.sendFiles(items, m_controller.selectedItems().isLocal(), m_controller.getOtherSideDirectoryData());
    Q_UNUSED(sent);
    m_controller.selectedItems().clear();
}

// Unlike transfer, this keeps the selection until the remove action has ended, so the entries stay
// marked meanwhile.
void FileManagerView::removeSelected() {
    const std::vector<Entry> items(m_controller.selectedItems().entries().begin(), m_controller.selectedItems().entries().end());
    // The lambda captures nothing on purpose: the lambda object is gone after this statement, and
    // captures would go with it while the coroutine still waits. Parameters are moved or copied
    // into the coroutine's frame, so everything needed after the wait is passed that way.
    auto removing = [](FileController *controller, QPointer<FFI> bundle, std::weak_ptr<bool> alive, std::vector<Entry> entries,
                       bool local) -> QCoro::Task<> {
        // The view or the session can end during this wait. The bundle pointer and the weak
        // pointer to the view's m_alive are what the test after it relies on.
        co_await controller->removeAction(std::move(entries), local);
        // The controller lives as long as its session's bundle.
        if (bundle && !alive.expired()) controller->selectedItems().clear();
    }(&m_controller, m_bundle, m_alive, items, m_controller.selectedItems().isLocal());
    Q_UNUSED(removing);
}

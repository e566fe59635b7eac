// One side of a file-transfer session (this Mac or the peer): the title row, the
// navigation row with its location box (breadcrumb, path field or search field), the
// action row with the transfer button, and the list of the current folder with its sort
// header. The side's state lives in its FileController; the pane keeps only what it
// shows (location mode, search text, the last click, the type-to-jump buffer). Made by
// the file manager page, two per page; UI thread only.
#pragma once

#include "app/models/session/file_model.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class FFI;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class QToolButton;

enum class ListSearchAction { search, next };
enum class LocationStatus { bread, pathLocation, fileSearchBar };

// The characters typed into the list: within 1500 ms they make one text, the same
// character again moves on to the next match.
class TimeoutStringBuffer {
public:
    static constexpr qint64 kTimeoutMs = 1500;
    explicit TimeoutStringBuffer(std::function<qint64()> nowMs);
    ListSearchAction input(QChar c);
    const QString &text() const { return m_text; }

private:
    std::function<qint64()> m_nowMs;
    QString m_text;
    qint64 m_last;
};

// The listed entries of a pane as rows of three columns: name, modified, size.
class FileEntriesModel : public QAbstractTableModel {
public:
    // `iconColor`: the theme's icon colour, which the drive picture takes at 70 %.
    FileEntriesModel(FileController &controller, const QColor &iconColor, QObject *parent);
    void setEntries(QList<Entry> entries);
    const QList<Entry> &entries() const { return m_entries; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void selectionChanged();
    // The row whose menu is open, outlined; none closes the outline.
    void setMenuRow(std::optional<Entry> entry);
    bool isMenuRow(int row) const;

private:
    FileController &m_controller;
    QList<Entry> m_entries;
    std::optional<Entry> m_menuRow;
    QIcon m_folderIcon, m_fileIcon, m_driveIcon;
    QFont m_detailFont;
};

class FileManagerView : public QWidget {
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kHeaderHeight = 25;
    // Each column's first width as a share of the window's width; the minimum is a third of it.
    static constexpr double kColumnShare = 0.115;
    static constexpr int kCrumbScrollDelayMs = 200;
    static constexpr int kCrumbScrollMs = 200;

    FileManagerView(FFI &bundle, FileController &controller, std::function<qint64()> nowMs = {}, QWidget *parent = nullptr);
    ~FileManagerView() override;

    FileController &controller() { return m_controller; }
    LocationStatus locationStatus() const { return m_location; }
    const QString &searchText() const { return m_searchText; }
    QTableView *list() const { return m_list; }
    QPushButton *transferButton() const { return m_transfer; }
    QToolButton *deleteButton() const { return m_delete; }
    // The entries the list shows (the search text applied).
    const QList<Entry> &listedEntries() const { return m_rows->entries(); }
    // A primary click on a listed row, with the keys held.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A character typed into the list.
    void typeCharacter(QChar c);
    void setSearchText(const QString &text);
    void setLocationStatus(LocationStatus status);
    // The breadcrumb's items as shown.
    QStringList breadcrumbItems() const;
    // Whether the row menu offers "Rename" for the entry.
    bool offersRename(const Entry &entry) const;
    // Name, Modified and Size as last computed for the window's width, and their minimum.
    const std::array<double, 3> &columnWidths() const { return m_widths; }
    double minColumnWidth() const { return m_minWidth; }
    // Scales the columns with the window's width (the first time: its share of it).
    void handleColumnProportions();
    // A pointer movement of `dx` on divider 0 (Name | Modified) or 1 (Modified | Size).
    void dragDivider(int divider, double dx);
    QWidget *breadcrumb() const;
    // The title row's platform box: a spinner until the side's platform is known.
    QWidget *platformBox() const { return m_platformBox; }
    // The breadcrumb's menu (with the drives of a Windows side), opened under it.
    QCoro::Task<> showBreadcrumbMenu();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildList();
    void rebuildLocation();
    void rebuildHeaderArrows();
    void updateButtons();
    void onDirectoryChanged();
    void selectPendingEntry();
    void jumpToEntry(const Entry &entry);
    void search(const QString &text);
    void searchNext(const QString &text);
    void showRowMenu(int row, QPoint global);
    void showMoreMenu(QPoint global);
    void showCreateFolder();
    QCoro::Task<> loadPlatform();
    void applyColumnWidths();
    void scrollCrumbsToEnd();
    void sortBy(int column);
    void transfer();
    void removeSelected();
    void open(const QString &path);
    bool isWindows() const;
    QString tr_(const QString &text) const;

    QPointer<FFI> m_bundle;
    FileController &m_controller;
    std::function<qint64()> m_nowMs;
    LocationStatus m_location = LocationStatus::bread;
    QString m_searchText;
    qint64 m_lastClickMs = 0;
    std::optional<Entry> m_lastClicked;
    TimeoutStringBuffer m_buffer;

    QWidget *m_platformBox = nullptr;
    QWidget *m_locationBox = nullptr;
    QHBoxLayout *m_locationRow = nullptr;
    QScrollArea *m_crumbScroll = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_delete = nullptr;
    QPushButton *m_transfer = nullptr;
    QTableView *m_list = nullptr;
    FileEntriesModel *m_rows = nullptr;
    QStringList m_crumbs;
    std::array<double, 3> m_widths{};
    double m_minWidth = 0;
    std::optional<int> m_windowWidth;
    bool m_applyingWidths = false;
    std::optional<std::pair<bool, bool>> m_transferLook;  // filled, dark theme
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

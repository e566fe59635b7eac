// One side of a file-transfer session (this Mac or the peer): the title row, the
// navigation row with its location box (breadcrumb, path field or search field), the
// action row with the transfer button, and the list of the current folder with its sort
// header. The side's state lives in its FileController; the pane keeps only what it
// shows (location mode, search text, the last click, the type-to-jump buffer). Made by
// the file manager page, two per page; UI thread only.
#pragma once

#include "app/models/session/file_model.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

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
    FileEntriesModel(FileController &controller, QObject *parent);
    void setEntries(QList<Entry> entries);
    const QList<Entry> &entries() const { return m_entries; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void selectionChanged();

private:
    FileController &m_controller;
    QList<Entry> m_entries;
};

class FileManagerView : public QWidget {
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kHeaderHeight = 25;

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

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
    void showBreadcrumbMenu();
    void showCreateFolder();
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
    std::optional<Entry> m_menuRow;

    QLabel *m_platform = nullptr;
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
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

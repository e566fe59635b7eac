// The address book view's book chooser: the current book's name with a drop-down arrow,
// whose list opens under a search field that narrows it to the books whose names hold the
// search text. Owned by the view's left panel; UI thread only.
#pragma once

#include <QPushButton>
#include <QStringList>

#include <functional>

class QLineEdit;
class QListWidget;

class AddressBookChooser : public QPushButton {
    Q_OBJECT
public:
    // `names`: every book's name; `translate` gives a name as it is shown. A choice is
    // reported after the list has closed.
    AddressBookChooser(QStringList names, QString current, std::function<QString(const QString &)> translate,
                       QString searchHint, std::function<void(const QString &)> onChoose, QWidget *parent = nullptr);

    // The books in list order: "My address book" first, the others by their lower-cased names.
    static QStringList ordered(QStringList names);
    // Whether a book stays in the list under the search text: its own name, not the shown one.
    static bool matches(const QString &name, const QString &search);

    // The open list, none while closed.
    QWidget *list() const { return m_popup; }
    QLineEdit *searchField() const { return m_search; }
    // The names the open list shows, in order.
    QStringList shownNames() const;

private:
    void openList();
    void filter(const QString &search);
    void choose(const QString &name);

    QStringList m_names;
    std::function<QString(const QString &)> m_translate;
    QString m_searchHint;
    std::function<void(const QString &)> m_onChoose;
    QWidget *m_popup = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_entries = nullptr;
};

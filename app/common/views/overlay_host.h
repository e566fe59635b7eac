// The keyed overlays the shell's dialogs, toasts and floating panels are inserted into:
// an Overlay stacks entry widgets above a host widget in insertion order, an OverlayKey
// names the overlay a caller reaches without holding it, and BackActionInterceptors
// is the window's registry of handlers of the system back action. One root key per
// window (its navigator's overlay), owned by the window's start-up; UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class Overlay;

// An overlay entry: a widget in an overlay. Fill entries cover the whole host and follow
// its size; placed entries keep the geometry their owner gives them.
enum class OverlayPlacement { fill, placed };

class Overlay : public QObject {
    Q_OBJECT
public:
    // Entries become children of `host`, above every child it had before.
    explicit Overlay(QWidget *host);

    QWidget *host() const { return m_host; }
    // Takes the widget over (Qt parent ownership) and shows it above every entry.
    void insert(QWidget *entry, OverlayPlacement placement = OverlayPlacement::fill);
    bool contains(const QWidget *entry) const;
    // Deletes the entry; an entry of another overlay, or one already removed, is left alone.
    void remove(QWidget *entry);
    // The same without hiding: for a window being torn down, whose widgets may be half gone.
    void forget(QWidget *entry);
    // Moves one of this overlay's entries to the top of `target`, with its placement.
    void moveEntry(QWidget *entry, Overlay &target);
    // The entries from bottom to top.
    QList<QWidget *> entries() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> take(QWidget *entry);
    QPointer<QWidget> m_host;
    std::vector<std::pair<QPointer<QWidget>, OverlayPlacement>> m_entries;
};

// Names an overlay; the overlay mounts itself on the key and leaves it when it goes.
class OverlayKey {
public:
    void mount(Overlay *overlay) { m_overlay = overlay; }
    Overlay *overlay() const { return m_overlay.data(); }

private:
    QPointer<Overlay> m_overlay;
};

// Where a dialog manager's dialogs go: the overlay mounted on its own key, else the
// window's root overlay, else none.
class OverlayKeyState {
public:
    explicit OverlayKeyState(OverlayKey *rootKey) : m_rootKey(rootKey) {}
    virtual ~OverlayKeyState() = default;

    OverlayKey &key() { return m_key; }
    Overlay *state() const;

private:
    OverlayKey m_key;
    OverlayKey *m_rootKey;
};

class BackActionInterceptors {
public:
    // Returns true when it consumed the back action.
    using Interceptor = std::function<bool()>;

    // A name already registered gets the new interceptor, which then comes first.
    void add(const QString &name, Interceptor interceptor);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    // The latest interceptor first; true when one consumed the action.
    bool dispatch();

private:
    std::vector<std::pair<QString, Interceptor>> m_interceptors;
};

// The local keyboard's layout type (ISO or not) that the core needs for some pairs of
// local and peer platforms: whether a peer needs it, the window's current answer, and
// the dialog that chooses it. The current answer is one per window, in the window's
// registry; UI thread only.
#pragma once

#include "app/models/reactive.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class OverlayDialogManager;
class PlatformFFI;
class QRadioButton;

inline const QString kKbLayoutIso = QStringLiteral("ISO");
inline const QString kKbLayoutNotIso = QStringLiteral("Not ISO");
inline const QString kPlatformMacOs = QStringLiteral("Mac OS");
inline const QString kPlatformWindows = QStringLiteral("Windows");
inline const QString kPlatformLinux = QStringLiteral("Linux");

// The local keyboard layout type as last read from the core: "ISO", "Not ISO" or any
// other text (none chosen yet). One per window.
class KBLayoutType : public ReactiveText {
public:
    using ReactiveText::ReactiveText;
};

// The platform this side runs on, as the layout rule names it.
QString localPlatformForKbLayout();

// The local platform whose layout type matters for a peer of that platform, or the empty
// text: only a "Mac OS" peer of a Windows or Linux side needs it.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform, const QString &localPlatform = localPlatformForKbLayout());

// Where the answer is kept: the core's local setting.
struct KbLayoutStore {
    std::function<QString()> read;
    std::function<QCoro::Task<>(QString)> write;
};
KbLayoutStore kbLayoutStoreOf(PlatformFFI &hub);

// Reads the stored type and, when none was chosen, shows the chooser; nothing when the
// peer does not need it.
void showKBLayoutTypeChooserIfNeeded(const QString &peerPlatform, OverlayDialogManager &dialogManager, KBLayoutType &current,
                                     KbLayoutStore store, const QString &localPlatform = localPlatformForKbLayout());
void showKBLayoutTypeChooser(const QString &localPlatform, OverlayDialogManager &dialogManager, KBLayoutType &current,
                             KbLayoutStore store);

// The two choices side by side; a choice sticks only when the setter answers true.
class KBLayoutTypeChooser : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;
    static constexpr int kChoiceWidth = 176;
    static constexpr int kDividerWidth = 8;
    using Setter = std::function<QCoro::Task<bool>(QString)>;

    KBLayoutTypeChooser(KBLayoutType &current, Setter setter, QWidget *parent = nullptr);
};

// One choice: its picture and its radio button with the label.
class KBChooser : public QWidget {
    Q_OBJECT
public:
    KBChooser(QString type, int width, KBLayoutType &current, KBLayoutTypeChooser::Setter setter, QWidget *parent = nullptr);
    QRadioButton *radio() const { return m_radio; }
    // Runs the change to this choice.
    void choose();

private:
    QCoro::Task<> change();
    void rebuild();

    QString m_type;
    KBLayoutType &m_current;
    KBLayoutTypeChooser::Setter m_setter;
    QRadioButton *m_radio = nullptr;
};

// The picture of a layout type in a frame that is coloured while it is the current type.
class KBImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kImageInset = 36;
    static constexpr int kRadius = 6;
    static constexpr int kBorder = 4;
    static constexpr QRgb kSelectedBorder = 0xFF0071FF;

    KBImage(QString type, int width, KBLayoutType &current, QWidget *parent = nullptr);
    bool highlighted() const { return m_current.value() == m_type; }
    // "assets/kb_layout_iso.svg" for "ISO", "assets/kb_layout_not_iso.svg" for "Not ISO".
    static QString picturePath(const QString &type);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_type;
    int m_width;
    KBLayoutType &m_current;
};

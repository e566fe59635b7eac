// One cell of a remote window's split view: a framed panel with a 32-pixel header that
// names the session display it shows (its title is the pane's drag handle), a display
// chooser and the expand and clear buttons, over a body that shows the display through
// the pane's video view or a status with the next step, takes files dropped from this
// computer and holds the pane's keyboard focus. Each pane has its own input model for its
// session, so panes of one session send input in their own display's coordinates; only
// the active pane takes input. Made and placed by the RemoteWorkspace, which keeps one
// per pane index for the window's life; UI thread only.
#pragma once

#include "app/models/remote_layout_model.h"
#include "app/models/remote_pane_geometry.h"

#include <QPointer>
#include <QStyle>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class FFI;
class InputModel;
class QLabel;
class QStackedLayout;
class QToolButton;
class RemotePaneVideo;

// What the workspace tells a pane on every build.
struct RemoteSplitPaneProps {
    std::optional<RemotePaneTarget> target;
    QPointer<FFI> session;
    bool active = false;
    // The peer's display count changed since the target was chosen.
    bool stale = false;
    std::optional<QString> label;
    // Displays of the same peer that other visible panes show.
    std::set<int> displaysElsewhere;
};

// The workspace's answers to what the user does in a pane.
struct RemoteSplitPaneActions {
    std::function<void()> onActivate{};
    std::function<void()> onExpand{};
    std::function<void()> onClear{};
    // Empty for an empty pane.
    std::function<void(int display)> onSelectDisplay{};
    // Menus and drags of the pane: input is taken away first and given back after.
    std::function<void()> onStart{};
    std::function<void()> onEnd{};
    // The page's handler of files dropped for the peer; empty when there is none.
    std::function<void(QStringList paths)> onFileDrop{};
};

// The fixed texts of a pane, shown as they stand.
namespace pane_text {
inline const QString kEmpty = QStringLiteral("빈 화면");
inline const QString kMonitor = QStringLiteral(" · 모니터 ");
inline const QString kExpand = QStringLiteral("단독 보기 · 전체 도구");
inline const QString kClear = QStringLiteral("패널 비우기 (연결 유지)");
inline const QString kMonitorChanged = QStringLiteral("모니터 구성이 변경되었습니다");
inline const QString kReconnect = QStringLiteral("연결 확인이 필요합니다");
inline const QString kOpenConnection = QStringLiteral("연결 화면 열기");
inline const QString kChooseAgain = QStringLiteral("모니터 번호를 다시 선택하거나 단독 보기로 확인하세요.");
inline const QString kDragHere = QStringLiteral("상단 PC 탭이나 화면 제목줄을 끌어 놓으세요.");
// The files go to the peer's downloads folder, which is where the drop sends them.
inline const QString kDropToPeer = QStringLiteral("원격 PC의 다운로드 폴더로 복사");
inline const QString kReceiving = QStringLiteral("화면 수신 중…");
inline const QString kClickToSelect = QStringLiteral("클릭하여 선택");
inline const QString kFitToScreen = QStringLiteral("% · 화면 맞춤");
}  // namespace pane_text

// The peer's details and the session's first image are in.
bool sessionHasImage(FFI &session);
// The session's own page must lie over its panes: it connects, waits for its first image
// or shows a dialog.
bool sessionNeedsPage(FFI &session);
// Runs `again` in `context` whenever what `sessionNeedsPage` reads changes.
void watchPageNeed(FFI &session, QObject *context, const std::function<void()> &again,
                   std::vector<QMetaObject::Connection> &watches);

// The title of a pane's header: "빈 화면" for an empty pane, else the label (or the peer
// ID) with the display number counted from 1.
QString paneTitle(const std::optional<RemotePaneTarget> &target, const std::optional<QString> &label);
// "모니터 k+1 · w × h", marked when another pane shows it.
QString paneDisplayItemText(int display, int width, int height, bool elsewhere);

class RemoteSplitPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 32;
    static constexpr int kBorder = 2;
    static constexpr int kHeaderButton = 30;
    static constexpr int kChooserWidth = 42;

    explicit RemoteSplitPane(int index, QWidget *parent = nullptr);
    ~RemoteSplitPane() override;

    int index() const { return m_index; }
    // A new session or target: input suspended, a fresh input model, zoom and pan reset.
    void setProps(RemoteSplitPaneProps props, RemoteSplitPaneActions actions);
    const RemoteSplitPaneProps &props() const { return m_props; }
    const RemoteSplitPaneActions &actions() const { return m_actions; }

    // The pane can show video and take input.
    bool ready() const;
    // Focus for the active, ready pane.
    void requestInputFocus();
    // Active first, focused once the frame is done.
    void select();
    // Held buttons released on the peer, the view left, the focus dropped.
    void suspendInput();
    bool inputActive() const { return m_inputActive; }
    InputModel *paneInput() const { return m_paneInput.get(); }

    // The header's title: the handle of a pane drag, which only a pane with a target that
    // is not stale may start (`canDrag`).
    QWidget *header() const { return m_header; }
    QWidget *titleArea() const;
    bool canDrag() const { return m_props.target && !m_props.stale; }
    QWidget *displayChooser() const;
    QWidget *body() const;
    RemotePaneVideo *video() const { return m_video; }
    // The body's status text while no video is shown; empty while video is.
    QString statusText() const;
    bool dropHighlighted() const;

    // The pane's own view of its display.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom) { m_zoom = zoom; }
    LayoutPoint pan() const { return m_pan; }
    void setPan(LayoutPoint pan) { m_pan = pan; }
    const std::optional<RemotePaneGeometry> &paneGeometry() const { return m_geometry; }
    void setPaneGeometry(std::optional<RemotePaneGeometry> geometry) { m_geometry = std::move(geometry); }
    // A position in the video view on the pane's display; none while the view is not laid out.
    std::optional<QPointF> videoToRemote(QPointF local, bool allowOutside) const;
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered) { m_hovered = hovered; }

    // Rebuilds the header and the body from the props and the session's state.
    void rebuild();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Body;
    friend class RemotePaneVideo;

    void attachInput();
    void onFocus(bool gained);
    void watchSession();
    void rebuildHeader();
    void rebuildBody();
    void showStatus(const QString &text, bool monitorChanged, bool reconnect);
    QToolButton *headerButton(const QString &tooltip, QStyle::StandardPixmap icon, std::function<void()> action);
    void openDisplayMenu();
    void dropFiles(QStringList paths);
    bool videoShown() const;
    bool focusedHere() const;

    int m_index;
    RemoteSplitPaneProps m_props;
    RemoteSplitPaneActions m_actions;
    std::unique_ptr<InputModel> m_paneInput;
    std::optional<RemotePaneGeometry> m_geometry;
    bool m_inputActive = false;
    bool m_fileDragOver = false;
    bool m_hovered = false;
    double m_zoom = 1;
    LayoutPoint m_pan;
    std::vector<QMetaObject::Connection> m_sessionWatches;

    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_chooser = nullptr;
    QToolButton *m_expand = nullptr;
    QToolButton *m_clear = nullptr;
    Body *m_body = nullptr;
    RemotePaneVideo *m_video = nullptr;
    QWidget *m_status = nullptr;
    QLabel *m_statusText = nullptr;
    QString m_statusKey;
    QWidget *m_dropVeil = nullptr;
};

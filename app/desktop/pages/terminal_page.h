// One tab of the terminal window: one terminal of one peer, sharing the peer's terminal
// session with the window's other tabs of that peer. The page holds its terminal model
// (registered in the session's terminal map) and shows its emulator, with padding that
// keeps whole rows centred. Made by the window's tab page, one per tab; UI thread only.
#pragma once

#include "app/common/dialogs/session_dialog_context.h"
#include "app/desktop/pages/terminal_view.h"
#include "app/models/session/model.h"
#include "app/models/session/terminal_model.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DesktopTabController;

struct TerminalPageArgs {
    QString id;
    std::optional<QString> password{};
    std::optional<bool> isSharedPassword{};
    std::optional<bool> forceRelay{};
    std::optional<QString> connToken{};
    int terminalId = 1;
    DesktopTabController *tabController = nullptr;
    // The window's shortcuts, asked first about every key the terminal gets.
    std::function<bool(const QKeyEvent &)> keyFilter{};
};

class TerminalPage : public QWidget, public DialogSessionHolder {
public:
    static constexpr int kSidePadding = 5;
    static constexpr int kTopPadding = 2;

    // `context.registry` and `context.hub` must be set.
    TerminalPage(TerminalPageArgs args, SessionContext context, QWidget *parent = nullptr);
    ~TerminalPage() override;

    const TerminalPageArgs &args() const { return m_args; }
    const QString &peerId() const { return m_args.id; }
    int terminalId() const { return m_args.terminalId; }
    FFI *ffi() const { return m_ffi.get(); }
    TerminalModel &model() const { return *m_model; }
    TerminalView *view() const { return m_view; }
    std::optional<int> cellHeight() const { return m_cellHeight; }
    // The view's padding for an available height: whole rows, centred.
    QMargins calculatePadding(int availableHeight) const;
    DialogSession *dialogSession() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // While a note is over the page: the keys that reach the window unused go to the view.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPadding();
    // The view takes the keyboard when nothing of the shown window holds it.
    void takeFocusLeftNowhere();

    TerminalPageArgs m_args;
    DependencyRegistry &m_registry;
    std::shared_ptr<FFI> m_ffi;
    std::shared_ptr<TerminalModel> m_model;
    TerminalView *m_view = nullptr;
    std::optional<int> m_cellHeight;
    bool m_paddingQueued = false;
    bool m_passingKey = false;  // a key the window left unused, on its way to the view
};

// Session bundles of a remote window as the toolbar meets them: the window's canvas and
// cursor models, an input model that counts the pointer re-sends, and helpers that read
// the menu records as JSON.
#pragma once

#include "app/models/session/tests/view_models_fixture.h"
#include "app/models/toolbar/menu_entry.h"
#include "app/models/toolbar/toolbar_services.h"

class ToolbarFixture : public ViewModelsFixture {
protected:
    FFI &toolbarBundle() {
        bundles.push_back(std::make_unique<FFI>(viewContext()));
        return *bundles.back();
    }
    // The pointer positions re-sent to the peer: every mouse event it was sent.
    int pointerResends() { return calls("session_send_mouse"); }
    // A started bundle whose peer described itself with `event`.
    FFI &described(const nlohmann::json &event, const QString &viewStyle = QStringLiteral("adaptive")) {
        FFI &b = toolbarBundle();
        startOn(b);
        setViewStyle(b, viewStyle);
        emitEvent(b, event);
        waitForLayout(b, viewStyle);
        EXPECT_TRUE(pumpUntil([&] { return b.ffiModel().peerInfo().isSet.value(); }));
        // Where a menu entry was last hovered, inside the remote image.
        b.inputModel().mouse().setLastMousePos(QPointF(100, 100));
        return b;
    }
    static const MenuEntry *find(const MenuEntries &entries, const QString &text) {
        for (const MenuEntry &e : entries) {
            if (e.text == text) return &e;
            if (const MenuEntry *inner = find(e.children, text)) return inner;
        }
        return nullptr;
    }
    static std::vector<std::string> texts(const MenuEntries &entries) {
        std::vector<std::string> out;
        for (const MenuEntry &e : entries) out.push_back(e.kind == MenuEntryKind::divider ? "---" : e.text.toStdString());
        return out;
    }
    static std::vector<std::string> values(const MenuEntries &entries) {
        std::vector<std::string> out;
        for (const MenuEntry &e : entries) out.push_back(e.value.toStdString());
        return out;
    }

    ToolbarServices services;
};

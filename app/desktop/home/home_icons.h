// The home page's small line icons, drawn here in the colour they are shown in, since the
// page has no artwork of its own for them. UI thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

enum class HomeIcon { eyeOpen, eyeCrossed, refresh, edit, search, settings, copy, more, help, lockReset, openWindow };

// Drawn at twice the size, for sharp edges on high-density screens.
QPixmap homeIcon(HomeIcon kind, int size, QColor color);

// A pixmap at a fixed size, for icons that something else turns or replaces.
class HomeIconView : public QWidget {
public:
    explicit HomeIconView(int size, QWidget *parent = nullptr);
    void setPixmap(QPixmap pixmap);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
};

// The least view of a page whose own views are built elsewhere: its translated title,
// centred, with an optional plain line below. UI thread only.
#pragma once

#include <QString>

class QWidget;

QWidget *titledView(const QString &title, const QString &detail = {}, QWidget *parent = nullptr);
// Makes the widget's font `scale` times its size, in whatever unit the theme gave it.
void scaleFont(QWidget *widget, double scale, bool bold = false);

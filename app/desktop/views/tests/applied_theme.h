// Puts one of App's themes on the whole application for as long as it lives, so a test
// can take a picture in it; the application's own look comes back afterwards.
#pragma once

#include "app/common/theme.h"

#include <QApplication>

class AppliedTheme {
public:
    explicit AppliedTheme(const AppTheme &theme) {
        QApplication::setPalette(theme.palette);
        QApplication::setFont(theme.font);
        qApp->setStyleSheet(theme.styleSheet);
        QApplication::processEvents();  // open windows take the new theme
    }
    ~AppliedTheme() {
        QApplication::setPalette(QPalette());
        QApplication::setFont(QFont());
        qApp->setStyleSheet(QString());
    }
    AppliedTheme(const AppliedTheme &) = delete;
    AppliedTheme &operator=(const AppliedTheme &) = delete;
};

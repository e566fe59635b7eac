// The built-in table of Korean texts, from English keys. A constant.
#pragma once

#include <QHash>
#include <QString>

const QHash<QString, QString> &builtinTranslations();

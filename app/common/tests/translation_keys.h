/*
 * Declares the keys that the built-in translation table must hold.
 */
#pragma once

#include <QStringList>

const QStringList &builtinTableKeys();

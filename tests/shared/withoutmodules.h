#ifndef TVX_TESTS_WITHOUTMODULES_H
#define TVX_TESTS_WITHOUTMODULES_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// The module's own QML modules, as directories below a QML import directory.
QStringList ownQmlModules();

// Lays out in `dir` a copy of `program` that runs with Qt as it is installed, except that
// Qt's own QML directory lacks `modules`: a qt.conf beside the copy names Qt's directories,
// and its QML directory links to every entry of Qt's but those. So a module installed with
// Qt cannot stand in for one a test removes from the import path. Returns the copy's path,
// or an empty string and the reason in `error`.
QString copyWithoutModules(const QString &program, const QString &dir, const QStringList &modules, QString *error);

#endif

/*
 * Builds a directory in which a copied program finds the installed Qt, but a QML import directory
 * without the given modules. linkAllBut first mirrors Qt's QML directory with links, then the
 * program is copied and a qt.conf written beside it that points to the mirror. Each step that
 * fails leaves its reason in `error` and ends the work, and what was made until then stays in
 * `dir`. Existing links or an existing copy make a step fail, so `dir` should be fresh.
 */
#include "withoutmodules.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QSettings>

#include <algorithm>
#include <utility>

namespace {

// Links each entry of `from` into `to`, but those in `hidden` (relative to the top), and
// descends into the directories that hold one of them.
bool linkAllBut(const QString &from, const QString &to, const QString &prefix, const QStringList &hidden, QString *error)
{
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot make %1").arg(to);
        return false;
    }
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString relative = prefix + entry.fileName();
        // A hidden path that Qt does not have matches no entry and is no error.
        if (hidden.contains(relative))
            continue;
        // With "Talvor/PerformanceMetrics" hidden, the entry "Talvor" holds it. The slash keeps an
        // entry named "Tal" from matching as well.
        const bool holdsHidden = std::any_of(hidden.begin(), hidden.end(), [&](const QString &path) {
            return path.startsWith(relative + QLatin1Char('/'));
        });
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Such a directory is made anew and filled entry by entry, as a link to the whole of it
        // would show the hidden module again. The others need just one link, whatever they
        // contain.
        if (holdsHidden && entry.isDir()) {
            if (!linkAllBut(entry.filePath(), target, relative + QLatin1Char('/'), hidden, error))
                return false;
        } else if (!QFile::link(entry.filePath(), target)) {
            *error = QStringLiteral("cannot link %1 to %2").arg(target, entry.filePath());
            return false;
        }
    }
    return true;
}

} // namespace

QStringList ownQmlModules()
{
    return {QStringLiteral("Talvor/PerformanceMetrics"), QStringLiteral("Talvor/PerformanceOverlay")};
}

QString copyWithoutModules(const QString &program, const QString &dir, const QStringList &modules, QString *error)
{
    const QString qml = dir + QStringLiteral("/qt-qml");
    // The empty prefix makes the relative names start at the QML directory itself, as those in
    // `modules` do.
    if (!linkAllBut(QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath), qml, QString(), modules, error))
        return QString();
    // A real copy, since on Linux a linked program resolves to the original's directory and would
    // not find the qt.conf written here.
    const QString copy = dir + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!QFile::copy(program, copy)) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(program, copy);
        return QString();
    }
    // Every path a qt.conf can name: those it leaves out would be taken relative to the copy.
    const std::pair<const char *, QLibraryInfo::LibraryLocation> paths[] = {
        {"Prefix", QLibraryInfo::PrefixPath},
        {"Documentation", QLibraryInfo::DocumentationPath},
        {"Headers", QLibraryInfo::HeadersPath},
        {"Libraries", QLibraryInfo::LibrariesPath},
        {"LibraryExecutables", QLibraryInfo::LibraryExecutablesPath},
        {"Binaries", QLibraryInfo::BinariesPath},
        {"Plugins", QLibraryInfo::PluginsPath},
        {"Imports", QLibraryInfo::ImportsPath},
        {"ArchData", QLibraryInfo::ArchDataPath},
        {"Data", QLibraryInfo::DataPath},
        {"Translations", QLibraryInfo::TranslationsPath},
        {"Examples", QLibraryInfo::ExamplesPath},
        {"Tests", QLibraryInfo::TestsPath},
        {"Settings", QLibraryInfo::SettingsPath},
    };
    QSettings conf(dir + QStringLiteral("/qt.conf"), QSettings::IniFormat);
    conf.beginGroup(QStringLiteral("Paths"));
    for (const auto &path : paths)
        conf.setValue(QLatin1String(path.first), QLibraryInfo::location(path.second));
    // Left out of the table because it names the mirror and not Qt's own directory.
    conf.setValue(QStringLiteral("Qml2Imports"), qml);
    conf.endGroup();
    // Writes the file now, so that status() can report a failure and the file exists before the
    // copy is run.
    conf.sync();
    if (conf.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(conf.fileName());
        return QString();
    }
    return copy;
}

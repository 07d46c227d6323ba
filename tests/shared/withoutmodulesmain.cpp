// Lays out a copy of a program whose Qt lacks the module's QML modules, and prints its path.
// Usage: withoutmodules DIR PROGRAM, PROGRAM a path or the name of one of Qt's own programs
// (qmlscene). Exit status 0, or 1 with the reason on standard error.
#include "withoutmodules.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: withoutmodules DIR PROGRAM\n");
        return 1;
    }
    QString program = arguments.at(2);
    if (!program.contains(QLatin1Char('/')))
        program = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QLatin1Char('/') + program;
    QString error;
    const QString copy = copyWithoutModules(program, arguments.at(1), ownQmlModules(), &error);
    if (copy.isEmpty()) {
        std::fprintf(stderr, "withoutmodules: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(copy));
    return 0;
}

#ifndef PERFOVERLAY_COMPARECOMMAND_H
#define PERFOVERLAY_COMPARECOMMAND_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QList>
#include <QtCore/QStringList>

// "perfoverlay compare BASE.json NEW.json": prints how the new run differs from the base one,
// and exits 1 when a --fail-on threshold is breached, 2 on bad input, else 0.
class CompareCommand
{
public:
    enum ExitCode { NoRegression = 0, Regression = 1, BadInput = 2 };

    // `arguments`: the program's name, "compare", then the command's own arguments.
    static int run(const QStringList &arguments);
    // Its options, beside --help.
    static QList<QCommandLineOption> options();
};

#endif

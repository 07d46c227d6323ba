#ifndef PERFOVERLAY_OUTPUTFILES_H
#define PERFOVERLAY_OUTPUTFILES_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <memory>

class QIODevice;

// The files one run writes, written whole or not at all: each goes to a temporary file beside
// its destination, and only when every one of them has been written are they renamed into place.
// Until then, and on any failure, the existing files stay as they were.
class OutputFiles
{
public:
    // An output named on the command line: its option without dashes, and its path ("-" for
    // standard output).
    struct Named
    {
        QString option;
        QString path;
    };

    OutputFiles();
    ~OutputFiles();

    // The device to write `path` into ("-" for standard output); nothing reaches the file
    // before commit().
    QIODevice *open(const QString &path);
    // The same for an output written over a long time, whose contents are not held in memory:
    // the device writes straight to the temporary file (for standard output, a device or a
    // pipe, to one in the temporary directory, copied over at commit()). Null, with the
    // output marked as failed, when that file cannot be opened.
    QIODevice *openStreamed(const QString &path);
    // Marks `path` as failed, for a reason found by its writer.
    void fail(const QString &path, const QString &reason);
    // Puts every output in place, or, if any failed, none. Returns whether all were written.
    bool commit();
    // One line per failure: "cannot write PATH: REASON".
    QStringList errors() const { return m_errors; }

    // The image format a screenshot at `path` is written in: the one its suffix names, PNG on
    // a device such as /dev/null, empty when the suffix names none that can be written.
    static QByteArray imageFormat(const QString &path);
    // Whether `path` could be written, without changing it: an error message if not.
    static QString checkWritable(const QString &path);
    // Refuses two outputs naming one file (through symlinks and hard links too), an output that
    // is one of `inputs`, and two outputs on standard output: an error message, or empty.
    static QString checkDistinct(const QVector<Named> &outputs, const QStringList &inputs);

private:
    Q_DISABLE_COPY(OutputFiles)

    static QString checkNamed(const QVector<Named> &outputs, const QStringList &inputs);

    struct Output;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QStringList m_errors;
};

#endif

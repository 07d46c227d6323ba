#include "outputfiles.h"

#include "commitguard.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryFile>
#include <QtGui/QImageWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString standardOutput = QStringLiteral("-");

QString message(const QString &path, const QString &reason)
{
    return QStringLiteral("cannot write %1: %2").arg(path == standardOutput ? QStringLiteral("standard output") : path, reason);
}

// A file that exists but is no regular file (a device, a pipe): written in place, as there is
// nothing a rename could replace it with.
bool isSpecial(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool isFifo(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Where `path` leads: symbolic links followed, even to a file that does not exist yet.
struct Identity
{
    QString path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool characterDevice = false; // /dev/null and the like, which any number of outputs may share

    bool operator==(const Identity &other) const
    {
        if (exists && other.exists)
            return device == other.device && inode == other.inode;
        return path == other.path;
    }
};

Identity identify(const QString &path)
{
    QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    Identity identity;
    struct stat status;
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &status) == 0) {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.characterDevice = S_ISCHR(status.st_mode);
        identity.path = info.canonicalFilePath();
    } else {
        const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
        identity.path = (dir.isEmpty() ? info.absolutePath() : dir) + QLatin1Char('/') + info.fileName();
    }
    return identity;
}

} // namespace

struct OutputFiles::Output
{
    QString path;
    QBuffer contents;
    bool failed = false;
    bool streamed = false;
    std::unique_ptr<QFileDevice> file;     // the destination, or its temporary file
    std::unique_ptr<QTemporaryFile> spool; // what a streamed output writes, for a destination that cannot be renamed into
};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() = default; // a QSaveFile not committed removes its temporary file

QIODevice *OutputFiles::open(const QString &path)
{
    // Written to memory first: a write to a file can fail part way, and with the whole at hand
    // at the end, every byte's write is checked and its error kept.
    auto output = std::make_unique<Output>();
    output->path = path;
    output->contents.open(QIODevice::WriteOnly);
    m_outputs.push_back(std::move(output));
    return &m_outputs.back()->contents;
}

QIODevice *OutputFiles::openStreamed(const QString &path)
{
    auto output = std::make_unique<Output>();
    output->path = path;
    output->streamed = true;
    QIODevice *device = nullptr;
    QString error;
    // Unbuffered: each of the writer's batches is one write.
    if (path == standardOutput || isSpecial(path)) {
        output->spool = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("perfoverlay-XXXXXX")));
        if (output->spool->open())
            device = output->spool.get();
        else
            error = output->spool->errorString();
    } else {
        auto file = std::make_unique<QSaveFile>(path);
        if (file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            device = file.get();
        else
            error = file->errorString();
        output->file = std::move(file);
    }
    m_outputs.push_back(std::move(output));
    if (!device)
        fail(path, error);
    return device;
}

void OutputFiles::fail(const QString &path, const QString &reason)
{
    for (const std::unique_ptr<Output> &output : m_outputs) {
        if (output->path == path && !output->failed) {
            output->failed = true;
            m_errors.append(message(path, reason));
        }
    }
}

namespace {

// Unbuffered, each short write is followed by another, which then reports the error.
bool writeAll(QFileDevice *file, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 written = file->write(data.constData() + done, data.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return file->error() == QFileDevice::NoError;
}

// Copies a spool to its destination a piece at a time.
bool copyAll(QFileDevice *from, QFileDevice *to)
{
    if (from->error() != QFileDevice::NoError || !from->seek(0))
        return false;
    QByteArray piece;
    while (!from->atEnd()) {
        piece = from->read(1 << 16);
        if (piece.isEmpty() || !writeAll(to, piece))
            return false;
    }
    return from->error() == QFileDevice::NoError;
}

// What a streamed output's temporary file met while it was written.
bool streamSound(QFileDevice *file)
{
    return file->error() == QFileDevice::NoError && file->flush();
}

} // namespace

bool OutputFiles::commit()
{
    // An end by force waits while files are being replaced: it finds them all as they were, or
    // all written. Writes that may block (a named pipe, a terminal) are left outside, so that it
    // never waits on a reader.
    CommitGuard guard;
    bool ok = m_errors.isEmpty();
    // Every file into its temporary file first: a failure shows before anything is replaced.
    for (const std::unique_ptr<Output> &output : m_outputs) {
        if (!ok)
            break;
        if (output->path == standardOutput)
            continue;
        if (output->streamed && !output->spool) {
            if (output->file && !streamSound(output->file.get()))
                m_errors.append(message(output->path, output->file->errorString()));
            ok = m_errors.isEmpty();
            continue;
        }
        // Its contents, or its spool a piece at a time.
        const auto fill = [&output](QFileDevice *file) {
            return output->spool ? copyAll(output->spool.get(), file) : writeAll(file, output->contents.data());
        };
        const auto reason = [&output](QFileDevice *file) {
            return output->spool && output->spool->error() != QFileDevice::NoError ? output->spool->errorString() : file->errorString();
        };
        if (isSpecial(output->path)) {
            guard.release();
            auto file = std::make_unique<QFile>(output->path);
            if (file->open(QIODevice::WriteOnly | QIODevice::Unbuffered) && fill(file.get()))
                output->file = std::move(file);
            else
                m_errors.append(message(output->path, reason(file.get())));
            guard.resume();
        } else {
            auto file = std::make_unique<QSaveFile>(output->path);
            if (file->open(QIODevice::WriteOnly | QIODevice::Unbuffered) && fill(file.get()))
                output->file = std::move(file);
            else
                m_errors.append(message(output->path, reason(file.get())));
        }
        ok = m_errors.isEmpty();
    }
    // Standard output cannot be taken back: it is written only once the files are sound.
    guard.release();
    for (const std::unique_ptr<Output> &output : m_outputs) {
        if (!ok)
            break;
        if (output->path != standardOutput)
            continue;
        std::fflush(stdout);
        QFile out;
        const bool opened = out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (!opened || !(output->spool ? copyAll(output->spool.get(), &out) : writeAll(&out, output->contents.data()))) {
            m_errors.append(message(output->path, output->spool && output->spool->error() != QFileDevice::NoError
                                                          ? output->spool->errorString() : out.errorString()));
            ok = false;
        }
    }
    guard.resume();
    for (const std::unique_ptr<Output> &output : m_outputs) {
        auto *file = qobject_cast<QSaveFile *>(output->file.get());
        if (!file)
            continue;
        if (!ok)
            file->cancelWriting();
        else if (!file->commit()) {
            m_errors.append(message(output->path, file->errorString()));
            ok = false;
        }
    }
    return ok;
}

QByteArray OutputFiles::imageFormat(const QString &path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (QImageWriter::supportedImageFormats().contains(suffix))
        return suffix;
    return isSpecial(path) ? QByteArrayLiteral("png") : QByteArray();
}

QString OutputFiles::checkWritable(const QString &path)
{
    if (path == standardOutput)
        return QString();
    const QFileInfo info(path);
    if (info.isDir())
        return message(path, QStringLiteral("it is a directory"));
    if (isFifo(path)) {
        // Opening a pipe to check it would hand its reader an end of file before the run
        // has written anything: its permission is all that can be known now.
        return ::access(QFile::encodeName(path).constData(), W_OK) == 0 ? QString() : message(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (isSpecial(path)) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) ? QString() : message(path, file.errorString());
    }
    // The same temporary file as at the end, removed again unwritten.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return message(path, file.errorString());
    file.cancelWriting();
    return QString();
}

QString OutputFiles::checkDistinct(const QVector<Named> &outputs, const QStringList &inputs)
{
    QVector<Named> named;
    for (const Named &output : outputs) {
        if (!output.path.isEmpty())
            named.append(output);
    }
    return checkNamed(named, inputs);
}

QString OutputFiles::checkNamed(const QVector<Named> &outputs, const QStringList &inputs)
{
    QVector<Identity> identities;
    for (const Named &output : outputs)
        identities.append(output.path == standardOutput ? Identity{standardOutput} : identify(output.path));
    for (int i = 0; i < outputs.size(); ++i) {
        for (int j = i + 1; j < outputs.size(); ++j) {
            if (outputs[i].path == standardOutput && outputs[j].path == standardOutput)
                return QStringLiteral("--%1 and --%2 cannot both write to standard output").arg(outputs[i].option, outputs[j].option);
            if (outputs[i].path != standardOutput && outputs[j].path != standardOutput && identities[i] == identities[j]
                    && !identities[i].characterDevice)
                return QStringLiteral("--%1 and --%2 name the same file, %3").arg(outputs[i].option, outputs[j].option, outputs[j].path);
        }
        if (outputs[i].path == standardOutput)
            continue;
        for (const QString &input : inputs) {
            if (identities[i] == identify(input))
                return QStringLiteral("--%1 names the scene, %2; it would be overwritten").arg(outputs[i].option, input);
        }
    }
    return QString();
}

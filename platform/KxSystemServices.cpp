/*
 * Small operating-system services: a platform name, free disk space, environment lookups and
 * random names for files and private folders. The random names come from randomName, which draws
 * from the system generator. randomFileName and createPrivateFolder use randomName for names not
 * yet taken, the latter creating the folder itself and checking what it made. Paths are cleaned
 * and made absolute before they are used.
 */
#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Kx {
namespace Platform {

const char* const g_acRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

QString osNameFor(const QString& rkKernelType, const QString& rkCpuArchitecture)
{
    // Only a Linux kernel on x86_64 has a name; any other pair gives an empty string.
    if (rkKernelType == QLatin1String("linux") && rkCpuArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("linux");
    return QString();
}

QString getOSName()
{
    return osNameFor(QSysInfo::kernelType(), QSysInfo::currentCpuArchitecture());
}

quint64 getFreeSpace(const QString& rkPath)
{
    if (rkPath.isEmpty())
        return 0;
    QString kPath = QDir::cleanPath(QDir(rkPath).absolutePath());
    // Walks up to the nearest existing ancestor, so a folder not yet made still reports its
    // volume's space; for example /data/new/dir checks /data/new, then /data.
    for (;;)
    {
        const QFileInfo kInfo(kPath);
        if (kInfo.exists())
            break;
        const QString kUp = QFileInfo(kPath).path();
        // At the root, path() returns the path itself, so nothing up the chain exists and the
        // result is 0.
        if (kUp == kPath)
            return 0;
        kPath = kUp;
    }
    const QStorageInfo kStorage(kPath);
    if (!kStorage.isValid() || !kStorage.isReady())
        return 0;
    const qint64 iAvailable = kStorage.bytesAvailable();
    // A negative byte count from Qt is reported as 0.
    return iAvailable > 0 ? static_cast<quint64>(iAvailable) : 0;
}

QString getEnv(const QString& rkName)
{
    if (rkName.isEmpty() || rkName.contains(QLatin1Char('=')))
        return QString();
    const QStringList kEnvironment = QProcess::systemEnvironment();
    const QString kExact = rkName + QLatin1Char('=');
    const QString* pkFound = nullptr;
    for (const QString& rkEntry : kEnvironment)
    {
        // An exact-case match wins at once; otherwise the first case-insensitive match is kept, so
        // a name differing only in case is still found.
        if (rkEntry.startsWith(kExact, Qt::CaseSensitive))
        {
            pkFound = &rkEntry;
            break;
        }
        if (!pkFound && rkEntry.startsWith(kExact, Qt::CaseInsensitive))
            pkFound = &rkEntry;
    }
    if (!pkFound)
        return QString();
    // A variable set to an empty value gives the same empty result as an unset one.
    return pkFound->mid(kExact.size());
}

QString getEnvPath(const QString& rkName, const QString& rkDefault)
{
    QString kValue = QDir::fromNativeSeparators(getEnv(rkName));
    if (kValue.isEmpty())
        kValue = rkDefault;
    return QDir::cleanPath(kValue);
}

QString randomName()
{
    QString kName;
    kName.reserve(8);
    QRandomGenerator* pkRandom = QRandomGenerator::system();
    // Eight characters, each one of the 36 in the alphabet.
    for (int i = 0; i < 8; ++i)
        kName.append(QLatin1Char(g_acRandomAlphabet[pkRandom->bounded(36)]));
    return kName;
}

namespace {

QString withExtension(const QString& rkName, const QString& rkExtension)
{
    if (rkExtension.isEmpty())
        return rkName;
    return rkName + QLatin1Char('.') + rkExtension;
}

bool entryExists(const QString& rkPath)
{
    struct stat kStat;
    // lstat also counts a dangling symbolic link as taken.
    return ::lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0;
}

} // namespace

QString randomFileName(const QString& rkFolder, const QString& rkExtension)
{
    // Loops until a free name turns up and returns only the name, not the joined path.
    for (;;)
    {
        const QString kName = withExtension(randomName(), rkExtension);
        if (!entryExists(rkFolder + QLatin1Char('/') + kName))
            return kName;
    }
}

QString createPrivateFolder(const QString& rkParent, const QString& rkExtension)
{
    if (rkParent.isEmpty())
        return QString();
    const QString kParent = QDir::cleanPath(QDir(rkParent).absolutePath());
    for (int iAttempt = 0; iAttempt < 100; ++iAttempt)
    {
        const QString kPath = kParent + QLatin1Char('/') + withExtension(randomName(), rkExtension);
        const QByteArray kNative = QFile::encodeName(kPath);
        if (::mkdir(kNative.constData(), 0700) != 0)
        {
            // A name already taken is retried, up to 100 attempts; any other mkdir error gives an
            // empty result.
            if (errno == EEXIST)
                continue;
            return QString();
        }
        // The umask may have taken bits away; put exactly 0700 back, then
        // check that what is there is the folder we made.
        if (::chmod(kNative.constData(), 0700) != 0)
        {
            ::rmdir(kNative.constData());
            return QString();
        }
        struct stat kStat;
        // lstat does not follow links, so a link put at the path does not pass as a directory; the
        // owner must be the effective user and the mode exactly 0700.
        if (::lstat(kNative.constData(), &kStat) != 0
            || !S_ISDIR(kStat.st_mode)
            || kStat.st_uid != ::geteuid()
            || (kStat.st_mode & 07777) != 0700)
        {
            return QString();
        }
        return kPath;
    }
    return QString();
}

} // namespace Platform
} // namespace Kx

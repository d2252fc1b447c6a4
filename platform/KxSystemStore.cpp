#include "KxSystemStore.h"

#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtDebug>

#include <functional>
#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Platform {

namespace {

const char* const kAccessError = "Can't access to registery";
const char* const kKeySuffix = ".conf";

[[noreturn]] void throwAccessError()
{
    throw std::runtime_error(kAccessError);
}

// A single key name: not empty, no separator, and not hidden (which also
// rules out "." and "..").
bool isValidKeyName(const QString& rkName)
{
    return !rkName.isEmpty()
        && !rkName.contains(QLatin1Char('/'))
        && !rkName.contains(QLatin1Char('\\'))
        && !rkName.contains(QChar(0))
        && !rkName.startsWith(QLatin1Char('.'));
}

// Splits a key path at "\" (and "/"); empty when any part is invalid. One
// separator at the end is allowed and ignored ("A\B\" is "A\B").
QStringList splitKeyPath(const QString& rkPath)
{
    QString kPath = rkPath;
    kPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (kPath.endsWith(QLatin1Char('\\')))
        kPath.chop(1);
    const QStringList kParts = kPath.split(QLatin1Char('\\'));
    for (const QString& rkPart : kParts)
    {
        if (!isValidKeyName(rkPart))
            return QStringList();
    }
    return kParts;
}

// The largest key file read (a key holds a few short values).
const qint64 kMaxKeyFileSize = 4 * 1024 * 1024;

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int iFd = -1) : m_iFd(iFd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_iFd; }
    bool isValid() const { return m_iFd >= 0; }
    int release()
    {
        const int iFd = m_iFd;
        m_iFd = -1;
        return iFd;
    }
    void reset(int iFd = -1)
    {
        if (m_iFd >= 0)
            ::close(m_iFd);
        m_iFd = iFd;
    }

private:
    int m_iFd;
};

QByteArray encoded(const QString& rkName)
{
    return QFile::encodeName(rkName);
}

// Opens the folder of the given key parts below the store's folder, one
// part at a time and never through a link (a link inside the store makes
// it fail); with bCreate, missing folders are made. -1 on failure.
int openFolder(const QString& rkRoot, const QStringList& rkParts, bool bCreate)
{
    if (bCreate && !QFileInfo::exists(rkRoot) && !QDir().mkpath(rkRoot))
        return -1;
    Descriptor kFolder(::open(encoded(rkRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString& rkPart : rkParts)
    {
        if (!kFolder.isValid())
            return -1;
        const QByteArray kName = encoded(rkPart);
        if (bCreate && ::mkdirat(kFolder.get(), kName.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        kFolder.reset(::openat(kFolder.get(), kName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return kFolder.release();
}

// Reads a whole key file of the open folder: an absent file reads as empty;
// a link, a special file or an unreadable one fails.
bool readKeyFile(int iFolder, const QByteArray& rkName, QByteArray* pkBytes, mode_t* puMode)
{
    pkBytes->clear();
    *puMode = 0;
    Descriptor kFile(::openat(iFolder, rkName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!kFile.isValid())
        return errno == ENOENT;
    struct stat kStat;
    if (::fstat(kFile.get(), &kStat) != 0 || !S_ISREG(kStat.st_mode) || kStat.st_size > kMaxKeyFileSize)
        return false;
    *puMode = kStat.st_mode & 07777;
    char acBuffer[8192];
    for (;;)
    {
        const ssize_t iRead = ::read(kFile.get(), acBuffer, sizeof(acBuffer));
        if (iRead < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (iRead == 0)
            return true;
        pkBytes->append(acBuffer, int(iRead));
        if (pkBytes->size() > kMaxKeyFileSize)
            return false;
    }
}

// Replaces the key file of the open folder with the bytes: written to a new
// file beside it, flushed, then renamed over the old name, so the store
// never writes through a link and a failure leaves the old file whole.
bool replaceKeyFile(int iFolder, const QByteArray& rkName, const QByteArray& rkBytes, mode_t uMode)
{
    QByteArray kTemporary;
    Descriptor kFile;
    for (int iTry = 0; iTry < 16 && !kFile.isValid(); ++iTry)
    {
        kTemporary = "." + rkName + "." + encoded(randomName()) + ".tmp";
        kFile.reset(::openat(iFolder, kTemporary.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!kFile.isValid() && errno != EEXIST)
            return false;
    }
    if (!kFile.isValid())
        return false;
    bool bOk = uMode == 0 || ::fchmod(kFile.get(), uMode) == 0;
    const char* pcData = rkBytes.constData();
    qint64 iLeft = rkBytes.size();
    while (bOk && iLeft > 0)
    {
        const ssize_t iWritten = ::write(kFile.get(), pcData, size_t(iLeft));
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
        {
            bOk = false;
            break;
        }
        pcData += iWritten;
        iLeft -= iWritten;
    }
    bOk = bOk && ::fsync(kFile.get()) == 0;
    kFile.reset();
    bOk = bOk && ::renameat(iFolder, kTemporary.constData(), iFolder, rkName.constData()) == 0;
    if (!bOk)
        ::unlinkat(iFolder, kTemporary.constData(), 0);
    return bOk;
}

// Changes the values of a key file of the open folder: the file's text is
// edited as an INI file in a private temporary folder, then put back.
bool editKeyFile(int iFolder, const QByteArray& rkName, const std::function<void(QSettings&)>& rkEdit)
{
    QByteArray kBytes;
    mode_t uMode = 0;
    if (!readKeyFile(iFolder, rkName, &kBytes, &uMode))
        return false;
    QTemporaryDir kPrivate;
    if (!kPrivate.isValid())
        return false;
    const QString kCopy = kPrivate.filePath(QStringLiteral("key.conf"));
    {
        QFile kFile(kCopy);
        if (!kFile.open(QIODevice::WriteOnly) || kFile.write(kBytes) != kBytes.size())
            return false;
    }
    {
        QSettings kStore(kCopy, QSettings::IniFormat);
        kStore.setIniCodec(QTextCodec::codecForName("UTF-8"));
        rkEdit(kStore);
        kStore.sync();
        if (kStore.status() != QSettings::NoError)
            return false;
    }
    QFile kFile(kCopy);
    if (!kFile.open(QIODevice::ReadOnly))
        return false;
    return replaceKeyFile(iFolder, rkName, kFile.readAll(), uMode);
}

QString rootFolder(RegistryKey::Root eRoot)
{
    switch (eRoot)
    {
    case RegistryKey::ROOT_LOCAL_MACHINE:
        return systemConfigFolder();
    }
    return QString();
}

} // namespace

QString systemConfigFolder()
{
    const QString kDir = QString::fromLocal8Bit(qgetenv("KX_SYSTEM_CONFIG_DIR"));
    if (kDir.isEmpty())
        return QStringLiteral("/etc/xdg");
    return QDir::cleanPath(QDir(kDir).absolutePath());
}

RegistryKey::RegistryKey(Root eRoot, const QString& rkPath)
    : m_eRoot(eRoot), m_bOpen(false)
{
    QStringList kParts = splitKeyPath(rkPath);
    m_kRootFolder = rootFolder(eRoot);
    if (kParts.isEmpty() || m_kRootFolder.isEmpty())
        throwAccessError();
    m_kPath = kParts.join(QLatin1Char('\\'));

    // The key's folders are made and opened one by one below the store's
    // folder and the key file is opened in the last one, never through a
    // link. Opening read-write creates the file when absent, keeps it
    // otherwise, and fails when the caller may not write it.
    const QString kLast = kParts.takeLast();
    const Descriptor kFolder(openFolder(m_kRootFolder, kParts, true));
    if (!kFolder.isValid())
        throwAccessError();
    const Descriptor kFile(::openat(kFolder.get(), encoded(kLast + QLatin1String(kKeySuffix)).constData(),
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat kStat;
    if (!kFile.isValid() || ::fstat(kFile.get(), &kStat) != 0 || !S_ISREG(kStat.st_mode))
        throwAccessError();
    m_bOpen = true;
}

RegistryKey::~RegistryKey()
{
    m_bOpen = false;
}

QString RegistryKey::GetFileName() const
{
    QString kRelative = m_kPath;
    kRelative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return m_kRootFolder + QLatin1Char('/') + kRelative + QLatin1String(kKeySuffix);
}

namespace {

// The key path's parts, the last one split off into *pkLast.
QStringList folderParts(const QString& rkPath, QString* pkLast)
{
    QStringList kParts = rkPath.split(QLatin1Char('\\'));
    *pkLast = kParts.takeLast();
    return kParts;
}

bool editKey(const QString& rkRoot, const QString& rkPath, const std::function<void(QSettings&)>& rkEdit)
{
    QString kLast;
    const Descriptor kFolder(openFolder(rkRoot, folderParts(rkPath, &kLast), false));
    return kFolder.isValid() && editKeyFile(kFolder.get(), encoded(kLast + QLatin1String(kKeySuffix)), rkEdit);
}

} // namespace

bool RegistryKey::setValue(const QString& rkName, const QVariant& rkValue)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return false;
    const QString kText = rkValue.toString();
    return editKey(m_kRootFolder, m_kPath, [&](QSettings& rkStore) { rkStore.setValue(rkName, kText); });
}

void RegistryKey::deleteValue(const QString& rkName)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return;
    editKey(m_kRootFolder, m_kPath, [&](QSettings& rkStore) { rkStore.remove(rkName); });
}

namespace {

// Deletes the key rkName of the open folder when it has no sub-keys: its
// sub-key folder (when empty) and its file. Links are removed, never
// followed.
bool deleteKeyIn(int iFolder, const QString& rkName)
{
    const QByteArray kSubKeys = encoded(rkName);
    struct stat kStat;
    if (::fstatat(iFolder, kSubKeys.constData(), &kStat, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (!S_ISDIR(kStat.st_mode))
            return false;
        const int iSub = ::openat(iFolder, kSubKeys.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* pkSub = iSub >= 0 ? ::fdopendir(iSub) : nullptr;
        if (!pkSub)
        {
            if (iSub >= 0)
                ::close(iSub);
            return false;
        }
        bool bEmpty = true;
        while (const dirent* pkEntry = ::readdir(pkSub))
        {
            if (std::strcmp(pkEntry->d_name, ".") != 0 && std::strcmp(pkEntry->d_name, "..") != 0)
            {
                bEmpty = false;
                break;
            }
        }
        ::closedir(pkSub);
        if (!bEmpty || ::unlinkat(iFolder, kSubKeys.constData(), AT_REMOVEDIR) != 0)
            return false;
    }
    const QByteArray kFile = encoded(rkName + QLatin1String(kKeySuffix));
    if (::fstatat(iFolder, kFile.constData(), &kStat, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(kStat.st_mode) && !S_ISLNK(kStat.st_mode))
        return false;
    return ::unlinkat(iFolder, kFile.constData(), 0) == 0;
}

} // namespace

void RegistryKey::deleteSubKey(const QString& rkName)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return;
    const Descriptor kFolder(openFolder(m_kRootFolder, m_kPath.split(QLatin1Char('\\')), false));
    if (kFolder.isValid())
        deleteKeyIn(kFolder.get(), rkName);
}

bool RegistryKey::removeSelf()
{
    if (!m_bOpen)
        return false;
    m_bOpen = false;

    // The last part starts at the last "\" (or at the start of a one-part
    // path); its position goes to the debug output.
    qDebug("%d", qMax(0, m_kPath.lastIndexOf(QLatin1Char('\\'))));

    QString kChild;
    const QStringList kParent = folderParts(m_kPath, &kChild);
    const Descriptor kFolder(openFolder(m_kRootFolder, kParent, false));
    return kFolder.isValid() && deleteKeyIn(kFolder.get(), kChild);
}

bool testRegistry()
{
    try
    {
        RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("{{KxTestRegistery}}"));
        return kKey.removeSelf();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Platform
} // namespace Kx

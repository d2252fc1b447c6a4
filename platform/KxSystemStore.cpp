#include "KxSystemStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QtDebug>

#include <stdexcept>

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

// Splits a key path at "\" (and "/"); empty when any part is invalid.
QStringList splitKeyPath(const QString& rkPath)
{
    QString kPath = rkPath;
    kPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList kParts = kPath.split(QLatin1Char('\\'));
    for (const QString& rkPart : kParts)
    {
        if (!isValidKeyName(rkPart))
            return QStringList();
    }
    return kParts;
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
    const QStringList kParts = splitKeyPath(rkPath);
    m_kRootFolder = rootFolder(eRoot);
    if (kParts.isEmpty() || m_kRootFolder.isEmpty())
        throwAccessError();
    m_kPath = kParts.join(QLatin1Char('\\'));

    const QFileInfo kInfo(GetFileName());
    if (!QDir().mkpath(kInfo.absolutePath()))
        throwAccessError();
    if (kInfo.isSymLink() || (kInfo.exists() && !kInfo.isFile()))
        throwAccessError();

    // Opening read-write creates the file when absent, keeps it otherwise,
    // and fails when the caller may not write it.
    QFile kFile(kInfo.absoluteFilePath());
    if (!kFile.open(QIODevice::ReadWrite))
        throwAccessError();
    kFile.close();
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

bool RegistryKey::setValue(const QString& rkName, const QVariant& rkValue)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return false;
    QSettings kStore(GetFileName(), QSettings::IniFormat);
    kStore.setIniCodec(QTextCodec::codecForName("UTF-8"));
    kStore.setValue(rkName, rkValue.toString());
    kStore.sync();
    return kStore.status() == QSettings::NoError;
}

void RegistryKey::deleteValue(const QString& rkName)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return;
    QSettings kStore(GetFileName(), QSettings::IniFormat);
    kStore.setIniCodec(QTextCodec::codecForName("UTF-8"));
    kStore.remove(rkName);
    kStore.sync();
}

namespace {

// Deletes the key <kFolder>/<rkName> when it has no sub-keys.
bool deleteKeyIn(const QString& rkFolder, const QString& rkName)
{
    const QString kFile = rkFolder + QLatin1Char('/') + rkName + QLatin1String(kKeySuffix);
    const QString kSubKeys = rkFolder + QLatin1Char('/') + rkName;
    const QFileInfo kSubInfo(kSubKeys);
    if (kSubInfo.isSymLink() || kSubInfo.exists())
    {
        if (kSubInfo.isSymLink() || !kSubInfo.isDir())
            return false;
        const QDir kDir(kSubKeys);
        if (!kDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            return false;
        if (!QDir(rkFolder).rmdir(rkName))
            return false;
    }
    const QFileInfo kInfo(kFile);
    if (!kInfo.exists() && !kInfo.isSymLink())
        return true;
    if (!kInfo.isFile() && !kInfo.isSymLink())
        return false;
    return QFile::remove(kFile);
}

} // namespace

void RegistryKey::deleteSubKey(const QString& rkName)
{
    if (!m_bOpen || !isValidKeyName(rkName))
        return;
    QString kRelative = m_kPath;
    kRelative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    deleteKeyIn(m_kRootFolder + QLatin1Char('/') + kRelative, rkName);
}

bool RegistryKey::removeSelf()
{
    if (!m_bOpen)
        return false;
    m_bOpen = false;

    // The last part starts at the last "\" (or at the start of a one-part
    // path); its position goes to the debug output.
    qDebug("%d", qMax(0, m_kPath.lastIndexOf(QLatin1Char('\\'))));

    QString kRelative = m_kPath;
    kRelative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int iSlash = kRelative.lastIndexOf(QLatin1Char('/'));
    const QString kParent = iSlash < 0
        ? m_kRootFolder
        : m_kRootFolder + QLatin1Char('/') + kRelative.left(iSlash);
    const QString kChild = kRelative.mid(iSlash + 1);
    return deleteKeyIn(kParent, kChild);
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

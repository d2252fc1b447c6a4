/*
 * Builds the folders and the freedesktop desktop-entry files for program shortcuts. The two folder
 * lookups take an environment override first, and each override is made absolute and cleaned. A
 * shortcut's Exec value is built in two layers: quoteArgument quotes and escapes each argument the
 * way the Exec key requires, then escapeString applies the string-value escapes of the format to
 * the whole line. createShortcut writes the entry through a save file, then sets its permissions.
 */
#include "KxShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Kx {
namespace Platform {

namespace {

// Empty when the variable is unset or empty; a relative value is made absolute against the current
// folder.
QString envFolder(const char* acName)
{
    const QString kValue = QString::fromLocal8Bit(qgetenv(acName));
    if (kValue.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(kValue).absolutePath());
}

// The escapes of a desktop-entry string value.
QString escapeString(const QString& rkText)
{
    QString kOut;
    kOut.reserve(rkText.size());
    for (const QChar kChar : rkText)
    {
        switch (kChar.unicode())
        {
        case '\\': kOut += QLatin1String("\\\\"); break;
        case '\n': kOut += QLatin1String("\\n"); break;
        case '\t': kOut += QLatin1String("\\t"); break;
        case '\r': kOut += QLatin1String("\\r"); break;
        default: kOut += kChar; break;
        }
    }
    return kOut;
}

// One argument of an Exec value, before the string escapes: quoted when it
// holds a reserved character (or is empty), "%" doubled.
QString quoteArgument(const QString& rkArgument, bool bAlwaysQuote)
{
    // For example a b% becomes "a b%%", and a\b becomes "a\\b", which escapeString then turns into
    // "a\\\\b" in the file.
    static const QString s_kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool bQuote = bAlwaysQuote || rkArgument.isEmpty();
    for (const QChar kChar : rkArgument)
    {
        if (s_kReserved.contains(kChar))
            bQuote = true;
    }
    QString kOut;
    if (bQuote)
        kOut += QLatin1Char('"');
    for (const QChar kChar : rkArgument)
    {
        const ushort uChar = kChar.unicode();
        // Inside quotes, the double quote, backtick, dollar and backslash take a backslash;
        // percent is doubled even unquoted, since a single percent introduces a field code.
        if (bQuote && (uChar == '"' || uChar == '`' || uChar == '$' || uChar == '\\'))
            kOut += QLatin1Char('\\');
        if (uChar == '%')
            kOut += QLatin1Char('%');
        kOut += kChar;
    }
    if (bQuote)
        kOut += QLatin1Char('"');
    return kOut;
}

} // namespace

QString getStartMenuFolder()
{
    const QString kOverride = envFolder("KX_APPLICATIONS_DIR");
    if (!kOverride.isEmpty())
        return kOverride;
    QString kDataDir = QStringLiteral("/usr/local/share");
    const QString kDataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    // Only the first absolute entry counts: with "rel:/usr/share:/x" the result is
    // /usr/share/applications, and with no absolute entry it is /usr/local/share/applications.
    for (const QString& rkDir : kDataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    {
        if (QDir::isAbsolutePath(rkDir))
        {
            kDataDir = rkDir;
            break;
        }
    }
    return QDir::cleanPath(kDataDir + QLatin1String("/applications"));
}

QString getDesktopFolder()
{
    const QString kOverride = envFolder("KX_DESKTOP_DIR");
    if (!kOverride.isEmpty())
        return kOverride;
    const QString kDesktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (kDesktop.isEmpty())
        return QString();
    return QDir::cleanPath(kDesktop);
}

QString linkFileName(const QString& rkText)
{
    return rkText + QLatin1String(".desktop");
}

QString desktopExecValue(const QString& rkTarget, const QStringList& rkArguments)
{
    // The target is always quoted.
    QString kExec = quoteArgument(rkTarget, true);
    for (const QString& rkArgument : rkArguments)
        kExec += QLatin1Char(' ') + quoteArgument(rkArgument, false);
    return escapeString(kExec);
}

bool createShortcut(const QString& rkTarget, const QString& rkLinkFile, const QStringList& rkArguments)
{
    if (rkTarget.isEmpty() || rkLinkFile.isEmpty())
        return false;
    QString kName = QFileInfo(rkLinkFile).fileName();
    if (kName.endsWith(QLatin1String(".desktop")))
        kName.chop(int(qstrlen(".desktop")));

    QString kText;
    kText += QLatin1String("[Desktop Entry]\n");
    kText += QLatin1String("Type=Application\n");
    kText += QLatin1String("Version=1.0\n");
    kText += QLatin1String("Name=") + escapeString(kName) + QLatin1Char('\n');
    kText += QLatin1String("Exec=") + desktopExecValue(rkTarget, rkArguments) + QLatin1Char('\n');
    kText += QLatin1String("Terminal=false\n");

    // QSaveFile writes to a temporary file and renames it on commit; cancelWriting on a short
    // write leaves any earlier file untouched.
    QSaveFile kFile(rkLinkFile);
    if (!kFile.open(QIODevice::WriteOnly))
        return false;
    const QByteArray kBytes = kText.toUtf8();
    if (kFile.write(kBytes) != kBytes.size())
    {
        kFile.cancelWriting();
        return false;
    }
    if (!kFile.commit())
        return false;
    // The permissions are set after the commit, so a false result here can still leave the new
    // file in place.
    return QFile::setPermissions(rkLinkFile,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

} // namespace Platform
} // namespace Kx

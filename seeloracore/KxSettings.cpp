/*
 * Reads and writes two INI stores for the current App: global values (version, UID, install root,
 * language) and three user preferences. Every Load, Save and Clear opens a new QSettings on a file
 * named from that App's organisation and name. Every such call returns false while no App exists.
 * Writes go through Flush, which syncs and logs failures at level 3. The global store lives under
 * KX_SYSTEM_CONFIG_DIR or /etc/xdg, the user store under the user configuration folder.
 */
#include "KxSettings.h"

#include "KxApp.h"
#include "KxLogHandler.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace Kx
{

namespace
{
const char* const gs_acSystemFolderVariable = "KX_SYSTEM_CONFIG_DIR";
const char* const gs_acDefaultSystemFolder = "/etc/xdg";

// The system-configuration folder: the variable's folder, else /etc/xdg.
QString SystemFolder()
{
    // qgetenv gives an empty array both for an unset and for an empty variable, so both fall back.
    // A relative value such as "cfg" is made absolute against the working folder and cleaned.
    const QByteArray kValue = qgetenv(gs_acSystemFolderVariable);
    return kValue.isEmpty()
        ? QString::fromLatin1(gs_acDefaultSystemFolder)
        : QDir::cleanPath(QDir(QString::fromLocal8Bit(kValue)).absolutePath());
}

// The application's own store file: <system folder>/<organisation>/<name>.conf
// for the global store, <user configuration folder>/<organisation>/<name>.ini
// for the user's. Only this file is read, not the organisation-wide or
// system-wide ones Qt would otherwise fall back to.
QString StoreFile(bool bGlobal)
{
    // Needs a current App; the public methods check the singleton before reaching here.
    const App& rkApp = App::Get();
    const QString kFolder = bGlobal ? SystemFolder()
        : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // For organisation "Org", name "App" and the default folder, the global file is
    // "/etc/xdg/Org/App.conf". A test build's different name gives it separate files.
    return kFolder + QLatin1Char('/') + rkApp.GetOrganizationName() + QLatin1Char('/')
        + rkApp.GetName() + (bGlobal ? QStringLiteral(".conf") : QStringLiteral(".ini"));
}

// The store, or null when its file exists but is no regular file (a named
// pipe there would block the reader, a folder or device is no store).
std::unique_ptr<QSettings> OpenStore(bool bGlobal)
{
    const QString kFile = StoreFile(bGlobal);
    const QFileInfo kInfo(kFile);
    // A dangling symlink fails exists() but passes isSymLink(), and isFile() is false for it, so
    // it also yields null.
    if ((kInfo.exists() || kInfo.isSymLink()) && !kInfo.isFile())
    {
        return nullptr;
    }
    // The caller owns the store; the file name and IniFormat are given, so only this one file is
    // used.
    return std::unique_ptr<QSettings>(new QSettings(kFile, QSettings::IniFormat));
}

std::unique_ptr<QSettings> OpenGlobalStore()
{
    return OpenStore(true);
}

std::unique_ptr<QSettings> OpenUserStore()
{
    return OpenStore(false);
}

// Logs a store that cannot be opened for writing.
bool ReportUnusable(bool bGlobal)
{
    // Returns false so callers can end with its result.
    KxWm4::LogHandler::Get()->Log(3, "Fail to write %s settings to %s",
        bGlobal ? "global" : "user", StoreFile(bGlobal).toLocal8Bit().constData());
    return false;
}

// A stored integer; 0 for a value that is not a number or does not fit.
int ReadInteger(const QSettings& rkStore, const QString& rkKey)
{
    bool bOk = false;
    // Trimming lets " 6 " read as 6; "6x", "0x10" and values beyond int fail the base-10 parse and
    // give 0.
    const int iValue = rkStore.value(rkKey).toString().trimmed().toInt(&bOk, 10);
    return bOk ? iValue : 0;
}

// Writes pending changes to disk and reports whether that worked.
bool Flush(QSettings& rkStore, const char* acWhat)
{
    // status() is read after sync(), so it reflects the write just attempted, not only earlier
    // reads.
    rkStore.sync();
    if (rkStore.status() != QSettings::NoError)
    {
        KxWm4::LogHandler::Get()->Log(3, "Fail to write %s settings to %s", acWhat,
            rkStore.fileName().toLocal8Bit().constData());
        return false;
    }
    return true;
}
}

// Order must match the TAG enum; the global methods pair the first four entries with the members
// by position.
const char* const Settings::ms_acTags[Settings::TAG_QUANTITY] =
{
    "Version",
    "UID",
    "PathRoot",
    "Language",
    "SkipIntroVideo",
    "DoCameraMirror",
    "MultiSamplingLevel"
};

// These defaults survive when the user store or a key is missing. With a maximum of 0,
// GetValidMultiSamplingLevel returns 0 (min(2, 0)) until the maximum is set.
Settings::Settings()
    : m_bSkipIntroVideo(false),
      m_bDoCameraMirror(true),
      m_iMultiSamplingLevel(2),
      m_bReserved08(false),
      m_bTextureRectangleSupported(true),
      m_iTextureWidth(640),
      m_iTextureHeight(480),
      m_iMaxMultiSamplingLevel(0),
      m_bReserved13(true),
      m_iReserved14(0),
      m_iReserved15(640),
      m_iReserved16(480),
      m_iVideoWidth(640),
      m_iVideoHeight(480),
      m_iReserved19(19),
      m_iReserved20(19),
      m_iReserved21(41),
      m_iReserved22(41),
      m_iReserved23(50),
      m_fReserved24(800.0f),
      m_fReserved25(800.0f),
      m_fReserved26(320.0f),
      m_fReserved27(240.0f),
      m_iReserved28(640),
      m_iReserved29(480),
      m_fReserved30(1.0f),
      m_fReserved31(1000.0f)
{
}

Settings::~Settings()
{
}

bool Settings::LoadGlobal()
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenGlobalStore();
    if (!spkStore)
    {
        // Unlike the save and clear paths, a failed load is not logged here.
        return false;
    }
    // Position i pairs with tag i, so this list and the first four tags must stay aligned.
    QString* apkMembers[4] = { &m_sVersion, &m_sUID, &m_sPathRoot, &m_sLanguage };
    bool bOk = true;
    for (int i = 0; i < 4; ++i)
    {
        const QString kKey = QString::fromLatin1(ms_acTags[i]);
        // A store holding only Version and UID sets those two and returns false.
        if (spkStore->contains(kKey))
        {
            *apkMembers[i] = spkStore->value(kKey).toString();
        }
        else
        {
            bOk = false;
        }
    }
    // Also fails on a key that is present but empty, e.g. "PathRoot=", and on a member still empty
    // because its key was absent.
    for (int i = 0; i < 4; ++i)
    {
        if (apkMembers[i]->isEmpty())
        {
            bOk = false;
        }
    }
    return bOk;
}

bool Settings::SaveGlobal() const
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenGlobalStore();
    if (!spkStore)
    {
        return ReportUnusable(true);
    }
    const QString* apkMembers[4] = { &m_sVersion, &m_sUID, &m_sPathRoot, &m_sLanguage };
    for (int i = 0; i < 4; ++i)
    {
        // All four are written, even empty ones, which a later LoadGlobal reports as false.
        spkStore->setValue(QString::fromLatin1(ms_acTags[i]), *apkMembers[i]);
    }
    return Flush(*spkStore, "global");
}

bool Settings::ClearGlobal()
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenGlobalStore();
    if (!spkStore)
    {
        return ReportUnusable(true);
    }
    // Clears only keys of this file; Flush then writes the emptied store.
    spkStore->clear();
    return Flush(*spkStore, "global");
}

bool Settings::LoadUser()
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenUserStore();
    if (!spkStore)
    {
        // As without a store: the defaults stay.
        return true;
    }
    const QString kSkip = QString::fromLatin1(ms_acTags[TAG_SKIP_INTRO_VIDEO]);
    const QString kMirror = QString::fromLatin1(ms_acTags[TAG_DO_CAMERA_MIRROR]);
    const QString kLevel = QString::fromLatin1(ms_acTags[TAG_MULTI_SAMPLING_LEVEL]);
    // Only present keys overwrite, so absent ones keep their defaults or earlier values;
    // "DoCameraMirror=abc" reads as 0 and sets false.
    if (spkStore->contains(kSkip))
    {
        m_bSkipIntroVideo = ReadInteger(*spkStore, kSkip) != 0;
    }
    if (spkStore->contains(kMirror))
    {
        m_bDoCameraMirror = ReadInteger(*spkStore, kMirror) != 0;
    }
    if (spkStore->contains(kLevel))
    {
        m_iMultiSamplingLevel = ReadInteger(*spkStore, kLevel);
    }
    return true;
}

bool Settings::SaveUser() const
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenUserStore();
    if (!spkStore)
    {
        return ReportUnusable(false);
    }
    // Written as 1 or 0 because ReadInteger parses text: a bool stored directly would be written
    // as "true", which would read back as 0.
    spkStore->setValue(QString::fromLatin1(ms_acTags[TAG_SKIP_INTRO_VIDEO]),
        m_bSkipIntroVideo ? 1 : 0);
    spkStore->setValue(QString::fromLatin1(ms_acTags[TAG_DO_CAMERA_MIRROR]),
        m_bDoCameraMirror ? 1 : 0);
    // Stored unbounded; GetValidMultiSamplingLevel applies the limit on use.
    spkStore->setValue(QString::fromLatin1(ms_acTags[TAG_MULTI_SAMPLING_LEVEL]),
        m_iMultiSamplingLevel);
    return Flush(*spkStore, "user");
}

bool Settings::ClearUser()
{
    if (!App::ms_pkSingleton)
    {
        return false;
    }
    std::unique_ptr<QSettings> spkStore = OpenUserStore();
    if (!spkStore)
    {
        return ReportUnusable(false);
    }
    spkStore->clear();
    return Flush(*spkStore, "user");
}

void Settings::SetTextureRectangleSupported(bool bSupported)
{
    m_bTextureRectangleSupported = bSupported;
    if (bSupported)
    {
        m_iTextureWidth = m_iVideoWidth;
        m_iTextureHeight = m_iVideoHeight;
    }
    else
    {
        // Both are powers of two and cover the default 640 x 480 video.
        m_iTextureWidth = 1024;
        m_iTextureHeight = 512;
    }
}

int Settings::GetValidMultiSamplingLevel() const
{
    // Level 6 with maximum 4 gives 4; a negative level passes through unchanged.
    return std::min(m_iMultiSamplingLevel, m_iMaxMultiSamplingLevel);
}

}

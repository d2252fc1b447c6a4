/*
 * Builds the application object. It names the product, starts and stops the engine, loads and
 * saves the settings, and maps module types to install folders below the "PathRoot" setting. Every
 * live App is kept in a list in construction order. ms_pkSingleton points at the newest of them,
 * which is what App::Get returns; Settings, a friend, uses it to name its stores. The engine is
 * initialized when the first object is built and terminated when the last one is destroyed.
 * Initialize must be called after construction to load the user settings, create the folders and
 * install the file log handler.
 */
#include "KxApp.h"

#include "KxLogHandler.h"
#include "KxQFileLogHandler.h"
#include "KxQUtils.h"
#include "KxStringUtils.h"
#include "Wm4Main.h"
#include "Wm4System.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSplashScreen>

#include <algorithm>
#include <vector>

namespace Kx
{

namespace
{
// Indexed by ModuleType, so the order must match the enum; the MT_HELP_LANGUAGE slot is null
// because GetModulePath builds that folder from the language setting and never reads this entry.
const char* const gs_aacModuleFolders[App::MT_QUANTITY] =
{
    "bin",
    "logs",
    "help",
    nullptr,    // "help" and the language, see GetModulePath
    "data/g",
    "data/kxif",
    "data/kxof",
    "data/video",
    "app"
};

// Application objects alive, oldest first. Only one is expected; should a
// second one be built, it becomes current until it goes, and the engine
// runs from the first construction to the last destruction.
std::vector<App*>& LiveApps()
{
    static std::vector<App*> s_kApps;
    return s_kApps;
}

// For example "Name" becomes "Name-test" when bTest is set.
QString Suffixed(const QString& rkText, bool bTest)
{
    return bTest ? rkText + QStringLiteral("-test") : rkText;
}
}

const char* App::ms_acLanguageTypeNames[App::LT_QUANTITY] = { "en", "it" };

App* App::ms_pkSingleton = nullptr;

App::App(const QString& rkDisplayedName, const QString& rkName,
    const QString& rkLauncherName, const QString& rkOrganizationName,
    const QString& rkCopyright, const KxWm4::QDatedVersion& rkVersion, bool bTest)
    : m_sDisplayedName(Suffixed(rkDisplayedName, bTest)),
      m_sName(Suffixed(rkName, bTest)),
      m_sLauncherName(rkLauncherName),
      m_sOrganizationName(rkOrganizationName),
      m_kVersion(rkVersion),
      m_sCopyright(rkCopyright),
      m_bValid(false),
      m_bSaveOnDestroy(true),
      m_pkSplash(nullptr)
{
    // Checked before this object is pushed, so only the first object to be built starts the
    // engine.
    const bool bFirst = LiveApps().empty();
    LiveApps().push_back(this);
    ms_pkSingleton = this;

    if (bFirst)
    {
        Wm4::Main::Initialize();
        Wm4::System::Initialize();
    }

    // The object stays alive when this fails, but Initialize then refuses to run and the
    // destructor neither saves nor touches the log handler.
    m_bValid = m_kSettings.LoadGlobal();
    if (!m_bValid)
    {
        KxWm4::LogHandler::Get()->Log(4, "Fail to load global settings");
    }

    // Taken from PathRoot as loaded here; a later change of PathRoot does not move it.
    m_sLogFilePath = KxWm4::QUtils::ConcatPath(GetModulePath(MT_LOGS, true),
        QStringLiteral("app.log"));
}

App::~App()
{
    std::vector<App*>& rkApps = LiveApps();
    // Erase and remove takes out only this pointer, so objects may be destroyed in any order.
    rkApps.erase(std::remove(rkApps.begin(), rkApps.end(), this), rkApps.end());
    const bool bLast = rkApps.empty();

    if (m_bValid)
    {
        if (m_bSaveOnDestroy)
        {
            // The stores are named after the current object, which must be
            // this one even when a later object still lives.
            ms_pkSingleton = this;
            // Saving happens only when the global settings loaded and saving was not disabled.
            m_kSettings.SaveUser();
        }
        if (bLast)
        {
            // Clears the handler installed by Initialize, but only when no other object still
            // lives.
            KxWm4::LogHandler::Set(nullptr);
        }
    }

    if (bLast)
    {
        Wm4::System::RemoveAllDirectories();
        Wm4::Main::Terminate();
        ms_pkSingleton = nullptr;
    }
    else
    {
        // The newest object still alive becomes the current one.
        ms_pkSingleton = rkApps.back();
    }
}

App& App::Get()
{
    // There is no null check, so Get may only be called while an App exists.
    return *ms_pkSingleton;
}

bool App::Initialize(const QString& rkLogFileName)
{
    if (!m_bValid)
    {
        return false;
    }

    // The stores are named after the current object: this one.
    App* pkCurrent = ms_pkSingleton;
    // ms_pkSingleton is switched for the load only and put back afterwards, so an older object can
    // load its settings without taking over as the current one.
    ms_pkSingleton = this;
    m_kSettings.LoadUser();
    ms_pkSingleton = pkCurrent;

    for (int i = 0; i < MT_QUANTITY; ++i)
    {
        // Every module type is visited, MT_HELP_LANGUAGE included, so the folder for the current
        // language is created as well.
        const QString kFolder = GetModulePath((ModuleType)i, true);
        if (!kFolder.isEmpty())
        {
            QDir().mkpath(kFolder);
        }
    }

    const QString kHeader =
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)
        + QLatin1Char(' ') + m_sCopyright
        + QLatin1Char(' ') + m_sOrganizationName
        + QLatin1Char(' ') + m_sName
        + QLatin1Char(' ') + m_kVersion.toString();
    const QString kLogFile = KxWm4::QUtils::ConcatPath(GetModulePath(MT_LOGS, true),
        rkLogFileName);
    KxWm4::QFileLogHandler* pkHandler = new KxWm4::QFileLogHandler(
        kLogFile.toLocal8Bit().constData(), kHeader.toLocal8Bit().constData());
    pkHandler->SetMinLevel(2);
    // From here on, logging goes to this file.
    KxWm4::LogHandler::Set(pkHandler);

    Wm4::System::InsertDirectory(
        GetModulePath(MT_DATA_KXIF, true).toLocal8Bit().constData());

    // In front of Qt's own folders, which hold the platform and image
    // format plug-ins (an absent folder is not added).
    QCoreApplication::addLibraryPath(KxWm4::QUtils::ConcatPath(
        GetModulePath(MT_BIN, true), QStringLiteral("plugins")));
    return true;
}

bool App::IsValid() const
{
    return m_bValid;
}

const QString& App::GetDisplayedName() const
{
    return m_sDisplayedName;
}

const QString& App::GetName() const
{
    return m_sName;
}

const QString& App::GetLauncherName() const
{
    return m_sLauncherName;
}

const QString& App::GetOrganizationName() const
{
    return m_sOrganizationName;
}

const QString& App::GetCopyright() const
{
    return m_sCopyright;
}

const KxWm4::QDatedVersion& App::GetDatedVersion() const
{
    return m_kVersion;
}

const Settings& App::GetSettings() const
{
    return m_kSettings;
}

Settings& App::EditSettings()
{
    return m_kSettings;
}

QString App::GetModulePath(ModuleType eType, bool bAbsolute) const
{
    // Guards against values outside the enum that were cast in, so that the table is never read
    // past its end.
    if ((int)eType < 0 || (int)eType >= MT_QUANTITY)
    {
        return QString();
    }
    // With Language "it", MT_HELP_LANGUAGE gives "help/it", and with bAbsolute that is joined to
    // PathRoot.
    const QString kFolder = eType == MT_HELP_LANGUAGE
        ? KxWm4::QUtils::ConcatPath(QStringLiteral("help"), m_kSettings.m_sLanguage)
        : QString::fromLatin1(gs_aacModuleFolders[eType]);
    return bAbsolute ? KxWm4::QUtils::ConcatPath(m_kSettings.m_sPathRoot, kFolder) : kFolder;
}

QString App::GetExeFileName(bool bAbsolute) const
{
    return KxWm4::QUtils::ConcatPath(GetModulePath(MT_BIN, bAbsolute), m_sName);
}

QString App::GetUpdaterFileName(bool bAbsolute) const
{
    return KxWm4::QUtils::ConcatPath(GetModulePath(MT_APP, bAbsolute), m_sLauncherName);
}

QString App::GetLogFilePath() const
{
    return m_sLogFilePath;
}

QString App::GetGlassesAttachName() const
{
    return QStringLiteral("glassesAttach");
}

App::LanguageType App::GetLanguage() const
{
    const QByteArray kCode = m_kSettings.m_sLanguage.toLocal8Bit();
    const int iIndex = KxWm4::GetStringIndexFromTable(kCode.constData(),
        ms_acLanguageTypeNames, LT_QUANTITY);
    // An index below zero means the code is not in ms_acLanguageTypeNames, and it maps to
    // LT_QUANTITY.
    return iIndex < 0 ? LT_QUANTITY : (LanguageType)iIndex;
}

bool App::RunDetached(const char* acWorkingDir, const char* acProgram) const
{
    // Set in this process's environment as well as in the copy passed to the child.
    qputenv("OMP_NUM_THREADS", "2");

    const QString kWorkingDir = acWorkingDir
        ? QString::fromLocal8Bit(acWorkingDir) : m_kSettings.m_sPathRoot;
    const QString kProgram = acProgram
        ? QString::fromLocal8Bit(acProgram) : GetExeFileName(true);

    // Qt would start the program in this process's folder when the working
    // folder cannot be entered.
    if (kWorkingDir.isEmpty() || !QFileInfo(kWorkingDir).isDir())
    {
        return false;
    }

    QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
    kEnvironment.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("2"));

    QProcess kProcess;
    kProcess.setProgram(kProgram);
    // An empty argument list is set explicitly, so the program starts with no arguments.
    kProcess.setArguments(QStringList());
    kProcess.setWorkingDirectory(kWorkingDir);
    kProcess.setProcessEnvironment(kEnvironment);
    // Returns only whether the start succeeded; the child is not waited for.
    return kProcess.startDetached();
}

void App::SetSplash(QSplashScreen* pkSplash)
{
    m_pkSplash = pkSplash;
}

void App::SetSplashText(const QString& rkText)
{
    // With no splash registered, the message is dropped.
    if (!m_pkSplash)
    {
        return;
    }
    m_pkSplash->showMessage(rkText, Qt::AlignBottom, Qt::black);
    // Runs the event loop once so that the message is painted while the caller keeps working on
    // the main thread.
    QCoreApplication::processEvents();
}

void App::SetSaveGlobalSettingsOnDestroyEnabled(bool bEnabled)
{
    m_bSaveOnDestroy = bEnabled;
}

bool App::IsSaveGlobalSettingsOnDestroyEnabled() const
{
    return m_bSaveOnDestroy;
}

}

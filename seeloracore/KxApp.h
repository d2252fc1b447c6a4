// The process-wide application object: built first in main, it starts the
// engine and loads the global settings; it answers the product's names,
// version, install folders and program files, and stops the engine when it
// goes.
#pragma once

#include "KxQDatedVersion.h"
#include "KxSettings.h"

#include <QString>

class QSplashScreen;

namespace Kx
{

class App
{
public:
    // Install folders below "PathRoot".
    enum ModuleType
    {
        MT_BIN,             // "bin"
        MT_LOGS,            // "logs"
        MT_HELP,            // "help"
        MT_HELP_LANGUAGE,   // "help/<Language>"
        MT_DATA_G,          // "data/g"
        MT_DATA_KXIF,       // "data/kxif"
        MT_DATA_KXOF,       // "data/kxof"
        MT_DATA_VIDEO,      // "data/video"
        MT_APP,             // "app"
        MT_QUANTITY
    };

    enum LanguageType
    {
        LT_EN,
        LT_IT,
        LT_QUANTITY
    };
    static const char* ms_acLanguageTypeNames[LT_QUANTITY];

    // With bTest, "-test" is appended to the displayed name and the name.
    App(const QString& rkDisplayedName, const QString& rkName,
        const QString& rkLauncherName, const QString& rkOrganizationName,
        const QString& rkCopyright, const KxWm4::QDatedVersion& rkVersion,
        bool bTest);
    ~App();

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The current application object; only while one exists.
    static App& Get();

    // Loads the user settings, creates the install folders, opens the log
    // file (below "logs") and adds the image folder and the Qt plug-in
    // folder. False, doing nothing, when the global settings did not load.
    bool Initialize(const QString& rkLogFileName);

    bool IsValid() const;

    const QString& GetDisplayedName() const;
    const QString& GetName() const;
    const QString& GetLauncherName() const;
    const QString& GetOrganizationName() const;
    const QString& GetCopyright() const;
    const KxWm4::QDatedVersion& GetDatedVersion() const;

    const Settings& GetSettings() const;
    Settings& EditSettings();

    // The folder of the module type, joined to "PathRoot" when bAbsolute;
    // empty for MT_QUANTITY and other values.
    QString GetModulePath(ModuleType eType, bool bAbsolute) const;
    // The try-on program in the "bin" folder.
    QString GetExeFileName(bool bAbsolute) const;
    // The Launcher program in the "app" folder.
    QString GetUpdaterFileName(bool bAbsolute) const;
    // "logs/app.log" below "PathRoot" as it was at construction.
    QString GetLogFilePath() const;
    QString GetGlassesAttachName() const;
    // The "Language" setting as a LanguageType; LT_QUANTITY when unknown.
    LanguageType GetLanguage() const;

    // Starts the program detached, without arguments, with
    // "OMP_NUM_THREADS" set to 2 in this process and the started one. Null
    // arguments mean "PathRoot" and the try-on program.
    bool RunDetached(const char* acWorkingDir, const char* acProgram) const;

    // Messages at the bottom of the splash screen (not owned).
    void SetSplash(QSplashScreen* pkSplash);
    void SetSplashText(const QString& rkText);

    // Whether the destructor saves the user settings.
    void SetSaveGlobalSettingsOnDestroyEnabled(bool bEnabled);
    bool IsSaveGlobalSettingsOnDestroyEnabled() const;

private:
    friend class Settings;

    QString m_sDisplayedName;
    QString m_sName;
    QString m_sLauncherName;
    QString m_sOrganizationName;
    KxWm4::QDatedVersion m_kVersion;
    QString m_sCopyright;
    QString m_sLogFilePath;
    Settings m_kSettings;
    bool m_bValid;
    bool m_bSaveOnDestroy;
    QSplashScreen* m_pkSplash;

    static App* ms_pkSingleton;
};

}

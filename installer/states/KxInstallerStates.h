// The states of the installer machines: rights, identifier, connection,
// language, capability test, conditions and the final state; the download
// state, the installation step with its thread and the updater state. Each
// does its work on entry or in callbacks that arrive while it is current
// and reports by posting one event name (KxInstallerEvents.h).
#ifndef KXINSTALLERSTATES_H
#define KXINSTALLERSTATES_H

#include "KxDialogs.h"
#include "KxFileSystem.h"
#include "KxHandOver.h"
#include "KxHTTPUIDGetter.h"
#include "KxInstallation.h"
#include "KxModuleList.h"
#include "KxModulesLoader.h"
#include "KxStateMachine.h"
#include "KxWizard.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace SM = Kx::ZUN::Util::StateMachine;
namespace AppNS = Kx::Installer::CoreAdapter::Application;
namespace LoaderNS = Kx::Installer::CoreAdapter::Loader;
using Kx::Installer::UI::Wizard::Wizard;
using Kx::Installer::UI::Wizard::CheckConnection;
using Kx::Installer::UI::Wizard::PageIntro;
using Kx::Installer::UI::Update::UpdateStatus;
using Kx::Installer::Core::Loader::HTTPUIDGetter;

class InstallerStates : public SM::State
{
public:
    InstallerStates(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard);

protected:
    // Stores the code under "lastError" of the working machine's data.
    void setLastError(int iCode);
    // Stores the space a download needed (bytes) with the code 730.
    void setNeededSpace(double dBytes);

    LoaderNS::ModulesLoader* m_pkLoader;
    AppNS::Installation* m_pkInstallation;
    Wizard* m_pkWizard;
};

// Marks the folder a first installation made as the installer's own until
// the installation record takes over: a file "installing.kx" that names the
// folder's real path (a link at the folder leads to the folder marked).
// Refuses (false) a folder that holds anything else, the root, a folder
// just below it and the home folder.
extern const char* const INSTALL_MARK_FILE;
bool markInstallFolder(const QDir& rkFolder);
void unmarkInstallFolder(const QDir& rkFolder);
// Clears the installation folder before a first installation (and after a
// failed one): a folder holding a record of this product is installed
// over, only the Launcher's own leftovers in it going (ownLeftovers); a
// folder that holds the mark, or nothing but download temporaries and
// empty folders, is removed. Refused (false, nothing deleted, *pkForeign
// naming what is someone else's) otherwise. Never deletes a link at the
// folder or the folder it leads to (only their content goes), the root, a
// folder just below it or the home folder. True when there is no folder.
// While this run holds the installation lock in the folder, the folder
// and the lock's file stay when bKeepFolder (the installation goes on);
// otherwise they go too and the lock is let go.
bool removeOwnInstallFolder(QStringList* pkForeign = nullptr, bool bKeepFolder = false);
// This run made the installation folder (a first installation's).
void noteInstallFolderMade(const QDir& rkFolder);
// A first installation given up (cancelled, failed): what this run made
// goes, and only while it holds the installation lock. A run that holds
// the lock in the folder (it downloads or installs there) clears it as
// removeOwnInstallFolder does; one that does not removes the folder only
// when it made the folder itself, nothing has been installed in it, and it
// can take the lock now. The folder of another run, installing or
// installed, is never touched. False when nothing was removed.
bool abandonFirstInstallation();

class RightsState : public InstallerStates
{
public:
    RightsState(AppNS::Installation* pkInstallation, CheckConnection* pkConnectionPage);
    RightsState(AppNS::Installation* pkInstallation, UpdateStatus* pkProgress);
    void onEnter(SM::State* pkPrevious) override;

private:
    CheckConnection* m_pkConnectionPage;
    UpdateStatus* m_pkProgress;
};

class UIDState : public QObject, public InstallerStates
{
    Q_OBJECT
public:
    UIDState(AppNS::Installation* pkInstallation, CheckConnection* pkConnectionPage);
    void onEnter(SM::State* pkPrevious) override;
    void onExit() override;
    HTTPUIDGetter* getRequest() { return &m_kRequest; }

public slots:
    void success(const QString& rkServer);
    void failure(Kx::Errors::Errors eError);

private:
    CheckConnection* m_pkConnectionPage;
    HTTPUIDGetter m_kRequest;
};

class ConnectState : public InstallerStates, public LoaderNS::IConnectionListener
{
public:
    ConnectState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
        CheckConnection* pkConnectionPage);
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;
    void onExit() override;

    void ConnectionStarted() override;
    void Connected() override;
    void Disconnected() override;
    void ConnectionError(Kx::Errors::Errors eError) override;

private:
    CheckConnection* m_pkConnectionPage;
    bool m_bRegistered;
    bool m_bActive;
};

class LangueState : public QObject, public InstallerStates
{
    Q_OBJECT
public:
    LangueState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
        PageIntro* pkDialog, CheckConnection* pkConnectionPage);
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;
    void onExit() override;

public slots:
    void Validated();
    void Canceled();

private:
    PageIntro* m_pkDialog;
    CheckConnection* m_pkConnectionPage;
};

class TestState : public InstallerStates
{
public:
    TestState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
        HTTPUIDGetter* pkRequest);
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;

    // The process-wide flag: the test already ran.
    static bool& alreadyRun();
    // The longest the test program may run; longer counts as a failure.
    static int& timeoutMs();

private:
    HTTPUIDGetter* m_pkRequest;
};

class ConditionsState : public InstallerStates
{
public:
    ConditionsState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard);
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;
};

class FinishState : public InstallerStates
{
public:
    FinishState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard);
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;
};

class InstallThread : public QThread
{
    Q_OBJECT
public:
    InstallThread(AppNS::Installation* pkInstallation, LoaderNS::ModulesLoader* pkLoader, bool bFirstInstall);
    void setModules(const AppNS::ModuleList& rkModules) { m_kModules = rkModules; }
    const AppNS::ModuleList& getModules() const { return m_kModules; }
    // After an update pass: the modules that kept their installed version
    // (not updated, or not removed), by name.
    const QStringList& getNotUpdated() const { return m_kNotUpdated; }

signals:
    void ModuleChanged(const QString& rkName, int iIndex, int iCount);
    void InstallError();
    // What a module's setup left running and the installation waits for.
    void WaitingFor(const QString& rkWhat);

protected:
    void run() override;

private:
    AppNS::Installation* m_pkInstallation;
    AppNS::ModuleList m_kModules;
    LoaderNS::ModulesLoader* m_pkLoader;
    bool m_bFirstInstall;
    QStringList m_kNotUpdated;
};

class ThirdPartyState : public QObject, public InstallerStates
{
    Q_OBJECT
public:
    ThirdPartyState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard);
    ThirdPartyState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, UpdateStatus* pkProgress);
    void onEnter(SM::State* pkPrevious) override;
    void setModules(const AppNS::ModuleList& rkModules);
    InstallThread* getThread() { return &m_kThread; }

public slots:
    void ThreadFinished();
    void ModuleChanged(const QString& rkName, int iIndex, int iCount);
    void InstallError();
    void WaitingFor(const QString& rkWhat);

private:
    void connectThread();
    QString m_kModule;   // the module being installed

    UpdateStatus* m_pkProgress;
    InstallThread m_kThread;
    bool m_bHasComponents;
    bool m_bFailed;
};

class DownloadState : public InstallerStates, public LoaderNS::ILoadListener
{
public:
    DownloadState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation,
        ThirdPartyState* pkThirdParty, Wizard* pkWizard);
    DownloadState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation,
        ThirdPartyState* pkThirdParty, UpdateStatus* pkProgress);
    ~DownloadState() override;
    QString getName() const override;
    void onEnter(SM::State* pkPrevious) override;

    void LoadStarted(AppNS::Module* pkModule) override;
    void LoadProgress(AppNS::Module* pkModule, int iDone, int iTotal) override;
    void LoadFinished(AppNS::Module* pkModule) override;
    void LoadError(AppNS::Module* pkModule, Kx::Errors::Errors eError) override;
    void LoadSpeed(float fBytesPerSecond) override;

    // Free space of the installation folder; tests replace it.
    typedef quint64 (*FreeSpaceSource)(const QString& rkPath);
    static void setFreeSpaceSource(FreeSpaceSource pfnSource);
    // "Not enough free space" text parts for a needed amount: the number and
    // the unit ("MB", "kB" or "bytes").
    static void spaceAmount(double dNeeded, int* piAmount, QString* pkUnit);
    // The whole "Not enough free space" text for a needed amount.
    static QString notEnoughSpaceText(double dNeeded);

private:
    void fetchNext();
    void endOfDownload();
    // Takes the installation lock for the change about to begin (waiting
    // for another run); false, with the run ended on the right road, when
    // it cannot be had or the person cancelled.
    bool holdForChange(bool bFresh);

    int m_iModulesDone;
    qint64 m_iBytesDone;
    qint64 m_iTotalBytes;
    double m_dNeeded;
    AppNS::ModuleList m_kDownloadList;
    UpdateStatus* m_pkProgress;
    QString m_kWorkFolder;   // made on entry, this run's own (KxWorkFolders.h)
    ThirdPartyState* m_pkThirdParty;
    bool m_bRegistered;
    bool m_bActive;
};

class DownloadUpdater : public InstallerStates, public LoaderNS::ILoadListener
{
public:
    DownloadUpdater(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard);
    DownloadUpdater(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, UpdateStatus* pkProgress);
    void onEnter(SM::State* pkPrevious) override;

    void LoadStarted(AppNS::Module* pkModule) override;
    void LoadProgress(AppNS::Module* pkModule, int iDone, int iTotal) override;
    void LoadFinished(AppNS::Module* pkModule) override;
    void LoadError(AppNS::Module* pkModule, Kx::Errors::Errors eError) override;
    void LoadSpeed(float fBytesPerSecond) override;

    // True while the new Launcher is started and not yet known to run.
    bool isHandingOver() const { return m_kHandOver.isWaiting(); }

private:
    void connectHandOver();
    void failHandOver();

    QString m_kWorkFolder;   // made on entry, this run's own (KxWorkFolders.h)
    HandOver m_kHandOver;
    UpdateStatus* m_pkProgress;
    bool m_bRegistered;
    bool m_bActive;
};

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif

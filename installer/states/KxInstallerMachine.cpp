/*
 * Builds the installer's state machines: a root machine whose only state is a working machine
 * holding the checking, download and finishing states. Which states, transitions and actions are
 * wired depends on whether the installation reports a fresh install (wizard pages) or an update
 * (progress dialog). The loader comes from a replaceable factory, and every object built is
 * recorded in an InstallerParts. States post events; per-state transitions and actions move
 * between them, working-machine actions catch errors and cancel from any state, and the root's
 * finished event quits the application.
 */
#include "KxInstallerMachine.h"

#include "KxFTPModulesLoader.h"
#include "KxInstallerEvents.h"
#include "KxLanguage.h"

#include <QGuiApplication>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace {

// Default factory: each call makes a new FTP loader set up from the deployment's security and
// watchdog settings.
LoaderNS::ModulesLoader* ftpLoader()
{
    auto* pkLoader = new Kx::Installer::Core::Loader::FTPModulesLoader;
    pkLoader->setSecurity(deployment().ftpSecurity);
    pkLoader->setWatchdogInterval(deployment().ftpWatchdogMs);
    return pkLoader;
}

// Used by buildInstallerMachine for every build; setLoaderFactory replaces it.
LoaderFactory g_pfnLoaderFactory = &ftpLoader;

// Wraps a Latin-1 event name into the QString key that transitions and actions are registered
// under.
QString ev(const char* acName)
{
    return QLatin1String(acName);
}

} // namespace

// Gives up a first installation, removing the folder only when abandonFirstInstallation finds it
// is this run's; returns no next state.
SM::State* EndInstallAction::execute(SM::MachineData*, bool*)
{
    abandonFirstInstallation();
    return nullptr;
}

void setLoaderFactory(LoaderFactory pfnFactory)
{
    // A null factory restores the FTP default, so the builder always has a factory to call.
    g_pfnLoaderFactory = pfnFactory ? pfnFactory : &ftpLoader;
}

SM::StateMachine* buildInstallerMachine()
{
    // The parts land in a local that is dropped on return; only the pointers go, the objects built
    // stay alive.
    InstallerParts kParts;
    return buildInstallerMachine(&kParts);
}

SM::StateMachine* buildInstallerMachine(InstallerParts* pkParts)
{
    InstallerParts& P = *pkParts;
    // Reset first so no pointer from an earlier build survives; the later checks on P.language
    // rely on it being null when no LangueState is built.
    P = InstallerParts();
    P.installation = new AppNS::Installation;
    P.loader = g_pfnLoaderFactory();

    if (P.installation->isFreshInstall())
    {
        P.loader->setMode(LoaderNS::ModulesLoader::MODE_INSTALL_FOLDER);
        P.wizard = new Wizard;
        P.languageDialog = new PageIntro(nullptr);
        P.connectionPage = new CheckConnection(nullptr);
        P.rights = new RightsState(P.installation, P.connectionPage);
        // With one language or none, no LangueState is made: EVENT_CONNECTED then leads straight
        // to the first test, and the single language is applied at the end of this branch.
        const bool bManyLanguages = Kx::Language::GetLanguages().size() > 1;
        if (bManyLanguages)
            P.language = new LangueState(P.loader, P.installation, P.wizard, P.languageDialog, P.connectionPage);
        P.conditions = new ConditionsState(P.loader, P.installation, P.wizard);
        P.connect = new ConnectState(P.loader, P.installation, P.wizard, P.connectionPage);
        P.uid = new UIDState(P.installation, P.connectionPage);
        P.thirdParty = new ThirdPartyState(P.loader, P.installation, P.wizard);
        P.download = new DownloadState(P.loader, P.installation, P.thirdParty, P.wizard);
        P.updater = new DownloadUpdater(P.loader, P.installation, P.wizard);
        P.final = new FinishState(P.loader, P.installation, P.wizard);
        // Both tests share the identifier request so a failed test can report through it;
        // TestState::alreadyRun is static, so once the first test has run the second one only
        // posts EVENT_NEXT.
        P.firstTest = new TestState(P.loader, P.installation, P.wizard, P.uid->getRequest());
        P.secondTest = new TestState(P.loader, P.installation, P.wizard, P.uid->getRequest());
        // The working machine starts in the rights state; the root starts in the working machine.
        P.working = new SM::StateMachine(P.rights);
        P.root = new SM::StateMachine(P.working);
        P.listener = new WizardListener(P.root);

        QList<SM::State*> kStates = { P.rights, P.conditions, P.connect, P.uid, P.thirdParty, P.download,
            P.updater, P.final, P.firstTest, P.secondTest };
        if (P.language)
            kStates << P.language;
        for (SM::State* pkState : kStates)
            P.working->addState(pkState);
        P.root->addState(P.working);
        P.wizard->AddListener(P.listener);

        // One EndInstallAction serves every event that abandons a fresh install: read-only, no
        // space, identifier error and Finish on a test page.
        auto* pkEnd = new EndInstallAction;
        P.rights->addTransition(ev(EVENT_RIGHTS_OK), P.uid);
        P.rights->setAction(ev(EVENT_READ_ONLY), pkEnd);
        P.uid->addTransition(ev(EVENT_UID_RECEIVED), P.connect);
        P.connect->addTransition(ev(EVENT_UPDATER_AVAILABLE), P.updater);
        P.connect->addTransition(ev(EVENT_CONNECTED), P.language ? static_cast<SM::State*>(P.language) : P.firstTest);
        if (P.language)
            P.language->addTransition(ev(EVENT_NEXT), P.firstTest);
        P.firstTest->addTransition(ev(EVENT_NEXT), P.conditions);
        P.conditions->addTransition(ev(EVENT_NEXT), P.download);
        // A self-transition: each EVENT_HAS_MORE keeps the download state current for the next
        // module.
        P.download->addTransition(ev(EVENT_HAS_MORE), P.download);
        P.download->addTransition(ev(EVENT_NO_MORE), P.thirdParty);
        P.download->addTransition(ev(EVENT_READ_ONLY), P.final);
        P.download->setAction(ev(EVENT_NO_SPACE), pkEnd);
        P.thirdParty->addTransition(ev(EVENT_NEXT), P.thirdParty);
        P.thirdParty->addTransition(ev(EVENT_POST_INSTALL_FINISHED), P.secondTest);
        P.thirdParty->setAction(ev(EVENT_INSTALL_ERROR), new InstallErrorAction(P.final, P.wizard));
        P.secondTest->addTransition(ev(EVENT_NEXT), P.final);
        // Finish on the hardware-test page (the capability test failed)
        // ends the installation, which goes with what it made.
        P.firstTest->setAction(ev(EVENT_FINISH), pkEnd);
        P.secondTest->setAction(ev(EVENT_FINISH), pkEnd);
        P.final->setAction(ev(EVENT_FINISH), new FinishAction(P.wizard, P.installation));
        // Machine actions answer their event whichever working state is current.
        P.working->setMachineAction(ev(EVENT_UID_ERROR), pkEnd);
        P.working->setMachineAction(ev(EVENT_NO_CONNECTION), new NoConnectionInstallAction);
        P.working->setMachineAction(ev(EVENT_LOAD_ERROR), new DownloadErrorInstallAction(P.final, P.wizard, P.loader));
        P.working->setMachineAction(ev(EVENT_CANCEL), new CancelAction(P.loader, P.thirdParty));

        // One language: it applies at once.
        if (!bManyLanguages)
        {
            Kx::Language* pkOnly = Kx::Language::GetLanguages().value(0);
            if (pkOnly)
            {
                pkOnly->Load();
                P.installation->setLanguage(pkOnly);
                P.wizard->TranslationChanged();
            }
        }
    }
    else
    {
        // Update branch: no wizard, and ConnectState gets neither a wizard nor a connection page.
        P.loader->setMode(LoaderNS::ModulesLoader::MODE_DOWNLOAD_FOLDER);
        P.progress = new UpdateStatus(nullptr);
        P.rights = new RightsState(P.installation, P.progress);
        P.uid = new UIDState(P.installation, nullptr);
        P.connect = new ConnectState(P.loader, P.installation, nullptr, nullptr);
        P.thirdParty = new ThirdPartyState(P.loader, P.installation, P.progress);
        P.download = new DownloadState(P.loader, P.installation, P.thirdParty, P.progress);
        P.updater = new DownloadUpdater(P.loader, P.installation, P.progress);
        // Shared by the end of post-install and by EVENT_NO_UPDATE.
        auto* pkFinish = new FinishAction(nullptr, P.installation);
        P.working = new SM::StateMachine(P.rights);
        P.root = new SM::StateMachine(P.working);
        for (SM::State* pkState : QList<SM::State*>{ P.rights, P.uid, P.connect, P.thirdParty, P.download, P.updater })
            P.working->addState(pkState);
        P.root->addState(P.working);

        P.rights->addTransition(ev(EVENT_RIGHTS_OK), P.uid);
        P.uid->addTransition(ev(EVENT_UID_RECEIVED), P.connect);
        P.connect->addTransition(ev(EVENT_CONNECTED), P.download);
        P.connect->addTransition(ev(EVENT_UPDATER_AVAILABLE), P.updater);
        P.download->addTransition(ev(EVENT_HAS_MORE), P.download);
        P.download->addTransition(ev(EVENT_NO_MORE), P.thirdParty);
        P.download->setAction(ev(EVENT_NO_SPACE), new LaunchAction(P.installation));
        P.thirdParty->addTransition(ev(EVENT_NEXT), P.thirdParty);
        P.thirdParty->setAction(ev(EVENT_POST_INSTALL_FINISHED), pkFinish);
        P.working->setMachineAction(ev(EVENT_UID_ERROR), new NoUIDUpdateAction(P.installation));
        P.working->setMachineAction(ev(EVENT_NO_UPDATE), pkFinish);
        P.working->setMachineAction(ev(EVENT_NO_CONNECTION), new NoConnectionUpdateAction(P.loader, P.installation));
        P.working->setMachineAction(ev(EVENT_LOAD_ERROR), new DownloadErrorUpdateAction(P.loader, P.installation));
        P.working->setMachineAction(ev(EVENT_READ_ONLY), new LaunchAction(P.installation));
        // Closing the update's window is a cancel.
        P.working->setMachineAction(ev(EVENT_CANCEL),
            new CancelUpdateAction(P.working, P.loader, P.progress, P.thirdParty, P.updater));
        // Copied out of P, which may be a caller's local, so the lambda holds only the root
        // pointer.
        SM::StateMachine* pkRoot = P.root;
        // The dialog's Canceled signal becomes EVENT_CANCEL on the root, which the working machine
        // maps to CancelUpdateAction.
        QObject::connect(P.progress, &UpdateStatus::Canceled, P.progress,
            [pkRoot] { pkRoot->dispatchEvent(QLatin1String(EVENT_CANCEL)); });
    }

    // The machine decides when the Launcher ends, never a window that
    // closes: a hidden window must not end a run that still works.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // With quit-on-last-window off, this is what ends the application once the root machine
    // finishes.
    P.root->setMachineAction(QLatin1String(SM::FINISHED_EVENT), new QuitAction);

    // The account goes into the URL as it is; it is never logged.
    QUrl& rkUrl = updateUrl();
    // The host is set later, by UIDState::success from the server's answer; DecodedMode takes the
    // user name and password literally, without percent-decoding.
    rkUrl.setScheme(QStringLiteral("ftp"));
    rkUrl.setUserName(deployment().user, QUrl::DecodedMode);
    rkUrl.setPassword(deployment().password, QUrl::DecodedMode);
    rkUrl.setPort(deployment().ftpPort);
    return P.root;
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

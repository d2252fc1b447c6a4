#include "KxLauncherMain.h"

#include "KxApp.h"
#include "KxAutopilot.h"
#include "KxEditions.h"
#include "KxErrors.h"
#include "KxInstallLock.h"
#include "KxInstallWait.h"
#include "KxInstallation.h"
#include "KxInstallerEvents.h"
#include "KxInstallerMachine.h"
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxSingleInstance.h"
#include "KxUninstaller.h"
#include "KxWizard.h"
#include "KxWorkFolders.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>

#include <clocale>
#include <memory>
#include <cstring>

namespace Kx {
namespace Installer {

const char* const OS_NAME_VARIABLE = "KX_LAUNCHER_OS_NAME";
const char* const BOX_LOG_VARIABLE = "KX_LAUNCHER_BOX_LOG";
const char* const BOX_ANSWERS_VARIABLE = "KX_LAUNCHER_BOX_ANSWERS";

namespace {

namespace AppNS = Kx::Installer::CoreAdapter::Application;
namespace WF = Kx::Installer::Core::WorkFolders;
namespace InstallLock = Kx::Installer::Core::InstallLock;

SingleInstance* g_pkGuard = nullptr;

// A Launcher handing over to another one passes it the guard and the
// installation lock it holds, with no moment in which a third could take
// either; when the new one does not start, both are this one's again.
void beginHandOver()
{
    if (g_pkGuard)
        g_pkGuard->beginHandOver();
    InstallLock::beginHandOver();
}

void cancelHandOver()
{
    if (g_pkGuard)
        g_pkGuard->cancelHandOver();
    InstallLock::cancelHandOver();
}

bool hasArgument(int iArgc, char** aacArgv, const char* acArgument)
{
    for (int i = 1; i < iArgc; ++i)
        if (std::strcmp(aacArgv[i], acArgument) == 0)
            return true;
    return false;
}

bool asksForVersion(int iArgc, char** aacArgv)
{
    return hasArgument(iArgc, aacArgv, "--version") || hasArgument(iArgc, aacArgv, "-v");
}

QString displayedNameSource()
{
    return Kx::App::Get().GetDisplayedName();
}

QString installFolderSource()
{
    return AppNS::getInstallFolder();
}

QString operatingSystemName()
{
    if (qEnvironmentVariableIsSet(OS_NAME_VARIABLE))
        return QString::fromLocal8Bit(qgetenv(OS_NAME_VARIABLE));
    return AppNS::getOSName();
}

// Boxes answered without a person: each box's title and text are appended
// to a file and the box is answered from a list of button names, then with
// its default button.
class ScriptedBoxes : public IMessageBoxProvider
{
public:
    ScriptedBoxes(const QString& rkLog, const QString& rkAnswers)
        : m_kLog(rkLog), m_kAnswers(rkAnswers.split(QLatin1Char(','), Qt::SkipEmptyParts))
    {
    }

    int exec(QMessageBox& rkBox) override
    {
        QFile kFile(m_kLog);
        if (kFile.open(QIODevice::Append))
        {
            kFile.write((rkBox.windowTitle() + QStringLiteral("|") + rkBox.text()).toUtf8().replace('\n', "\\n") + '\n');
            kFile.close();
        }
        // A box that waits for another run: cancelled when that is the
        // next answer, otherwise it waits.
        if (rkBox.property(WAITING_BOX).toBool())
        {
            if (!m_kAnswers.isEmpty() && m_kAnswers.first() == QLatin1String("Cancel"))
            {
                m_kAnswers.removeFirst();
                return QMessageBox::Cancel;
            }
            return rkBox.exec();
        }
        if (!m_kAnswers.isEmpty())
        {
            const QString kAnswer = m_kAnswers.takeFirst();
            if (kAnswer == QLatin1String("Ok"))
                return QMessageBox::Ok;
            if (kAnswer == QLatin1String("No"))
                return QMessageBox::No;
            if (kAnswer == QLatin1String("Cancel"))
                return QMessageBox::Cancel;
            // The box waits for a person who does not come.
            if (kAnswer == QLatin1String("Hold"))
                return rkBox.exec();
        }
        QAbstractButton* pkDefault = rkBox.defaultButton();
        return pkDefault ? int(rkBox.standardButton(pkDefault)) : int(QMessageBox::Ok);
    }

private:
    QString m_kLog;
    QStringList m_kAnswers;
};

} // namespace

int launcherMain(int iArgc, char** aacArgv)
{
    using namespace Kx::CorvexMirror;
    Kx::App kKxApp(QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
        QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
        QString::fromLatin1(cacCopyright), ckVersion, false);
    kKxApp.SetSaveGlobalSettingsOnDestroyEnabled(false);
    setDisplayedNameSource(&displayedNameSource);
    UI::setInstallFolderSource(&installFolderSource);

    QApplication kApplication(iArgc, aacArgv);
    setlocale(LC_NUMERIC, "C");
    std::unique_ptr<ScriptedBoxes> spkBoxes;
    if (qEnvironmentVariableIsSet(BOX_LOG_VARIABLE))
    {
        spkBoxes.reset(new ScriptedBoxes(QString::fromLocal8Bit(qgetenv(BOX_LOG_VARIABLE)),
            QString::fromLocal8Bit(qgetenv(BOX_ANSWERS_VARIABLE))));
        setMessageBoxProvider(spkBoxes.get());
    }
    std::unique_ptr<Autopilot> spkAutopilot(Autopilot::fromEnvironment());
    if (spkAutopilot && !spkBoxes)
        setMessageBoxProvider(spkAutopilot.get());
    // The work folders this run made go when it ends, whichever way (the
    // guard's own, when it had to make one, after the guard).
    struct EndOfRun
    {
        ~EndOfRun() { WF::removeAll(); }
    } kEndOfRun;
    SingleInstance kGuard(kKxApp.GetName());
    const QString kName = kKxApp.GetDisplayedName();
    if (!SingleInstance::hasPlace())
    {
        const QStringList kRefused = SingleInstance::refusedFolders();
        reportUncoded(LEVEL_FATAL, Texts::tr(Texts::BOX_NO_GUARD_FOLDER).arg(kName, kRefused.join(QLatin1Char('\n'))),
            QString::fromLatin1(Texts::LOG_NO_GUARD_FOLDER).arg(kRefused.join(QStringLiteral("; "))));
        return 1;
    }
    if (kGuard.isRunning())
    {
        reportUncoded(LEVEL_FATAL, Texts::tr(Texts::BOX_ALREADY_RUNNING).arg(kName),
            QString::fromLatin1(Texts::LOG_ALREADY_RUNNING).arg(kName));
        kGuard.sendMessage(QStringLiteral("GetFocus"), 5000);
        return 0;
    }
    // The lock of the installation is held only while this run changes
    // it. The uninstaller's copy goes on with the lock the uninstaller
    // took; any other start first waits while another run changes it.
    struct EndOfLock
    {
        ~EndOfLock() { InstallLock::release(); }
    } kEndOfLock;
    const bool bHandedLock = InstallLock::adoptHandedOver(AppNS::getInstallFolder());
    if (!bHandedLock && !asksForVersion(iArgc, aacArgv) && !InstallLock::waitWhileChanging(AppNS::getInstallFolder()))
        return 0;
    g_pkGuard = &kGuard;
    Dialog::Installer::setHandOverHooks(&beginHandOver, &cancelHandOver);

    QTranslator& rkTranslator = Kx::Language::GetTranslator();
    rkTranslator.load(QStringLiteral("translate.en"), QStringLiteral(":/installer/tr"));
    kApplication.installTranslator(&rkTranslator);

    if (operatingSystemName().isEmpty())
    {
        report(LEVEL_ERROR, Kx::Errors::BAD_OPERATING_SYSTEM, Texts::tr(Texts::BOX_BAD_OS).arg(kName),
            QLatin1String(Texts::LOG_BAD_OS));
        g_pkGuard = nullptr;
        return 1;
    }

    QFile kStyle(QStringLiteral(":/installer/ss/installer.qss"));
    if (kStyle.open(QIODevice::ReadOnly))
    {
        kApplication.setStyleSheet(QString::fromLatin1(kStyle.readAll()));
        kStyle.close();
    }

    if (iArgc > 1)
    {
        for (int i = 0; i < iArgc; ++i)
        {
            const char* acArgument = aacArgv[i];
            if (std::strcmp(acArgument, "-u") == 0)
            {
                const int iResult = Uninstaller().copyAndRestart();
                g_pkGuard = nullptr;
                return iResult;
            }
            if (std::strcmp(acArgument, "-uc") == 0)
            {
                Uninstaller().removeInstallation();
                g_pkGuard = nullptr;
                return 0;
            }
            if (std::strcmp(acArgument, "--version") == 0 || std::strcmp(acArgument, "-v") == 0)
            {
                showPlainMessage(nullptr,
                    QCoreApplication::translate("QObject", "About %1", KX_COMMENT_APP_NAME).arg(kName),
                    QCoreApplication::translate("QObject", "%1\nVersion : %2",
                        "Consider %1 as the application name and %2 as version number. Translate to %1 and %2.")
                        .arg(kName, AppNS::getLauncherVersion().toString()));
                g_pkGuard = nullptr;
                return 0;
            }
        }
    }

    // A Launcher that an older one handed over to goes on with the update,
    // and the work folder it runs from goes when it ends.
    if (qEnvironmentVariableIsSet(Dialog::Installer::HANDOVER_VARIABLE))
    {
        Dialog::Installer::setStartedByHandOver(true);
        const QString kFolder = QFileInfo(QString::fromLocal8Bit(qgetenv(Dialog::Installer::HANDOVER_VARIABLE)))
                                    .canonicalFilePath();
        const QString kProgram = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        if (!kFolder.isEmpty() && kProgram.startsWith(kFolder + QLatin1Char('/')))
            WF::adopt(kFolder);
        qunsetenv(Dialog::Installer::HANDOVER_VARIABLE);
    }
    // What Launchers that were killed left behind goes.
    WF::removeAbandoned();

    Dialog::Installer::InstallerParts kParts;
    Kx::ZUN::Util::StateMachine::StateMachine* pkRoot = Dialog::Installer::buildInstallerMachine(&kParts);
    if (spkAutopilot)
        spkAutopilot->watch(kParts);
    pkRoot->start();
    const int iResult = kApplication.exec();
    WF::removeAll();
    g_pkGuard = nullptr;
    return iResult;
}

} // namespace Installer
} // namespace Kx

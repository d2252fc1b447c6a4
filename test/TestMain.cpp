// The capability test program. It shows no window and takes no options:
// it probes whether the try-on application's renderer, with vertex and
// fragment programs, can be created, and answers "OK" or "FAIL" in
// "test.txt" in the current folder. The exit code is always 0.
#include "KxApp.h"
#include "KxEditions.h"
#include "KxQRendererCapabilities.h"
#include "KxTestResultFile.h"

#include <QApplication>

#include <cstdlib>

int main(int iArgc, char** aacArgv)
{
    Kx::App kApp(QString::fromUtf8(Kx::CorvexMirror::cacAppDisplayedName),
        QString::fromUtf8(Kx::CorvexMirror::cacAppName),
        QString::fromUtf8(Kx::CorvexMirror::cacLauncherName),
        QString::fromUtf8(Kx::CorvexMirror::cacOrganizationName),
        QString::fromUtf8(Kx::CorvexMirror::cacCopyright), Kx::CorvexMirror::ckVersion, false);
    kApp.SetSaveGlobalSettingsOnDestroyEnabled(false);

    // Without a display the default platform cannot start at all; the
    // display-less one then lets the probe answer (it finds no OpenGL).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    {
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    }
    // Answer "FAIL" until the probe has passed: a probe that takes the
    // process down (a platform that cannot start, a driver that crashes)
    // must not leave the file missing, which the Launcher counts as a pass.
    Kx::WriteTestResult("test.txt", "FAIL");
    bool bResult = false;
    {
        QApplication kQApp(iArgc, aacArgv);

        KxWm4::QRendererRC::Initialize();
        KxWm4::QRendererCapabilities kCapabilities;
        if (kCapabilities.Begin(nullptr, Qt::WindowFlags()))
        {
            KxWm4::QRendererCapabilities::Desc kDesc;
            kCapabilities.GetCapabilities(kDesc);
            bResult = true;
        }
        // The probe ends whatever it answered.
        kCapabilities.End();
        KxWm4::QRendererRC::Terminate();

        // A file that cannot be written is no answer; the Launcher then
        // counts the test as passed.
        Kx::WriteTestResult("test.txt", bResult ? "OK" : "FAIL");
    }
    return 0;
}

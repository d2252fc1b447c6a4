/*
 * Implements the helpers the window tests share. installCatalogues points the displayed-name and
 * install-folder sources at the fixed test constants, installs the shared translator and loads
 * English; EnglishTest restores English and the C locale around each test. A test usually shows
 * the window with showAndExpose, takes its picture with grabFromScreen, then writes it out with
 * saveArtefact or checks it with distinctColours.
 */
#include "UiTestSupport.h"

#include "KxLanguage.h"
#include "KxMessages.h"
#include "KxWizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace KxUiTest {

const char* const kDisplayedName = "Mirror Test";
const char* const kInstallFolder = "/opt/Seelora/MirrorTest";

namespace {
QString displayedNameSource() { return QString::fromLatin1(kDisplayedName); }
QString installFolderSource() { return QString::fromLatin1(kInstallFolder); }
}

void installCatalogues()
{
    Kx::Installer::setDisplayedNameSource(&displayedNameSource);
    Kx::Installer::UI::setInstallFolderSource(&installFolderSource);
    // The translator is installed before the first load, so the catalogue loaded next is already
    // reachable through the application's translate calls.
    QCoreApplication::installTranslator(&Kx::Language::GetTranslator());
    loadLanguage(QStringLiteral("en"));
}

void loadLanguage(const QString& rkCode)
{
    Kx::Language* pkLanguage = Kx::Language::Find(rkCode);
    if (!pkLanguage)
        pkLanguage = new Kx::Language(rkCode, rkCode);  // lives until the process ends
    pkLanguage->Load();
}

bool showAndExpose(QWidget* pkWindow)
{
    pkWindow->show();
    // Returns false when the window is not exposed within 5000 ms.
    return QTest::qWaitForWindowExposed(pkWindow, 5000);
}

QImage grabFromScreen(QWidget* pkWindow)
{
    QCoreApplication::processEvents();
    QScreen* pkScreen = pkWindow->screen();
    // The offscreen platform has no screen contents to grab, so there the widget's own rendering
    // is used and no frame is included.
    if (!pkScreen || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return pkWindow->grab().toImage();
    const QRect kFrame = pkWindow->frameGeometry();
    // Window id 0 grabs from the whole screen, so the frame rectangle selects what the window
    // manager drew around the window as well.
    return pkScreen->grabWindow(0, kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height()).toImage();
}

QString saveArtefact(const QImage& rkImage, const QString& rkName)
{
    QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
    const QString kPath = QStringLiteral(KX_ARTEFACT_DIR) + QLatin1Char('/') + rkName + QStringLiteral(".png");
    // A failed save is not reported; the path is returned either way.
    rkImage.save(kPath);
    return kPath;
}

int distinctColours(const QImage& rkImage, int iCap)
{
    QSet<QRgb> kColours;
    // RGB32 makes every pixel one QRgb word, so each scan line can be read as an array of them.
    const QImage kImage = rkImage.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < kImage.height(); ++y)
    {
        const QRgb* pkRow = reinterpret_cast<const QRgb*>(kImage.constScanLine(y));
        for (int x = 0; x < kImage.width(); ++x)
        {
            kColours.insert(pkRow[x]);
            // Stops as soon as the cap is reached: with iCap 64, a noisy picture returns 64 at its
            // 64th new colour without scanning the rest.
            if (kColours.size() >= iCap)
                return iCap;
        }
    }
    return kColours.size();
}

void EnglishTest::SetUp()
{
    loadLanguage(QStringLiteral("en"));
    // Resetting both the catalogue and the default locale keeps text and number formatting the
    // same at the start of each test, whatever an earlier test switched.
    QLocale::setDefault(QLocale::c());
}

void EnglishTest::TearDown()
{
    loadLanguage(QStringLiteral("en"));
    QLocale::setDefault(QLocale::c());
}

} // namespace KxUiTest

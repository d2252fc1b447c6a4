// The update-status, connection and language windows, and the Launcher's
// resources, on real windows.
#include "KxDialogs.h"
#include "KxLanguage.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include <memory>
#include <vector>

using Kx::Installer::UI::Update::UpdateStatus;
using Kx::Installer::UI::Wizard::CheckConnection;
using Kx::Installer::UI::Wizard::PageIntro;

namespace {

using KxUiTest::child;

// Returns an empty QString when no QLabel of that name exists, so a missing label only passes a
// check that expects empty text.
QString labelText(QWidget* pkWindow, const char* pcName)
{
    QLabel* pkLabel = child<QLabel>(pkWindow, pcName);
    return pkLabel ? pkLabel->text() : QString();
}

// Fixture with no members of its own; every test here runs with the English setup that
// KxUiTest::EnglishTest provides.
class DialogTest : public KxUiTest::EnglishTest
{
};

TEST_F(DialogTest, UpdateStatusTexts)
{
    UpdateStatus kDialog;
    const QString kName = QString::fromLatin1(KxUiTest::kDisplayedName);
    EXPECT_EQ(kDialog.objectName(), QStringLiteral("UpdateStatusClass"));
    EXPECT_EQ(kDialog.windowTitle(), kName);
    EXPECT_EQ(labelText(&kDialog, "m_lInfos"), QStringLiteral("Please wait while checking for updates"));
    EXPECT_EQ(labelText(&kDialog, "m_lSpeed"), QString());
    // Only a lower bound: the dialog may grow wider than 217 for longer texts but must not shrink
    // below it.
    EXPECT_GE(kDialog.minimumWidth(), 217);
    QProgressBar* pkBar = child<QProgressBar>(&kDialog, "m_pbProgress");
    ASSERT_NE(pkBar, nullptr);
    // A maximum of 0 (with minimum 0) makes QProgressBar show its busy indicator instead of a
    // percentage.
    EXPECT_EQ(pkBar->maximum(), 0);
    EXPECT_FALSE(pkBar->isTextVisible());

    // %1 is filled with the displayed name; a message without a placeholder is shown unchanged, as
    // the next pair of checks expects.
    kDialog.SetMessage(QStringLiteral("Please wait while updating %1"));
    EXPECT_EQ(labelText(&kDialog, "m_lInfos"), QStringLiteral("Please wait while updating ") + kName);
    kDialog.SetMessage(QStringLiteral("No place holder"));
    EXPECT_EQ(labelText(&kDialog, "m_lInfos"), QStringLiteral("No place holder"));

    // Each speed is checked under the C locale and then under German, so the number must follow
    // the default QLocale at the moment SetSpeed runs. Up to 1000 stays in bytes/s; above that it
    // is divided by 1024: 1001/1024 = 0.9775 -> "0.98 kB/s", and 2147483647/1024 = 2097151.999 ->
    // "2097152.00 kB/s". German swaps the decimal point for a comma and groups thousands with
    // dots.
    struct Case { int speed; const char* c; const char* german; };
    const std::vector<Case> kCases = {
        {0, "0.00 bytes/s", "0,00 bytes/s"},
        {1000, "1000.00 bytes/s", "1.000,00 bytes/s"},
        {1001, "0.98 kB/s", "0,98 kB/s"},
        {2048, "2.00 kB/s", "2,00 kB/s"},
        {2147483647, "2097152.00 kB/s", "2.097.152,00 kB/s"},
    };
    for (const Case& rkCase : kCases)
    {
        QLocale::setDefault(QLocale::c());
        kDialog.SetSpeed(rkCase.speed);
        EXPECT_EQ(labelText(&kDialog, "m_lSpeed"), QString::fromLatin1(rkCase.c)) << rkCase.speed;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        kDialog.SetSpeed(rkCase.speed);
        EXPECT_EQ(labelText(&kDialog, "m_lSpeed"), QString::fromLatin1(rkCase.german)) << rkCase.speed;
    }

    // The value is clamped into 0..maximum, so 150 of 100 shows 100 and -1 shows 0; (3, 0) keeps
    // maximum 0, the busy state, with value 0.
    struct Step { int value; int maximum; int shownValue; int shownMaximum; };
    const std::vector<Step> kSteps = {{10, 100, 10, 100}, {5, 100, 5, 100}, {150, 100, 100, 100},
                                      {-1, 100, 0, 100}, {3, 0, 0, 0}};
    for (const Step& rkStep : kSteps)
    {
        kDialog.SetProgress(rkStep.value, rkStep.maximum);
        EXPECT_EQ(pkBar->value(), rkStep.shownValue);
        EXPECT_EQ(pkBar->maximum(), rkStep.shownMaximum);
    }
}

TEST_F(DialogTest, UpdateStatusSpeedHidesAndCancelIsReportedOnce)
{
    UpdateStatus kDialog;
    // The spy is attached before showing so that every Canceled emission from here on is counted.
    QSignalSpy kCanceled(&kDialog, &UpdateStatus::Canceled);
    // Visibility checks below are only meaningful on a window that is actually shown and exposed.
    ASSERT_TRUE(KxUiTest::showAndExpose(&kDialog));
    kDialog.SetSpeed(4096);
    EXPECT_TRUE(child<QLabel>(&kDialog, "m_lSpeed")->isVisible());
    kDialog.HideSpeed();
    EXPECT_FALSE(child<QLabel>(&kDialog, "m_lSpeed")->isVisible());

    // In the middle of a transfer: the close button, then Escape, then the
    // close button again.
    kDialog.SetProgress(40, 100);
    // Three dismissal attempts while one showing lasts must still produce a single Canceled
    // report.
    kDialog.close();
    QTest::keyClick(&kDialog, Qt::Key_Escape);
    kDialog.close();
    EXPECT_FALSE(kDialog.isVisible());
    EXPECT_EQ(kCanceled.count(), 1);
    // Shown again, a new close is a new report.
    ASSERT_TRUE(KxUiTest::showAndExpose(&kDialog));
    // After the dialog is shown again, Escape counts as a fresh dismissal and raises the count to
    // 2.
    QTest::keyClick(&kDialog, Qt::Key_Escape);
    EXPECT_EQ(kCanceled.count(), 2);
}

TEST_F(DialogTest, CheckConnectionIsCentred)
{
    // Expected corner is (screen - window) / 2 on each axis with C++ integer division:
    // (1280-266)/2 = 507 and (1024-60)/2 = 482; an odd difference such as 1281-266 = 1015 drops
    // its half to give 507 again; (200-267)/2 = -67/2 = -33 and (50-61)/2 = -11/2 = -5, truncating
    // towards zero.
    struct Case { QSize screen; QSize window; QPoint corner; };
    const std::vector<Case> kCases = {
        {{1280, 1024}, {266, 60}, {507, 482}},
        {{1281, 1025}, {266, 60}, {507, 482}},
        {{200, 100}, {266, 60}, {-33, 20}},    // narrower than the window: negative x
        {{200, 50}, {267, 61}, {-33, -5}},     // halved towards zero
    };
    for (const Case& rkCase : kCases)
        EXPECT_EQ(CheckConnection::CentredPosition(rkCase.screen, rkCase.window), rkCase.corner);

    CheckConnection kWindow;
    EXPECT_EQ(kWindow.objectName(), QStringLiteral("CheckConnectionClass"));
    EXPECT_EQ(kWindow.windowTitle(), QString::fromLatin1(KxUiTest::kDisplayedName));
    EXPECT_EQ(labelText(&kWindow, "label"), QStringLiteral("Please wait while trying to connect to the Internet"));
    QProgressBar* pkBar = child<QProgressBar>(&kWindow, "progressBar");
    ASSERT_NE(pkBar, nullptr);
    EXPECT_EQ(pkBar->minimum(), 0);
    EXPECT_EQ(pkBar->maximum(), 0);
    // The constructed window must already sit at the centred position for the primary screen,
    // before it is ever shown.
    const QSize kScreen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(kWindow.pos(), CheckConnection::CentredPosition(kScreen, kWindow.size()));
}

TEST_F(DialogTest, LanguageDialogListsRegisteredLanguagesInOrder)
{
    // Ensures the built-in English entry is registered before the test adds its own languages.
    Kx::Language::GetLanguages();  // the default English first
    std::unique_ptr<Kx::Language> spkItalian;
    // Italian is created only when no "it" entry exists yet, so the registry never holds two of
    // it; the unique_ptr owns any instance made here.
    if (!Kx::Language::Find(QStringLiteral("it")))
        spkItalian.reset(new Kx::Language(QStringLiteral("it"), QStringLiteral("Italiano")));
    std::unique_ptr<Kx::Language> spkGerman(new Kx::Language(QStringLiteral("de"), QStringLiteral("Deutsch")));

    PageIntro kDialog;
    EXPECT_EQ(kDialog.windowTitle(), QString::fromLatin1(KxUiTest::kDisplayedName));
    QComboBox* pkBox = child<QComboBox>(&kDialog, "m_cbLanguages");
    ASSERT_NE(pkBox, nullptr);
    QStringList kNames;
    for (int i = 0; i < pkBox->count(); ++i)
        kNames << pkBox->itemText(i);
    // At least English, the Italian entry and Deutsch; the newest registration, German, must come
    // last and appear exactly once.
    ASSERT_GE(kNames.size(), 3);
    EXPECT_EQ(kNames.first(), QStringLiteral("English"));
    EXPECT_EQ(kNames.last(), QStringLiteral("Deutsch"));
    EXPECT_EQ(kNames.count(QStringLiteral("Deutsch")), 1);

    QSignalSpy kValidated(&kDialog, &PageIntro::Validated);
    QSignalSpy kCanceled(&kDialog, &PageIntro::Canceled);
    ASSERT_TRUE(KxUiTest::showAndExpose(&kDialog));
    // Choosing the last row selects German; OK must emit Validated once and report that very
    // Language object.
    pkBox->setCurrentIndex(pkBox->count() - 1);
    QTest::mouseClick(child<QPushButton>(&kDialog, "m_bOk"), Qt::LeftButton);
    EXPECT_EQ(kValidated.count(), 1);
    EXPECT_EQ(kDialog.GetSelectedLanguage(), spkGerman.get());
    EXPECT_TRUE(kDialog.isVisible());  // the language state hides it

    // Cancel button, Escape and close() each emit Canceled once, and none of them emits Validated
    // again.
    QTest::mouseClick(child<QPushButton>(&kDialog, "m_bCancel"), Qt::LeftButton);
    EXPECT_EQ(kCanceled.count(), 1);
    QTest::keyClick(&kDialog, Qt::Key_Escape);
    EXPECT_EQ(kCanceled.count(), 2);
    kDialog.close();
    EXPECT_EQ(kCanceled.count(), 3);
    EXPECT_EQ(kValidated.count(), 1);

    // The language goes away: the entry no longer names a language.
    spkGerman.reset();
    // Destroying the Language while its row stays selected must make the selection report nullptr
    // instead of a stale pointer.
    EXPECT_EQ(kDialog.GetSelectedLanguage(), nullptr);
    pkBox->setCurrentIndex(-1);
    EXPECT_EQ(kDialog.GetSelectedLanguage(), nullptr);
}

TEST_F(DialogTest, EmptyLanguageListSelectsNothing)
{
    PageIntro kDialog;
    QComboBox* pkBox = child<QComboBox>(&kDialog, "m_cbLanguages");
    // The dialog parents the replacement model, so it owns and frees it; with zero rows nothing is
    // selectable.
    pkBox->setModel(new QStringListModel(&kDialog));
    EXPECT_EQ(pkBox->count(), 0);
    EXPECT_EQ(kDialog.GetSelectedLanguage(), nullptr);
}

TEST_F(DialogTest, ItalianDialogs)
{
    // The windows are built after the Italian translation is loaded, so their constructors pick up
    // the Italian strings.
    KxUiTest::loadLanguage(QStringLiteral("it"));
    UpdateStatus kUpdate;
    CheckConnection kConnection;
    PageIntro kIntro;
    EXPECT_EQ(labelText(&kUpdate, "m_lInfos"), QStringLiteral("Attendere la ricerca degli aggiornamenti"));
    kUpdate.SetSpeed(10);
    // Only the unit word is translated here; the number format itself still comes from the default
    // locale.
    EXPECT_EQ(labelText(&kUpdate, "m_lSpeed"), QStringLiteral("10.00 byte/s"));
    EXPECT_EQ(labelText(&kConnection, "label"), QStringLiteral("Attendere il collegamento a Internet"));
    EXPECT_EQ(labelText(&kIntro, "label"), QStringLiteral("Scegli la lingua"));
    EXPECT_EQ(child<QPushButton>(&kIntro, "m_bCancel")->text(), QStringLiteral("Annulla"));
}

TEST_F(DialogTest, ResourcesAndGrabbedPictures)
{
    // A null pixmap would mean the resource is missing from the compiled resources or cannot be
    // decoded.
    for (const char* pcIcon : {":/installer/icons/logo32x32.png", ":/installer/icons/watermark.png",
                               ":/installer/icons/trash.png", ":/installer/icons/loadBar_small.png"})
        EXPECT_FALSE(QPixmap(QString::fromLatin1(pcIcon)).isNull()) << pcIcon;
    EXPECT_EQ(QPixmap(QStringLiteral(":/installer/icons/logo32x32.png")).size(), QSize(32, 32));
    QFile kStyle(QStringLiteral(":/installer/ss/installer.qss"));
    ASSERT_TRUE(kStyle.open(QIODevice::ReadOnly));
    const QString kSheet = QString::fromLatin1(kStyle.readAll());
    // The one rule stands inside a comment, so it takes no effect.
    const int iComment = kSheet.indexOf(QStringLiteral("/*"));
    const int iRule = kSheet.indexOf(QStringLiteral("QProgressBar::chunk"));
    const int iEnd = kSheet.indexOf(QStringLiteral("*/"));
    EXPECT_TRUE(iComment >= 0 && iComment < iRule && iRule < iEnd);
    EXPECT_TRUE(kSheet.contains(QStringLiteral(":/installer/icons/loadBar_small.png")));

    UpdateStatus kUpdate;
    // Progress and speed are set before showing so the grabbed image contains a partly filled bar
    // and a speed text.
    kUpdate.SetProgress(30, 100);
    kUpdate.SetSpeed(123456);
    CheckConnection kConnection;
    PageIntro kIntro;
    struct Shot { QWidget* window; const char* name; };
    for (const Shot& rkShot : {Shot{&kUpdate, "update-status"}, Shot{&kConnection, "check-connection"},
                               Shot{&kIntro, "page-intro"}})
    {
        ASSERT_TRUE(KxUiTest::showAndExpose(rkShot.window));
        const QImage kImage = KxUiTest::grabFromScreen(rkShot.window);
        ASSERT_FALSE(kImage.isNull());
        // More than four distinct colours rules out a grab that came back as a flat, empty fill;
        // the saved image can then be inspected by hand.
        EXPECT_GT(KxUiTest::distinctColours(kImage), 4) << rkShot.name;
        KxUiTest::saveArtefact(kImage, QString::fromLatin1(rkShot.name));
    }
}

} // namespace

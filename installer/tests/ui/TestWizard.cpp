// The installer wizard driven as a person would: clicks and keys on a real
// window, what the listeners hear and what the widgets show.
#include "KxWizard.h"
#include "KxWizardPages.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <vector>

using namespace Kx::Installer::UI::Wizard;
using Kx::Installer::UI::Wizard::Wizard;

namespace {

// Records what it hears; answers OnCancel as told.
class RecordingListener : public IWizardListener
{
public:
    // m_bAllowCancel is public so a test can change the answer between two cancel attempts.
    explicit RecordingListener(bool bAllowCancel = true) : m_bAllowCancel(bAllowCancel) {}
    // Each callback appends its event name, so m_kEvents records both the order and the number of
    // notifications.
    void OnFinish() override { m_kEvents << QStringLiteral("finish"); }
    void OnNext() override { m_kEvents << QStringLiteral("next"); }
    void OnBack() override { m_kEvents << QStringLiteral("back"); }
    bool OnCancel() override
    {
        m_kEvents << QStringLiteral("cancel");
        return m_bAllowCancel;
    }
    bool m_bAllowCancel;
    QStringList m_kEvents;
};

using KxUiTest::child;

void click(Wizard& rkWizard, QWizard::WizardButton eButton)
{
    QTest::mouseClick(rkWizard.button(eButton), Qt::LeftButton);
    // Processes pending events so that slots triggered by the click have run before the caller
    // asserts on the result.
    QCoreApplication::processEvents();
}

QString text(QWidget* pkPage, const char* pcLabel)
{
    QLabel* pkLabel = child<QLabel>(pkPage, pcLabel);
    // A missing label yields "<missing name>" rather than an empty string, so it cannot
    // accidentally satisfy an expectation of empty text.
    return pkLabel ? pkLabel->text() : QStringLiteral("<missing %1>").arg(QLatin1String(pcLabel));
}

// Walks a fresh wizard to the page, as the states would.
void walkTo(Wizard& rkWizard, int iPage)
{
    // The progress page withholds Next until complete and the post-install page until leaving is
    // allowed; setting both lets next() go through.
    rkWizard.GetProgressStatus()->SetComplete(true);
    rkWizard.GetPostInstall()->SetNextAllowed(true);
    // Stops at the target, at id -1, or when next() leaves the id unchanged because a page
    // refused, so the loop always ends. Example: from page 0, walkTo(3) calls next() three times.
    while (rkWizard.currentId() < iPage && rkWizard.currentId() != -1)
    {
        const int iBefore = rkWizard.currentId();
        rkWizard.next();
        if (rkWizard.currentId() == iBefore)
            break;
    }
}

class WizardTest : public KxUiTest::EnglishTest
{
};

TEST_F(WizardTest, PagesIdsOptionsAndFormObjects)
{
    Wizard kWizard;
    // Page ids are fixed: 0 licence, 1 download progress, 2 post-install, 3 finished, 4 capability
    // test.
    EXPECT_EQ(kWizard.page(0), kWizard.GetLicense());
    EXPECT_EQ(kWizard.page(1), kWizard.GetProgressStatus());
    EXPECT_EQ(kWizard.page(2), kWizard.GetPostInstall());
    EXPECT_EQ(kWizard.page(3), kWizard.GetFinishedPage());
    EXPECT_EQ(kWizard.page(4), kWizard.GetPageHardTest());
    EXPECT_EQ(kWizard.wizardStyle(), QWizard::ModernStyle);
    EXPECT_EQ(kWizard.windowTitle(), QString::fromLatin1(KxUiTest::kDisplayedName));
    EXPECT_FALSE(kWizard.pixmap(QWizard::WatermarkPixmap).isNull());
    EXPECT_FALSE(kWizard.windowIcon().isNull());
    EXPECT_TRUE(kWizard.GetProgressStatus()->isFinalPage());
    EXPECT_TRUE(kWizard.GetProgressStatus()->isCommitPage());
    EXPECT_TRUE(kWizard.GetFinishedPage()->isFinalPage());
    EXPECT_TRUE(kWizard.testOption(QWizard::DisabledBackButtonOnLastPage));
    EXPECT_FALSE(kWizard.testOption(QWizard::HaveNextButtonOnLastPage));
    EXPECT_TRUE(kWizard.testOption(QWizard::NoCancelButton));
    EXPECT_TRUE(kWizard.testOption(QWizard::HaveCustomButton1));
    EXPECT_TRUE(kWizard.testOption(QWizard::NoBackButtonOnLastPage));
    EXPECT_FALSE(kWizard.testOption(QWizard::IndependentPages));
    // A constructed wizard stays hidden until shown explicitly.
    EXPECT_FALSE(kWizard.isVisible());

    struct Expected { QWidget* page; const char* name; const char* kind; };
    const std::vector<Expected> kObjects = {
        {kWizard.GetLicense(), "textEdit", "QTextEdit"},
        {kWizard.GetProgressStatus(), "m_lMessage", "QLabel"},
        {kWizard.GetProgressStatus(), "frame", "QFrame"},
        {kWizard.GetProgressStatus(), "m_lDescription", "QLabel"},
        {kWizard.GetProgressStatus(), "m_lSpeed", "QLabel"},
        {kWizard.GetProgressStatus(), "m_pbFileDownload", "QProgressBar"},
        {kWizard.GetProgressStatus(), "label_2", "QLabel"},
        {kWizard.GetProgressStatus(), "m_pbProgress", "QProgressBar"},
        {kWizard.GetPostInstall(), "m_lText", "QLabel"},
        {kWizard.GetPostInstall(), "m_lComponents", "QLabel"},
        {kWizard.GetPostInstall(), "m_fProgressInstall", "QFrame"},
        {kWizard.GetPostInstall(), "line", "QFrame"},
        {kWizard.GetPostInstall(), "m_lInstall", "QLabel"},
        {kWizard.GetPostInstall(), "m_pbInstall", "QProgressBar"},
        {kWizard.GetFinishedPage(), "m_swFinal", "QStackedWidget"},
        {kWizard.GetFinishedPage(), "m_pSuccess", "QWidget"},
        {kWizard.GetFinishedPage(), "m_lSuccess", "QLabel"},
        {kWizard.GetFinishedPage(), "label_2", "QLabel"},
        {kWizard.GetFinishedPage(), "m_cbDesktopShortcut", "QCheckBox"},
        {kWizard.GetFinishedPage(), "m_cbLaunchAfterInstall", "QCheckBox"},
        {kWizard.GetFinishedPage(), "m_pError", "QWidget"},
        {kWizard.GetFinishedPage(), "m_lErrorText", "QLabel"},
        {kWizard.GetFinishedPage(), "m_lErrorDesc", "QLabel"},
        {kWizard.GetPageHardTest(), "m_lText", "QLabel"},
    };
    // For each row, the named child must exist on that page and inherit the listed class, checked
    // by its class name.
    for (const Expected& rkObject : kObjects)
    {
        QWidget* pkWidget = child<QWidget>(rkObject.page, rkObject.name);
        ASSERT_NE(pkWidget, nullptr) << rkObject.name;
        EXPECT_TRUE(pkWidget->inherits(rkObject.kind)) << rkObject.name;
    }
    EXPECT_EQ(kWizard.GetLicense()->objectName(), QStringLiteral("LicenseClass"));
    EXPECT_EQ(kWizard.GetPageHardTest()->objectName(), QStringLiteral("PageHardTestClass"));
    EXPECT_TRUE(child<QTextEdit>(kWizard.GetLicense(), "textEdit")->isReadOnly());
    EXPECT_TRUE(child<QCheckBox>(kWizard.GetFinishedPage(), "m_cbDesktopShortcut")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(kWizard.GetFinishedPage(), "m_cbLaunchAfterInstall")->isChecked());
    EXPECT_EQ(child<QStackedWidget>(kWizard.GetFinishedPage(), "m_swFinal")->currentIndex(), 0);
    // The install progress frame starts hidden; ShowProgress reveals it, as the components test
    // checks.
    EXPECT_TRUE(child<QFrame>(kWizard.GetPostInstall(), "m_fProgressInstall")->isHidden());
}

TEST_F(WizardTest, WalkedForwardAndBackWithClicks)
{
    Wizard kWizard;
    RecordingListener kListener;
    kWizard.AddListener(&kListener);
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    ASSERT_EQ(kWizard.currentId(), 0);

    // The licence page relabels its buttons: "I agree" / "I disagree".
    EXPECT_EQ(kWizard.button(QWizard::NextButton)->text(), QStringLiteral("I agree"));
    EXPECT_EQ(kWizard.button(QWizard::CustomButton1)->text(), QStringLiteral("I disagree"));
    EXPECT_TRUE(child<QTextEdit>(kWizard.GetLicense(), "textEdit")->toPlainText()
                    .contains(QStringLiteral("licence")));

    click(kWizard, QWizard::NextButton);  // "I agree"
    EXPECT_EQ(kWizard.currentId(), 1);
    // The listener hears "next" exactly once for the licence click, after the move to page 1 has
    // happened.
    EXPECT_EQ(kListener.m_kEvents, QStringList{QStringLiteral("next")});
    EXPECT_EQ(kWizard.button(QWizard::NextButton)->text(), QStringLiteral("Next >"));
    EXPECT_EQ(kWizard.button(QWizard::CustomButton1)->text(), QStringLiteral("Cancel"));
    // The download page holds Next until the download is complete.
    EXPECT_FALSE(kWizard.button(QWizard::FinishButton)->isEnabled()
                 && kWizard.button(QWizard::NextButton)->isEnabled());
    // The message must contain the displayed name exactly once and also include the install
    // folder.
    EXPECT_EQ(text(kWizard.GetProgressStatus(), "m_lMessage").count(QString::fromLatin1(KxUiTest::kDisplayedName)), 1);
    EXPECT_TRUE(text(kWizard.GetProgressStatus(), "m_lMessage").contains(QString::fromLatin1(KxUiTest::kInstallFolder)));

    // Back, where a page shows it, goes back and is told after the move.
    kWizard.button(QWizard::BackButton)->setVisible(true);
    kWizard.button(QWizard::BackButton)->setEnabled(true);
    click(kWizard, QWizard::BackButton);
    EXPECT_EQ(kWizard.currentId(), 0);
    EXPECT_EQ(kListener.m_kEvents.last(), QStringLiteral("back"));
    click(kWizard, QWizard::NextButton);
    ASSERT_EQ(kWizard.currentId(), 1);

    // Completing the download page enables Next only after the completeness change has been
    // processed, hence processEvents.
    kWizard.GetProgressStatus()->SetComplete(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(kWizard.button(QWizard::NextButton)->isEnabled());
    click(kWizard, QWizard::NextButton);
    EXPECT_EQ(kWizard.currentId(), 2);
    // The post-install page disables Back and Cancel while it shows.
    EXPECT_FALSE(kWizard.button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(kWizard.button(QWizard::CustomButton1)->isEnabled());

    kWizard.GetPostInstall()->SetNextAllowed(true);
    click(kWizard, QWizard::NextButton);
    EXPECT_EQ(kWizard.currentId(), 3);
    EXPECT_TRUE(kWizard.button(QWizard::FinishButton)->isVisible());
    click(kWizard, QWizard::FinishButton);
    EXPECT_FALSE(kWizard.isVisible());
    // Finish accepts the dialog, reports "finish" last, and never consults the cancel path.
    EXPECT_EQ(kWizard.result(), QDialog::Accepted);
    EXPECT_EQ(kListener.m_kEvents.last(), QStringLiteral("finish"));
    EXPECT_EQ(kListener.m_kEvents.count(QStringLiteral("cancel")), 0);
}

TEST_F(WizardTest, PostInstallHoldsNextUntilLeavingIsAllowed)
{
    Wizard kWizard;
    RecordingListener kListener;
    kWizard.AddListener(&kListener);
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    kWizard.GetProgressStatus()->SetComplete(true);
    kWizard.next();
    kWizard.next();
    ASSERT_EQ(kWizard.currentId(), 2);

    // Each click on page 2 is reported to the listener but the page stays put because leaving is
    // not yet allowed. The two direct next() calls above are not counted, so the tally is exactly
    // 3.
    for (int i = 0; i < 3; ++i)
    {
        click(kWizard, QWizard::NextButton);
        EXPECT_EQ(kWizard.currentId(), 2);
    }
    EXPECT_EQ(kListener.m_kEvents.count(QStringLiteral("next")), 3);
    // Completeness and permission to leave are separate: false completeness disables Next, and
    // both true are needed to reach page 3.
    kWizard.GetPostInstall()->SetComplete(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(kWizard.button(QWizard::NextButton)->isEnabled());
    kWizard.GetPostInstall()->SetComplete(true);
    kWizard.GetPostInstall()->SetNextAllowed(true);
    QCoreApplication::processEvents();
    click(kWizard, QWizard::NextButton);
    EXPECT_EQ(kWizard.currentId(), 3);
}

TEST_F(WizardTest, CancelConsultsEveryListener)
{
    // answers gives one listener per entry and its OnCancel reply. The wizard closes only when
    // every listener agrees, and an empty list also closes.
    struct Case { const char* name; std::vector<bool> answers; bool closes; };
    const std::vector<Case> kCases = {
        {"one listener declines", {false}, false},
        {"first of two declines", {false, true}, false},
        {"second of two declines", {true, false}, false},
        {"all agree", {true, true}, true},
        {"no listener", {}, true},
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        Wizard kWizard;
        std::vector<std::unique_ptr<RecordingListener>> kListeners;
        // The unique_ptrs own the listeners and outlive the click; the wizard only keeps their
        // addresses.
        for (bool bAnswer : rkCase.answers)
        {
            kListeners.emplace_back(new RecordingListener(bAnswer));
            kWizard.AddListener(kListeners.back().get());
        }
        ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
        click(kWizard, QWizard::CustomButton1);  // "I disagree"
        EXPECT_EQ(kWizard.isVisible(), !rkCase.closes);
        if (rkCase.closes)
        {
            EXPECT_EQ(kWizard.result(), QDialog::Rejected);
        }
        else
        {
            EXPECT_EQ(kWizard.currentId(), 0);
        }
        // Every listener hears exactly one "cancel", even after an earlier one has declined, so
        // the consultation does not stop at the first refusal.
        for (const auto& rkListener : kListeners)
            EXPECT_EQ(rkListener->m_kEvents, QStringList{QStringLiteral("cancel")});
    }
}

TEST_F(WizardTest, CloseButtonAndEscapeGoThroughTheSameConsultation)
{
    // Declined: neither the window's close nor Escape dismisses the wizard.
    {
        Wizard kWizard;
        RecordingListener kListener(false);
        kWizard.AddListener(&kListener);
        ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
        // close() returns false when the listener declines; Escape is refused the same way, and
        // each attempt is recorded as a "cancel".
        EXPECT_FALSE(kWizard.close());
        EXPECT_TRUE(kWizard.isVisible());
        QTest::keyClick(&kWizard, Qt::Key_Escape);
        EXPECT_TRUE(kWizard.isVisible());
        EXPECT_EQ(kListener.m_kEvents, (QStringList{QStringLiteral("cancel"), QStringLiteral("cancel")}));
        // Switching the answer lets the third attempt close the window, giving three recorded
        // events in total.
        kListener.m_bAllowCancel = true;
        QTest::keyClick(&kWizard, Qt::Key_Escape);
        EXPECT_FALSE(kWizard.isVisible());
        EXPECT_EQ(kListener.m_kEvents.size(), 3);
    }
    // No listener: the close button closes.
    {
        Wizard kWizard;
        ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
        EXPECT_TRUE(kWizard.close());
        EXPECT_FALSE(kWizard.isVisible());
    }
}

TEST_F(WizardTest, FinishedPageRemovesCancelForGood)
{
    Wizard kWizard;
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    EXPECT_TRUE(kWizard.button(QWizard::CustomButton1)->isVisible());
    walkTo(kWizard, 3);
    ASSERT_EQ(kWizard.currentId(), 3);
    QCoreApplication::processEvents();
    // Reaching page 3 clears the HaveCustomButton1 option itself, not only the button's
    // visibility.
    EXPECT_FALSE(kWizard.testOption(QWizard::HaveCustomButton1));
    EXPECT_FALSE(kWizard.button(QWizard::CustomButton1)->isVisible());
    EXPECT_TRUE(kWizard.button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(kWizard.button(QWizard::NextButton)->isVisible());

    // The capability-test road: a fifth next() has no page to go to.
    kWizard.next();
    EXPECT_EQ(kWizard.currentId(), 4);
    kWizard.next();
    EXPECT_EQ(kWizard.currentId(), 4);
    QCoreApplication::processEvents();
    EXPECT_FALSE(kWizard.button(QWizard::CustomButton1)->isVisible());
    EXPECT_TRUE(kWizard.button(QWizard::FinishButton)->isVisible());
    EXPECT_EQ(text(kWizard.GetPageHardTest(), "m_lText"),
        QStringLiteral("Sorry but your graphic card is not compatible with this application "
                       "(support of Shaders 2.1 is required)."));
    // A language change later does not bring the cancel button back.
    kWizard.TranslationChanged();
    QCoreApplication::processEvents();
    EXPECT_FALSE(kWizard.button(QWizard::CustomButton1)->isVisible());
}

TEST_F(WizardTest, PageChangedWithoutPageDoesNothing)
{
    // Probe only widens the access to PageChanged so the test can call it directly.
    struct Probe : Wizard
    {
        using Wizard::PageChanged;
    } kWizard;
    // Ids 17 and -1 name no page, so both calls must return without touching any page; the
    // never-shown wizard stays at id -1.
    kWizard.PageChanged(17);
    kWizard.PageChanged(-1);
    EXPECT_EQ(kWizard.currentId(), -1);  // not started: no page shown yet
}

TEST_F(WizardTest, ShowErrorAndTheTwoChoices)
{
    // launch/shortcut are the expected answers. An error forces launch to false whatever its box
    // says, while the shortcut still follows its box.
    struct Case { const char* name; bool launchTicked; bool shortcutTicked; bool error;
                  bool launch; bool shortcut; };
    const std::vector<Case> kCases = {
        {"success, both ticked", true, true, false, true, true},
        {"success, none ticked", false, false, false, false, false},
        {"error, both ticked", true, true, true, false, true},
        {"error, shortcut off", true, false, true, false, false},
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        FinishedPage kPage;
        child<QCheckBox>(&kPage, "m_cbLaunchAfterInstall")->setChecked(rkCase.launchTicked);
        child<QCheckBox>(&kPage, "m_cbDesktopShortcut")->setChecked(rkCase.shortcutTicked);
        if (rkCase.error)
            kPage.ShowError(QStringLiteral("Installation failed"), QStringLiteral("Disk full"));
        EXPECT_EQ(kPage.IsLaunchRequested(), rkCase.launch);
        EXPECT_EQ(kPage.IsDesktopShortcutRequested(), rkCase.shortcut);
        // The stacked widget shows index 0 for success and 1 for the error view.
        EXPECT_EQ(child<QStackedWidget>(&kPage, "m_swFinal")->currentIndex(), rkCase.error ? 1 : 0);
        if (rkCase.error)
        {
            EXPECT_EQ(text(&kPage, "m_lErrorText"), QStringLiteral("Installation failed"));
            EXPECT_EQ(text(&kPage, "m_lErrorDesc"), QStringLiteral("Disk full"));
        }
    }
}

TEST_F(WizardTest, SpeedTexts)
{
    struct Case { int speed; const char* c; const char* german; };
    const std::vector<Case> kCases = {
        {0, "0.00 bytes/s", "0,00 bytes/s"},
        {1000, "1000.00 bytes/s", "1.000,00 bytes/s"},
        {1001, "0.98 kB/s", "0,98 kB/s"},
        {2048, "2.00 kB/s", "2,00 kB/s"},
        {-5, "-5.00 bytes/s", "-5,00 bytes/s"},
        {2147483647, "2097152.00 kB/s", "2.097.152,00 kB/s"},
    };
    ProgressStatus kPage;
    for (const Case& rkCase : kCases)
    {
        QLocale::setDefault(QLocale::c());
        kPage.SetSpeed(rkCase.speed);
        EXPECT_EQ(text(&kPage, "m_lSpeed"), QString::fromLatin1(rkCase.c)) << rkCase.speed;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        kPage.SetSpeed(rkCase.speed);
        EXPECT_EQ(text(&kPage, "m_lSpeed"), QString::fromLatin1(rkCase.german)) << rkCase.speed;
    }
}

TEST_F(WizardTest, ComponentsAndInstallProgress)
{
    PostInstall kPage;
    const QString kName = QString::fromLatin1(KxUiTest::kDisplayedName);
    EXPECT_EQ(text(&kPage, "m_lText"),
        QStringLiteral("To complete the installation of %1,\nthe following required component will be "
                       "installed when clicking Next:").arg(kName));
    kPage.SetComponents({QStringLiteral("Camera driver"), QStringLiteral("Runtime")});
    EXPECT_EQ(text(&kPage, "m_lComponents"), QStringLiteral("- Camera driver\n- Runtime"));
    // Each entry becomes "- entry" on its own line, but an empty entry leaves a blank line without
    // a dash, giving "- A\n\n- B".
    kPage.SetComponents({QStringLiteral("A"), QString(), QStringLiteral("B")});
    EXPECT_EQ(text(&kPage, "m_lComponents"), QStringLiteral("- A\n\n- B"));

    // An empty list clears the components label and switches the main text to the short welcome
    // form without the time estimate.
    kPage.SetComponents({});
    EXPECT_EQ(text(&kPage, "m_lComponents"), QString());
    EXPECT_TRUE(text(&kPage, "m_lText").startsWith(QStringLiteral("Welcome to %1!").arg(kName)));
    EXPECT_FALSE(text(&kPage, "m_lText").contains(QStringLiteral("Average installation time")));
    // A language change keeps the short welcome text while the list is empty.
    kPage.TranslationChanged();
    EXPECT_TRUE(text(&kPage, "m_lText").startsWith(QStringLiteral("Welcome to %1!").arg(kName)));

    kPage.ShowProgress();
    EXPECT_FALSE(child<QFrame>(&kPage, "m_fProgressInstall")->isHidden());
    kPage.SetInstallingModule(QStringLiteral("bin"));
    EXPECT_EQ(text(&kPage, "m_lInstall"), QStringLiteral("Installing module bin"));
    // The module name is inserted as it stands; placeholders inside it are not filled in a second
    // time.
    kPage.SetInstallingModule(QStringLiteral("%2 and %1"));
    EXPECT_EQ(text(&kPage, "m_lInstall"), QStringLiteral("Installing module %2 and %1"));

    QProgressBar* pkBar = child<QProgressBar>(&kPage, "m_pbInstall");
    EXPECT_EQ(pkBar->format(), QStringLiteral("%v/%m"));
    // value, maximum -> shown value, shown maximum
    struct Step { int value; int maximum; int shownValue; int shownMaximum; };
    // Values are clamped into 0..maximum: 9 of 4 shows 4 and -3 shows 0. A maximum of 0 or below
    // is shown as 0, the busy state, with value 0.
    const std::vector<Step> kSteps = {
        {1, 4, 1, 4}, {3, 4, 3, 4}, {2, 4, 2, 4},       // decreasing is shown as it is
        {9, 4, 4, 4}, {-3, 4, 0, 4},                     // out of range: the nearest end
        {0, 0, 0, 0}, {5, -2, 0, 0},                     // busy, negative maximum
    };
    for (const Step& rkStep : kSteps)
    {
        kPage.SetInstallProgress(rkStep.value, rkStep.maximum);
        EXPECT_EQ(pkBar->value(), rkStep.shownValue) << rkStep.value << "/" << rkStep.maximum;
        EXPECT_EQ(pkBar->maximum(), rkStep.shownMaximum);
    }
}

TEST_F(WizardTest, ProgressPageKeepsItsDescriptionAndBars)
{
    ProgressStatus kPage;
    ASSERT_TRUE(KxUiTest::showAndExpose(&kPage));
    kPage.SetDescription(QStringLiteral("Retrieving module bin"));
    // Writing directly to the label and repainting must leave the stored description visible, so
    // the page puts its own text back.
    child<QLabel>(&kPage, "m_lDescription")->setText(QStringLiteral("overwritten"));
    kPage.repaint();
    EXPECT_EQ(text(&kPage, "m_lDescription"), QStringLiteral("Retrieving module bin"));
    kPage.SetTotalProgress(10, 100);
    // The file bar clamps 150 of 100 to 100, and the total bar keeps 10 with minimum 0.
    kPage.SetFileProgress(150, 100);
    EXPECT_EQ(child<QProgressBar>(&kPage, "m_pbProgress")->value(), 10);
    EXPECT_EQ(child<QProgressBar>(&kPage, "m_pbFileDownload")->value(), 100);
    EXPECT_EQ(child<QProgressBar>(&kPage, "m_pbProgress")->minimum(), 0);
    EXPECT_EQ(text(&kPage, "label_2"), QStringLiteral("Total download"));
}

TEST_F(WizardTest, LongTextsKeepTheWizardOnTheScreen)
{
    Wizard kWizard;
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    walkTo(kWizard, 2);
    // 2000 words of five characters (10000 characters) test wrapping; a 3000-character word
    // without spaces tests a text that cannot wrap.
    const QString kLongWords = QStringLiteral("word ").repeated(2000);
    const QString kOneWord = QStringLiteral("x").repeated(3000);
    kWizard.GetPostInstall()->ShowProgress();
    kWizard.GetPostInstall()->SetComponents({kLongWords, kOneWord});
    kWizard.GetPostInstall()->SetInstallingModule(kOneWord);
    QCoreApplication::processEvents();
    // availableGeometry excludes areas such as task bars, so the frame must fit the usable part of
    // the screen.
    const QRect kScreen = kWizard.screen()->availableGeometry();
    EXPECT_LE(kWizard.frameGeometry().width(), kScreen.width());

    kWizard.GetPostInstall()->SetNextAllowed(true);
    kWizard.next();
    kWizard.GetFinishedPage()->ShowError(kOneWord, kLongWords);
    QCoreApplication::processEvents();
    EXPECT_LE(kWizard.frameGeometry().width(), kScreen.width());
    EXPECT_LE(kWizard.frameGeometry().height(), kScreen.height());
}

TEST_F(WizardTest, ItalianRelabelsEveryPage)
{
    Wizard kWizard;
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    // The English texts are captured before switching so each page can be shown to change under
    // the Italian translation.
    const QString kEnglishLicence = child<QTextEdit>(kWizard.GetLicense(), "textEdit")->toPlainText();
    const QString kEnglishFinished = text(kWizard.GetFinishedPage(), "m_lSuccess");
    const QString kEnglishPost = text(kWizard.GetPostInstall(), "m_lText");
    const QString kEnglishMessage = text(kWizard.GetProgressStatus(), "m_lMessage");

    KxUiTest::loadLanguage(QStringLiteral("it"));
    kWizard.TranslationChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(kWizard.button(QWizard::NextButton)->text(), QStringLiteral("Accetto"));
    EXPECT_EQ(kWizard.button(QWizard::CustomButton1)->text(), QStringLiteral("Non accetto"));
    EXPECT_NE(child<QTextEdit>(kWizard.GetLicense(), "textEdit")->toPlainText(), kEnglishLicence);
    EXPECT_NE(text(kWizard.GetFinishedPage(), "m_lSuccess"), kEnglishFinished);
    EXPECT_NE(text(kWizard.GetPostInstall(), "m_lText"), kEnglishPost);
    EXPECT_NE(text(kWizard.GetProgressStatus(), "m_lMessage"), kEnglishMessage);
    // The translated texts must still have their placeholders filled with the install folder and
    // the displayed name.
    EXPECT_TRUE(text(kWizard.GetProgressStatus(), "m_lMessage").contains(QString::fromLatin1(KxUiTest::kInstallFolder)));
    EXPECT_TRUE(text(kWizard.GetFinishedPage(), "m_lSuccess").contains(QString::fromLatin1(KxUiTest::kDisplayedName)));

    walkTo(kWizard, 1);
    EXPECT_EQ(kWizard.button(QWizard::NextButton)->text(), QStringLiteral("Avanti >"));
    EXPECT_EQ(kWizard.button(QWizard::CustomButton1)->text(), QStringLiteral("Annulla"));
    EXPECT_EQ(text(kWizard.GetProgressStatus(), "label_2"), QStringLiteral("Scaricamento totale"));
    walkTo(kWizard, 3);
    EXPECT_EQ(kWizard.button(QWizard::FinishButton)->text(), QStringLiteral("Fine"));
    EXPECT_EQ(child<QCheckBox>(kWizard.GetFinishedPage(), "m_cbDesktopShortcut")->text(),
        QStringLiteral("Crea un collegamento sul desktop"));

    // And back to English.
    KxUiTest::loadLanguage(QStringLiteral("en"));
    kWizard.TranslationChanged();
    EXPECT_EQ(text(kWizard.GetFinishedPage(), "m_lSuccess"), kEnglishFinished);
    EXPECT_EQ(kWizard.button(QWizard::FinishButton)->text(), QStringLiteral("Finish"));
}

TEST_F(WizardTest, EveryPageGrabbedFromTheScreen)
{
    Wizard kWizard;
    ASSERT_TRUE(KxUiTest::showAndExpose(&kWizard));
    const char* const apcNames[] = {"wizard-0-license", "wizard-1-progress", "wizard-2-post-install",
                                    "wizard-3-finished", "wizard-4-hard-test"};
    // The pages are filled before walking, so each screenshot shows populated bars, texts and
    // components.
    kWizard.GetProgressStatus()->SetDescription(QStringLiteral("Retrieving module bin"));
    kWizard.GetProgressStatus()->SetFileProgress(40, 100);
    kWizard.GetProgressStatus()->SetTotalProgress(3, 7);
    kWizard.GetProgressStatus()->SetSpeed(350000);
    kWizard.GetPostInstall()->SetComponents({QStringLiteral("Camera driver")});
    kWizard.GetPostInstall()->ShowProgress();
    kWizard.GetPostInstall()->SetInstallingModule(QStringLiteral("Camera driver"));
    kWizard.GetPostInstall()->SetInstallProgress(1, 2);
    for (int iPage = 0; iPage <= 4; ++iPage)
    {
        // walkTo only moves forward, so raising the target by one each pass visits every page in
        // order.
        walkTo(kWizard, iPage);
        ASSERT_EQ(kWizard.currentId(), iPage);
        // A short wait runs the event loop so the page change is painted before the screen is
        // grabbed.
        QTest::qWait(1);
        const QImage kImage = KxUiTest::grabFromScreen(&kWizard);
        ASSERT_FALSE(kImage.isNull());
        EXPECT_GE(kImage.width(), kWizard.width());
        EXPECT_GT(KxUiTest::distinctColours(kImage), 8) << apcNames[iPage];
        // Nothing the page shows is cut off at the wizard's edge.
        for (QLabel* pkLabel : kWizard.currentPage()->findChildren<QLabel*>())
        {
            // Hidden or empty labels show nothing, so only visible labels with text must fit
            // inside the wizard.
            if (!pkLabel->isVisible() || pkLabel->text().isEmpty())
                continue;
            // The label's rectangle in wizard coordinates must lie entirely inside the wizard's
            // own rectangle, otherwise part of its text would be cut off.
            const QRect kShown(pkLabel->mapTo(&kWizard, QPoint(0, 0)), pkLabel->size());
            EXPECT_TRUE(kWizard.rect().contains(kShown))
                << apcNames[iPage] << " " << pkLabel->objectName().toStdString();
        }
        KxUiTest::saveArtefact(kImage, QString::fromLatin1(apcNames[iPage]));
    }
}

} // namespace

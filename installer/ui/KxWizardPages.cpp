/*
 * Builds the wizard's five pages by hand from Qt widgets and refreshes their texts through Qt's
 * translation lookup. Installer states feed each page through its setters. A page's
 * TranslationChanged runs once in the constructor, and for every page but PageHardTest it runs
 * again through initializePage or the wizard's retranslation. PreparePage arranges the shared
 * wizard buttons each time a page becomes current. ProgressStatus and PostInstall keep a
 * completion flag, and each change to it emits completeChanged so that QWizard asks isComplete
 * again before it enables its buttons.
 */
#include "KxWizardPages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace Kx {
namespace Installer {
namespace UI {

namespace {

// Translator note for strings that hold %1; each such string is then given the displayed name
// through a plain replace, not through QString::arg.
const char* const kAppNameComment = "Consider %1 as the application name. Translate to %1.";

// The context names below match each page's form name, so the lookups find the entries made for
// that form; a null comment looks up the text with no disambiguation.
QString translate(const char* pcContext, const char* pcText, const char* pcComment = nullptr)
{
    return QCoreApplication::translate(pcContext, pcText, pcComment);
}

// Common set-up of a page's form: object name (only when none is set yet),
// window icon, and a layout with spacing 6 and margin 11.
void prepareForm(QWidget* pkPage, const char* pcFormName)
{
    // A name given by the caller beforehand is kept; only an unnamed page gets the form name.
    if (pkPage->objectName().isEmpty())
        pkPage->setObjectName(QString::fromLatin1(pcFormName));
    pkPage->setWindowIcon(QIcon(QStringLiteral(":/installer/icons/logo32x32.png")));
}

// Gives every layout of these pages the same spacing of 6 and margins of 11 on all four sides.
void setStandardSpacing(QLayout* pkLayout)
{
    pkLayout->setSpacing(6);
    pkLayout->setContentsMargins(11, 11, 11, 11);
}

QLabel* makeLabel(QWidget* pkParent, const char* pcName)
{
    QLabel* pkLabel = new QLabel(pkParent);
    pkLabel->setObjectName(QString::fromLatin1(pcName));
    return pkLabel;
}

// Creates the bar empty at 0 with no percentage text; with a maximum of 0 the range is 0..0, which
// Qt shows as a busy bar until a real maximum arrives.
QProgressBar* makeBar(QWidget* pkParent, const char* pcName, int iMaximum)
{
    QProgressBar* pkBar = new QProgressBar(pkParent);
    pkBar->setObjectName(QString::fromLatin1(pcName));
    pkBar->setRange(0, iMaximum);
    pkBar->setValue(0);
    pkBar->setTextVisible(false);
    return pkBar;
}

} // namespace

// The division and the unit label come from the caller, so the translated unit names stay with the
// page.
QString formatSpeed(int iBytesPerSecond, const QString& rkBytesUnit, const QString& rkKiloUnit)
{
    double dValue = static_cast<double>(iBytesPerSecond);
    QString kUnit = rkBytesUnit;
    // A strict greater-than: 1000 stays "1000.00 bytes/s", while 1500 becomes 1500 / 1024 and
    // shows as "1.46 kB/s" in an English locale.
    if (dValue > 1000.0)
    {
        dValue /= 1024.0;
        kUnit = rkKiloUnit;
    }
    return QLocale().toString(dValue, 'f', 2) + QLatin1Char(' ') + kUnit;
}

// Example: value 150 with maximum 100 shows 100, value -5 shows 0, and a maximum of -3 becomes 0
// with value 0, which gives the busy bar.
void setBarProgress(QProgressBar* pkBar, int iValue, int iMaximum)
{
    if (iMaximum < 0)
        iMaximum = 0;
    pkBar->setMaximum(iMaximum);
    // A value outside the range would be dropped by the bar, which would go
    // on showing an older value; show the nearest end instead.
    if (iMaximum > 0)
        pkBar->setValue(qBound(0, iValue, iMaximum));
    else
        pkBar->setValue(0);
}

namespace Wizard {

// ---------------------------------------------------------------- License

License::License(QWidget* pkParent)
    : WizardPage(pkParent)
{
    // Each constructor follows the same order: form set-up, size, layout, widgets, then a first
    // TranslationChanged so the page has text before it is ever shown.
    prepareForm(this, "LicenseClass");
    resize(400, 300);
    m_pkLayout = new QGridLayout(this);
    setStandardSpacing(m_pkLayout);
    m_pkLayout->setObjectName(QStringLiteral("gridLayout"));
    m_pkTextEdit = new QTextEdit(this);
    m_pkTextEdit->setObjectName(QStringLiteral("textEdit"));
    // The terms can only be read, not edited.
    m_pkTextEdit->setReadOnly(true);
    m_pkTextEdit->setAutoFormatting(QTextEdit::AutoAll);
    m_pkLayout->addWidget(m_pkTextEdit, 0, 0);
    TranslationChanged();
}

void License::initializePage()
{
    TranslationChanged();
}

void License::TranslationChanged()
{
    // The whole HTML body is the translation key, so each language supplies its own complete
    // document for this page.
    m_pkTextEdit->setHtml(translate("LicenseClass",
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
        "<span style=\" font-size:8pt;\">Terms and conditions in your language below</span></p></body></html>"));
    setButtonText(QWizard::BackButton, translate("QObject", "< Back",
        "Leave a '< ' in front of Back translation"));
    // This page relabels Next as agreement and the first custom button as refusal; what each of
    // them does is decided by the wizard's listeners.
    setButtonText(QWizard::NextButton, translate("QObject", "I agree",
        "When validating the terms and conditions of the software"));
    setButtonText(QWizard::FinishButton, translate("QObject", "Finish",
        "When terminating the setup wizard"));
    setButtonText(QWizard::CustomButton1, translate("QObject", "I disagree",
        "When not validating the terms and conditions of the software"));
    // Paints at once, so a language switch shows without waiting for the next event-loop update.
    repaint();
}

void License::PreparePage()
{
    // Back, Next and Finish are in the layout here; QWizard still shows only the buttons that
    // apply to the current page.
    SetLayout({QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
        QWizard::CustomButton1});
}

// --------------------------------------------------------- ProgressStatus

ProgressStatus::ProgressStatus(QWidget* pkParent)
    : WizardPage(pkParent), m_bComplete(false)
{
    // The page is a commit page and cannot complete until an installer state calls
    // SetComplete(true).
    prepareForm(this, "ProgressStatusClass");
    resize(348, 314);
    setMinimumWidth(300);
    m_pkLayout = new QVBoxLayout(this);
    setStandardSpacing(m_pkLayout);
    m_pkLayout->setObjectName(QStringLiteral("verticalLayout"));

    m_pkMessage = makeLabel(this, "m_lMessage");
    m_pkMessage->setWordWrap(true);
    m_pkMessage->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_pkLayout->addWidget(m_pkMessage);
    // The expanding spacer pushes the progress frame to the bottom of the page, below the message.
    m_pkLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_pkFrame = new QFrame(this);
    m_pkFrame->setObjectName(QStringLiteral("frame"));
    m_pkFrame->setFrameShape(QFrame::StyledPanel);
    m_pkFrame->setFrameShadow(QFrame::Raised);
    QGridLayout* pkGrid = new QGridLayout(m_pkFrame);
    pkGrid->setObjectName(QStringLiteral("gridLayout"));

    m_pkDescription = makeLabel(m_pkFrame, "m_lDescription");
    m_pkDescription->setWordWrap(true);
    m_pkDescription->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pkDescription->setTextInteractionFlags(Qt::NoTextInteraction);
    pkGrid->addWidget(m_pkDescription, 0, 0);

    m_pkSpeed = makeLabel(m_pkFrame, "m_lSpeed");
    m_pkSpeed->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pkSpeed->setMargin(2);
    pkGrid->addWidget(m_pkSpeed, 0, 1);

    // Both bars start in the busy state because their maximum is 0, until SetFileProgress or
    // SetTotalProgress gives them a range.
    m_pkFileDownload = makeBar(m_pkFrame, "m_pbFileDownload", 0);
    pkGrid->addWidget(m_pkFileDownload, 1, 0, 1, 2);

    m_pkTotalLabel = makeLabel(m_pkFrame, "label_2");
    pkGrid->addWidget(m_pkTotalLabel, 2, 0);

    m_pkProgress = makeBar(m_pkFrame, "m_pbProgress", 0);
    pkGrid->addWidget(m_pkProgress, 3, 0, 1, 2);
    m_pkLayout->addWidget(m_pkFrame);

    // QWizard treats this as a commit page, so once it is left, Back cannot return to the pages
    // before it.
    setCommitPage(true);
    m_pkProgress->setMinimum(0);
    TranslationChanged();
}

void ProgressStatus::initializePage()
{
    TranslationChanged();
}

bool ProgressStatus::isComplete() const
{
    return m_bComplete;
}

void ProgressStatus::TranslationChanged()
{
    // "MainText" is a key and not display text: the translation supplies the sentence with %1 for
    // the name and %2 for the installation folder.
    m_pkMessage->setText(translate("ProgressStatusClass", "MainText",
        "Consider %1 as the application name and %2 as the application installation path. "
        "Translate to %1 and %2."));
    m_pkDescription->setText(m_kDescription);
    m_pkTotalLabel->setText(translate("ProgressStatusClass", "Total download"));
    SetBaseButtonTexts();
    // Replace the place holders one at a time, so a name holding "%2" is
    // shown as it is.
    QString kText = m_pkMessage->text();
    // The text is read back from the label because the label now holds the translated sentence
    // with its placeholders still in it.
    kText.replace(QLatin1String("%1"), QStringLiteral("\x01"));
    kText.replace(QLatin1String("%2"), installFolderText());
    kText.replace(QStringLiteral("\x01"), displayedName());
    m_pkMessage->setText(kText);
}

void ProgressStatus::PreparePage()
{
    SetLayout({QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
        QWizard::CustomButton1});
    // The page shrinks or grows to its own size hint first, so the wizard's hint below reflects
    // the current texts.
    adjustSize();
    // The page sits in the wizard's layout: the wizard grows with it, so
    // the fitted page is shown whole instead of cut at the wizard's edge.
    if (QWizard* pkWizard = wizard())
    {
        const QSize kHint = pkWizard->sizeHint();
        // The wizard only ever grows here: a 400x300 wizard with a 380x360 hint becomes 400x360.
        pkWizard->resize(pkWizard->size().expandedTo(kHint));
    }
}

void ProgressStatus::paintEvent(QPaintEvent* pkEvent)
{
    // Whatever else set the label, each repaint puts back the text last given to SetDescription.
    if (m_pkDescription->text() != m_kDescription)
        m_pkDescription->setText(m_kDescription);
    WizardPage::paintEvent(pkEvent);
}

void ProgressStatus::SetDescription(const QString& rkText)
{
    // The text is stored as well as shown, so paintEvent and TranslationChanged can restore it.
    m_kDescription = rkText;
    m_pkDescription->setText(rkText);
}

void ProgressStatus::SetTotalProgress(int iValue, int iMaximum)
{
    setBarProgress(m_pkProgress, iValue, iMaximum);
}

void ProgressStatus::SetFileProgress(int iValue, int iMaximum)
{
    setBarProgress(m_pkFileDownload, iValue, iMaximum);
}

void ProgressStatus::SetComplete(bool bComplete)
{
    m_bComplete = bComplete;
    // QWizard reads isComplete again on this signal and enables or disables its buttons to match.
    emit completeChanged();
}

void ProgressStatus::SetSpeed(int iBytesPerSecond)
{
    // The unit names are translated on every call, so the speed label follows a language switch at
    // its next update.
    m_pkSpeed->setText(formatSpeed(iBytesPerSecond,
        translate("QObject", "bytes/s", "bytes/s means bytes per seconds to be translated (french : o/s)"),
        translate("QObject", "kB/s", "kB/s means KiloBytes per seconds to be translated (french : ko/s)")));
}

// ------------------------------------------------------------ PostInstall

PostInstall::PostInstall(QWidget* pkParent)
    : WizardPage(pkParent), m_bNextAllowed(false), m_bComplete(true), m_bEmptyComponents(false)
{
    // Starts with Next held on this page (m_bNextAllowed false) and with the page complete
    // (m_bComplete true).
    prepareForm(this, "PostInstallClass");
    resize(400, 300);
    m_pkLayout = new QVBoxLayout(this);
    setStandardSpacing(m_pkLayout);
    m_pkLayout->setObjectName(QStringLiteral("verticalLayout"));

    m_pkText = makeLabel(this, "m_lText");
    m_pkLayout->addWidget(m_pkText);
    m_pkComponents = makeLabel(this, "m_lComponents");
    m_pkLayout->addWidget(m_pkComponents);
    m_pkLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The install frame, a separator, the module label and the install bar, stays hidden until
    // ShowProgress.
    m_pkProgressInstall = new QFrame(this);
    m_pkProgressInstall->setObjectName(QStringLiteral("m_fProgressInstall"));
    m_pkProgressInstall->setFrameShape(QFrame::StyledPanel);
    m_pkProgressInstall->setFrameShadow(QFrame::Raised);
    QVBoxLayout* pkFrameLayout = new QVBoxLayout(m_pkProgressInstall);
    setStandardSpacing(pkFrameLayout);
    pkFrameLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    m_pkLine = new QFrame(m_pkProgressInstall);
    m_pkLine->setObjectName(QStringLiteral("line"));
    m_pkLine->setFrameShape(QFrame::HLine);
    m_pkLine->setFrameShadow(QFrame::Sunken);
    pkFrameLayout->addWidget(m_pkLine);
    m_pkInstall = makeLabel(m_pkProgressInstall, "m_lInstall");
    pkFrameLayout->addWidget(m_pkInstall);
    m_pkInstallBar = new QProgressBar(m_pkProgressInstall);
    m_pkInstallBar->setObjectName(QStringLiteral("m_pbInstall"));
    // A range of 0..1 rather than 0..0, so the bar is not busy before SetInstallProgress is
    // called.
    m_pkInstallBar->setRange(0, 1);
    m_pkInstallBar->setValue(0);
    pkFrameLayout->addWidget(m_pkInstallBar);
    m_pkLayout->addWidget(m_pkProgressInstall);
    m_pkProgressInstall->hide();

    TranslationChanged();
}

bool PostInstall::isComplete() const
{
    return m_bComplete;
}

int PostInstall::nextId() const
{
    // Returning the current id makes Next keep this page current until SetNextAllowed(true); with
    // no wizard, the base answer is used.
    if (!m_bNextAllowed && wizard())
        return wizard()->currentId();
    return WizardPage::nextId();
}

void PostInstall::TranslationChanged()
{
    setWindowTitle(QString());
    // The text depends on the last component list: with none, a translated key takes the whole
    // sentence; otherwise the required-component sentence is used.
    if (m_bEmptyComponents)
    {
        m_pkText->setText(translate("QObject", "Post_install_main_text").replace(
            QLatin1String("%1"), displayedName()));
    }
    else
    {
        m_pkText->setText(translate("PostInstallClass",
            "To complete the installation of %1,\nthe following required component will be "
            "installed when clicking Next:", kAppNameComment).replace(QLatin1String("%1"),
            displayedName()));
    }
    // Qt replaces %v with the bar's value and %m with its maximum, so 2 of 5 modules shows as
    // "2/5".
    m_pkInstallBar->setFormat(translate("PostInstallClass", "%v/%m",
        "Don't translate. Indicates the number of installed modules (%v) out of the total (%m)."));
    SetBaseButtonTexts();
}

void PostInstall::PreparePage()
{
    SetLayout({QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
        QWizard::CustomButton1});
    if (QWizard* pkWizard = wizard())
    {
        // Back and the refusal button are disabled after SetLayout, so from here the user can move
        // only forward or cancel.
        pkWizard->button(QWizard::BackButton)->setEnabled(false);
        pkWizard->button(QWizard::CustomButton1)->setEnabled(false);
    }
}

void PostInstall::SetNextAllowed(bool bAllowed)
{
    m_bNextAllowed = bAllowed;
}

void PostInstall::SetComplete(bool bComplete)
{
    m_bComplete = bComplete;
    emit completeChanged();
}

void PostInstall::ShowProgress()
{
    m_pkProgressInstall->show();
}

void PostInstall::SetInstallProgress(int iValue, int iMaximum)
{
    setBarProgress(m_pkInstallBar, iValue, iMaximum);
}

void PostInstall::SetInstallingModule(const QString& rkName)
{
    m_pkInstall->setText(translate("PostInstall", "Installing module %1").replace(
        QLatin1String("%1"), rkName));
}

void PostInstall::SetComponents(const QStringList& rkNames)
{
    QStringList kLines;
    // Empty names stay as blank lines with no dash: {"A", "", "B"} shows "- A", an empty line,
    // then "- B".
    for (const QString& rkName : rkNames)
        kLines << (rkName.isEmpty() ? rkName : QStringLiteral("- ") + rkName);
    m_pkComponents->setText(kLines.join(QLatin1Char('\n')));
    // The flag reflects whether the list itself is empty, not whether its names are; only the
    // empty case rewrites the main text here, and TranslationChanged picks the text for the other
    // case.
    m_bEmptyComponents = rkNames.isEmpty();
    if (m_bEmptyComponents)
    {
        m_pkText->setText(translate("QObject", "Post_install_main_text").replace(
            QLatin1String("%1"), displayedName()));
    }
}

// ----------------------------------------------------------- FinishedPage

FinishedPage::FinishedPage(QWidget* pkParent)
    : WizardPage(pkParent)
{
    prepareForm(this, "FinishedPageClass");
    resize(400, 192);
    m_pkLayout = new QGridLayout(this);
    setStandardSpacing(m_pkLayout);
    m_pkLayout->setObjectName(QStringLiteral("gridLayout"));

    m_pkFinal = new QStackedWidget(this);
    m_pkFinal->setObjectName(QStringLiteral("m_swFinal"));

    // Created without a parent; addWidget on the stacked widget makes it the parent and owner.
    m_pkSuccess = new QWidget();
    m_pkSuccess->setObjectName(QStringLiteral("m_pSuccess"));
    QGridLayout* pkSuccessLayout = new QGridLayout(m_pkSuccess);
    setStandardSpacing(pkSuccessLayout);
    pkSuccessLayout->setObjectName(QStringLiteral("gridLayout_2"));
    m_pkSuccessText = makeLabel(m_pkSuccess, "m_lSuccess");
    pkSuccessLayout->addWidget(m_pkSuccessText, 0, 0, 1, 3);
    m_pkIndent = makeLabel(m_pkSuccess, "label_2");
    m_pkIndent->setMaximumWidth(40);
    pkSuccessLayout->addWidget(m_pkIndent, 1, 0, 2, 1);
    m_pkDesktopShortcut = new QCheckBox(m_pkSuccess);
    m_pkDesktopShortcut->setObjectName(QStringLiteral("m_cbDesktopShortcut"));
    // Both choices start checked, so a user who only presses Finish gets the shortcut and the
    // launch.
    m_pkDesktopShortcut->setChecked(true);
    pkSuccessLayout->addWidget(m_pkDesktopShortcut, 1, 1);
    m_pkLaunchAfterInstall = new QCheckBox(m_pkSuccess);
    m_pkLaunchAfterInstall->setObjectName(QStringLiteral("m_cbLaunchAfterInstall"));
    m_pkLaunchAfterInstall->setChecked(true);
    pkSuccessLayout->addWidget(m_pkLaunchAfterInstall, 2, 1);
    pkSuccessLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding),
        4, 0, 1, 3);
    m_pkFinal->addWidget(m_pkSuccess);

    m_pkError = new QWidget();
    m_pkError->setObjectName(QStringLiteral("m_pError"));
    QGridLayout* pkErrorLayout = new QGridLayout(m_pkError);
    setStandardSpacing(pkErrorLayout);
    pkErrorLayout->setObjectName(QStringLiteral("gridLayout_3"));
    m_pkErrorText = makeLabel(m_pkError, "m_lErrorText");
    m_pkErrorText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    pkErrorLayout->addWidget(m_pkErrorText, 1, 0);
    m_pkErrorDesc = makeLabel(m_pkError, "m_lErrorDesc");
    m_pkErrorDesc->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Long error texts wrap instead of widening the wizard past the screen.
    m_pkErrorText->setWordWrap(true);
    m_pkErrorDesc->setWordWrap(true);
    // With word wrap on and the stretch of row 2, the description takes the spare height instead
    // of forcing the page wider.
    m_pkErrorDesc->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    pkErrorLayout->addWidget(m_pkErrorDesc, 2, 0);
    pkErrorLayout->setRowStretch(2, 1);
    m_pkFinal->addWidget(m_pkError);

    m_pkLayout->addWidget(m_pkFinal, 0, 0);
    // Index 0 is the success panel and index 1 the error panel; ShowError and the Is... queries
    // rely on that order.
    m_pkFinal->setCurrentIndex(0);
    TranslationChanged();
}

void FinishedPage::initializePage()
{
    TranslationChanged();
    // The refusal button is turned off as a wizard option, so it disappears from this final page.
    if (QWizard* pkWizard = wizard())
        pkWizard->setOption(QWizard::HaveCustomButton1, false);
}

void FinishedPage::TranslationChanged()
{
    m_pkSuccessText->setText(translate("FinishedPageClass",
        "Setup has finished installing %1 on your computer.\nThe application can also be "
        "launched  from your start menu", kAppNameComment).replace(QLatin1String("%1"),
        displayedName()));
    m_pkDesktopShortcut->setText(translate("FinishedPageClass", "Create a desktop shortcut"));
    m_pkLaunchAfterInstall->setText(translate("FinishedPageClass", "Launch %1", kAppNameComment)
        .replace(QLatin1String("%1"), displayedName()));
    SetBaseButtonTexts();
}

void FinishedPage::PreparePage()
{
    // Only Finish is shown on this page.
    SetLayout({QWizard::FinishButton});
}

void FinishedPage::ShowError(const QString& rkText, const QString& rkDescription)
{
    m_pkErrorText->setText(rkText);
    m_pkErrorDesc->setText(rkDescription);
    // There is no way back to the success panel once the error panel is shown.
    m_pkFinal->setCurrentIndex(1);
}

bool FinishedPage::IsLaunchRequested() const
{
    // Launching is suppressed on error, but IsDesktopShortcutRequested still reports the checkbox
    // whichever panel is shown.
    if (m_pkFinal->currentIndex() == 1)
        return false;
    return m_pkLaunchAfterInstall->isChecked();
}

bool FinishedPage::IsShowingError() const
{
    return m_pkFinal->currentIndex() == 1;
}

bool FinishedPage::IsDesktopShortcutRequested() const
{
    return m_pkDesktopShortcut->isChecked();
}

// ----------------------------------------------------------- PageHardTest

PageHardTest::PageHardTest(QWidget* pkParent)
    : WizardPage(pkParent)
{
    // This page has no TranslationChanged override, so its text is set once and kept through
    // language switches.
    prepareForm(this, "PageHardTestClass");
    resize(603, 300);
    m_pkLayout = new QVBoxLayout(this);
    setStandardSpacing(m_pkLayout);
    m_pkLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_pkText = makeLabel(this, "m_lText");
    QFont kFont = m_pkText->font();
    kFont.setPointSize(8);
    kFont.setBold(true);
    kFont.setWeight(75);
    m_pkText->setFont(kFont);
    m_pkText->setWordWrap(true);
    m_pkLayout->addWidget(m_pkText);
    setWindowTitle(QString());
    // The warning is translated once, here, in the language active when the page is built.
    m_pkText->setText(translate("PageHardTestClass",
        "Sorry but your graphic card is not compatible with this application \n"
        "(support of Shaders 2.1 is required).", kAppNameComment));
}

// The page leaves the wizard's button layout as the previous page arranged it.
void PageHardTest::PreparePage()
{
}

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx

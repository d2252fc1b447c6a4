/*
 * Provides the displayed-name and install-folder lookups the windows use, the base class of wizard
 * pages, and the setup wizard with its five pages. The wizard forwards button presses to its
 * listeners in the order they were added, and tells them of Next, Back and Finish after QWizard
 * has acted. Cancel, Escape and the close button all go through ConsultListeners, and the wizard
 * closes only when every listener agrees. Each page change calls PreparePage on the new page when
 * it is a WizardPage.
 */
#include "KxWizard.h"

#include "KxMessages.h"
#include "KxWizardPages.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>

namespace Kx {
namespace Installer {
namespace UI {

namespace {
// Null until setInstallFolderSource is called; until then installFolderText returns an empty
// string.
InstallFolderSource g_pfnInstallFolder = nullptr;
}

QString displayedName()
{
    return reportTitle();
}

void setInstallFolderSource(InstallFolderSource pfnSource)
{
    g_pfnInstallFolder = pfnSource;
}

QString installFolderText()
{
    return g_pfnInstallFolder ? g_pfnInstallFolder() : QString();
}

namespace Wizard {

IWizardListener::~IWizardListener() = default;

WizardPage::WizardPage(QWidget* pkParent)
    : QWizardPage(pkParent)
{
}

void WizardPage::SetBaseButtonTexts()
{
    // Texts set on the page override the wizard's own while this page is current;
    // TranslationChanged calls this again to pick up a newly loaded catalogue.
    setButtonText(QWizard::BackButton, QCoreApplication::translate("QObject", "< Back",
        "Leave a '< ' in front of Back translation"));
    setButtonText(QWizard::NextButton, QCoreApplication::translate("QObject", "Next >",
        "Leave a ' >' after Next translation"));
    setButtonText(QWizard::FinishButton, QCoreApplication::translate("QObject", "Finish",
        "When terminating the setup wizard"));
    setButtonText(QWizard::CustomButton1, QCoreApplication::translate("QObject", "Cancel",
        "When cancelling the setup wizard"));
}

void WizardPage::TranslationChanged()
{
    SetBaseButtonTexts();
}

void WizardPage::SetLayout(const QList<QWizard::WizardButton>& rkButtons)
{
    QWizard* pkWizard = wizard();
    // A page not yet added to a wizard has none, and the call then does nothing.
    if (!pkWizard)
        return;
    QList<QWizard::WizardButton> kLayout;
    // The leading stretch keeps the buttons right-aligned.
    kLayout << QWizard::Stretch << rkButtons;
    pkWizard->setButtonLayout(kLayout);
}

Wizard::Wizard()
    : QWizard(nullptr)
{
    // Pages are made without parent; adding them gives them the wizard.
    m_pkLicense = new License();
    m_pkProgressStatus = new ProgressStatus();
    m_pkFinishedPage = new FinishedPage();
    m_pkPostInstall = new PostInstall();
    m_pkPageHardTest = new PageHardTest();

    setWizardStyle(QWizard::ModernStyle);
    setPixmap(QWizard::WatermarkPixmap, QPixmap(QStringLiteral(":/installer/icons/watermark.png")));
    setWindowTitle(displayedName());
    setWindowIcon(QIcon(QStringLiteral(":/installer/icons/logo32x32.png")));

    // Each page gets a fixed id; the progress and finished pages are both marked final, so Finish
    // can show on either.
    setPage(PAGE_LICENSE, m_pkLicense);
    setPage(PAGE_PROGRESS, m_pkProgressStatus);
    setPage(PAGE_POST_INSTALL, m_pkPostInstall);
    setPage(PAGE_FINISHED, m_pkFinishedPage);
    setPage(PAGE_HARD_TEST, m_pkPageHardTest);

    m_pkFinishedPage->setFinalPage(true);
    m_pkProgressStatus->setFinalPage(true);

    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    setOption(QWizard::HaveNextButtonOnLastPage, false);
    // There is no built-in Cancel; CustomButton1 takes its place, so cancelling goes through the
    // listeners.
    setOption(QWizard::NoCancelButton, true);
    setOption(QWizard::HaveCustomButton1, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::IndependentPages, false);

    connect(button(QWizard::NextButton), &QAbstractButton::clicked, this, &Wizard::nextClicked);
    connect(button(QWizard::BackButton), &QAbstractButton::clicked, this, &Wizard::backClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, this, &Wizard::finishClicked);
    connect(button(QWizard::CustomButton1), &QAbstractButton::clicked, this, &Wizard::cancelClicked);
    connect(this, &QWizard::currentIdChanged, this, &Wizard::PageChanged);

    setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton,
        QWizard::FinishButton, QWizard::CustomButton1});
}

Wizard::~Wizard() = default;

void Wizard::AddListener(IWizardListener* pkListener)
{
    m_kListeners.append(pkListener);
}

void Wizard::TranslationChanged()
{
    m_pkLicense->TranslationChanged();
    m_pkProgressStatus->TranslationChanged();
    m_pkPostInstall->TranslationChanged();
    m_pkFinishedPage->TranslationChanged();
}

// QWizard's own reactions to Next, Back and Finish are connected first, so
// they run before the listeners hear of the press.
void Wizard::nextClicked()
{
    // Iterates a copy, so a listener added during a notification does not change the current pass.
    for (IWizardListener* pkListener : QList<IWizardListener*>(m_kListeners))
        pkListener->OnNext();
}

void Wizard::backClicked()
{
    for (IWizardListener* pkListener : QList<IWizardListener*>(m_kListeners))
        pkListener->OnBack();
}

void Wizard::finishClicked()
{
    for (IWizardListener* pkListener : QList<IWizardListener*>(m_kListeners))
        pkListener->OnFinish();
}

bool Wizard::ConsultListeners()
{
    bool bAll = true;
    for (IWizardListener* pkListener : QList<IWizardListener*>(m_kListeners))
    {
        // Every listener is asked, even after one has refused; a single false keeps the wizard
        // open.
        if (!pkListener->OnCancel())
            bAll = false;
    }
    return bAll;
}

void Wizard::cancelClicked()
{
    if (ConsultListeners())
        QWizard::reject();
}

void Wizard::reject()
{
    // Escape ends here, so it gets the same listener check as the Cancel button.
    cancelClicked();
}

void Wizard::closeEvent(QCloseEvent* pkEvent)
{
    // A hidden wizard closes without asking the listeners.
    if (!isVisible())
    {
        pkEvent->accept();
        return;
    }
    // When a listener refuses, the event is ignored and the window stays open.
    if (ConsultListeners())
    {
        QWizard::reject();
        pkEvent->accept();
    }
    else
    {
        pkEvent->ignore();
    }
}

void Wizard::PageChanged(int iId)
{
    // Only pages derived from WizardPage are prepared; the cast yields null for other pages and
    // for an id with no page.
    if (WizardPage* pkPage = qobject_cast<WizardPage*>(page(iId)))
        pkPage->PreparePage();
}

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx

// The installer wizard: one window holding five pages. It decides nothing:
// every button press goes to its listeners, and the installer states move
// it from page to page and feed its pages. GUI thread only.
#ifndef KXWIZARD_H
#define KXWIZARD_H

#include <QList>
#include <QString>
#include <QWizard>
#include <QWizardPage>

class QCloseEvent;
class QKeyEvent;

namespace Kx {
namespace Installer {
namespace UI {

// The application's displayed name, as the report boxes show it.
QString displayedName();

// Where the pages take the installation folder from (shown on the progress
// page). The Launcher sets the source once its installation services
// exist; with no source the folder shows empty.
typedef QString (*InstallFolderSource)();
void setInstallFolderSource(InstallFolderSource pfnSource);
QString installFolderText();

namespace Wizard {

class License;
class ProgressStatus;
class PostInstall;
class FinishedPage;
class PageHardTest;

// What the wizard tells about its buttons.
class IWizardListener
{
public:
    virtual ~IWizardListener();
    virtual void OnFinish() = 0;
    virtual void OnNext() = 0;
    virtual void OnBack() = 0;
    // True: the wizard may close.
    virtual bool OnCancel() = 0;
};

// Base of the five pages.
class WizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WizardPage(QWidget* pkParent);

public slots:
    // Sets the page's texts in the current language; the base version sets
    // the page's button texts ("< Back", "Next >", "Finish", "Cancel").
    virtual void TranslationChanged();
    // Arranges the wizard's buttons when the page becomes current.
    virtual void PreparePage() = 0;

protected:
    // The wizard the page is in, or null before it is added.
    QWizard* GetWizard() const { return wizard(); }
    // Shows the given buttons, in order, after a stretch.
    void SetLayout(const QList<QWizard::WizardButton>& rkButtons);
    // The base button texts of every page.
    void SetBaseButtonTexts();
};

class Wizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId
    {
        PAGE_LICENSE = 0,
        PAGE_PROGRESS = 1,
        PAGE_POST_INSTALL = 2,
        PAGE_FINISHED = 3,
        PAGE_HARD_TEST = 4
    };

    Wizard();
    ~Wizard() override;

    // Appends a listener (not owned); one added twice is told twice.
    void AddListener(IWizardListener* pkListener);

    License* GetLicense() const { return m_pkLicense; }
    ProgressStatus* GetProgressStatus() const { return m_pkProgressStatus; }
    PostInstall* GetPostInstall() const { return m_pkPostInstall; }
    FinishedPage* GetFinishedPage() const { return m_pkFinishedPage; }
    PageHardTest* GetPageHardTest() const { return m_pkPageHardTest; }

public slots:
    // Retranslates the license, progress, post-install and finished pages.
    void TranslationChanged();

protected slots:
    void nextClicked();
    void backClicked();
    void finishClicked();
    void cancelClicked();
    void PageChanged(int iId);

protected:
    void closeEvent(QCloseEvent* pkEvent) override;
    // Escape asks the listeners like the cancel button; it never rejects
    // the wizard behind their back.
    void reject() override;

private:
    // Asks every listener, in order and always all of them; true when all
    // answered true (or there is none).
    bool ConsultListeners();

    License* m_pkLicense;
    ProgressStatus* m_pkProgressStatus;
    PostInstall* m_pkPostInstall;
    FinishedPage* m_pkFinishedPage;
    PageHardTest* m_pkPageHardTest;
    QList<IWizardListener*> m_kListeners;
};

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx

#endif

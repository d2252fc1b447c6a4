// The five pages of the installer wizard: licence terms, download progress,
// post-install components, end of setup and the hardware-test failure.
// The pages show what the installer states feed them; they decide nothing.
#ifndef KXWIZARDPAGES_H
#define KXWIZARDPAGES_H

#include "KxWizard.h"

#include <QStringList>

class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPaintEvent;
class QProgressBar;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace Kx {
namespace Installer {
namespace UI {

// "<value> <unit>" with two decimals in the default locale; values above
// 1000 are shown in kilobytes (divided by 1024).
QString formatSpeed(int iBytesPerSecond, const QString& rkBytesUnit, const QString& rkKiloUnit);

// Gives a progress bar its maximum, then its value, both kept within what
// the bar can show: a negative maximum counts as 0 (busy), and the value is
// held between 0 and the maximum.
void setBarProgress(QProgressBar* pkBar, int iValue, int iMaximum);

namespace Wizard {

// Page 0: the licence terms, "I agree" / "I disagree".
class License : public WizardPage
{
    Q_OBJECT
public:
    explicit License(QWidget* pkParent = nullptr);

    void initializePage() override;

public slots:
    void TranslationChanged() override;
    void PreparePage() override;

private:
    QGridLayout* m_pkLayout;
    QTextEdit* m_pkTextEdit;
};

// Page 1: download progress (a commit page, final).
class ProgressStatus : public WizardPage
{
    Q_OBJECT
public:
    explicit ProgressStatus(QWidget* pkParent = nullptr);

    void initializePage() override;
    bool isComplete() const override;

    void SetDescription(const QString& rkText);
    void SetTotalProgress(int iValue, int iMaximum);
    void SetFileProgress(int iValue, int iMaximum);
    void SetComplete(bool bComplete);
    void SetSpeed(int iBytesPerSecond);

public slots:
    void TranslationChanged() override;
    void PreparePage() override;

protected:
    void paintEvent(QPaintEvent* pkEvent) override;

private:
    bool m_bComplete;
    QString m_kDescription;
    QVBoxLayout* m_pkLayout;
    QLabel* m_pkMessage;
    QFrame* m_pkFrame;
    QLabel* m_pkDescription;
    QLabel* m_pkSpeed;
    QProgressBar* m_pkFileDownload;
    QLabel* m_pkTotalLabel;
    QProgressBar* m_pkProgress;
};

// Page 2: the components installed after the download.
class PostInstall : public WizardPage
{
    Q_OBJECT
public:
    explicit PostInstall(QWidget* pkParent = nullptr);

    bool isComplete() const override;
    // While leaving is not allowed, the current id: Next stays here.
    int nextId() const override;

    void SetNextAllowed(bool bAllowed);
    void SetComplete(bool bComplete);
    void ShowProgress();
    void SetInstallProgress(int iValue, int iMaximum);
    void SetInstallingModule(const QString& rkName);
    void SetComponents(const QStringList& rkNames);

    bool IsNextAllowed() const { return m_bNextAllowed; }

public slots:
    void TranslationChanged() override;
    void PreparePage() override;

private:
    bool m_bNextAllowed;
    bool m_bComplete;
    QVBoxLayout* m_pkLayout;
    QLabel* m_pkText;
    QLabel* m_pkComponents;
    QFrame* m_pkProgressInstall;
    QFrame* m_pkLine;
    QLabel* m_pkInstall;
    QProgressBar* m_pkInstallBar;
    bool m_bEmptyComponents;
};

// Page 3: end of setup, success with two choices or an error (final).
class FinishedPage : public WizardPage
{
    Q_OBJECT
public:
    explicit FinishedPage(QWidget* pkParent = nullptr);

    void initializePage() override;

    void ShowError(const QString& rkText, const QString& rkDescription);
    // False while the error panel shows.
    bool IsLaunchRequested() const;
    bool IsShowingError() const;
    bool IsDesktopShortcutRequested() const;

public slots:
    void TranslationChanged() override;
    void PreparePage() override;

private:
    QGridLayout* m_pkLayout;
    QStackedWidget* m_pkFinal;
    QWidget* m_pkSuccess;
    QLabel* m_pkSuccessText;
    QLabel* m_pkIndent;
    QCheckBox* m_pkDesktopShortcut;
    QCheckBox* m_pkLaunchAfterInstall;
    QWidget* m_pkError;
    QLabel* m_pkErrorText;
    QLabel* m_pkErrorDesc;
};

// Page 4: the graphics card is not suitable. Its text keeps the language
// active when it was built.
class PageHardTest : public WizardPage
{
    Q_OBJECT
public:
    explicit PageHardTest(QWidget* pkParent = nullptr);

public slots:
    void PreparePage() override;

private:
    QVBoxLayout* m_pkLayout;
    QLabel* m_pkText;
};

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx

#endif

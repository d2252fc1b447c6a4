// The Launcher's windows outside the wizard: the update-status dialog (the
// only window of update mode), the connection window shown while the update
// server is reached, and the language dialog. They translate themselves
// once, when they are built. GUI thread only.
#ifndef KXDIALOGS_H
#define KXDIALOGS_H

#include <QDialog>
#include <QStringList>
#include <QWidget>

class QCloseEvent;
class QShowEvent;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStringListModel;

namespace Kx {

class Language;

namespace Installer {
namespace UI {
namespace Update {

class UpdateStatus : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateStatus(QWidget* pkParent = nullptr);

    void SetProgress(int iValue, int iMaximum);
    // Shows the text with %1 replaced by the displayed name.
    void SetMessage(const QString& rkText);
    void HideSpeed();
    void SetSpeed(int iBytesPerSecond);

signals:
    // The user closed the window (close button or Escape) while it showed;
    // told once per showing.
    void Canceled();

protected:
    void showEvent(QShowEvent* pkEvent) override;
    void reject() override;

private:
    bool m_bCancelReported;
    QLabel* m_pkInfos;
    QProgressBar* m_pkProgress;
    QLabel* m_pkSpeed;
};

} // namespace Update

namespace Wizard {

class CheckConnection : public QWidget
{
    Q_OBJECT
public:
    explicit CheckConnection(QWidget* pkParent = nullptr);

    // Top-left corner that centres a window on a screen, each coordinate
    // halved towards zero (negative when the window is the larger).
    static QPoint CentredPosition(const QSize& rkScreen, const QSize& rkWindow);

private:
    QLabel* m_pkLabel;
    QProgressBar* m_pkProgress;
};

class PageIntro : public QDialog
{
    Q_OBJECT
public:
    explicit PageIntro(QWidget* pkParent = nullptr);

    // The language chosen in the list, or null when none is.
    Kx::Language* GetSelectedLanguage() const;

signals:
    void Validated();
    void Canceled();

protected:
    // Closing the window (close button, Escape) counts as Cancel.
    void closeEvent(QCloseEvent* pkEvent) override;
    void reject() override;

private slots:
    void OkClicked();
    void CancelClicked();

private:
    QStringList m_kCodes;
    QStringListModel* m_pkModel;
    QLabel* m_pkLabel;
    QComboBox* m_pkLanguages;
    QFrame* m_pkFrame;
    QPushButton* m_pkOk;
    QPushButton* m_pkCancel;
};

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx

#endif

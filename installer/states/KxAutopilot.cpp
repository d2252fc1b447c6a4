/*
 * Drives and records the installer's windows for unattended runs, set up from two environment
 * variables. A 25 ms timer and each wizard page change call look, which finds the front window and
 * a key for what it shows. A new key restarts the pause and allows one picture, taken once the
 * window is exposed, and one press of the button that moves the run on once the pause has passed.
 * Pictures are saved as numbered PNG files, each with a line of the window's visible text appended
 * to windows.txt. Message boxes go through exec instead, which pictures them and presses a button
 * after the pause.
 */
#include "KxAutopilot.h"

#include "KxDialogs.h"
#include "KxWizard.h"
#include "KxWizardPages.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtDebug>

namespace Kx {
namespace Installer {

const char* const PICTURES_VARIABLE = "KX_LAUNCHER_PICTURES";
const char* const AUTOPILOT_VARIABLE = "KX_LAUNCHER_AUTOPILOT";

using Kx::Installer::UI::Wizard::Wizard;

namespace {

// The shortest pause before the autopilot presses anything.
const int kLeastPauseMs = 250;

// The name a wizard page gets in picture files and in the key that look compares. Pages without a
// name of their own all share "page".
QString pageName(int iPage, const Wizard* pkWizard)
{
    switch (iPage)
    {
    case Wizard::PAGE_LICENSE:
        return QStringLiteral("licence");
    case Wizard::PAGE_PROGRESS:
        return QStringLiteral("download");
    case Wizard::PAGE_POST_INSTALL:
        return QStringLiteral("components");
    case Wizard::PAGE_FINISHED:
        // The page shows either the success panel or the error panel.
        return pkWizard->GetFinishedPage()->IsShowingError() ? QStringLiteral("finished-error")
                                                             : QStringLiteral("finished");
    case Wizard::PAGE_HARD_TEST:
        return QStringLiteral("hardware-test");
    default:
        return QStringLiteral("page");
    }
}

// The texts a person reads in the window: its visible labels and buttons.
QString visibleTexts(QWidget* pkWindow)
{
    QStringList kTexts;
    const QList<QWidget*> kWidgets = pkWindow->findChildren<QWidget*>();
    for (QWidget* pkWidget : kWidgets)
    {
        // isVisibleTo leaves out widgets on hidden pages without requiring the window itself to be
        // on screen.
        if (!pkWidget->isVisibleTo(pkWindow))
            continue;
        QString kText;
        if (QLabel* pkLabel = qobject_cast<QLabel*>(pkWidget))
            kText = pkLabel->text();
        else if (QAbstractButton* pkButton = qobject_cast<QAbstractButton*>(pkWidget))
            kText = pkButton->text();
        kText = kText.trimmed();
        if (!kText.isEmpty())
            kTexts << kText.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    }
    return kTexts.join(QStringLiteral(" | "));
}

} // namespace

Autopilot* Autopilot::fromEnvironment()
{
    const bool bPictures = !qEnvironmentVariableIsEmpty(PICTURES_VARIABLE);
    const bool bAutopilot = !qEnvironmentVariableIsEmpty(AUTOPILOT_VARIABLE);
    if (!bPictures && !bAutopilot)
        return nullptr;
    bool bNumber = false;
    // Examples: with the autopilot variable unset the pause is -1, so nothing is ever pressed;
    // "100" or "abc" gives 250; "800" gives 800 ms.
    int iPause = qEnvironmentVariableIntValue(AUTOPILOT_VARIABLE, &bNumber);
    if (!bAutopilot)
        iPause = -1;
    else if (!bNumber || iPause < kLeastPauseMs)
        iPause = kLeastPauseMs;
    // Without the pictures variable the folder is empty, and picture then does nothing.
    return new Autopilot(bPictures ? QString::fromLocal8Bit(qgetenv(PICTURES_VARIABLE)) : QString(), iPause);
}

Autopilot::Autopilot(const QString& rkFolder, int iPauseMs)
    : QObject(nullptr), m_kFolder(rkFolder), m_iPauseMs(iPauseMs), m_iCount(0), m_iSeenSince(0), m_bActed(false)
{
    if (!m_kFolder.isEmpty())
        QDir().mkpath(m_kFolder);
    // The timer only runs once watch starts it.
    m_kLook.setInterval(25);
    connect(&m_kLook, &QTimer::timeout, this, &Autopilot::look);
}

void Autopilot::watch(const Dialog::Installer::InstallerParts& rkParts)
{
    m_kParts = rkParts;
    // The wizard is looked at the moment it changes page, too.
    if (m_kParts.wizard)
        connect(m_kParts.wizard, &QWizard::currentIdChanged, this, &Autopilot::look);
    m_kLook.start();
}

QWidget* Autopilot::frontWindow(QString* pkName, QString* pkKey) const
{
    // A shown message box leaves the key empty in look, so the window beneath it counts as new
    // once the box closes. Its pause starts again and it is acted on again, but it is not pictured
    // again, because its key still matches the last picture.
    if (QApplication::activeModalWidget() && qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        return nullptr;   // boxes are looked after where they are shown
    Wizard* pkWizard = m_kParts.wizard;
    if (pkWizard && pkWizard->isVisible())
    {
        *pkName = pageName(pkWizard->currentId(), pkWizard);
        QAbstractButton* pkNext = pkWizard->button(QWizard::NextButton);
        *pkKey = *pkName + (pkNext->isVisible() && pkNext->isEnabled() ? QStringLiteral("|next") : QString());
        return pkWizard;
    }
    if (m_kParts.languageDialog && m_kParts.languageDialog->isVisible())
    {
        *pkName = *pkKey = QStringLiteral("language");
        return m_kParts.languageDialog;
    }
    if (m_kParts.progress && m_kParts.progress->isVisible())
    {
        *pkName = QStringLiteral("update");
        const QLabel* pkInfos = m_kParts.progress->findChild<QLabel*>(QStringLiteral("m_lInfos"));
        *pkKey = *pkName + QLatin1Char('|') + (pkInfos ? pkInfos->text() : QString());
        return m_kParts.progress;
    }
    if (m_kParts.connectionPage && m_kParts.connectionPage->isVisible())
    {
        *pkName = *pkKey = QStringLiteral("connection");
        return m_kParts.connectionPage;
    }
    return nullptr;
}

void Autopilot::look()
{
    QString kName;
    QString kKey;
    QWidget* pkWindow = frontWindow(&kName, &kKey);
    const qint64 iNow = QDateTime::currentMSecsSinceEpoch();
    // Any change of key, including to or from no window, restarts the pause and allows one more
    // action.
    if (kKey != m_kSeenKey)
    {
        m_kSeenKey = kKey;
        m_iSeenSince = iNow;
        m_bActed = false;
    }
    if (!pkWindow)
        return;
    // A window is pictured as soon as it is on the screen, drawn first:
    // some pages show only for a moment.
    if (kKey != m_kShownKey && pkWindow->windowHandle() && pkWindow->windowHandle()->isExposed())
    {
        pkWindow->repaint();
        m_kShownKey = kKey;
        picture(pkWindow, kName);
    }
    // With the timer firing every 25 ms and a 250 ms pause, the action comes on the first look at
    // least 250 ms after the key changed. A pause of -1 never acts.
    if (m_iPauseMs >= 0 && !m_bActed && iNow - m_iSeenSince >= m_iPauseMs)
    {
        m_bActed = true;
        act(pkWindow);
    }
}

void Autopilot::act(QWidget* pkWindow)
{
    if (pkWindow == m_kParts.wizard)
    {
        Wizard* pkWizard = m_kParts.wizard;
        QAbstractButton* pkButton = nullptr;
        // Only these four pages are pressed. The download page and any other page are left alone,
        // and the update and connection windows are never pressed.
        switch (pkWizard->currentId())
        {
        case Wizard::PAGE_LICENSE:
        case Wizard::PAGE_POST_INSTALL:
            pkButton = pkWizard->button(QWizard::NextButton);
            break;
        case Wizard::PAGE_FINISHED:
        case Wizard::PAGE_HARD_TEST:
            pkButton = pkWizard->button(QWizard::FinishButton);
            break;
        default:
            break;
        }
        if (pkButton && pkButton->isVisible() && pkButton->isEnabled())
        {
            qDebug().noquote() << "Autopilot: presses" << pkButton->text();
            pkButton->click();
        }
    }
    else if (pkWindow == m_kParts.languageDialog)
    {
        // The language dialog is accepted through its child named m_bOk, keeping whatever language
        // it has selected.
        if (QAbstractButton* pkOk = pkWindow->findChild<QAbstractButton*>(QStringLiteral("m_bOk")))
            pkOk->click();
    }
}

void Autopilot::picture(QWidget* pkWindow, const QString& rkName)
{
    if (m_kFolder.isEmpty())
        return;
    QImage kImage;
    QScreen* pkScreen = pkWindow->screen();
    // On a real screen the grab is taken from the screen over the window's frame, title bar
    // included. On the offscreen platform, or for a window without a screen, only the widget's own
    // drawing is grabbed.
    if (pkScreen && QGuiApplication::platformName() != QLatin1String("offscreen"))
    {
        const QRect kFrame = pkWindow->frameGeometry();
        kImage = pkScreen->grabWindow(0, kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height()).toImage();
    }
    else
    {
        kImage = pkWindow->grab().toImage();
    }
    ++m_iCount;
    // Example: the third picture, taken of the licence page, is 03-licence.png. Counts above 99
    // get three digits.
    const QString kBase = QStringLiteral("%1-%2").arg(m_iCount, 2, 10, QLatin1Char('0')).arg(rkName);
    kImage.save(m_kFolder + QLatin1Char('/') + kBase + QStringLiteral(".png"));
    // Opened for appending, so lines from earlier runs into the same folder are kept.
    QFile kTranscript(m_kFolder + QStringLiteral("/windows.txt"));
    if (kTranscript.open(QIODevice::Append))
    {
        kTranscript.write((kBase + QStringLiteral(": ") + pkWindow->windowTitle() + QStringLiteral(" | ")
                              + visibleTexts(pkWindow) + QLatin1Char('\n')).toUtf8());
        kTranscript.close();
    }
}

int Autopilot::exec(QMessageBox& rkBox)
{
    QPointer<QMessageBox> kBox(&rkBox);
    // The picture waits 100 ms so the box has been shown and drawn. Both timers have the box as
    // their context, so neither fires after the box is gone.
    QTimer::singleShot(100, &rkBox, [this, kBox] {
        if (kBox)
            picture(kBox, QStringLiteral("box"));
    });
    // A box that waits for another run ends by itself.
    if (m_iPauseMs >= 0 && !rkBox.property(WAITING_BOX).toBool())
    {
        // The default button, or else the escape button, is clicked once after the pause. A box
        // with neither is left open.
        QTimer::singleShot(m_iPauseMs, &rkBox, [kBox] {
            if (!kBox)
                return;
            QAbstractButton* pkButton = kBox->defaultButton();
            if (!pkButton)
                pkButton = kBox->escapeButton();
            if (pkButton)
                pkButton->click();
        });
    }
    // Both timers were started before exec, so they fire inside the box's own event loop, and exec
    // returns the result as if a person had pressed the button.
    return rkBox.exec();
}

} // namespace Installer
} // namespace Kx

/*
 * Writes the Launcher's log lines and runs every message box through one replaceable provider. A
 * report logs its text first, then picks the box kind from the level. Each box goes through
 * prepareMessageBox for a common look and then through the global provider, whose default just
 * calls QMessageBox::exec. The provider pointer and the displayed-name source are file-level state
 * shared by all calls, so a provider set with setMessageBoxProvider sees every box until it is
 * replaced.
 */
#include "KxMessages.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

namespace Kx {
namespace Installer {

namespace {

class DefaultMessageBoxProvider : public IMessageBoxProvider
{
public:
    int exec(QMessageBox& rkBox) override { return rkBox.exec(); }
};

DefaultMessageBoxProvider g_kDefaultProvider;
// Never null, because a null argument to setMessageBoxProvider puts the default back. Every exec
// call below can therefore use it without a check.
IMessageBoxProvider* g_pkProvider = &g_kDefaultProvider;
DisplayedNameSource g_pfnDisplayedName = nullptr;

// Shared by the four show functions. It builds the box on the stack, so the box lives only for the
// exec call, and it returns whatever the provider returns.
int showBox(QWidget* pkParent, QMessageBox::Icon eIcon, const QString& rkTitle,
    const QString& rkText, QMessageBox::StandardButtons eButtons,
    QMessageBox::StandardButton eDefaultButton)
{
    QMessageBox kBox(pkParent);
    prepareMessageBox(&kBox, eIcon, rkTitle, rkText, eDefaultButton);
    kBox.setStandardButtons(eButtons);
    // prepareMessageBox chose the default before any button existed, so it is set again now that
    // setStandardButtons has made the buttons.
    if (eDefaultButton != QMessageBox::NoButton)
        kBox.setDefaultButton(eDefaultButton);
    return g_pkProvider->exec(kBox);
}

} // namespace

IMessageBoxProvider::~IMessageBoxProvider() = default;

void setMessageBoxProvider(IMessageBoxProvider* pkProvider)
{
    g_pkProvider = pkProvider ? pkProvider : &g_kDefaultProvider;
}

IMessageBoxProvider* getMessageBoxProvider()
{
    return g_pkProvider;
}

void setDisplayedNameSource(DisplayedNameSource pfnSource)
{
    g_pfnDisplayedName = pfnSource;
}

QString reportTitle()
{
    if (g_pfnDisplayedName)
        return g_pfnDisplayedName();
    return QGuiApplication::applicationDisplayName();
}

QString levelName(int iLevel)
{
    switch (iLevel)
    {
    case LEVEL_INFORMATION: return QStringLiteral("Information");
    case LEVEL_WARNING: return QStringLiteral("Warning");
    case LEVEL_ERROR: return QStringLiteral("Error");
    case LEVEL_FATAL: return QStringLiteral("Fatal error");
    default: return QString();
    }
}

QString formatLogLine(int iLevel, int iCode, const QString& rkText, const QDateTime& rkUtc)
{
    // The C locale keeps the digits and pattern the same whatever the user's locale, and toUTC
    // converts a local time first. Level 2, code 310 and text "X" at 17:47:00 UTC on 2008-09-16
    // give "[Error][2008-09-16T17:47:00] 310 X"; an unknown level gives "[]".
    const QString kStamp = QLocale::c().toString(rkUtc.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return QLatin1Char('[') + levelName(iLevel) + QLatin1String("][") + kStamp
        + QLatin1String("] ") + QString::number(iCode) + QLatin1Char(' ') + rkText;
}

void logMessage(int iLevel, int iCode, const QString& rkText)
{
    const QString kLine = formatLogLine(iLevel, iCode, rkText, QDateTime::currentDateTimeUtc());
    // The line goes in as a "%s" argument, so a "%" in the text is not read as a format directive.
    qDebug("%s", kLine.toLocal8Bit().constData());
}

void report(int iLevel, int iCode, const QString& rkBoxText, const QString& rkLogText)
{
    // The log line is written before the box, so it is in the log even while the modal box waits.
    logMessage(iLevel, iCode, rkLogText);
    const QString kTitle = reportTitle();
    switch (iLevel)
    {
    case LEVEL_INFORMATION:
        showInformation(nullptr, kTitle, rkBoxText, QMessageBox::Ok, QMessageBox::Ok);
        break;
    case LEVEL_WARNING:
        showWarning(nullptr, kTitle, rkBoxText, QMessageBox::Ok, QMessageBox::Ok);
        break;
    case LEVEL_ERROR:
    case LEVEL_FATAL:
        showCritical(nullptr, kTitle, rkBoxText, QMessageBox::Ok, QMessageBox::Ok);
        break;
    // Levels outside 0 to 3 are logged but show nothing.
    default:
        break;
    }
}

void reportText(int iLevel, int iCode, const QString& rkText)
{
    report(iLevel, iCode, rkText, rkText);
}

void reportUncoded(int iLevel, const QString& rkBoxText, const QString& rkLogText)
{
    report(iLevel, 0, rkBoxText, rkLogText);
}

void prepareMessageBox(QMessageBox* pkBox, QMessageBox::Icon eIcon, const QString& rkTitle,
    const QString& rkText, QMessageBox::StandardButton eDefaultButton)
{
    if (!pkBox)
        return;
    pkBox->setIcon(eIcon);
    pkBox->setWindowTitle(rkTitle);
    pkBox->setText(rkText);
    if (eDefaultButton != QMessageBox::NoButton)
        pkBox->setDefaultButton(eDefaultButton);
    pkBox->setWindowIcon(QIcon(QStringLiteral(":/installer/icons/logo32x32.png")));
    pkBox->setWindowModality(Qt::ApplicationModal);
}

void showPlainMessage(QWidget* pkParent, const QString& rkTitle, const QString& rkText)
{
    QMessageBox kBox(pkParent);
    prepareMessageBox(&kBox, QMessageBox::Information, rkTitle, rkText, QMessageBox::Ok);
    kBox.setStandardButtons(QMessageBox::Ok);
    kBox.setDefaultButton(QMessageBox::Ok);
    // prepareMessageBox needs an icon kind, so the Information icon it set is taken away here.
    kBox.setIcon(QMessageBox::NoIcon);
    g_pkProvider->exec(kBox);
}

int showCritical(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons, QMessageBox::StandardButton eDefaultButton)
{
    return showBox(pkParent, QMessageBox::Critical, rkTitle, rkText, eButtons, eDefaultButton);
}

int showInformation(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons, QMessageBox::StandardButton eDefaultButton)
{
    return showBox(pkParent, QMessageBox::Information, rkTitle, rkText, eButtons, eDefaultButton);
}

int showQuestion(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons, QMessageBox::StandardButton eDefaultButton)
{
    return showBox(pkParent, QMessageBox::Question, rkTitle, rkText, eButtons, eDefaultButton);
}

int showWarning(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons, QMessageBox::StandardButton eDefaultButton)
{
    return showBox(pkParent, QMessageBox::Warning, rkTitle, rkText, eButtons, eDefaultButton);
}

void setButtonTexts(QMessageBox* pkBox, const QString& rkOkText, const QString& rkNoText,
    const QString& rkCancelText)
{
    if (!pkBox)
        return;
    QMessageBox::StandardButtons eButtons = QMessageBox::Ok;
    if (!rkNoText.isEmpty())
        eButtons |= QMessageBox::No;
    if (!rkCancelText.isEmpty())
        eButtons |= QMessageBox::Cancel;
    pkBox->setStandardButtons(eButtons);
    // Ok is always among the buttons just set, so this lookup cannot return null. No and Cancel
    // exist only with a non-empty text, so they are checked.
    pkBox->button(QMessageBox::Ok)->setText(rkOkText);
    if (QAbstractButton* pkNo = pkBox->button(QMessageBox::No))
        pkNo->setText(rkNoText);
    if (QAbstractButton* pkCancel = pkBox->button(QMessageBox::Cancel))
        pkCancel->setText(rkCancelText);
}

int askWithButtonTexts(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    const QString& rkOkText, const QString& rkNoText, const QString& rkCancelText,
    QMessageBox::StandardButton eDefaultButton)
{
    QMessageBox kBox(pkParent);
    prepareMessageBox(&kBox, QMessageBox::Question, rkTitle, rkText, eDefaultButton);
    setButtonTexts(&kBox, rkOkText, rkNoText, rkCancelText);
    // Setting the buttons drops the default chosen before they existed.
    if (eDefaultButton != QMessageBox::NoButton && kBox.button(eDefaultButton))
        kBox.setDefaultButton(eDefaultButton);
    return g_pkProvider->exec(kBox);
}

const char* const WAITING_BOX = "kxWaiting";

int showWaiting(const QString& rkTitle, const QString& rkText, const std::function<bool(QString*)>& rkStillWaiting)
{
    QString kText = rkText;
    // The callback is asked once before any box appears. A wait that is already over returns Ok
    // without showing anything, and the callback may change the text the box opens with.
    if (!rkStillWaiting(&kText))
        return QMessageBox::Ok;
    QMessageBox kBox;
    prepareMessageBox(&kBox, QMessageBox::Information, rkTitle, kText, QMessageBox::NoButton);
    kBox.setStandardButtons(QMessageBox::Cancel);
    kBox.setProperty(WAITING_BOX, true);
    QTimer kPoll;
    kPoll.setInterval(200);
    bool bOver = false;
    // The box is the connection's context, so the connection goes when the box does. Each poll
    // hands the callback the box's current text to rewrite.
    QObject::connect(&kPoll, &QTimer::timeout, &kBox, [&] {
        QString kNow = kBox.text();
        if (rkStillWaiting(&kNow))
        {
            if (kNow != kBox.text())
                kBox.setText(kNow);
            return;
        }
        kPoll.stop();
        bOver = true;
        // Ending the box with Ok leaves exec; bOver records that the wait, not the person, ended
        // it.
        kBox.done(QMessageBox::Ok);
    });
    kPoll.start();
    g_pkProvider->exec(kBox);
    // Stopped so the timer cannot fire again once exec has returned.
    kPoll.stop();
    // The result comes from bOver, not from exec's return value, so a box closed any other way
    // counts as cancelled.
    return bOver ? int(QMessageBox::Ok) : int(QMessageBox::Cancel);
}

} // namespace Installer
} // namespace Kx

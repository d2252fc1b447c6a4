// How the Launcher tells the user and the log about outcomes: one log-line
// writer, report functions that log and then show a box chosen by level, and
// message-box functions that give every box the same look. GUI thread only.
//
// Every box is run through one message-box provider; the default one runs
// the box modally (QMessageBox::exec). Tests install their own provider to
// see each box and answer it.
#ifndef KXMESSAGES_H
#define KXMESSAGES_H

#include <QDateTime>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace Kx {
namespace Installer {

// Report levels.
enum ReportLevel
{
    LEVEL_INFORMATION = 0,
    LEVEL_WARNING = 1,
    LEVEL_ERROR = 2,
    LEVEL_FATAL = 3
};

// "Information", "Warning", "Error", "Fatal error"; empty for other levels.
QString levelName(int iLevel);

// "[" level name "][" UTC date-time "] " code " " text, the date-time as
// yyyy-MM-ddTHH:mm:ss (for example 2008-09-16T17:47:00).
QString formatLogLine(int iLevel, int iCode, const QString& rkText, const QDateTime& rkUtc);

// Writes one log line, stamped with the current UTC time, as one debug
// message (standard error unless a message handler is installed).
void logMessage(int iLevel, int iCode, const QString& rkText);

// logMessage, then for levels 0 to 3 a modal box without parent: title the
// displayed name, the box text, one OK button (the default); information
// (0), warning (1) or critical (2, 3). Other levels show no box.
void report(int iLevel, int iCode, const QString& rkBoxText, const QString& rkLogText);
// report with one text for the box and the log.
void reportText(int iLevel, int iCode, const QString& rkText);
// report with code 0.
void reportUncoded(int iLevel, const QString& rkBoxText, const QString& rkLogText);

// Sets, in this order, the icon, the window title, the text, the default
// button, the window icon ":/installer/icons/logo32x32.png" and
// application-modal modality.
void prepareMessageBox(QMessageBox* pkBox, QMessageBox::Icon eIcon, const QString& rkTitle,
    const QString& rkText, QMessageBox::StandardButton eDefaultButton);

// A box without icon and with one OK button.
void showPlainMessage(QWidget* pkParent, const QString& rkTitle, const QString& rkText);

// Boxes of the given kind and buttons; each returns the button pressed.
int showCritical(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons = QMessageBox::Ok,
    QMessageBox::StandardButton eDefaultButton = QMessageBox::NoButton);
int showInformation(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons = QMessageBox::Ok,
    QMessageBox::StandardButton eDefaultButton = QMessageBox::NoButton);
int showQuestion(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons = QMessageBox::Ok,
    QMessageBox::StandardButton eDefaultButton = QMessageBox::NoButton);
int showWarning(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    QMessageBox::StandardButtons eButtons = QMessageBox::Ok,
    QMessageBox::StandardButton eDefaultButton = QMessageBox::NoButton);

// Buttons OK, plus No when its text is not empty, plus Cancel when its text
// is not empty; each present button gets its text.
void setButtonTexts(QMessageBox* pkBox, const QString& rkOkText, const QString& rkNoText,
    const QString& rkCancelText);

// A question box with the buttons of setButtonTexts; returns the button
// pressed.
int askWithButtonTexts(QWidget* pkParent, const QString& rkTitle, const QString& rkText,
    const QString& rkOkText, const QString& rkNoText, const QString& rkCancelText,
    QMessageBox::StandardButton eDefaultButton);

// A box with one Cancel button that stays while rkStillWaiting answers
// true; it is asked every 200 ms and may change the box's text through its
// argument. QMessageBox::Ok once the wait is over, QMessageBox::Cancel when
// the person cancelled. Providers meet it with the property WAITING_BOX set:
// running it with exec waits.
extern const char* const WAITING_BOX;
int showWaiting(const QString& rkTitle, const QString& rkText, const std::function<bool(QString*)>& rkStillWaiting);

// Runs prepared boxes. The provider is not owned.
class IMessageBoxProvider
{
public:
    virtual ~IMessageBoxProvider();
    // Shows the box and returns the button pressed (a StandardButton).
    virtual int exec(QMessageBox& rkBox) = 0;
};

// Replaces the provider; null restores the default (QMessageBox::exec).
void setMessageBoxProvider(IMessageBoxProvider* pkProvider);
IMessageBoxProvider* getMessageBoxProvider();

// Where the report boxes take their title from: the application object's
// displayed name. The Launcher sets the source once its application object
// exists; until then (and with a null source) the title is the Qt
// application's display name.
typedef QString (*DisplayedNameSource)();
void setDisplayedNameSource(DisplayedNameSource pfnSource);
QString reportTitle();

} // namespace Installer
} // namespace Kx

#endif

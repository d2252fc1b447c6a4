// For demonstrations and for runs without a person at the screen.
//
// KX_LAUNCHER_PICTURES=<folder>: every window the Launcher shows (the
// wizard's pages, the connection and update windows, message boxes) is
// grabbed from the screen into that folder once it has settled, as
// NN-<window>.png, and its visible texts are appended to
// "<folder>/windows.txt", one line per picture.
//
// KX_LAUNCHER_AUTOPILOT=<pause in ms>: the Launcher answers itself as a
// person who agrees with everything would: after the pause, each wizard
// page's forward button (Next, Finish) and each box's default button are
// pressed. The machine sees the same button signals a click gives.
//
// Neither changes what the Launcher does otherwise. GUI thread only.
#ifndef KXAUTOPILOT_H
#define KXAUTOPILOT_H

#include "KxInstallerMachine.h"
#include "KxMessages.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace Kx {
namespace Installer {

extern const char* const PICTURES_VARIABLE;    // "KX_LAUNCHER_PICTURES"
extern const char* const AUTOPILOT_VARIABLE;   // "KX_LAUNCHER_AUTOPILOT"

class Autopilot : public QObject, public IMessageBoxProvider
{
    Q_OBJECT
public:
    // Null when neither variable is set.
    static Autopilot* fromEnvironment();

    // Follows the windows of a built machine.
    void watch(const Dialog::Installer::InstallerParts& rkParts);

    // Boxes: pictured and, with the autopilot on, answered.
    int exec(QMessageBox& rkBox) override;

private:
    Autopilot(const QString& rkFolder, int iPauseMs);
    void look();
    // The window now in front and what it shows, as a key that changes
    // whenever a person would see something new.
    QWidget* frontWindow(QString* pkName, QString* pkKey) const;
    void picture(QWidget* pkWindow, const QString& rkName);
    void act(QWidget* pkWindow);

    QString m_kFolder;
    int m_iPauseMs;
    int m_iCount;
    Dialog::Installer::InstallerParts m_kParts;
    QTimer m_kLook;
    QString m_kShownKey;    // the last window pictured
    QString m_kSeenKey;     // the window seen at the last look
    qint64 m_iSeenSince;
    bool m_bActed;
};

} // namespace Installer
} // namespace Kx

#endif

// Helpers of the Launcher window tests.
#ifndef KXUITESTSUPPORT_H
#define KXUITESTSUPPORT_H

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

class QImage;

namespace KxUiTest {

// The displayed name and install folder the windows show in these tests.
extern const char* const kDisplayedName;
extern const char* const kInstallFolder;

// Installs the application translator with the English catalogue and sets
// the displayed-name and install-folder sources.
void installCatalogues();
// Loads the catalogue of the code ("en", "it") into the translator.
void loadLanguage(const QString& rkCode);

// Shows the window and waits (bounded) until it is on screen.
bool showAndExpose(QWidget* pkWindow);
// What the screen shows of the window (its frame included when the window
// manager draws one): a grab from the screen, not the widget's own paint.
QImage grabFromScreen(QWidget* pkWindow);
// Saves the picture under the build tree's artefact folder for a person to
// look at; returns the path.
QString saveArtefact(const QImage& rkImage, const QString& rkName);
// Number of distinct colours (capped), to tell a drawn window from a blank.
int distinctColours(const QImage& rkImage, int iCap = 64);

// The child widget of that object name and type; null when there is none.
template <class T>
T* child(QWidget* pkParent, const char* pcName)
{
    return pkParent->findChild<T*>(QString::fromLatin1(pcName));
}

// Every test starts and ends with the English catalogue and the C locale.
class EnglishTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace KxUiTest

#endif

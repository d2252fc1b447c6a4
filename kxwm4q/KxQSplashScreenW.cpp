/*
 * Wraps QSplashScreen so that mouse presses reach the base class, which hides the splash, only
 * after SetHideOnMousePressEnabled(true); both constructors start with the flag false.
 */
#include "KxQSplashScreenW.h"

#include <QMouseEvent>

namespace KxWm4
{

QSplashScreenW::QSplashScreenW(const QPixmap& rkPixmap, Qt::WindowFlags eFlags)
    : QSplashScreen(rkPixmap, eFlags), m_bHideOnMousePress(false)
{
}

QSplashScreenW::QSplashScreenW(QWidget* pkParent, const QPixmap& rkPixmap,
    Qt::WindowFlags eFlags)
    : QSplashScreen(rkPixmap, eFlags), m_bHideOnMousePress(false)
{
    // Qt's parent-taking constructor is deprecated; the splash keeps its
    // window flags under the parent.
    if (pkParent)
    {
        setParent(pkParent, windowFlags());
    }
}

void QSplashScreenW::SetHideOnMousePressEnabled(bool bEnabled)
{
    m_bHideOnMousePress = bEnabled;
}

bool QSplashScreenW::IsHideOnMousePressEnabled() const
{
    return m_bHideOnMousePress;
}

void QSplashScreenW::mousePressEvent(QMouseEvent* pkEvent)
{
    if (m_bHideOnMousePress)
    {
        QSplashScreen::mousePressEvent(pkEvent);
    }
    else
    {
        // An ignored event propagates to the parent widget instead of closing the splash.
        pkEvent->ignore();
    }
}

}

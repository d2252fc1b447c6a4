/*
 * Checks that a QSplashScreenW ignores clicks until hide-on-press is turned on, and that giving it
 * a parent still leaves it a separate splash window.
 */
#include "KxQSplashScreenW.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

namespace
{
void Click(QWidget& rkWidget)
{
    // The press is delivered directly with sendEvent, so the widget handles it before the next
    // line and no event loop has to run.
    QMouseEvent kPress(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rkWidget, &kPress);
}
}

TEST(QSplashScreenW, ClickHidesOnlyWhenEnabled)
{
    QPixmap kPixmap(40, 30);
    kPixmap.fill(Qt::gray);
    KxWm4::QSplashScreenW kSplash(kPixmap);
    EXPECT_FALSE(kSplash.IsHideOnMousePressEnabled());
    kSplash.show();
    Click(kSplash);
    EXPECT_TRUE(kSplash.isVisible());

    kSplash.SetHideOnMousePressEnabled(true);
    EXPECT_TRUE(kSplash.IsHideOnMousePressEnabled());
    Click(kSplash);
    EXPECT_FALSE(kSplash.isVisible());
}

TEST(QSplashScreenW, ParentKeepsItASplashWindow)
{
    QWidget kParent;
    KxWm4::QSplashScreenW kSplash(&kParent, QPixmap(10, 10));
    EXPECT_EQ(kSplash.parentWidget(), &kParent);
    EXPECT_TRUE(kSplash.isWindow());
    EXPECT_TRUE(kSplash.windowFlags().testFlag(Qt::SplashScreen));
    EXPECT_FALSE(kSplash.IsHideOnMousePressEnabled());
}

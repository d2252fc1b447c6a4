// A splash screen that a click hides only when asked to.
#pragma once

#include <QPixmap>
#include <QSplashScreen>

namespace KxWm4
{

class QSplashScreenW : public QSplashScreen
{
    Q_OBJECT

public:
    explicit QSplashScreenW(const QPixmap& rkPixmap = QPixmap(),
        Qt::WindowFlags eFlags = Qt::WindowFlags());
    explicit QSplashScreenW(QWidget* pkParent, const QPixmap& rkPixmap = QPixmap(),
        Qt::WindowFlags eFlags = Qt::WindowFlags());

    // Off by default: clicks are ignored.
    void SetHideOnMousePressEnabled(bool bEnabled);
    bool IsHideOnMousePressEnabled() const;

protected:
    void mousePressEvent(QMouseEvent* pkEvent) override;

    bool m_bHideOnMousePress;
};

}

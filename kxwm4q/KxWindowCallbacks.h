// Callback interfaces between the augmented-reality window and the
// application that embeds it.
#pragma once

namespace KxWm4
{
class ARAvatar;
}

namespace Wm4
{
class Renderer;
}

namespace Kx
{

// Implemented by the window that draws the head model.
class IAvatarHolder
{
public:
    virtual void SetAvatar(KxWm4::ARAvatar* pkAvatar) = 0;

protected:
    // Not deleted through this interface.
    ~IAvatarHolder() = default;
};

// Key listener of a window. The window that it is registered with owns it
// and deletes it when the window goes.
class IKeyEvent
{
public:
    virtual ~IKeyEvent();
    // The character of a key press; the default does nothing and answers true.
    virtual bool OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers);
    // The Qt key code of a key press; the default does nothing and answers true.
    virtual bool OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers);
};

// Told when a window rebuilds its renderer: false with the old renderer
// before its resources go, true with the new one once it is ready.
class IOnRunTimeResizable
{
public:
    virtual void OnRunTimeResize(Wm4::Renderer* pkRenderer, bool bCreated) = 0;

protected:
    ~IOnRunTimeResizable() = default;
};

// Asked before a window closes.
class IWindowToClose
{
public:
    virtual void OnClose() = 0;
    virtual bool CanClose() = 0;

protected:
    ~IWindowToClose() = default;
};

}

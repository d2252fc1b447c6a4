/*
 * Gives IKeyEvent its virtual destructor and default key handlers, which ignore every key and
 * answer true.
 */
#include "KxWindowCallbacks.h"

namespace Kx
{

IKeyEvent::~IKeyEvent()
{
}

bool IKeyEvent::OnKeyDown(unsigned char, int, int, unsigned int)
{
    return true;
}

bool IKeyEvent::OnSpecialKeyDown(int, int, int, unsigned int)
{
    return true;
}

}

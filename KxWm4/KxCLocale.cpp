/*
 * Builds the C locale object on first call, then returns it.
 */
#include "KxCLocale.h"

namespace KxWm4
{

locale_t GetCLocale()
{
    static locale_t s_kLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return s_kLocale;
}

}

/*
 * Reads and writes numbers in the C locale through a POSIX locale object made once on first use.
 * CNumericScope switches only the calling thread with uselocale and restores its previous setting.
 * When that object cannot be made, every function falls back to the current locale.
 */
#include "KxCaptureLocale.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace KxCapture
{

namespace
{
locale_t CLocale()
{
    static locale_t s_kLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return s_kLocale;
}
}

CNumericScope::CNumericScope()
    : m_pvPrevious(nullptr)
{
    locale_t kC = CLocale();
    if (kC != (locale_t)0)
    {
        m_pvPrevious = uselocale(kC);
    }
}

CNumericScope::~CNumericScope()
{
    if (m_pvPrevious)
    {
        uselocale(static_cast<locale_t>(m_pvPrevious));
    }
}

double CStringToDouble(const char* acText)
{
    if (!acText)
    {
        return 0.0;
    }
    locale_t kC = CLocale();
    if (kC == (locale_t)0)
    {
        return strtod(acText, nullptr);
    }
    return strtod_l(acText, nullptr, kC);
}

// vsnprintf cuts the text to fit: a size of 8 with "%f" and 3.5 gives "3.50000".
std::string CFormat(size_t uiBufferSize, const char* acFormat, ...)
{
    if (uiBufferSize == 0)
    {
        return std::string();
    }
    std::vector<char> kBuffer(uiBufferSize, '\0');
    CNumericScope kScope;
    va_list kArgs;
    va_start(kArgs, acFormat);
    vsnprintf(kBuffer.data(), uiBufferSize, acFormat, kArgs);
    va_end(kArgs);
    return std::string(kBuffer.data());
}

}

// Numbers in descriptions, logs and reports are read and written in the C
// locale whatever the process locale is (Qt sets it from the environment).
#pragma once

#include <string>

namespace KxCapture
{

// While alive, the calling thread formats and parses numbers in the C
// locale; the previous thread locale comes back at destruction.
class CNumericScope
{
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    void* m_pvPrevious;
};

// strtod in the C locale (leading blanks and trailing text allowed, as
// atof); 0 when nothing converts.
double CStringToDouble(const char* acText);

// printf-style formatting in the C locale into a buffer of the given size
// (the text is cut to fit); returns the formatted text.
std::string CFormat(size_t uiBufferSize, const char* acFormat, ...)
    __attribute__((format(printf, 2, 3)));

}

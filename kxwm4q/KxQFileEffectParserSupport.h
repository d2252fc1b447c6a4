// What the files of the effect-file parser share: the levels of its log
// messages, the names of the format's elements and attributes, and the text
// of an element.
#pragma once

#include "KxQFileEffectParser.h"

#include <QDomElement>
#include <QString>

namespace KxWm4
{
namespace EffectFileSupport
{

enum
{
    LOG_INFO = 1,
    LOG_WARNING = 2,
    LOG_ERROR = 3
};

inline const char* Tag(int i)
{
    return QFileEffectParser::ms_acTags[i];
}

inline const char* Attr(int i)
{
    return QFileEffectParser::ms_acAttributes[i];
}

// The data of the first child when it is text; empty otherwise.
inline QString ElementText(const QDomElement& rkElement)
{
    QDomNode kChild = rkElement.firstChild();
    return !kChild.isNull() && kChild.isText() ? kChild.toText().data() : QString();
}

}
}

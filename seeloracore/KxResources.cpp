/*
 * Maps each ResId to its file name and the App module folder it sits in, and resolves those rows
 * to paths through the current App. Without a current App object, GetResFullName and DoAllResExist
 * cannot run. DoAllResExist uses the absolute paths, so it follows the PathRoot setting of that
 * object.
 */
#include "KxResources.h"

#include "KxLogHandler.h"
#include "KxQUtils.h"

#include <QFileInfo>

namespace Kx
{

ResDesc::ResDesc()
    : m_eModuleType(App::MT_QUANTITY)
{
}

ResDesc::ResDesc(App::ModuleType eModuleType, const QString& rkName)
    : m_eModuleType(eModuleType), m_sName(rkName)
{
}

// Rows must follow the ResId order: lookups index by the enum value.
const ResDesc m_akResDesc[RI_QUANTITY] =
{
    ResDesc(App::MT_HELP_LANGUAGE, QStringLiteral("intro.wmv")),
    ResDesc(App::MT_DATA_KXOF, QStringLiteral("defheaddata.kxof")),
    ResDesc(App::MT_DATA_KXOF, QStringLiteral("ga.kxof")),
    ResDesc(App::MT_DATA_KXOF, QStringLiteral("womandata.kxof")),
    ResDesc(App::MT_DATA_VIDEO, QStringLiteral("woman.avi")),
    ResDesc(App::MT_DATA_KXOF, QStringLiteral("mandata.kxof")),
    ResDesc(App::MT_DATA_VIDEO, QStringLiteral("man.avi")),
    ResDesc(App::MT_HELP_LANGUAGE, QStringLiteral("mirror.wmv")),
    ResDesc(App::MT_HELP_LANGUAGE, QStringLiteral("align.wmv"))
};

namespace
{
bool IsInTable(ResId eId)
{
    // The casts reject negative values and values from RI_QUANTITY up, such as a ResId cast from 9
    // or -1.
    return (int)eId >= 0 && (int)eId < RI_QUANTITY;
}
}

QString GetResName(ResId eId)
{
    return IsInTable(eId) ? m_akResDesc[eId].m_sName : QString();
}

QString GetResFullName(ResId eId, bool bAbsolute)
{
    if (!IsInTable(eId))
    {
        return QString();
    }
    const ResDesc& rkDesc = m_akResDesc[eId];
    // Relative or absolute depending on bAbsolute, as GetModulePath returns it for the row's
    // module type.
    return KxWm4::QUtils::ConcatPath(
        App::Get().GetModulePath(rkDesc.m_eModuleType, bAbsolute), rkDesc.m_sName);
}

bool DoAllResExist(bool bAll)
{
    for (int i = 0; i < RI_QUANTITY; ++i)
    {
        // With bAll false, 7 of the 9 rows are checked.
        if (!bAll && (i == RI_MAN_DATA || i == RI_MAN_VIDEO))
        {
            continue;
        }
        const ResId eId = (ResId)i;
        // isFile is false for a folder of that name as well as for a missing path.
        if (!QFileInfo(GetResFullName(eId, true)).isFile())
        {
            KxWm4::LogHandler::Get()->Log(4, "Res %s not found",
                GetResName(eId).toLocal8Bit().constData());
            return false;
        }
    }
    return true;
}

}

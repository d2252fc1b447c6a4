// The data files the try-on application needs below the install folder.
#pragma once

#include "KxApp.h"

#include <QString>

namespace Kx
{

struct ResDesc
{
    ResDesc();
    ResDesc(App::ModuleType eModuleType, const QString& rkName);
    ResDesc(const ResDesc&) = default;
    ResDesc& operator=(const ResDesc&) = default;

    App::ModuleType m_eModuleType;
    QString m_sName;
};

enum ResId
{
    RI_INTRO_VIDEO,
    RI_DEFAULT_HEAD_DATA,
    RI_GA_DATA,
    RI_WOMAN_DATA,
    RI_WOMAN_VIDEO,
    RI_MAN_DATA,        // optional
    RI_MAN_VIDEO,       // optional
    RI_MIRROR_VIDEO,
    RI_ALIGN_VIDEO,
    RI_QUANTITY
};

// Folder and file name of every data file, indexed by ResId.
extern const ResDesc m_akResDesc[RI_QUANTITY];

// The file name of the row; empty for an id outside the table.
QString GetResName(ResId eId);
// The row's folder of the current application object joined with the file
// name; empty for an id outside the table.
QString GetResFullName(ResId eId, bool bAbsolute);
// Checks that the data files exist below "PathRoot", the optional ones only
// when bAll is set. The first missing file is logged (level 4) and ends the
// check with false.
bool DoAllResExist(bool bAll);

}

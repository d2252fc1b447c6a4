#include "KxQFileEffectParser.h"

#include "KxLogHandler.h"
#include "KxQFileEffectBatch.h"
#include "KxQXmlInput.h"
#include "KxShaderEffects.h"
#include "KxStringUtils.h"

#include "Wm4AlphaState.h"
#include "Wm4Controller.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4Math.h"
#include "Wm4Spatial.h"
#include "Wm4System.h"
#include "Wm4TexturedVLightingEffect.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <sys/stat.h>

namespace KxWm4
{

const char* QFileEffectParser::ms_acTags[TAG_QUANTITY] = {
    "kxx",          // 0
    "ipath",        // 1
    "fullipath",    // 2
    "spatial",      // 3
    "inline",       // 4
    "light",        // 5
    "type",         // 6
    "ambient",      // 7
    "diffuse",      // 8
    "specular",     // 9
    "intensity",    // 10
    "direction",    // 11
    "controller",   // 12
    "repeat",       // 13
    "effect",       // 14
    "param0",       // 15
    "param1",       // 16
    "param2",       // 17
    "param3",       // 18
    "blending",     // 19 (Fresnel effect)
    "srcblend",     // 20
    "dstblend",     // 21
    "material",     // 22
    "diffuse",      // 23 (material)
    "specular",     // 24
    "emissive",     // 25
    "ambient",      // 26
    "alpha",        // 27
    "shininess",    // 28
    "blending",     // 29 (spatial)
    "srcblend",     // 30
    "dstblend"      // 31
};

const char* QFileEffectParser::ms_acAttributes[ATTRIBUTE_QUANTITY] = {
    "name",  // 0 (spatial)
    "url",   // 1 (inline)
    "name",  // 2 (effect)
    "cmd",   // 3
    "R",     // 4
    "G",     // 5
    "B",     // 6
    "X",     // 7
    "Y",     // 8
    "Z"      // 9
};

const char* QFileEffectParser::ms_acCommandTypeNames[4] = {"a", "m", "c", "r"};

namespace
{

enum
{
    LOG_INFO = 1,
    LOG_WARNING = 2,
    LOG_ERROR = 3
};

const char* const gs_acFresnelName = "fresnel_reflection";
const char* const gs_acTexturedVLightingName = "texturedv_lighting";

const char* Tag(int i)
{
    return QFileEffectParser::ms_acTags[i];
}

const char* Attr(int i)
{
    return QFileEffectParser::ms_acAttributes[i];
}

// The data of the first child when it is text; empty otherwise.
QString ElementText(const QDomElement& rkElement)
{
    QDomNode kChild = rkElement.firstChild();
    return !kChild.isNull() && kChild.isText() ? kChild.toText().data() : QString();
}

int TableIndex(const QString& rkText, const char** aacTable, int iCount)
{
    QByteArray kText = rkText.toUtf8();
    return GetStringIndexFromTable(kText.constData(), aacTable, iCount);
}

std::string Resolved(const std::string& rkPath)
{
    char* acReal = realpath(rkPath.c_str(), nullptr);
    if (!acReal)
    {
        return rkPath;
    }
    std::string kReal(acReal);
    free(acReal);
    return kReal;
}

// Search folders are stored with one trailing "/"; the existence test wants
// the folder without it.
std::string WithoutTrailingSlash(std::string kFolder)
{
    while (kFolder.size() > 1 && kFolder.back() == '/')
    {
        kFolder.pop_back();
    }
    return kFolder;
}

// Removes the search folders an application added, however it ends.
class AddedFolders
{
public:
    ~AddedFolders()
    {
        for (const std::string& rkFolder : m_kFolders)
        {
            SafeRemoveDirectory(rkFolder.c_str());
        }
    }
    void Add(const std::string& rkFolder)
    {
        if (!IsDirectoryExist(WithoutTrailingSlash(rkFolder).c_str())
            && Wm4::System::InsertDirectory(rkFolder.c_str()))
        {
            m_kFolders.push_back(rkFolder);
        }
    }

private:
    std::vector<std::string> m_kFolders;
};

// Allowed children and attributes of each kind of element.
enum ElementKind
{
    EK_ROOT,
    EK_SPATIAL,
    EK_INLINE,
    EK_LIGHT,
    EK_COLOR,
    EK_DIRECTION,
    EK_CONTROLLER,
    EK_EFFECT,
    EK_FRESNEL_BLENDING,
    EK_MATERIAL,
    EK_BLENDING,
    EK_TEXT
};

struct ChildRule
{
    int Tag;
    ElementKind Kind;
};

}

QFileEffectParser::QFileEffectParser(const char* acFile, bool bDirect)
    : m_pkDocument(nullptr), m_iFileBytes(0), m_pkChain(nullptr), m_bStatesChanged(false)
{
    if (acFile && *acFile)
    {
        Load(acFile, bDirect);
    }
}

QFileEffectParser::~QFileEffectParser()
{
    delete m_pkDocument;
}

void QFileEffectParser::SetBasePath(const std::string& rkPath)
{
    m_kBasePath = rkPath;
    if (!m_kBasePath.empty() && m_kBasePath.back() != '/')
    {
        m_kBasePath += '/';
    }
}

bool QFileEffectParser::Batch(const std::string& rkFile, bool bDirect)
{
    QFileEffectBatch kBatch;
    if (!kBatch.Load(rkFile, bDirect))
    {
        return false;
    }
    return kBatch.Process();
}

bool QFileEffectParser::Load(const std::string& rkFile, bool bDirect)
{
    delete m_pkDocument;
    m_pkDocument = nullptr;
    m_kFileName.clear();
    m_kFilePath.clear();
    m_iFileBytes = 0;
    return InternalLoad(rkFile, bDirect);
}

bool QFileEffectParser::InternalLoad(const std::string& rkFile, bool bDirect)
{
    QDomDocument* pkDocument = new QDomDocument;
    std::string kName, kPath;
    qint64 iBytes = 0;
    if (!QXmlInput::FindFile(rkFile, "kxx", bDirect, kName, kPath)
        || !QXmlInput::ReadFile(kName, kPath, *pkDocument, iBytes))
    {
        delete pkDocument;
        return false;
    }
    m_pkDocument = pkDocument;
    m_kFileName = kName;
    m_kFilePath = Resolved(kPath);
    m_iFileBytes = iBytes;
    return true;
}

void QFileEffectParser::Report(int iLevel, const QDomElement& rkElement, const char* acFormat,
    ...) const
{
    char acText[512];
    va_list kArgs;
    va_start(kArgs, acFormat);
    std::vsnprintf(acText, sizeof(acText), acFormat, kArgs);
    va_end(kArgs);
    LogToCurrent(iLevel, "%s (at %s:%d)", acText, m_kFileName.c_str(), rkElement.lineNumber());
}

bool QFileEffectParser::ReadNumber(const QDomElement& rkElement, const QString& rkText,
    const char* acWhat, double dMin, double dMax, float& rfValue) const
{
    bool bOk = false;
    double dValue = rkText.toDouble(&bOk);
    if (!bOk || !std::isfinite(dValue) || dValue < dMin || dValue > dMax)
    {
        Report(LOG_WARNING, rkElement, "element '%s' has wrong number '%s' for '%s'",
            rkElement.tagName().toUtf8().constData(), rkText.toUtf8().constData(), acWhat);
        return false;
    }
    rfValue = (float)dValue;
    return true;
}

void QFileEffectParser::ReadChannels(const QDomElement& rkElement, int iFirstAttribute,
    float* afValue) const
{
    for (int i = 0; i < 3; i++)
    {
        const char* acName = Attr(iFirstAttribute + i);
        if (rkElement.hasAttribute(acName))
        {
            float fValue;
            if (ReadNumber(rkElement, rkElement.attribute(acName), acName, -FLT_MAX, FLT_MAX,
                    fValue))
            {
                afValue[i] = fValue;
            }
        }
    }
}

void QFileEffectParser::ReadBlendFactors(const QDomElement& rkBlending, bool bFresnel,
    int& riSrc, int& riDst) const
{
    riSrc = -1;
    riDst = -1;
    const int iSrcTag = bFresnel ? 20 : 30;
    const int iDstTag = bFresnel ? 21 : 31;
    for (int iWhich = 0; iWhich < 2; iWhich++)
    {
        const char* acTag = Tag(iWhich == 0 ? iSrcTag : iDstTag);
        QDomElement kElement = rkBlending.firstChildElement(acTag);
        QString kText = ElementText(kElement);
        if (kText.isEmpty())
        {
            continue;
        }
        int iIndex = iWhich == 0
            ? TableIndex(kText, Wm4::AlphaState::ms_aacSrcBlend, Wm4::AlphaState::SBF_QUANTITY)
            : TableIndex(kText, Wm4::AlphaState::ms_aacDstBlend, Wm4::AlphaState::DBF_QUANTITY);
        if (iIndex < 0)
        {
            if (bFresnel)
            {
                Report(LOG_WARNING, kElement,
                    "Fresnel Reflection : '%s' is not a valid value for '%s' ielement",
                    kText.toUtf8().constData(), acTag);
            }
            else
            {
                Report(LOG_WARNING, kElement, "'%s' element '%s' has wrong value '%s'",
                    Tag(29), acTag, kText.toUtf8().constData());
            }
            continue;
        }
        (iWhich == 0 ? riSrc : riDst) = iIndex;
    }
}

bool QFileEffectParser::IsSafeFolder(const QDomElement& rkElement, const QString& rkPath,
    bool bAllowAbsolute) const
{
    // Effect files come from outside: they may name folders and files below
    // the places the application gives, never climb out of them.
    bool bAbsolute = rkPath.startsWith('/') || rkPath.startsWith('\\')
        || (rkPath.size() > 1 && rkPath[1] == ':');
    bool bClimbs = rkPath.split(QRegExp("[/\\\\]")).contains(QStringLiteral(".."));
    if (bClimbs || (bAbsolute && !bAllowAbsolute))
    {
        Report(LOG_ERROR, rkElement, "element '%s' has unsafe path '%s'",
            rkElement.tagName().toUtf8().constData(), rkPath.toUtf8().constData());
        return false;
    }
    return true;
}

void QFileEffectParser::CheckVocabulary(const QDomElement& rkRoot) const
{
    // Unknown elements and attributes are ignored, but said so: they are
    // usually typing mistakes.
    struct Walker
    {
        const QFileEffectParser* Parser;

        void Check(const QDomElement& rkElement, ElementKind eKind) const
        {
            static const ChildRule s_akRoot[] = {{1, EK_TEXT}, {2, EK_TEXT}, {3, EK_SPATIAL}};
            static const ChildRule s_akSpatial[] = {{4, EK_INLINE}, {5, EK_LIGHT},
                {12, EK_CONTROLLER}, {14, EK_EFFECT}, {22, EK_MATERIAL}, {29, EK_BLENDING}};
            static const ChildRule s_akLight[] = {{6, EK_TEXT}, {7, EK_COLOR}, {8, EK_COLOR},
                {9, EK_COLOR}, {10, EK_TEXT}, {11, EK_DIRECTION}};
            static const ChildRule s_akController[] = {{13, EK_TEXT}};
            static const ChildRule s_akFresnel[] = {{15, EK_TEXT}, {16, EK_TEXT},
                {17, EK_TEXT}, {18, EK_TEXT}, {19, EK_FRESNEL_BLENDING}};
            static const ChildRule s_akFresnelBlending[] = {{20, EK_TEXT}, {21, EK_TEXT}};
            static const ChildRule s_akMaterial[] = {{23, EK_COLOR}, {24, EK_COLOR},
                {25, EK_COLOR}, {26, EK_COLOR}, {27, EK_TEXT}, {28, EK_TEXT}};
            static const ChildRule s_akBlending[] = {{30, EK_TEXT}, {31, EK_TEXT}};
            static const int s_aiSpatial[] = {0};
            static const int s_aiInline[] = {1};
            static const int s_aiCommand[] = {3};
            static const int s_aiColor[] = {4, 5, 6};
            static const int s_aiDirection[] = {7, 8, 9};
            static const int s_aiEffect[] = {2, 3};

            const ChildRule* akChildren = nullptr;
            int iChildren = 0;
            const int* aiAttributes = nullptr;
            int iAttributes = 0;
            auto Use = [&](const ChildRule* akRules, int iRules, const int* aiAttr, int iAttr) {
                akChildren = akRules;
                iChildren = iRules;
                aiAttributes = aiAttr;
                iAttributes = iAttr;
            };
            switch (eKind)
            {
            case EK_ROOT:
                Use(s_akRoot, 3, nullptr, 0);
                break;
            case EK_SPATIAL:
                Use(s_akSpatial, 6, s_aiSpatial, 1);
                break;
            case EK_INLINE:
                Use(nullptr, 0, s_aiInline, 1);
                break;
            case EK_LIGHT:
                Use(s_akLight, 6, s_aiCommand, 1);
                break;
            case EK_COLOR:
                Use(nullptr, 0, s_aiColor, 3);
                break;
            case EK_DIRECTION:
                Use(nullptr, 0, s_aiDirection, 3);
                break;
            case EK_CONTROLLER:
                Use(s_akController, 1, s_aiCommand, 1);
                break;
            case EK_EFFECT:
                // Only the Fresnel effect has children.
                if (rkElement.attribute(Attr(2)) == gs_acFresnelName)
                {
                    Use(s_akFresnel, 5, s_aiEffect, 2);
                }
                else
                {
                    Use(nullptr, 0, s_aiEffect, 2);
                }
                break;
            case EK_FRESNEL_BLENDING:
                Use(s_akFresnelBlending, 2, nullptr, 0);
                break;
            case EK_MATERIAL:
                Use(s_akMaterial, 6, s_aiCommand, 1);
                break;
            case EK_BLENDING:
                Use(s_akBlending, 2, s_aiCommand, 1);
                break;
            case EK_TEXT:
                break;
            }

            QDomNamedNodeMap kMap = rkElement.attributes();
            for (int i = 0; i < kMap.count(); i++)
            {
                QString kName = kMap.item(i).nodeName();
                bool bKnown = false;
                for (int j = 0; j < iAttributes && !bKnown; j++)
                {
                    bKnown = kName == Attr(aiAttributes[j]);
                }
                if (!bKnown)
                {
                    Parser->Report(LOG_WARNING, rkElement,
                        "attribute '%s' of element '%s' is not known, ignored",
                        kName.toUtf8().constData(), rkElement.tagName().toUtf8().constData());
                }
            }
            for (QDomElement kChild = rkElement.firstChildElement(); !kChild.isNull();
                 kChild = kChild.nextSiblingElement())
            {
                const ChildRule* pkRule = nullptr;
                for (int j = 0; j < iChildren && !pkRule; j++)
                {
                    if (kChild.tagName() == Tag(akChildren[j].Tag))
                    {
                        pkRule = &akChildren[j];
                    }
                }
                if (!pkRule)
                {
                    Parser->Report(LOG_WARNING, kChild,
                        "element '%s' is not known inside '%s', ignored",
                        kChild.tagName().toUtf8().constData(),
                        rkElement.tagName().toUtf8().constData());
                    continue;
                }
                Check(kChild, pkRule->Kind);
            }
        }
    };
    Walker{this}.Check(rkRoot, EK_ROOT);
}

void QFileEffectParser::ApplyTo(Wm4::Object* pkObject)
{
    if (!m_pkDocument || !pkObject)
    {
        return;
    }
    QDomElement kRoot = m_pkDocument->firstChildElement(Tag(0));
    if (kRoot.isNull())
    {
        return;
    }

    // The outermost file starts the chain of files being applied.
    IncludeChain kOwnChain;
    IncludeChain* pkPrevious = m_pkChain;
    if (!m_pkChain)
    {
        kOwnChain.Files.push_back(m_kFilePath);
        kOwnChain.Bytes = m_iFileBytes;
        m_pkChain = &kOwnChain;
    }

    CheckVocabulary(kRoot);

    std::vector<std::string> kFolders;
    for (QDomElement kElement = kRoot.firstChildElement(Tag(1)); !kElement.isNull();
         kElement = kElement.nextSiblingElement(Tag(1)))
    {
        QString kText = ElementText(kElement);
        if (!kText.isEmpty() && IsSafeFolder(kElement, kText, false))
        {
            kFolders.push_back(m_kBasePath + kText.toStdString());
        }
    }
    for (QDomElement kElement = kRoot.firstChildElement(Tag(2)); !kElement.isNull();
         kElement = kElement.nextSiblingElement(Tag(2)))
    {
        QString kText = ElementText(kElement);
        if (!kText.isEmpty() && IsSafeFolder(kElement, kText, true))
        {
            kFolders.push_back(kText.toStdString());
        }
    }
    {
        AddedFolders kAdded;
        for (const std::string& rkFolder : kFolders)
        {
            kAdded.Add(rkFolder);
        }

        for (QDomElement kElement = kRoot.firstChildElement(Tag(3)); !kElement.isNull();
             kElement = kElement.nextSiblingElement(Tag(3)))
        {
            if (!kElement.hasAttribute(Attr(0)))
            {
                Wm4::Spatial* pkSpatial = Wm4::DynamicCast<Wm4::Spatial>(pkObject);
                if (pkSpatial)
                {
                    ApplySpatialElement(kElement, pkSpatial);
                }
                else
                {
                    Report(LOG_ERROR, kElement, "Could not apply process on root object '%s'",
                        pkObject->GetType().GetName());
                }
                continue;
            }
            QString kName = kElement.attribute(Attr(0));
            if (kName.isEmpty())
            {
                Report(LOG_WARNING, kElement, "element '%s' has empty attribute '%s'", Tag(3),
                    Attr(0));
                continue;
            }
            Wm4::Object* pkFound = pkObject->GetObjectByName(kName.toStdString());
            if (!pkFound)
            {
                Report(LOG_WARNING, kElement, "element '%s' named '%s' not found", Tag(3),
                    kName.toUtf8().constData());
                continue;
            }
            Wm4::Spatial* pkSpatial = Wm4::DynamicCast<Wm4::Spatial>(pkFound);
            if (!pkSpatial)
            {
                Report(LOG_WARNING, kElement, "element '%s' named '%s' has wrong type", Tag(3),
                    kName.toUtf8().constData());
                continue;
            }
            ApplySpatialElement(kElement, pkSpatial);
        }
    }

    m_pkChain = pkPrevious;
}

QFileEffectParser::CommandType QFileEffectParser::GetCommandType(
    const QDomElement& rkElement) const
{
    QString kText = rkElement.attribute(Attr(3));
    if (kText.isEmpty())
    {
        return CT_MODIFY_OR_ADD;
    }
    int iIndex = TableIndex(kText, ms_acCommandTypeNames, CT_QUANTITY);
    if (iIndex < 0)
    {
        Report(LOG_WARNING, rkElement, "attribute '%s' of element '%s' has wrong value '%s', '%s' used",
            Attr(3), rkElement.tagName().toUtf8().constData(), kText.toUtf8().constData(),
            ms_acCommandTypeNames[CT_MODIFY_OR_ADD]);
        return CT_MODIFY_OR_ADD;
    }
    return (CommandType)iIndex;
}

void QFileEffectParser::ApplySpatialElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    bool bOuterChanged = m_bStatesChanged;
    m_bStatesChanged = false;

    // All elements of one kind, in document order, before the next kind.
    const int aiOrder[6] = {4, 5, 12, 14, 22, 29};
    for (int iTag : aiOrder)
    {
        for (QDomElement kChild = rkElement.firstChildElement(Tag(iTag)); !kChild.isNull();
             kChild = kChild.nextSiblingElement(Tag(iTag)))
        {
            switch (iTag)
            {
            case 4:
                ApplyInlineElement(kChild, pkSpatial);
                break;
            case 5:
                ApplyLightElement(kChild, pkSpatial);
                break;
            case 12:
                ApplyControllerElement(kChild, pkSpatial);
                break;
            case 14:
            {
                QString kName = kChild.attribute(Attr(2));
                if (kName.isEmpty())
                {
                    Report(LOG_WARNING, kChild, "'%s' element has no '%s' attribute", Tag(14),
                        Attr(2));
                }
                else if (kName == gs_acFresnelName)
                {
                    ApplyFresnelReflectionElement(kChild, pkSpatial);
                }
                else if (kName == gs_acTexturedVLightingName)
                {
                    ApplyTexturedVLightingElement(kChild, pkSpatial);
                }
                else
                {
                    Report(LOG_WARNING, kChild, "'%s' element has wrong value '%s'", Tag(14),
                        kName.toUtf8().constData());
                }
                break;
            }
            case 22:
                ApplyMaterialElement(kChild, pkSpatial);
                break;
            case 29:
                ApplyAlphaStateElement(kChild, pkSpatial);
                break;
            }
        }
    }

    // Geometry draws with the states and lights it gathered at its last
    // render-state update: gather again so that the changes show.
    if (m_bStatesChanged)
    {
        pkSpatial->UpdateRS();
    }
    m_bStatesChanged = bOuterChanged;
}

void QFileEffectParser::ApplyInlineElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    if (!rkElement.hasAttribute(Attr(1)))
    {
        return;
    }
    QString kUrl = rkElement.attribute(Attr(1));
    if (!IsSafeFolder(rkElement, kUrl, false))
    {
        return;
    }
    IncludeChain* pkChain = m_pkChain;
    if ((int)pkChain->Files.size() >= MAX_INCLUDE_DEPTH)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' nested deeper than %d files, ignored",
            Tag(4), kUrl.toUtf8().constData(), (int)MAX_INCLUDE_DEPTH);
        return;
    }
    if (pkChain->Included >= MAX_INCLUDES)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' exceeds %d included files, ignored",
            Tag(4), kUrl.toUtf8().constData(), (int)MAX_INCLUDES);
        return;
    }

    // Found through the search folders, which now include the enclosing
    // files' folders.
    std::string kName, kPath;
    if (!QXmlInput::FindFile(kUrl.toStdString(), "kxx", false, kName, kPath))
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' not applied", Tag(4),
            kUrl.toUtf8().constData());
        return;
    }
    const std::string kResolved = Resolved(kPath);
    if (std::find(pkChain->Files.begin(), pkChain->Files.end(), kResolved)
        != pkChain->Files.end())
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' includes a file being applied, ignored",
            Tag(4), kUrl.toUtf8().constData());
        return;
    }

    // Every application of a file counts its bytes; a file is read and
    // parsed at its first include only.
    const long long iLeft = (long long)MAX_APPLIED_BYTES - pkChain->Bytes;
    auto kRead = pkChain->Read.find(kResolved);
    if (kRead == pkChain->Read.end())
    {
        struct stat kStat;
        if (stat(kPath.c_str(), &kStat) == 0 && (long long)kStat.st_size > iLeft)
        {
            Report(LOG_ERROR, rkElement,
                "element '%s' '%s' exceeds %d bytes of effect files in all, ignored", Tag(4),
                kUrl.toUtf8().constData(), (int)MAX_APPLIED_BYTES);
            return;
        }
        IncludedFile kFile;
        std::shared_ptr<QDomDocument> spkDocument = std::make_shared<QDomDocument>();
        qint64 iBytes = 0;
        if (QXmlInput::ReadFile(kName, kPath, *spkDocument, iBytes,
                std::min<qint64>(iLeft, QXmlInput::MAX_FILE_BYTES)))
        {
            kFile.Document = spkDocument;
        }
        kFile.Bytes = iBytes;
        kRead = pkChain->Read.emplace(kResolved, kFile).first;
    }
    else if (kRead->second.Bytes > iLeft)
    {
        Report(LOG_ERROR, rkElement,
            "element '%s' '%s' exceeds %d bytes of effect files in all, ignored", Tag(4),
            kUrl.toUtf8().constData(), (int)MAX_APPLIED_BYTES);
        return;
    }
    if (!kRead->second.Document)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' not applied", Tag(4),
            kUrl.toUtf8().constData());
        return;
    }

    QFileEffectParser kParser;
    kParser.m_pkDocument = new QDomDocument(*kRead->second.Document);
    kParser.m_kFileName = kName;
    kParser.m_kFilePath = kResolved;
    kParser.m_iFileBytes = kRead->second.Bytes;
    pkChain->Included++;
    pkChain->Bytes += kRead->second.Bytes;
    pkChain->Files.push_back(kResolved);
    kParser.m_pkChain = pkChain;
    kParser.ApplyTo(pkSpatial);
    pkChain->Files.pop_back();
}

void QFileEffectParser::ApplyLightElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    QDomElement kType = rkElement.firstChildElement(Tag(6));
    int iType = -1;
    if (!kType.isNull())
    {
        QString kText = ElementText(kType);
        iType = TableIndex(kText, Wm4::Light::ms_aacType, Wm4::Light::LT_QUANTITY);
        if (iType < 0)
        {
            Report(LOG_ERROR, kType, "Unknown light type '%s'", kText.toUtf8().constData());
            return;
        }
    }
    // A light can only be created with a type.
    const char* acTypeName = iType >= 0 ? Wm4::Light::ms_aacType[iType] : "";

    Wm4::LightPtr spkLight;
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        if (iType < 0)
        {
            Report(LOG_ERROR, rkElement, "Unknown light type '%s'", acTypeName);
            return;
        }
        spkLight = new Wm4::Light((Wm4::Light::LightType)iType);
        break;
    case CT_MODIFY:
        if (pkSpatial->GetLightQuantity() == 0)
        {
            Report(LOG_INFO, rkElement, "Light '%s' not found", acTypeName);
            return;
        }
        spkLight = pkSpatial->GetLight(0);
        break;
    case CT_MODIFY_OR_ADD:
        if (pkSpatial->GetLightQuantity() > 0)
        {
            spkLight = pkSpatial->GetLight(0);
        }
        else if (iType < 0)
        {
            Report(LOG_ERROR, rkElement, "Unknown light type '%s'", acTypeName);
            return;
        }
        else
        {
            spkLight = new Wm4::Light((Wm4::Light::LightType)iType);
        }
        break;
    default:
        Report(LOG_ERROR, rkElement, "Remove Light : Not yet implemented");
        return;
    }

    Wm4::Light* pkLight = spkLight;
    ReadChannels(rkElement.firstChildElement(Tag(7)), 4, &pkLight->Ambient[0]);
    ReadChannels(rkElement.firstChildElement(Tag(8)), 4, &pkLight->Diffuse[0]);
    ReadChannels(rkElement.firstChildElement(Tag(9)), 4, &pkLight->Specular[0]);
    QDomElement kIntensity = rkElement.firstChildElement(Tag(10));
    QString kText = ElementText(kIntensity);
    if (!kText.isEmpty())
    {
        ReadNumber(kIntensity, kText, Tag(10), 0.0, FLT_MAX, pkLight->Intensity);
    }
    ReadChannels(rkElement.firstChildElement(Tag(11)), 7, &pkLight->DVector[0]);
    if (pkLight->DVector.Length() > Wm4::Mathf::ZERO_TOLERANCE)
    {
        pkLight->DVector.Normalize();
    }
    else
    {
        pkLight->DVector = Wm4::Vector3f::ZERO;
    }
    pkSpatial->AttachLight(pkLight);
    m_bStatesChanged = true;
}

void QFileEffectParser::ApplyControllerElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    int iQuantity = pkSpatial->GetControllerQuantity();
    if (iQuantity == 0)
    {
        Report(LOG_WARNING, rkElement, "Spatial '%s' has no controller",
            pkSpatial->GetName().c_str());
        return;
    }
    CommandType eCommand = GetCommandType(rkElement);
    QDomElement kRepeat = rkElement.firstChildElement(Tag(13));
    for (int i = 0; i < iQuantity; i++)
    {
        Wm4::Controller* pkController = pkSpatial->GetController<Wm4::Controller>(i);
        if (!pkController)
        {
            continue;
        }
        if (eCommand != CT_MODIFY)
        {
            Report(LOG_ERROR, rkElement, "Unsupported command '%s' on controller.",
                ms_acCommandTypeNames[eCommand]);
            continue;
        }
        if (kRepeat.isNull())
        {
            continue;
        }
        QString kText = ElementText(kRepeat);
        if (kText.isEmpty())
        {
            Report(LOG_WARNING, kRepeat, "'%s' element '%s' has no value", Tag(12), Tag(13));
            continue;
        }
        int iIndex =
            TableIndex(kText, Wm4::Controller::ms_aacRepeatType, Wm4::Controller::RT_QUANTITY);
        if (iIndex < 0)
        {
            Report(LOG_WARNING, kRepeat, "'%s' element '%s' has wrong value '%s'", Tag(12),
                Tag(13), kText.toUtf8().constData());
            continue;
        }
        pkController->Repeat = (Wm4::Controller::RepeatType)iIndex;
    }
}

void QFileEffectParser::ApplyFresnelReflectionElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    QDomElement akParam[4];
    QString akText[4];
    for (int i = 0; i < 4; i++)
    {
        akParam[i] = rkElement.firstChildElement(Tag(15 + i));
        akText[i] = ElementText(akParam[i]);
    }
    int iSrc = -1, iDst = -1;
    QDomElement kBlending = rkElement.firstChildElement(Tag(19));
    if (!kBlending.isNull())
    {
        ReadBlendFactors(kBlending, true, iSrc, iDst);
    }
    if (akText[0].isEmpty())
    {
        Report(LOG_WARNING, rkElement,
            "Fresnel Reflection : element '%s' is empty (must be texture url)", Tag(15));
        return;
    }
    // The texture's image is looked up in the search folders like a file.
    if (!IsSafeFolder(akParam[0], akText[0], true))
    {
        return;
    }
    const std::string kTexture = akText[0].toStdString();

    FresnelReflectionEffect* pkFound = nullptr;
    for (int i = 0; i < pkSpatial->GetEffectQuantity() && !pkFound; i++)
    {
        pkFound = Wm4::DynamicCast<FresnelReflectionEffect>(pkSpatial->GetEffect(i));
    }

    FresnelReflectionEffectPtr spkEffect;
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        spkEffect = new FresnelReflectionEffect(kTexture);
        break;
    case CT_MODIFY:
        if (!pkFound)
        {
            Report(LOG_INFO, rkElement, "FresnelReflectionEffect not found");
            return;
        }
        spkEffect = pkFound;
        spkEffect->SetTexture(kTexture);
        break;
    case CT_MODIFY_OR_ADD:
        spkEffect = pkFound ? pkFound : new FresnelReflectionEffect(kTexture);
        break;
    default:
        if (pkFound)
        {
            pkSpatial->DetachEffect(pkFound);
        }
        return;
    }

    for (int i = 1; i < 4; i++)
    {
        float fValue;
        if (!akText[i].isEmpty()
            && ReadNumber(akParam[i], akText[i], Tag(15 + i), -FLT_MAX, FLT_MAX, fValue))
        {
            spkEffect->SetFresnelConstant(i - 1, fValue);
        }
    }
    Wm4::AlphaState* pkBlending = spkEffect->GetBlending(0);
    if (pkBlending)
    {
        if (iSrc >= 0)
        {
            pkBlending->SrcBlend = (Wm4::AlphaState::SrcBlendMode)iSrc;
        }
        if (iDst >= 0)
        {
            pkBlending->DstBlend = (Wm4::AlphaState::DstBlendMode)iDst;
        }
    }
    pkSpatial->AttachEffect(spkEffect);
}

void QFileEffectParser::ApplyTexturedVLightingElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    CommandType eCommand = GetCommandType(rkElement);
    if (eCommand != CT_REMOVE)
    {
        Report(LOG_ERROR, rkElement, "Unsupported command '%s' on TextureVLighting.",
            ms_acCommandTypeNames[eCommand]);
        return;
    }
    for (int i = 0; i < pkSpatial->GetEffectQuantity(); i++)
    {
        Wm4::Effect* pkEffect = pkSpatial->GetEffect(i);
        if (Wm4::DynamicCast<Wm4::TexturedVLightingEffect>(pkEffect))
        {
            pkSpatial->DetachEffect(pkEffect);
            return;
        }
    }
}

void QFileEffectParser::ApplyMaterialElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    Wm4::MaterialStatePtr spkState = Wm4::DynamicCast<Wm4::MaterialState>(
        pkSpatial->GetGlobalState(Wm4::GlobalState::MATERIAL));
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        spkState = new Wm4::MaterialState;
        break;
    case CT_MODIFY:
        break;
    case CT_MODIFY_OR_ADD:
        if (!spkState)
        {
            spkState = new Wm4::MaterialState;
        }
        break;
    default:
        if (spkState)
        {
            pkSpatial->DetachGlobalState(Wm4::GlobalState::MATERIAL);
            m_bStatesChanged = true;
        }
        return;
    }

    if (spkState)
    {
        QDomElement kAlpha = rkElement.firstChildElement(Tag(27));
        QString kText = ElementText(kAlpha);
        if (!kText.isEmpty())
        {
            ReadNumber(kAlpha, kText, Tag(27), 0.0, 1.0, spkState->Alpha);
        }
        QDomElement kShininess = rkElement.firstChildElement(Tag(28));
        kText = ElementText(kShininess);
        if (!kText.isEmpty())
        {
            ReadNumber(kShininess, kText, Tag(28), 0.0, FLT_MAX, spkState->Shininess);
        }
        ReadChannels(rkElement.firstChildElement(Tag(23)), 4, &spkState->Diffuse[0]);
        ReadChannels(rkElement.firstChildElement(Tag(24)), 4, &spkState->Specular[0]);
        ReadChannels(rkElement.firstChildElement(Tag(25)), 4, &spkState->Emissive[0]);
        ReadChannels(rkElement.firstChildElement(Tag(26)), 4, &spkState->Ambient[0]);
        pkSpatial->AttachGlobalState(spkState);
        m_bStatesChanged = true;
    }
    pkSpatial->UpdateGS();
}

void QFileEffectParser::ApplyAlphaStateElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    Wm4::AlphaStatePtr spkState = Wm4::DynamicCast<Wm4::AlphaState>(
        pkSpatial->GetGlobalState(Wm4::GlobalState::ALPHA));
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        spkState = new Wm4::AlphaState;
        break;
    case CT_MODIFY:
        break;
    case CT_MODIFY_OR_ADD:
        if (!spkState)
        {
            spkState = new Wm4::AlphaState;
        }
        break;
    default:
        if (spkState)
        {
            pkSpatial->DetachGlobalState(Wm4::GlobalState::ALPHA);
            m_bStatesChanged = true;
        }
        return;
    }

    if (spkState)
    {
        int iSrc = -1, iDst = -1;
        ReadBlendFactors(rkElement, false, iSrc, iDst);
        if (iSrc >= 0)
        {
            spkState->SrcBlend = (Wm4::AlphaState::SrcBlendMode)iSrc;
        }
        if (iDst >= 0)
        {
            spkState->DstBlend = (Wm4::AlphaState::DstBlendMode)iDst;
        }
        spkState->BlendEnabled = true;
        pkSpatial->AttachGlobalState(spkState);
        m_bStatesChanged = true;
    }
    pkSpatial->UpdateGS();
}

}

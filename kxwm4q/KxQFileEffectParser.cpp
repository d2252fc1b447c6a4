// The effect-file parser's vocabulary and its walk of a document: the
// folders a file adds, the spatials it names and their elements kind by kind,
// and the check of unknown elements and attributes. The file reading and the
// includes are in KxQFileEffectIncludes.cpp, the element handlers in
// KxQFileEffectElements.cpp.
#include "KxQFileEffectParser.h"

#include "KxLogHandler.h"
#include "KxQFileEffectBatch.h"
#include "KxQFileEffectParserSupport.h"
#include "KxStringUtils.h"

#include "Wm4Spatial.h"
#include "Wm4System.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstdio>

namespace KxWm4
{

using namespace EffectFileSupport;


// The index is the tag number used by Tag() and the child rules. "diffuse", "ambient", "specular",
// "blending", "srcblend" and "dstblend" each appear twice because their meaning depends on the
// parent, and every lookup is by index within one parent.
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

// "name" appears twice: index 0 is read on spatial elements and index 2 on effect elements.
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

// Indexed by CommandType value.
const char* QFileEffectParser::ms_acCommandTypeNames[4] = {"a", "m", "c", "r"};

namespace
{

// The value of an effect's name attribute that selects the Fresnel handler and the Fresnel
// children in the vocabulary check.
const char* const gs_acFresnelName = "fresnel_reflection";
const char* const gs_acTexturedVLightingName = "texturedv_lighting";

// Search folders are stored with one trailing "/"; the existence test wants
// the folder without it.
std::string WithoutTrailingSlash(std::string kFolder)
{
    // A lone "/" is kept as the root: "tex//" becomes "tex", while "/" stays "/".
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
    // Runs when the scope in ApplyTo ends, however it ends. It removes only the folders this
    // object inserted itself.
    ~AddedFolders()
    {
        for (const std::string& rkFolder : m_kFolders)
        {
            SafeRemoveDirectory(rkFolder.c_str());
        }
    }
    void Add(const std::string& rkFolder)
    {
        // A folder is recorded only when it exists on disk and InsertDirectory reports that it was
        // added, so the destructor removes nothing it did not add.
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

// Maps a tag index allowed under a parent to the kind its element is checked as.
struct ChildRule
{
    int Tag;
    ElementKind Kind;
};

}

// The members are set before Load so that the destructor is sound even when no file is named or
// the load fails.
QFileEffectParser::QFileEffectParser(const char* acFile, bool bDirect)
    : m_pkDocument(nullptr), m_iFileBytes(0), m_pkChain(nullptr), m_bStatesChanged(false)
{
    if (acFile && *acFile)
    {
        Load(acFile, bDirect);
    }
}

// Each parser owns its own document, including the parsers made for includes.
QFileEffectParser::~QFileEffectParser()
{
    delete m_pkDocument;
}

// "data" becomes "data/". An empty path stays empty, so "ipath" text is then used alone as a
// relative folder.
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

// The message is formatted into 512 bytes, and vsnprintf cuts longer text. The file name is this
// parser's own, so for an included file the line number refers to that file.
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

// Absolute means a leading "/" or "\", or a drive letter such as "C:". A ".." counts only as a
// whole component: "tex/../x" and "..\x" are refused, while "a..b" passes. Absolute paths are
// allowed only for "fullipath".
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

// Runs over the whole tree before anything is applied. It only warns, and application goes ahead
// anyway.
void QFileEffectParser::CheckVocabulary(const QDomElement& rkRoot) const
{
    // Unknown elements and attributes are ignored, but said so: they are
    // usually typing mistakes.
    struct Walker
    {
        const QFileEffectParser* Parser;

        // Only known children are recursed into, so an unknown element is reported once, at its
        // top, and nothing inside it is reported.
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
                // The first rule whose tag name matches decides the child's kind.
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
    // Aggregate initialisation gives the walker this parser for its reports.
    Walker{this}.Check(rkRoot, EK_ROOT);
}

// Steps in order: chain setup, vocabulary check, gathering and inserting folders, applying each
// spatial element, removing the folders, restoring the chain.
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
    // The chain lives on this stack frame, so the previous pointer is put back at the end and a
    // top-level parser returns with no chain.
    IncludeChain* pkPrevious = m_pkChain;
    if (!m_pkChain)
    {
        // The outermost file's resolved path seeds Files, so it cannot include itself, and its
        // bytes count against the budget.
        kOwnChain.Files.push_back(m_kFilePath);
        kOwnChain.Bytes = m_iFileBytes;
        m_pkChain = &kOwnChain;
    }

    CheckVocabulary(kRoot);

    std::vector<std::string> kFolders;
    // Each "ipath" is joined to the base path: base "data/" with "tex" gives "data/tex". "ipath"
    // folders are gathered before "fullipath" folders.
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
        // This scope closes after every spatial, and every include inside it, has been applied.
        // The folders are removed then, before the chain is restored.
        AddedFolders kAdded;
        for (const std::string& rkFolder : kFolders)
        {
            kAdded.Add(rkFolder);
        }

        for (QDomElement kElement = kRoot.firstChildElement(Tag(3)); !kElement.isNull();
             kElement = kElement.nextSiblingElement(Tag(3)))
        {
            // A spatial element without a name applies to the object passed in, which must itself
            // be a Spatial.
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
            // An empty name was already rejected above, so the lookup always gets a non-empty
            // name.
            Wm4::Object* pkFound = pkObject->GetObjectByName(kName.toStdString());
            if (!pkFound)
            {
                Report(LOG_WARNING, kElement, "element '%s' named '%s' not found", Tag(3),
                    kName.toUtf8().constData());
                continue;
            }
            // DynamicCast gives null when the object found is not a Spatial.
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

// The flag covers this call only: it starts false, the handlers set it, and the caller's value is
// put back at the end.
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
                // An attribute that is missing and one that is empty are reported alike.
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

}

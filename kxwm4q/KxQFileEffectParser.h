// Effect files (".kxx"): XML documents that edit a loaded scene. They add,
// change or remove lights, material and alpha-blending states, the Fresnel
// reflection and textured vertex-lighting effects, set the repeat mode of
// controllers, name the nodes to work on, pull in other effect files and add
// image folders to the engine's search folders while they are applied.
//
//   <kxx>
//     <ipath>textures</ipath>             folder below the base path
//     <fullipath>/data/images</fullipath> folder as written
//     <spatial name="glasses">            no name: the object applied to
//       <inline url="common.kxx"/>
//       <light cmd="c"><type>LT_DIRECTIONAL</type>
//         <diffuse R="1" G="1" B="1"/><direction X="0" Y="0" Z="-1"/></light>
//       <controller cmd="m"><repeat>RT_WRAP</repeat></controller>
//       <effect name="fresnel_reflection" cmd="c"><param0>env.png</param0>
//         <param1>0.1</param1><blending><srcblend>SBF_ONE</srcblend></blending>
//       </effect>
//       <material cmd="c"><alpha>0.5</alpha><diffuse R="1"/></material>
//       <blending cmd="c"><srcblend>SBF_SRC_ALPHA</srcblend></blending>
//     </spatial>
//   </kxx>
//
// Commands ("cmd"): "a" add, "m" modify, "c" modify or add (the default),
// "r" remove. The children of a spatial are handled kind by kind: inline,
// light, controller, effect, material, blending.
//
// Effect files are outside input. Files are read only when they are regular
// files of bounded size, without document type declarations and with bounded
// nesting. Folder, include and texture paths holding ".." are refused, as
// are absolute "ipath" and "inline" paths. An effect file that is already being
// applied is not included again, and includes are bounded in depth and
// number, and by the bytes of all the files one application applies (each
// time a file is applied it counts again). A file included more than once is
// read and parsed once per application. Numbers that do not parse or are
// out of range leave the value as it was. Every problem is logged with the
// file and line.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class QDomDocument;
class QDomElement;
class QString;

namespace Wm4
{
class Object;
class Spatial;
class AlphaState;
}

namespace KxWm4
{

class QFileEffectParser
{
public:
    // Loads the file when one is named (the result is not kept).
    QFileEffectParser(const char* acFile = nullptr, bool bDirect = false);
    virtual ~QFileEffectParser();

    QFileEffectParser(const QFileEffectParser&) = delete;
    QFileEffectParser& operator=(const QFileEffectParser&) = delete;

    // Replaces the document with the file's. A name without extension gets
    // ".kxx"; another extension than "kxx" (any case) is refused. bDirect:
    // the name is used as a path; otherwise it is looked up in the engine's
    // search folders. False, with the reason logged and no document kept,
    // when the file cannot be found, read or parsed.
    bool Load(const std::string& rkFile, bool bDirect);

    // Applies the loaded document to the object and what hangs below it.
    // Nothing happens without a document or with a null object. Folders the
    // file adds to the search folders are removed again before it returns.
    void ApplyTo(Wm4::Object* pkObject);

    // Prefix of the "ipath" folders; a non-empty path is kept with a
    // trailing "/".
    void SetBasePath(const std::string& rkPath);
    const std::string& GetBasePath() const { return m_kBasePath; }

    // Loads a batch file and runs its records (see QFileEffectBatch).
    static bool Batch(const std::string& rkFile, bool bDirect);

    // The format's vocabulary, compared case-sensitively.
    enum
    {
        TAG_QUANTITY = 32,
        ATTRIBUTE_QUANTITY = 10
    };
    static const char* ms_acTags[TAG_QUANTITY];
    static const char* ms_acAttributes[ATTRIBUTE_QUANTITY];
    // The command letters, in the order of CommandType: "a", "m", "c", "r".
    static const char* ms_acCommandTypeNames[4];

    // Bounds on included files: how many may be open inside one another,
    // how many one application may include in all, and how many bytes of
    // effect files it may apply in all (the file applied included; four
    // times the largest file read).
    enum
    {
        MAX_INCLUDE_DEPTH = 16,
        MAX_INCLUDES = 256,
        MAX_APPLIED_BYTES = 32 * 1024 * 1024
    };

protected:
    enum CommandType
    {
        CT_ADD,
        CT_MODIFY,
        CT_MODIFY_OR_ADD,
        CT_REMOVE,
        CT_QUANTITY
    };

    bool InternalLoad(const std::string& rkFile, bool bDirect);
    CommandType GetCommandType(const QDomElement& rkElement) const;
    void ApplySpatialElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyInlineElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyLightElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyControllerElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyFresnelReflectionElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyTexturedVLightingElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyMaterialElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);
    void ApplyAlphaStateElement(const QDomElement& rkElement, Wm4::Spatial* pkSpatial);

    QDomDocument* m_pkDocument;
    std::string m_kBasePath;

private:
    // A file read for an include: its document (when it parsed) and size.
    struct IncludedFile
    {
        std::shared_ptr<QDomDocument> Document;
        long long Bytes = 0;
    };

    // The files being applied, outermost first, how many were included and
    // how many bytes applied so far, and every file read for an include (by
    // resolved path); shared by a parser and the parsers of the files it
    // includes.
    struct IncludeChain
    {
        std::vector<std::string> Files;
        int Included = 0;
        long long Bytes = 0;
        std::map<std::string, IncludedFile> Read;
    };

    // Helpers that read values and log problems with this file and the
    // element's line.
    void Report(int iLevel, const QDomElement& rkElement, const char* acFormat, ...) const
        __attribute__((format(printf, 4, 5)));
    bool ReadNumber(const QDomElement& rkElement, const QString& rkText, const char* acWhat,
        double dMin, double dMax, float& rfValue) const;
    void ReadChannels(const QDomElement& rkElement, int iFirstAttribute, float* afValue) const;
    void ReadBlendFactors(const QDomElement& rkBlending, bool bFresnel, int& riSrc,
        int& riDst) const;
    bool IsSafeFolder(const QDomElement& rkElement, const QString& rkPath,
        bool bAllowAbsolute) const;
    void CheckVocabulary(const QDomElement& rkRoot) const;

    std::string m_kFileName;   // as named in messages
    std::string m_kFilePath;   // the file read, resolved (includes guard)
    long long m_iFileBytes;    // its size
    IncludeChain* m_pkChain;   // not owned
    bool m_bStatesChanged;     // a light or state of the current spatial changed
};

}

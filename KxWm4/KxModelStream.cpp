/*
 * Extends the engine stream so that models can be loaded by file extension from three formats: the
 * engine's stream format, its KXOF format, and a line-based text mesh format with extension kxo.
 * Models can be saved to the two engine formats or to a txt dump. Load resolves the path and picks
 * the format, and LoadByExtension dispatches to the right reader. A kxo file goes through
 * LoadKXOText: ParseKXO turns the text into position, triangle, texture-coordinate and
 * texture-face lists, Mesher welds them into one triangle mesh, and the mesh is inserted into the
 * stream. FixSkinTree reattaches a mesh under its parent and resets its local transform when the
 * mesh has a skin controller.
 */
#include "KxModelStream.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "KxCLocale.h"
#include "KxLogHandler.h"
#include "KxMesher.h"
#include "KxStringUtils.h"
#include "Wm4Node.h"
#include "Wm4Object.h"
#include "Wm4SkinController.h"
#include "Wm4StreamVersion.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"

namespace KxWm4
{

namespace
{

// Block kinds of a kxo text.
enum KxoBlock
{
    // KB_NONE appears in no table entry, so its switch case never receives a record.
    KB_NONE,
    KB_POSITION,
    KB_TRIANGLE,
    KB_TCOORD,
    KB_TFACE
};

struct KxoBlockInfo
{
    const char* m_acKeyword;
    KxoBlock m_eBlock;
    int m_iNumbers;
    bool m_bFloat;
};

// Each keyword opens a block whose records hold m_iNumbers floats or ints. For example, the "tf"
// record "3 0 1 2" is a texture face of triangle 3 using coordinates 0, 1 and 2. No entry needs
// more than four numbers, matching the parser's value arrays.
const KxoBlockInfo gs_akKxoBlocks[] = {
    {"v", KB_POSITION, 3, true},
    {"f", KB_TRIANGLE, 3, false},
    {"tv", KB_TCOORD, 2, true},
    {"tf", KB_TFACE, 4, false},
};

bool IsSpace(char c)
{
    // These are the six characters isspace accepts in the C locale, tested directly so the result
    // does not depend on the current locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one number the way "%f" does (leading white space skipped), then
// moves the cursor past it. Refuses numbers that are not finite.
bool ReadFloat(const char*& racCursor, float& rfValue)
{
    char* acEnd = nullptr;
    // strtof_l with the C locale reads '.' as the decimal point whatever locale the process runs
    // in. The finiteness test refuses infinity, NaN and values that overflow to infinity.
    float fValue = strtof_l(racCursor, &acEnd, GetCLocale());
    if (acEnd == racCursor || !std::isfinite(fValue))
    {
        return false;
    }
    // The cursor moves only on success, so a failed read leaves it where it was.
    racCursor = acEnd;
    rfValue = fValue;
    return true;
}

// Reads one number the way "%d" does; refuses values outside int.
bool ReadInt(const char*& racCursor, int& riValue)
{
    char* acEnd = nullptr;
    // errno is cleared first because strtol sets it only on overflow. Values that fit a long but
    // not an int, possible where long has 64 bits, are refused by the explicit range test.
    errno = 0;
    long lValue = strtol(racCursor, &acEnd, 10);
    if (acEnd == racCursor || errno == ERANGE || lValue < INT_MIN || lValue > INT_MAX)
    {
        return false;
    }
    racCursor = acEnd;
    riValue = (int)lValue;
    return true;
}

std::string Format(const char* acFormat, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* acFormat, ...)
{
    char acText[256];
    va_list kArgs;
    va_start(kArgs, acFormat);
    // vsnprintf cuts the text to 255 characters plus the terminator.
    vsnprintf(acText, sizeof(acText), acFormat, kArgs);
    va_end(kArgs);
    return acText;
}

// The kxo extension has no engine constant, so it is kept here for Load, LoadByExtension and the
// format list.
const char* const gs_acKxoExtension = "kxo";

}

//----------------------------------------------------------------------------
// ModelStream::Vertex
//----------------------------------------------------------------------------

ModelStream::Vertex::Vertex()
    : m_bHasTCoord(false)
{
}

// Unlike the mesher's vertex, the normal is always compared. Texture coordinates are compared only
// when this (left) vertex has them, and every comparison is bitwise.
bool ModelStream::Vertex::operator==(const Vertex& rkVertex) const
{
    if (std::memcmp((const float*)m_kPosition, (const float*)rkVertex.m_kPosition,
            3 * sizeof(float)) != 0
        || std::memcmp((const float*)m_kNormal, (const float*)rkVertex.m_kNormal,
               3 * sizeof(float)) != 0)
    {
        return false;
    }
    return !m_bHasTCoord
        || std::memcmp((const float*)m_kTCoord, (const float*)rkVertex.m_kTCoord,
               2 * sizeof(float)) == 0;
}

//----------------------------------------------------------------------------
// ModelStream
//----------------------------------------------------------------------------

ModelStream::ModelStream()
{
}

ModelStream::~ModelStream()
{
}

// There is no state of its own, so copying and assignment delegate to the engine stream.
ModelStream::ModelStream(const ModelStream& rkStream)
    : Wm4::Stream(rkStream)
{
}

ModelStream& ModelStream::operator=(const ModelStream& rkStream)
{
    Wm4::Stream::operator=(rkStream);
    return *this;
}

bool ModelStream::Load(const char* acPath, bool bNoSearch)
{
    // Null and empty paths are refused before any search, and the log shows "(no name)" instead.
    if (!acPath || !*acPath)
    {
        LogToCurrent(3, "Fail to find file %s", "(no name)");
        return false;
    }

    std::string kExtension;
    // A path with an extension is read only as that format; the other formats are never tried.
    if (ExtractFileLowerExtension(acPath, kExtension))
    {
        std::string kResolved = acPath;
        if (!bNoSearch)
        {
            // Unless bNoSearch is set, the engine resolves the path for reading. When it finds
            // nothing, the path is used as given, and the later read reports the failure.
            const char* acFound = Wm4::System::GetPath(acPath, Wm4::System::SM_READ);
            if (acFound)
            {
                kResolved = acFound;
            }
        }
        // Only the three readable formats pass. An extension such as txt, which Save accepts, is
        // refused here.
        if (kExtension == Wm4::StreamVersion::EXT || kExtension == Wm4::KXOFVersion::EXT
            || kExtension == gs_acKxoExtension)
        {
            return LoadByExtension(kResolved, kExtension);
        }
        LogToCurrent(3, "Unknown file format %s", acPath);
        return false;
    }

    // No extension: the first of the three formats that exists decides.
    const char* aacExtensions[] = {Wm4::StreamVersion::EXT, Wm4::KXOFVersion::EXT,
        gs_acKxoExtension};
    // Tries name.ext for each format in this fixed order, always through the engine search
    // whatever bNoSearch says. With both "a.kxo" and an engine-format "a" file present, "a" loads
    // the engine-format file.
    for (const char* acExtension : aacExtensions)
    {
        std::string kName = std::string(acPath) + "." + acExtension;
        const char* acFound = Wm4::System::GetPath(kName.c_str(), Wm4::System::SM_READ);
        if (acFound)
        {
            return LoadByExtension(acFound, acExtension);
        }
    }
    LogToCurrent(3, "Fail to find file %s", acPath);
    return false;
}

bool ModelStream::LoadByExtension(const std::string& rkFile, const std::string& rkExtension)
{
    bool bLoaded;
    // A kxo file is read whole into memory and parsed here; the other two formats are read by the
    // engine stream itself.
    if (rkExtension == gs_acKxoExtension)
    {
        char* acBuffer = nullptr;
        int iSize = 0;
        if (!Wm4::System::Load(rkFile.c_str(), acBuffer, iSize))
        {
            LogToCurrent(3, "Fail to find file %s", rkFile.c_str());
            return false;
        }
        // The size is passed along, so the buffer need not be zero-terminated. It is released
        // after either parse outcome.
        bLoaded = LoadKXOText(acBuffer, iSize, rkFile.c_str());
        delete[] acBuffer;
        return bLoaded;
    }

    if (rkExtension == Wm4::KXOFVersion::EXT)
    {
        bLoaded = Wm4::Stream::LoadKXOF(rkFile.c_str());
    }
    else
    {
        bLoaded = Wm4::Stream::Load(rkFile.c_str());
    }
    if (!bLoaded)
    {
        // The engine's loaders give no reason; at least name the file.
        LogToCurrent(3, "Cannot read model file %s: missing, damaged or of another format",
            rkFile.c_str());
    }
    return bLoaded;
}

bool ModelStream::Save(const char* acPath)
{
    std::string kExtension;
    if (!acPath || !ExtractFileLowerExtension(acPath, kExtension))
    {
        LogToCurrent(3, "Unknown file format %s", acPath ? acPath : "(no name)");
        return false;
    }
    if (kExtension == Wm4::StreamVersion::EXT)
    {
        return Wm4::Stream::Save(acPath);
    }
    if (kExtension == Wm4::KXOFVersion::EXT)
    {
        return Wm4::Stream::SaveKXOF(acPath);
    }
    if (kExtension == "txt")
    {
        return Wm4::Stream::SaveText(acPath, 4);
    }
    LogToCurrent(3, "Unknown file format %s", acPath);
    return false;
}

std::string ModelStream::GetSupportedReadingFormats()
{
    // Reading formats are the engine stream, KXOF and kxo. Comparing the two lists, txt is
    // write-only and kxo is read-only.
    return std::string(Wm4::StreamVersion::EXT) + "," + Wm4::KXOFVersion::EXT + ","
        + gs_acKxoExtension;
}

std::string ModelStream::GetSupportedWritingFormats()
{
    return std::string(Wm4::StreamVersion::EXT) + ",txt," + Wm4::KXOFVersion::EXT;
}

//----------------------------------------------------------------------------
// kxo text
//----------------------------------------------------------------------------

bool ModelStream::Load_KXO(char* acText, int iSize)
{
    // Parses text already in memory, so logs name it "kxo text" since there is no file. The parse
    // only reads the text, despite the non-const parameter.
    return LoadKXOText(acText, iSize, "kxo text");
}

bool ModelStream::LoadKXOText(const char* acText, int iSize, const char* acName)
{
    // Refuses to build engine objects while the engine's object factory is unset, which the log
    // reports as not yet initialised.
    if (!Wm4::Object::ms_pkFactory)
    {
        LogToCurrent(3, "Cannot read %s before the engine is initialised", acName);
        return false;
    }
    // The stream is emptied before parsing, so after a refused text it no longer holds its earlier
    // objects.
    RemoveAll();

    KXOData kData;
    std::string kReason;
    if (!ParseKXO(acText, iSize, kData, kReason))
    {
        LogToCurrent(3, "Text mesh %s refused: %s", acName, kReason.c_str());
        return false;
    }
    // The orientation has no effect, since PTtoPT makes no normals. The mesh carries positions
    // and, when the text has texture faces, texture coordinates.
    Wm4::TriMesh* pkMesh = Mesher(true).ComputeTriMeshPTtoPT(kData.m_kPositions,
        kData.m_kTriangles, kData.m_kTCoords, kData.m_kTFaces);
    if (!pkMesh)
    {
        LogToCurrent(3, "Text mesh %s refused: no mesh could be built", acName);
        return false;
    }
    // Inserted after RemoveAll, so this mesh is the one object this load adds to the stream.
    Insert(pkMesh);
    return true;
}

bool ModelStream::ParseKXO(const char* acText, int iSize, KXOData& rkData,
    std::string& rkReason)
{
    // The output is reset before parsing and again after a failure, so callers see either the full
    // data or empty lists, never a partial read.
    rkData = KXOData();
    rkReason.clear();
    if (!ParseKXORecords(acText, iSize, rkData, rkReason))
    {
        rkData = KXOData();
        return false;
    }
    return true;
}

bool ModelStream::ParseKXORecords(const char* acText, int iSize, KXOData& rkData,
    std::string& rkReason)
{
    if (!acText || iSize <= 0)
    {
        rkReason = "the text is empty";
        return false;
    }

    // The text ends at its size or at a first zero byte.
    const char* acZero = (const char*)std::memchr(acText, 0, (size_t)iSize);
    const char* acEndOfText = acZero ? acZero : acText + iSize;

    // Null outside a block, otherwise the table entry of the open block. It also decides whether a
    // bare LF ends a line.
    const KxoBlockInfo* pkBlock = nullptr;
    std::string kLine;
    int iLineNumber = 0;
    const char* acLine = acText;
    bool bLastLine = false;
    while (!bLastLine)
    {
        // Lines end at every CR LF pair; what follows the last one is the
        // last line. Outside blocks a bare LF ends a line too: such a line
        // (a tool's "exported by" note written with other line ends) is
        // ignored like any other line there.
        const char* acLineEnd = acLine;
        // For example, "v\r\n1 2 3\r\n}\r\n" splits into "v" (opens the position block), "1 2 3"
        // (one position) and "}" (closes the block), followed by an empty last line after the
        // final CR LF.
        while (acLineEnd < acEndOfText
            && !(acLineEnd[0] == '\r' && acLineEnd + 1 < acEndOfText && acLineEnd[1] == '\n')
            && !(!pkBlock && acLineEnd[0] == '\n'))
        {
            acLineEnd++;
        }
        bLastLine = (acLineEnd >= acEndOfText);
        kLine.assign(acLine, (size_t)(acLineEnd - acLine));
        // Skips 1 byte after a bare LF and 2 bytes after CR LF. After the last line the pointer is
        // not used again, because the loop ends.
        acLine = acLineEnd + (acLineEnd < acEndOfText && acLineEnd[0] == '\n' ? 1 : 2);
        // Every split line is counted, including a bare-LF line outside blocks, so reported line
        // numbers follow this splitting.
        iLineNumber++;

        // Inside a block a bare LF (or CR) does not end a line, nor does a
        // bare CR anywhere. When text follows one, the file was written with
        // other line ends and its lines would run together into one: refuse
        // it rather than lose records silently.
        std::string::size_type uBreak = kLine.find_first_of("\r\n");
        // Only white space may follow the break, such as a stray CR before CR LF or trailing
        // blanks. For example, "1 2 3\n4 5 6" inside a block is refused.
        if (uBreak != std::string::npos)
        {
            for (std::string::size_type u = uBreak; u < kLine.size(); u++)
            {
                if (!IsSpace(kLine[u]))
                {
                    rkReason = Format("line %d runs on past a bare LF or CR: kxo lines must "
                        "end with CR LF", iLineNumber);
                    return false;
                }
            }
        }

        // A line holding a brace ends the current block.
        if (kLine.find('}') != std::string::npos)
        {
            pkBlock = nullptr;
            continue;
        }

        if (!pkBlock)
        {
            // The keyword is the text before the first blank.
            std::string::size_type uBlank = 0;
            // Text after the keyword, such as an opening brace, is not examined. An unknown
            // keyword opens no block, so the lines of its block are read as keyword lines and
            // ignored, unless one of them starts with a known keyword.
            while (uBlank < kLine.size() && !IsSpace(kLine[uBlank]))
            {
                uBlank++;
            }
            std::string kKeyword = kLine.substr(0, uBlank);
            for (const KxoBlockInfo& rkInfo : gs_akKxoBlocks)
            {
                if (kKeyword == rkInfo.m_acKeyword)
                {
                    pkBlock = &rkInfo;
                    break;
                }
            }
            continue;
        }

        // A record of the current block; blank lines hold none.
        const char* acCursor = kLine.c_str();
        // Blank lines inside a block are skipped, including the empty last line after a final CR
        // LF.
        bool bBlank = true;
        for (char c : kLine)
        {
            if (!IsSpace(c))
            {
                bBlank = false;
                break;
            }
        }
        if (bBlank)
        {
            continue;
        }

        float afValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int aiValue[4] = {0, 0, 0, 0};
        // Reads the block's count of numbers from the start of the line; any text after them is
        // ignored, so "1 2 3 # note" is a valid position.
        for (int i = 0; i < pkBlock->m_iNumbers; i++)
        {
            bool bRead = pkBlock->m_bFloat ? ReadFloat(acCursor, afValue[i])
                                           : ReadInt(acCursor, aiValue[i]);
            if (!bRead)
            {
                rkReason = Format("line %d: a \"%s\" record needs %d %s", iLineNumber,
                    pkBlock->m_acKeyword, pkBlock->m_iNumbers,
                    pkBlock->m_bFloat ? "finite numbers" : "integers");
                return false;
            }
        }

        // Records are appended in file order across all blocks of a kind. Indices in f and tf
        // records therefore count from 0 over every v or tv block in the text.
        switch (pkBlock->m_eBlock)
        {
        case KB_POSITION:
            rkData.m_kPositions.emplace_back(afValue[0], afValue[1], afValue[2]);
            break;
        case KB_TRIANGLE:
            rkData.m_kTriangles.emplace_back(aiValue[0], aiValue[1], aiValue[2]);
            break;
        case KB_TCOORD:
            rkData.m_kTCoords.emplace_back(afValue[0], afValue[1]);
            break;
        case KB_TFACE:
            rkData.m_kTFaces.emplace_back(aiValue[0], aiValue[1], aiValue[2], aiValue[3]);
            break;
        case KB_NONE:
            break;
        }
    }

    const int iPositions = (int)rkData.m_kPositions.size();
    const int iTriangles = (int)rkData.m_kTriangles.size();
    const int iTCoords = (int)rkData.m_kTCoords.size();
    // Only the first failing check sets the reason, and the later loops run only while no reason
    // is set, so a text reports a single cause.
    if (iPositions == 0)
    {
        rkReason = "no position (\"v\" block)";
    }
    else if (iTriangles == 0)
    {
        rkReason = "no triangle (\"f\" block)";
    }
    else if (!rkData.m_kTFaces.empty() && iTCoords == 0)
    {
        rkReason = "texture faces (\"tf\") without texture coordinates (\"tv\")";
    }
    // These index checks mirror the mesher's own, so a refused text is explained with parser
    // wording before any mesh is built.
    for (int t = 0; t < iTriangles && rkReason.empty(); t++)
    {
        for (int j = 0; j < 3; j++)
        {
            int iIndex = rkData.m_kTriangles[(size_t)t][j];
            if (iIndex < 0 || iIndex >= iPositions)
            {
                rkReason = Format("triangle %d names position %d of %d", t, iIndex, iPositions);
                // This break leaves only the corner loop; the test on rkReason in the outer loop
                // stops the triangle loop.
                break;
            }
        }
    }
    for (int i = 0; i < (int)rkData.m_kTFaces.size() && rkReason.empty(); i++)
    {
        const Wm4::Vector4<int>& rkFace = rkData.m_kTFaces[(size_t)i];
        if (rkFace[0] < 0 || rkFace[0] >= iTriangles)
        {
            rkReason = Format("texture face %d names triangle %d of %d", i, rkFace[0], iTriangles);
            break;
        }
        for (int j = 1; j < 4; j++)
        {
            if (rkFace[j] < 0 || rkFace[j] >= iTCoords)
            {
                rkReason = Format("texture face %d names texture coordinate %d of %d", i,
                    rkFace[j], iTCoords);
                break;
            }
        }
    }
    return rkReason.empty();
}

//----------------------------------------------------------------------------
// FixSkinTree
//----------------------------------------------------------------------------

bool FixSkinTree(Wm4::TriMesh* pkMesh)
{
    if (!pkMesh)
    {
        return false;
    }

    Wm4::SkinController* pkSkin = nullptr;
    // Takes the first controller that is a skin controller, if any. The mesh is then reattached
    // only when it is its parent's child 0; otherwise nothing changes and false is returned.
    for (int i = 0; i < pkMesh->GetControllerQuantity() && !pkSkin; i++)
    {
        pkSkin = Wm4::DynamicCast<Wm4::SkinController>(pkMesh->GetControllerObject(i));
    }

    Wm4::Node* pkParent = Wm4::DynamicCast<Wm4::Node>(pkMesh->GetParent());
    if (!pkParent || pkParent->GetChild(0) != pkMesh)
    {
        return false;
    }

    // The parent may hold the only reference: keep the mesh alive while it
    // is detached.
    Wm4::Pointer<Wm4::TriMesh> spkKeep = pkMesh;
    pkParent->DetachChildAt(0);
    // The mesh is detached from slot 0, the child list is compressed and the mesh is attached
    // again, so its new slot is whichever one AttachChild picks after the compression.
    pkParent->Compress();
    pkParent->AttachChild(pkMesh);
    if (pkSkin)
    {
        // A skinned mesh gets an identity local transform. The mesh is reattached in both cases,
        // yet true is returned only when a skin controller was found.
        pkMesh->Local.MakeIdentity();
    }
    return pkSkin != nullptr;
}

}

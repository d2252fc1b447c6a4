// Loads and saves models by file extension: the engine's "wmof" object
// files, this build's "kxof" object files and (reading only) the "kxo" text
// mesh, a line-based format for one textured triangle mesh.
//
// kxo text: lines end with CR LF (outside blocks a bare LF ends a line too).
// A block opens at a line whose first word
// is "v", "f", "tv" or "tf" (the rest of that line is ignored, "v {" being
// the usual form) and closes at the next line holding a '}'; other lines
// outside blocks are ignored. Each block line is one record: "v" x y z,
// "f" i0 i1 i2 (position indices), "tv" u v, "tf" f t0 t1 t2 (the texture
// coordinates of triangle f's corners). Indices are 0-based into the
// records of their kind in file order.
#pragma once

#include <string>
#include <vector>

#include "Wm4Stream.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

namespace Wm4
{
class TriMesh;
}

namespace KxWm4
{

class ModelStream : public Wm4::Stream
{
public:
    // A vertex as a modelling tool sees it.
    class Vertex
    {
    public:
        Vertex();

        // Positions and normals bitwise equal, and texture coordinates too
        // when this (the left) vertex has one.
        bool operator==(const Vertex& rkVertex) const;
        bool operator!=(const Vertex& rkVertex) const { return !operator==(rkVertex); }

        Wm4::Vector3<float> m_kPosition;
        Wm4::Vector3<float> m_kNormal;
        Wm4::Vector2<float> m_kTCoord;
        bool m_bHasTCoord;
    };

    ModelStream();
    virtual ~ModelStream();
    ModelStream(const ModelStream& rkStream);
    ModelStream& operator=(const ModelStream& rkStream);

    // The engine's own Load (a "wmof" file) stays reachable.
    using Wm4::Stream::Load;

    // Replaces the stream's objects with the file's, chosen by the
    // lower-case extension: "wmof", "kxof" or "kxo". Unless bNoSearch, the
    // name is looked up in the engine's search folders first. A name
    // without extension tries ".wmof", ".kxof" then ".kxo" through the
    // search folders; the first that exists decides. Failures are logged.
    bool Load(const char* acPath, bool bNoSearch);

    // By lower-case extension: "wmof", "kxof", or "txt" (a text dump);
    // false for any other extension or none.
    virtual bool Save(const char* acPath) override;

    static std::string GetSupportedReadingFormats();
    static std::string GetSupportedWritingFormats();

protected:
    // The records of a kxo text, in file order.
    struct KXOData
    {
        std::vector<Wm4::Vector3<float>> m_kPositions;
        std::vector<Wm4::Vector3<int>> m_kTriangles;
        std::vector<Wm4::Vector2<float>> m_kTCoords;
        std::vector<Wm4::Vector4<int>> m_kTFaces;
    };

    // Reads a kxo text held in memory (iSize bytes, or up to a first zero
    // byte) into the stream as one triangle mesh. False, with the reason
    // logged and the stream left empty, for a text that is not a complete
    // mesh. Needs the engine started (its object factory).
    bool Load_KXO(char* acText, int iSize);

    // Parses a kxo text into its four lists and checks it: at least one
    // position and one triangle, texture coordinates when there are texture
    // faces, complete finite records and every index inside its list.
    // False with a reason otherwise. Pure: usable on any byte buffer.
    static bool ParseKXO(const char* acText, int iSize, KXOData& rkData,
        std::string& rkReason);

private:
    static bool ParseKXORecords(const char* acText, int iSize, KXOData& rkData,
        std::string& rkReason);
    // Loads a resolved file of one of the three formats.
    bool LoadByExtension(const std::string& rkFile, const std::string& rkExtension);
    // Load_KXO with the text's name for the log.
    bool LoadKXOText(const char* acText, int iSize, const char* acName);
};

// Moves a mesh that is its parent node's first child to the end of the
// child list, so that bone nodes come first, and clears its local
// transformation when it carries a skin controller. False, with nothing
// changed, for a null mesh, one without a Node parent, or one that is not
// its parent's first child; otherwise whether a skin controller was found
// (the mesh is moved either way).
bool FixSkinTree(Wm4::TriMesh* pkMesh);

}

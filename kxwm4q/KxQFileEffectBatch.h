// Effect batches: each record names a model to load, an effect file to
// apply to it and a model file to write the result to. The records are kept
// in an XML batch file:
//
//   <kxxbatch>
//    <batch>
//     <path>/data/models</path>   base folder of the three files (may be empty)
//     <kxx>gold.kxx</kxx>         effect file
//     <src>frames/head.wmof</src> model read
//     <dst></dst>                 model written; empty: "kxxbatch_" before the
//    </batch>                     file name of the source, beside it
//   </kxxbatch>
//
// Running needs a renderer (a 3D window), because applying effects loads
// textures and programs. A record that fails does not stop the others; a
// result file is replaced only when its record succeeded, and never left
// half written.
#pragma once

#include <QString>

#include <string>
#include <vector>

class QDomDocument;

namespace KxWm4
{

class QFileEffectBatch
{
public:
    class Desc
    {
    public:
        Desc();
        Desc(const Desc& rkDesc);
        Desc& operator=(const Desc& rkDesc);
        ~Desc();

        QString sPath;    // "path"
        QString sEffect;  // "kxx"
        QString sSrc;     // "src"
        QString sDst;     // "dst"
    };

    // Loads the file when one is named (the result is not kept).
    QFileEffectBatch(const char* acFile = nullptr, bool bDirect = false);
    virtual ~QFileEffectBatch();

    // Empties the list, then reads the batch file's records. A name without
    // extension gets ".xml"; another extension than "xml" (any case) is
    // refused. bDirect: the name is used as a path; otherwise it is looked
    // up in the engine's search folders. A well-formed file without a
    // "kxxbatch" root loads as an empty batch.
    bool Load(const std::string& rkFile, bool bDirect);

    // Writes the list at that path (replacing the file only once the whole
    // text is written). False when the file cannot be written.
    bool Save(const std::string& rkFile);

    void Add(const Desc& rkDesc);
    void Clear();
    int GetQuantity() const { return (int)m_kDescs.size(); }

    // Record i for 0 <= i < GetQuantity(). Another index is logged as an
    // error and answers a scratch record that belongs to no batch.
    const Desc& Get(int i) const;
    Desc& Edit(int i);

    // Runs every record in order; true when all succeeded (an empty batch
    // too). Nothing runs without a renderer.
    bool Process();
    // Runs one record; true when its result was written.
    bool ProcessOne(const Desc& rkDesc);

    // "kxxbatch", "batch", "path", "kxx", "src", "dst".
    enum
    {
        TAG_QUANTITY = 6
    };
    static const char* ms_acTags[TAG_QUANTITY];

protected:
    bool InternalLoad(const std::string& rkFile, bool bDirect);
    void ParseDom(QDomDocument& rkDocument);
    void BuildDom(QDomDocument& rkDocument);

    std::vector<Desc> m_kDescs;

private:
    mutable Desc m_kScratch;
};

}

/*
 * Loads, saves and runs effect batches. Load empties the list, reads the file into a DOM through
 * QXmlInput, and ParseDom turns each record element into a Desc. BuildDom performs the reverse for
 * Save, which writes through QSaveFile. Process hands each Desc to ProcessOne, which resolves the
 * three paths against sPath and calls RunRecord to load the effect and the model, apply one to the
 * other and save the result. Parsing and building both index ms_acTags, so the tag order is shared
 * between them.
 */
#include "KxQFileEffectBatch.h"

#include "KxLogHandler.h"
#include "KxModelStream.h"
#include "KxQFileEffectParser.h"
#include "KxQUtils.h"
#include "KxQXmlInput.h"
#include "KxStringUtils.h"

#include "Wm4Object.h"
#include "Wm4RendererMgr.h"
#include "Wm4System.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

namespace KxWm4
{

// The order is fixed: root, record, then the four fields in Desc order; BuildDom writes
// ms_acTags[2 + i] for the i-th field of Desc.
const char* QFileEffectBatch::ms_acTags[TAG_QUANTITY] = {
    "kxxbatch", "batch", "path", "kxx", "src", "dst"};

namespace
{

// Levels passed to LogToCurrent; these are the only two used here.
enum
{
    LOG_INFO = 1,
    LOG_ERROR = 3
};

std::string FileName(const QString& rkPath)
{
    // Qt's file-name encoding makes the byte string match what the file system expects for this
    // QString.
    return QFile::encodeName(rkPath).toStdString();
}

// The data of the first child when it is text; empty otherwise.
QString ElementText(const QDomElement& rkElement)
{
    // Only the first child counts: "<src><!--x-->a</src>" gives an empty string because its first
    // child is a comment. A missing element (null) also gives empty.
    QDomNode kChild = rkElement.firstChild();
    return !kChild.isNull() && kChild.isText() ? kChild.toText().data() : QString();
}

// Writes the object as a model file at the path. The model stream's save
// replaces the file whole (Wm4::System::Save), so a failed save leaves
// whatever was there before.
bool SaveModelAtomically(Wm4::Object* pkObject, const QString& rkPath)
{
    ModelStream kStream;
    kStream.Insert(pkObject);
    return kStream.Save(FileName(rkPath).c_str());
}

// Adds a folder to the search folders for the life of the object, unless
// it is one already.
class TemporaryFolder
{
public:
    // m_bAdded records whether this object inserted the folder, so the destructor removes only
    // what it added and leaves an existing search folder in place.
    explicit TemporaryFolder(const std::string& rkFolder) : m_kFolder(rkFolder), m_bAdded(false)
    {
        if (!IsDirectoryExist(m_kFolder.c_str()))
        {
            m_bAdded = Wm4::System::InsertDirectory(m_kFolder.c_str());
        }
    }
    ~TemporaryFolder()
    {
        if (m_bAdded)
        {
            SafeRemoveDirectory(m_kFolder.c_str());
        }
    }

private:
    std::string m_kFolder;
    bool m_bAdded;
};

bool RunRecord(const QString& rkEffect, const QString& rkSource, const QString& rkDestination)
{
    std::string kEffect = FileName(rkEffect);
    std::string kSource = FileName(rkSource);
    // The effect and source must be regular files; the destination is not checked until the save.
    if (!QXmlInput::IsRegularFile(kEffect) || !QXmlInput::IsRegularFile(kSource))
    {
        return false;
    }

    // Files the model and the effect file name (textures) are found beside
    // the model.
    TemporaryFolder kFolder(FileName(QFileInfo(rkSource).absolutePath()));

    QFileEffectParser kParser;
    // true: the effect path is used as given, not looked up in the search folders.
    if (!kParser.Load(kEffect, true))
    {
        return false;
    }
    Wm4::ObjectPtr spkObject;
    {
        ModelStream kInput;
        // The source must hold exactly one top object; a file with none or with several fails the
        // record.
        if (!kInput.Load(kSource.c_str(), true) || kInput.GetObjectCount() != 1)
        {
            return false;
        }
        // spkObject keeps the object alive after the inner scope destroys the stream that loaded
        // it.
        spkObject = kInput.GetObjectAt(0);
    }
    // The temporary folder stays registered through the apply and the save; it is removed when
    // kFolder leaves scope at return.
    kParser.ApplyTo(spkObject);
    return SaveModelAtomically(spkObject, rkDestination);
}

}

QFileEffectBatch::Desc::Desc()
{
}

QFileEffectBatch::Desc::Desc(const Desc& rkDesc)
    : sPath(rkDesc.sPath), sEffect(rkDesc.sEffect), sSrc(rkDesc.sSrc), sDst(rkDesc.sDst)
{
}

QFileEffectBatch::Desc& QFileEffectBatch::Desc::operator=(const Desc& rkDesc)
{
    sPath = rkDesc.sPath;
    sEffect = rkDesc.sEffect;
    sSrc = rkDesc.sSrc;
    sDst = rkDesc.sDst;
    return *this;
}

QFileEffectBatch::Desc::~Desc()
{
}

QFileEffectBatch::QFileEffectBatch(const char* acFile, bool bDirect)
{
    // A null or empty name loads nothing; the result of Load is discarded either way.
    if (acFile && *acFile)
    {
        Load(acFile, bDirect);
    }
}

QFileEffectBatch::~QFileEffectBatch()
{
}

void QFileEffectBatch::Add(const Desc& rkDesc)
{
    m_kDescs.push_back(rkDesc);
}

void QFileEffectBatch::Clear()
{
    m_kDescs.clear();
}

const QFileEffectBatch::Desc& QFileEffectBatch::Get(int i) const
{
    if (i < 0 || i >= GetQuantity())
    {
        LogToCurrent(LOG_ERROR, "QFileEffectBatch::Get() : no record %d of %d", i,
            GetQuantity());
        // The scratch is reset on each bad index, so edits made through an earlier bad Edit do not
        // show up here; it is mutable so that this const method can reset it.
        m_kScratch = Desc();
        return m_kScratch;
    }
    return m_kDescs[i];
}

QFileEffectBatch::Desc& QFileEffectBatch::Edit(int i)
{
    if (i < 0 || i >= GetQuantity())
    {
        LogToCurrent(LOG_ERROR, "QFileEffectBatch::Edit() : no record %d of %d", i,
            GetQuantity());
        // Writes through this reference land in the scratch and are lost at the next out-of-range
        // call.
        m_kScratch = Desc();
        return m_kScratch;
    }
    return m_kDescs[i];
}

bool QFileEffectBatch::Load(const std::string& rkFile, bool bDirect)
{
    // Clearing first means a failed load leaves an empty list, not the old records.
    Clear();
    return InternalLoad(rkFile, bDirect);
}

bool QFileEffectBatch::InternalLoad(const std::string& rkFile, bool bDirect)
{
    QDomDocument kDocument;
    std::string kName, kPath;
    // The resolved name and path outputs are not used.
    if (!QXmlInput::LoadFile(rkFile, "xml", bDirect, kDocument, kName, kPath))
    {
        return false;
    }
    ParseDom(kDocument);
    return true;
}

void QFileEffectBatch::ParseDom(QDomDocument& rkDocument)
{
    // A missing root gives a null element, and firstChildElement on it is null too, so the loop
    // never runs. A missing field element reads as an empty string.
    QDomElement kRoot = rkDocument.firstChildElement(ms_acTags[0]);
    for (QDomElement kBatch = kRoot.firstChildElement(ms_acTags[1]); !kBatch.isNull();
         kBatch = kBatch.nextSiblingElement(ms_acTags[1]))
    {
        Desc kDesc;
        kDesc.sPath = ElementText(kBatch.firstChildElement(ms_acTags[2]));
        kDesc.sEffect = ElementText(kBatch.firstChildElement(ms_acTags[3]));
        kDesc.sSrc = ElementText(kBatch.firstChildElement(ms_acTags[4]));
        kDesc.sDst = ElementText(kBatch.firstChildElement(ms_acTags[5]));
        // Records are appended; only Load's Clear makes this a replacement.
        m_kDescs.push_back(kDesc);
    }
}

void QFileEffectBatch::BuildDom(QDomDocument& rkDocument)
{
    QDomElement kRoot = rkDocument.createElement(ms_acTags[0]);
    rkDocument.appendChild(kRoot);
    for (const Desc& rkDesc : m_kDescs)
    {
        QDomElement kBatch = rkDocument.createElement(ms_acTags[1]);
        kRoot.appendChild(kBatch);
        const QString* akText[4] = {&rkDesc.sPath, &rkDesc.sEffect, &rkDesc.sSrc, &rkDesc.sDst};
        for (int i = 0; i < 4; i++)
        {
            QDomElement kElement = rkDocument.createElement(ms_acTags[2 + i]);
            // An empty field still writes its element, which reads back as an empty string.
            kElement.appendChild(rkDocument.createTextNode(*akText[i]));
            kBatch.appendChild(kElement);
        }
    }
}

bool QFileEffectBatch::Save(const std::string& rkFile)
{
    // QSaveFile writes to a temporary file and replaces the target only on a successful commit.
    QSaveFile kFile(QFile::decodeName(rkFile.c_str()));
    if (!kFile.open(QIODevice::WriteOnly | QIODevice::Text))
    {
        return false;
    }
    QDomDocument kDocument;
    BuildDom(kDocument);
    QTextStream kStream(&kFile);
    // UTF-8 is forced whatever the locale's codec, so the text matches its XML declaration on
    // reading.
    kStream.setCodec(QTextCodec::codecForName("UTF-8"));
    kDocument.save(kStream, 1);
    kStream.flush();
    if (kStream.status() != QTextStream::Ok)
    {
        // After cancelWriting, commit discards the temporary file and reports false, so the old
        // file is left as it was.
        kFile.cancelWriting();
        kFile.commit();
        return false;
    }
    // The commit result is returned, so a failure to replace the target is reported as false.
    return kFile.commit();
}

bool QFileEffectBatch::Process()
{
    // Checked once here so that no record runs; ProcessOne checks again because it can be called
    // alone.
    if (Wm4::RendererMgr::Get().GetQuantity() == 0)
    {
        LogToCurrent(LOG_ERROR, "QFileEffectBatch::Process() : You need at least one 3D window");
        return false;
    }
    bool bAll = true;
    for (const Desc& rkDesc : m_kDescs)
    {
        // A failed record only clears bAll; the loop goes on with the rest.
        if (!ProcessOne(rkDesc))
        {
            bAll = false;
        }
    }
    return bAll;
}

bool QFileEffectBatch::ProcessOne(const Desc& rkDesc)
{
    if (Wm4::RendererMgr::Get().GetQuantity() == 0)
    {
        LogToCurrent(LOG_ERROR,
            "QFileEffectBatch::ProcessOne() : You need at least one 3D window");
        return false;
    }

    // The default result sits beside the source: the prefix goes before its
    // file name, not before its folders.
    QString kDestinationText = rkDesc.sDst;
    if (kDestinationText.isEmpty())
    {
        // Example: sSrc "frames/head.wmof" gives iSlash 6 and "frames/kxxbatch_head.wmof". With no
        // '/', iSlash is -1, so left(0) is empty and the result is "kxxbatch_head.wmof". A
        // backslash is not treated as a separator.
        int iSlash = rkDesc.sSrc.lastIndexOf(QLatin1Char('/'));
        kDestinationText = rkDesc.sSrc.left(iSlash + 1) + QStringLiteral("kxxbatch_")
            + rkDesc.sSrc.mid(iSlash + 1);
    }
    QString kEffect = QUtils::ConcatPath(rkDesc.sPath, rkDesc.sEffect);
    QString kSource = QUtils::ConcatPath(rkDesc.sPath, rkDesc.sSrc);
    QString kDestination = QUtils::ConcatPath(rkDesc.sPath, kDestinationText);

    bool bDone = RunRecord(kEffect, kSource, kDestination);

    // The log shows the relative destination text, not the joined path. The UTF-8 buffers are held
    // in the array so their constData pointers stay valid during the call.
    QByteArray akText[4] = {rkDesc.sPath.toUtf8(), rkDesc.sEffect.toUtf8(),
        rkDesc.sSrc.toUtf8(), kDestinationText.toUtf8()};
    if (bDone)
    {
        LogToCurrent(LOG_INFO, "KXX batch\n- [%s]\n- [%s]\n- [%s]\n- [%s]",
            akText[0].constData(), akText[1].constData(), akText[2].constData(),
            akText[3].constData());
    }
    else
    {
        LogToCurrent(LOG_ERROR, "Fail to apply batch\n- [%s]\n- [%s]\n- [%s]\n- [%s]",
            akText[0].constData(), akText[1].constData(), akText[2].constData(),
            akText[3].constData());
    }
    return bDone;
}

}

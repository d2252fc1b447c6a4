/*
 * Replaces the engine's program loader with one that searches a list of folders, which may be Qt
 * resource paths, before deferring to the engine's native loader. A namespace-scope constant at
 * the end queues Initialize and Terminate with Wm4::Main during static initialisation. Initialize
 * creates the shared folder list and sets Wm4::Program::ms_cbLoadProgram; Terminate restores
 * NativeLoad and frees the list. The directory functions edit that list, and the hook walks it in
 * order, handing the first matching file to the QFile overload, which reads it whole and runs the
 * WMSP parser.
 */
#include "KxQShaderProgramCodec.h"

#include "KxLogHandler.h"
#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4WmspParser.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace KxWm4
{

namespace
{
// Shared by both look-ups, so a name look-up and a listing see the same kind of entries.
const QDir::Filters FILES_ONLY = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
}

bool QEmbeddedRC::GetFile(const QString& rkDir, const QString& rkName, QFile& rkFile)
{
    QDir kDir(rkDir);
    QFileInfoList kEntries = kDir.entryInfoList(QStringList(rkName), FILES_ONLY);
    // A wildcard name such as "*.wmsp" that matches two files fails here rather than picking one
    // of them.
    if (kEntries.size() != 1 || !kEntries.front().isFile())
    {
        return false;
    }
    rkFile.setFileName(kEntries.front().absoluteFilePath());
    return true;
}

QStringList QEmbeddedRC::ListFiles(const QString& rkDir, bool bAbsolute)
{
    QDir kDir(rkDir);
    QStringList kFiles;
    const QFileInfoList kEntries = kDir.entryInfoList(FILES_ONLY);
    for (const QFileInfo& rkEntry : kEntries)
    {
        kFiles << (bAbsolute ? rkEntry.absoluteFilePath() : rkEntry.fileName());
    }
    return kFiles;
}

// Heap allocated and null until Initialize, which is why every accessor checks it before use.
std::vector<std::string>* QShaderProgramCodec::ms_pkDirectories = nullptr;
bool QShaderProgramCodec::ms_bInitializeRegistered = false;
bool QShaderProgramCodec::ms_bTerminateRegistered = false;

void QShaderProgramCodec::Initialize()
{
    // An existing list is kept, so a second Initialize preserves the folders already registered.
    if (!ms_pkDirectories)
    {
        ms_pkDirectories = new std::vector<std::string>;
    }
    Wm4::Program::ms_cbLoadProgram = &QShaderProgramCodec::Load;
}

void QShaderProgramCodec::Terminate()
{
    Wm4::Program::ms_cbLoadProgram = &Wm4::Program::NativeLoad;
    delete ms_pkDirectories;
    ms_pkDirectories = nullptr;
}

bool QShaderProgramCodec::RegisterInitialize()
{
    // The flag makes repeated calls add the callback only once.
    if (!ms_bInitializeRegistered)
    {
        Wm4::Main::AddInitializer(&QShaderProgramCodec::Initialize);
        ms_bInitializeRegistered = true;
    }
    return true;
}

bool QShaderProgramCodec::RegisterTerminate()
{
    if (!ms_bTerminateRegistered)
    {
        Wm4::Main::AddTerminator(&QShaderProgramCodec::Terminate);
        ms_bTerminateRegistered = true;
    }
    return true;
}

bool QShaderProgramCodec::InsertDirectory(const char* acDirectory)
{
    if (!ms_pkDirectories || !acDirectory)
    {
        return false;
    }
    // Inserting "dir" stores "dir/", and RemoveDirectory builds its key the same way, so both must
    // be given the same spelling to match.
    std::string kEntry = std::string(acDirectory) + "/";
    if (std::find(ms_pkDirectories->begin(), ms_pkDirectories->end(), kEntry)
        != ms_pkDirectories->end())
    {
        return false;
    }
    ms_pkDirectories->push_back(kEntry);
    return true;
}

bool QShaderProgramCodec::RemoveDirectory(const char* acDirectory)
{
    if (!ms_pkDirectories || !acDirectory)
    {
        return false;
    }
    std::string kEntry = std::string(acDirectory) + "/";
    std::vector<std::string>::iterator pkIter =
        std::find(ms_pkDirectories->begin(), ms_pkDirectories->end(), kEntry);
    if (pkIter == ms_pkDirectories->end())
    {
        return false;
    }
    ms_pkDirectories->erase(pkIter);
    return true;
}

void QShaderProgramCodec::RemoveAllDirectories()
{
    if (ms_pkDirectories)
    {
        ms_pkDirectories->clear();
    }
}

int QShaderProgramCodec::GetDirectoryQuantity()
{
    return ms_pkDirectories ? (int)ms_pkDirectories->size() : 0;
}

const char* QShaderProgramCodec::GetDirectory(int i)
{
    // GetDirectoryQuantity is 0 without a list, so this also returns null before Initialize.
    if (i < 0 || i >= GetDirectoryQuantity())
    {
        return nullptr;
    }
    return (*ms_pkDirectories)[i].c_str();
}

bool QShaderProgramCodec::Load(const std::string& rkFilename, Wm4::Program* pkProgram)
{
    const int iQuantity = GetDirectoryQuantity();
    // With no folders registered, the hook behaves exactly like the engine's own loader.
    if (iQuantity == 0)
    {
        return Wm4::Program::NativeLoad(rkFilename, pkProgram);
    }
    const QString kName = QString::fromStdString(rkFilename);
    // Each pass checks both the count taken at entry and the current size, so the index never
    // passes the end of the list.
    for (int i = 0; i < iQuantity && i < GetDirectoryQuantity(); i++)
    {
        QFile kFile;
        if (QEmbeddedRC::GetFile(QString::fromStdString((*ms_pkDirectories)[i]), kName, kFile))
        {
            // Once a folder holds the file, its parse result is returned even when false; later
            // folders and the native loader are not tried.
            return Load(kFile, pkProgram);
        }
    }
    return Wm4::Program::NativeLoad(rkFilename, pkProgram);
}

bool QShaderProgramCodec::Load(QFile& rkFile, Wm4::Program* pkProgram)
{
    if (!pkProgram || !rkFile.exists() || !rkFile.open(QIODevice::ReadOnly))
    {
        return false;
    }
    const QByteArray kText = rkFile.readAll();
    // readAll returns whatever it managed to get, so a failed read is detected through error().
    const bool bRead = rkFile.error() == QFileDevice::NoError;
    rkFile.close();

    std::string kError;
    if (bRead
        && Wm4::WmspParser::Parse(kText.constData(), (size_t)kText.size(),
            Wm4::Program::CommentChar, pkProgram, &kError))
    {
        return true;
    }
    // Only a read failure replaces the message; a parse failure keeps what Parse wrote into
    // kError.
    if (!bRead)
    {
        kError = "cannot be read";
    }
    LogToCurrent(3, "Shader program %s: %s", rkFile.fileName().toUtf8().constData(),
        kError.c_str());
    return false;
}

namespace
{
// Evaluated during static initialisation of this translation unit; RegisterTerminate runs because
// RegisterInitialize always returns true.
[[maybe_unused]] const bool gs_bCodecRegistered =
    QShaderProgramCodec::RegisterInitialize() && QShaderProgramCodec::RegisterTerminate();
}

}

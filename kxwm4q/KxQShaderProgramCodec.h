// Shader programs carried as Qt resources: the program-load hook of the
// engine looks for the requested ".wmsp" file in registered Qt resource
// folders (or any folders) first and falls back to the engine's own loader.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace Wm4
{
class Program;
}

namespace KxWm4
{

// Folder look-ups that work the same on Qt resource paths (":/...") and on
// plain folders. Only regular files count (no symbolic links, no "." and
// "..").
namespace QEmbeddedRC
{
// Looks in rkDir for the entries matching rkName (Qt name-filter rules:
// case-insensitive, "*" and "?" are wildcards). When exactly one entry
// matches and it is a file, gives rkFile that entry's absolute path and
// returns true; otherwise returns false and leaves rkFile untouched.
bool GetFile(const QString& rkDir, const QString& rkName, QFile& rkFile);

// The files of rkDir, by name ignoring case: absolute paths or bare names.
QStringList ListFiles(const QString& rkDir, bool bAbsolute);
}

// All static. Between Initialize and Terminate (queued with Wm4::Main by
// the library's static initialisation) the codec is the engine's
// program-load hook.
class QShaderProgramCodec
{
public:
    // Creates the empty folder list and installs the hook.
    static void Initialize();
    // Puts the engine's own loader back and destroys the folder list.
    static void Terminate();

    // Queue Initialize / Terminate with Wm4::Main once per process; true.
    static bool RegisterInitialize();
    static bool RegisterTerminate();

    // Folders, stored as given plus "/" and compared exactly. Inserting an
    // entry already present, removing an absent one, or either before
    // Initialize, is false.
    static bool InsertDirectory(const char* acDirectory);
    static bool RemoveDirectory(const char* acDirectory);
    static void RemoveAllDirectories();
    static int GetDirectoryQuantity();
    // Null when i is out of range.
    static const char* GetDirectory(int i);

    // Registered folders in insertion order; null outside
    // Initialize..Terminate.
    static std::vector<std::string>* ms_pkDirectories;
    static bool ms_bInitializeRegistered;
    static bool ms_bTerminateRegistered;

private:
    // The hook: the first registered folder that holds the file decides
    // (a file that does not parse fails the load); with none, the engine's
    // own loader.
    static bool Load(const std::string& rkFilename, Wm4::Program* pkProgram);
    // Parses one program file with the engine's parser. A file that does
    // not parse is logged (level 3) and leaves the program unchanged.
    static bool Load(QFile& rkFile, Wm4::Program* pkProgram);
};

}

// Module lists and installation records with hostile structure: deep
// nesting, document types and entities, destinations that name the whole
// installation, texts a record cannot hold, and the memory a refused
// document leaves behind.
#include "KxInstallRecord.h"
#include "KxModuleList.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <stdexcept>
#include <string>

using namespace Kx::Installer::CoreAdapter::Application;

namespace {

const QByteArray kHeader = "<modules app=\"1.2.2-20080916174700\" version=\"1.0.7-20080916174700\">\n";
const QByteArray kUpdater =
    " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" destination=\"app\""
    " size=\"100\" mode=\"folder\" option=\"updater\"/>\n";

QByteArray listWith(const QByteArray& rkBody)
{
    return kHeader + kUpdater + rkBody + "</modules>\n";
}

// The message parsing throws, or "" when the text parses.
std::string parseError(const QByteArray& rkText, Module::Source eSource = Module::FROM_SERVER_LIST)
{
    try
    {
        ModuleList::fromByteArray(rkText, eSource);
        return std::string();
    }
    catch (const std::exception& rkError)
    {
        return rkError.what();
    }
}

std::string parseError(const QDomDocument& rkDocument)
{
    try
    {
        ModuleList kList(rkDocument);
        return std::string();
    }
    catch (const std::exception& rkError)
    {
        return rkError.what();
    }
}

// <a> elements nested iDepth deep, closed again.
QByteArray nested(int iDepth)
{
    QByteArray kText;
    kText.reserve(iDepth * 7);
    for (int i = 0; i < iDepth; ++i)
        kText += "<a>";
    for (int i = 0; i < iDepth; ++i)
        kText += "</a>";
    return kText;
}

// A record file holding the bytes, in a folder that lives as long as the
// object.
class RecordFile
{
public:
    explicit RecordFile(const QByteArray& rkBytes)
    {
        QFile kFile(path());
        if (kFile.open(QIODevice::WriteOnly))
            kFile.write(rkBytes);
    }
    QString path() const { return m_kDir.filePath(QLatin1String(RECORD_FILE_NAME)); }

private:
    QTemporaryDir m_kDir;
};

void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

TEST(HostileLists, DeepNestingIsRefusedBeforeAnyTreeIsBuilt)
{
    LogCapture kQuiet;
    // Real lists nest 4 deep (modules, module, prog, arg); ignored children
    // of the root may nest up to the limit.
    const int iLimit = ModuleList::MAX_DEPTH;
    EXPECT_EQ(parseError(listWith(nested(iLimit - 1))), "");
    EXPECT_EQ(parseError(listWith(nested(iLimit))), "Invalid document");

    // A record of a few hundred bytes that inflates to 10,000 (and
    // 100,000) nested elements, and a server list of the same shape.
    for (const int iDepth : { 10000, 100000 })
    {
        SCOPED_TRACE(iDepth);
        const QByteArray kText = listWith(nested(iDepth));
        const QByteArray kRecord = compressRecord(kText);
        EXPECT_LT(kRecord.size(), 1000);
        ModuleList kList;
        QString kError;
        const RecordFile kFile(kRecord);
        EXPECT_FALSE(readRecord(kFile.path(), &kList, &kError));
        EXPECT_EQ(kError, QStringLiteral("Invalid document"));
        EXPECT_EQ(kList.count(), 0);
        EXPECT_EQ(parseError(kText), "Invalid document");
        // Nested inside a module's program, too.
        EXPECT_EQ(parseError(listWith(" <module name=\"t\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\""
                                      " mode=\"folder\" option=\"executable\"><prog exe=\"x\"><arg value=\"y\">"
                                      + nested(iDepth) + "</arg></prog></module>\n")),
                  "Invalid document");
    }

    // A tree built by the caller is measured without recursion before it is
    // logged or read.
    QDomDocument kDocument;
    ASSERT_TRUE(kDocument.setContent(listWith(QByteArray())));
    QDomElement kParent = kDocument.documentElement();
    for (int i = 0; i < 10000; ++i)
        kParent = kParent.appendChild(kDocument.createElement(QStringLiteral("a"))).toElement();
    EXPECT_EQ(parseError(kDocument), "Invalid document");
}

TEST(HostileLists, AnyDocumentTypeIsRefused)
{
    const QByteArray kModules = " <module name=\"App\" version=\"1.0.0-20080101000000\" destination=\"bin\" size=\"1\""
                                " mode=\"file\" option=\"none\"/>\n";
    // One 4,000-character entity used 20,000 times: 80 MB of text from a
    // record of a few hundred bytes.
    QByteArray kUses;
    for (int i = 0; i < 20000; ++i)
        kUses += "&e;";
    const QByteArray kExpansion = "<!DOCTYPE modules [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>\n"
        + listWith(kModules + " <x>" + kUses + "</x>\n");

    struct Case { const char* what; QByteArray text; };
    const Case akCases[] = {
        { "bare declaration", "<!DOCTYPE modules>\n" + listWith(kModules) },
        { "entity in a name", "<!DOCTYPE modules [<!ENTITY n \"App\">]>\n"
          + listWith(" <module name=\"&n;\" version=\"1.0.0-20080101000000\" destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\"/>\n") },
        { "unused entity", "<!DOCTYPE modules [<!ENTITY n \"App\">]>\n" + listWith(kModules) },
        { "external entity", "<!DOCTYPE modules [<!ENTITY n SYSTEM \"file:///etc/hostname\">]>\n"
          + listWith(" <x>&n;</x>\n") },
        { "external subset", "<!DOCTYPE modules SYSTEM \"http://127.0.0.1:9/modules.dtd\">\n" + listWith(kModules) },
        { "expansion", kExpansion },
    };
    LogCapture kCapture;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        kCapture.clear();
        EXPECT_EQ(parseError(rkCase.text), "Invalid document");
        EXPECT_FALSE(kCapture.lines(QtWarningMsg).isEmpty());
        const QByteArray kRecord = compressRecord(rkCase.text);
        EXPECT_LT(kRecord.size(), 1000);
        ModuleList kList;
        QString kError;
        EXPECT_FALSE(parseRecord(kRecord, &kList, &kError));
        EXPECT_EQ(kError, QStringLiteral("Invalid document"));
    }

    // A tree the caller built from such text is refused as well.
    QDomDocument kDocument;
    ASSERT_TRUE(kDocument.setContent(akCases[1].text));
    EXPECT_EQ(parseError(kDocument), "Invalid document");
}

TEST(HostileLists, AutoextractModulesNeedADestinationOfTheirOwn)
{
    // Removing an autoextract module deletes the installation folder + "/"
    // + its destination.
    struct Case { const char* destination; const char* option; const char* error; };
    const Case akCases[] = {
        { "", "none", "Invalid document" },
        { ".", "none", "Invalid document" },
        { "./", "language", "Invalid document" },
        { "./.", "executable", "Invalid document" },
        { "", "updater", "Invalid document" },
        { ".", "updater", "Invalid document" },
        { "redist", "none", "" },
        { "redist/.", "updater", "" },
    };
    LogCapture kQuiet;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(std::string(rkCase.destination) + " " + rkCase.option);
        const QByteArray kText = listWith(QByteArray(" <module name=\"Redist\" version=\"1.0.0-20080101000000\" location=\"r/setup.run\""
                                                     " size=\"1\" mode=\"autoextract\" destination=\"")
                                          + rkCase.destination + "\" option=\"" + rkCase.option + "\"/>\n");
        EXPECT_EQ(parseError(kText), rkCase.error);
        EXPECT_EQ(parseError(kText, Module::FROM_RECORD), rkCase.error);
    }
}

TEST(HostileLists, TextsARecordCannotHoldAreRefusedWhenRead)
{
    // Names and destinations made by a caller's tree (a parser that let
    // them through): each would be written and then refused, or read back
    // as another text.
    struct Case { const char* what; QString text; };
    const Case akCases[] = {
        { "NUL", QStringLiteral("A") + QChar(0) + QStringLiteral("B") },
        { "control character", QStringLiteral("A") + QChar(1) },
        { "escape", QStringLiteral("A") + QChar(0x1B) + QStringLiteral("[2J") },
        { "U+FFFE", QStringLiteral("A") + QChar(0xFFFE) },
        { "U+FFFF", QString(QChar(0xFFFF)) },
        { "lone high surrogate", QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B") },
        { "lone low surrogate", QString(QChar(0xDC00)) },
        { "high surrogate at the end", QStringLiteral("A") + QChar(0xDBFF) },
    };
    LogCapture kQuiet;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        for (const char* acAttribute : { "name", "destination" })
        {
            SCOPED_TRACE(acAttribute);
            QDomDocument kDocument;
            ASSERT_TRUE(kDocument.setContent(listWith(
                " <module name=\"App\" version=\"1.0.0-20080101000000\" destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\"/>\n")));
            QDomElement kModule = kDocument.documentElement().lastChildElement(QStringLiteral("module"));
            kModule.setAttribute(QLatin1String(acAttribute), rkCase.text);
            EXPECT_EQ(parseError(kDocument), "Invalid document");
        }
    }
    // The same through character references in text.
    for (const char* acReference : { "&#0;", "&#1;", "&#xFFFE;", "&#xD800;" })
    {
        SCOPED_TRACE(acReference);
        EXPECT_EQ(parseError(listWith(QByteArray(" <module name=\"A") + acReference + "\" version=\"1.0.0-20080101000000\""
                                      " destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\"/>\n")),
                  "Invalid document");
    }

    // What a record can hold comes back as it was: tabs, line breaks,
    // characters beyond the first plane, markup characters.
    const QString kOdd = QStringLiteral("a\tb\nc\rd \"<&>' ") + QString::fromUcs4(U"\U0001F600");
    QDomDocument kDocument;
    ASSERT_TRUE(kDocument.setContent(listWith(
        " <module name=\"App\" version=\"1.0.0-20080101000000\" destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\"/>\n")));
    QDomElement kModule = kDocument.documentElement().lastChildElement(QStringLiteral("module"));
    kModule.setAttribute(QStringLiteral("name"), kOdd);
    kModule.setAttribute(QStringLiteral("destination"), kOdd);
    const ModuleList kList(kDocument);
    QTemporaryDir kDir;
    const QString kFile = kDir.filePath(QLatin1String(RECORD_FILE_NAME));
    ASSERT_TRUE(writeRecord(kFile, kList));
    ModuleList kBack;
    ASSERT_TRUE(readRecord(kFile, &kBack));
    ASSERT_NE(kBack.value(kOdd), nullptr);
    EXPECT_EQ(kBack.value(kOdd)->getDestination(), kOdd);
}

TEST(HostileLists, AnUpdaterReplacedByItsNamesakeIsRefused)
{
    // The list would keep an updater it no longer holds; its record would
    // have none and be refused on the next run.
    const QByteArray kNamesake = " <module name=\"Launcher\" version=\"1.5.3-20080916174700\" destination=\"app\""
                                 " size=\"100\" mode=\"folder\" option=\"none\"/>\n";
    LogCapture kQuiet;
    EXPECT_EQ(parseError(listWith(kNamesake)), "Invalid document");
    EXPECT_EQ(parseError(listWith(kNamesake), Module::FROM_RECORD), "Invalid document");
    // A later updater of another name is the list's updater, as before.
    const QByteArray kOther = " <module name=\"Other\" version=\"1.0.0-20080101000000\" destination=\"o\""
                              " size=\"1\" mode=\"folder\" option=\"updater\"/>\n";
    const ModuleList kList = ModuleList::fromByteArray(listWith(kNamesake + kOther));
    EXPECT_EQ(kList.getUpdater()->getName(), QStringLiteral("Other"));
    EXPECT_EQ(kList.value(QStringLiteral("Launcher"))->getOption(), Module::OPTION_NONE);
}

TEST(HostileLists, RecordsThatWouldNotReadBackAreNotWritten)
{
    LogCapture kQuiet;
    const ModuleList kGood = ModuleList::fromByteArray(listWith(
        " <module name=\"App\" version=\"1.0.0-20080101000000\" destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\"/>\n"));
    const ModuleList kPlain = ModuleList::fromByteArray(listWith(
        " <module name=\"Launcher\" version=\"1.0.0-20080101000000\" destination=\"x\" size=\"1\" mode=\"file\" option=\"none\"/>\n"
        " <module name=\"U\" version=\"1.0.0-20080101000000\" destination=\"u\" size=\"1\" mode=\"file\" option=\"updater\"/>\n"));

    // The updater replaced by a plain module of its name, the updater
    // removed, an empty list.
    ModuleList kReplaced = kGood;
    kReplaced.insert(QStringLiteral("Launcher"), kPlain.value(QStringLiteral("Launcher")));
    ModuleList kRemoved = kGood;
    kRemoved.remove(QStringLiteral("Launcher"));
    struct Case { const char* what; ModuleList list; };
    const Case akCases[] = {
        { "updater replaced", kReplaced },
        { "updater removed", kRemoved },
        { "empty list", ModuleList() },
    };
    QTemporaryDir kDir;
    const QString kFile = kDir.filePath(QLatin1String(RECORD_FILE_NAME));
    ASSERT_TRUE(writeRecord(kFile, kGood));
    QFile kOld(kFile);
    ASSERT_TRUE(kOld.open(QIODevice::ReadOnly));
    const QByteArray kOldBytes = kOld.readAll();
    kOld.close();
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        QString kError;
        EXPECT_FALSE(writeRecord(kFile, rkCase.list, &kError));
        EXPECT_FALSE(kError.isEmpty());
        ASSERT_TRUE(kOld.open(QIODevice::ReadOnly));
        EXPECT_EQ(kOld.readAll(), kOldBytes);
        kOld.close();
        ModuleList kBack;
        EXPECT_TRUE(readRecord(kFile, &kBack));
    }
}

TEST(HostileLists, RefusedDocumentsLeaveNoModuleBehind)
{
    // Twenty good modules, then one the parser refuses.
    QByteArray kBody;
    for (int i = 0; i < 20; ++i)
    {
        kBody += " <module name=\"M" + QByteArray::number(i) + "\" version=\"1.0.0-20080101000000\" destination=\"d"
            + QByteArray::number(i) + "\" size=\"1\" mode=\"folder\" option=\"none\"/>\n";
    }
    const QByteArray kRefused = listWith(kBody + " <module name=\"Bad\" version=\"1.0.0-20080101000000\""
                                         " destination=\"d\" size=\"1\" mode=\"zip\" option=\"none\"/>\n");
    const QByteArray kNoUpdater = kHeader + kBody + "</modules>\n";
    QDomDocument kRefusedDocument;
    ASSERT_TRUE(kRefusedDocument.setContent(kRefused));

    const QtMessageHandler pfnOld = qInstallMessageHandler(&silent);
    const auto parseMany = [&](int iCount) {
        for (int i = 0; i < iCount; ++i)
        {
            EXPECT_EQ(parseError(kRefused), "Invalid document");
            EXPECT_EQ(parseError(kNoUpdater), "Invalid document");
            EXPECT_EQ(parseError(kRefusedDocument), "Invalid document");
        }
    };
    parseMany(30);   // first-use allocations and caches of Qt, the parser and malloc
    const size_t uBefore = mallinfo2().uordblks;
    parseMany(100);
    const size_t uAfter = mallinfo2().uordblks;
    qInstallMessageHandler(pfnOld);
    // 6,000 modules made and refused: a leak would keep several hundred
    // kilobytes.
    EXPECT_LT(uAfter, uBefore + 64 * 1024) << (uAfter - uBefore) << " bytes kept";
}

/*
 * Checks how module lists are read from XML, written back and combined. Text built by listWith
 * goes through ModuleList::fromByteArray, which builds one Module per direct module element. The
 * tests then read attributes, programs and paths back, and check which malformed inputs throw
 * "Invalid document" while logging a warning. They also check that toByteArray keeps only the
 * attributes a record holds. CombineTest holds an installed record list and a server list and
 * drives newerModules, mergedWith, +=, without and -=, whose results share Module objects with
 * their inputs. The last test covers language sub-paths and the space a module needs.
 */
#include "KxLanguage.h"
#include "KxModuleList.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>

#include <stdexcept>

using namespace Kx::Installer::CoreAdapter::Application;

namespace {

// Root header shared by most documents; its app and version attributes are what getAppVersion and
// getListVersion report, so tests below compare against these two strings.
const char* const kHeader = "<modules app=\"1.2.2-20080916174700\" version=\"1.0.7-20080916174700\">\n";
// A module with option updater, added by default because a server list without one fails to parse
// (see the no updater case below).
const char* const kUpdater =
    " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app\" destination=\"app\""
    " size=\"100\" mode=\"folder\" option=\"updater\"/>\n";

// Wraps module text in the header and closing tag; pass bUpdater false to leave the updater out
// and exercise that failure.
QByteArray listWith(const QByteArray& rkModules, bool bUpdater = true)
{
    return QByteArray(kHeader) + (bUpdater ? QByteArray(kUpdater) : QByteArray()) + rkModules + "</modules>\n";
}

// FROM_SERVER_LIST, the default, applies the server rules seen below, such as turning an
// executable option without programs into none; FROM_RECORD keeps options as written.
ModuleList parse(const QByteArray& rkText, Module::Source eSource = Module::FROM_SERVER_LIST)
{
    return ModuleList::fromByteArray(rkText, eSource);
}

// The message of the exception parsing throws, or "" when it parses.
std::string parseError(const QByteArray& rkText, Module::Source eSource = Module::FROM_SERVER_LIST)
{
    try
    {
        parse(rkText, eSource);
        return std::string();
    }
    catch (const std::exception& rkError)
    {
        // Any std::exception becomes its message, so a case can compare the text directly with
        // EXPECT_EQ.
        return rkError.what();
    }
}

QDomElement element(const QByteArray& rkText)
{
    static QDomDocument s_kDocument;   // keeps the elements alive
    // Each call replaces the static document with the newly parsed one; setContent's result is not
    // checked, so unparsable text yields a null element.
    QDomDocument kDocument;
    kDocument.setContent(rkText);
    s_kDocument = kDocument;
    return s_kDocument.documentElement();
}

// Collects names by index in list order, so comparisons below check both which modules are present
// and their order.
QStringList namesOf(const ModuleList& rkList)
{
    QStringList kNames;
    for (int i = 0; i < rkList.count(); ++i)
        kNames << rkList.at(i)->getName();
    return kNames;
}

} // namespace

TEST(ModuleList, ParsesEveryAttributeAndKeepsDocumentOrder)
{
    // Captures log output for the length of the test; here it is only held, never inspected.
    LogCapture kQuiet;
    const ModuleList kList = parse(listWith(
        " <module name=\"App\" version=\"01.02.0002-20080916174700\" location=\"bin/linux/Corvex\""
        " destination=\"bin\" size=\"2048\" mode=\"FILE\" option=\"None\"/>\n"
        " <!-- a comment -->\n text between \n <other name=\"x\"/>\n"
        " <group><module name=\"Deep\" version=\"1.0.0-20080916174700\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/></group>\n"
        " <module name=\"Data\" version=\"1.0.0-20080101000000\" location=\"data/kxof\" destination=\"data/kxof\""
        " size=\"abc\" mode=\"Folder\" option=\"whatever\"/>\n"
        " <module name=\"Help\" version=\"1.0.0-20080101000000\" location=\"help\" destination=\"help\""
        " size=\"10\" mode=\"folder\" option=\"LANGUAGE\"/>\n"
        " <Module name=\"Capital\" version=\"1.0.0-20080101000000\" destination=\"c\" size=\"1\" mode=\"file\" option=\"none\"/>\n"));

    // Only direct children tagged exactly module count: the comment, the text, other, the module
    // nested in group and the capitalised Module are all skipped, and the updater from listWith
    // stays first.
    EXPECT_EQ(namesOf(kList), (QStringList{ "Launcher", "App", "Data", "Help" }));
    EXPECT_EQ(kList.getAppVersion().toString(), QStringLiteral("1.2.2-20080916174700"));
    EXPECT_EQ(kList.getListVersion().toString(), QStringLiteral("1.0.7-20080916174700"));
    ASSERT_NE(kList.getUpdater(), nullptr);
    EXPECT_EQ(kList.getUpdater()->getName(), QStringLiteral("Launcher"));

    const Module* pkApp = kList.value(QStringLiteral("App"));
    ASSERT_NE(pkApp, nullptr);
    // Versions are normalised: leading zeros go, so 01.02.0002 reads back as 1.2.2 with the part
    // after the dash unchanged.
    EXPECT_EQ(pkApp->getVersion().toString(), QStringLiteral("1.2.2-20080916174700"));
    EXPECT_EQ(pkApp->getMode(), Module::MODE_FILE);
    EXPECT_EQ(pkApp->getOption(), Module::OPTION_NONE);
    // For file mode the location splits at its last slash: bin/linux becomes the folder and the
    // part after the slash becomes the file name.
    EXPECT_EQ(pkApp->getLocation(), QStringLiteral("bin/linux"));
    EXPECT_EQ(pkApp->getFileName(), QStringLiteral("Corvex"));
    EXPECT_EQ(pkApp->getDestination(), QStringLiteral("bin"));
    EXPECT_EQ(pkApp->getSize(), 2048);
    EXPECT_TRUE(pkApp->getPrograms().isEmpty());
    EXPECT_EQ(pkApp->getPrevious(), nullptr);

    const Module* pkData = kList.value(QStringLiteral("Data"));
    EXPECT_EQ(pkData->getMode(), Module::MODE_FOLDER);
    EXPECT_EQ(pkData->getOption(), Module::OPTION_NONE);      // unknown keyword
    EXPECT_EQ(pkData->getSize(), 0);                          // not a number
    EXPECT_EQ(pkData->getLocation(), QStringLiteral("data/kxof"));  // folders keep it whole
    // A folder module never gets a file name.
    EXPECT_TRUE(pkData->getFileName().isEmpty());
    EXPECT_EQ(kList.value(QStringLiteral("Help"))->getOption(), Module::OPTION_LANGUAGE);
    // at() checks its index: -1 and count() both return nullptr instead of failing.
    EXPECT_EQ(kList.at(-1), nullptr);
    EXPECT_EQ(kList.at(kList.count()), nullptr);
}

TEST(ModuleList, LocationsSplitIntoFolderAndFileName)
{
    // mode and location go into the element; folder and file are the expected getLocation and
    // getFileName results.
    struct Case { const char* mode; const char* location; const char* folder; const char* file; };
    const Case akCases[] = {
        { "file", "bin/linux/Corvex", "bin/linux", "Corvex" },
        { "file", "/setup.sh", "", "setup.sh" },
        { "file", "setup.sh", "", "" },          // no "/": both empty
        { "file", "bin/", "", "" },              // ends with "/": both empty
        { "file", "", "", "" },
        { "autoextract", "redist/setup.run", "redist", "setup.run" },
        { "file", "a&#10;b/c&#10;", "a\nb", "c\n" },     // line breaks are plain characters
        { "folder", "data/g", "data/g", "" },
    };
    // Each case builds a Module straight from one element through the helper above, so only the
    // Module constructor's rules apply, not the list's.
    for (const Case& rkCase : akCases)
    {
        // The trace names mode and location so a failing case can be found among the eight.
        SCOPED_TRACE(std::string(rkCase.mode) + " " + rkCase.location);
        const Module kModule(element(QByteArray("<module name=\"m\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"")
                                     + rkCase.mode + "\" option=\"none\" location=\"" + rkCase.location + "\"/>"));
        EXPECT_EQ(kModule.getLocation(), QLatin1String(rkCase.folder));
        EXPECT_EQ(kModule.getFileName(), QLatin1String(rkCase.file));
    }
}

TEST(ModuleList, OptionsAndPrograms)
{
    LogCapture kQuiet;
    const ModuleList kList = parse(listWith(
        " <module name=\"Tool\" version=\"1.0.0-20080101000000\" location=\"tools\" destination=\"tools\" size=\"5\""
        " mode=\"folder\" option=\"Executable\">\n"
        "  <prog exe=\"%1/first.sh\"><arg value=\"--dir=%3\"/> text <arg value=\"%5\"/><arg/></prog>\n"
        "  <!-- comment --> <prog/>\n"
        " </module>\n"
        " <module name=\"Empty\" version=\"1.0.0-20080101000000\" destination=\"e\" size=\"5\" mode=\"folder\" option=\"executable\"/>\n"
        " <module name=\"Ext\" version=\"1.0.0-20080101000000\" destination=\"x\" size=\"5\" mode=\"file\" location=\"x/s.run\" option=\"3RDPARTY\"><prog exe=\"a\"/></module>\n"
        " <module name=\"Redist\" version=\"1.0.0-20080101000000\" location=\"redist/setup.run\" destination=\"redist\""
        " size=\"5\" mode=\"AutoExtract\" option=\"executable\"><prog exe=\"ignored\"/></module>\n"
        " <module name=\"Pack\" version=\"1.0.0-20080101000000\" location=\"p/pack.run\" destination=\"help\""
        " size=\"5\" mode=\"autoextract\" option=\"Language\"/>\n"));

    const Module* pkTool = kList.value(QStringLiteral("Tool"));
    EXPECT_EQ(pkTool->getOption(), Module::OPTION_EXECUTABLE);
    // Each prog element adds its exe attribute to the programs, and an empty prog adds an empty
    // string, so programs and argument lists stay index-aligned: two programs, two lists.
    EXPECT_EQ(pkTool->getPrograms(), (QStringList{ "%1/first.sh", "" }));
    ASSERT_EQ(pkTool->getArgumentLists().size(), 2);
    // Arguments come from arg children in order; the text between them is ignored and an arg
    // without value gives an empty string, so the first list has three entries.
    EXPECT_EQ(pkTool->getArgumentLists()[0], (QStringList{ "--dir=%3", "%5", "" }));
    EXPECT_TRUE(pkTool->getArgumentLists()[1].isEmpty());

    // An empty program element is plain content.
    EXPECT_EQ(kList.value(QStringLiteral("Empty"))->getOption(), Module::OPTION_NONE);
    // Option keywords match without regard to case: Executable, 3RDPARTY and Language all resolve.
    EXPECT_EQ(kList.value(QStringLiteral("Ext"))->getOption(), Module::OPTION_3RDPARTY);

    // Autoextract: never a program module; always its default command line.
    const Module* pkRedist = kList.value(QStringLiteral("Redist"));
    // The executable option in the text is dropped for autoextract mode, and its prog child is not
    // used.
    EXPECT_EQ(pkRedist->getOption(), Module::OPTION_NONE);
    EXPECT_EQ(pkRedist->getPrograms(), QStringList{ "%1/%4" });
    ASSERT_EQ(pkRedist->getArgumentLists().size(), 1);
    // The default arguments are fixed strings with their placeholders left unexpanded.
    EXPECT_EQ(pkRedist->getArgumentLists()[0], (QStringList{ "/VERYSILENT", "/DIR=%3/%5" }));
    // Autoextract splits its location the same way file mode does.
    EXPECT_EQ(pkRedist->getFileName(), QStringLiteral("setup.run"));
    // Unlike executable, the language option is kept for autoextract mode.
    EXPECT_EQ(kList.value(QStringLiteral("Pack"))->getOption(), Module::OPTION_LANGUAGE);
}

TEST(ModuleList, MalformedInputFailsWithItsMessage)
{
    // Attributes of a valid module after its name, reused by the cases where only the name varies.
    const QByteArray kGood = "version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"";
    // what names the case in the trace, text is the whole document and error the expected
    // exception message.
    struct Case { const char* what; QByteArray text; const char* error; };
    const Case akCases[] = {
        { "not XML", "this is not <xml", "Invalid document" },
        { "empty", "", "Invalid document" },
        { "unclosed", QByteArray(kHeader) + kUpdater, "Invalid document" },
        { "wrong root", "<Modules app=\"1.0.0-20080101000000\" version=\"1.0.0-20080101000000\"/>", "Invalid document" },
        { "no app", "<modules version=\"1.0.0-20080101000000\"></modules>", "Invalid document" },
        { "no version", "<modules app=\"1.0.0-20080101000000\"></modules>", "Invalid document" },
        { "no updater", listWith(QByteArray(" <module name=\"a\" ") + kGood + "/>\n", false), "Invalid document" },
        { "nothing at all", listWith("", false), "Invalid document" },
        { "no name", listWith(QByteArray(" <module ") + kGood + "/>\n"), "Invalid document" },
        { "no version attribute", listWith(" <module name=\"a\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "no destination", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" size=\"1\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "no size", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "no mode", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" option=\"none\"/>\n"), "Invalid document" },
        { "no option", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"file\"/>\n"), "Invalid document" },
        { "unknown mode", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"zip\" option=\"none\"/>\n"), "Invalid document" },
        { "size over 32 bits", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"3000000000\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "negative size", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"-5\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "destination up", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"bin/../../etc\" size=\"1\" mode=\"folder\" option=\"none\"/>\n"), "Invalid document" },
        { "absolute destination", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"/etc\" size=\"1\" mode=\"folder\" option=\"none\"/>\n"), "Invalid document" },
        { "empty destination", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"\" size=\"1\" mode=\"folder\" option=\"none\"/>\n"), "Invalid document" },
        { "dot destination", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"./\" size=\"1\" mode=\"file\" location=\"x/y\" option=\"language\"/>\n"), "Invalid document" },
        { "location up", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" location=\"x/../../y\" destination=\"d\" size=\"1\" mode=\"folder\" option=\"none\"/>\n"), "Invalid document" },
        { "file name up", listWith(" <module name=\"a\" version=\"1.0.0-20080101000000\" location=\"x/..\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "name with slash", listWith(" <module name=\"a/b\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "name dots", listWith(" <module name=\"..\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/>\n"), "Invalid document" },
        { "stray element", listWith(" <module name=\"t\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"folder\" option=\"executable\">"
                                    "<prog exe=\"a\"/><param/></module>\n"), "InvalidDocument" },
        { "stray argument", listWith(" <module name=\"t\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"folder\" option=\"3rdParty\">"
                                     "<prog exe=\"a\"><arg value=\"1\"/><Arg value=\"2\"/></prog></module>\n"), "InvalidDocument" },
    };
    // One capture for the whole loop, so every failure can be checked for a warning.
    LogCapture kCapture;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        // Cleared per case so each warning check only sees that case's log.
        kCapture.clear();
        // parseError returns an empty string when parsing succeeds, so a document that parses
        // fails this comparison.
        EXPECT_EQ(parseError(rkCase.text), rkCase.error);
        // Each failure says why in the log.
        EXPECT_FALSE(kCapture.lines(QtWarningMsg).isEmpty());
    }
    // Program modules of a record have no programs and keep their option;
    // an empty destination is fine for them.
    EXPECT_EQ(parseError(listWith(" <module name=\"t\" version=\"1.0.0-20080101000000\" destination=\"\" size=\"1\" mode=\"folder\" option=\"executable\"/>\n"),
                         Module::FROM_RECORD), "");
}

TEST(ModuleList, ModuleConstructorChecksItsTag)
{
    LogCapture kQuiet;
    try
    {
        // The capitalised tag is refused by the constructor itself, not just skipped as it is
        // inside a list, so this throws.
        Module kModule(element("<Module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"d\" size=\"1\" mode=\"file\" option=\"none\"/>"));
        // Reached only if the constructor returned normally.
        ADD_FAILURE() << "accepted";
    }
    catch (const std::exception& rkError)
    {
        EXPECT_STREQ(rkError.what(), "Invalid document");
    }
}

TEST(ModuleList, LaterModuleOfTheSameNameWins)
{
    LogCapture kQuiet;
    const ModuleList kList = parse(listWith(
        " <module name=\"A\" version=\"1.0.0-20080101000000\" destination=\"one\" size=\"1\" mode=\"file\" location=\"x/a\" option=\"none\"/>\n"
        " <module name=\"B\" version=\"1.0.0-20080101000000\" destination=\"b\" size=\"1\" mode=\"file\" location=\"x/b\" option=\"none\"/>\n"
        " <module name=\"A\" version=\"2.0.0-20080101000000\" destination=\"two\" size=\"1\" mode=\"file\" location=\"x/a\" option=\"none\"/>\n"
        " <module name=\"Updater2\" version=\"1.0.0-20080101000000\" location=\"u\" destination=\"u\" size=\"1\" mode=\"folder\" option=\"updater\"/>\n"));
    // Two elements share the name A, but the list holds four modules: the later A replaces the
    // earlier one.
    EXPECT_EQ(kList.count(), 4);
    // The replacement takes the later element's values, destination two rather than one.
    EXPECT_EQ(kList.value(QStringLiteral("A"))->getDestination(), QStringLiteral("two"));
    // It keeps the first A's position, before B, instead of moving to where the second A stood.
    EXPECT_EQ(namesOf(kList), (QStringList{ "Launcher", "A", "B", "Updater2" }));
    EXPECT_EQ(kList.getUpdater()->getName(), QStringLiteral("Updater2"));   // the last one
}

TEST(ModuleList, WritesOnlyTheRecordAttributes)
{
    LogCapture kQuiet;
    const ModuleList kList = parse(listWith(
        " <module name=\"Tool\" version=\"1.0.0-20080101000000\" location=\"tools/t.sh\" destination=\"tools\" size=\"5\""
        " mode=\"file\" option=\"3rdparty\"><prog exe=\"%1/%4\"><arg value=\"x\"/></prog></module>\n"
        " <module name=\"Bad\" version=\"nonsense\" location=\"b\" destination=\"b &amp; c\" size=\"7\" mode=\"folder\" option=\"odd\"/>\n"));
    // Serialises back to text, the form used for the installed record.
    const QByteArray kText = kList.toByteArray();
    // Only name, version, destination, size, mode and option are written, in that order; option
    // keywords come out in one spelling (3rdParty), an unknown one as none, an unreadable version
    // as null, and & escaped.
    EXPECT_EQ(kText, QByteArray(
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.7-20080916174700\">\n"
        " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
        " <module name=\"Tool\" version=\"1.0.0-20080101000000\" destination=\"tools\" size=\"5\" mode=\"file\" option=\"3rdParty\"/>\n"
        " <module name=\"Bad\" version=\"null\" destination=\"b &amp; c\" size=\"7\" mode=\"folder\" option=\"none\"/>\n"
        "</modules>\n"));
    EXPECT_FALSE(kText.contains("location"));
    EXPECT_FALSE(kText.contains("prog"));

    // The document form holds the same.
    const QDomDocument kDocument = kList.toDocument();
    const QDomElement kRoot = kDocument.documentElement();
    EXPECT_EQ(kRoot.tagName(), QStringLiteral("modules"));
    EXPECT_EQ(kRoot.attribute(QStringLiteral("app")), QStringLiteral("1.2.2-20080916174700"));
    const QDomElement kTool = kRoot.firstChildElement().nextSiblingElement();
    EXPECT_EQ(kTool.attribute(QStringLiteral("name")), QStringLiteral("Tool"));
    EXPECT_EQ(kTool.attribute(QStringLiteral("option")), QStringLiteral("3rdParty"));
    EXPECT_FALSE(kTool.hasAttribute(QStringLiteral("location")));
    // The prog child was not carried over either.
    EXPECT_FALSE(kTool.hasChildNodes());

    // Read back as a record, every module keeps its option.
    const ModuleList kBack = parse(kText, Module::FROM_RECORD);
    EXPECT_EQ(namesOf(kBack), namesOf(kList));
    EXPECT_EQ(kBack.value(QStringLiteral("Tool"))->getOption(), Module::OPTION_3RDPARTY);
    // Locations are not written, so the record gives an empty one.
    EXPECT_EQ(kBack.value(QStringLiteral("Tool"))->getLocation(), QString());
    // The escaped & reads back as a plain character.
    EXPECT_EQ(kBack.value(QStringLiteral("Bad"))->getDestination(), QStringLiteral("b & c"));

    // An empty list still writes its root.
    EXPECT_EQ(ModuleList().toByteArray(), QByteArray("<modules app=\"null\" version=\"null\"/>\n"));
}

namespace {

// Installed and server lists for the combining operations.
class CombineTest : public ::testing::Test
{
protected:
    // Each test gets fresh lists; installed is read as a record with no locations, server as a
    // server list in a different order.
    CombineTest()
    {
        LogCapture kQuiet;
        // Launcher, App, Gone and Same; Gone is absent from the server list.
        installed = parse(
            "<modules app=\"1.2.2-20080916174700\" version=\"1.0.5-20080916174700\">\n"
            " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
            " <module name=\"App\" version=\"1.0.0-20080916174700\" destination=\"bin\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            " <module name=\"Gone\" version=\"1.0.0-20080916174700\" destination=\"gone\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            " <module name=\"Same\" version=\"1.0.0-20080916174700\" destination=\"same\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            "</modules>", Module::FROM_RECORD);
        // New and DirectX exist only here; App has a greater version number, Same differs only
        // after the dash, and Launcher is unchanged.
        server = parse(
            "<modules app=\"1.3.0-20080916174700\" version=\"1.0.4-20080916174700\">\n"
            " <module name=\"New\" version=\"1.0.0-20080916174700\" location=\"new\" destination=\"new\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            " <module name=\"App\" version=\"1.1.0-20080101000000\" location=\"bin\" destination=\"bin\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            " <module name=\"Same\" version=\"1.0.0-20090101000000\" location=\"same\" destination=\"same\" size=\"10\" mode=\"folder\" option=\"none\"/>\n"
            " <module name=\"DirectX\" version=\"9.0.0-20080916174700\" location=\"dx/dx.run\" destination=\"dx\" size=\"10\" mode=\"autoextract\" option=\"none\"/>\n"
            " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app\" destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
            "</modules>");
    }

    ModuleList installed;
    ModuleList server;
};

} // namespace

TEST_F(CombineTest, NewerModulesAreTheNewAndTheNewerOnes)
{
    LogCapture kCapture;
    // newerModules keeps server order and picks modules missing from installed or with a newer
    // version: New, App, DirectX; Same is left out although its part after the dash differs, and
    // so is the unchanged Launcher.
    ModuleList kNewer = installed.newerModules(server);
    EXPECT_EQ(namesOf(kNewer), (QStringList{ "New", "App", "DirectX" }));
    EXPECT_EQ(kNewer.value(QStringLiteral("App")), server.value(QStringLiteral("App")));      // shared objects
    // A newer module that replaces an installed one points back at the installed object; a new
    // module points at nothing.
    EXPECT_EQ(kNewer.value(QStringLiteral("App"))->getPrevious(), installed.value(QStringLiteral("App")));
    EXPECT_EQ(kNewer.value(QStringLiteral("New"))->getPrevious(), nullptr);
    EXPECT_EQ(kNewer.getUpdater(), nullptr);     // the updater did not change
    // The comparison is logged at debug level as installed < server.
    EXPECT_TRUE(kCapture.lines(QtDebugMsg).contains(QStringLiteral("1.0.0-20080916174700 < 1.1.0-20080101000000")));
    // The greater valid version of each list.
    EXPECT_EQ(kNewer.getAppVersion().toString(), QStringLiteral("1.3.0-20080916174700"));
    EXPECT_EQ(kNewer.getListVersion().toString(), QStringLiteral("1.0.5-20080916174700"));

    // Drops the module named DirectX from this list.
    kNewer.removeDirectX();
    EXPECT_EQ(namesOf(kNewer), (QStringList{ "New", "App" }));

    // Against nothing installed: everything, with the server's updater.
    const ModuleList kAll = ModuleList().newerModules(server);
    EXPECT_EQ(kAll.count(), server.count());
    EXPECT_EQ(kAll.getUpdater(), server.getUpdater());
    EXPECT_EQ(kAll.getListVersion().toString(), QStringLiteral("1.0.4-20080916174700"));
    // Against itself: nothing, no updater.
    const ModuleList kNone = server.newerModules(server);
    EXPECT_EQ(kNone.count(), 0);
    EXPECT_EQ(kNone.getUpdater(), nullptr);
}

TEST_F(CombineTest, MergeAddsNewAndNewerModulesInPlace)
{
    LogCapture kQuiet;
    // Installed order is kept; App is replaced in place by the server object, and New and DirectX
    // are appended in the order of the newer list.
    const ModuleList kMerged = installed.mergedWith(installed.newerModules(server));
    EXPECT_EQ(namesOf(kMerged), (QStringList{ "Launcher", "App", "Gone", "Same", "New", "DirectX" }));
    EXPECT_EQ(kMerged.value(QStringLiteral("App")), server.value(QStringLiteral("App")));
    // Modules absent from the newer list stay the installed objects.
    EXPECT_EQ(kMerged.value(QStringLiteral("Same")), installed.value(QStringLiteral("Same")));
    // The newer list has no updater, so the installed one stays.
    EXPECT_EQ(kMerged.getUpdater(), installed.getUpdater());

    // A newer updater replaces the updater.
    const ModuleList kNewUpdater = parse(
        "<modules app=\"1.3.0-20080916174700\" version=\"1.0.6-20080916174700\">"
        "<module name=\"Launcher\" version=\"1.6.0-20080916174700\" location=\"app\" destination=\"app\" size=\"1\" mode=\"folder\" option=\"updater\"/>"
        "</modules>");
    // A copy, so the += below can be checked against the original.
    ModuleList kUpdated = installed;
    kUpdated += kNewUpdater;
    // Launcher 1.6.0 is newer than 1.5.2, so the updater pointer switches to the added list's
    // object.
    EXPECT_EQ(kUpdated.getUpdater(), kNewUpdater.getUpdater());
    // The list version follows the added list: 1.0.6 over 1.0.5.
    EXPECT_EQ(kUpdated.getListVersion().toString(), QStringLiteral("1.0.6-20080916174700"));
    // The copy it was made from is unchanged.
    EXPECT_EQ(installed.getUpdater()->getVersion().toString(), QStringLiteral("1.5.2-20080916174700"));
}

TEST_F(CombineTest, WithoutRemovesTheNamedModules)
{
    LogCapture kCapture;
    // The installed modules the server no longer lists.
    const ModuleList kObsolete = installed.without(server);
    EXPECT_EQ(namesOf(kObsolete), QStringList{ "Gone" });
    EXPECT_EQ(kObsolete.getUpdater(), nullptr);
    // Each name looked up is logged at debug level.
    EXPECT_TRUE(kCapture.lines(QtDebugMsg).contains(QStringLiteral("Key : Launcher")));

    ModuleList kRecord = installed;
    // -= removes the named modules in place; Launcher is not among them, so the updater stays.
    kRecord -= kObsolete;
    EXPECT_EQ(namesOf(kRecord), (QStringList{ "Launcher", "App", "Same" }));
    EXPECT_EQ(kRecord.getUpdater(), installed.getUpdater());

    // Names this list does not hold change nothing.
    const ModuleList kSame = installed.without(ModuleList());
    EXPECT_EQ(namesOf(kSame), namesOf(installed));
}

TEST(ModuleList, LanguageSubPathAndRequiredSpace)
{
    LogCapture kQuiet;
    const ModuleList kList = parse(listWith(
        " <module name=\"Help\" version=\"1.0.0-20080101000000\" location=\"help\" destination=\"help\" size=\"100\" mode=\"folder\" option=\"language\"/>\n"
        " <module name=\"Big\" version=\"1.0.0-20080101000000\" location=\"b/big.run\" destination=\"b\" size=\"2147483647\" mode=\"file\" option=\"executable\"><prog exe=\"x\"/></module>\n"));
    // value returns a non-const Module pointer even from a const list, so the language can be set
    // here.
    Module* pkHelp = kList.value(QStringLiteral("Help"));
    Module* pkLauncher = kList.value(QStringLiteral("Launcher"));
    Kx::Language kItalian(QStringLiteral("it"), QStringLiteral("Italiano"));
    pkHelp->setLanguage(kItalian);
    pkLauncher->setLanguage(kItalian);
    // With the language option the sub-path is a slash and the language code, and the remote path
    // joins the location with that code.
    EXPECT_EQ(pkHelp->getSubPath(), QStringLiteral("/it"));
    EXPECT_EQ(pkHelp->getRemotePath(), QStringLiteral("help/it"));
    // The updater's option is not language, so setting a language gives it no sub-path.
    EXPECT_EQ(pkLauncher->getSubPath(), QString());
    // Help has size 100: true gives the size itself, false gives twice it, 200.
    EXPECT_EQ(pkHelp->getRequiredSpace(true), 100);
    EXPECT_EQ(pkHelp->getRequiredSpace(false), 200);
    // Large sizes do not wrap around.
    EXPECT_EQ(kList.value(QStringLiteral("Big"))->getRequiredSpace(true), 5LL * 2147483647LL);
}

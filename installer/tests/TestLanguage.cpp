/*
 * Tests the language registry and the message catalogues: each Language object is listed while it
 * lives, its Load changes what the one shared translator returns, and lookups go through
 * QCoreApplication::translate. The fixture installs that shared translator before each test and
 * removes and clears it after, so a catalogue loaded in one test never answers in the next. The
 * last test reads the English and Italian catalogue sources as XML and checks that they hold the
 * same keys and that no translation is unfinished.
 */
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSet>

using Kx::Language;
namespace Texts = Kx::Installer::Texts;

namespace {

// Lets tests leave out the comment and count; an n of -1 asks for no plural form.
QString translate(const char* acContext, const char* acSource, const char* acComment = nullptr, int n = -1)
{
    return QCoreApplication::translate(acContext, acSource, acComment, n);
}

class LanguageTest : public ::testing::Test
{
protected:
    // Installing the shared translator here makes every translate call in a test go through
    // whatever catalogue the test loads.
    LanguageTest() { QCoreApplication::installTranslator(&Language::GetTranslator()); }
    ~LanguageTest() override
    {
        QCoreApplication::removeTranslator(&Language::GetTranslator());
        // Loading an empty name clears the translator, so a catalogue loaded in this test cannot
        // answer in a later one.
        Language::GetTranslator().load(QString());
    }
};

// (context, source, comment) of every message of a catalogue source, and
// whether any is unfinished.
QSet<QString> catalogueKeys(const QString& rkFile, bool* pbUnfinished)
{
    QSet<QString> kKeys;
    QFile kFile(rkFile);
    QDomDocument kDocument;
    // An unreadable or malformed file gives an empty set, which the caller's isEmpty check on the
    // English result catches.
    if (!kFile.open(QIODevice::ReadOnly) || !kDocument.setContent(&kFile))
        return kKeys;
    const QDomNodeList kContexts = kDocument.elementsByTagName(QStringLiteral("context"));
    for (int i = 0; i < kContexts.size(); ++i)
    {
        const QDomElement kContext = kContexts.at(i).toElement();
        const QString kName = kContext.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement kMessage = kContext.firstChildElement(QStringLiteral("message")); !kMessage.isNull();
             kMessage = kMessage.nextSiblingElement(QStringLiteral("message")))
        {
            // Each key joins context, source and comment with '|'; a message with no comment ends
            // in an empty field, e.g. "ProgressStatusClass|MainText|".
            kKeys.insert(kName + QLatin1Char('|') + kMessage.firstChildElement(QStringLiteral("source")).text()
                         + QLatin1Char('|') + kMessage.firstChildElement(QStringLiteral("comment")).text());
            const QDomElement kTranslation = kMessage.firstChildElement(QStringLiteral("translation"));
            // A translation counts as unfinished when it is marked so, or when it has neither text
            // nor child nodes; the flag is only ever set, never cleared, so callers must start it
            // false.
            if (kTranslation.attribute(QStringLiteral("type")) == QLatin1String("unfinished")
                || (kTranslation.text().isEmpty() && !kTranslation.hasChildNodes()))
                *pbUnfinished = true;
        }
    }
    return kKeys;
}

} // namespace

// Only English is registered by default.
TEST_F(LanguageTest, DefaultLanguageIsEnglish)
{
    const QList<Language*> kLanguages = Language::GetLanguages();
    ASSERT_EQ(kLanguages.size(), 1);
    EXPECT_EQ(kLanguages.first()->GetCode(), QStringLiteral("en"));
    EXPECT_EQ(kLanguages.first()->GetName(), QStringLiteral("English"));
    EXPECT_EQ(Language::Find(QStringLiteral("en")), kLanguages.first());
    EXPECT_EQ(Language::Find(QStringLiteral("it")), nullptr);
    // Find matches codes case-sensitively, so "EN" finds nothing.
    EXPECT_EQ(Language::Find(QStringLiteral("EN")), nullptr);
    EXPECT_EQ(Language::GetTable().size(), 1);
}

TEST_F(LanguageTest, RegistrationFollowsTheObjects)
{
    Language* pkEnglish = Language::Find(QStringLiteral("en"));
    {
        Language kItalian(QStringLiteral("it"), QStringLiteral("Italiano"));
        EXPECT_EQ(Language::Find(QStringLiteral("it")), &kItalian);
        // The list keeps the order in which the languages were made.
        EXPECT_EQ(Language::GetLanguages(), (QList<Language*>{ pkEnglish, &kItalian }));
        {
            // A second language of the same code takes over the table entry;
            // the list holds both.
            Language kOther(QStringLiteral("it"), QStringLiteral("Italian"));
            EXPECT_EQ(Language::Find(QStringLiteral("it")), &kOther);
            EXPECT_EQ(Language::GetLanguages().size(), 3);
            EXPECT_EQ(Language::GetTable().size(), 2);
        }
        // The later one went: the table entry goes with it.
        EXPECT_EQ(Language::Find(QStringLiteral("it")), nullptr);
        EXPECT_EQ(Language::GetLanguages().size(), 2);
        // A language on the heap registers and unregisters just as one on the stack does: deleting
        // it drops its table entry.
        Language* pkDynamic = new Language(QStringLiteral("fr"), QStringLiteral("Fran\u00e7ais"));
        EXPECT_EQ(Language::Find(QStringLiteral("fr")), pkDynamic);
        delete pkDynamic;
        EXPECT_EQ(Language::Find(QStringLiteral("fr")), nullptr);
    }
    // Once every extra language is gone, only English is left in the list.
    EXPECT_EQ(Language::GetLanguages(), QList<Language*>{ pkEnglish });
}

TEST_F(LanguageTest, EnglishCatalogueTranslatesTheKeys)
{
    // Keys such as MainText translate to full English text, while other messages translate to
    // their own source.
    Language::Find(QStringLiteral("en"))->Load();
    EXPECT_EQ(translate("ProgressStatusClass", Texts::KEY_MAIN_TEXT, Texts::COMMENT_MAIN_TEXT),
              QStringLiteral("Welcome to %1!\n\nGet ready for a brand new, state of the art trying on experience.\n\n"
                             "Please be patient while installing, take a coffee, sit back and relax.\n\n"
                             "Average installation time: 8 minutes on broadband connections\nInstallation path: %2"));
    EXPECT_EQ(Texts::tr(Texts::KEY_POST_INSTALL_MAIN_TEXT),
              QStringLiteral("Welcome to %1!\n\nGet ready for a brand new, state of the art trying on experience.\n\n"
                             "Please be patient while installing, take a coffee, sit back and relax."));
    EXPECT_EQ(translate("PageHardTestClass", Texts::HARDWARE_TEST_TEXT, KX_COMMENT_APP_NAME),
              QStringLiteral("Sorry but your graphic card is not compatible with this application "
                             "(support of Shaders 2.1 is required)."));
    const QString kLicence = translate("LicenseClass", Texts::LICENSE_PLACEHOLDER);
    EXPECT_NE(kLicence, QLatin1String(Texts::LICENSE_PLACEHOLDER));
    EXPECT_TRUE(kLicence.contains(QStringLiteral("licence agreement")));
    // Every other text shows as written.
    EXPECT_EQ(Texts::tr(Texts::BOX_INTERNAL_ERROR), QLatin1String(Texts::BOX_INTERNAL_ERROR.source));
    // The count 1 fills the amount and arg fills the unit, giving "Please free 1 MB".
    EXPECT_EQ(Texts::tr(Texts::BOX_NOT_ENOUGH_SPACE, 1).arg(QStringLiteral("MB")),
              QStringLiteral("Not enough free space\nPlease free 1 MB"));
    EXPECT_EQ(translate("QObject", "Next >", "Leave a ' >' after Next translation"), QStringLiteral("Next >"));
}

TEST_F(LanguageTest, MissingCatalogueShowsSourcesUntilEnglishIsLoadedAgain)
{
    Language::Find(QStringLiteral("en"))->Load();
    // English must be active first; otherwise the later check for "MainText" would prove nothing.
    ASSERT_NE(translate("ProgressStatusClass", Texts::KEY_MAIN_TEXT), QStringLiteral("MainText"));
    Language kFrench(QStringLiteral("fr"), QStringLiteral("Fran\u00e7ais"));
    // With no French catalogue, the translator answers nothing, so each key comes back as its
    // source.
    kFrench.Load();
    EXPECT_EQ(translate("ProgressStatusClass", Texts::KEY_MAIN_TEXT), QStringLiteral("MainText"));
    EXPECT_EQ(Texts::tr(Texts::KEY_POST_INSTALL_MAIN_TEXT), QStringLiteral("Post_install_main_text"));
    // Loading English again restores the full texts, so switching languages leaves no lasting
    // state behind.
    Language::Find(QStringLiteral("en"))->Load();
    EXPECT_TRUE(translate("ProgressStatusClass", Texts::KEY_MAIN_TEXT).startsWith(QStringLiteral("Welcome to %1!")));
}

TEST_F(LanguageTest, ItalianCatalogueTranslatesEveryMessage)
{
    Language kItalian(QStringLiteral("it"), QStringLiteral("Italiano"));
    kItalian.Load();
    // Every box text listed here must have an Italian translation that differs from its source.
    const Texts::Text akBoxes[] = {
        Texts::BOX_ALREADY_RUNNING, Texts::BOX_BAD_OS, Texts::BOX_LAUNCH_ERROR, Texts::BOX_INSTALL_ERROR,
        Texts::BOX_CANNOT_CONNECT, Texts::BOX_INTERNAL_ERROR, Texts::BOX_CANNOT_CONNECT_UPDATE,
        Texts::BOX_INTERNAL_ERROR_UPDATE, Texts::BOX_NO_PERMISSION_INSTALL, Texts::BOX_NO_PERMISSION_UPDATE,
        Texts::BOX_NO_PERMISSION_UNINSTALL, Texts::BOX_UPDATE_INCOMPLETE, Texts::KEY_POST_INSTALL_MAIN_TEXT,
        Texts::BOX_MODULES_MISSING, Texts::BOX_UNINSTALL_INCOMPLETE, Texts::BOX_FOLDER_OF_ANOTHER_PROGRAM,
        Texts::BOX_ENTRIES_NOT_OURS, Texts::BOX_UNINSTALL_FOLDER_KEPT, Texts::BOX_REACHED_THROUGH_LINK,
    };
    for (const Texts::Text& rkText : akBoxes)
    {
        SCOPED_TRACE(rkText.source);
        const QString kTranslated = Texts::tr(rkText);
        EXPECT_NE(kTranslated, QLatin1String(rkText.source));
        // Placeholders survive translation.
        if (QByteArray(rkText.source).contains("%1"))
        {
            EXPECT_TRUE(kTranslated.contains(QStringLiteral("%1")));
        }
        // Callers that give no comment, or another one, find it too.
        EXPECT_EQ(translate("QObject", rkText.source), kTranslated);
        EXPECT_EQ(translate("QObject", rkText.source, "another comment"), kTranslated);
    }
    EXPECT_EQ(Texts::tr(Texts::BOX_INTERNAL_ERROR),
              QStringLiteral("Si \u00e8 verificato un errore interno.\nRiprovare pi\u00f9 tardi."));
    EXPECT_EQ(Texts::tr(Texts::BOX_NOT_ENOUGH_SPACE, 2).arg(QStringLiteral("MB")),
              QStringLiteral("Spazio libero insufficiente\nLiberare 2 MB"));
    // The Italian main text must keep the %2 that takes the installation path.
    EXPECT_TRUE(translate("ProgressStatusClass", Texts::KEY_MAIN_TEXT, Texts::COMMENT_MAIN_TEXT).contains(QStringLiteral("%2")));
    EXPECT_EQ(translate("FinishedPageClass", "Launch %1", KX_COMMENT_APP_NAME), QStringLiteral("Avvia %1"));
    EXPECT_EQ(translate("Kx::Installer::UI::Update::UpdateStatus", "Please wait while updating %1", KX_COMMENT_APP_NAME),
              QStringLiteral("Attendere l'aggiornamento di %1"));
    EXPECT_EQ(translate("LicenseClass", Texts::LICENSE_PLACEHOLDER).contains(QStringLiteral("Contratto di licenza")), true);
}

TEST(LanguageCatalogues, BothCataloguesHoldTheSameFinishedEntries)
{
    bool bEnglishUnfinished = false;
    bool bItalianUnfinished = false;
    // KX_TS_DIR is a string literal joined to the file name at compile time, so both paths point
    // into the same source folder.
    const QSet<QString> kEnglish = catalogueKeys(QStringLiteral(KX_TS_DIR "/translate.en.ts"), &bEnglishUnfinished);
    const QSet<QString> kItalian = catalogueKeys(QStringLiteral(KX_TS_DIR "/translate.it.ts"), &bItalianUnfinished);
    EXPECT_FALSE(kEnglish.isEmpty());
    // Equal key sets mean no message is present in one catalogue only.
    EXPECT_EQ(kEnglish, kItalian);
    EXPECT_FALSE(bEnglishUnfinished);
    EXPECT_FALSE(bItalianUnfinished);
    // Matching by prefix ignores the comment field, so each of these messages is found whatever
    // comment it carries.
    for (const char* acKey : { "ProgressStatusClass|MainText|", "QObject|Post_install_main_text|" })
    {
        bool bFound = false;
        for (const QString& rkKey : kEnglish)
            bFound = bFound || rkKey.startsWith(QLatin1String(acKey));
        EXPECT_TRUE(bFound) << acKey;
    }
}

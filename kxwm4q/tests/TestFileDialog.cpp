/*
 * Tests QFileDialogW's static helpers by opening their real modal dialogs and driving them from a
 * queued callback. The fixture fills a temporary folder with three empty png files and two
 * subfolders. It clears the static m_sImageFileDialogCurrentDir before and after each test,
 * because every image dialog call shares that remembered path. The tests cover the filter text,
 * the remembered start folder across single and multiple picks, cancelling, and multi-folder
 * selection through the dialog's tree view.
 */
#include "KxImageCodec.h"
#include "KxQFileDialogW.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>

using KxWm4::QFileDialogW;

namespace
{
// Runs rkAct on the modal dialog that the next call opens.
void OnNextDialog(std::function<void(QDialog*)> oAct)
{
    // A zero-delay timer fires only once an event loop runs, which is the loop of the modal dialog
    // opened by the next call. OnNextDialog must therefore be called before that call, or nothing
    // ever closes the dialog.
    QTimer::singleShot(0, [oAct]() {
        QDialog* pkDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pkDialog, nullptr);
        oAct(pkDialog);
    });
}

class QFileDialogWTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kDir.isValid());
        // The remembered path is static, so a value left by an earlier test would change where the
        // first dialog opens.
        QFileDialogW::m_sImageFileDialogCurrentDir.clear();
        for (const char* acName : { "a.png", "b.png", "c.png" })
        {
            // Opening for writing creates each file empty; the dialog only needs names that match
            // the filter.
            QFile kFile(m_kDir.filePath(QString::fromLatin1(acName)));
            ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(m_kDir.path()).mkpath(QStringLiteral("one")));
        ASSERT_TRUE(QDir(m_kDir.path()).mkpath(QStringLiteral("two")));
    }

    void TearDown() override
    {
        QFileDialogW::m_sImageFileDialogCurrentDir.clear();
    }

    QString Path(const char* acName) const
    {
        return m_kDir.filePath(QString::fromLatin1(acName));
    }

    QTemporaryDir m_kDir;
};
}

TEST_F(QFileDialogWTest, FilterNamesEveryReadableFormat)
{
    const QString kFilters = QFileDialogW::GetOpenImageFileDialogFilters();
    // The filter is "Image files (" followed by the codec's patterns for every readable format,
    // then ")".
    EXPECT_TRUE(kFilters.startsWith(QStringLiteral("Image files (*."))) << kFilters.toStdString();
    EXPECT_TRUE(kFilters.endsWith(QLatin1Char(')')));
    const QString kPatterns = QString::fromStdString(KxWm4::ImageCodec::ConvertFormatsToFilters(
        KxWm4::ImageCodec::GetSupportedReadingFormats()));
    EXPECT_EQ(kFilters, QStringLiteral("Image files (") + kPatterns + QLatin1Char(')'));
    EXPECT_TRUE(kPatterns.contains(QStringLiteral("*.png")));
}

TEST_F(QFileDialogWTest, TheNextImageDialogStartsOnTheLastChoice)
{
    QString kStart;
    OnNextDialog([&](QDialog* pkDialog) {
        QFileDialog* pkFiles = qobject_cast<QFileDialog*>(pkDialog);
        ASSERT_NE(pkFiles, nullptr);
        pkFiles->selectFile(Path("a.png"));
        pkDialog->accept();
    });
    QString kFile;
    ASSERT_TRUE(QFileDialogW::GetOpenImageFileName(nullptr, QStringLiteral("Pick"), kFile));
    EXPECT_EQ(kFile, Path("a.png"));
    // The remembered value is the chosen file's full path, not its folder.
    EXPECT_EQ(QFileDialogW::m_sImageFileDialogCurrentDir, Path("a.png"));

    // The second dialog opens where the first ended; several files.
    OnNextDialog([&](QDialog* pkDialog) {
        QFileDialog* pkFiles = qobject_cast<QFileDialog*>(pkDialog);
        ASSERT_NE(pkFiles, nullptr);
        kStart = pkFiles->directory().absolutePath();
        // Quoted names, separated by a space, select several files in the dialog's current folder.
        pkFiles->selectFile(QStringLiteral("\"b.png\" \"c.png\""));
        pkDialog->accept();
    });
    // Starts non-empty so that the check below shows the answer replaces the list rather than
    // adding to it.
    QStringList kFiles{ QStringLiteral("stale") };
    ASSERT_TRUE(QFileDialogW::GetOpenImageFileNames(nullptr, QStringLiteral("Pick"), kFiles));
    // The second dialog opened in the folder of the file remembered from the first pick.
    EXPECT_EQ(kStart, QDir(m_kDir.path()).absolutePath());
    EXPECT_EQ(kFiles, QStringList({ Path("b.png"), Path("c.png") }));
    // With several files chosen, the first one becomes the remembered path.
    EXPECT_EQ(QFileDialogW::m_sImageFileDialogCurrentDir, Path("b.png"));

    // Cancelled: false, an empty answer and the remembered path unchanged.
    OnNextDialog([](QDialog* pkDialog) { pkDialog->reject(); });
    // On cancel, kFile is expected to be emptied, not left with the earlier answer.
    ASSERT_FALSE(QFileDialogW::GetOpenImageFileName(nullptr, QStringLiteral("Pick"), kFile));
    EXPECT_TRUE(kFile.isEmpty());
    EXPECT_EQ(QFileDialogW::m_sImageFileDialogCurrentDir, Path("b.png"));
}

TEST_F(QFileDialogWTest, FolderSelection)
{
    const QString kOne = Path("one");
    const QString kTwo = Path("two");
    // Selects the given folders in the dialog's tree through its QFileSystemModel, by whole rows,
    // and then presses Ok or Cancel. An empty list presses the button with nothing selected.
    auto oSelect = [](QDialog* pkDialog, const QStringList& rkPaths, bool bAccept) {
        QTreeView* pkTree = pkDialog->findChild<QTreeView*>();
        ASSERT_NE(pkTree, nullptr);
        QFileSystemModel* pkModel = qobject_cast<QFileSystemModel*>(pkTree->model());
        ASSERT_NE(pkModel, nullptr);
        for (const QString& rkPath : rkPaths)
        {
            const QModelIndex kIndex = pkModel->index(rkPath);
            ASSERT_TRUE(kIndex.isValid()) << rkPath.toStdString();
            pkTree->selectionModel()->select(kIndex,
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QDialogButtonBox* pkButtons = pkDialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(pkButtons, nullptr);
        pkButtons->button(bAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };

    // Starts with one folder so that both the cancel case and the duplicate case have something to
    // keep.
    QStringList kDirs{ kOne };
    OnNextDialog([&](QDialog* pkDialog) {
        EXPECT_EQ(pkDialog->windowTitle(), QStringLiteral("Folders"));
        oSelect(pkDialog, { kOne, kTwo }, false);
    });
    EXPECT_FALSE(QFileDialogW::GetExistingDirectories(nullptr, QStringLiteral("Folders"), kDirs));
    // Cancel answers false and leaves the list as it was, even though two rows were selected.
    EXPECT_EQ(kDirs, QStringList{ kOne });

    // Whole rows of both; the one already listed is not repeated.
    OnNextDialog([&](QDialog* pkDialog) { oSelect(pkDialog, { kOne, kTwo }, true); });
    EXPECT_TRUE(QFileDialogW::GetExistingDirectories(nullptr, QStringLiteral("Folders"), kDirs));
    EXPECT_EQ(kDirs, QStringList({ kOne, kTwo }));

    // Accepting with nothing selected still answers true and adds nothing.
    OnNextDialog([&](QDialog* pkDialog) { oSelect(pkDialog, {}, true); });
    EXPECT_TRUE(QFileDialogW::GetExistingDirectories(nullptr, QStringLiteral("Folders"), kDirs));
    EXPECT_EQ(kDirs, QStringList({ kOne, kTwo }));
}

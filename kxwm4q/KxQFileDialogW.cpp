/*
 * Wraps Qt's open-file dialogs for images and builds its own multi-folder picker. Both image
 * dialogs share m_sImageFileDialogCurrentDir as their start location. Each successful choice
 * stores a chosen file's absolute path there, so the next image dialog opens in that file's folder
 * with the file preselected. The filter text is rebuilt on every call from the codec's current
 * reading formats. The folder picker neither reads nor writes that shared state.
 */
#include "KxQFileDialogW.h"

#include "KxImageCodec.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace KxWm4
{

QString QFileDialogW::m_sImageFileDialogCurrentDir;

QString QFileDialogW::GetOpenImageFileDialogFilters()
{
    const std::string kPatterns =
        ImageCodec::ConvertFormatsToFilters(ImageCodec::GetSupportedReadingFormats());
    // The codec's pattern text is decoded as local 8-bit and wrapped as "Image files (...)", which
    // is the label-plus-patterns shape Qt's filter parser expects.
    return QStringLiteral("Image files (") + QString::fromLocal8Bit(kPatterns.c_str())
        + QLatin1Char(')');
}

bool QFileDialogW::GetOpenImageFileName(QWidget* pkParent, const QString& rkCaption,
    QString& rkFile)
{
    // rkFile is overwritten even on cancel, where Qt returns an empty string.
    rkFile = QFileDialog::getOpenFileName(pkParent, rkCaption, m_sImageFileDialogCurrentDir,
        GetOpenImageFileDialogFilters());
    if (rkFile.isEmpty())
    {
        return false;
    }
    // This stores the file's own path, not its folder; Qt accepts a path that names a file and
    // opens in that file's folder.
    m_sImageFileDialogCurrentDir = QFileInfo(rkFile).absoluteFilePath();
    return true;
}

bool QFileDialogW::GetOpenImageFileNames(QWidget* pkParent, const QString& rkCaption,
    QStringList& rkFiles)
{
    rkFiles = QFileDialog::getOpenFileNames(pkParent, rkCaption, m_sImageFileDialogCurrentDir,
        GetOpenImageFileDialogFilters());
    if (rkFiles.isEmpty())
    {
        return false;
    }
    // Only the first file is remembered, whatever order the dialog returns.
    m_sImageFileDialogCurrentDir = QFileInfo(rkFiles.first()).absoluteFilePath();
    return true;
}

bool QFileDialogW::GetExistingDirectories(QWidget* pkParent, const QString& rkCaption,
    QStringList& rkDirs)
{
    // The dialog lives on the stack; the model, tree, buttons and layout are all parented to it,
    // so they are destroyed with it when the function returns.
    QDialog kDialog(pkParent);
    kDialog.setWindowTitle(rkCaption);
    kDialog.setModal(true);

    QFileSystemModel* pkModel = new QFileSystemModel(&kDialog);
    pkModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    pkModel->setRootPath(QString());

    QTreeView* pkTree = new QTreeView(&kDialog);
    pkTree->setModel(pkModel);
    pkTree->setSelectionMode(QAbstractItemView::ExtendedSelection);

    QDialogButtonBox* pkButtons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &kDialog);
    QObject::connect(pkButtons, &QDialogButtonBox::accepted, &kDialog, &QDialog::accept);
    QObject::connect(pkButtons, &QDialogButtonBox::rejected, &kDialog, &QDialog::reject);

    QVBoxLayout* pkLayout = new QVBoxLayout(&kDialog);
    pkLayout->addWidget(pkTree);
    pkLayout->addWidget(pkButtons);

    // A rejected dialog returns here, before rkDirs is touched.
    if (kDialog.exec() != QDialog::Accepted)
    {
        return false;
    }
    // A selected row gives one index per column.
    const QModelIndexList kSelected = pkTree->selectionModel()->selectedIndexes();
    for (const QModelIndex& rkIndex : kSelected)
    {
        const QString kPath = pkModel->filePath(rkIndex);
        // Every column index of a row maps to the same path, so the contains test keeps one entry
        // per row and also skips folders the caller already had.
        if (!kPath.isEmpty() && !rkDirs.contains(kPath))
        {
            rkDirs.append(kPath);
        }
    }
    return true;
}

}

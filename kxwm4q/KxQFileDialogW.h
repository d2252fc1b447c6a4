// File dialogs for images that remember where the user last went, and a
// dialog that selects several folders.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace KxWm4
{

class QFileDialogW
{
public:
    // "Image files (*.ext ...)" for every format the image codec reads.
    static QString GetOpenImageFileDialogFilters();

    // The answer goes to rkFile (empty when cancelled). True on a chosen
    // file, which the next image dialog then starts from.
    static bool GetOpenImageFileName(QWidget* pkParent, const QString& rkCaption,
        QString& rkFile);
    // The same with several files; rkFiles is replaced by the answer.
    static bool GetOpenImageFileNames(QWidget* pkParent, const QString& rkCaption,
        QStringList& rkFiles);

    // A modal tree of folders with extended selection. Accepted: every
    // selected folder not yet in rkDirs is appended and the result is true
    // (also with nothing selected). Cancelled: false, rkDirs untouched.
    static bool GetExistingDirectories(QWidget* pkParent, const QString& rkCaption,
        QStringList& rkDirs);

    // The absolute path of the last chosen image; empty at start.
    static QString m_sImageFileDialogCurrentDir;
};

}

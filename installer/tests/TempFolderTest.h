// A test whose files live in a temporary folder of its own, with the means
// to write and read them by their path below it.
#ifndef TEMPFOLDERTEST_H
#define TEMPFOLDERTEST_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

class TempFolderTest : public ::testing::Test
{
protected:
    QString path(const QString& rkRelative) const { return m_kRoot.path() + QLatin1Char('/') + rkRelative; }

    void write(const QString& rkRelative, const QByteArray& rkBytes)
    {
        const QString kPath = path(rkRelative);
        QDir().mkpath(QFileInfo(kPath).absolutePath());
        QFile kFile(kPath);
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly)) << kPath.toStdString();
        kFile.write(rkBytes);
    }

    QByteArray read(const QString& rkRelative) const
    {
        QFile kFile(path(rkRelative));
        return kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_kRoot;
};

#endif

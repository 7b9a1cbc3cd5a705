#pragma once
// The project stream the file handler writes for a model's masking state.

#include "files/FileHandler.h"
#include "state/MaskingStateStore.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <gtest/gtest.h>

// What reading a stream that is no masking state says.
inline const QString kNotAStateMessage = QStringLiteral("File is not of the correct format \n");

inline QByteArray savedProject(MaskingStateStore& store)
{
    FileHandler handler(store);
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    EXPECT_TRUE(handler.saveProject(file));
    file.seek(0);
    return file.readAll();
}

#pragma once
// The project stream the file handler writes for a model's masking state.

#include "files/FileHandler.h"
#include "state/MaskingStateStore.h"

#include <QByteArray>
#include <QTemporaryFile>
#include <gtest/gtest.h>

inline QByteArray savedProject(MaskingStateStore& store)
{
    FileHandler handler(store);
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    EXPECT_TRUE(handler.saveProject(file));
    file.seek(0);
    return file.readAll();
}

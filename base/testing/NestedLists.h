#pragma once
// A settings value that Qt decodes into lists nested the given number of
// levels deep around the int 5, escaped as a settings file holds it. Deep
// enough, its decoding overflows the stack.

#include <QByteArray>

inline QByteArray nestedListsValue(int levels)
{
    QByteArray text = "@Variant(";
    for (int i = 0; i < levels; ++i) text += "\\0\\0\\0\\t\\0\\0\\0\\x1";  // a list of one item
    return text + "\\0\\0\\0\\x2\\0\\0\\0\\x5)";                           // the int 5
}

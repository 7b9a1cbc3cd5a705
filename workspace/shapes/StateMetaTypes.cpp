#include "shapes/StateMetaTypes.h"

#include <QPolygonF>

void registerStateMetaTypes()
{
    static const bool done = [] {
        qRegisterMetaType<QPainterPath>("QPainterPath");
        // QPolygonF is one of Qt's own types; it only needs to be known by name.
        qRegisterMetaType<QPolygonF>();
        return true;
    }();
    (void)done;
}

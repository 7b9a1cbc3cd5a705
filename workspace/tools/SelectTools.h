#pragma once
// The four brushes that mark the photograph. A finished stroke becomes one
// selection command on the engine thread: the stroke's pixels, every class
// changeable, the tool's target status as the mode, and its flood flag.

#include "tools/BrushingTool.h"

class SelectTool : public BrushingTool {
    Q_OBJECT
public:
    SelectTool(int targetStatus, int floodMode, const QString& name, const QString& text, const QIcon& icon,
               const QString& shortcut, QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
               ToolOptions* options = nullptr, QObject* actionParent = nullptr);

    bool isAvailable() const override;
    int regionDrawStyle(GmRegion* region) const override;
    void deactivate(GmTool* next) override;
    Brushing* strokeBegun(QPointF imagePos) override;
    void strokeEnded() override;
    QWidget* createToolPage() override;

    virtual int targetStatus() const { return m_targetStatus; }
    virtual int floodMode() const { return m_floodMode; }
    // Whether a stroke may change pixels of that status. The protect page
    // that would choose is never shown, so every status is changeable.
    virtual bool keepChangeable() const { return true; }
    virtual bool deleteChangeable() const { return true; }
    virtual bool blendChangeable() const { return true; }
    virtual bool needsSegmentation() const { return m_floodMode != 0; }
    // Whether the classes present in the photograph (ZvPixelStatus bits) let
    // this tool change anything.
    virtual bool statusesAllow(unsigned char present) const = 0;

    bool statusesAllowUse() const { return m_statusesAllowUse; }
    void setStatusesAllowUse(bool allow);
    GmRegion* suspendedPatch() const { return m_suspendedPatch; }

public slots:
    // The classes present in the photograph changed (connected by the main window).
    void statusesPresentSlot(unsigned char present);

protected:
    // Builds the tip, the What's This text and the tool tip; the panel.
    void finishConstruction(const QString& tipStart, const QString& tipEnd);

private slots:
    // The protect page's boxes would report here; the page is never shown,
    // so every status stays changeable and the slots do nothing.
    void protectKeepChangedSlot(int);
    void protectDeleteChangedSlot(int);
    void protectComplexChangedSlot(int);

private:
    int m_targetStatus;
    int m_floodMode;
    GmRegion* m_suspendedPatch = nullptr;
    bool m_statusesAllowUse = true;
};

// "Erase": paints pixels to delete.
class DeleteExactTool : public SelectTool {
    Q_OBJECT
public:
    explicit DeleteExactTool(QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
                             ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    QColor brushCursorColour() const override { return strokeColour(); }
    QColor strokeColour() const override;
    bool statusesAllow(unsigned char present) const override;
};

// "Flood Erase": deletes the regions of the segmentation the stroke touches.
class DeleteLocalTool : public SelectTool {
    Q_OBJECT
public:
    explicit DeleteLocalTool(QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
                             ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    QColor brushCursorColour() const override { return strokeColour(); }
    QColor strokeColour() const override;
    bool statusesAllow(unsigned char present) const override;
};

// "Blend": marks pixels whose colour is to be blended.
class ComplexExactTool : public SelectTool {
    Q_OBJECT
public:
    explicit ComplexExactTool(QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
                              ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    QColor brushCursorColour() const override { return strokeColour(); }
    QColor strokeColour() const override;
    bool statusesAllow(unsigned char present) const override;
};

// "Restore": paints pixels back to keep.
class EraseExactTool : public SelectTool {
    Q_OBJECT
public:
    explicit EraseExactTool(QWidget* firstHost = nullptr, QWidget* secondHost = nullptr, ToolOptions* options = nullptr,
                            QObject* actionParent = nullptr);
    QColor brushCursorColour() const override { return strokeColour(); }
    QColor strokeColour() const override;
    bool statusesAllow(unsigned char present) const override;
};

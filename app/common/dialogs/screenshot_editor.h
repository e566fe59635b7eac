// The editor a screenshot of the peer opens in before it leaves the app: a crop to mark
// and apply, freehand strokes, undo and reset, then a copy or a PNG file. Every edit is
// kept in pixels of the screenshot, so the editor's size on screen never changes the
// result. Views are owned by their Qt parents; UI thread only.
#pragma once

#include "app/common/views/window_ui.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QSlider;
class QToolButton;
class QPushButton;

// The copy format: rows from the top, four bytes a pixel in the order red, green, blue, alpha.
struct ScreenshotRgba {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

struct EditorStroke {
    QColor color;
    double width = 0;  // screenshot pixels
    std::vector<QPointF> points;  // at least one
};

enum class ScreenshotTool { crop, pen };

// The edit, without the image it applies to.
struct ScreenshotEdit {
    std::vector<EditorStroke> strokes;
    // Index into strokes of the stroke a running pen drag extends.
    std::optional<size_t> currentStroke;
    std::optional<QRectF> cropRect;
    std::optional<QPointF> cropStart;
    ScreenshotTool tool = ScreenshotTool::crop;
    QColor color = Qt::red;
    double strokeWidth = 4;

    void dragStart(QPointF p);
    void dragUpdate(QPointF p);
    void dragEnd();
    // The newest stroke, else the crop rectangle.
    void undo();
    bool canUndo() const { return !strokes.empty() || cropRect.has_value(); }
    void chooseTool(ScreenshotTool chosen);
    void clear();
};

// The whole image fitted into the canvas, keeping its aspect ratio, centred.
QRectF screenshotImageRect(QSizeF canvas, QSize image);
// The screenshot pixel under a canvas point; none outside the image rectangle (its right
// and bottom edges excluded).
std::optional<QPointF> screenshotPoint(QPointF canvasPoint, QSizeF canvas, QSize image);
// The marked crop in whole pixels inside the image; none unless at least 2 by 2.
std::optional<QRect> effectiveCropRect(const std::optional<QRectF> &crop, QSize image);
void drawStrokes(class QPainter &painter, const std::vector<EditorStroke> &strokes);

// The exports: the image with every stroke drawn in, cropped to the rectangle when one is
// given. Failures read as the editor shows them.
std::expected<QByteArray, QString> exportScreenshotPng(const QImage &image, const std::vector<EditorStroke> &strokes,
                                                       const std::optional<QRect> &crop = std::nullopt);
std::expected<ScreenshotRgba, QString> exportScreenshotRgba(const QImage &image, const std::vector<EditorStroke> &strokes);

// A pen colour: a circle 26 across, its border marking the chosen one.
class ColorSwatch : public QWidget {
    Q_OBJECT
public:
    ColorSwatch(const WindowUi &ui, QColor color, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_color;
    bool m_selected;
    std::function<void()> m_onTap;
};

class ScreenshotEditor : public QWidget {
    Q_OBJECT
public:
    // A failure text the host's save or copy reports, shown after "Exception: ".
    using Outcome = std::expected<void, QString>;
    using SavePng = std::function<QCoro::Task<Outcome>(QByteArray png)>;
    using CopyRgba = std::function<QCoro::Task<Outcome>(ScreenshotRgba rgba)>;

    static inline const QList<QColor> kPenColors{Qt::red, Qt::yellow, Qt::blue, Qt::green, Qt::white, Qt::black};

    ScreenshotEditor(const WindowUi &ui, QByteArray png, SavePng onSave, CopyRgba onCopy, std::function<void()> onClose,
                     QWidget *parent = nullptr);
    ~ScreenshotEditor() override;

    const QImage &image() const { return m_image; }
    const ScreenshotEdit &edit() const { return m_edit; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_error; }
    QWidget *canvas() const;
    QSize sizeHint() const override;

    // The toolbar's and action row's actions, as their buttons run them.
    void applyCrop();
    void undo();
    void reset();
    void copy();
    void save();
    void chooseTool(ScreenshotTool tool);
    void chooseColor(QColor color);
    void chooseWidth(double width);

    // Canvas drags, in canvas coordinates.
    void canvasDragStart(QPointF point);
    void canvasDragUpdate(QPointF point);
    void canvasDragEnd();

signals:
    // After every load, successful or not.
    void loaded();
    // After every guarded action ended.
    void actionEnded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Canvas;
    QCoro::Task<> load();
    // Runs one rendering action unless one runs; its failure becomes the error text.
    QCoro::Task<> run(std::function<QCoro::Task<Outcome>()> action);
    QCoro::Task<Outcome> cropTo(QRect crop);
    QCoro::Task<Outcome> resetImage();
    QCoro::Task<Outcome> copyImage();
    QCoro::Task<Outcome> saveImage();
    void refresh();
    void fitToWindow();

    const WindowUi &m_ui;
    QSize m_preferred{420, 360};
    QByteArray m_png;
    SavePng m_onSave;
    CopyRgba m_onCopy;
    std::function<void()> m_onClose;

    QImage m_image;
    ScreenshotEdit m_edit;
    bool m_busy = false;
    bool m_loadStarted = false;
    std::optional<QString> m_error;

    Canvas *m_canvas{};
    QToolButton *m_cropTool{};
    QToolButton *m_penTool{};
    QToolButton *m_apply{};
    QToolButton *m_undo{};
    QToolButton *m_reset{};
    std::vector<ColorSwatch *> m_swatches;
    QSlider *m_width{};
    QProgressBar *m_progress{};
    QLabel *m_errorLabel{};
    std::vector<QWidget *> m_controls;
};

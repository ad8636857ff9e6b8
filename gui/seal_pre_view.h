#pragma once
// The document preview's view: fits the picture into the viewport, zooms and
// turns it on the operator's request, and draws a red prompt text over it at
// a fixed place of the viewport. GUI thread only.
#include <QGraphicsView>
#include <QString>

namespace kelo::gui {

class SealPreView : public QGraphicsView {
    Q_OBJECT

public:
    explicit SealPreView(QWidget* parent = nullptr);
    ~SealPreView() override;

    double zoom() const { return zoom_; }
    double fit_scale() const { return fit_scale_x_; }
    double rotation() const { return rotation_; }

    // The overlay text; empty draws nothing.
    const QString& prompt() const { return prompt_; }
    void set_prompt(const QString& text);

public slots:
    // One step each; the level is accepted for the tool bar's sake and unused.
    void zoomIn(int level = 1);
    void zoomOut(int level = 1);
    // A quarter turn clockwise.
    void rotate();
    // One picture pixel per screen pixel, unturned.
    void zoom100();
    // Fit the whole picture, zoom 1, unturned.
    void resetView();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit(const QSizeF& viewport);
    void apply_matrix();

    double zoom_ = 1.0;
    double fit_scale_x_ = 1.0;
    double fit_scale_y_ = 1.0;
    double rotation_ = 0.0;
    QString prompt_;
};

}  // namespace kelo::gui

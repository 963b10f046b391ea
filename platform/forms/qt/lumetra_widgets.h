// Qt views of the maker's controls (platform/forms/lumetra_controls.h). Each view draws its
// model and forwards a person's clicks to it; the owner calls Sync() after changing the model
// (place, visibility, texts, pictures), and the view never changes the model by itself otherwise.
// The picture buttons convert their pictures for drawing in Sync(), at most kButtonPictureSide
// pixels square, and draw those conversions until the next Sync().
#pragma once

#include <QPixmap>
#include <QWidget>
#include <vector>

#include "platform/forms/lumetra_controls.h"

namespace norrik::forms {

// Places `widget` as `place` says (twips to pixels) and shows, hides and enables it.
void ApplyPlace(QWidget& widget, const ControlPlace& place);

class ToggleButtonWidget : public QWidget {
 public:
  ToggleButtonWidget(ToggleButton& model, QWidget* parent);
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ToggleButton& m_model;
};

class PanelWidget : public QWidget {
 public:
  PanelWidget(LumetraPanel& model, QWidget* parent);
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  LumetraPanel& m_model;
};

class ButtonListWidget : public QWidget {
 public:
  ButtonListWidget(ButtonList& model, QWidget* parent);
  void Sync();
  // The button under a point, from 0; -1 for none.
  int ButtonAt(QPoint point) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ButtonList& m_model;
  std::vector<QPixmap> m_pictures;  // each button's, as drawn
};

class ColorTabWidget : public QWidget {
 public:
  ColorTabWidget(ColorTab& model, QWidget* parent);
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ColorTab& m_model;
};

class VertTabFrameWidget : public QWidget {
 public:
  VertTabFrameWidget(VertTabFrame& model, QWidget* parent);
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  VertTabFrame& m_model;
};

class StatusBarWidget : public QWidget {
 public:
  StatusBarWidget(NorrikStatusBar& model, QWidget* parent);
  void Sync() { update(); }
  // The battery part's place; empty while it is hidden.
  QRect BatteryPart() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  NorrikStatusBar& m_model;
};

class LaunchPadWidget : public QWidget {
 public:
  LaunchPadWidget(LaunchPad& model, QWidget* parent);
  void Sync();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  LaunchPad& m_model;
  std::vector<std::vector<QPixmap>> m_pictures;  // each tab's buttons', as drawn
};

}  // namespace norrik::forms

// The flat progress bar's view: the part of Value between 0 and Max drawn filled.
#pragma once

#include <QWidget>

#include "shell/mainwindow/controls/flat_progress_bar.h"

class FlatProgressBarWidget : public QWidget {
 public:
  explicit FlatProgressBarWidget(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetState(const FlatProgressBar& bar) {
    m_bar = bar;
    setVisible(bar.Visible);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  FlatProgressBar m_bar;
};

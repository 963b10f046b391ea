#include "shell/app/help_view.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "platform/forms/qt/lumetra_widgets.h"

namespace {

constexpr QSize kMostSize(600, 480);
constexpr int kButtonMargin = 4;  // kept free around each of the owner's buttons

// The global rectangles of the visible buttons of `owner`'s own window: its push buttons,
// option and check boxes, and the maker's toggle buttons (the module selection's slots).
std::vector<QRect> ButtonsOf(QWidget& owner) {
  std::vector<QRect> out;
  for (QWidget* button : owner.findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(button) && !dynamic_cast<norrik::forms::ToggleButtonWidget*>(button)) continue;
    if (!button->isVisibleTo(&owner) || button->window() != &owner) continue;
    const QRect local = button->rect().adjusted(-kButtonMargin, -kButtonMargin, kButtonMargin, kButtonMargin);
    out.emplace_back(button->mapToGlobal(local.topLeft()), local.size());
  }
  return out;
}

}  // namespace

HelpView::HelpView() {
  setObjectName(QStringLiteral("frmHelp"));
  // Its own title row and Close button stand for a frame: a window manager's frame would lie
  // outside the place chosen for it, off the screen at its top.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout;
  m_title = new QLabel(this);
  QFont bold = m_title->font();
  bold.setBold(true);
  m_title->setFont(bold);
  row->addWidget(m_title, 1);
  m_close = new QPushButton(this);
  m_close->setObjectName(QStringLiteral("cmdCloseHelp"));
  // A finger's size: the only way out on a unit without keys or window frames.
  m_close->setMinimumSize(110, 48);
  connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
  row->addWidget(m_close);
  layout->addLayout(row);
  m_browser = new QTextBrowser(this);
  m_browser->setOpenExternalLinks(false);
  layout->addWidget(m_browser, 1);
}

void HelpView::ShowPage(const QUrl& page, QWidget* owner, const QString& closeCaption) {
  if (parentWidget() != owner) setParent(owner, windowFlags() | Qt::Window);
  m_close->setText(closeCaption);
  m_browser->setSource(page);
  m_title->setText(m_browser->documentTitle());
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kMostSize);
  const QRect area = FreeArea(available, owner ? ButtonsOf(*owner) : std::vector<QRect>{}, kMostSize);
  const QSize size(std::min(area.width(), kMostSize.width()), std::min(area.height(), kMostSize.height()));
  // Centred by the free sizes: QRect::center() rounds down, which put an area's even-sized
  // window one pixel above and left of it, off the screen's edge.
  const QRect place(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                    size);
  // The whole window, whatever frame the platform still gives it, lies in that place.
  create();
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  setGeometry(place.marginsRemoved(frame));
  show();
  raise();
}

bool HelpView::event(QEvent* event) {
  if (event->type() == QEvent::WindowBlocked) hide();
  return QFrame::event(event);
}

QRect HelpView::FreeArea(const QRect& screen, const std::vector<QRect>& obstacles, const QSize& most) {
  // Every free rectangle worth having runs between edges of the screen or of the obstacles: for
  // each pair of such vertical edges, the largest gap the obstacles between them leave.
  std::vector<int> xs = {screen.left(), screen.right() + 1};
  for (const QRect& r : obstacles) {
    xs.push_back(std::clamp(r.left(), screen.left(), screen.right() + 1));
    xs.push_back(std::clamp(r.right() + 1, screen.left(), screen.right() + 1));
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  QRect best;
  long long bestScore = -1;
  for (std::size_t a = 0; a < xs.size(); ++a)
    for (std::size_t b = a + 1; b < xs.size(); ++b) {
      const int left = xs[a], right = xs[b];  // [left, right)
      std::vector<std::pair<int, int>> blocked;
      for (const QRect& r : obstacles)
        if (r.left() < right && r.right() + 1 > left) blocked.emplace_back(r.top(), r.bottom() + 1);
      std::sort(blocked.begin(), blocked.end());
      int from = screen.top();
      auto consider = [&](int to) {
        if (to <= from) return;
        const long long score = static_cast<long long>(std::min(right - left, most.width())) *
                                std::min(to - from, most.height());
        if (score > bestScore) {
          bestScore = score;
          best = QRect(left, from, right - left, to - from);
        }
      };
      for (const auto& [top, bottom] : blocked) {
        consider(std::min(top, screen.bottom() + 1));
        from = std::max(from, bottom);
      }
      consider(screen.bottom() + 1);
    }
  return bestScore < 0 ? screen : best;
}

#pragma once

#include <QString>
#include <functional>

namespace quelmar {

// The notification-area icon that stands in for the window while it is minimised.
class Tray {
 public:
  virtual ~Tray() = default;
  // False when the desktop offers no notification area: the window then never hides into it.
  virtual bool Available() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  virtual void ShowBalloon(const QString& title, const QString& message) = 0;
  // Called on a double click on the icon.
  virtual void SetOnDoubleClick(std::function<void()> handler) = 0;
};

}  // namespace quelmar

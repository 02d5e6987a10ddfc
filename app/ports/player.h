#pragma once

#include <QString>

class QWidget;

namespace quelmar {

// The built-in media player: the operations the bell rings through, in the order it calls them.
class Player {
 public:
  virtual ~Player() = default;
  virtual void Close() = 0;                       // stop and unload the current media
  virtual void SetURL(const QString& url) = 0;    // "" unloads; otherwise an encoded file URL
  virtual void Stop() = 0;
  virtual void Play() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // The video area shown in the window; owned by the player.
  virtual QWidget* VideoWidget() = 0;
};

}  // namespace quelmar

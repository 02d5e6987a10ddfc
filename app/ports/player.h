#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quelmar {

// The built-in media player: the operations the bell rings through, in the order it calls them.
class Player {
 public:
  virtual ~Player() = default;
  virtual void Close() = 0;                     // stop and unload the current media
  virtual void SetURL(const QString& url) = 0;  // "" unloads; otherwise an encoded file URL
  virtual void Stop() = 0;
  virtual void Play() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // Failures found after the calls above returned (a file it cannot decode, no sound output)
  // arrive later on the GUI thread as (the URL being played, the reason in words). A source
  // may fail more than once.
  using ErrorHandler = std::function<void(const QString& url, const QString& reason)>;
  virtual void SetOnError(ErrorHandler handler) = 0;
  // The video area shown in the window; owned by the player.
  virtual QWidget* VideoWidget() = 0;
};

}  // namespace quelmar

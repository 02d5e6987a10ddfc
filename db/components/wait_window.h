#pragma once
// The window a maintenance operation shows while it runs, when the program has a window and
// the operation's events are not set: it tells what runs, shows how far it got, and lets the
// user abort it or send it to the background. The components only see this interface; a
// program with a window installs the real one (Database::SetWaitWindowFactory).

#include <functional>
#include <memory>
#include <string>

namespace vov {

class WaitWindow {
 public:
  virtual ~WaitWindow() = default;

  // Starts the operation named by `text` with the bar at 0. The window appears only once the
  // operation has run a while, unless `show_now`.
  virtual void Start(const std::string& text, bool show_now) = 0;
  // Moves the bar and lets the window handle what the user did meanwhile. `show_again` brings
  // back a window sent to the background.
  virtual void SetProgress(int percent, bool show_again) = 0;
  // Whether the user asked to abort.
  virtual bool Aborted() const = 0;
  // Ends the window; the operation is over.
  virtual void Close() = 0;
};

using WaitWindowFactory = std::function<std::unique_ptr<WaitWindow>()>;

}  // namespace vov

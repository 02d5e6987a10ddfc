#pragma once

#include <QDateTime>

namespace quelmar {

// Local wall-clock time. Tests substitute a clock they can set.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime Now() const = 0;
};

class SystemClock : public Clock {
 public:
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace quelmar
